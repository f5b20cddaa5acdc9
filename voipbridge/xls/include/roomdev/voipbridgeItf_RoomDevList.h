// Room device list: DeviceList/import and DeviceList/export requests of the
// main application. Workbooks (.xls) on one side, room_dev_row records in a
// System V shared-memory segment on the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "roomdev/room_dev_row.h"

constexpr size_t kRoomDevPathSize = 128;
constexpr int32_t kRoomDevMaxExport = 1000;

struct devicelist_import_req {
    char import_path[kRoomDevPathSize];
    char report_path[kRoomDevPathSize];
    int32_t shm_key;
    int32_t shm_len;
};
static_assert(sizeof(devicelist_import_req) == 264);

struct devicelist_export_req {
    char export_path[kRoomDevPathSize];
    int32_t export_num;
    int32_t shm_key;
    int32_t shm_len;
};
static_assert(sizeof(devicelist_export_req) == 140);

struct devicelist_import_res {
    int32_t status_code;
    int32_t total_num;
    int32_t succ_num;
};

// What the room device list takes from the process-global record.
struct roomdev_station {
    int32_t language;         // 1 English, 2 Chinese
    int32_t deviceType;       // the station's own type: imported door rows take 5 when it is 5
    int32_t isSupportDecoder; // 1: decoder stations are supported
    char prodno[16];          // the station's own serial number
};

constexpr int32_t kRoomDevLanguageEnglish = 1;
constexpr int32_t kRoomDevLanguageChinese = 2;

// Request bodies into zeroed records: 0, or -1 when a member is missing, of the
// wrong type or too long for its field.
int parse_devicelist_import_msg(const char* body, devicelist_import_req* req);
int parse_devicelist_export_msg(const char* body, devicelist_export_req* req);

// Answers as formatted JSON into reply (size bytes, terminated); *length is the
// text's length. 0, or -1 when no answer could be made.
int assem_import_devicelist_resp(const devicelist_import_res* res, char* reply, size_t size, int* length);
int assem_export_devicelist_resp(int status, char* reply, size_t size, int* length);

// Import status codes.
enum : int {
    kImportOk = 0,
    kImportRefused = 1,    // bad request, segment, layout or report
    kImportNoSheet = 2,    // a sheet index beyond the workbook's sheets
    kImportBadShape = 3,   // too few rows or wrong column count
    kImportCannotOpen = 4, // the workbook cannot be opened or read
    kImportReportWritten = 5,
    kImportTooManyRows = 6, // beyond the limits, or beyond the segment
};

// Reads the workbook, stores accepted rows in the segment, writes the error
// report when a cell was refused. station null: refused (1).
int saveDBFromRoomDevExcel(const devicelist_import_req* req, devicelist_import_res* res,
                           const roomdev_station* station);

// Writes the segment's rows into a workbook: 0, 1 (no station, segment or
// file written), -1 (a text could not be converted).
int saveExcelFromRoomDevDB(const devicelist_export_req* req, const roomdev_station* station);

// The segment of the key, attached when it exists and holds at least length
// bytes; null otherwise (also for key 0 and lengths below 1).
void* connect_voipbridge_shm_buffer(int32_t key, int32_t length);
int disconnect_voipbridge_shm_buffer(void* addr);

// Request handlers: body in, JSON answer into reply (size bytes).
void roomdev_handle_import(const char* body, char* reply, size_t size, const roomdev_station* station);
void roomdev_handle_export(const char* body, char* reply, size_t size, const roomdev_station* station);
