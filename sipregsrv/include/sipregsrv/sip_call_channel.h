// The calls and lines plugged into the SIP server channel: what the driver
// and its endpoint hand them, the lines' "user.login" and timers, and the
// routing of calls to the registered devices ("call.route").
#ifndef SIPREGSRV_SIP_CALL_CHANNEL_H
#define SIPREGSRV_SIP_CALL_CHANNEL_H

#include "sipregsrv/sip_call_host.h"
#include "sipregsrv/sips_sip_driver.h"

#include <telengine/Plugin.h>

#include <atomic>

namespace SIPS {

class SipServerCalls : public TelEngine::Plugin, public sips::SipCallChannel, public SipCallHost {
public:
    // Plugs itself into driver at once; its handlers are installed when the engine starts.
    explicit SipServerCalls(sips::SipServerDriver& driver);
    ~SipServerCalls() override;
    void initialize() override;

    void invite(TelEngine::SIPEvent* event, TelEngine::SIPTransaction* trans) override;
    bool inDialog(TelEngine::SIPEvent* event, TelEngine::SIPTransaction* trans) override;
    bool execute(TelEngine::Message& msg, TelEngine::String& dest) override;
    void dropAll(TelEngine::Message& msg) override;
    bool hasLine(const TelEngine::String& name) const override;
    bool lineLocalSide(const TelEngine::String& host, int port, const TelEngine::String& requestUri,
                       TelEngine::String& localAddr, int& localPort) const override;

    TelEngine::SIPEngine* sipEngine() override;
    TelEngine::Driver* sipDriver() override { return &m_driver; }
    bool makeParty(TelEngine::SIPMessage* msg, const TelEngine::String& host, int port,
                   const YateSIPLine* line) override;
    TelEngine::Socket* sipSocket() override;
    const SipCallSettings& callSettings() const override { return m_settings; }
    bool callerAddress(const TelEngine::String& caller, TelEngine::String& addr) override;
    bool isOwnSocket(const TelEngine::String& host, int port) override;
    bool rawSdpAnswers() override;

private:
    sips::SipServerDriver& m_driver;
    SipCallSettings m_settings;
    std::atomic<bool> m_installed{false};
};

} // namespace SIPS

#endif
