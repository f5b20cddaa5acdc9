/*
 * Backs the room device tests with shared memory for the row table and with .xls workbooks
 * described as plain C++ tables. Segment creates, attaches, zeroes and finally removes the memory,
 * while its key and length are what a request passes on. The sheet helpers stack header rows on
 * data rows, and writeBooks saves the result as JSON, which a Python script then turns into
 * workbooks in the same directory. The station helpers supply the device settings that an import
 * is run against.
 */
#include "roomdev_fixture.h"

#include <cjson/cJSON.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/peer.h"

namespace roomdevtest {

Segment::Segment(const std::string& key_path, size_t rows) : bytes_(rows * sizeof(room_dev_row))
{
    // Keys of different paths can collide, and another run's segment may hold
    // ours: take the first project id whose key has no segment yet.
    for (int project = 'R'; id_ < 0 && project < 'R' + 64; ++project) {
        // ftok takes the low 8 bits of the project id, so 82 ('R') to 145 give 64 different ids.
        // The path must exist, or ftok returns -1.
        key_ = int32_t(ftok(key_path.c_str(), project));
        if (key_ == -1)
            throw std::runtime_error("ftok failed");
        // IPC_EXCL makes shmget fail with EEXIST instead of handing back a segment that is already
        // there. Another error would not go away with another project id, so it ends the search.
        id_ = shmget(key_, bytes_, IPC_CREAT | IPC_EXCL | 0600);
        if (id_ < 0 && errno != EEXIST)
            break;
    }
    if (id_ < 0)
        throw std::runtime_error("shmget failed");
    void* addr = shmat(id_, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
        throw std::runtime_error("shmat failed");
    rows_ = static_cast<room_dev_row*>(addr);
    clear();
}

Segment::~Segment()
{
    // Detaching comes first because the kernel frees a segment marked with IPC_RMID once nobody is
    // attached to it.
    if (rows_)
        shmdt(rows_);
    if (id_ >= 0)
        shmctl(id_, IPC_RMID, nullptr);
}

void Segment::clear()
{
    memset(rows_, 0, bytes_);
}

bool writeBooks(const std::map<std::string, BookSpec>& books, const std::string& dir)
{
    // The JSON maps a file name to its sheets, as in {"a.xls": [{"name": "S", "rows": [["x", 1,
    // null]]}]}.
    cJSON* root = cJSON_CreateObject();
    for (const auto& [file, sheets] : books) {
        cJSON* list = cJSON_AddArrayToObject(root, file.c_str());
        for (const SheetSpec& s : sheets) {
            cJSON* obj = cJSON_CreateObject();
            cJSON_AddStringToObject(obj, "name", s.name.c_str());
            cJSON* rows = cJSON_AddArrayToObject(obj, "rows");
            for (const auto& row : s.rows) {
                cJSON* cells = cJSON_CreateArray();
                for (const std::string& cell : row) {
                    // "~" becomes null so that the cells after it keep their columns, and "#-1"
                    // becomes the number -1. Text after "#" that is no number makes stod throw.
                    if (cell == "~")
                        cJSON_AddItemToArray(cells, cJSON_CreateNull());
                    else if (!cell.empty() && cell[0] == '#')
                        cJSON_AddItemToArray(cells, cJSON_CreateNumber(std::stod(cell.substr(1))));
                    else
                        cJSON_AddItemToArray(cells, cJSON_CreateString(cell.c_str()));
                }
                cJSON_AddItemToArray(rows, cells);
            }
            cJSON_AddItemToArray(list, obj);
        }
    }
    char* text = cJSON_PrintUnformatted(root);
    std::string spec = dir + "/books.json";
    xlstest::writeFile(spec, text);
    cJSON_free(text);
    cJSON_Delete(root);
    std::string out;
    return xlstest::runPython(std::string(ROOMDEV_SCRIPT_DIR) + "/roomdev_books.py", {spec, dir}, &out) == 0;
}

namespace {

// The three rows take sheet rows 0 to 2, so data starts at row 3.
SheetRows header(const std::string& note, const std::string& title, std::vector<std::string> columns)
{
    return {{note}, {title}, std::move(columns)};
}

} // namespace

SheetRows enIndoorHeader()
{
    return header("Indoor note", "Indoor Station List",
                  {"Device Type", "Serial No.", "Admin Password", "Registration Password", "Floor No.", "Room No.",
                   "IP Address", "IP Mask", "Gateway"});
}

SheetRows enDoorHeader()
{
    return header("Door note", "Door Station List",
                  {"Device Type", "Serial No.", "Admin Password", "Registration Password", "Floor No.", "No.",
                   "IP Address", "IP Mask", "Gateway"});
}

// Seven columns: without floor and number, the IP address moves up to column 4.
SheetRows enDecoderHeader()
{
    return header(
        "Decoder note", "Decoder Station List",
        {"Device Type", "Serial No.", "Admin Password", "Registration Password", "IP Address", "IP Mask", "Gateway"});
}

// Eight columns: a single room number such as 1203 carries both floor 12 and room 3.
SheetRows cnIndoorHeader()
{
    return header("说明", "室内机列表",
                  {"设备类型", "序列号", "室内机激活密码", "注册码", "房间号", "IP地址", "IP掩码", "网关IP"});
}

SheetRows cnDoorHeader()
{
    return header("说明", "门口机列表",
                  {"设备类型", "序列号", "从门口机激活密码", "注册码", "层号", "编号", "IP地址", "IP掩码", "网关IP"});
}

SheetSpec sheet(const std::string& name, SheetRows header, const SheetRows& data)
{
    header.insert(header.end(), data.begin(), data.end());
    return SheetSpec{name, std::move(header)};
}

// Members not set here are zero, and tests override single fields on the returned copy.
roomdev_station englishStation(int32_t decoder)
{
    roomdev_station s{};
    s.language = kRoomDevLanguageEnglish;
    s.deviceType = 1;
    s.isSupportDecoder = decoder;
    strcpy(s.prodno, "Q12345678");
    return s;
}

roomdev_station chineseStation(int32_t decoder)
{
    roomdev_station s = englishStation(decoder);
    s.language = kRoomDevLanguageChinese;
    return s;
}

} // namespace roomdevtest
