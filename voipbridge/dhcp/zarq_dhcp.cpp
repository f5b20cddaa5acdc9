/*
 * Switches a DHCP client thread on and off for two interfaces, eth0 and wlan0, and reports their
 * leases to the main application. A config request is parsed into a record, then either arms and
 * spawns a client or stops it; a status request reads the same task ids, which one mutex guards.
 * The client thread installs the lease hook before it runs, and the hook turns the lease's texts
 * into JSON inside a bus frame and sends it. The request handlers put the outcome in the reply
 * text and themselves return 0.
 */
#include "zarq_dhcp.h"

#include "dhcp_client.h"
#include "tpapi_dispatch.h"

#include <cjson/cJSON.h>
#include <syskit/dev_debug.h>
#include <vbthreads/vbthreads.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define DHCP_LOG(level, ...) DEV_DEBUG((level), MOD_VOIPBRIDGE, __VA_ARGS__)

// A const array at namespace scope has internal linkage in C++ unless an extern declaration comes
// first, so the header's declaration must stay visible here.
const char DHCP_LEASE_REPORT_URL[] = "POST /ThirdParty/VoipbridgeConfig/dhcpRelatedAddress?format=json";

namespace {

constexpr int kTaskPriority = 70;
constexpr size_t kTaskStack = 8192;
constexpr size_t kReportFrameSize = 2048;
// Marks a slot without a task. The code compares ids with it by ==, so it must stay a value that
// no real thread has.
const pthread_t kNoTask = static_cast<pthread_t>(-1);

// The task ids, written by the request thread and by a task whose client could
// not start; the lock also orders a task's start against its own failure.
std::mutex g_task_lock;
pthread_t wired_dhcp_server_taskid = kNoTask;
pthread_t wireless_dhcp_server_taskid = kNoTask;

// Exact, case-sensitive match: any other name, null and empty included, counts as wireless.
bool is_wired_name(const char* ifname)
{
    return ifname && strcmp(ifname, "eth0") == 0;
}

// Hands out the slot itself, so callers both read and replace the id through the reference; they
// hold g_task_lock while they use it.
pthread_t& task_id(bool wired)
{
    return wired ? wired_dhcp_server_taskid : wireless_dhcp_server_taskid;
}

const char* client_interface(bool wired)
{
    return wired ? "eth0" : "wlan0";
}

void copy_text(char* field, size_t size, const char* text)
{
    snprintf(field, size, "%s", text ? text : "");
}

// The first whole address of a blank-separated list, from `from` on; `from`
// moves past it. A word too long to be an address leaves the field empty.
void take_address(char* field, size_t size, const char*& from)
{
    // Cleared first, so a null list, an exhausted list and an overlong word all leave an empty
    // string.
    field[0] = '\0';
    if (!from)
        return;
    while (*from == ' ')
        from++;
    size_t len = strcspn(from, " ");
    if (len < size) {
        memcpy(field, from, len);
        field[len] = '\0';
    }
    from += len;
}

// The returned node belongs to *root, so it is valid only until the caller deletes *root. The
// caller must do that after a null return as well, since a document without msgInfo has still been
// parsed.
cJSON* parse_msg_info(const char* body, cJSON** root)
{
    *root = body ? cJSON_Parse(body) : nullptr;
    if (!*root) {
        DHCP_LOG(RT_ERROR, "get root error \n");
        return nullptr;
    }
    cJSON* info = cJSON_GetObjectItem(*root, "msgInfo");
    if (!cJSON_IsObject(info)) {
        DHCP_LOG(DEBUG_INFO, "No msgInfo node\n");
        return nullptr;
    }
    return info;
}

// ifname must have room for DHCP_IFNAME_SIZE bytes; a longer name is cut to 31 characters.
bool take_interface_name(const cJSON* info, char* ifname)
{
    const cJSON* name = cJSON_GetObjectItem(info, "interfaceName");
    if (!cJSON_IsString(name))
        return false;
    copy_text(ifname, DHCP_IFNAME_SIZE, name->valuestring);
    return true;
}

// Prints doc formatted into area (no terminator); -1 when it does not fit.
int print_into(cJSON* doc, char* area, size_t size, int32_t* len, const char* print_error)
{
    char* text = cJSON_Print(doc);
    if (!text) {
        DHCP_LOG(RT_ERROR, "%s", print_error);
        return -1;
    }
    size_t n = strlen(text);
    int result = -1;
    // The length must be strictly below size: with size 100, a text of 99 characters fits and one
    // of 100 is refused. On refusal neither area nor *len is touched.
    if (n < size) {
        memcpy(area, text, n);
        *len = static_cast<int32_t>(n);
        result = 0;
    }
    cJSON_free(text);
    return result;
}

// Runs with g_task_lock held by the caller. A slot already in use counts as success, so repeated
// switch-on requests keep the one client.
int start_task(bool wired, int32_t* status)
{
    pthread_t& id = task_id(wired);
    if (id != kNoTask)
        return 0;
    const char* ifname = client_interface(wired);
    int32_t token = dhcp_client_arm(ifname);
    // The spawn happens only after arming gave a token; a negative token becomes EBUSY. The thread
    // gets two words, the interface (0 wired, 1 wireless) and the token that ties it to this armed
    // run.
    int err = token < 0 ? EBUSY
                        : pthreadSpawn(&id, kTaskPriority, kTaskStack, PTHREAD_ARGS_ENTRY(start_dhcp_client), 2,
                                       wired ? 0 : 1, token);
    if (err != 0) {
        // Frees the slot, so that status shows stopped and a later request can try again.
        id = kNoTask;
        stop_dhcp_client(ifname); // the armed run never begins
        DHCP_LOG(SYS_ERROR, "voipbridge_dhcp_config_proc: pthreadSpawn failed.\n");
        *status = -1;
        return err;
    }
    DHCP_LOG(RT_ERROR,
             wired ? "wired_dhcp_server_taskid has configured\n" : "wireless_dhcp_server_taskid has configured\n");
    return 0;
}

} // namespace

