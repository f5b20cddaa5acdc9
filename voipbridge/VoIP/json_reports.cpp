// voipbridge's reports and requests to the main application, their answers,
// and the replies to the main application's requests.
#include "voip_json.h"

#include "json_fields.h"
#include "vb_log.h"
#include "voipbridge_global.h"

#include <telengine/Debug.h>
#include <tpapi/tpapi_unit.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr size_t kFrameSize = 1024;
constexpr size_t kReplyCapacity = kFrameSize - 12;
// Room for the body (its NUL included) behind the frame and unit headers.
constexpr size_t kBodyCapacity = kFrameSize - MSGBUS_FRAME_HEADER - TPAPI_UNIT_HEADER;
constexpr int kConfigTimeoutMs = 50000;
constexpr int kReportTimeoutMs = 1000;

struct ReportKind {
    const char* url;
    int timeout_ms;
};

ReportKind report_kind(unsigned type)
{
    switch (type) {
    case VOIP_REPORT_CONFIG_INFO: return {"GET /ThirdParty/SipClient/ConfigInfo?format=json", kConfigTimeoutMs};
    case VOIP_REPORT_REG_STATUS: return {"POST /ThirdParty/SipClient/RegStatus?format=json", kReportTimeoutMs};
    case VOIP_REPORT_CALL_STATUS: return {"POST /ThirdParty/SipClient/CallStatus?format=json", kReportTimeoutMs};
    case VOIP_REPORT_MSG_INFO: return {"POST /ThirdParty/SipClient/MsgInfo?format=json", kReportTimeoutMs};
    case VOIP_REPORT_DTMF_INFO: return {"POST /ThirdParty/SipClient/DtmfInfo?format=json", kReportTimeoutMs};
    default: return {"POST /ThirdParty/SIPCLIENT/reportInfo?format=json", kReportTimeoutMs};
    }
}

// The body of a report type: 0 with *len set, or -1 when it cannot be built.
int encode_report(unsigned type, const void* report, char* area, int* len)
{
    *len = 0;
    switch (type) {
    case VOIP_REPORT_CONFIG_INFO: return 0;
    case VOIP_REPORT_REG_STATUS:
        return voipEncodeRegInfo(area, kBodyCapacity, len, static_cast<const voip_reg_status*>(report));
    case VOIP_REPORT_CALL_STATUS:
        return voipEncodeCallInfo(area, kBodyCapacity, len, static_cast<const voip_call_status*>(report));
    case VOIP_REPORT_MSG_INFO:
        return voipEncodeMsgInfo(area, kBodyCapacity, len, static_cast<const voip_msg_report*>(report));
    case VOIP_REPORT_SIP_INFO: return voipEncodeSipInfo(area, kBodyCapacity, len, report);
    case VOIP_REPORT_DTMF_INFO:
        return voipEncodeMsgDtmf(area, kBodyCapacity, len, static_cast<const voip_dtmf_info*>(report));
    default: return 0;
    }
}

// Builds {name: {...}} with fill adding the inner members, prints it into
// area; -1 when it cannot be built, printed or does not fit.
template <typename Fill> int build(const char* name, char* area, size_t capacity, int* len, Fill fill)
{
    if (!area || !len)
        return -1;
    cJSON* root = cJSON_CreateObject();
    cJSON* inner = root ? cJSON_AddObjectToObject(root, name) : nullptr;
    if (!inner) {
        VB_LOG(RT_ERROR, "create  call root Error\n");
        cJSON_Delete(root);
        return -1;
    }
    fill(inner);
    int printed = json_print_into(root, area, capacity, name);
    cJSON_Delete(root);
    if (printed < 0)
        return -1;
    *len = printed;
    return 0;
}

