// The main application's JSON requests and the configuration reply.
#include "voip_json.h"

#include "json_fields.h"
#include "sip_commands.h"
#include "vb_log.h"
#include "voipbridge_global.h"

#include <stdio.h>
#include <string.h>

namespace {

using WM = WhenMissing;

#define REG_INT(field, missing, fallback, absent) JSON_INT(voip_login_info, field, missing, fallback, absent)
#define REG_TEXT(field, missing, absent) JSON_TEXT(voip_login_info, field, missing, absent)
const JsonField kRegFields[] = {
    REG_INT(operation, WM::Refuse, 0, "parse operation json fomat Error\n"),
    REG_TEXT(authName, WM::Refuse, "parse authName json fomat Error\n"),
    {"passWord", FieldKind::Text, offsetof(voip_login_info, passWord), sizeof(voip_login_info::passWord), WM::Refuse, 0,
     "parse passWord json fomat Error\n", -1},
    REG_TEXT(loginNum, WM::Refuse, "parse loginNum json fomat Error\n"),
    REG_INT(loginCycle, WM::Refuse, 0, "parse loginCycle json fomat Error\n"),
    REG_INT(loginCycleMode, WM::Flag, 0, nullptr),
    REG_TEXT(sipServerDomain, WM::Refuse, "parse sipServerDomain json fomat Error\n"),
    REG_INT(sipServerPort, WM::Default, 5060, nullptr),
    REG_TEXT(stunServerDomain, WM::Default, nullptr),
    REG_INT(stunServerPort, WM::Default, 3478, nullptr),
    {"activeInterface", FieldKind::Text, offsetof(voip_login_info, activeInterface),
     sizeof(voip_login_info::activeInterface), WM::Default, 0, nullptr, RT_ERROR},
    REG_TEXT(lineId, WM::Refuse, "lineId json fomat Error\n"),
    REG_TEXT(displayName, WM::Default, nullptr),
    REG_TEXT(contentType, WM::Default, nullptr),
    REG_TEXT(contentInfo, WM::Default, nullptr),
};

#define CALL_INT(field, missing, fallback, absent) JSON_INT(voip_call_info, field, missing, fallback, absent)
#define CALL_TEXT(field, missing, absent) JSON_TEXT(voip_call_info, field, missing, absent)
const JsonField kCallFields[] = {
    CALL_INT(msgType, WM::Refuse, 0, "No msgType node\n"),
    CALL_INT(sipStatusCode, WM::Default, 0, nullptr),
    CALL_TEXT(remoteNum, WM::Refuse, "No remoteNum node\n"),
    CALL_TEXT(sipServerDomain, WM::Refuse, "No sipServerDomain node\n"),
    CALL_INT(sipServerPort, WM::Default, 0, nullptr),
    {"loginNum", FieldKind::Text, offsetof(voip_call_info, loginNum), sizeof(voip_call_info::loginNum), WM::Default, 0,
     nullptr, RT_ERROR},
    CALL_TEXT(authName, WM::Default, nullptr),
    {"passWord", FieldKind::Text, offsetof(voip_call_info, passWord), sizeof(voip_call_info::passWord), WM::Default, 0,
     nullptr, -1},
    CALL_TEXT(displayName, WM::Default, nullptr),
    CALL_INT(videoPort, WM::Default, 0, nullptr),
    CALL_INT(audioPort, WM::Default, 0, nullptr),
    CALL_INT(streamType, WM::Default, 1, nullptr),
    CALL_INT(videoDec, WM::Default, 0, nullptr),
    CALL_INT(audioDec, WM::Default, 0, nullptr),
    CALL_TEXT(contentType, WM::Default, nullptr),
    CALL_TEXT(contentInfo, WM::Default, nullptr),
    {"videoType", FieldKind::Formats, offsetof(voip_call_info, videoType), 0, WM::Default, 0, nullptr, DEBUG_INFO},
    {"audioType", FieldKind::Formats, offsetof(voip_call_info, audioType), 0, WM::Default, 0, nullptr, DEBUG_INFO},
    {"VOIPCallType", FieldKind::Byte, offsetof(voip_call_info, VOIPCallType), 0, WM::Default, 0, nullptr, RT_ERROR},
};

#define MSG_INT(field, missing, fallback, absent) JSON_INT(voip_msg_info, field, missing, fallback, absent)
#define MSG_TEXT(field, missing, absent) JSON_TEXT(voip_msg_info, field, missing, absent)
const JsonField kMsgFields[] = {
    MSG_TEXT(remoteNum, WM::Refuse, "parse remoteNum json fomat Error\n"),
    MSG_TEXT(sipServerDomain, WM::Refuse, "parse sipServerDomain json fomat Error\n"),
    MSG_INT(sipServerPort, WM::Refuse, 0, "sipServerPort json fomat Error\n"),
    MSG_TEXT(authName, WM::Refuse, "parse authName json fomat Error\n"),
    {"passWord", FieldKind::Text, offsetof(voip_msg_info, passWord), sizeof(voip_msg_info::passWord), WM::Refuse, 0,
     "parse passWord json fomat Error\n", -1},
    MSG_TEXT(loginNum, WM::Refuse, "parse loginNum json fomat Error\n"),
    MSG_TEXT(contentType, WM::Default, nullptr),
    MSG_TEXT(contentInfo, WM::Default, nullptr),
};

#define SHM_INT(field, fallback) JSON_INT(dsp_shm_cfg, field, WM::Default, fallback, nullptr)
const JsonField kShmFields[] = {
    JSON_TEXT(dsp_shm_cfg, shmPath, WM::Default, nullptr),
    SHM_INT(shmAttr, 26214),
    SHM_INT(mainLen, 4194304),
    SHM_INT(subLen, 4194304),
    SHM_INT(thirdLen, 4194304),
    SHM_INT(recMainLen, 4194304),
    SHM_INT(recSubLen, 4194304),
    SHM_INT(decBuffLen, 2097152),
};

template <size_t N> int read_fields(const cJSON* object, const JsonField (&fields)[N], void* record)
{
    return json_read_fields(object, fields, N, record);
}

// Parses body and runs parse on it; -1 when the body is no JSON.
template <typename Parse> int solve(const char* body, Parse parse)
{
    cJSON* root = cJSON_Parse(body ? body : "");
    if (!root) {
        VB_LOG(RT_ERROR, "get root error \n");
        return -1;
    }
    int result = parse(root);
    cJSON_Delete(root);
    return result;
}

// A number member of the configuration reply stored on its own under the
// config mutex; a missing one leaves the field unchanged.
void store_config_number(const cJSON* root, const char* name, int32_t voipbridge_global::*field)
{
    const cJSON* item = cJSON_GetObjectItem(root, name);
    if (!cJSON_IsNumber(item))
        return;
    printf("%s: %d\n", name, item->valueint);
    voipbridge_global_lock();
    get_voipbridge_global()->*field = int32_t(item->valueint);
    voipbridge_global_unlock();
}

} // namespace

