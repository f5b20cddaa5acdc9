// DeviceList/export: rows of a real System V segment into workbooks, read
// back by python3-xlrd (formatting included) and LibreOffice (as CSV), and
// imported again after a user's edit.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "roomdev_fixture.h"
#include "support/peer.h"

namespace {

using namespace roomdevtest;
using xlstest::Json;

using xlstest::jsonCell;
using xlstest::jsonInt;
using xlstest::jsonText;

// Builds a row as it would lie in the segment. The zeroed struct terminates the strings, and both
// passwords are filled in so that the tests can see the export leave them blank.
room_dev_row makeRow(int32_t channel, int32_t type, int32_t floor, int32_t num, const char* sn, const char* ip)
{
    room_dev_row r{};
    r.channel_id = channel;
    r.indoor_type = type;
    r.indoor_floor = floor;
    r.indoor_num = num;
    // The serial is bounded by the field and not by nine characters, so the 13 characters of
    // "C123456789XYZ" are stored whole and the cut to nine is left to the export.
    memcpy(r.device_sn, sn, strnlen(sn, sizeof r.device_sn));
    strcpy(r.login_name, "admin");
    strcpy(r.login_password, "secret12");
    strcpy(r.reg_password, "regsecret1");
    strcpy(r.cfg_ipaddr, ip);
    strcpy(r.cfg_submask, "255.255.255.0");
    strcpy(r.cfg_gateway, "10.1.0.254");
    return r;
}

constexpr int32_t kNotImported = roomdev::kChannelNotImported;

// Rows for each sheet and each special case. Types 3, 5 and 1, and 12 land on the indoor, door and
// decoder sheets. The order matters: exportCases takes the first three as the imported rows, and
// the tests expect rows on a sheet in this sequence.
std::vector<room_dev_row> mixedRows()
{
    std::vector<room_dev_row> rows = {
        makeRow(1, 3, 12, 3, "B00000001", "10.1.0.1"),
        makeRow(2, 5, -2, 7, "B00000002", "10.1.0.2"),
        makeRow(3, 12, 0, 0, "B00000003", "10.1.0.3"),
        makeRow(kNotImported, 3, 4, 15, "C123456789XYZ", "10.1.0.9"),
        makeRow(kNotImported, 1, 0, 8, "D00000004", "10.1.0.10"),
        makeRow(9, 7, 1, 1, "E00000005", "10.1.0.11"), // a type outside the layouts
        makeRow(kNotImported, 12, 0, 0, "F00000006", "10.1.0.12"),
    };
    room_dev_row full = makeRow(10, 3, 1, 2, "G00000007", "10.1.0.13");
    memset(full.device_sn, 'S', sizeof full.device_sn); // no terminator: read within its width
    rows.push_back(full);
    return rows;
}

// One workbook to export. The station is held by value, so its address can be passed on for as
// long as the case lives.
struct ExportCase {
    std::string file;
    roomdev_station station;
    std::vector<room_dev_row> rows;
};

// The workbooks made once for the whole suite. RoundTripThroughAUsersEdit picks its two by index,
// 4 and 5, so a new case belongs at the end.
std::vector<ExportCase> exportCases()
{
    const std::vector<room_dev_row> all = mixedRows();
    const std::vector<room_dev_row> imported(all.begin(), all.begin() + 3);
    // The argument 1 gives an English workbook its decoder sheet. The Chinese one has no such
    // sheet even with 1, so round_cn.xls leaves out the decoder row, which could not come back
    // from it.
    return {
        {"en.xls", englishStation(0), mixedRows()},    {"en_decoder.xls", englishStation(1), mixedRows()},
        {"cn.xls", chineseStation(1), mixedRows()},    {"empty.xls", englishStation(1), {}},
        {"round_en.xls", englishStation(1), imported}, {"round_cn.xls", chineseStation(1), {imported[0], imported[1]}},
    };
}

// Exports all workbooks and converts them to CSV once, before the first test; the tests then
// mostly read those files. The directory and the segment are shared, so a test that exports or
// imports fills the segment anew and relies on nothing left in it.
class Export : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir();
        // Room for 1000 rows, the largest count StatusCodes exports.
        segment = new Segment(dir->path(), 1000);
        std::vector<std::string> files;
        for (const ExportCase& c : exportCases()) {
            devicelist_export_req req = request(c.file, c.rows);
            ASSERT_EQ(0, saveExcelFromRoomDevDB(&req, &c.station)) << c.file;
            files.push_back(dir->path(c.file));
        }
        ASSERT_EQ(0, xlstest::run("mkdir -p '" + dir->path("csv") + "'"));
        std::string diag;
        // All files go through one LibreOffice call, which needs the csv directory made just
        // before.
        ASSERT_TRUE(xlstest::libreOfficeConvert(dir->path(), files, "csv", dir->path("csv"), &diag)) << diag;
    }
    static void TearDownTestSuite()
    {
        // The segment was built on the directory's path, so it goes first.
        delete segment;
        delete dir;
    }

    // Loads the rows into the shared segment and describes them in a request. Each call overwrites
    // the rows of the one before, so a request must be used before the next is made.
    static devicelist_export_req request(const std::string& file, const std::vector<room_dev_row>& rows)
    {
        segment->clear();
        // An empty vector may give a null data(), which memcpy must not be handed even for zero
        // bytes.
        if (!rows.empty())
            memcpy(segment->rows(), rows.data(), rows.size() * sizeof(room_dev_row));
        devicelist_export_req req{};
        snprintf(req.export_path, sizeof req.export_path, "%s", dir->path(file).c_str());
        req.export_num = int32_t(rows.size());
        req.shm_key = segment->key();
        req.shm_len = segment->length();
        return req;
    }

    static Json dump(const std::string& file)
    {
        std::string diag;
        Json j = xlstest::xlrdDump(dir->path(file), &diag);
        // The ASSERT macros need a function returning void, so a failed dump is recorded here and
        // handed back as a false value.
        EXPECT_TRUE(j) << diag;
        return j;
    }

    // Reads one sheet from the conversion done in SetUpTestSuite, so it works for the files of
    // exportCases and not for those a test writes later.
    static std::vector<std::vector<std::string>> csv(const std::string& file, const std::string& sheet)
    {
        // Four characters drop ".xls", and the converter adds the sheet name: "en.xls" with
        // "Indoor Station" is read from "csv/en-Indoor Station.csv".
        std::string base = file.substr(0, file.size() - 4);
        return xlstest::parseCsv(xlstest::readFile(dir->path("csv/" + base + "-" + sheet + ".csv")));
    }

    static inline testsupport::TempDir* dir = nullptr;
    static inline Segment* segment = nullptr;
};

