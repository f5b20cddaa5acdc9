/*
 * Decodes vehicle-picture, light and road-statistics records by fixed byte offsets and turns them
 * into XML documents for the sink. For vehicle pictures, StoreTrafficPictures builds a
 * PictureStore that walks the record's entries in order, writes the picture file first and then
 * sends the document naming it. The light and statistics functions keep no state and write nothing
 * to disk. The records are read in place, so they and the linked picture bytes must stay valid
 * until the call returns.
 */
#include "TrafficReport.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LastError.h"
#include "Utility.h"
#include "WinUtility.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"

namespace {

// Vehicle-picture record: header fields, then the picture entries.
enum {
    // Byte offsets from the start of the record; those named ENTRY_ count from the start of one
    // picture entry. Entry 2, for example, starts at 308 + 2 * 92 = 492 and its time text at 504.
    OFF_DRIVE_CHANNEL = 12,
    OFF_PLATE_COLOUR = 33,
    OFF_PLATE = 88,
    PLATE_BYTES = 32,
    OFF_VEHICLE_INDEX = 120,
    OFF_SPEED = 128,
    OFF_VIOLATION = 132,
    OFF_PICTURE_COUNT = 304,
    OFF_PICTURES = TRAFFIC_HEADER_WORDS * 4,
    ENTRY_BYTES = TRAFFIC_ENTRY_WORDS * 4,
    ENTRY_OFF_LENGTH = 0,
    ENTRY_OFF_KIND = 4,
    ENTRY_OFF_TIME = 12,
    TIME_BYTES = 64,
    ENTRY_OFF_ADDRESS = TRAFFIC_ENTRY_POINTER_WORD * 4,
    DATE_CHARS = 8,
};
static_assert(OFF_PICTURES == 308 && ENTRY_BYTES == 92 && ENTRY_OFF_ADDRESS == 76, "picture entry layout");
// The time text fills bytes 12 to 75 and the address starts at 76, so the two touch; a longer text
// would run into the address.
static_assert(ENTRY_OFF_TIME + TIME_BYTES <= ENTRY_OFF_ADDRESS, "time text inside its entry");

// Statistics record.
enum {
    // ROAD_ offsets count from the start of one road. Six roads of 36 bytes from 128 end at 344,
    // which the assertion below holds against the record size.
    OFF_ROAD_COUNT = 100,
    OFF_START_TIME = 108,
    OFF_ROADS = 128,
    ROAD_BYTES = 36,
    MAX_ROADS = 6,
    ROAD_OFF_ID = 0,
    ROAD_OFF_FLUX = 4,
    ROAD_OFF_OCCUPANCY = 14,
    ROAD_OFF_SPEED = 16,
    ROAD_OFF_DISTANCE = 18,
};
static_assert(OFF_ROADS + MAX_ROADS * ROAD_BYTES <= TRAFFIC_FLOW_RECORD_BYTES, "roads inside the record");

enum PictureKind : uint8_t {
    // Kinds 0 and 1 count only when the entry has data; kind 2 is stored as a scene even with
    // length 0, which gives an empty file.
    PICTURE_PLATE = 0,
    PICTURE_SCENE = 1,
    PICTURE_SCENE_ALWAYS = 2,
};

// Least free space on the scene folder's drive; below it no picture is written.
const uint64_t kPictureFreeBytes = 1073741824ull; // 1 GiB

struct Violation {
    const char* type;
    const char* folder; // UTF-8
};
// The record's violation byte is the index: 4 gives redLight, and 14 or more falls back to
// kUnknownViolation. Moving an entry changes both the type sent to the page and the folder on
// disk.
const Violation kViolations[] = {
    {"normalType", "正常"},
    {"lowSpeed", "低速"},
    {"highSpeed", "超速"},
    {"reverseType", "逆行"},
    {"redLight", "闯红灯"},
    {"driveLine", "压车道线"},
    {"direction", "不按导向"},
    {"intersectionCongest", "路口滞留"},
    {"nonDriveWay", "机占非"},
    {"changeLane", "违法变道"},
    {"wrongLine", "占用专用车道"},
    {"badSign", "闯禁令"},
    {"intersectionStop", "路口停车"},
    {"greenLightStop", "绿灯停车"},
};
const Violation kUnknownViolation = {"unknown", "未知"};
const char* const kPlateColours[] = {"blue", "yellow", "white", "black", "green"};
const char kPlatePrefix[] = "车牌"; // UTF-8

// memcpy allows any offset, aligned or not. The caller makes sure that offset plus size lies
// inside the record.
template <class T> T Read(const uint8_t* record, size_t offset)
{
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// A zero-terminated text of at most `size` bytes; empty when it has no end there.
std::string ReadText(const uint8_t* at, size_t size)
{
    // The search stops at the field's size, so a 32-byte plate without a zero reads as empty
    // instead of running into the next field.
    const void* end = std::memchr(at, '\0', size);
    return end ? std::string(reinterpret_cast<const char*>(at)) : std::string();
}

std::wstring Widen(const std::string& utf8)
{
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (count <= 0)
        return std::wstring();
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], count);
    // The count includes the terminating zero, which has to go, or text appended later would
    // follow an embedded zero.
    wide.resize(size_t(count - 1));
    return wide;
}

