// The SIP server channel as an engine driver ("sip/"): starts the endpoint,
// holds the place where the call channel plugs in, and relays the engine
// messages the channel needs.
#ifndef SIPREGSRV_SIPS_SIP_DRIVER_H
#define SIPREGSRV_SIPS_SIP_DRIVER_H

#include "sipregsrv/sips_sip_endpoint.h"

#include <telengine/Driver.h>

#include <atomic>

namespace sips {

// What the endpoint hands to the call channel: new INVITEs, re-INVITEs and
// the requests of a call's dialog, and the engine's "call.execute".
class SipCallChannel {
public:
    // An INVITE transaction (new call or re-INVITE); the channel answers it.
    virtual void invite(TelEngine::SIPEvent* event, TelEngine::SIPTransaction* trans) = 0;
    // BYE, CANCEL, REFER, or INFO with a body; false when no call has the
    // transaction's Call-ID (the endpoint then answers 481).
    virtual bool inDialog(TelEngine::SIPEvent* event, TelEngine::SIPTransaction* trans) = 0;
    // An outgoing call to dest ("call.execute" for "sip/").
    virtual bool execute(TelEngine::Message& msg, TelEngine::String& dest) = 0;
    // Engine halt: every call dropped.
    virtual void dropAll(TelEngine::Message& msg) = 0;
    // Whether a line of that name exists.
    virtual bool hasLine(const TelEngine::String& name) const { return false; }
    // The local side of the line whose server is host:port and whose user
    // the request URI names (any user when it names none): requests from
    // that server are answered from it. False when no such line has a local port.
    virtual bool lineLocalSide(const TelEngine::String& host, int port, const TelEngine::String& requestUri,
                               TelEngine::String& localAddr, int& localPort) const
    {
        return false;
    }

protected:
    ~SipCallChannel() = default;
};

class SipServerDriver : public TelEngine::Driver {
public:
    SipServerDriver();
    ~SipServerDriver() override;
    void initialize() override;
    bool received(TelEngine::Message& msg, int id) override;
    bool msgExecute(TelEngine::Message& msg, TelEngine::String& dest) override;
    bool hasLine(const TelEngine::String& line) const override;

    // The driver of the process; null before it is built.
    static SipServerDriver* self();
    // Null until the first successful initialisation.
    SipServerEndpoint* endpoint() const { return m_endpoint.load(); }
    SipCallChannel* callChannel() const { return m_calls.load(); }
    // The call channel plugs in here (before or after initialisation).
    void setCallChannel(SipCallChannel* calls) { m_calls.store(calls); }

private:
    std::atomic<SipServerEndpoint*> m_endpoint{nullptr};
    std::atomic<SipCallChannel*> m_calls{nullptr};
};

} // namespace sips

#endif
