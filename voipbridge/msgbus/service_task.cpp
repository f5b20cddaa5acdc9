// voipbridge's bus receive callback: the debug family (output redirection and
// debug settings) served by libsyskit's debug control, requests handed to the
// dispatcher. No length that the peer sends is trusted.
#include "tpapi_dispatch.h"

#include "vb_log.h"
#include "voipbridge_global.h"

#include <syskit/debug_control.h>

#include <telengine/Debug.h>

#include <stdlib.h>
#include <string.h>

namespace {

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

// The engine follows the level that VOIPBRIDGE now has.
void follow_voipbridge_level(const char* table)
{
    int level = listed_voipbridge_level(table);
    if (level >= 0) {
        TelEngine::debugLevel(2 * level);
        VB_LOG(RT_ERROR, "set level %d\n", level);
    }
}

const debug_control_profile kDebugProfile = {
    MOD_MSGBUS_VOLCORE, MOD_VOIPBRIDGE, "voipbridge process",
    "set main process debug info err.you can try 'setDebug -h' to help..........\n\n", follow_voipbridge_level};

debug_control g_debug_control(kDebugProfile);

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
    if (g_debug_control.serve(load_type, payload, len))
        return 0;
    switch (load_type) {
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