// Creates every missing folder of an absolute path.
bool MakeFolders(const std::wstring& folder)
{
    for (size_t at = folder.find(L'\\'); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        // For C:\a\b the backslash after the colon is skipped, the next one creates C:\a, and the
        // call after the loop creates C:\a\b.
        if (at > 0 && folder[at - 1] != L':')
            CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    // The results of CreateDirectoryW are ignored because it also fails for folders that already
    // exist; what counts is that the full path is a folder in the end.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WritePicture(const std::wstring& path, const uint8_t* bytes, uint32_t length)
{
    // CREATE_ALWAYS replaces a file of the same name, so two pictures with equal time, prefix,
    // violation and folder leave the later one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A length of 0 succeeds without a write; otherwise a partial write counts as failure.
    const bool ok = length == 0 || (WriteFile(file, bytes, length, &written, nullptr) && written == length);
    CloseHandle(file);
    return ok;
}

// One decoded entry. `bytes` points into memory owned by the caller and is null when the length is
// 0.
struct Picture {
    uint32_t length;
    uint8_t kind;
    std::string time; // ANSI, as the device wrote it
    const uint8_t* bytes;
};

Picture ReadPicture(const uint8_t* record, int index)
{
    const uint8_t* entry = record + OFF_PICTURES + size_t(index) * ENTRY_BYTES;
    Picture picture;
    picture.length = Read<uint32_t>(entry, ENTRY_OFF_LENGTH);
    picture.kind = entry[ENTRY_OFF_KIND];
    picture.time = ReadText(entry + ENTRY_OFF_TIME, TIME_BYTES);
    // The record holds the address as a 32-bit number. It is read only for an entry with data, so
    // an empty entry's address word has no effect.
    picture.bytes = picture.length
                        ? reinterpret_cast<const uint8_t*>(uintptr_t(Read<uint32_t>(entry, ENTRY_OFF_ADDRESS)))
                        : nullptr;
    return picture;
}

// Stores the vehicle pictures and sends one document per picture; ends the
// whole message at the first picture that cannot be stored.
class PictureStore {
public:
    PictureStore(const uint8_t* record, bool manual, const std::string& sceneFolderUtf8, ITrafficReportSink& sink)
        : m_record(record), m_manual(manual), m_sceneFolder(sceneFolderUtf8), m_sink(sink)
    {
        // One violation byte serves the whole record, so its pictures share the folder and the
        // picErrorType.
        const uint8_t violation = record[OFF_VIOLATION];
        m_violation =
            violation < sizeof kViolations / sizeof kViolations[0] ? kViolations[violation] : kUnknownViolation;
    }

    void Run()
    {
        // The count is signed and capped at TRAFFIC_PICTURES; zero or a negative count means that
        // no entry is read and no document is sent.
        const int32_t count = std::min<int32_t>(Read<int32_t>(m_record, OFF_PICTURE_COUNT), TRAFFIC_PICTURES);
        for (int i = 0; i < count; ++i)
            if (!Handle(ReadPicture(m_record, i)))
                return;
    }

private:
    // False ends Run: this picture's document is dropped and later entries are not read, while
    // files and documents of earlier ones remain.
    bool Handle(const Picture& picture)
    {
        XMLNode document = XMLNode::createDeclaration(true);
        XMLNode root = document.addChild("PictureInformation");
        AddHeader(root, picture);
        const bool scene =
            (picture.length != 0 && picture.kind == PICTURE_SCENE) || picture.kind == PICTURE_SCENE_ALWAYS;
        const bool plate = picture.length != 0 && picture.kind == PICTURE_PLATE;
        const std::string timeUtf8 = AnsiToUtf8String(picture.time.c_str());
        if (scene) {
            // Stored before the element is added, so a picFile name in a sent document stands for
            // a file that was written. The name carries no folder.
            if (!Store(picture, std::string()))
                return false;
            root.addChild("picFile").setText((timeUtf8 + ".jpg").c_str());
        }
        if (plate) {
            if (!Store(picture, kPlatePrefix))
                return false;
            root.addChild("plateFile").setText((kPlatePrefix + timeUtf8 + ".jpg").c_str());
        }
        // An entry that is neither scene nor plate still sends its document, with the header
        // fields and no file name.
        m_sink.SendDocument(MSG_ALARM_INFO, document.createXMLString().c_str());
        return true;
    }

    void AddHeader(XMLNode& root, const Picture& picture) const
    {
        // The element is present for manual captures alone; other documents leave it out rather
        // than saying false.
        if (m_manual)
            root.addChild("IsManualCap").setText("true");
        root.addChild("picTime").setText(AnsiToUtf8String(picture.time.c_str()).c_str());
        const uint8_t colour = m_record[OFF_PLATE_COLOUR];
        root.addChild("plateColor").setText(colour < 5 ? kPlateColours[colour] : "unknown");
        const std::string plate = ReadText(m_record + OFF_PLATE, PLATE_BYTES);
        root.addChild("picLicense").setText(AnsiToUtf8String(plate.c_str()).c_str());
        AddNumber(root, "picCarIndex", Read<int32_t>(m_record, OFF_VEHICLE_INDEX));
        char speed[32];
        std::snprintf(speed, sizeof speed, "%dkm/h", int(Read<uint16_t>(m_record, OFF_SPEED)));
        root.addChild("picSpeed").setText(speed);
        AddNumber(root, "picDriveChan", int32_t(m_record[OFF_DRIVE_CHANNEL]));
        root.addChild("picErrorType").setText(m_violation.type);
    }

    // F\V\D\<prefix>T.jpg. The device's time text names the folder and the
    // file only when it is a plain name.
    bool Store(const Picture& picture, const std::string& prefixUtf8)
    {
        // The text before the first backslash is taken as the drive: "C:\pics" gives "C:". A
        // folder without a backslash, an empty one included, is reported as disk full, but the
        // last error is not set.
        const size_t separator = m_sceneFolder.find('\\');
        if (separator == std::string::npos) {
            m_sink.ReportDiskFull();
            return false;
        }
        if (GetDiskFreeSpaceBytes(m_sceneFolder.substr(0, separator).c_str()) < kPictureFreeBytes) {
            SetPluginLastError(PLUGIN_ERR_DISK_FULL);
            m_sink.ReportDiskFull();
            return false;
        }
        // A time text "20240501083000123" gives the folder 20240501 and the file
        // 20240501083000123.jpg, with the plate prefix in front for plates.
        const std::string date = picture.time.substr(0, DATE_CHARS);
        // The first eight bytes can form a different name than the whole text, so both are
        // checked. A refusal here ends the message without a disk-full report.
        if (picture.time.empty() || !IsPlainFileName(picture.time) || !IsPlainFileName(date))
            return false;
        const std::wstring folder =
            Widen(m_sceneFolder + "\\" + m_violation.folder + "\\" + AnsiToUtf8String(date.c_str()));
        // An empty folder means the UTF-8 text could not be converted.
        if (folder.empty() || !MakeFolders(folder))
            return false;
        const std::wstring file = folder + L"\\" + Widen(prefixUtf8 + AnsiToUtf8String(picture.time.c_str()) + ".jpg");
        return WritePicture(file, picture.bytes, picture.length);
    }

    const uint8_t* m_record;
    bool m_manual;
    std::string m_sceneFolder;
    ITrafficReportSink& m_sink;
    Violation m_violation;
};

} // namespace

void StoreTrafficPictures(const uint8_t* record, bool manualCapture, const std::string& sceneFolderUtf8,
                          ITrafficReportSink& sink)
{
    // A null record is ignored without telling the sink.
    if (record)
        PictureStore(record, manualCapture, sceneFolderUtf8, sink).Run();
}

void SendTrafficLight(int32_t type, const uint8_t* record, ITrafficReportSink& sink)
{
    if (!record || (type != TRAFFIC_LIGHT_TYPE && type != TRAFFIC_LIGHT_EX_TYPE))
        return;
    XMLNode document = XMLNode::createDeclaration(true);
    XMLNode root = document.addChild("TrafficLight");
    AddNumber(root, "lightType", type);
    if (type == TRAFFIC_LIGHT_TYPE) {
        // The plain type writes one element per byte, named lightType0, lightType1 and so on,
        // beside the unnumbered lightType that holds the record type.
        for (int i = 0; i < TRAFFIC_LIGHT_RECORD_BYTES; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "lightType%d", i);
            AddNumber(root, name, int32_t(record[i]));
        }
    } else {
        AddNumber(root, "leftLight", int32_t(record[0]));
        AddNumber(root, "straightLight", int32_t(record[1]));
        AddNumber(root, "rightLight", int32_t(record[2]));
    }
    sink.SendDocument(MSG_LIGHTS_INFO, document.createXMLString().c_str());
}