// The pointer belongs to book and is valid only while that lives. cJSON gives null for an index
// outside the array.
cJSON* sheetAt(const Json& book, int index)
{
    return cJSON_GetArrayItem(cJSON_GetObjectItem(book.get(), "sheets"), index);
}

TEST_F(Export, SheetsPerLanguageAndDecoderSupport)
{
    struct {
        const char* file;
        std::vector<std::string> sheets;
    } cases[] = {
        {"en.xls", {"Indoor Station", "Door Station"}},
        {"en_decoder.xls", {"Indoor Station", "Door Station", "Decoder Station"}},
        {"cn.xls", {"室内机", "门口机"}},
        {"empty.xls", {"Indoor Station", "Door Station", "Decoder Station"}},
    };
    for (const auto& c : cases) {
        Json book = dump(c.file);
        ASSERT_TRUE(book);
        cJSON* sheets = cJSON_GetObjectItem(book.get(), "sheets");
        ASSERT_EQ(int(c.sheets.size()), cJSON_GetArraySize(sheets)) << c.file;
        for (size_t i = 0; i < c.sheets.size(); ++i)
            EXPECT_EQ(c.sheets[i], jsonText(sheetAt(book, int(i)), "name"));
    }
    Json empty = dump("empty.xls");
    // The three rows are the note, the list title and the column heads; data starts at row index
    // 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(3, jsonInt(sheetAt(empty, i), "nrows"));
}

