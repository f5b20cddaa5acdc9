/*
 * Answers the engine's user and status messages from two databases. The password for user.auth
 * comes from the user info file, and user.register is decided by whether the config file can
 * classify the name. The handlers keep no state and share a name filter; a call-back mode other
 * than 0 stops password answers and admits registrations without a lookup. The plugin installs
 * them once, on its first initialize call.
 */
#include "sipregsrv/sips_regfile.h"

#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"

#include <telengine/Engine.h>
#include <telengine/Mutex.h>

using namespace TelEngine;

namespace regfile {

namespace {

enum {
    // Handlers with lower numbers see a message first.
    PRIORITY = 100
};

bool answerable(const String& name)
{
    // The name general is refused like an empty one, so neither reaches a database.
    return !name.null() && name != "general";
}

// The usable password of an imported device, as the digest check's answer.
class AuthHandler : public MessageHandler {
public:
    AuthHandler() : MessageHandler("user.auth", PRIORITY, "regfile") {}
    bool received(Message& msg) override
    {
        const String& user = msg["username"];
        if (!answerable(user) || sipc_call_back_mode() != 0)
            return false;
        dev_config_info dev{};
        if (get_user_info_file()->inquire_specific_dev_config_info(user, &dev) != 0) {
            SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "find user:%s password failed\n", user.c_str());
            return false;
        }
        msg.retValue() = dev.reg_password;
        // The return value has its own copy by now, so the record on the stack can be cleared.
        std::fill(std::begin(dev.reg_password), std::end(dev.reg_password), '\0');
        return true;
    }
};

// A registration is taken for a user name of the building's numbering.
class RegistHandler : public MessageHandler {
public:
    RegistHandler() : MessageHandler("user.register", PRIORITY, "regfile") {}
    bool received(Message& msg) override
    {
        const String& user = msg["username"];
        if (!answerable(user))
            return false;
        if (sipc_call_back_mode() != 0)
            return true;
        client_type_info type{};
        // Only the success of the lookup counts; the type it fills in is dropped.
        return get_config_file()->verify_client_type(user, &type) != -1;
    }
};

class UnRegistHandler : public MessageHandler {
public:
    UnRegistHandler() : MessageHandler("user.unregister", PRIORITY, "regfile") {}
    bool received(Message& msg) override { return answerable(msg["username"]); }
};

class StatusHandler : public MessageHandler {
public:
    StatusHandler() : MessageHandler("engine.status", PRIORITY, "regfile") {}
    bool received(Message& msg) override
    {
        const String& module = msg["module"];
        if (module.null() || module == "regfile" || module == "misc") {
            // The module keeps no user sections of its own.
            msg.retValue() << "name=regfile,type=misc;users=0,create=true";
            if (msg.getBoolValue("details", true))
                msg.retValue() << ";";
            msg.retValue() << "\r\n";
        }
        // False lets the message travel on, so other modules can add their own status lines.
        return false;
    }
};

} // namespace

RegfilePlugin::RegfilePlugin() : Plugin("regfile")
{
    Output("Loaded module Registration from file");
}

RegfilePlugin::~RegfilePlugin() = default;

void RegfilePlugin::initialize()
{
    Output("Initializing module Register for file");
    // exchange sets the flag and returns its old value in one step, so a repeated call stops here
    // and no message gets a second handler.
    if (m_installed.exchange(true))
        return;
    // Installed for the life of the process.
    Engine::install(new AuthHandler);
    Engine::install(new RegistHandler);
    Engine::install(new UnRegistHandler);
    Engine::install(new StatusHandler);
}

} // namespace regfile