int voipSolveRegCmd(const char* body)
{
    return solve(body, [](const cJSON* root) { return voipParseRegCmd(root); });
}

int voipSolveCallInfo(const char* body)
{
    VB_LOG(RT_ERROR, "VOIPBRIDGE get call info \n");
    return solve(body, [](const cJSON* root) { return voipParseCallCmd(root); });
}

int voipSolveMsgInfo(const char* body, voip_msg_answer* answer)
{
    VB_LOG(RT_ERROR, "VOIPBRIDGE get msg \n");
    return solve(body, [answer](const cJSON* root) { return voipParseMsgCmd(root, answer); });
}

int voipParseRegCmd(const cJSON* root)
{
    const cJSON* reg = cJSON_GetObjectItem(root, "regInfo");
    if (!cJSON_IsObject(reg)) {
        VB_LOG(RT_ERROR, "No regInfo node\n");
        return -1;
    }
    voip_login_info info;
    memset(&info, 0, sizeof info);
    // A missing loginCycleMode flags the result, but the command still goes out.
    int read = read_fields(reg, kRegFields, &info);
    if (read < 0)
        return -1;
    int queued;
    if (info.operation == 1) {
        queued = startlogin(&info);
    } else if (info.operation == 0) {
        VB_LOG(RT_ERROR, "start logout !\n");
        queued = startLoginOut(&info);
    } else {
        VB_LOG(RT_ERROR, "unknown registration operation %d, nothing queued\n", info.operation);
        queued = -1;
    }
    return queued != 0 || read != 0 ? -1 : 0;
}

