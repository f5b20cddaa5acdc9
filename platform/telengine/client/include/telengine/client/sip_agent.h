// The SIP user agent of the client: one UDP socket, an event thread that
// runs the SIP stack, account registrations and MESSAGE exchanges.
#pragma once

#include <telengine/NamedList.h>
#include <telengine/sip/udp.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace TelEngine {

struct SipAccountSettings {
    String user;   // authentication name
    String number; // account number, the user part the registrar knows
    String password;
    String host;
    int port = 5060;
    int interval = 600; // registration interval asked for, seconds
    String description;

    // "sip:number@host:port", the account as reports name it.
    String account() const;
};

// A body that travels with a request or came with an answer.
struct SipBody {
    String type;
    String text;
};

class SipAgent : public SIPEngine {
public:
    // account "sip:number@host:port", registered, the answer's body and its
    // To header (display name, then <sip:user@host:port>).
    using RegistrationReport =
        std::function<void(const String& account, bool registered, const SipBody& answer, const String& to)>;
    // A MESSAGE answer: "code", "to", "Call-ID", "xsip_type", "xsip_body".
    using MessageAnswer = std::function<void(const NamedList& answer)>;
    // An incoming MESSAGE ("to" the sender as <sip:user@host:port>, "from",
    // "Call-ID", "xsip_type", "xsip_body"); returns the status to answer
    // with and fills the answer's body.
    using IncomingMessage = std::function<int(const NamedList& message, SipBody& answer)>;
    // An event of a call (INVITE, ACK, BYE, CANCEL, INFO and their answers);
    // true when the handler took it.
    using DialogHandler = std::function<bool(SIPEvent* event)>;

    SipAgent();
    ~SipAgent() override;

    // Binds addr:port (0: any free port) and starts the event thread.
    bool start(const char* addr = "0.0.0.0", int port = 0);
    void stop();
    int port() const { return m_ep.port(); }
    int socket() { return m_ep.socket().handle(); }

    void onRegistration(RegistrationReport report);
    void onMessage(IncomingMessage handler);
    void onDialog(DialogHandler handler);

    // Registers the account (again, when known), with the extra body;
    // the outcome is reported. False when the request could not be sent.
    bool registerAccount(const SipAccountSettings& settings, const SipBody& extra = SipBody());
    // Unregisters (Expires 0) the account "sip:user@host:port", user being
    // its authentication name or its number; false when none matches.
    bool unregisterAccount(const String& account, const SipBody& extra = SipBody());
    bool isRegistered(const String& account) const;
    // The settings of the account "sip:user@host:port" (user its
    // authentication name or number); false when there is none.
    bool findAccount(const String& account, SipAccountSettings& settings) const;

    // Sends a MESSAGE: "uri" (target), "line" (sip:number@host:port of the
    // sender), "user", "authname", "password", "xsip_type", "xsip_body".
    // Every answer goes to done; a 401 or 407 is repeated once with
    // credentials. False when it could not be sent.
    bool sendMessage(const NamedList& params, MessageAnswer done);

    bool buildParty(SIPMessage* message) override;
    // Sends message towards nextHop (its first route, or a URI of its own).
    bool buildParty(SIPMessage* message, const String& nextHop);
    // Adds a message as the engine does and wakes the event thread to send it.
    using SIPEngine::addMessage;
    SIPTransaction* addMessage(SIPMessage* message);
    void processEvent(SIPEvent* event) override;

private:
    struct Account;
    struct OutgoingMessage;
    void loop();
    void receiveOne(int waitMs);
    void refreshDue();
    bool sendRegister(Account& acc, bool unregister, const SipBody& extra);
    void registerAnswer(Account& acc, SIPTransaction* trans, const SIPMessage* answer, int code);
    bool messageAnswer(SIPTransaction* trans, const SIPMessage* answer, int code);
    void incomingMessage(SIPTransaction* trans, const SIPMessage* request);
    // Answers OPTIONS and methods the agent does not know; true when it answered.
    bool answerOutsideDialog(SIPTransaction* trans, const SIPMessage* request);
    std::shared_ptr<Account> accountOf(const String& account) const;
    void report(const Account& acc, bool registered, const SIPMessage* answer);

    SIPUDPEndpoint m_ep;
    int m_wake; // eventfd: a message added from another thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex; // accounts, messages and handlers
    std::list<std::shared_ptr<Account>> m_accounts;
    std::list<std::shared_ptr<OutgoingMessage>> m_messages;
    RegistrationReport m_report;
    IncomingMessage m_incoming;
    DialogHandler m_dialog;
};

} // namespace TelEngine