TEST_F(Export, HeaderRowsAndFormats)
{
    Json book = dump("en.xls");
    ASSERT_TRUE(book);
    cJSON* s = sheetAt(book, 0);
    EXPECT_EQ(18, jsonInt(s, "defcolwidth"));
    EXPECT_EQ(600, jsonInt(s, "default_row_height"));
    cJSON* heights = cJSON_GetObjectItem(s, "heights");
    EXPECT_EQ(5000, jsonInt(heights, "0"));
    EXPECT_EQ(600, jsonInt(heights, "1"));
    EXPECT_EQ(600, jsonInt(heights, "2"));
    EXPECT_EQ(600, jsonInt(heights, "3"));
    cJSON* merged = cJSON_GetObjectItem(s, "merged");
    ASSERT_EQ(2, cJSON_GetArraySize(merged));
    // xlrd gives a merged range as first row, end row, first column, end column, with the ends
    // exclusive, so 9 means the range reaches across all nine columns.
    EXPECT_EQ(9, cJSON_GetArrayItem(cJSON_GetArrayItem(merged, 0), 3)->valueint);

    cJSON* note = jsonCell(s, 0, 0);
    ASSERT_TRUE(note);
    // A find result of 0 means the note begins with this text; the next check looks for a later
    // item at the start of its own line.
    EXPECT_EQ(0u, jsonText(note, "value").find("The indoor station list on the page is used for data import"));
    EXPECT_NE(std::string::npos, jsonText(note, "value").find("\n7.IP Address/IP Mask/Gateway: Supports IPv4"));
    EXPECT_EQ("default16", jsonText(note, "font"));
    // Font heights are in twentieths of a point: 320 / 20 = 16, in agreement with the font name.
    EXPECT_EQ(320, jsonInt(note, "height"));
    EXPECT_EQ(1, jsonInt(note, "halign"));
    EXPECT_EQ(1, jsonInt(note, "wrap"));

    cJSON* title = jsonCell(s, 1, 0);
    EXPECT_EQ("Indoor Station List", jsonText(title, "value"));
    EXPECT_EQ("Bold14", jsonText(title, "font"));
    EXPECT_EQ(700, jsonInt(title, "weight"));
    EXPECT_EQ(2, jsonInt(title, "halign"));

    // Column order of the English indoor sheet; the column numbers in RowsAsXlrdSeesThem follow
    // it.
    const char* titles[] = {"Device Type", "Serial No.", "Admin Password", "Registration Password",
                            "Floor No.",   "Room No.",   "IP Address",     "IP Mask",
                            "Gateway"};
    for (int c = 0; c < 9; ++c) {
        cJSON* head = jsonCell(s, 2, c);
        ASSERT_TRUE(head);
        EXPECT_EQ(titles[c], jsonText(head, "value"));
        EXPECT_EQ(2, jsonInt(head, "halign"));
        EXPECT_EQ("default12", jsonText(head, "font"));
        for (int side = 0; side < 4; ++side)
            EXPECT_EQ(1, cJSON_GetArrayItem(cJSON_GetObjectItem(head, "borders"), side)->valueint);
    }
    cJSON* data = jsonCell(s, 3, 1);
    EXPECT_EQ(3, jsonInt(data, "halign"));
    EXPECT_EQ(1, jsonInt(data, "valign"));
    EXPECT_EQ(0, jsonInt(data, "fill"));

    Json cn = dump("cn.xls");
    cJSON* cn_indoor = sheetAt(cn, 0);
    EXPECT_EQ(3800, jsonInt(cJSON_GetObjectItem(cn_indoor, "heights"), "0"));
    EXPECT_EQ("室内机列表", jsonText(jsonCell(cn_indoor, 1, 0), "value"));
    // The Chinese indoor sheet keeps floor and room in one column, so the gateway stands at index
    // 7 and not at 8 as in English.
    EXPECT_EQ("网关IP", jsonText(jsonCell(cn_indoor, 2, 7), "value"));
    EXPECT_EQ(0u, jsonText(jsonCell(cn_indoor, 0, 0), "value").find("该页作为室内机列表导入使用"));
    EXPECT_EQ("从门口机激活密码", jsonText(jsonCell(sheetAt(cn, 1), 2, 2), "value"));
}

