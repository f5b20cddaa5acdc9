// Units of the room device list: workbook layouts and formats, text
// conversion and field validators shared by the import and the export.
#pragma once

#include <syskit/dev_debug.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "roomdev/voipbridgeItf_RoomDevList.h"
#include "xls/writer.h"

#define RD_LOG(level, ...) DEV_DEBUG((level), MOD_VOIPBRIDGE, __VA_ARGS__)

// ---- Text conversion (GB2312 and UTF-8 to the writer's wide text)

constexpr size_t kWideTextSize = 1024;
constexpr size_t kConvertBufferSize = 3072;

int charToEntityRefer(const char* source, int source_len, char* target, int target_size);
// GB2312 to UTF-8 through iconv, after entity escaping.
int code_convert(const char* source, int source_len, char* target, int target_size);
// 0 done, 1 source ends inside a sequence, 2 target full, 3 illegal input, 4 missing buffer.
int Utf8_To_Utf16(const char* source, uint16_t* target, size_t target_bytes, int flags);
// Wide text for the writer: one UTF-16 unit in host order per element, zero-terminated
// (count elements, at most 1024 units used).
int makeGB2312ToUnicode(const char* text, int length, wchar_t* out, size_t count);
int makeUTF8ToUnicode(const char* text, wchar_t* out, size_t count);
// One report cell: 0 written, -1 missing sheet or format, 1 failed conversion.
int xlsWorksheetFill(xls::Worksheet* sheet, uint32_t row, uint32_t col, const char* text, const xls::Format* xf);

// The UTF-8 form of one of the layouts' GB2312 texts.
std::string gbToUtf8(const char* gb2312);
struct SheetLayout;
// A text of the layout (GB2312 in Chinese layouts) as UTF-8, as the reader
// gives cell texts; valid until the next call.
const std::string& layoutText(const SheetLayout& layout, const char* text);
// Writes a GB2312 text as a wide text cell: false when it cannot be converted.
bool writeGbLabel(xls::Worksheet* sheet, uint32_t row, uint32_t col, const char* gb2312, const xls::Format* xf);

// ---- Formats

struct excel_xf_set {
    xls::Format* xf_title;
    xls::Format* xf_note;
    xls::Format* xf_head;
    xls::Format* xf_data;
    xls::Format* xf_error;
    xls::Format* xf_title_error;
};

int createExcelXfSet(xls::Workbook* book, excel_xf_set* set);

constexpr uint16_t kSheetColWidth = 18;
constexpr uint16_t kSheetRowHeightPoints = 30;
constexpr uint16_t kRowHeight = 600;
constexpr uint16_t kCnNoteRowHeight = 3800;
constexpr uint16_t kEnNoteRowHeight = 5000;

// ---- Layouts

enum class Field {
    DevType,
    Serial,
    LoginPassword,
    RegPassword,
    Floor,
    Number,
    RoomNumber,
    IpAddr,
    Mask,
    Gateway
};

struct ColumnSpec {
    const char* title; // GB2312 (ASCII in English layouts)
    Field field;
};

enum class SheetKind {
    Indoor,
    Door,
    Decoder
};

struct SheetLayout {
    const char* name;      // sheet name, GB2312
    const char* title;     // row 1
    const char* note;      // row 0
    const char* type_cell; // column 0 of the data rows
    SheetKind kind;
    bool chinese;
    int columns;
    ColumnSpec cols[9];
    int floor_min, floor_max;
    int num_min, num_max;
    const char* log_prefix; // ROOMSDK_EXCEL_ or ROOMSDK_ROOMCN_EXCEL_
};

const SheetLayout& enIndoorLayout();
const SheetLayout& enDoorLayout();
const SheetLayout& enDecoderLayout();
const SheetLayout& cnIndoorLayout();
const SheetLayout& cnDoorLayout();

// The layout of a sheet named (UTF-8) as read, for the language; null when unknown.
const SheetLayout* layoutByName(const std::string& utf8_name, int32_t language, const roomdev_station& station);
// Column of a field in a layout, -1 when it has none.
int columnOf(const SheetLayout& layout, Field field);
// indoor_type of an imported row of the layout.
int32_t rowTypeOf(const SheetLayout& layout, const roomdev_station& station);
// Device-type name (GB2312) of a row's type, or null for types not exported.
const char* typeName(int32_t indoor_type, bool chinese);

// Writes rows 0 to 2 of an exported sheet: 0, or -1 when a text cannot be converted.
int writeSheetHeader(xls::Worksheet* sheet, const SheetLayout& layout, const excel_xf_set& xf);

// ---- Field validators

int verifyRoomInfoInt(const char* text, size_t length, int* out);
int verifyRoomInfoString(const char* text, size_t length, char* out, size_t out_size);
int check_get_passwd_level(const char* user, const char* password, int* level);
int is_ipaddr_lawful(const char* text, int kind);
int is_mask_valid(uint32_t mask_network_order);

// One cell of a data or title row against its column: 0 accepted (the field
// filled in value mode), -1 refused.
int verifyColumn(const SheetLayout& layout, int col, const char* text, room_dev_row* row, bool title_mode,
                 const roomdev_station& station);

// Bounded copy of a fixed-width field of a row read from the segment.
std::string fieldText(const char* field, size_t width);

// ---- Locale of an import and of a Chinese export

// Switches the process locale to zh_CN.UTF-8 for its life and then sets the
// locale in force before it again. Where that locale is not installed the
// work goes on in the current one; that is logged once per process.
class ChineseLocale {
public:
    // export_path: the export's workbook, named in the log line; null for an import.
    explicit ChineseLocale(const char* export_path = nullptr);
    ~ChineseLocale();
    ChineseLocale(const ChineseLocale&) = delete;
    ChineseLocale& operator=(const ChineseLocale&) = delete;

private:
    std::string kept_;
    bool switched_ = false;
};
