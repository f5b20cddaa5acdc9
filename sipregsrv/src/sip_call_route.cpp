/*
 * Answers a routing message with a "sip/" target for the called number. The number's own
 * registration comes first, then that of the user TRANSFER, and last the address from
 * get_active_ipaddr() on port 5060. Returning false leaves the message to other handlers.
 */
#include "sipregsrv/sip_call_route.h"

#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_user_info_db.h"

#include <telengine/Debug.h>
#include <telengine/Mutex.h>

#include <cstdio>
#include <cstring>

using namespace TelEngine;

namespace SIPS {

namespace {

// Routings are served one at a time, as the module's status reports are.
Mutex s_routeMutex(false, "RegFileRoute");

bool lookupUser(const char* name, reg_user_info& user)
{
    user = reg_user_info{};
    // The struct was zeroed and one byte is held back, so a cut name still ends in a null byte.
    std::strncpy(user.user_name, name, sizeof(user.user_name) - 1);
    return get_user_info_file()->inquire_specific_user_info(&user) == 0;
}

String routeTo(const String& called, const char* host, int port)
{
    char route[64];
    // Called 101 on host h, port 5060, gives "sip/sip:101@h:5060".
    std::snprintf(route, sizeof(route), "sip/sip:%s@%s:%d", called.c_str(), host, port);
    return route;
}

} // namespace

bool RouteHandler::received(Message& msg)
{
    const String& called = msg["called"];
    if (called.null() || called == "general")
        return false;
    Lock lock(s_routeMutex);
    reg_user_info user{};
    bool found;
    // In this mode the number stands for the latest registered user and is not looked up by name;
    // if there is none, the fallback address below applies.
    if (called == "10010199999" && get_config_file()->m_single_villa)
        found = get_user_info_file()->get_lastest_reg_user_info(&user) == 0;
    else
        found = lookupUser(called.c_str(), user) || lookupUser("TRANSFER", user);
    if (found) {
        msg.retValue() = routeTo(called, user.user_ip, user.user_port);
        msg.setParam("driver", "sip");
        Debug("RegFile", DebugAll, "Routed '%s' via '%s'", called.c_str(), msg.retValue().c_str());
        return true;
    }
    char addr[16] = {0};
    if (get_config_file()->get_active_ipaddr(addr, sizeof(addr)) != 0) {
        Debug("RegFile", DebugAll, "Routed get_local_ipaddr err!!");
        return false;
    }
    msg.retValue() = routeTo(called, addr, 5060);
    msg.setParam("driver", "sip");
    std::printf("Route to [%s] .\n", msg.retValue().c_str());
    return true;
}

} // namespace SIPS
