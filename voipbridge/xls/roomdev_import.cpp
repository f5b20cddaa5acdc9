// DeviceList/import: a filled-in workbook into rows of the shared segment,
// with an error report workbook when a cell is refused.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "roomdev_internal.h"
#include "xls/reader.h"

namespace {

constexpr size_t kMaxCellText = 1023;

struct ImportRun {
    const roomdev_station& station;
    room_dev_row* rows;  // the segment
    int32_t capacity;    // rows the segment holds
    xls::Workbook report;
    excel_xf_set xf{};
    int errors = 0;
    int stored = 0;
};

bool hasText(const xls::Cell* cell) {
    return cell->str() && cell->str()[0];
}

// Sheets the import reads: indoor and door, and decoder stations in English
// workbooks of stations that support them.
int sheetsToRead(const roomdev_station& station) {
    return (station.isSupportDecoder == 1 && station.language != kRoomDevLanguageChinese) ? 3 : 2;
}

// The sheet at index, parsed; null with *status set when it is missing or damaged.
std::unique_ptr<xls::WorkSheet> readSheet(const xls::WorkBook& book, int index, int* status) {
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

int verifyExcelFormat(const xls::WorkBook* book, const roomdev_station& station, int* total) {
    if (!book) {
        RD_LOG(RT_ERROR, "input data is null.\n");
        return kImportRefused;
    }
    int sum = 0;
    int sheets = sheetsToRead(station);
    for (int index = 0; index < sheets; ++index) {
        int rc = 0;
        auto sheet = readSheet(*book, index, &rc);
        if (!sheet) return rc;
        int tol_row = sheet->lastRow() + 1;
        int tol_col = sheet->lastCol();
        sum += tol_row;
        if (tol_row < 3) {
            RD_LOG(RT_ERROR, "sheet num %d tol_row   %d error.\n", index, tol_row);
            return kImportBadShape;
        }
        bool too_many = (index == 0 && tol_row > 1003) || (index == 1 && (tol_row > 102 || sum > 1006)) ||
                        (index == 2 && tol_row > 4);
        if (too_many) {
            RD_LOG(RT_ERROR, "sheet num %d tol_row   %d error.\n", index, tol_row);
            return kImportTooManyRows;
        }
        const std::string& name = book->sheet(size_t(index)).name;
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
    }
    *total = sum - 3 * sheets;
    return 0;
}

void markCollision(ImportRun& run, xls::Worksheet* report, uint32_t report_row, int col, const char* text) {
    if (col >= 0) xlsWorksheetFill(report, report_row, uint32_t(col), text, run.xf.xf_error);
    ++run.errors;
}

// 0 when the candidate collides with no stored row; each collision is marked.
int verifyRoomInfo(ImportRun& run, const SheetLayout& layout, xls::Worksheet* report, uint32_t report_row,
                   const room_dev_row& candidate) {
    bool collided = false;
    for (int i = 0; i < run.stored; ++i) {
        const room_dev_row& other = run.rows[i];
        if (strcmp(other.cfg_ipaddr, candidate.cfg_ipaddr) == 0 &&
            strcmp(other.cfg_submask, candidate.cfg_submask) == 0) {
            RD_LOG(RT_ERROR, "i = %d, cfg_ipaddr %s and cfg_submask %s are exist, exist id %d, row %d.\n", i,
                   candidate.cfg_ipaddr, candidate.cfg_submask, other.channel_id, int(report_row));
            markCollision(run, report, report_row, columnOf(layout, Field::IpAddr), candidate.cfg_ipaddr);
            collided = true;
        }
        if (strcmp(other.device_sn, candidate.device_sn) == 0) {
            RD_LOG(RT_ERROR, "device_sn is exist.\n");
            markCollision(run, report, report_row, columnOf(layout, Field::Serial), candidate.device_sn);
            collided = true;
        }
        bool same_room;
        int room_col;
        int room_value;
        if (layout.chinese && candidate.indoor_type == roomdev::kTypeIndoor) {
            same_room = other.indoor_num == candidate.indoor_num && other.indoor_floor == candidate.indoor_floor &&
                        other.indoor_type == roomdev::kTypeIndoor;
            room_col = 4;
            room_value = candidate.indoor_floor * 100 + candidate.indoor_num;
        } else {
            same_room = other.indoor_num == candidate.indoor_num && other.indoor_type == candidate.indoor_type;
            room_col = 5;
            room_value = candidate.indoor_num;
        }
        if (same_room) {
            RD_LOG(RT_ERROR, "indoor_num is exist.\n");
            report->number(report_row, uint32_t(room_col), room_value, run.xf.xf_error);
            ++run.errors;
            collided = true;
        }
    }
    return collided ? -1 : 0;
}

void storeRow(ImportRun& run, room_dev_row& candidate) {
    candidate.channel_id = run.stored + 1;
    candidate.cfg_port = roomdev::kImportedCfgPort;
    candidate.cfg_stat = roomdev::kImportedCfgStat;
    memcpy(candidate.login_name, roomdev::kImportedLoginName, sizeof roomdev::kImportedLoginName);
    memcpy(&run.rows[run.stored], &candidate, sizeof candidate);
    ++run.stored;
}

// Row 0 (note) or row 1 (title): 0 written, 1 the sheet cannot be read on.
int headerRow(ImportRun& run, const SheetLayout& layout, const xls::WorkSheet& sheet, xls::Worksheet* report,
              uint32_t r, int tol_col) {
    report->merge(r, 0, r, uint32_t(tol_col - 1));
    if (r == 0) report->setRowHeight(0, kCnNoteRowHeight);
    const xls::Cell* cell = sheet.cell(r, 0);
    if (!cell || (r == 0 && !hasText(cell))) {
        RD_LOG(RT_ERROR, "row %d, col %d, cell error.\n", int(r) + 1, 1);
        return 1;
    }
    if (!hasText(cell)) {
        RD_LOG(RT_ERROR, "row %d, col %d, cell NULL.\n", int(r) + 1, 1);
        xlsWorksheetFill(report, r, 0, "", run.xf.xf_title_error);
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
        xlsWorksheetFill(report, 0, 0, cell->str(), run.xf.xf_note);
        return 0;
    }
    std::string title = layout.chinese ? gbToUtf8(layout.title) : std::string(layout.title);
    if (title != cell->str()) {
        RD_LOG(RT_ERROR, "Invaild title %s.\n", cell->str());
        xlsWorksheetFill(report, 1, 0, cell->str(), run.xf.xf_title_error);
        ++run.errors;
    } else {
        xlsWorksheetFill(report, 1, 0, cell->str(), run.xf.xf_title);
    }
    return 0;
}

// Rows 2 and on: 0 done, 1 the sheet cannot be read on.
int dataRow(ImportRun& run, const SheetLayout& layout, const xls::WorkSheet& sheet, xls::Worksheet* report, uint32_t r,
            int tol_col) {
    if (!layout.chinese) RD_LOG(DEBUG_INFO, "row %d.\n", int(r) + 1);
    room_dev_row candidate{};
    bool refused = false;
    for (int c = 0; c < tol_col; ++c) {
        const xls::Cell* cell = sheet.cell(r, uint32_t(c));
        if (!cell) {
            RD_LOG(RT_ERROR, "row %d, col %d, cell error.\n", int(r) + 1, c + 1);
            return 1;
        }
        if (!hasText(cell)) {
            RD_LOG(RT_ERROR, "row %d, col %d, cell NULL.\n", int(r) + 1, c + 1);
            xlsWorksheetFill(report, r, uint32_t(c), "", run.xf.xf_error);
            ++run.errors;
            refused = true;
            continue;
        }
        Field field = layout.cols[c].field;
        if (field == Field::LoginPassword || field == Field::RegPassword)
            RD_LOG(DEBUG_INFO, "row %d, col %d\n", int(r) + 1, c + 1);
        else
            RD_LOG(DEBUG_INFO, "row %d, col %d, contents %s\n", int(r) + 1, c + 1, cell->str());
        if (verifyColumn(layout, c, cell->str(), &candidate, r == 2, run.station) != 0) {
            RD_LOG(RT_ERROR, "failed to parse row %d, col %d data\n", int(r) + 1, c + 1);
            xlsWorksheetFill(report, r, uint32_t(c), cell->str(), run.xf.xf_error);
            ++run.errors;
            refused = true;
        } else {
            xlsWorksheetFill(report, r, uint32_t(c), cell->str(), run.xf.xf_head);
        }
    }
    if (r < 3 || refused) return 0;
    if (verifyRoomInfo(run, layout, report, r, candidate) == 0)
        storeRow(run, candidate);
    else
        RD_LOG(RT_ERROR, "verifyRoomInfo error.\n");
    return 0;
}

const char* sheetFailureText(SheetKind kind) {
    switch (kind) {
        case SheetKind::Indoor: return "failed to create room_sheet.\n";
        case SheetKind::Door: return "failed to create door_sheet.\n";
        case SheetKind::Decoder: return "failed to create decoder_sheet.\n";
    }
    return "";
}

// One sheet into the segment and the report: 0, or 1 when it cannot be read to its end.
int parseRoomDevSheet(ImportRun& run, const xls::WorkSheet& sheet, const std::string& name) {
    const SheetLayout* layout = layoutByName(name, run.station.language, run.station);
    if (!layout) return 1;
    // The report sheet takes the layout's own name, so the report imports again.
    wchar_t wide_name[kWideTextSize] = {};
    if (makeGB2312ToUnicode(layout->name, int(strlen(layout->name)), wide_name, kWideTextSize) != 0) {
        RD_LOG(RT_ERROR, "room makeGB2312ToUnicode error.\n");
        return 1;
    }
    xls::Worksheet* report = run.report.addSheetWide(wide_name);
    if (!report) {
        RD_LOG(RT_ERROR, "%s", sheetFailureText(layout->kind));
        return 1;
    }
    report->setDefaultColWidth(kSheetColWidth);
    report->setDefaultRowHeight(kSheetRowHeightPoints);
    int tol_row = sheet.lastRow() + 1;
    int tol_col = sheet.lastCol();
    for (int r = 0; r < tol_row; ++r) {
        report->setRowHeight(uint32_t(r), kRowHeight);
        int rc = r < 2 ? headerRow(run, *layout, sheet, report, uint32_t(r), tol_col)
                       : dataRow(run, *layout, sheet, report, uint32_t(r), tol_col);
        if (rc != 0) return rc;
    }
    return 0;
}

bool validRequest(const devicelist_import_req* req) {
    return req && req->import_path[0] && req->report_path[0] && req->shm_key != -1 && req->shm_key != 0 &&
           req->shm_len >= 1;
}

struct SegmentGuard {
    void* addr = nullptr;
    ~SegmentGuard() {
        if (addr) disconnect_voipbridge_shm_buffer(addr);
    }
};

int runImport(const devicelist_import_req* req, const roomdev_station& station, ImportRun& run, xls::WorkBook& book,
              int32_t* total) {
    int rc = verifyExcelFormat(&book, station, total);
    if (rc != 0) {
        RD_LOG(RT_ERROR, "verifyExcelFormat error.\n");
        return rc;
    }
    if (*total > run.capacity) {
        RD_LOG(RT_ERROR, "shm len %d holds %d rows, the workbook has %d\n", req->shm_len, run.capacity, *total);
        return kImportTooManyRows;
    }
    int sheets = sheetsToRead(station);
    for (int index = 0; index < sheets; ++index) {
        int rc = 0;
        auto sheet = readSheet(book, index, &rc);
        if (!sheet) return rc;
        const std::string& name = book.sheet(size_t(index)).name;
        RD_LOG(DEBUG_INFO, "sheet number %d, current sheet %d name %s, tol_row %d, tol_col %d.\n",
               int(book.sheetCount()), index, name.c_str(), sheet->lastRow() + 1, sheet->lastCol());
        if (station.language != kRoomDevLanguageChinese && station.language != kRoomDevLanguageEnglish) {
            RD_LOG(RT_ERROR, "Invaild excel language.\n");
            return kImportRefused;
        }
        if (parseRoomDevSheet(run, *sheet, name) != 0) {
            if (station.language == kRoomDevLanguageChinese)
                RD_LOG(RT_ERROR, "sheet_name %s parseRoomDevExcelCn error.\n", name.c_str());
            else
                RD_LOG(RT_ERROR, "sheet_name %s parseRoomDevExcelEn error.\n", name.c_str());
            return kImportRefused;
        }
    }
    if (run.errors == 0) return kImportOk;
    std::string error;
    if (!run.report.dump(req->report_path, &error)) {
        RD_LOG(RT_ERROR, "failed to write the error report: %s\n", error.c_str());
        return kImportRefused;
    }
    return kImportReportWritten;
}

}  // namespace

int saveDBFromRoomDevExcel(const devicelist_import_req* req, devicelist_import_res* res,
                           const roomdev_station* station) {
    if (!validRequest(req) || !res) {
        RD_LOG(RT_ERROR, "invalid import request\n");
        return kImportRefused;
    }
    if (!station) {
        RD_LOG(RT_ERROR, "get voipbridge global failed\n");
        return kImportRefused;
    }
    if (access(req->report_path, F_OK) == 0) unlink(req->report_path);

    ImportRun run{*station, nullptr, 0, {}, {}, 0, 0};
    if (createExcelXfSet(&run.report, &run.xf) != 0) {
        RD_LOG(RT_ERROR, "failed to create work book.\n");
        return kImportRefused;
    }
    errno = 0;
    std::string error;
    std::unique_ptr<xls::WorkBook> book = xls::WorkBook::open(req->import_path, "UTF-8", &error);
    if (!book) {
        RD_LOG(RT_ERROR, "=== %d, %s. ===\n", errno, error.c_str());
        return kImportCannotOpen;
    }
    SegmentGuard segment;
    segment.addr = connect_voipbridge_shm_buffer(req->shm_key, req->shm_len);
    if (!segment.addr) {
        RD_LOG(RT_ERROR, "failed to connect share memory.\n");
        return kImportRefused;
    }
    run.rows = static_cast<room_dev_row*>(segment.addr);
    run.capacity = int32_t(size_t(req->shm_len) / sizeof(room_dev_row));
    int rc = runImport(req, *station, run, *book, &res->total_num);
    res->succ_num = run.stored;
    return rc;
}