void add_formats(cJSON* object, const char* name, const voip_format_list& formats)
{
    if (!formats[0][0])
        return;
    cJSON* array = cJSON_AddArrayToObject(object, name);
    for (const auto& format : formats) {
        char text[VOIP_FORMAT_NAME_SIZE + 1] = {};
        memcpy(text, format, VOIP_FORMAT_NAME_SIZE);
        if (text[0])
            cJSON_AddItemToArray(array, cJSON_CreateString(text));
    }
}

// A text field as a terminated string, whatever the record holds.
template <size_t N> std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

int assem(const char* name, char* reply, size_t capacity, int* len, void (*fill)(cJSON*, const void*), const void* arg)
{
    int r = build(name, reply, capacity, len, [&](cJSON* inner) { fill(inner, arg); });
    if (r == 0)
        VB_LOG(DEBUG_INFO, "voipAssemCmdReq val: %s\n", reply);
    else
        VB_LOG(RT_ERROR, "create json Error\n");
    return r;
}

void add_status(cJSON* inner, const void* status)
{
    cJSON_AddNumberToObject(inner, "status", *static_cast<const int*>(status));
}

} // namespace

int voipEncodeRegInfo(char* area, size_t capacity, int* len, const voip_reg_status* r)
{
    if (!r)
        return -1;
    return build("regStatus", area, capacity, len, [r](cJSON* o) {
        cJSON_AddStringToObject(o, "lineId", text(r->lineId).c_str());
        cJSON_AddNumberToObject(o, "regState", r->regState);
        if (r->contentType[0]) {
            cJSON_AddStringToObject(o, "contentType", text(r->contentType).c_str());
            cJSON_AddStringToObject(o, "contentInfo", text(r->contentInfo).c_str());
        } else if (r->contentInfo[0]) {
            cJSON_AddStringToObject(o, "contentInfo", text(r->contentInfo).c_str());
        }
    });
}

int voipEncodeCallInfo(char* area, size_t capacity, int* len, const voip_call_status* r)
{
    if (!r)
        return -1;
    int built = build("callStatus", area, capacity, len, [r](cJSON* o) {
        cJSON_AddNumberToObject(o, "reqType", r->reqType);
        cJSON_AddNumberToObject(o, "sipStatusCode", r->sipStatusCode);
        cJSON_AddStringToObject(o, "remoteNum", text(r->remoteNum).c_str());
        cJSON_AddStringToObject(o, "sipServerDomain", text(r->sipServerDomain).c_str());
        cJSON_AddNumberToObject(o, "sipServerPort", r->sipServerPort);
        cJSON_AddStringToObject(o, "loginNum", text(r->loginNum).c_str());
        if (r->sdpIp[0])
            cJSON_AddStringToObject(o, "sdpIp", text(r->sdpIp).c_str());
        if (r->responseType != -1)
            cJSON_AddNumberToObject(o, "responseType", r->responseType);
        if (r->version[0])
            cJSON_AddStringToObject(o, "version", text(r->version).c_str());
        add_formats(o, "videoType", r->videoType);
        add_formats(o, "audioType", r->audioType);
    });
    if (built == 0)
        printf("send data :%s\n", area);
    return built;
}

int voipEncodeMsgInfo(char* area, size_t capacity, int* len, const voip_msg_report* r)
{
    if (!r)
        return -1;
    return build("msgInfo", area, capacity, len, [r](cJSON* o) {
        cJSON_AddStringToObject(o, "remoteNum", text(r->remoteNum).c_str());
        cJSON_AddStringToObject(o, "sipServerDomain", text(r->sipServerDomain).c_str());
        cJSON_AddNumberToObject(o, "sipServerPort", double(uint32_t(r->sipServerPort)));
        if (r->contentType[0])
            cJSON_AddStringToObject(o, "contentType", text(r->contentType).c_str());
        if (r->contentInfo[0])
            cJSON_AddStringToObject(o, "contentInfo", text(r->contentInfo).c_str());
    });
}