// Reads cell types as well as values, which the CSV cannot show: 2 is a number and 6 a blank cell
// that still carries its format.
TEST_F(Export, RowsAsXlrdSeesThem)
{
    Json book = dump("en_decoder.xls");
    ASSERT_TRUE(book);
    cJSON* indoor = sheetAt(book, 0);
    cJSON* door = sheetAt(book, 1);
    cJSON* decoder = sheetAt(book, 2);
    // Imported indoor row: numbers for floor and room, passwords blank.
    EXPECT_EQ("Indoor Station", jsonText(jsonCell(indoor, 3, 0), "value"));
    EXPECT_EQ("B00000001", jsonText(jsonCell(indoor, 3, 1), "value"));
    EXPECT_EQ(6, jsonInt(jsonCell(indoor, 3, 2), "type"));
    EXPECT_EQ(6, jsonInt(jsonCell(indoor, 3, 3), "type"));
    EXPECT_EQ(2, jsonInt(jsonCell(indoor, 3, 4), "type"));
    EXPECT_EQ(12, jsonInt(jsonCell(indoor, 3, 4), "value"));
    EXPECT_EQ(3, jsonInt(jsonCell(indoor, 3, 5), "value"));
    EXPECT_EQ("10.1.0.254", jsonText(jsonCell(indoor, 3, 8), "value"));
    // Not imported: serial cut to 9, room number, address, the rest blank.
    EXPECT_EQ("C12345678", jsonText(jsonCell(indoor, 4, 1), "value"));
    // This row has floor 4 in the segment, yet the cell is blank: for a device not imported, the
    // export gives the room number but not the floor.
    EXPECT_EQ(6, jsonInt(jsonCell(indoor, 4, 4), "type"));
    EXPECT_EQ(15, jsonInt(jsonCell(indoor, 4, 5), "value"));
    EXPECT_EQ("10.1.0.9", jsonText(jsonCell(indoor, 4, 6), "value"));
    EXPECT_EQ(6, jsonInt(jsonCell(indoor, 4, 7), "type"));
    // The row without terminators stays within its fields.
    EXPECT_EQ(std::string(16, 'S'), jsonText(jsonCell(indoor, 5, 1), "value"));
    // Three heading rows and three indoor rows. The row of type 7 would raise a count if it were
    // put on a sheet.
    EXPECT_EQ(6, jsonInt(indoor, "nrows"));
    // Door rows: type 5 with all nine columns, then the registered one.
    EXPECT_EQ("Door Station", jsonText(jsonCell(door, 3, 0), "value"));
    EXPECT_EQ(-2, jsonInt(jsonCell(door, 3, 4), "value"));
    EXPECT_EQ("255.255.255.0", jsonText(jsonCell(door, 3, 7), "value"));
    EXPECT_EQ("D00000004", jsonText(jsonCell(door, 4, 1), "value"));
    EXPECT_EQ(5, jsonInt(door, "nrows"));
    // Decoder rows: all text.
    EXPECT_EQ("Decoder Station", jsonText(jsonCell(decoder, 3, 0), "value"));
    // The decoder sheet has no floor or room column, so the address moves up to index 4 and the
    // mask to 5.
    EXPECT_EQ("10.1.0.3", jsonText(jsonCell(decoder, 3, 4), "value"));
    EXPECT_EQ("10.1.0.12", jsonText(jsonCell(decoder, 4, 4), "value"));
    EXPECT_EQ(6, jsonInt(jsonCell(decoder, 4, 5), "type"));

    Json en = dump("en.xls");
    EXPECT_EQ(2, cJSON_GetArraySize(cJSON_GetObjectItem(en.get(), "sheets"))); // decoder rows skipped
    Json cn = dump("cn.xls");
    cJSON* cn_indoor = sheetAt(cn, 0);
    EXPECT_EQ("室内机", jsonText(jsonCell(cn_indoor, 3, 0), "value"));
    // Floor and room are joined as floor * 100 + room: 12 * 100 + 3 = 1203, the form verifyColumn
    // splits again on import.
    EXPECT_EQ(1203, jsonInt(jsonCell(cn_indoor, 3, 4), "value"));
    EXPECT_EQ(415, jsonInt(jsonCell(cn_indoor, 4, 4), "value")); // not imported: floor 4, room 15
    EXPECT_EQ("门口机", jsonText(jsonCell(sheetAt(cn, 1), 3, 0), "value"));
}

