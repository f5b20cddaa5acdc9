// The fixed records that carry voipbridge's requests, commands, reports and
// answers. Text fields are NUL-terminated character arrays, integers 32-bit
// in host byte order; records are copied by value and hold no pointers.
#ifndef VOIPBRIDGE_VOIP_RECORDS_H
#define VOIPBRIDGE_VOIP_RECORDS_H

#include <cstddef>
#include <cstdint>

constexpr int VOIP_FORMAT_SLOTS = 8;
constexpr int VOIP_FORMAT_NAME_SIZE = 16;
using voip_format_list = char[VOIP_FORMAT_SLOTS][VOIP_FORMAT_NAME_SIZE];

// An account: payload of login and logout commands, element of the client's
// account table.
struct voip_login_info {
    int32_t operation; // 1 log in, 0 log out
    char authName[132];
    char passWord[32]; // secret: never logged
    char loginNum[68];
    int32_t loginCycle;
    int32_t loginCycleMode;
    char sipServerDomain[68];
    int32_t sipServerPort;
    char stunServerDomain[68];
    int32_t stunServerPort;
    char lineId[64];
    char displayName[132];
    char contentType[32];
    char contentInfo[1024];
    int32_t reportTime; // set by the client
    uint8_t reload;     // set by the client
    uint8_t registered; // set by the client
    char activeInterface[20];
};
static_assert(sizeof(voip_login_info) == 1668, "voip_login_info size");
static_assert(offsetof(voip_login_info, loginCycle) == 236 && offsetof(voip_login_info, lineId) == 388 &&
                  offsetof(voip_login_info, reportTime) == 1640 && offsetof(voip_login_info, activeInterface) == 1646,
              "voip_login_info layout");

// A call: payload of call, answer and hang-up commands.
struct voip_call_info {
    int32_t sipStatusCode;
    int32_t msgType; // 1 call, 3 answer, other hang up
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char authName[132];
    char passWord[32]; // secret
    char loginNum[68];
    char displayName[132];
    int32_t videoDec;
    int32_t audioDec;
    int32_t streamType;
    int32_t videoPort;
    int32_t audioPort;
    uint8_t VOIPCallType;
    voip_format_list videoType;
    voip_format_list audioType;
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_call_info) == 1848, "voip_call_info size");
static_assert(offsetof(voip_call_info, sipServerPort) == 144 && offsetof(voip_call_info, videoDec) == 512 &&
                  offsetof(voip_call_info, VOIPCallType) == 532 && offsetof(voip_call_info, contentInfo) == 821,
              "voip_call_info layout");

// A SIP MESSAGE to send.
struct voip_msg_info {
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char authName[132];
    char passWord[32]; // secret
    char loginNum[68];
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_msg_info) == 1428 && offsetof(voip_msg_info, contentInfo) == 404, "voip_msg_info layout");

// The answer of a SIP MESSAGE sent; also the MsgInfo request's reply.
struct voip_msg_answer {
    int32_t status; // 0 answered, -1 no final answer
    int32_t sipStatusCode;
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_msg_answer) == 1204 && offsetof(voip_msg_answer, sipServerPort) == 144,
              "voip_msg_answer layout");

// Registration report.
struct voip_reg_status {
    char loginNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char lineId[64];
    int32_t regState; // 1 registered, 0 not
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_reg_status) == 1264 && offsetof(voip_reg_status, regState) == 204, "voip_reg_status layout");

// What a call report tells (its reqType).
enum voip_call_req : int32_t {
    VOIP_CALL_ENDED = 1,        // the call has ended
    VOIP_CALL_FAILED_EARLY = 2, // it failed or was ended before it was answered
    VOIP_CALL_FAR_RINGING = 3,  // the far end rings (outgoing call)
    VOIP_CALL_OFFERED = 4,      // an incoming call is offered; the reply decides
    VOIP_CALL_FAR_ANSWERED = 5, // the far end has answered (outgoing call)
    VOIP_CALL_FAILED = 6,       // the call failed with a status other than 200
};

// Call report and its answer.
struct voip_call_status {
    int32_t reqType; // a voip_call_req
    int32_t sipStatusCode;
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char loginNum[68];
    char sdpIp[68];
    int32_t responseType; // -1 when none
    char version[64];
    voip_format_list videoType;
    voip_format_list audioType;
};
static_assert(sizeof(voip_call_status) == 608 && offsetof(voip_call_status, responseType) == 284,
              "voip_call_status layout");

struct voip_call_res {
    int32_t status;
    int32_t sipStatusCode;
    int32_t videoDec;
    int32_t audioDec;
    int32_t streamType;
    int32_t videoPort;
    int32_t audioPort;
    voip_format_list videoType;
    voip_format_list audioType;
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_call_res) == 1340 && offsetof(voip_call_res, contentType) == 284, "voip_call_res layout");

// Incoming message report and its answer.
struct voip_msg_report {
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_msg_report) == 1196, "voip_msg_report size");

struct voip_msg_res {
    int32_t status;
    int32_t sipStatusCode;
    char contentType[32];
    char contentInfo[1024];
};
static_assert(sizeof(voip_msg_res) == 1064, "voip_msg_res size");

// DTMF report.
struct voip_dtmf_info {
    char remoteNum[68];
    char sipServerDomain[68];
    int32_t sipServerPort;
    int32_t dtmfNum; // character code of the first DTMF character
};
static_assert(sizeof(voip_dtmf_info) == 144, "voip_dtmf_info size");

#endif
