/*
 * Answers the debug messages in the buffer they arrived in: serve picks a handler by load type,
 * and the handler reads the request from the payload and may overwrite it with its answer. The
 * received length bounds what is read as the request. The descriptors that a redirection fills in
 * are the ones its cancel works on, so both messages must reach the same object.
 */
#include <syskit/debug_control.h>
#include <syskit/redirection.h>

#include <msgbus/msgbus_ids.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// What of the payload may be read and rewritten: the bytes that arrived,
// within the receive buffer.
size_t received_bytes(int len)
{
    // A negative length counts as 0, and 5000 is cut to 4096.
    return std::min<size_t>(len > 0 ? size_t(len) : 0, DEBUG_PARA_SENDBUF_SIZE);
}

} // namespace

bool debug_control::serve(unsigned load_type, char* payload, int* len)
{
    switch (load_type) {
    case IPC_LOAD_DEBUG_REDIRECT: redirect(payload, len); return true;
    case IPC_LOAD_DEBUG_REDIRECT_CANCEL: cancel_redirect(); return true;
    case IPC_LOAD_DEBUG_SET: apply_settings(payload, len); return true;
    // False means only that the load type is foreign; a refused or failed request still returns
    // true.
    default: return false;
    }
}

void debug_control::redirect(char* payload, int* len)
{
    // The device path must be terminated within what arrived.
    if (!payload || !memchr(payload, '\0', received_bytes(*len))) {
        DEV_DEBUG(RT_ERROR, profile_.failure_module, "redirect: the device path is not a terminated text, refused\n");
        *len = 0;
        return;
    }
    if (redirection_output(payload, &fd_output_, &fd_stdout_) == -1) {
        DEV_DEBUG(RT_ERROR, profile_.failure_module, "redirection_output failure.\n");
        *len = 0;
    }
}

// Touches neither payload nor length, so both stay as they arrived.
void debug_control::cancel_redirect()
{
    if (rdirection_output_cancle(&fd_output_, &fd_stdout_) == -1)
        DEV_DEBUG(RT_ERROR, profile_.failure_module, "rdirection_output_cancle failure.\n");
}

void debug_control::apply_settings(char* payload, int* len)
{
    if (payload) {
        const size_t room = received_bytes(*len);
        // The record is read only when all of it arrived; bytes behind it are
        // not part of it.
        const bool whole = room >= sizeof(DEBUG_PARA_RECV);
        // Taken out now because the settings call below writes its table over the record.
        const uint8_t flags = whole ? uint8_t(payload[offsetof(DEBUG_PARA_RECV, flags)]) : 0;
        // Tested first, since 0xFF also contains the level bit.
        if (flags == DEBUG_PARA_LIST_MODULES) {
            // print_allmodname appends to text already present, so the record must be cleared
            // beforehand.
            memset(payload, 0, room);
            print_allmodname(DEBUG_PARA_SENDBUF_SIZE, payload);
        } else if (!whole || set_debug_para_withcheck(payload, payload, DEBUG_PARA_SENDBUF_SIZE) == -1) {
            memset(payload, 0, room);
            if (room > 0)
                snprintf(payload, room, "%s", profile_.settings_error);
        } else if ((flags & DEBUG_PARA_FLAG_LEVEL) && profile_.level_applied) {
            profile_.level_applied(payload);
        }
        DEV_DEBUG(RT_ERROR, profile_.settings_module, "%s set debug info:\n%s\n", profile_.process_name, payload);
    }
    *len = 0;
}
