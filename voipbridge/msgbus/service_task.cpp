// voipbridge's bus receive callback: the debug family (output redirection and
// debug settings) served here, requests handed to the dispatcher. No length
// that the peer sends is trusted.
#include "tpapi_dispatch.h"

#include "vb_log.h"
#include "voipbridge_global.h"

#include <syskit/redirection.h>

#include <telengine/Debug.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kDebugRecordSize = sizeof(DEBUG_PARA_RECV);
static_assert(kDebugRecordSize == 32, "debug settings record is 32 bytes");
const char kSettingsError[] = "set main process debug info err.you can try 'setDebug -h' to help..........\n\n";

int g_fd_output = -1;
int g_fd_stdout = -1;

void redirect(char* payload, int* len)
{
    // The device path must be terminated within what arrived.
    if (*len <= 0 || !memchr(payload, '\0', size_t(*len))) {
        VB_LOG(RT_ERROR, "redirect: the device path is not a terminated text, refused\n");
        *len = 0;
        return;
    }
    if (redirection_output(payload, &g_fd_output, &g_fd_stdout) == -1) {
        DEV_DEBUG(RT_ERROR, MOD_MSGBUS_VOLCORE, "redirection_output failure.\n");
        *len = 0;
    }
}

void cancel_redirect()
{
    if (rdirection_output_cancle(&g_fd_output, &g_fd_stdout) == -1)
        DEV_DEBUG(RT_ERROR, MOD_MSGBUS_VOLCORE, "rdirection_output_cancle failure.\n");
}

// The level that the settings table in text lists for VOIPBRIDGE, or -1.
int listed_voipbridge_level(const char* text)
{
    const char* row = strstr(text, "VOIPBRIDGE");
    if (!row)
        return -1;
    char* end = nullptr;
    long level = strtol(row + strlen("VOIPBRIDGE"), &end, 10);
    return end == row + strlen("VOIPBRIDGE") ? -1 : int(level);
}

void debug_settings(char* payload, int* len)
{
    size_t received = size_t(*len);
    if (received == kDebugRecordSize && uint8_t(payload[kDebugRecordSize - 1]) == DEBUG_PARA_LIST_MODULES) {
        memset(payload, 0, received);
        print_allmodname(DEBUG_PARA_SENDBUF_SIZE, payload);
    } else {
        bool level_given = received == kDebugRecordSize && (payload[kDebugRecordSize - 1] & DEBUG_PARA_FLAG_LEVEL);
        if (received != kDebugRecordSize || set_debug_para_withcheck(payload, payload, DEBUG_PARA_SENDBUF_SIZE) == -1) {
            memset(payload, 0, received);
            if (received > 0)
                strlcpy(payload, kSettingsError, received);
        } else if (level_given) {
            // The engine follows the level that VOIPBRIDGE now has.
            int level = listed_voipbridge_level(payload);
            if (level >= 0) {
                TelEngine::debugLevel(2 * level);
                VB_LOG(RT_ERROR, "set level %d\n", level);
            }
        }
    }
    *len = 0;
    VB_LOG(RT_ERROR, "voipbridge process set debug info:\n%s\n", payload);
}

// Checks the unit's lengths against what arrived and terminates its texts;
// false when the unit cannot be served.
bool check_unit(char* payload, int len)
{
    if (len < int(TPAPI_UNIT_HEADER)) {
        VB_LOG(RT_ERROR, "request unit of %d bytes is shorter than its header, refused\n", len);
        return false;
    }
    auto* unit = reinterpret_cast<tpapi_data_unit*>(payload);
    if (unit->body_len > uint32_t(len) - TPAPI_UNIT_HEADER) {
        VB_LOG(RT_ERROR, "request unit body length %u does not match the %d bytes received, refused\n", unit->body_len,
               len);
        return false;
    }
    if (unit->body_len > TPAPI_MAX_BODY) {
        VB_LOG(RT_ERROR, "request unit body of %u bytes leaves no room for its end (at most %zu), refused\n",
               unit->body_len, TPAPI_MAX_BODY);
        return false;
    }
    unit->url[TPAPI_URL_SIZE - 1] = '\0';
    unit->body[unit->body_len] = '\0';
    return true;
}

} // namespace

int voipbridge_service_task(char* payload, int* len, unsigned load_type)
{
    VB_LOG(RT_ERROR, "voipbridge_receive_data: len:%d  load_type:0x%x \n", *len, load_type);
    switch (load_type) {
    case IPC_LOAD_DEBUG_REDIRECT: redirect(payload, len); return 0;
    case IPC_LOAD_DEBUG_REDIRECT_CANCEL: cancel_redirect(); return 0;
    case IPC_LOAD_DEBUG_SET: debug_settings(payload, len); return 0;
    case IPC_LOAD_TPAPI_REQUEST: {
        if (!check_unit(payload, *len))
            return -1;
        auto* unit = reinterpret_cast<tpapi_data_unit*>(payload);
        int result = 0;
        receive_data_analy(unit, unit, &result);
        *len = int(unit->body_len + TPAPI_UNIT_HEADER);
        return result;
    }
    default: return -1;
    }
}