// A second, independent reader of the same files, so that a workbook only xlrd can make sense of
// would fail.
TEST_F(Export, LibreOfficeReadsTheRows)
{
    auto indoor = csv("en.xls", "Indoor Station");
    // The note in the first row contains line breaks, so the count is 6 only if the parser keeps a
    // quoted cell with several lines as one row.
    ASSERT_EQ(6u, indoor.size());
    EXPECT_EQ("Indoor Station List", indoor[1][0]);
    EXPECT_EQ((std::vector<std::string>{"Indoor Station", "B00000001", "", "", "12", "3", "10.1.0.1", "255.255.255.0",
                                        "10.1.0.254"}),
              indoor[3]);
    // Blank cells come out as empty strings: a row not imported shows its type, serial, room and
    // address and nothing else.
    EXPECT_EQ((std::vector<std::string>{"Indoor Station", "C12345678", "", "", "", "15", "10.1.0.9", "", ""}),
              indoor[4]);
    auto door = csv("en.xls", "Door Station");
    ASSERT_EQ(5u, door.size());
    EXPECT_EQ((std::vector<std::string>{"Door Station", "B00000002", "", "", "-2", "7", "10.1.0.2", "255.255.255.0",
                                        "10.1.0.254"}),
              door[3]);
    auto cn = csv("cn.xls", "室内机");
    ASSERT_GE(cn.size(), 4u);
    EXPECT_EQ(
        (std::vector<std::string>{"室内机", "B00000001", "", "", "1203", "10.1.0.1", "255.255.255.0", "10.1.0.254"}),
        cn[3]);
    auto decoder = csv("en_decoder.xls", "Decoder Station");
    ASSERT_EQ(5u, decoder.size());
    EXPECT_EQ("Decoder Station List", decoder[1][0]);
}

// Exports, fills in the passwords as a user would, imports the result and compares it with the
// rows first exported. This ties the two directions together: whatever the export writes, the
// validators must accept.
TEST_F(Export, RoundTripThroughAUsersEdit)
{
    // The braces copy both cases into an array that lives as long as the loop, so c stays valid
    // although the vectors from exportCases are gone.
    for (const auto& c : {exportCases()[4], exportCases()[5]}) {
        SCOPED_TRACE(c.file);
        std::string edited = dir->path("edited_" + c.file);
        // The export leaves the password cells blank and the import demands 8 to 16 characters, so
        // the script has to fill them before the file can be read back.
        ASSERT_EQ(
            0, xlstest::runPython(std::string(ROOMDEV_SCRIPT_DIR) + "/roomdev_fill.py", {dir->path(c.file), edited}));
        // Without this, rows left from an export could pass for imported ones.
        segment->clear();
        devicelist_import_req req{};
        snprintf(req.import_path, sizeof req.import_path, "%s", edited.c_str());
        snprintf(req.report_path, sizeof req.report_path, "%s", dir->path("report.xls").c_str());
        req.shm_key = segment->key();
        req.shm_len = segment->length();
        devicelist_import_res res{};
        ASSERT_EQ(0, saveDBFromRoomDevExcel(&req, &res, &c.station));
        // Fatal on purpose: the loop below reads as many rows from the segment as were exported.
        ASSERT_EQ(int(c.rows.size()), res.succ_num);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const room_dev_row& in = segment->rows()[i];
            const room_dev_row& out = c.rows[i];
            // The import numbers channels from 1 in row order, which equals the channel numbers
            // the first rows of mixedRows were given.
            EXPECT_EQ(int32_t(i + 1), in.channel_id);
            // Types 5 and 1 share the door sheet, and the import knows only the sheet, so a 5
            // comes back as 1.
            EXPECT_EQ(out.indoor_type == 5 ? 1 : out.indoor_type, in.indoor_type);
            EXPECT_EQ(out.indoor_floor, in.indoor_floor);
            EXPECT_EQ(out.indoor_num, in.indoor_num);
            EXPECT_STREQ(out.device_sn, in.device_sn);
            EXPECT_STREQ(out.cfg_ipaddr, in.cfg_ipaddr);
            EXPECT_STREQ(out.cfg_submask, in.cfg_submask);
            EXPECT_STREQ(out.cfg_gateway, in.cfg_gateway);
            // Both values come from the script. "abcd1234" has the lowest grade verifyPassword
            // accepts, 1, and "Reg!pass9" the highest, 3.
            EXPECT_STREQ("abcd1234", in.login_password);
            EXPECT_STREQ("Reg!pass9", in.reg_password);
        }
    }
}

