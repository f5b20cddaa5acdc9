// DeviceList/import: a filled-in workbook into rows of the shared segment,
// with an error report workbook when a cell is refused.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "roomdev_internal.h"
#include "xls/reader.h"

namespace {

// Reads a filled-in workbook into room_dev_row records in shared memory. saveDBFromRoomDevExcel
// opens the workbook and attaches the segment, then runImport has verifyExcelFormat test the shape
// of every sheet before the first row is stored. parseRoomDevSheet next takes each sheet row by
// row: a data row whose cells all pass and that collides with no stored row goes into the segment
// and into StoredIndex. Each cell is recorded in a ReportSheet on the way, and the report workbook
// is written only if the error count is not 0. Rows accepted before or between refused ones stay
// in the segment.
constexpr size_t kMaxCellText = 1023;

// Open-addressing table of stored row indexes under one kind of key, sized
// once per import (it grows only past the rows reserved): no allocation per
// row. `same(i)` tells whether stored row i has the key being looked for.
class RowTable {
public:
    // Even an unused table gets its 16 slots, because find and freeSlot take size() - 1 as a mask
    // and need an empty slot to stop at.
    RowTable() { reserve(0); }
    void reserve(size_t rows)
    {
        size_t n = 16;
        // Doubles to a power of two that is at least twice the rows: for 100 rows 16 grows to 256.
        // Taking used_ into account keeps a small request from shrinking the table below what it
        // holds.
        while (n < 2 * std::max(rows, used_))
            n <<= 1;
        // Entries must be placed again because their slot depends on the table size. The old slots
        // are moved out first, since freeSlot searches slots_ in its new, empty state.
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(n, Slot{});
        for (const Slot& s : old)
            if (s.row >= 0)
                slots_[freeSlot(s.hash)] = s;
    }
    // Starts at the hash's slot and steps on, wrapping at the end, until the key or an empty slot
    // is met. Entries are never removed, so an empty slot proves that the key is absent. Equal
    // hashes alone do not count: same() must confirm the key.
    template <class Same> int find(uint64_t hash, Same same) const
    {
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i].row >= 0; i = (i + 1) & mask)
            if (slots_[i].hash == hash && same(slots_[i].row))
                return slots_[i].row;
        return -1;
    }
    // Keeps the first row under a key: a later one with the same key is not added.
    template <class Same> void add(uint64_t hash, int row, Same same)
    {
        if (find(hash, same) >= 0)
            return;
        // Keeps the table at most half full, so that every search meets an empty slot. With 16
        // slots the ninth row asks for 18 and the table grows to 32.
        if (2 * (used_ + 1) > slots_.size())
            reserve(used_ + 1);
        slots_[freeSlot(hash)] = Slot{hash, row};
        ++used_;
    }