int parse_dhcp_config_msg(const char* body, dhcp_config_req* req)
{
    cJSON* root = nullptr;
    cJSON* info = parse_msg_info(body, &root);
    int result = -1;
    if (info) {
        const cJSON* enable = cJSON_GetObjectItem(info, "enable");
        // Only JSON true or false is accepted; a number such as 1 makes the whole request fail.
        if (!cJSON_IsBool(enable)) {
            DHCP_LOG(RT_ERROR, "parse dhcp enable json fomat Error\n");
        } else {
            req->enable = cJSON_IsTrue(enable) ? 1 : 0;
            if (take_interface_name(info, req->interfaceName))
                result = 0;
            else
                DHCP_LOG(RT_ERROR, "parse dhcp interfaceName json fomat Error\n");
        }
    }
    // Runs on the failure paths too; cJSON_Delete accepts the null root of a body that did not
    // parse.
    cJSON_Delete(root);
    return result;
}

int parse_dhcp_status_msg(const char* body, char* ifname)
{
    cJSON* root = nullptr;
    cJSON* info = parse_msg_info(body, &root);
    int result = info && take_interface_name(info, ifname) ? 0 : -1;
    cJSON_Delete(root);
    return result;
}

int voipbridge_dhcp_config_proc(const dhcp_config_req* req, int32_t* status)
{
    if (!req || !status) {
        DHCP_LOG(RT_ERROR, "input param error\n");
        return -1;
    }
    *status = 0;
    // Switching off returns before the lock below is taken, because stop_dhcp_task locks
    // g_task_lock itself and std::mutex is not recursive.
    if (req->enable == 0) {
        stop_dhcp_task(req->interfaceName);
        return 0;
    }
    if (req->enable != 1)
        return 0;
    std::lock_guard<std::mutex> lock(g_task_lock);
    return start_task(is_wired_name(req->interfaceName), status);
}

void stop_dhcp_task(const char* ifname)
{
    if (!ifname)
        return;
    const char* rule = "==================================================\n";
    DHCP_LOG(RT_ERROR, "%s", rule);
    DHCP_LOG(RT_ERROR, "stop [%s] dhcp task \n", ifname);
    DHCP_LOG(RT_ERROR, "%s", rule);
    bool wired = is_wired_name(ifname);
    std::lock_guard<std::mutex> lock(g_task_lock);
    pthread_t& id = task_id(wired);
    if (id == kNoTask)
        return;
    // The client is told to stop before the slot is freed, both under the lock, so a concurrent
    // switch-on cannot arm a new run in between. An interface without a task returned above, which
    // makes a repeated stop harmless.
    stop_dhcp_client(client_interface(wired));
    id = kNoTask;
}