int voipEncodeSipInfo(char* area, size_t capacity, int* len, const void* report)
{
    if (!report || !area || !len)
        return -1;
    cJSON* root = cJSON_CreateObject();
    if (!root)
        return -1;
    cJSON_AddNumberToObject(root, "reportType", 9);
    cJSON* info = cJSON_AddObjectToObject(root, "sipInfo");
    cJSON_AddNumberToObject(info, "signalId", *static_cast<const int8_t*>(report));
    int printed = json_print_into(root, area, capacity, "sipInfo");
    cJSON_Delete(root);
    if (printed < 0)
        return -1;
    *len = printed;
    return 0;
}

int voipEncodeMsgDtmf(char* area, size_t capacity, int* len, const voip_dtmf_info* r)
{
    if (!r)
        return -1;
    return build("dtmfInfo", area, capacity, len, [r](cJSON* o) {
        cJSON_AddNumberToObject(o, "dtmfNum", r->dtmfNum);
        cJSON_AddStringToObject(o, "remoteNum", text(r->remoteNum).c_str());
        cJSON_AddNumberToObject(o, "sipServerPort", r->sipServerPort);
        cJSON_AddStringToObject(o, "sipServerDomain", text(r->sipServerDomain).c_str());
    });
}

int voipAssemCmdReq(int status, char* reply, size_t capacity, int* len)
{
    return assem("regRes", reply, capacity, len, add_status, &status);
}

int voipAssemCallStatus(int status, char* reply, size_t capacity, int* len)
{
    return assem("callRes", reply, capacity, len, add_status, &status);
}

int voipAssemMsgStatus(const voip_msg_answer* answer, char* reply, size_t capacity, int* len)
{
    if (!answer)
        return -1;
    return assem(
        "msgRes", reply, capacity, len,
        [](cJSON* o, const void* arg) {
            auto* a = static_cast<const voip_msg_answer*>(arg);
            cJSON_AddNumberToObject(o, "status", a->status);
            cJSON_AddNumberToObject(o, "sipStatusCode", a->sipStatusCode);
            cJSON_AddStringToObject(o, "remoteNum", text(a->remoteNum).c_str());
            cJSON_AddStringToObject(o, "sipServerDomain", text(a->sipServerDomain).c_str());
            cJSON_AddNumberToObject(o, "sipServerPort", a->sipServerPort);
            cJSON_AddStringToObject(o, "contentType", text(a->contentType).c_str());
            cJSON_AddStringToObject(o, "contentInfo", text(a->contentInfo).c_str());
        },
        answer);
}

namespace {

using WM = WhenMissing;
const JsonField kCallResFields[] = {
    JSON_INT(voip_call_res, status, WM::Refuse, 0, "status json fomat Error\n"),
    JSON_INT(voip_call_res, sipStatusCode, WM::Refuse, 0, "sipStatusCode json fomat Error\n"),
    JSON_INT(voip_call_res, videoPort, WM::Default, 0, nullptr),
    JSON_INT(voip_call_res, audioPort, WM::Default, 0, nullptr),
    JSON_INT(voip_call_res, streamType, WM::Default, 1, nullptr),
    JSON_INT(voip_call_res, videoDec, WM::Default, 0, nullptr),
    JSON_INT(voip_call_res, audioDec, WM::Default, 0, nullptr),
    {"videoType", FieldKind::Formats, offsetof(voip_call_res, videoType), 0, WM::Default, 0, nullptr, DEBUG_INFO},
    {"audioType", FieldKind::Formats, offsetof(voip_call_res, audioType), 0, WM::Default, 0, nullptr, DEBUG_INFO},
    JSON_TEXT(voip_call_res, contentType, WM::Default, nullptr),
    JSON_TEXT(voip_call_res, contentInfo, WM::Default, nullptr),
};
const JsonField kMsgResFields[] = {
    JSON_INT(voip_msg_res, status, WM::Refuse, 0, "status json fomat Error\n"),
    JSON_INT(voip_msg_res, sipStatusCode, WM::Refuse, 0, "sipStatusCode json fomat Error\n"),
    JSON_TEXT(voip_msg_res, contentType, WM::Default, nullptr),
    JSON_TEXT(voip_msg_res, contentInfo, WM::Default, nullptr),
};

template <typename Record, size_t N>
int read_answer(const cJSON* root, const char* name, const char* absent, const JsonField (&fields)[N], Record* res)
{
    if (!res)
        return -1;
    memset(res, 0, sizeof *res);
    const cJSON* object = cJSON_GetObjectItem(root, name);
    if (!cJSON_IsObject(object)) {
        VB_LOG(RT_ERROR, "%s", absent);
        return -1;
    }
    return json_read_fields(object, fields, N, res) < 0 ? -1 : 0;
}

} // namespace

