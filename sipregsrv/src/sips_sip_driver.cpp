#include "sipregsrv/sips_sip_driver.h"

#include "sipregsrv/sips_sip_settings.h"

#include <telengine/Debug.h>

using namespace TelEngine;

sip_channel_settings& sip_settings()
{
    static sip_channel_settings settings;
    return settings;
}

namespace sips {

namespace {

std::atomic<SipServerDriver*> s_driver{nullptr};

} // namespace

SipServerDriver::SipServerDriver() : Driver("sip", "varchans")
{
    Output("Loaded module SIP Channel");
    s_driver.store(this);
}

SipServerDriver::~SipServerDriver()
{
    uninstallRelays();
    Output("Unloading module SIP Channel");
    s_driver.store(nullptr);
    // The endpoint's thread may still run at process exit: it is left alone.
}

SipServerDriver* SipServerDriver::self()
{
    return s_driver.load();
}

void SipServerDriver::initialize()
{
    Output("Initializing module SIP Channel");
    if (m_endpoint.load())
        return;
    auto* endpoint = new SipServerEndpoint(*this);
    if (!endpoint->init()) {
        delete endpoint;
        return;
    }
    m_endpoint.store(endpoint);
    endpoint->startup();
    // The channel's own relays go ahead of the engine's defaults.
    for (int id : {Halt, Progress, Update, Route})
        installRelay(id, 100);
    setup();
}

bool SipServerDriver::received(Message& msg, int id)
{
    if (id == Halt)
        if (SipCallChannel* calls = callChannel())
            calls->dropAll(msg);
    if (id == Route) {
        // A call placed on one of the channel's lines goes out through it.
        const String& called = msg["called"];
        if (called.null() || !hasLine(msg["line"]))
            return false;
        msg.retValue() = prefix().null() ? String("sip/") + called : prefix() + called;
        return true;
    }
    return Driver::received(msg, id);
}

bool SipServerDriver::msgExecute(Message& msg, String& dest)
{
    SipCallChannel* calls = callChannel();
    return calls && calls->execute(msg, dest);
}

bool SipServerDriver::hasLine(const String& line) const
{
    SipCallChannel* calls = callChannel();
    return !line.null() && calls && calls->hasLine(line);
}

} // namespace sips
