/*
 * Ties the call code to the SIP driver and the engine. The object registers itself as the driver's
 * call channel and as the host of the SIP lines, and its first initialize() installs the message
 * handlers. INVITEs, in-dialog requests and placed calls pass through to SipCalls with this object
 * as host; the host methods in turn give that code the SIP engine, the socket and the parties of
 * its messages. Those come from the driver's endpoint, which can be null, so each use tests it
 * first.
 */
#include "sipregsrv/sip_call_channel.h"

#include "sipregsrv/sip_call_dispatch.h"
#include "sipregsrv/sip_call_route.h"
#include "sipregsrv/sip_line.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_sip_settings.h"
#include "sipregsrv/sips_user_info_db.h"

#include <telengine/Engine.h>
#include <telengine/Time.h>

#include <cstring>

using namespace TelEngine;

namespace SIPS {

namespace {

// Line timers on the engine's second tick; the message goes on to others.
class LineTimer : public MessageHandler {
public:
    LineTimer() : MessageHandler("engine.timer", 90, "sip-lines") {}
    bool received(Message&) override
    {
        SipLines::onTimer(Time::now());
        return false;
    }
};

} // namespace

SipServerCalls::SipServerCalls(sips::SipServerDriver& driver) : Plugin("sipcalls"), m_driver(driver)
{
    const sip_channel_settings& s = sip_settings();
    m_settings.realm = s.realm.c_str();
    m_settings.maxForwards = s.maxforwards;
    SipLines::setHost(this);
    m_driver.setCallChannel(this);
}

// The driver is declared before this object in sipServer.cpp and so is destroyed after it; its
// pointer has to be taken back here or it would dangle.
SipServerCalls::~SipServerCalls()
{
    m_driver.setCallChannel(nullptr);
}

void SipServerCalls::initialize()
{
    // exchange() returns the old value, so the first call alone sees false and installs the
    // handlers; a repeated call must not install a second set.
    if (m_installed.exchange(true))
        return;
    // Installed for the life of the process.
    Engine::install(new UserHandler);
    Engine::install(new LineTimer);
    Engine::install(new RouteHandler);
}

void SipServerCalls::invite(SIPEvent* event, SIPTransaction* trans)
{
    SipCalls::invite(*this, event, trans);
}

// False means that no call took the request: the transaction is then still unanswered and left to
// the driver.
bool SipServerCalls::inDialog(SIPEvent*, SIPTransaction* trans)
{
    return SipCalls::inDialog(*this, trans);
}

bool SipServerCalls::execute(Message& msg, String& dest)
{
    return SipCalls::execute(*this, msg, dest);
}

void SipServerCalls::dropAll(Message& msg)
{
    m_driver.dropAll(msg);
    SipLines::clear();
}

bool SipServerCalls::hasLine(const String& name) const
{
    return SipLines::find(name) != nullptr;
}

bool SipServerCalls::lineLocalSide(const String& host, int port, const String& requestUri, String& localAddr,
                                   int& localPort) const
{
    return SipLines::localSide(host, port, requestUri, localAddr, localPort);
}

SIPEngine* SipServerCalls::sipEngine()
{
    sips::SipServerEndpoint* ep = m_driver.endpoint();
    return ep ? ep->engine() : nullptr;
}

Socket* SipServerCalls::sipSocket()
{
    sips::SipServerEndpoint* ep = m_driver.endpoint();
    return ep ? ep->socket() : nullptr;
}

// Without a line, or with a line that has no local address yet, the endpoint gets null for the
// local address. Credentials go on only after the party is made; on false the message must not be
// sent as if it had one.
bool SipServerCalls::makeParty(SIPMessage* msg, const String& host, int port, const YateSIPLine* line)
{
    sips::SipServerEndpoint* ep = m_driver.endpoint();
    if (!ep)
        return false;
    const char* localAddr = line && !line->localAddr().null() ? line->localAddr().c_str() : nullptr;
    int localPort = line ? line->localPort() : 0;
    if (!ep->makeParty(msg, host.null() ? nullptr : host.c_str(), port, localAddr, localPort))
        return false;
    if (line)
        line->applyCredentials(msg);
    return true;
}

bool SipServerCalls::isOwnSocket(const String& host, int port)
{
    sips::SipServerEndpoint* ep = m_driver.endpoint();
    return ep && reachesSocket(host, port, ep->address(), ep->port());
}

// A failed mode query counts as not hooked.
bool SipServerCalls::rawSdpAnswers()
{
    bool hooked = false;
    return sipc_call_back_mode(&hooked) == 0 && hooked;
}

// Gives an address only in hooked mode and for a registered caller other than the station's own
// number; otherwise addr keeps what it held.
bool SipServerCalls::callerAddress(const String& caller, String& addr)
{
    bool hooked = false;
    if (sipc_call_back_mode(&hooked) != 0 || !hooked || caller.null() ||
        caller == get_config_file()->own_number().c_str())
        return false;
    reg_user_info user{};
    std::strncpy(user.user_name, caller.c_str(), sizeof(user.user_name) - 1);
    if (get_user_info_file()->inquire_specific_user_info(&user) != 0)
        return false;
    addr = user.user_ip;
    return true;
}

} // namespace SIPS
