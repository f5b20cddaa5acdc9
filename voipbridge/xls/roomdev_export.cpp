// DeviceList/export: rows of the shared segment into a workbook in the
// station's language, laid out so that it can be filled in and imported.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "roomdev_internal.h"

namespace {

// Turns room_dev_row records from shared memory into an .xls workbook with one sheet per kind of
// device. saveExcelFromRoomDevDB checks the request, attaches the segment and hands the rows to
// saveExcelProcess, which makes the sheets in the station's language and passes each row to
// exportRow. There the row's type picks the sheet, and its channel_id decides between the full set
// of columns and the few known for a device that was never imported. The ExportRun carries the
// workbook, the formats and a status that ends the loop once it is not 0.
struct ExportSheet {
    const SheetLayout* layout = nullptr;
    // Stays null when the sheet is not made, as with the decoder sheet on a station without
    // decoder support; exportRow then drops the rows meant for it.
    xls::Worksheet* sheet = nullptr;
    uint32_t next_row = 3; // below the header rows
    // Wide text of the device type names, converted once per sheet.
    std::map<int32_t, std::vector<wchar_t>> type_names;
};

struct ExportRun {
    xls::Workbook book;
    excel_xf_set xf{};
    ExportSheet indoor, door, decoder;
    // Becomes the export's result unless writing the file fails: 0, 1 when a sheet could not be
    // made, -1 when a text or header failed.
    int status = 0;
};

// Makes one sheet with its header rows and binds it to target. Gives 1 when the workbook refuses
// the sheet and -1 when the name cannot be converted or the header cannot be written;
// saveExcelProcess then exports no rows.
int addExportSheet(ExportRun& run, ExportSheet& target, const SheetLayout& layout, const char* failure)
{
    target.layout = &layout;
    target.sheet = layout.chinese ? nullptr : run.book.addSheet(layout.name);
    // A Chinese layout name has to be converted from GB2312 first, so the sheet is made only here
    // and target.sheet stays null if the conversion fails.
    if (layout.chinese) {
        wchar_t name[kWideTextSize] = {};
        if (makeGB2312ToUnicode(layout.name, int(strlen(layout.name)), name, kWideTextSize) != 0)
            return -1;
        target.sheet = run.book.addSheetWide(name);
    }
    if (!target.sheet) {
        RD_LOG(RT_ERROR, "%s", failure);
        return 1;
    }
    target.sheet->setDefaultColWidth(kSheetColWidth);
    target.sheet->setDefaultRowHeight(kSheetRowHeightPoints);
    if (writeSheetHeader(target.sheet, layout, run.xf) != 0) {
        RD_LOG(RT_ERROR, "failed to make excel  \n");
        return -1;
    }
    return 0;
}

// Both door types share the door sheet, where the name in column 0 keeps them apart. Null means
// that the row has no place in the workbook.
ExportSheet* sheetForType(ExportRun& run, int32_t type)
{
    switch (type) {
    case roomdev::kTypeIndoor: return &run.indoor;
    case roomdev::kTypeDoor:
    case roomdev::kTypeDoorMain: return &run.door;
    case roomdev::kTypeDecoder: return &run.decoder;
    default: return nullptr;
    }
}

// Writes the column-0 device type name; false when it cannot be converted.
bool writeTypeName(ExportSheet& target, uint32_t row, int32_t type, const excel_xf_set& xf)
{
    auto it = target.type_names.find(type);
    // Converted on the first row of a type and taken from the map after that. A failure is not
    // remembered, so the next row of that type tries again.
    if (it == target.type_names.end()) {
        const char* name = typeName(type, target.layout->chinese);
        std::vector<wchar_t> wide(kWideTextSize, 0);
        if (!name || makeGB2312ToUnicode(name, int(strlen(name)), wide.data(), wide.size()) != 0)
            return false;
        it = target.type_names.emplace(type, std::move(wide)).first;
    }
    return target.sheet->labelWide(row, 0, it->second.data(), xf.xf_data);
}

// One imported row: every column from the row's fields, passwords left empty.
void writeImportedColumns(ExportSheet& target, uint32_t r, const room_dev_row& row, const excel_xf_set& xf)
{
    const SheetLayout& layout = *target.layout;
    // Starts at 1 because writeTypeName fills column 0. The layout decides which field stands in
    // which column, so one loop serves all sheets and both languages.
    for (int c = 1; c < layout.columns; ++c) {
        const xls::Format* fmt = xf.xf_data;
        switch (layout.cols[c].field) {
        case Field::Serial: target.sheet->label(r, c, fieldText(row.device_sn, sizeof row.device_sn), fmt); break;
        case Field::Floor: target.sheet->number(r, c, row.indoor_floor, fmt); break;
        case Field::Number: target.sheet->number(r, c, row.indoor_num, fmt); break;
        // The floor goes in front of a two-digit number: floor 12 and number 3 give 1203.
        case Field::RoomNumber: target.sheet->number(r, c, row.indoor_floor * 100 + row.indoor_num, fmt); break;
        case Field::IpAddr: target.sheet->label(r, c, fieldText(row.cfg_ipaddr, sizeof row.cfg_ipaddr), fmt); break;
        case Field::Mask: target.sheet->label(r, c, fieldText(row.cfg_submask, sizeof row.cfg_submask), fmt); break;
        case Field::Gateway: target.sheet->label(r, c, fieldText(row.cfg_gateway, sizeof row.cfg_gateway), fmt); break;
        // Passwords and other fields without a case still get a formatted empty cell, ready to be
        // filled in.
        default: target.sheet->blank(r, c, fmt); break;
        }
    }
}

// A device that registered without being imported: what is known of it.
void writeRegisteredColumns(ExportSheet& target, uint32_t r, const room_dev_row& row, const excel_xf_set& xf)
{
    const SheetLayout& layout = *target.layout;
    for (int c = 1; c < layout.columns; ++c) {
        const xls::Format* fmt = xf.xf_data;
        // Fewer cases than for an imported row: floor, mask and gateway fall through to blank, and
        // at most 9 bytes of the serial number are taken.
        switch (layout.cols[c].field) {
        case Field::Serial: target.sheet->label(r, c, fieldText(row.device_sn, 9), fmt); break;
        case Field::Number: target.sheet->number(r, c, row.indoor_num, fmt); break;
        case Field::RoomNumber: target.sheet->number(r, c, row.indoor_floor * 100 + row.indoor_num, fmt); break;
        case Field::IpAddr: target.sheet->label(r, c, fieldText(row.cfg_ipaddr, sizeof row.cfg_ipaddr), fmt); break;
        default: target.sheet->blank(r, c, fmt); break;
        }
    }
}

void exportRow(ExportRun& run, const room_dev_row& row)
{
    ExportSheet* target = sheetForType(run, row.indoor_type);
    if (!target || !target->sheet)
        return; // a type outside the layout, or a sheet not made
    uint32_t r = target->next_row;
    if (row.channel_id == roomdev::kChannelNotImported) {
        RD_LOG(RT_ERROR, "find reg info %s, username %s, type %d not import\n",
               fieldText(row.cfg_ipaddr, sizeof row.cfg_ipaddr).c_str(),
               fieldText(row.login_name, sizeof row.login_name).c_str(), row.indoor_type);
        target->sheet->setRowHeight(r, kRowHeight);
        // The result is not looked at here: a type name that cannot be written does not stop the
        // export, whereas for an imported row it does.
        writeTypeName(*target, r, row.indoor_type, run.xf);
        writeRegisteredColumns(*target, r, row, run.xf);
    } else {
        if (!writeTypeName(*target, r, row.indoor_type, run.xf)) {
            RD_LOG(RT_ERROR, "failed to write chinese\n");
            // Ends the loop in saveExcelProcess. next_row is not advanced, so the row does not
            // count as written.
            run.status = -1;
            return;
        }
        target->sheet->setRowHeight(r, kRowHeight);
        writeImportedColumns(*target, r, row, run.xf);
    }
    // Counted per sheet, so rows of mixed types in the segment still follow each other without
    // gaps on their own sheet.
    ++target->next_row;
}

int saveExcelProcess(const room_dev_row* rows, const char* path, int count, const roomdev_station& station)
{
    bool chinese = station.language == kRoomDevLanguageChinese;
    // Optional so that it exists for Chinese stations only, and so that it can be ended by hand
    // before the file is written.
    std::optional<ChineseLocale> locale;
    if (chinese)
        locale.emplace(path);
    ExportRun run;
    createExcelXfSet(&run.book, &run.xf);
    // The order indoor, door, decoder must stay: the import reads sheets by position and applies
    // its row limits by index.
    int rc = addExportSheet(run, run.indoor, chinese ? cnIndoorLayout() : enIndoorLayout(),
                            "failed to create room book sheet1\n");
    if (rc == 0)
        rc = addExportSheet(run, run.door, chinese ? cnDoorLayout() : enDoorLayout(),
                            "failed to create door book sheet1\n");
    // The Chinese workbook has no decoder sheet, so decoder rows are left out there even when the
    // station supports decoders.
    if (rc == 0 && !chinese && station.isSupportDecoder == 1)
        rc = addExportSheet(run, run.decoder, enDecoderLayout(), "failed to create decoder book sheet1\n");
    if (rc != 0)
        run.status = rc;
    for (int i = 0; rc == 0 && i < count && run.status == 0; ++i)
        exportRow(run, rows[i]);
    locale.reset();
    std::string error;
    // Also reached after a failure, so the file then holds whatever was written up to that point.
    // A failed dump returns 1 in place of the earlier status.
    if (!run.book.dump(path, &error)) {
        RD_LOG(RT_ERROR, "failed to write %s: %s\n", path, error.c_str());
        return 1;
    }
    RD_LOG(RT_ERROR, "excelPath %s\n", path);
    return run.status;
}

} // namespace

