/*
 * Connects the SIP service to the message bus in both directions. Incoming messages enter at
 * sips_service_task, which offers them to the debug control first and then picks by load type
 * between clearing users, a tools command and a settings record for the config file. Outgoing
 * requests are checked by their public function, then framed and sent by send_request from one
 * shared buffer whose mutex lets a single request through at a time. Answers land in a reply_area
 * on the caller's stack, so they are read after the lock is released.
 */
#include "sipregsrv/sips_ipc.h"

#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"

#include <syskit/debug_control.h>

#include <msgbus/msgbus.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define IPC_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, __VA_ARGS__)

namespace {

const debug_control_profile kDebugProfile = {
    MOD_NETPRO_SIPS, MOD_NETPRO_SIPS, "sip server process",
    "set sip server process debug info err.you can try 'setDebug -h' to help..........\n\n", nullptr};

debug_control g_debug_control(kDebugProfile);

// Starts zeroed, with the length word filled in before the exchange. Afterwards payload_len caps
// that word at the bytes behind the header, so an oversized length cannot lead a reader past the
// array.
struct reply_area {
    alignas(4) unsigned char bytes[SIPS_IPC_REPLY_AREA] = {};

    reply_area() { frame()->data_len = SIPS_IPC_REPLY_AREA - 12; }
    msgbus_frame* frame() { return reinterpret_cast<msgbus_frame*>(bytes); }
    // Payload length as the answer's length word gives it, within the area.
    size_t payload_len() { return std::min<size_t>(frame()->data_len, SIPS_IPC_REPLY_AREA - SIPS_IPC_FRAME_HEADER); }
};

// Builds one request frame in the zeroed area and sends it under the buffer's lock.
int send_request(sips_ipc_req_buf* buf, uint32_t load_type, const void* payload, size_t len, reply_area* reply,
                 int timeout_ms)
{
    // Held until msgbus_send_data returns, because the frame lives in the shared area. A request
    // waiting for its answer therefore delays other senders. The length is not checked here:
    // callers must ensure it fits behind the header.
    std::lock_guard<std::mutex> lock(buf->mutex);
    // Removes what a longer earlier request left behind the new payload.
    std::memset(buf->area, 0, sizeof(buf->area));
    auto* frame = reinterpret_cast<msgbus_frame*>(buf->area);
    frame->load_type = load_type;
    frame->data_len = static_cast<uint32_t>(len);
    if (len)
        std::memcpy(buf->area + SIPS_IPC_FRAME_HEADER, payload, len);
    return msgbus_send_data(IPC_MODULE_MAIN, frame, reply ? reply->frame() : nullptr, timeout_ms);
}

// A record arrives whole or is refused.
template <typename Record> const Record* record_of(const char* payload, int len, unsigned int load_type)
{
    // The size is cast to int so that a negative length is refused; compared as unsigned, -1 would
    // pass as a huge value. Longer payloads are accepted and the excess ignored.
    if (!payload || len < static_cast<int>(sizeof(Record))) {
        IPC_LOG("short payload for load type:%x\n", load_type);
        return nullptr;
    }
    return reinterpret_cast<const Record*>(payload);
}

void apply_setting(char* payload, int len, unsigned int load_type)
{
    config_file* config = get_config_file();
    switch (load_type) {
    case SIPS_LOAD_DEVICE_ID:
        if (auto* r = record_of<device_id_param>(payload, len, load_type))
            config->set_device_id_param(r);
        break;
    case SIPS_LOAD_TIME_CONFIG:
        if (auto* r = record_of<time_config>(payload, len, load_type))
            config->set_time_config(r);
        break;
    case SIPS_LOAD_LOCK_NUM:
        if (auto* r = record_of<uint32_t>(payload, len, load_type))
            config->set_dev_lock_num(*r);
        break;
    case SIPS_LOAD_SECURITY:
        if (auto* r = record_of<security_param>(payload, len, load_type))
            config->set_security_param(r);
        break;
    case SIPS_LOAD_DST:
        if (auto* r = record_of<dst_param>(payload, len, load_type))
            config->set_dst_param(r);
        break;
    case SIPS_LOAD_ACTIVE_NET_IF:
        if (auto* r = record_of<uint32_t>(payload, len, load_type))
            config->set_acive_net_if(*r);
        break;
    case SIPS_LOAD_IMPORT_DEV_EVENT:
        if (auto* r = record_of<import_dev_event>(payload, len, load_type)) {
            // Works on a copy because the record is const and both strings need a forced
            // terminator. A name filling its whole array loses its last byte. The copy holds a
            // password, so it is wiped after use.
            import_dev_event event = *r;
            event.reg_name[sizeof(event.reg_name) - 1] = '\0';
            event.reg_password[sizeof(event.reg_password) - 1] = '\0';
            config->update_import_dev_event(&event);
            std::memset(&event, 0, sizeof(event));
        }
        break;
    case SIPS_LOAD_PRINT_DATA:
        if (auto* r = record_of<uint32_t>(payload, len, load_type))
            config->print_data(r);
        break;
    }
}

} // namespace

// Created on first use, which the language makes thread-safe, and never deleted, so the pointer
// stays valid for threads still running at exit.
sips_ipc_req_buf* get_sips_ipc_req_buf()
{
    static sips_ipc_req_buf* buf = new sips_ipc_req_buf();
    return buf;
}

int sips_ipc_init()
{
    return msgbus_init("sipregsrv", IPC_MODULE_SIPREGSRV, sips_service_task);
}