private:
    struct Slot {
        uint64_t hash = 0;
        // A negative row marks the slot as empty; the hash is then meaningless.
        int row = -1;
    };
    // Does not look for an equal key; add has done that before. It ends only because at least one
    // slot is free.
    size_t freeSlot(uint64_t hash) const
    {
        size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i].row >= 0)
            i = (i + 1) & mask;
        return i;
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Brings the high bits down into the low ones, which are all that the table's mask looks at.
// Without it number 1 on floors 1, 2 and 3 would start at the same slot, as pair puts the floor in
// the upper half.
uint64_t mixHash(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// FNV-1a over the text, stopping at the terminator or at the field's width, so a field filled to
// its last byte is read correctly. Passing an earlier result as h chains several fields into one
// hash.
uint64_t textHash(const char* field, size_t width, uint64_t h = 0xcbf29ce484222325ULL)
{
    for (size_t i = 0; i < width && field[i]; ++i)
        h = (h ^ uint8_t(field[i])) * 0x100000001b3ULL;
    return h;
}

bool sameField(const char* a, const char* b, size_t width)
{
    // Stops at the same places as textHash. The two must agree, or equal fields could get
    // different hashes and a duplicate would be missed.
    return strncmp(a, b, width) == 0;
}

// Keys and key tests of a row, for the tables below.
uint64_t pair(int32_t a, int32_t b)
{
    // The inner casts to uint32_t keep a negative b from spreading its sign over the upper half:
    // pair(1, -1) is 0x00000001FFFFFFFF.
    return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}
uint64_t addressHash(const room_dev_row& r)
{
    // The + 1 marks the border between the two fields. Without it the characters of address and
    // mask would hash as one string, wherever the border lies.
    return mixHash(textHash(r.cfg_submask, sizeof r.cfg_submask, textHash(r.cfg_ipaddr, sizeof r.cfg_ipaddr) + 1));
}
uint64_t serialHash(const room_dev_row& r)
{
    return mixHash(textHash(r.device_sn, sizeof r.device_sn));
}
// The returned test keeps a reference to r and the rows pointer, so it may be used only while both
// live, as within a single find or add.
auto sameAddress(const room_dev_row* rows, const room_dev_row& r)
{
    return [rows, &r](int i) {
        return sameField(rows[i].cfg_ipaddr, r.cfg_ipaddr, sizeof r.cfg_ipaddr) &&
               sameField(rows[i].cfg_submask, r.cfg_submask, sizeof r.cfg_submask);
    };
}
auto sameSerial(const room_dev_row* rows, const room_dev_row& r)
{
    return [rows, &r](int i) { return sameField(rows[i].device_sn, r.device_sn, sizeof r.device_sn); };
}
auto sameTypeNumber(const room_dev_row* rows, const room_dev_row& r)
{
    return [rows, &r](int i) { return rows[i].indoor_type == r.indoor_type && rows[i].indoor_num == r.indoor_num; };
}
// Tests the type of the stored row only; the caller must ask for indoor candidates alone.
auto sameFloorNumber(const room_dev_row* rows, const room_dev_row& r)
{
    return [rows, &r](int i) {
        return rows[i].indoor_type == roomdev::kTypeIndoor && rows[i].indoor_floor == r.indoor_floor &&
               rows[i].indoor_num == r.indoor_num;
    };
}

// Keys of the stored rows, each naming the first stored row that has it. A
// stored row collides with no earlier one, so each key names at most one row
// that a later candidate can collide with.
class StoredIndex {
public:
    void reserve(size_t rows)
    {
        address_.reserve(rows);
        serial_.reserve(rows);
        type_number_.reserve(rows);
        indoor_floor_number_.reserve(rows);
    }
    // The row must already be at rows[index] when this is called, because later lookups compare
    // against the segment and not against r.
    void add(const room_dev_row* rows, const room_dev_row& r, int index)
    {
        address_.add(addressHash(r), index, sameAddress(rows, r));
        serial_.add(serialHash(r), index, sameSerial(rows, r));
        type_number_.add(mixHash(pair(r.indoor_type, r.indoor_num)), index, sameTypeNumber(rows, r));
        // Door and decoder rows stay out of this table, so a door with the same floor and number
        // does not block an indoor station.
        if (r.indoor_type == roomdev::kTypeIndoor)
            indoor_floor_number_.add(mixHash(pair(r.indoor_floor, r.indoor_num)), index, sameFloorNumber(rows, r));
    }
    // This and the three lookups below give the index of the stored row with the same key, or -1.
    int address(const room_dev_row* rows, const room_dev_row& r) const
    {
        return address_.find(addressHash(r), sameAddress(rows, r));
    }
    int serial(const room_dev_row* rows, const room_dev_row& r) const
    {
        return serial_.find(serialHash(r), sameSerial(rows, r));
    }
    int typeNumber(const room_dev_row* rows, const room_dev_row& r) const
    {
        return type_number_.find(mixHash(pair(r.indoor_type, r.indoor_num)), sameTypeNumber(rows, r));
    }
    int indoorFloorNumber(const room_dev_row* rows, const room_dev_row& r) const
    {
        return indoor_floor_number_.find(mixHash(pair(r.indoor_floor, r.indoor_num)), sameFloorNumber(rows, r));
    }

private:
    RowTable address_, serial_, type_number_, indoor_floor_number_;
};

// One sheet of the error report, recorded as the import goes and written out
// only when a cell was refused. Texts are the parsed sheet's own (they live
// to the end of the import) unless copied.
class ReportSheet {
public:
    ReportSheet(std::vector<wchar_t> name, size_t cells) : name_(std::move(name)) { ops_.reserve(cells); }
    // Only the pointer is kept, so the text must live until write has run. The parsed sheets in
    // runImport do; anything shorter-lived goes through fillCopy.
    void fill(uint32_t r, uint32_t c, const char* text, const xls::Format* xf)
    {
        ops_.push_back({kFill, r, c, 0, text, xf});
    }
    // Used for the texts of a candidate row, which is a local of dataRow and gone long before the
    // report is written.
    void fillCopy(uint32_t r, uint32_t c, const char* text, const xls::Format* xf)
    {
        copies_.emplace_back(text);
        fill(r, c, copies_.back().c_str(), xf);
    }
    void number(uint32_t r, uint32_t c, int value, const xls::Format* xf)
    {
        ops_.push_back({kNumber, r, c, value, nullptr, xf});
    }
    // The last column travels in the op's col member, and write merges from column 0 up to it.
    void merge(uint32_t r, uint32_t last_col) { ops_.push_back({kMerge, r, last_col, 0, nullptr, nullptr}); }
    void setRowHeight(uint32_t r, uint16_t twips) { ops_.push_back({kHeight, r, 0, twips, nullptr, nullptr}); }

    // Makes the sheet in the report workbook; false when it cannot be made.
    bool write(xls::Workbook& book) const
    {
        xls::Worksheet* sheet = book.addSheetWide(name_.data());
        if (!sheet)
            return false;
        sheet->setDefaultColWidth(kSheetColWidth);
        sheet->setDefaultRowHeight(kSheetRowHeightPoints);
        // Replayed in the order of recording. A cell first recorded as good and later marked for a
        // collision is thus written with the error format second.
        for (const Op& op : ops_) {
            switch (op.kind) {
            case kFill: xlsWorksheetFill(sheet, op.row, op.col, op.text, op.xf); break;
            case kNumber: sheet->number(op.row, op.col, op.value, op.xf); break;
            case kMerge: sheet->merge(op.row, 0, op.row, op.col); break;
            case kHeight: sheet->setRowHeight(op.row, uint16_t(op.value)); break;
            }
        }
        return true;
    }

private:
    enum Kind {
        kFill,
        kNumber,
        kMerge,
        kHeight
    };
    struct Op {
        Kind kind;
        uint32_t row, col;
        int value;
        const char* text;
        const xls::Format* xf;
    };
    std::vector<wchar_t> name_;
    std::vector<Op> ops_;
    std::deque<std::string> copies_; // texts of fillCopy: a deque keeps them in place
};

// Everything one import shares between its steps. saveDBFromRoomDevExcel fills it by position, so
// a member added or moved here has to be changed there as well.
struct ImportRun {
    const roomdev_station& station;
    room_dev_row* rows; // the segment
    int32_t capacity;   // rows the segment holds
    xls::Workbook report;
    excel_xf_set xf{};
    std::vector<ReportSheet> report_sheets;
    // Counts empty and refused cells, wrong titles and collisions. Any value above 0 leads to a
    // report and to kImportReportWritten.
    int errors = 0;
    // Both the number of accepted rows and the index of the next free row in the segment.
    int stored = 0;
    StoredIndex index;
};

bool hasText(const xls::Cell* cell)
{
    return cell->str() && cell->str()[0];
}

// Sheets the import reads: indoor and door, and a third on stations that
// support decoders. The Chinese layout has no decoder sheet: a Chinese
// workbook's third sheet, when it has one, is read like the other two, and
// one of two sheets (the Chinese export) is read whole.
int sheetsToRead(const roomdev_station& station, const xls::WorkBook& book)
{
    // An English station with decoder support always asks for three sheets, so a workbook with two
    // fails in readSheet with kImportNoSheet.
    if (station.isSupportDecoder != 1)
        return 2;
    return (station.language == kRoomDevLanguageChinese && book.sheetCount() < 3) ? 2 : 3;
}

// The sheet at index, parsed; null with *status set when it is missing or damaged.
std::unique_ptr<xls::WorkSheet> readSheet(const xls::WorkBook& book, int index, int* status)
{
    auto sheet = book.workSheet(size_t(index));
    if (!sheet) {
        RD_LOG(RT_ERROR, "input data is null.\n");
        *status = kImportNoSheet;
        return nullptr;
    }
    if (!sheet->parse()) {
        RD_LOG(RT_ERROR, "sheet %d cannot be read: %s\n", index, sheet->error().c_str());
        *status = kImportCannotOpen;
        return nullptr;
    }
    return sheet;
}

// Tests the sheets' shapes; the parsed sheets are kept in *sheets for the import.
int verifyExcelFormat(const xls::WorkBook* book, const roomdev_station& station, int* total,
                      std::vector<std::unique_ptr<xls::WorkSheet>>* sheets)
{
    if (!book) {
        RD_LOG(RT_ERROR, "input data is null.\n");
        return kImportRefused;
    }
    // Counts all rows, headers included; the three header rows of each sheet come off at the end.
    // Two sheets of 13 and 5 rows give 18 - 6 = 12 data rows.
    int sum = 0;
    int count = sheetsToRead(station, *book);
    for (int index = 0; index < count; ++index) {
        int rc = 0;
        auto sheet = readSheet(*book, index, &rc);
        if (!sheet)
            return rc;
        // lastRow is the index of the last row, hence the + 1, while lastCol is compared with the
        // layout's column count as it is.
        int tol_row = sheet->lastRow() + 1;
        int tol_col = sheet->lastCol();
        sum += tol_row;
        // Exactly three rows are allowed: a sheet with its headers and no devices.
        if (tol_row < 3) {
            RD_LOG(RT_ERROR, "sheet num %d tol_row   %d error.\n", index, tol_row);
            return kImportBadShape;
        }
        // Limits include the three header rows: 1000 data rows on the first sheet, 99 on the
        // second, 1 on the third. The sum limit of 1006 keeps the first two together at 1000 data
        // rows, so 950 and 60 are refused although the first alone would pass.
        bool too_many = (index == 0 && tol_row > 1003) || (index == 1 && (tol_row > 102 || sum > 1006)) ||
                        (index == 2 && tol_row > 4);
        if (too_many) {
            RD_LOG(RT_ERROR, "sheet num %d tol_row   %d error.\n", index, tol_row);
            return kImportTooManyRows;
        }
        const std::string& name = book->sheet(size_t(index)).name;
        // The kind of sheet follows from its name, not from its position; an unknown name refuses
        // the workbook.
        const SheetLayout* layout = layoutByName(name, station.language, station);
        if (!layout) {
            if (station.language == kRoomDevLanguageChinese)
                RD_LOG(RT_ERROR, "Invaild cn_sheet name %s.\n", name.c_str());
            else
                RD_LOG(RT_ERROR, "Invaild en_sheet name %s.\n", name.c_str());
            return kImportRefused;
        }
        if (tol_col != layout->columns) {
            RD_LOG(RT_ERROR, "tol_row    %d, tol_col %d error.\n", tol_row, tol_col);
            return kImportBadShape;
        }
        // Kept parsed, so the import does not read the sheet again and the report can point at its
        // texts.
        sheets->push_back(std::move(sheet));
    }
    *total = sum - 3 * count;
    return 0;
}

void markCollision(ImportRun& run, ReportSheet* report, uint32_t report_row, int col, const char* text)
{
    // A layout without the column gives a negative col. There is then no cell to mark, but the
    // collision still counts as an error.
    if (col >= 0)
        report->fillCopy(report_row, uint32_t(col), text, run.xf.xf_error);
    ++run.errors;
}

// 0 when the candidate collides with no stored row; each collision is marked.
int verifyRoomInfo(ImportRun& run, const SheetLayout& layout, ReportSheet* report, uint32_t report_row,
                   const room_dev_row& candidate)
{
    // All three tests run even after a hit, so that one report shows each collision of the row.
    bool collided = false;
    int i = run.index.address(run.rows, candidate);
    if (i >= 0) {
        RD_LOG(RT_ERROR, "i = %d, cfg_ipaddr %s and cfg_submask %s are exist, exist id %d, row %d.\n", i,
               candidate.cfg_ipaddr, candidate.cfg_submask, run.rows[i].channel_id, int(report_row));
        markCollision(run, report, report_row, columnOf(layout, Field::IpAddr), candidate.cfg_ipaddr);
        collided = true;
    }
    if (run.index.serial(run.rows, candidate) >= 0) {
        RD_LOG(RT_ERROR, "device_sn is exist.\n");
        markCollision(run, report, report_row, columnOf(layout, Field::Serial), candidate.device_sn);
        collided = true;
    }
    // Chinese indoor rows are told apart by floor and number, so number 2 may occur on several
    // floors. Other rows may use a number only once per type.
    bool by_floor = layout.chinese && candidate.indoor_type == roomdev::kTypeIndoor;
    int room = by_floor ? run.index.indoorFloorNumber(run.rows, candidate) : run.index.typeNumber(run.rows, candidate);
    if (room >= 0) {
        RD_LOG(RT_ERROR, "indoor_num is exist.\n");
        // The combined room number is written, floor 5 and number 2 as 502, in the error format.
        if (by_floor)
            report->number(report_row, 4, candidate.indoor_floor * 100 + candidate.indoor_num, run.xf.xf_error);
        else
            report->number(report_row, 5, candidate.indoor_num, run.xf.xf_error);
        ++run.errors;
        collided = true;
    }
    return collided ? -1 : 0;
}

// Does not test the capacity itself: runImport has compared the workbook's data rows with it
// beforehand, and each of them is stored at most once.
void storeRow(ImportRun& run, room_dev_row& candidate)
{
    // Ids start at 1 while the segment index starts at 0. They run on across the sheets.
    candidate.channel_id = run.stored + 1;
    candidate.cfg_port = roomdev::kImportedCfgPort;
    candidate.cfg_stat = roomdev::kImportedCfgStat;
    memcpy(candidate.login_name, roomdev::kImportedLoginName, sizeof roomdev::kImportedLoginName);
    memcpy(&run.rows[run.stored], &candidate, sizeof candidate);
    // After the copy, because the index compares later candidates with the row in the segment.
    run.index.add(run.rows, candidate, run.stored);
    ++run.stored;
}

// Row 0 (note) or row 1 (title): 0 written, 1 the sheet cannot be read on.
int headerRow(ImportRun& run, const SheetLayout& layout, const xls::WorkSheet& sheet, ReportSheet* report, uint32_t r,
              int tol_col)
{
    report->merge(r, uint32_t(tol_col - 1));
    // Recorded after the common height that parseRoomDevSheet sets for each row, so on replay it
    // is the later of the two for row 0.
    if (r == 0)
        report->setRowHeight(0, kCnNoteRowHeight);
    const xls::Cell* cell = sheet.cell(r, 0);
    // A note that is missing or empty ends the sheet and with it the import. An empty title is
    // milder: it is marked, counted and reading goes on.
    if (!cell || (r == 0 && !hasText(cell))) {
        RD_LOG(RT_ERROR, "row %d, col %d, cell error.\n", int(r) + 1, 1);
        return 1;
    }
    if (!hasText(cell)) {
        RD_LOG(RT_ERROR, "row %d, col %d, cell NULL.\n", int(r) + 1, 1);
        report->fill(r, 0, "", run.xf.xf_title_error);
        ++run.errors;
        return 0;
    }
    size_t length = strlen(cell->str());
    if (length > kMaxCellText) {
        RD_LOG(RT_ERROR, "row %d, col %d, cell is too long, length of cell is %d.\n", int(r) + 1, 1, int(length));
        return 1;
    }
    if (r == 0) {
        RD_LOG(layout.chinese ? RT_ERROR : DEBUG_INFO, "length of cell is %d.\n", int(length));
        report->fill(0, 0, cell->str(), run.xf.xf_note);
        return 0;
    }
    // A wrong title is reported but does not stop the sheet, so its data rows can still be stored.
    if (layoutText(layout, layout.title) != cell->str()) {
        RD_LOG(RT_ERROR, "Invaild title %s.\n", cell->str());
        report->fill(1, 0, cell->str(), run.xf.xf_title_error);
        ++run.errors;
    } else {
        report->fill(1, 0, cell->str(), run.xf.xf_title);
    }
    return 0;
}

// Rows 2 and on: 0 done, 1 the sheet cannot be read on.
int dataRow(ImportRun& run, const SheetLayout& layout, const xls::WorkSheet& sheet, ReportSheet* report, uint32_t r,
            int tol_col)
{
    if (!layout.chinese)
        RD_LOG(DEBUG_INFO, "row %d.\n", int(r) + 1);
    // Zeroed for each row, so nothing carries over from the row before; verifyColumn fills it cell
    // by cell.
    room_dev_row candidate{};
    bool refused = false;
    for (int c = 0; c < tol_col; ++c) {
        const xls::Cell* cell = sheet.cell(r, uint32_t(c));
        // A cell that is absent ends the whole sheet, whereas one that is there but empty is
        // marked and the next column is looked at. This way one report can show several faulty
        // cells of a row.
        if (!cell) {
            RD_LOG(RT_ERROR, "row %d, col %d, cell error.\n", int(r) + 1, c + 1);
            return 1;
        }
        if (!hasText(cell)) {
            RD_LOG(RT_ERROR, "row %d, col %d, cell NULL.\n", int(r) + 1, c + 1);
            report->fill(r, uint32_t(c), "", run.xf.xf_error);
            ++run.errors;
            refused = true;
            continue;
        }
        Field field = layout.cols[c].field;
        // Password cells are logged by position only, without their contents.
        if (field == Field::LoginPassword || field == Field::RegPassword)
            RD_LOG(DEBUG_INFO, "row %d, col %d\n", int(r) + 1, c + 1);
        else
            RD_LOG(DEBUG_INFO, "row %d, col %d, contents %s\n", int(r) + 1, c + 1, cell->str());
        // Tests the cell and puts its value into the candidate. The flag is true for row 2, the
        // column headings, which share this loop with the data.
        if (verifyColumn(layout, c, cell->str(), &candidate, r == 2, run.station) != 0) {
            RD_LOG(RT_ERROR, "failed to parse row %d, col %d data\n", int(r) + 1, c + 1);
            report->fill(r, uint32_t(c), cell->str(), run.xf.xf_error);
            ++run.errors;
            refused = true;
        } else {
            report->fill(r, uint32_t(c), cell->str(), run.xf.xf_head);
        }
    }
    // The headings in row 2 are checked but never stored. A refused row skips the collision test,
    // as its candidate is incomplete.
    if (r < 3 || refused)
        return 0;
    // The test must come before storing, since a row already in the index would collide with
    // itself.
    if (verifyRoomInfo(run, layout, report, r, candidate) == 0)
        storeRow(run, candidate);
    else
        RD_LOG(RT_ERROR, "verifyRoomInfo error.\n");
    return 0;
}

const char* sheetFailureText(SheetKind kind)
{
    switch (kind) {
    case SheetKind::Indoor: return "failed to create room_sheet.\n";
    case SheetKind::Door: return "failed to create door_sheet.\n";
    case SheetKind::Decoder: return "failed to create decoder_sheet.\n";
    }
    return "";
}

// One sheet into the segment and the report: 0, or 1 when it cannot be read to its end.
int parseRoomDevSheet(ImportRun& run, const xls::WorkSheet& sheet, const std::string& name)
{
    const SheetLayout* layout = layoutByName(name, run.station.language, run.station);
    if (!layout)
        return 1;
    // The report sheet takes the layout's own name, so the report imports again.
    wchar_t wide_name[kWideTextSize] = {};
    if (makeGB2312ToUnicode(layout->name, int(strlen(layout->name)), wide_name, kWideTextSize) != 0) {
        RD_LOG(RT_ERROR, "room makeGB2312ToUnicode error.\n");
        return 1;
    }
    int tol_row = sheet.lastRow() + 1;
    int tol_col = sheet.lastCol();
    // Room for one height and tol_col cells per row plus four extra entries: 10 rows of 8 columns
    // give 94. It is an estimate, and collision marks may make the list grow.
    run.report_sheets.emplace_back(std::vector<wchar_t>(wide_name, wide_name + kWideTextSize),
                                   size_t(tol_row) * size_t(tol_col + 1) + 4);
    // Stays valid through the loop because no other report sheet is added until this one is done.
    ReportSheet* report = &run.report_sheets.back();
    for (int r = 0; r < tol_row; ++r) {
        report->setRowHeight(uint32_t(r), kRowHeight);
        int rc = r < 2 ? headerRow(run, *layout, sheet, report, uint32_t(r), tol_col)
                       : dataRow(run, *layout, sheet, report, uint32_t(r), tol_col);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// Checked before anything is opened or deleted; both paths must be non-empty, and keys 0 and -1
// are refused.
bool validRequest(const devicelist_import_req* req)
{
    return req && req->import_path[0] && req->report_path[0] && req->shm_key != -1 && req->shm_key != 0 &&
           req->shm_len >= 1;
}

// Detaches the segment on whichever return is taken after the attach. With a null addr it does
// nothing.
struct SegmentGuard {
    void* addr = nullptr;
    ~SegmentGuard()
    {
        if (addr)
            disconnect_voipbridge_shm_buffer(addr);
    }
};

int runImport(const devicelist_import_req* req, const roomdev_station& station, ImportRun& run, xls::WorkBook& book,
              int32_t* total)
{
    std::vector<std::unique_ptr<xls::WorkSheet>> sheets;
    // Tests all sheets first, so a workbook of the wrong shape leaves the segment untouched.
    int rc = verifyExcelFormat(&book, station, total, &sheets);
    if (rc != 0) {
        RD_LOG(RT_ERROR, "verifyExcelFormat error.\n");
        return rc;
    }
    // The only guard against writing past the segment, as storeRow relies on it. It counts all
    // data rows, including those that may be refused later.
    if (*total > run.capacity) {
        RD_LOG(RT_ERROR, "shm len %d holds %d rows, the workbook has %d\n", req->shm_len, run.capacity, *total);
        return kImportTooManyRows;
    }
    run.index.reserve(size_t(*total));
    run.report_sheets.reserve(sheets.size()); // a grown vector would copy every recorded cell
    for (size_t index = 0; index < sheets.size(); ++index) {
        const xls::WorkSheet* sheet = sheets[index].get();
        const std::string& name = book.sheet(index).name;
        RD_LOG(DEBUG_INFO, "sheet number %d, current sheet %d name %s, tol_row %d, tol_col %d.\n",
               int(book.sheetCount()), int(index), name.c_str(), sheet->lastRow() + 1, sheet->lastCol());
        if (station.language != kRoomDevLanguageChinese && station.language != kRoomDevLanguageEnglish) {
            RD_LOG(RT_ERROR, "Invaild excel language.\n");
            return kImportRefused;
        }
        // A sheet that cannot be read to its end stops the import without a report. Rows stored up
        // to then remain and are still counted in succ_num.
        if (parseRoomDevSheet(run, *sheet, name) != 0) {
            if (station.language == kRoomDevLanguageChinese)
                RD_LOG(RT_ERROR, "sheet_name %s parseRoomDevExcelCn error.\n", name.c_str());
            else
                RD_LOG(RT_ERROR, "sheet_name %s parseRoomDevExcelEn error.\n", name.c_str());
            return kImportRefused;
        }
    }
    if (run.errors == 0)
        return kImportOk;
    // Report sheets were added in workbook order, so index i names the same sheet in both.
    for (size_t i = 0; i < run.report_sheets.size(); ++i) {
        if (!run.report_sheets[i].write(run.report)) {
            const SheetLayout* layout = layoutByName(book.sheet(i).name, station.language, station);
            RD_LOG(RT_ERROR, "%s", layout ? sheetFailureText(layout->kind) : "failed to create the report sheet\n");
            return kImportRefused;
        }
    }
    std::string error;
    if (!run.report.dump(req->report_path, &error)) {
        RD_LOG(RT_ERROR, "failed to write the error report: %s\n", error.c_str());
        return kImportRefused;
    }
    return kImportReportWritten;
}

} // namespace

// total_num is set only once the shape test has passed, and succ_num once the segment was
// attached; on earlier failures res keeps what the caller put there.
int saveDBFromRoomDevExcel(const devicelist_import_req* req, devicelist_import_res* res, const roomdev_station* station)
{
    if (!validRequest(req) || !res) {
        RD_LOG(RT_ERROR, "invalid import request\n");
        return kImportRefused;
    }
    if (!station) {
        RD_LOG(RT_ERROR, "get voipbridge global failed\n");
        return kImportRefused;
    }
    // Removes an old report first, so that a file at this path afterwards comes from this import.
    if (access(req->report_path, F_OK) == 0)
        unlink(req->report_path);

    ImportRun run{*station, nullptr, 0, {}, {}, {}, 0, 0, {}};
    if (createExcelXfSet(&run.report, &run.xf) != 0) {
        RD_LOG(RT_ERROR, "failed to create work book.\n");
        return kImportRefused;
    }
    // Cleared so that the number logged on failure does not stem from an earlier call.
    errno = 0;
    std::string error;
    std::unique_ptr<xls::WorkBook> book = xls::WorkBook::open(req->import_path, "UTF-8", &error);
    if (!book) {
        RD_LOG(RT_ERROR, "=== %d, %s. ===\n", errno, error.c_str());
        return kImportCannotOpen;
    }
    // Created whatever the station's language, unlike in the export: parseRoomDevSheet converts
    // the layout's name for English sheets too.
    ChineseLocale locale;
    SegmentGuard segment;
    segment.addr = connect_voipbridge_shm_buffer(req->shm_key, req->shm_len);
    if (!segment.addr) {
        RD_LOG(RT_ERROR, "failed to connect share memory.\n");
        return kImportRefused;
    }
    run.rows = static_cast<room_dev_row*>(segment.addr);
    // Only whole rows count. A segment shorter than one row gives 0, and a workbook with any data
    // row is then refused with kImportTooManyRows.
    run.capacity = int32_t(size_t(req->shm_len) / sizeof(room_dev_row));
    int rc = runImport(req, *station, run, *book, &res->total_num);
    res->succ_num = run.stored;
    return rc;
}