int voipParseCallReqCode(const cJSON* root, voip_call_res* res)
{
    return read_answer(root, "callRes", "voipParseCallReqCode no callRes node\n", kCallResFields, res);
}

int voipParseMsgReqCode(const cJSON* root, voip_msg_res* res)
{
    return read_answer(root, "msgRes", "voipParseMsgReqCode no msgRes node\n", kMsgResFields, res);
}

int voipParseResponse(unsigned type, const char* body, void* answer_record)
{
    cJSON* root = cJSON_Parse(body ? body : "");
    if (!root)
        return -1;
    int result = 0;
    if (type == VOIP_REPORT_CONFIG_INFO)
        voipParseCfgCmd(root);
    else if (type == VOIP_REPORT_CALL_STATUS)
        result = voipParseCallReqCode(root, static_cast<voip_call_res*>(answer_record));
    else if (type == VOIP_REPORT_MSG_INFO)
        result = voipParseMsgReqCode(root, static_cast<voip_msg_res*>(answer_record));
    cJSON_Delete(root);
    return result;
}

int voipSentTpapiData(unsigned type, const void* report, void* answer_record)
{
    alignas(msgbus_frame) unsigned char request[kFrameSize] = {};
    alignas(msgbus_frame) unsigned char answer[kFrameSize] = {};
    auto* req = reinterpret_cast<msgbus_frame*>(request);
    auto* ans = reinterpret_cast<msgbus_frame*>(answer);
    ans->data_len = kReplyCapacity;
    auto* unit = reinterpret_cast<tpapi_data_unit*>(req->payload);
    ReportKind kind = report_kind(type);
    strlcpy(unit->url, kind.url, sizeof unit->url);
    int body_len = 0;
    if (encode_report(type, report, unit->body, &body_len) != 0) {
        VB_LOG(RT_ERROR, "voipSentTpapiData url:%s  reportType:%u: no body, not sent\n", kind.url, type);
        return -1;
    }
    VB_LOG(DEBUG_INFO, "voipSentTpapiData url:%s  reportType:%u\n", kind.url, type);
    TelEngine::Debug(9, "val:%s", unit->body);
    unit->body_len = uint32_t(body_len);
    req->load_type = IPC_LOAD_TPAPI_REPORT;
    req->data_len = uint32_t(body_len) + TPAPI_UNIT_HEADER;
    int sent = msgbus_send_data(IPC_MODULE_MAIN, req, ans, kind.timeout_ms);
    // The answer's body is the text behind its unit header, bounded by the
    // length that arrived; the zeroed area ends every text.
    if (sent != 0 || ans->data_len <= TPAPI_UNIT_HEADER)
        return -1;
    auto* reply = reinterpret_cast<tpapi_data_unit*>(ans->payload);
    std::string body(reply->body, strnlen(reply->body, ans->data_len - TPAPI_UNIT_HEADER));
    if (body.empty())
        return -1;
    voipParseResponse(type, body.c_str(), answer_record);
    VB_LOG(RT_ERROR, "END send cmd rcvlen:%u url:%.255s ret:%d\n", ans->data_len, reply->url, sent);
    TelEngine::Debug(9, "val:%s", body.c_str());
    return 0;
}