// The payload is both input and output: the command word is rewritten in host byte order, and for
// the detail log command the answer text replaces the whole message, with len set to its length
// without the terminator. The buffer must therefore hold MSGBUS_MAX_PAYLOAD bytes.
int sips_parse_tools_cmd(char* payload, int* len)
{
    if (!payload || !len) {
        IPC_LOG("invalid recv info\n");
        return -1;
    }
    // Only the part before the value is required; an empty value reads as 0 and switches the
    // detail log off.
    if (*len < static_cast<int>(offsetof(sips_tools_cmd, value))) {
        IPC_LOG("short payload for load type:%x\n", SIPS_LOAD_TOOLS_CMD);
        return -1;
    }
    uint32_t command;
    // Copied bytewise, so the payload needs no particular alignment.
    std::memcpy(&command, payload + offsetof(sips_tools_cmd, command_be), sizeof(command));
    command = ntohl(command);
    std::memcpy(payload + offsetof(sips_tools_cmd, command_be), &command, sizeof(command));
    if (command != SIPS_TOOLS_DETAIL_LOG) {
        IPC_LOG("sips process unsupported serial cmd:%d\n", static_cast<int>(command));
        return 0;
    }
    char value[sizeof(sips_tools_cmd::value)] = {};
    // One byte less than the array is copied at most, which keeps a terminator for strtol. "1"
    // switches on; "0" or "abc" switches off.
    const int value_len =
        std::min<int>(*len - static_cast<int>(offsetof(sips_tools_cmd, value)), static_cast<int>(sizeof(value)) - 1);
    std::memcpy(value, payload + offsetof(sips_tools_cmd, value), static_cast<size_t>(value_len));
    const bool on = std::strtol(value, nullptr, 10) != 0;
    get_config_file()->m_detail_log = on ? 1 : 0;
    *len = std::snprintf(payload, MSGBUS_MAX_PAYLOAD, "%s sip server detail info\n", on ? "enable" : "disable");
    return 0;
}

int sips_service_task(char* payload, int* len, unsigned int load_type)
{
    if (g_debug_control.serve(load_type, payload, len))
        return 0;
    switch (load_type) {
    case SIPS_LOAD_CLEAR_REG_USER:
        if (get_user_info_file()->clear_reg_user_info() != 0)
            IPC_LOG("clear reg user info failed.\n");
        return 0;
    case SIPS_LOAD_TOOLS_CMD: sips_parse_tools_cmd(payload, len); return 0;
    // These cases must match those in apply_setting: a type added only here is accepted but
    // changes nothing, and one added only there is logged as unknown.
    case SIPS_LOAD_DEVICE_ID:
    case SIPS_LOAD_TIME_CONFIG:
    case SIPS_LOAD_LOCK_NUM:
    case SIPS_LOAD_SECURITY:
    case SIPS_LOAD_DST:
    case SIPS_LOAD_ACTIVE_NET_IF:
    case SIPS_LOAD_IMPORT_DEV_EVENT:
    case SIPS_LOAD_PRINT_DATA: apply_setting(payload, *len, load_type); return 1;
    default: IPC_LOG("unknown load type:%x\n", load_type); return 1;
    }
}

int send_sips_update_cipher_req(sips_ipc_req_buf* buf, const unsigned char* payload, int len)
{
    // Rejecting len <= 0 comes before the cast to size_t in the send, where a negative value would
    // become enormous.
    if (!buf || !payload || len <= 0 || len > SIPS_IPC_REQ_AREA - SIPS_IPC_FRAME_HEADER) {
        IPC_LOG("invalid cipher info\n");
        return -1;
    }
    return send_request(buf, SIPS_LOAD_UPDATE_CIPHER, payload, static_cast<size_t>(len), nullptr, 0);
}

int get_sips_init_param(sips_ipc_req_buf* buf, sips_init_param* dest)
{
    if (!buf || !dest) {
        IPC_LOG("invalid sips init param\n");
        return -1;
    }
    reply_area reply;
    const int rc = send_request(buf, SIPS_LOAD_GET_INIT_PARAM, nullptr, 0, &reply, -1);
    // Copied whatever the result, so dest is overwritten on failure too, and callers must check
    // the return code before using it.
    std::memcpy(dest, reply.bytes + SIPS_IPC_FRAME_HEADER, sizeof(*dest));
    return rc;
}

int get_sips_reg_password(sips_ipc_req_buf* buf, const char* stored, std::string* result)
{
    if (!buf || !stored || !result)
        return -1;
    // Cleared before the length check and the exchange, so a failure from here on leaves an empty
    // string and not an old password.
    result->clear();
    const size_t len = std::strlen(stored);
    if (len == 0 || len > SIPS_IPC_REQ_AREA - SIPS_IPC_FRAME_HEADER) {
        IPC_LOG("invalid stored password length %d\n", static_cast<int>(len));
        return -1;
    }
    reply_area reply;
    const int rc = send_request(buf, SIPS_LOAD_GET_REG_PASSWORD, stored, len, &reply, SIPS_REG_PASSWORD_TIMEOUT_MS);
    if (rc == 0) {
        const char* text = reinterpret_cast<const char*>(reply.bytes + SIPS_IPC_FRAME_HEADER);
        // Stops at a zero byte or at the capped length, so an answer without a terminator is still
        // read within bounds.
        result->assign(text, strnlen(text, reply.payload_len()));
    }
    std::memset(reply.bytes, 0, sizeof(reply.bytes));
    return rc;
}