int saveExcelFromRoomDevDB(const devicelist_export_req* req, const roomdev_station* station)
{
    if (!station) {
        RD_LOG(RT_ERROR, "get voipbridge global failed\n");
        return 1;
    }
    RD_LOG(RT_ERROR, "req_msg->shm_len %d\n", req->shm_len);
    // The product is formed in size_t, where a count of rows cannot overflow as it could in 32
    // bits. A negative shm_len counts as 0, so only an export_num of 0 passes here with it, and
    // the attach below then refuses the length.
    if (req->export_num < 0 ||
        size_t(req->export_num) * sizeof(room_dev_row) > size_t(req->shm_len < 0 ? 0 : req->shm_len)) {
        RD_LOG(RT_ERROR, "export num %d does not fit shm len %d\n", req->export_num, req->shm_len);
        return 1;
    }
    void* addr = connect_voipbridge_shm_buffer(req->shm_key, req->shm_len);
    if (!addr) {
        RD_LOG(RT_ERROR, "failed to connect share memory.\n");
        return 1;
    }
    RD_LOG(RT_ERROR, "success to connect share memory.\n");
    const room_dev_row* rows = static_cast<const room_dev_row*>(addr);
    int rc = saveExcelProcess(rows, req->export_path, req->export_num, *station);
    if (rc != 0) {
        if (station->language == kRoomDevLanguageChinese)
            RD_LOG(RT_ERROR, "save Chinese excel version failed\n");
        else
            RD_LOG(RT_ERROR, "save English excel version failed\n");
    }
    // Reached after success and failure alike. The rows point into the segment and must not be
    // used after this.
    disconnect_voipbridge_shm_buffer(addr);
    return rc;
}