// The Chinese export runs under zh_CN.UTF-8 and leaves the process in the
// locale it found; the English export changes nothing.
TEST_F(Export, ChineseExportRunsUnderTheChineseLocale)
{
    // This call only probes whether the locale exists; the next one sets the known starting point
    // that the log and the final check refer to.
    if (!setlocale(LC_ALL, "zh_CN.UTF-8"))
        GTEST_SKIP() << "zh_CN.UTF-8 could not be built into LOCPATH";
    ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
    for (const roomdev_station& station : {chineseStation(), englishStation()}) {
        SCOPED_TRACE(station.language);
        devicelist_export_req req = request("locale.xls", mixedRows());
        // The log goes to stdout. Capturing starts after the request is built, so the text holds
        // the output of the export alone.
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, saveExcelFromRoomDevDB(&req, &station));
        const std::string log = testing::internal::GetCapturedStdout();
        const bool chinese = station.language == kRoomDevLanguageChinese;
        // errno's text comes in the new locale's language.
        const size_t line = log.find("locale zh_CN.UTF-8, origin C.UTF-8, errno 0, str ");
        EXPECT_EQ(chinese, line != std::string::npos) << log;
        if (chinese) {
            // The search starts at the position found above, so a path logged earlier cannot
            // satisfy it.
            EXPECT_NE(std::string::npos, log.find(", path " + dir->path("locale.xls") + "\n", line)) << log;
        }
        // A null argument asks for the current locale without changing it.
        EXPECT_STREQ("C.UTF-8", setlocale(LC_ALL, nullptr));
    }
    // Back to the locale a C program starts in, so that later tests do not run under C.UTF-8.
    setlocale(LC_ALL, "C");
}

// Covers the results of a direct call, 0 or 1, then the status code in the JSON reply of the
// handler, including the limit on the number of rows.
TEST_F(Export, StatusCodes)
{
    const roomdev_station st = englishStation();
    auto rows = mixedRows();
    // Starts from a valid request each time and applies a single change, so a failure can be laid
    // to that change alone.
    auto with = [&](auto change, const roomdev_station* station) {
        devicelist_export_req req = request("status.xls", rows);
        change(req);
        // The file of an earlier call is removed first, so its presence afterwards says something
        // about this call.
        unlink(dir->path("status.xls").c_str());
        return saveExcelFromRoomDevDB(&req, station);
    };
    auto none = [](devicelist_export_req&) {};
    // The unchanged request must succeed, or the failures below would prove nothing.
    EXPECT_EQ(0, with(none, &st));
    EXPECT_EQ(0, access(dir->path("status.xls").c_str(), F_OK));
    EXPECT_EQ(1, with(none, nullptr));
    EXPECT_EQ(1, with([](auto& r) { r.shm_key = 0; }, &st));
    EXPECT_EQ(1, with([](auto& r) { r.shm_key += 4242; }, &st)); // no such segment
    // One byte less than the rows need: the length has to cover export_num whole rows.
    EXPECT_EQ(1, with([](auto& r) { r.shm_len = int32_t(r.export_num * sizeof(room_dev_row) - 1); }, &st));
    EXPECT_EQ(
        1, with([&](auto& r) { snprintf(r.export_path, sizeof r.export_path, "%s/none/x.xls", dir->path().c_str()); },
                &st));
    EXPECT_NE(0, access(dir->path("status.xls").c_str(), F_OK));

    char reply[1024] = {};
    // 1001 is one row over the limit. The handler answers -1, distinct from the 1 that a failed
    // export returns.
    std::string body = "{\"msgInfo\": {\"export path\": \"" + dir->path("h.xls") +
                       "\", \"export num\": 1001, \"shm key\": 1, \"shm len\": 1}}";
    roomdev_handle_export(body.c_str(), reply, sizeof reply, &st);
    Json answer(cJSON_Parse(reply));
    ASSERT_TRUE(answer) << reply;
    EXPECT_EQ(-1, jsonInt(cJSON_GetObjectItem(answer.get(), "msgRes"), "status code"));
    // Exactly 1000 rows with the real key and length is accepted. The eight rows of the last
    // request are still in the segment, and the export runs over the cleared rows behind them.
    body = "{\"msgInfo\": {\"export path\": \"" + dir->path("h.xls") +
           "\", \"export num\": 1000, \"shm key\": " + std::to_string(segment->key()) +
           ", \"shm len\": " + std::to_string(segment->length()) + "}}";
    roomdev_handle_export(body.c_str(), reply, sizeof reply, &st);
    answer.reset(cJSON_Parse(reply));
    EXPECT_EQ(0, jsonInt(cJSON_GetObjectItem(answer.get(), "msgRes"), "status code"));
}

} // namespace