// The record has no field for the start time's milliseconds: they are written
// as 000.
void SendTrafficCollect(const uint8_t* record, ITrafficReportSink& sink)
{
    if (!record)
        return;
    // The count is one byte and is cut to the six roads the record can hold: 9 gives 6, and 0
    // sends no document at all.
    const int roads = std::min<int>(record[OFF_ROAD_COUNT], MAX_ROADS);
    if (roads == 0)
        return;
    int time[6];
    // Six 16-bit values, year to second, at offsets 108 to 118.
    for (int i = 0; i < 6; ++i)
        time[i] = Read<uint16_t>(record, OFF_START_TIME + 2 * size_t(i));
    char start[48];
    // 2024, 5, 1, 8, 3, 9 gives "20240501080309000". Even six five-digit values with the zeros and
    // the end need 34 characters, which fit.
    std::snprintf(start, sizeof start, "%04d%02d%02d%02d%02d%02d%03d", time[0], time[1], time[2], time[3], time[4],
                  time[5], 0);
    XMLNode document = XMLNode::createDeclaration(true);
    XMLNode root = document.addChild("TrafficCollect");
    root.addChild("startTime").setText(start);
    XMLNode list = root.addChild("RoadList");
    for (int i = 0; i < roads; ++i) {
        // Road 1 starts at 128 + 36 = 164, so its CarFlux is read at 168 and its AverSpeed at 180.
        const size_t road = OFF_ROADS + size_t(i) * ROAD_BYTES;
        XMLNode entry = list.addChild("Road");
        AddNumber(entry, "roadId", int32_t(record[road + ROAD_OFF_ID]));
        AddNumber(entry, "CarFlux", int32_t(Read<uint16_t>(record, road + ROAD_OFF_FLUX)));
        AddNumber(entry, "AverOccpancy", int32_t(Read<uint16_t>(record, road + ROAD_OFF_OCCUPANCY)));
        AddNumber(entry, "AverSpeed", int32_t(Read<uint16_t>(record, road + ROAD_OFF_SPEED)));
        AddNumber(entry, "AverCarDis", int32_t(Read<uint16_t>(record, road + ROAD_OFF_DISTANCE)));
    }
    sink.SendDocument(MSG_TRAFFIC_COLLECT, document.createXMLString().c_str());
}
