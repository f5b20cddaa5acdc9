// DeviceList request and answer documents, and the shared-memory segment of
// the rows.
#include <cjson/cJSON.h>
#include <syskit/shm_common.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "roomdev_internal.h"

namespace {

// Turns the JSON body of an import or export request into a request struct, runs the job and
// prints its outcome as a JSON answer into the caller's buffer. Both handlers take the same path:
// parse, call the Excel routine with the station, assemble the answer. Parsing goes through
// messageInfo to find the inner object, then through takePath and takeNumber, which log and stop
// the request at the first bad member. The shared-memory pair at the end stands apart from that
// path: the address that connecting returns is what disconnecting takes.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A string member into a fixed field; refused when missing, not a string or too long.
bool takePath(cJSON* info, const char* key, char* field, size_t size, const char* got, const char* bad)
{
    // The lookup ignores letter case, and the item still belongs to the parsed tree, so the text
    // has to be copied out before the tree goes.
    cJSON* item = cJSON_GetObjectItem(info, key);
    if (!cJSON_IsString(item) || !item->valuestring) {
        RD_LOG(RT_ERROR, "%s", bad);
        return false;
    }
    // The terminator needs a byte too: a field of 64 bytes takes at most 63 characters. A longer
    // path is refused rather than cut, because a cut path would name another file.
    if (strlen(item->valuestring) >= size) {
        RD_LOG(RT_ERROR, "%s longer than %d bytes\n", key, int(size) - 1);
        return false;
    }
    memcpy(field, item->valuestring, strlen(item->valuestring) + 1);
    RD_LOG(RT_ERROR, got, field);
    return true;
}

// On failure the field keeps its former value. cJSON has already made valueint from the number: a
// fraction is dropped, so 2.9 gives 2, and a value outside int is clamped to the nearest limit.
bool takeNumber(cJSON* info, const char* key, int32_t* field, const char* got, const char* bad)
{
    cJSON* item = cJSON_GetObjectItem(info, key);
    if (!cJSON_IsNumber(item)) {
        RD_LOG(RT_ERROR, "%s", bad);
        return false;
    }
    *field = item->valueint;
    RD_LOG(RT_ERROR, got, *field);
    return true;
}

// The "msgInfo" object of a request body, parsed into root.
cJSON* messageInfo(const char* body, Json& root, int missing_level)
{
    // root owns the whole tree and the returned pointer only points into it, so the caller must
    // keep root alive while it reads members.
    root.reset(body ? cJSON_Parse(body) : nullptr);
    if (!root) {
        RD_LOG(RT_ERROR, "get root error \n");
        return nullptr;
    }
    cJSON* info = cJSON_GetObjectItem(root.get(), "msgInfo");
    // The check is false for a null pointer as well, so a missing msgInfo and one that is a string
    // or number end here alike.
    if (!cJSON_IsObject(info)) {
        RD_LOG(missing_level, "No msgInfo node\n");
        return nullptr;
    }
    return info;
}

int printAnswer(cJSON* outer, char* reply, size_t size, int* length, int level, const char* name)
{
    char* text = cJSON_Print(outer);
    if (!text) {
        RD_LOG(RT_ERROR, "%s cJSON_Print error\n", name);
        return 0;
    }
    // size must be at least 1. A text that does not fit is cut to leave room for the terminator:
    // with size 16, 15 bytes are kept and length becomes 15.
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(reply, text, n);
    reply[n] = '\0';
    *length = int(n);
    RD_LOG(level, "%s val: %s\n", name, reply);
    // The printed text is a separate allocation of cJSON; deleting the tree would not free it.
    cJSON_free(text);
    return 0;
}

// {"msgRes": {members}} printed formatted into reply.
int assemAnswer(const std::pair<const char*, int>* members, size_t count, char* reply, size_t size, int* length,
                int level, const char* name)
{
    Json outer(cJSON_CreateObject());
    cJSON* inner = cJSON_CreateObject();
    if (!outer || !inner) {
        // One of the two may exist without the other. outer is freed by its owner, but inner is
        // not attached yet and must be deleted by hand; cJSON_Delete accepts null.
        cJSON_Delete(inner);
        RD_LOG(RT_ERROR, "create json Error\n");
        return -1;
    }
    for (size_t i = 0; i < count; ++i)
        cJSON_AddNumberToObject(inner, members[i].first, members[i].second);
    // From here the outer object owns inner, so deleting outer frees both.
    cJSON_AddItemToObject(outer.get(), "msgRes", inner);
    return printAnswer(outer.get(), reply, size, length, level, name);
}

} // namespace

int parse_devicelist_import_msg(const char* body, devicelist_import_req* req)
{
    RD_LOG(RT_ERROR, "parse_devicelist_import_msg, start\n");
    Json root;
    cJSON* info = messageInfo(body, root, DEBUG_INFO);
    if (!info)
        return -1;
    // The chain stops at the first member that fails, so later fields keep what the caller put
    // there. The handler passes a zeroed struct, which leaves them empty or 0.
    bool ok = takePath(info, "import path", req->import_path, sizeof req->import_path, "get import path: %s\n",
                       "parse import path json fomat Error\n") &&
              takePath(info, "report path", req->report_path, sizeof req->report_path, "get report: %s\n",
                       "parse report path json fomat Error\n") &&
              takeNumber(info, "shm key", &req->shm_key, "get shm key: %d\n", "parse shm key json fomat Error\n") &&
              takeNumber(info, "shm len", &req->shm_len, "get shm len: %d\n", "parse shm len json fomat Error\n");
    return ok ? 0 : -1;
}