void* start_dhcp_client(intptr_t wireless, intptr_t token, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                        intptr_t, intptr_t)
{
    bool wired = wireless == 0;
    const char* ifname = client_interface(wired);
    char name[32];
    snprintf(name, sizeof name, "ipc_dhcpclient_%s", ifname);
    setPthreadName(name);
    const char* rule = "++++++++++++++++++++++++++++++++++++++++++++++++++\n";
    DHCP_LOG(RT_ERROR, "%s", rule);
    DHCP_LOG(RT_ERROR, "===%s===starting DHCP...\n", ifname);
    DHCP_LOG(RT_ERROR, "%s", rule);
    // Installed before the run starts, so the first lease already reaches the hook.
    set_dhcp_save_hook(get_dhcp_net_info);
    // Blocks this thread for the length of the client's run. A non-negative result leaves the slot
    // alone; only a failure goes on to release it.
    if (run_dhcp_client_armed(ifname, static_cast<int32_t>(token)) >= 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_task_lock);
        pthread_t& id = task_id(wired);
        // The slot may have been freed, or taken by a newer task, since this one was spawned.
        // Clearing it only when it still holds this thread's id keeps the newer task registered.
        if (pthread_equal(id, pthread_self()))
            id = kNoTask;
    }
    DHCP_LOG(RT_ERROR, "start dhcp client failed.\n");
    return nullptr;
}

int voipbridge_dhcp_status_proc(const char* ifname, dhcp_status_res* res)
{
    if (!ifname || !res) {
        DHCP_LOG(RT_ERROR, "input param error\n");
        return -1;
    }
    // Reads the slot under the lock, so it cannot see a start or stop half done. The answer tells
    // whether a task is registered, not whether it holds a lease.
    std::lock_guard<std::mutex> lock(g_task_lock);
    res->result = 0;
    res->stopped = task_id(is_wired_name(ifname)) == kNoTask ? 1 : 0;
    return 0;
}

