// SIP lines: accounts the channel registers with outside SIP servers
// ("user.login"), kept registered and alive by themselves, their state
// reported with "user.notify"; calls can be placed on them.
#ifndef SIPREGSRV_SIP_LINE_H
#define SIPREGSRV_SIP_LINE_H

#include "sipregsrv/sip_call_host.h"
#include "sipregsrv/sips_sip_endpoint.h"

#include <telengine/Message.h>
#include <telengine/MessageHandler.h>
#include <telengine/sip/sip.h>

#include <cstdint>

namespace SIPS {

// What a call reads of its line.
struct SipLineInfo {
    TelEngine::String registrar;
    TelEngine::String user;
    TelEngine::String domain;
    TelEngine::String description;
    TelEngine::String localAddr;
    bool detect = false;
};

// The line a request came in on: its name, user and local address.
struct SipLineMatch {
    TelEngine::String name;
    TelEngine::String user;
    TelEngine::String local;
};

class YateSIPLine : public TelEngine::String, public sips::SipTransactionOwner {
public:
    // A line of that account; it joins the line list.
    YateSIPLine(SipCallHost& sip, const TelEngine::String& name);
    // Leaves the list and unregisters.
    ~YateSIPLine() override;
    void* getObject(const TelEngine::String& name) const override;

    // Applies a "user.login" message.
    void update(const TelEngine::Message& msg);
    void login();
    void logout();
    void onTimer(uint64_t now);
    // An event of the line's REGISTER; always false, so the stack goes on with it.
    bool handleEvent(TelEngine::SIPEvent* ev);
    bool processEvent(TelEngine::SIPEvent* ev) override { return handleEvent(ev); }
    // Lines live until SipLines::clear(), which the endpoint's thread does not race.
    void release() override {}
    // The digest credentials of requests sent on the line.
    void applyCredentials(TelEngine::SIPMessage* msg) const;

    bool registered() const { return m_registered; }
    bool localDetect() const { return m_localDetect; }
    // The outbound proxy when set, else the party of the last registration.
    const TelEngine::String& serverAddr() const { return m_outbound.null() ? m_partyAddr : m_outbound; }
    int serverPort() const { return m_partyPort; }
    const TelEngine::String& localAddr() const { return m_localAddr; }
    int localPort() const { return m_localPort; }
    const TelEngine::String& registrar() const { return m_registrar; }
    const TelEngine::String& user() const { return m_username; }
    const TelEngine::String& domain() const { return m_domain; }
    const TelEngine::String& description() const { return m_display; }
    uint64_t resendTime() const { return m_resend; }
    uint64_t keepaliveTime() const { return m_keepalive; }

private:
    TelEngine::SIPMessage* makeRegister(int expires);
    // Sets field to value, logging the line out first when it changes.
    bool changeValue(TelEngine::String& field, const TelEngine::String& value);
    void learnLocalAddress(const TelEngine::SIPMessage* answer);
    void setValid(bool valid, const char* reason = nullptr);
    void sendKeepalive(uint64_t now);
    void releaseTransaction();
    void keepaliveFrom(uint64_t now);

    SipCallHost& m_sip;
    TelEngine::String m_registrar;
    TelEngine::String m_username;
    TelEngine::String m_authname;
    TelEngine::String m_password;
    TelEngine::String m_outbound;
    TelEngine::String m_domain;
    TelEngine::String m_display;
    uint64_t m_resend = 0;
    uint64_t m_keepalive = 0;
    int m_interval = 600;
    int m_alive = 0;
    TelEngine::SIPTransaction* m_tr = nullptr;
    bool m_registered = false;
    TelEngine::String m_localAddr;
    TelEngine::String m_partyAddr;
    int m_localPort = 0;
    int m_partyPort = 0;
    bool m_localDetect = false;
};

// The line list. Lines are looked up and changed under the mutex of the
// host's driver, which serialises the work of one line across threads.
class SipLines {
public:
    static void setHost(SipCallHost* host);
    // The line of that name (not referenced: lines live until clear()), or null.
    static YateSIPLine* find(const TelEngine::String& name);
    static bool info(const TelEngine::String& name, SipLineInfo& out);
    // The line exists and is registered.
    static bool isValid(const TelEngine::String& name);
    // The first line whose server is host:port and whose user is user (any
    // user when empty).
    static bool matchParty(const TelEngine::String& host, int port, const TelEngine::String& user, SipLineMatch& line);
    // The local address and port (not 0) of the line whose server is
    // host:port and whose user the request URI names; false when none.
    static bool localSide(const TelEngine::String& host, int port, const TelEngine::String& requestUri,
                          TelEngine::String& localAddr, int& localPort);
    static void onTimer(uint64_t now);
    // "user.login": false unless the protocol is "sip" and an account is named.
    static bool userLogin(const TelEngine::Message& msg);
    // Logs every line out and destroys it.
    static void clear();
    static unsigned count();

private:
    friend class YateSIPLine;
    static void add(YateSIPLine* line);
    static void remove(YateSIPLine* line);
};

// "user.login" at priority 150.
class UserHandler : public TelEngine::MessageHandler {
public:
    UserHandler() : MessageHandler("user.login", 150) {}
    bool received(TelEngine::Message& msg) override { return SipLines::userLogin(msg); }
};

} // namespace SIPS

#endif
