// The engine's default client logic over SIP: it carries out the client's
// account, call and registration-information actions and its "msg.execute"
// messages, and reports registrations and MESSAGE traffic to Client::s_client.
#pragma once

#include <telengine/Client.h>
#include <telengine/client/sip_agent.h>
#include <telengine/client/sip_driver.h>

#include <memory>

namespace TelEngine {

class SipClient {
public:
    SipClient();
    ~SipClient();
    SipClient(const SipClient&) = delete;
    SipClient& operator=(const SipClient&) = delete;

    // Starts the SIP agent on addr:port (0: any) and installs the driver,
    // the client logic and the message handler.
    bool start(const char* addr = "0.0.0.0", int port = 0);
    void stop();
    SipAgent& agent() { return m_agent; }

private:
    class Logic;
    class MessageExecute;
    void registrationReport(const String& account, bool registered, const SipBody& answer, const String& to);
    int incomingMessage(const NamedList& message, SipBody& answer);

    SipAgent m_agent;
    std::unique_ptr<SipDriver> m_driver;
    std::unique_ptr<Logic> m_logic;
    std::unique_ptr<MessageExecute> m_msgExecute;
};

} // namespace TelEngine