int parse_devicelist_export_msg(const char* body, devicelist_export_req* req)
{
    RD_LOG(RT_ERROR, "parse_devicelist_export_msg, start\n");
    printf("data %s\n", body ? body : "");
    Json root;
    cJSON* info = messageInfo(body, root, RT_ERROR);
    if (!info)
        return -1;
    if (!takePath(info, "export path", req->export_path, sizeof req->export_path, "get export path: %s\n",
                  "parse export path json fomat Error\n") ||
        !takeNumber(info, "export num", &req->export_num, "get export cnt: %d\n",
                    "parse export num json fomat Error\n"))
        return -1;
    // The count is checked before the shared-memory members are read. Both 0 and kRoomDevMaxExport
    // itself are accepted.
    if (req->export_num > kRoomDevMaxExport || req->export_num < 0) {
        RD_LOG(RT_ERROR, "export cnt %d, error\n", req->export_num);
        return -1;
    }
    bool ok = takeNumber(info, "shm key", &req->shm_key, "get shm key: %d\n", "parse shm key json fomat Error\n") &&
              takeNumber(info, "shm len", &req->shm_len, "get shm len: %d\n", "parse shm len json fomat Error\n");
    return ok ? 0 : -1;
}

int assem_import_devicelist_resp(const devicelist_import_res* res, char* reply, size_t size, int* length)
{
    const std::pair<const char*, int> members[] = {
        {"status code", res->status_code}, {"total num", res->total_num}, {"succ num", res->succ_num}};
    // The count must match the array above. A result of 5 rows with 4 stored and status 0 prints
    // as msgRes with status code 0, total num 5 and succ num 4.
    return assemAnswer(members, 3, reply, size, length, RT_ERROR, "assem_import_devicelist_resp");
}

int assem_export_devicelist_resp(int status, char* reply, size_t size, int* length)
{
    const std::pair<const char*, int> members[] = {{"status code", status}};
    return assemAnswer(members, 1, reply, size, length, DEBUG_INFO, "assem_export_devicelist_resp");
}

void* connect_voipbridge_shm_buffer(int32_t key, int32_t length)
{
    if (length < 1) {
        RD_LOG(RT_ERROR, "invalid dsp shm len %d\n", length);
        return nullptr;
    }
    if (key == 0) { // IPC_PRIVATE would make a new segment nobody else sees
        RD_LOG(RT_ERROR, "invalid shm key %d\n", key);
        return nullptr;
    }
    void* addr = nullptr;
    // Preset so that the failure message has a defined id to print even if the call sets none.
    INT32 id = -1;
    if (connect_shm_addr(key_t(key), length, &addr, &id) == -1) {
        RD_LOG(RT_ERROR, "connect shm[%d] failed,voipbridge share memory init failed\n", id);
        return nullptr;
    }
    RD_LOG(RT_ERROR, "create share mem successfully, addr:%p, shm id:%d\n", addr, id);
    return addr;
}

// A null address, which is what a failed connect returns, counts as nothing to do and gives 0.
int disconnect_voipbridge_shm_buffer(void* addr)
{
    if (!addr) {
        RD_LOG(RT_ERROR, "invalid dsp shm len\n");
        return 0;
    }
    RD_LOG(RT_ERROR, "disconnect share mem %p\n", addr);
    int rc = disconnect_shm_addr(addr);
    RD_LOG(RT_ERROR, "disconnect share mem successfully, addr:%p\n", addr);
    return rc;
}

void roomdev_handle_import(const char* body, char* reply, size_t size, const roomdev_station* station)
{
    devicelist_import_req req{};
    devicelist_import_res res{};
    parse_devicelist_import_msg(body, &req); // an incomplete request is refused by the import
    res.status_code = saveDBFromRoomDevExcel(&req, &res, station);
    RD_LOG(RT_ERROR, "saveDBFromRoomDevExcel ret %d\n", res.status_code);
    int length = 0;
    assem_import_devicelist_resp(&res, reply, size, &length);
}

void roomdev_handle_export(const char* body, char* reply, size_t size, const roomdev_station* station)
{
    devicelist_export_req req{};
    int status;
    // Only a request that parsed completely reaches the export; otherwise the answer carries
    // status -1.
    if (parse_devicelist_export_msg(body, &req) == -1) {
        RD_LOG(RT_ERROR, "failed to parse export msg\n");
        status = -1;
    } else {
        status = saveExcelFromRoomDevDB(&req, station);
        RD_LOG(RT_ERROR, "saveExcelFromRoomDevDB ret %d\n", status);
    }
    int length = 0;
    assem_export_devicelist_resp(status, reply, size, &length);
}
