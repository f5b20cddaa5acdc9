#include "sip_commands.h"

#include "voipbridge_global.h"

#include <telengine/Debug.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <vbthreads/vbthreads.h>

namespace {

constexpr const char* kFacility = "ZarqDoorClient";
std::atomic<mqd_t> g_queue{mqd_t(-1)};
std::atomic<sip_message_sender> g_message_sender{nullptr};

int queue_command(sip_cmd_type type, const void* record, size_t size)
{
    sip_cmd_msg msg;
    memset(&msg, 0, sizeof msg);
    msg.type = type;
    memcpy(msg.payload, record, size);
    return sendDataMq(&msg) == 0 ? 0 : -1;
}

} // namespace

const char* sip_cmd_queue_name()
{
    const char* name = getenv(SIP_CMD_QUEUE_ENV);
    return name && *name ? name : SIP_CMD_QUEUE_NAME;
}

int startlogin(const voip_login_info* info)
{
    if (!info) {
        TelEngine::Debug(kFacility, 0, "startlogin para error");
        return -1;
    }
    int queued = queue_command(SIP_CMD_LOGIN, info, sizeof *info);
    voipbridge_global_lock();
    get_voipbridge_global()->lastLogin = *info;
    voipbridge_global_unlock();
    return queued;
}

int startLoginOut(const voip_login_info* info)
{
    if (!info) {
        TelEngine::Debug(kFacility, 0, "startLoginOut para error");
        return -1;
    }
    return queue_command(SIP_CMD_LOGOUT, info, sizeof *info);
}

int startCall(const voip_call_info* info)
{
    if (!info) {
        TelEngine::Debug(kFacility, 0, "startCall para error");
        return -1;
    }
    if (login_busy_trylock() != 0) {
        TelEngine::Debug(kFacility, 0, "sipClient loging busying!!!");
        return -1;
    }
    int queued = queue_command(SIP_CMD_CALL, info, sizeof *info);
    login_busy_unlock();
    return queued;
}

int startAnswer(const voip_call_info* info)
{
    if (!info)
        return -1;
    return queue_command(SIP_CMD_ANSWER, info, sizeof *info);
}

int startHangUp(const voip_call_info* info)
{
    if (!info) {
        TelEngine::Debug(kFacility, 0, "startHangUp para error");
        return -1;
    }
    return queue_command(SIP_CMD_HANGUP, info, sizeof *info);
}

void set_sip_message_sender(sip_message_sender sender)
{
    g_message_sender = sender;
}

int startSendMsg(const voip_msg_info* info, voip_msg_answer* answer)
{
    sip_message_sender sender = g_message_sender;
    if (!info || !sender) {
        TelEngine::Debug(kFacility, 0, "no SIP client to send the message");
        if (answer)
            answer->status = -1;
        return -1;
    }
    sender(info, answer);
    return 0;
}

int createDataMq()
{
    const char* name = sip_cmd_queue_name();
    g_queue = mqd_t(-1);
    mqUnlink(name);
    mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = SIP_CMD_QUEUE_DEPTH;
    attr.mq_msgsize = sizeof(sip_cmd_msg);
    mqd_t q = mqOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    if (q == mqd_t(-1)) {
        TelEngine::Debug(kFacility, 0, "createDataMq Fali: errno %d", errno);
        return -1;
    }
    g_queue = q;
    return 0;
}

mqd_t sip_cmd_queue()
{
    return g_queue;
}

int sendDataMq(const sip_cmd_msg* msg)
{
    if (!msg) {
        TelEngine::Debug(kFacility, 0, "have none msg info");
        return -1;
    }
    mqd_t q = g_queue;
    if (q == mqd_t(-1)) {
        TelEngine::Debug(kFacility, 0, "create msgq fail");
        return -1;
    }
    mq_attr attr;
    memset(&attr, 0, sizeof attr);
    mqGetAttr(q, &attr);
    TelEngine::Debug(kFacility, 1, "mq attr nums:%ld", long(attr.mq_curmsgs));
    int sent = mqSend(q, reinterpret_cast<const char*>(msg), sizeof *msg, SIP_CMD_SEND_TIMEOUT_MS, 0);
    if (sent != 0)
        TelEngine::Debug(kFacility, 0, "command %d not queued within %u ms, dropped", msg->type,
                         SIP_CMD_SEND_TIMEOUT_MS);
    return sent;
}