int voipParseCallCmd(const cJSON* root)
{
    const cJSON* call = cJSON_GetObjectItem(root, "callInfo");
    if (!cJSON_IsObject(call)) {
        VB_LOG(RT_ERROR, "No callInfoJson node\n");
        return -1;
    }
    voip_call_info info;
    memset(&info, 0, sizeof info);
    if (read_fields(call, kCallFields, &info) != 0)
        return -1;
    if (info.msgType == 1) {
        if (!info.loginNum[0] || !info.sipServerDomain[0] || !info.remoteNum[0]) {
            VB_LOG(RT_ERROR, "input params error!\n");
            return -1;
        }
        return startCall(&info);
    }
    if (info.msgType == 3)
        return startAnswer(&info);
    return startHangUp(&info);
}

int voipParseMsgCmd(const cJSON* root, voip_msg_answer* answer)
{
    const cJSON* msg = cJSON_GetObjectItem(root, "msgInfo");
    if (!cJSON_IsObject(msg)) {
        VB_LOG(RT_ERROR, "No msgInfo node\n");
        return -1;
    }
    voip_msg_info info;
    memset(&info, 0, sizeof info);
    if (read_fields(msg, kMsgFields, &info) != 0)
        return -1;
    return startSendMsg(&info, answer);
}

int voipParseCfgCmd(const cJSON* root)
{
    const cJSON* port = cJSON_GetObjectItem(root, "localPort");
    int32_t local_port =
        cJSON_IsNumber(port) && port->valueint >= 1 ? int32_t(port->valueint) : VOIPBRIDGE_DEFAULT_LOCAL_PORT;
    printf("localPort: %d\n", local_port);
    voipbridge_global_lock();
    get_voipbridge_global()->localPort = local_port;
    voipbridge_global_unlock();

    store_config_number(root, "language", &voipbridge_global::language);
    const cJSON* prodno = cJSON_GetObjectItem(root, "prodno");
    if (cJSON_IsString(prodno) && prodno->valuestring) {
        printf("prodno: %s\n", prodno->valuestring);
        voipbridge_global_lock();
        strlcpy(get_voipbridge_global()->prodno, prodno->valuestring, sizeof get_voipbridge_global()->prodno);
        voipbridge_global_unlock();
    }
    store_config_number(root, "deviceType", &voipbridge_global::deviceType);
    store_config_number(root, "isSupportDecoder", &voipbridge_global::isSupportDecoder);

    dsp_shm_cfg shm;
    memset(&shm, 0, sizeof shm);
    strlcpy(shm.shmPath, "/home/app", sizeof shm.shmPath);
    const cJSON* shm_object = cJSON_GetObjectItem(root, "dspShmCfg");
    read_fields(cJSON_IsObject(shm_object) ? shm_object : nullptr, kShmFields, &shm);
    printf("dspShmCfg: shmPath %s shmAttr %d mainLen %d subLen %d thirdLen %d recMainLen %d recSubLen %d "
           "decBuffLen %d\n",
           shm.shmPath, shm.shmAttr, shm.mainLen, shm.subLen, shm.thirdLen, shm.recMainLen, shm.recSubLen,
           shm.decBuffLen);
    voipbridge_global_lock();
    get_voipbridge_global()->dspShmCfg = shm;
    voipbridge_global_unlock();
    return 0;
}
