// The hand-over from the request handlers (bus thread) to the SIP door
// client (client thread): commands on the POSIX queue "/sipClientCmdMsgQ",
// and the direct call for a SIP MESSAGE.
#ifndef VOIPBRIDGE_SIP_COMMANDS_H
#define VOIPBRIDGE_SIP_COMMANDS_H

#include "voip_records.h"

#include <mqueue.h>

#include <cstddef>
#include <cstdint>

enum sip_cmd_type : int32_t {
    SIP_CMD_LOGIN = 0,
    SIP_CMD_LOGOUT = 1,
    SIP_CMD_CALL = 2,
    SIP_CMD_HANGUP = 3,
    SIP_CMD_ANSWER = 5,
};

constexpr size_t SIP_CMD_PAYLOAD_SIZE = 1848;
struct sip_cmd_msg {
    int32_t type;
    unsigned char payload[SIP_CMD_PAYLOAD_SIZE]; // the request record, zero behind it
};
static_assert(sizeof(sip_cmd_msg) == 1852 && offsetof(sip_cmd_msg, payload) == 4, "sip_cmd_msg layout");
static_assert(sizeof(voip_call_info) == SIP_CMD_PAYLOAD_SIZE && sizeof(voip_login_info) <= SIP_CMD_PAYLOAD_SIZE,
              "command payloads");

constexpr long SIP_CMD_QUEUE_DEPTH = 10;
constexpr unsigned SIP_CMD_SEND_TIMEOUT_MS = 2000;
// The queue's name is fixed by the system; the environment setting
// VOIPBRIDGE_CMD_QUEUE names another (for tests).
constexpr const char* SIP_CMD_QUEUE_NAME = "/sipClientCmdMsgQ";
constexpr const char* SIP_CMD_QUEUE_ENV = "VOIPBRIDGE_CMD_QUEUE";
const char* sip_cmd_queue_name();

// Queue a command: 0 when queued; -1 for a null record, no queue, a full
// queue after 2000 ms, or (startCall) a login that is running.
int startlogin(const voip_login_info* info);
int startLoginOut(const voip_login_info* info);
int startCall(const voip_call_info* info);
int startAnswer(const voip_call_info* info);
int startHangUp(const voip_call_info* info);

// Sends a SIP MESSAGE through the running client at once and fills answer;
// 0, or -1 (answer status -1) when there is no record or no client.
int startSendMsg(const voip_msg_info* info, voip_msg_answer* answer);
// The SIP door client installs its message sender when it runs.
using sip_message_sender = void (*)(const voip_msg_info* info, voip_msg_answer* answer);
void set_sip_message_sender(sip_message_sender sender);

// Removes a leftover queue and creates it anew: 0, or -1.
int createDataMq();
// The queue's descriptor, -1 until it exists.
mqd_t sip_cmd_queue();
// Puts a command on the queue: the send's result, or -1.
int sendDataMq(const sip_cmd_msg* msg);

#endif