int assem_dhcp_config_resp(const int32_t* status, char* area, size_t size, int32_t* len)
{
    if (!status || !area || !len) {
        DHCP_LOG(RT_ERROR, "create json Error\n");
        return -1;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON* res = cJSON_AddObjectToObject(root, "msgRes");
    cJSON_AddNumberToObject(res, "statusCode", *status);
    int result = print_into(root, area, size, len, " assem_dhcp_config_resp cJSON_Print error\n");
    // The text in area has no terminator, so the length must bound the print.
    if (result == 0)
        DHCP_LOG(RT_ERROR, "assem_dhcp_config_resp val: %.*s\n", static_cast<int>(*len), area);
    cJSON_Delete(root);
    return result;
}

int assem_dhcp_status_resp(const dhcp_status_res* res, char* area, size_t size, int32_t* len)
{
    if (!res || !area || !len) {
        DHCP_LOG(RT_ERROR, "create json Error\n");
        return -1;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON* msg = cJSON_AddObjectToObject(root, "msgRes");
    cJSON_AddNumberToObject(msg, "result", res->result);
    cJSON_AddNumberToObject(msg, "stopped", res->stopped);
    int result = print_into(root, area, size, len, " assem_dhcp_status_resp cJSON_Print error\n");
    cJSON_Delete(root);
    return result;
}

void dhcp_fill_lease_info(dhcp_lease_info* lease, const char* ifname, const char* ip, const char* mask,
                          const char* router, const char* dns)
{
    memset(lease, 0, sizeof *lease);
    copy_text(lease->interfaceName, sizeof lease->interfaceName, ifname);
    const char* from = ip;
    take_address(lease->ipAddress, sizeof lease->ipAddress, from);
    from = mask;
    take_address(lease->subnetMask, sizeof lease->subnetMask, from);
    from = router;
    take_address(lease->DefaultGateway, sizeof lease->DefaultGateway, from);
    // Both DNS fields come from one list: the first call moves from past the first address and the
    // second continues there. With a single address SecondaryDNS stays empty.
    from = dns;
    take_address(lease->PrimaryDNS, sizeof lease->PrimaryDNS, from);
    take_address(lease->SecondaryDNS, sizeof lease->SecondaryDNS, from);
}

int assem_dhcp_upload_msg(char* area, size_t size, int32_t* len, const dhcp_lease_info* lease)
{
    if (!area || !len || !lease) {
        DHCP_LOG(RT_ERROR, "create json Error\n");
        return -1;
    }
    cJSON* root = cJSON_CreateObject();
    if (!root) {
        DHCP_LOG(RT_ERROR, "create dhcp upload root Error\n");
        return -1;
    }
    cJSON* info = cJSON_AddObjectToObject(root, "msgInfo");
    if (!info) {
        DHCP_LOG(RT_ERROR, "create dhcp upload first layer Error\n");
        cJSON_Delete(root);
        return -1;
    }
    // Values that the lease lacks are sent as empty strings, so the six keys do not depend on what
    // the lease provided.
    cJSON_AddStringToObject(info, "interfaceName", lease->interfaceName);
    cJSON_AddStringToObject(info, "ipAddress", lease->ipAddress);
    cJSON_AddStringToObject(info, "subnetMask", lease->subnetMask);
    cJSON_AddStringToObject(info, "DefaultGateway", lease->DefaultGateway);
    cJSON_AddStringToObject(info, "PrimaryDNS", lease->PrimaryDNS);
    cJSON_AddStringToObject(info, "SecondaryDNS", lease->SecondaryDNS);
    int result = print_into(root, area, size, len, "assem_dhcp_upload_msg cJSON_Print Error\n");
    cJSON_Delete(root);
    return result;
}

int get_dhcp_net_info(const char* ifname, const char* ip, const char* mask, const char* router, const char* dns)
{
    if (!ifname || !ip) {
        DHCP_LOG(RT_ERROR, "ifname = %p, ip = %p, submask = %p, gateway = %p, dns = %p\n",
                 static_cast<const void*>(ifname), static_cast<const void*>(ip), static_cast<const void*>(mask),
                 static_cast<const void*>(router), static_cast<const void*>(dns));
        return -1;
    }
    // Mask, router and dns may be null here, and printing a null with %s is undefined, hence the
    // substitutes.
    DHCP_LOG(RT_ERROR, "ifname = %s, ip = %s, submask = %s, gateway = %s, dns = %s\n", ifname, ip, mask ? mask : "",
             router ? router : "", dns ? dns : "");
    dhcp_lease_info lease;
    dhcp_fill_lease_info(&lease, ifname, ip, mask, router, dns);

    // Frame header, then the request unit: request line, body length, body.
    std::vector<char> buffer(kReportFrameSize, 0);
    auto* frame = reinterpret_cast<msgbus_frame*>(buffer.data());
    auto* unit = reinterpret_cast<tpapi_data_unit*>(frame->payload);
    // What the 2048-byte frame leaves for the body after both headers. One byte less is offered
    // below, and as the buffer starts zeroed, the body stays terminated for the log line that
    // prints it.
    size_t room = kReportFrameSize - MSGBUS_FRAME_HEADER - TPAPI_UNIT_HEADER;
    int32_t body_len = 0;
    int built = assem_dhcp_upload_msg(unit->body, room - 1, &body_len, &lease);
    DHCP_LOG(RT_ERROR, "assem_dhcp_upload_msg return value: %d\n", built);
    if (built != 0)
        return -1;
    copy_text(unit->url, sizeof unit->url, DHCP_LEASE_REPORT_URL);
    unit->body_len = static_cast<uint32_t>(body_len);
    frame->load_type = IPC_LOAD_TPAPI_REPORT;
    // Counts the unit header and the body but not the bus frame's own header; body_len above
    // counts the JSON text alone.
    frame->data_len = static_cast<uint32_t>(body_len) + TPAPI_UNIT_HEADER;
    DHCP_LOG(RT_ERROR, "get_dhcp_net_info url:%s\n", unit->url);
    DHCP_LOG(RT_ERROR, "get_dhcp_net_info body:%s\n", unit->body);
    msgbus_send_data(IPC_MODULE_MAIN, frame, nullptr, 0);
    return 0;
}

int tpapi_voipbridge_handle_dhcp_config_proc(tpapi_request_ctx* ctx)
{
    dhcp_config_req req;
    memset(&req, 0, sizeof req);
    int32_t status = 0;
    // A body that does not parse changes nothing.
    int ret = parse_dhcp_config_msg(ctx->body, &req) == 0 ? voipbridge_dhcp_config_proc(&req, &status) : -1;
    DHCP_LOG(RT_ERROR, "voipbridge_dhcp_config_proc ret %d\n", ret);
    int32_t len = 0;
    // The reply carries ret: 0, -1 for a body that does not parse, or the error number of a failed
    // start. Withholding one byte of the zeroed reply buffer keeps the text terminated, which
    // print_into does not do.
    assem_dhcp_config_resp(&ret, ctx->reply, ctx->reply_size - 1, &len);
    return 0;
}

int tpapi_voipbridge_handle_dhcp_status_proc(tpapi_request_ctx* ctx)
{
    char ifname[DHCP_IFNAME_SIZE] = "";
    parse_dhcp_status_msg(ctx->body, ifname);
    dhcp_status_res res;
    memset(&res, 0, sizeof res);
    int ret = voipbridge_dhcp_status_proc(ifname, &res);
    DHCP_LOG(RT_ERROR, "tpapi_voipbridge_handle_dhcp_status_proc ret %d\n", ret);
    int32_t len = 0;
    assem_dhcp_status_resp(&res, ctx->reply, ctx->reply_size - 1, &len);
    return 0;
}
