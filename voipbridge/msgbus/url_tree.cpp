// The URL tree of the main application's requests and the SIP client's
// request handlers. A component with request paths of its own adds its
// top-level node to tpapi_url_tree.
#include "tpapi_dispatch.h"

#include "roomdev/voipbridgeItf_RoomDevList.h"
#include "vb_log.h"
#include "voip_json.h"
#include "voipbridge_global.h"
#include "zarq_dhcp.h"

#include <string.h>

namespace {

int tpapi_solve_json(tpapi_request_ctx*)
{
    VB_LOG(RT_ERROR, "start solve Sip Cmd!\n");
    return 0;
}

int tpapi_solve_reginfo_json(tpapi_request_ctx* ctx)
{
    // Any failure is folded into -1 and travels in the reply text. The dispatcher ignores a
    // handler's return value, so the reply is the only way to report it.
    int status = voipSolveRegCmd(ctx->body) == 0 ? 0 : -1;
    int len = 0;
    voipAssemCmdReq(status, ctx->reply, ctx->reply_size, &len);
    return 0;
}

int tpapi_solve_msginfo_json(tpapi_request_ctx* ctx)
{
    voip_msg_answer answer;
    // Zeroed because the answer is sent even when solving fails; in that case only status is
    // overwritten and the other fields go out as they stand.
    memset(&answer, 0, sizeof answer);
    if (voipSolveMsgInfo(ctx->body, &answer) != 0)
        answer.status = -1;
    int len = 0;
    voipAssemMsgStatus(&answer, ctx->reply, ctx->reply_size, &len);
    return 0;
}

int tpapi_solve_callinfo_json(tpapi_request_ctx* ctx)
{
    int status = voipSolveCallInfo(ctx->body) == 0 ? 0 : -1;
    int len = 0;
    voipAssemCallStatus(status, ctx->reply, ctx->reply_size, &len);
    return 0;
}

// What the room device list takes from the process-global record.
roomdev_station roomdev_station_settings()
{
    // Copies the settings under the config lock and returns them by value, so the import and
    // export handlers work without holding it. The memcpy takes its length from station.prodno,
    // which must therefore be no larger than the 16-byte source.
    roomdev_station station;
    memset(&station, 0, sizeof station);
    voipbridge_global_lock();
    const voipbridge_global* g = get_voipbridge_global();
    station.language = g->language;
    station.deviceType = g->deviceType;
    station.isSupportDecoder = g->isSupportDecoder;
    memcpy(station.prodno, g->prodno, sizeof station.prodno);
    voipbridge_global_unlock();
    return station;
}

int tpapi_solve_devicelist_import_json(tpapi_request_ctx* ctx)
{
    roomdev_station station = roomdev_station_settings();
    roomdev_handle_import(ctx->body, ctx->reply, ctx->reply_size, &station);
    return 0;
}

int tpapi_solve_devicelist_export_json(tpapi_request_ctx* ctx)
{
    roomdev_station station = roomdev_station_settings();
    roomdev_handle_export(ctx->body, ctx->reply, ctx->reply_size, &station);
    return 0;
}

// Ends each list. Path segments contain no "/", so a request cannot name it, and its null handler
// is what an unknown name resolves to. A list without it would send the lookup past the end of the
// array.
const tpapi_url_node kEnd = {"/", nullptr, nullptr, 0, 0};

const tpapi_url_node kSipClientNodes[] = {
    {"requestInfo", tpapi_solve_json, nullptr, 0, TPAPI_GROUP_SIP_CLIENT},
    {"RegInfo", tpapi_solve_reginfo_json, nullptr, 0, TPAPI_GROUP_SIP_CLIENT},
    {"MsgInfo", tpapi_solve_msginfo_json, nullptr, 0, TPAPI_GROUP_SIP_CLIENT},
    {"CallInfo", tpapi_solve_callinfo_json, nullptr, 0, TPAPI_GROUP_SIP_CLIENT},
    kEnd,
};

const tpapi_url_node kDeviceListNodes[] = {
    {"import", tpapi_solve_devicelist_import_json, nullptr, 0, TPAPI_GROUP_DEVICE},
    {"export", tpapi_solve_devicelist_export_json, nullptr, 0, TPAPI_GROUP_DEVICE},
    kEnd,
};

// Serves "/ThirdParty/DHCP/config" and "/ThirdParty/DHCP/status"; the handlers find the interface
// in the body, not in the path.
const tpapi_url_node kDhcpNodes[] = {
    {"config", tpapi_voipbridge_handle_dhcp_config_proc, nullptr, 0, TPAPI_GROUP_DEVICE},
    {"status", tpapi_voipbridge_handle_dhcp_status_proc, nullptr, 0, TPAPI_GROUP_DEVICE},
    kEnd,
};

} // namespace

// Top-level nodes have a null handler, so a path that stops here, such as "/DHCP", finds nothing
// to call. "/DHCP/" finds nothing either, as its last segment is empty.
const tpapi_url_node tpapi_url_tree[] = {
    {"SipClient", nullptr, kSipClientNodes, 1, TPAPI_GROUP_SIP_CLIENT},
    // Never reached ("SipClient" matches first, names compare case-blind); kept as the request paths list it.
    {"SIPCLIENT", nullptr, kSipClientNodes, 1, TPAPI_GROUP_SIP_CLIENT},
    {"DeviceList", nullptr, kDeviceListNodes, 1, TPAPI_GROUP_DEVICE},
    {"DHCP", nullptr, kDhcpNodes, 1, TPAPI_GROUP_DEVICE},
    kEnd,
};
