/*
 * Runs a SIP endpoint on one UDP socket: it registers accounts and keeps them fresh, sends and
 * answers MESSAGE requests, and offers call traffic to a dialog handler. The thread begun by
 * start() reads a datagram, drains the engine's events and sends due refreshes, over and over.
 * processEvent matches answers to accounts and pending messages by their transaction and leaves
 * the rest to SIPEngine. m_mutex guards accounts, pending messages and handlers; it is released
 * while a handler runs, so handlers may call back into the agent.
 */
#include <telengine/client/sip_agent.h>

#include <stun/stun.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace TelEngine {
namespace {

// The longest wait of one loop pass, and so the bound on how late a quiet agent notices timers,
// due refreshes and stop().
constexpr int kPollMs = 20;
// Keeps a very short grant from causing a stream of REGISTER requests.
constexpr uint64_t kMinRefreshUsec = 1000000;

uint64_t nowUsec()
{
    return SIPEngine::now();
}

// The body of a message as type and text, empty when it has none.
SipBody bodyOf(const SIPMessage* msg)
{
    SipBody out;
    if (msg && msg->body) {
        out.type = msg->body->getType();
        const DataBlock& data = msg->body->getBody();
        // Copied by length, as the block need not end in a zero byte.
        out.text.assign(reinterpret_cast<const char*>(data.data()), int(data.length()));
    }
    return out;
}

// With neither type nor text the message stays without a body; text alone is sent as text/plain.
void setBody(SIPMessage* msg, const SipBody& body)
{
    if (!body.type.null() || !body.text.null())
        msg->setBody(new MimeStringBody(body.type.null() ? String("text/plain") : body.type, body.text.c_str(),
                                        int(body.text.length())));
}

// Seconds the registrar granted: the Contact's expires, else Expires.
int grantedExpires(const SIPMessage* answer, int asked)
{
    // A missing, negative or unreadable value falls through to the Expires header. 0 is a valid
    // grant and means the binding is gone. With 120 in the Contact and 300 in Expires the result
    // is 120.
    const NamedString* param = answer->getParam("Contact", "expires");
    if (param && param->toInteger(-1) >= 0)
        return param->toInteger();
    const String& header = answer->getHeaderValue("Expires");
    return header.null() ? asked : header.toInteger(asked);
}

// "sip:user@host:port" split into its parts.
bool splitAccount(const String& account, String& user, String& host, int& port)
{
    // All three parts are required. "sip:101@door:5060" leaves "101@door:5060" with the @ at 3 and
    // the colon at 8, which gives user 101, host door and port 5060. The outputs may be written
    // even when the port check fails.
    String text(account);
    if (!text.startSkip("sip:", false))
        return false;
    int at = text.find('@');
    int colon = text.rfind(':');
    if (at <= 0 || colon <= at + 1)
        return false;
    user = text.substr(0, at);
    host = text.substr(at + 1, colon - at - 1);
    port = text.substr(colon + 1).toInteger(-1);
    return port > 0 && port < 65536;
}

bool isDialogMethod(const String& method)
{
    return method == "INVITE" || method == "ACK" || method == "BYE" || method == "CANCEL" || method == "INFO";
}

} // namespace

// This text is the key by which accounts are told apart. It uses the number, not the
// authentication user, and has the form splitAccount reads.
String SipAccountSettings::account() const
{
    String out("sip:");
    out << number << "@" << host << ":" << port;
    return out;
}

// State of one registration. callId and fromTag stay the same over refreshes and removal, so the
// registrar sees one series of requests with a rising CSeq.
struct SipAgent::Account {
    SipAccountSettings settings;
    String callId;
    String fromTag;
    SIPTransaction* trans = nullptr; // identity of the REGISTER in flight
    // The CSeq of the last REGISTER sent on callId (a repeat with credentials counts).
    int cseq = 0;
    // The registrar's Min-Expires was taken once since the last success.
    bool tookMinExpires = false;
    // The REGISTER in flight asks for expiry 0; its outcome clears this.
    bool unregistering = false;
    bool registered = false;
    bool reportNext = true; // report the next outcome even without a change
    uint64_t refreshAt = 0; // engine microseconds; 0 = none
};

// A MESSAGE waiting for its final answer. It owns one reference to request, which the destructor
// gives back.
struct SipAgent::OutgoingMessage {
    SIPTransaction* trans = nullptr;
    SIPMessage* request = nullptr; // referenced, for the repeat with credentials
    String authName;
    String password;
    // Credentials are tried once, so a second challenge counts as the final answer.
    bool authTried = false;
    // Called for each answer, provisional ones included, so it may run several times.
    MessageAnswer done;
    ~OutgoingMessage()
    {
        if (request)
            request->deref();
    }
};

SipAgent::SipAgent() : SIPEngine("DoorStation"), m_ep(this), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Methods not listed here are answered 501 by answerOutsideDialog, except OPTIONS, which it
    // handles before that check.
    addAllowed("INVITE");
    addAllowed("ACK");
    addAllowed("BYE");
    addAllowed("CANCEL");
    addAllowed("MESSAGE");
    addAllowed("INFO");
}

SipAgent::~SipAgent()
{
    // The event thread polls m_wake, so it must have ended before the descriptor is closed.
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
}

SIPTransaction* SipAgent::addMessage(SIPMessage* message)
{
    SIPTransaction* trans = SIPEngine::addMessage(message);
    // A new request leaves from the caller's thread, without waiting for the
    // event thread to wake; that one handles the answers and retransmissions.
    if (SIPEvent* first = trans ? trans->getEvent(now()) : nullptr) {
        // sendRegister and sendMessage come here with m_mutex held. An outgoing event passes
        // through processEvent without taking that mutex; locking on that path would deadlock.
        processEvent(first);
        return trans;
    }
    // The event thread took the request first: it sends it now rather than at its next poll.
    if (trans && m_wake >= 0) {
        uint64_t one = 1;
        // The write makes poll return at once. If it fails, the request just waits for the poll to
        // time out.
        ssize_t written = ::write(m_wake, &one, sizeof one);
        (void)written;
    }
    return trans;
}

// Returns false when already running or when the address cannot be bound.
bool SipAgent::start(const char* addr, int port)
{
    if (m_running || !m_ep.bind(addr, port))
        return false;
    Engine::s_m_sock = m_ep.socket().handle();
    Engine::s_sip_port = m_ep.port();
    // Set before the thread starts, because loop() ends as soon as it finds this false.
    m_running = true;
    m_thread = std::thread([this] { loop(); });
    return true;
}

// The exchange lets one caller do the work, and a repeated call returns at once. Must not be
// called from a handler running on the event thread, which cannot join itself.
void SipAgent::stop()
{
    if (!m_running.exchange(false))
        return;
    if (m_thread.joinable())
        m_thread.join();
    // Cleared only while it still names this agent's socket, so another owner's value survives.
    if (Engine::s_m_sock == m_ep.socket().handle())
        Engine::s_m_sock = -1;
}

// May be called while the agent runs. A report already under way keeps the copy of the old handler
// it took.
void SipAgent::onRegistration(RegistrationReport report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_report = std::move(report);
}

void SipAgent::onMessage(IncomingMessage handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_incoming = std::move(handler);
}

void SipAgent::onDialog(DialogHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dialog = std::move(handler);
}

bool SipAgent::buildParty(SIPMessage* message)
{
    return m_ep.buildParty(message);
}

// Sends to nextHop instead of the address the message itself would lead to. Returns false when no
// party can be made for it.
bool SipAgent::buildParty(SIPMessage* message, const String& nextHop)
{
    URI hop(nextHop);
    SIPUDPParty* party = m_ep.makeParty(hop.getHost(), hop.getPort());
    if (!party)
        return false;
    message->setParty(party);
    // Gives up the local reference now that the message has the party.
    party->deref();
    return true;
}

void SipAgent::loop()
{
    while (m_running) {
        receiveOne(kPollMs);
        // All pending events are handled before the next read, since one datagram can lead to
        // several.
        while (process()) {
        }
        refreshDue();
    }
}

// Reads one datagram; STUN answers on the SIP socket go to the STUN client.
void SipAgent::receiveOne(int waitMs)
{
    int sock = m_ep.socket().handle();
    pollfd pfd[2] = {{sock, POLLIN, 0}, {m_wake, POLLIN, 0}};
    // Without a wake descriptor only the socket is polled; the second entry's revents then stays 0
    // and the test below is false.
    if (::poll(pfd, m_wake >= 0 ? 2 : 1, waitMs) <= 0)
        return;
    if (pfd[1].revents & POLLIN) {
        uint64_t count;
        // Reading resets the counter. Left unread, it would make each later poll return
        // immediately.
        ssize_t got = ::read(m_wake, &count, sizeof count);
        (void)got;
    }
    if (!(pfd[0].revents & POLLIN))
        return;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    // One byte is held back for the terminating zero written below.
    ssize_t n = ::recvfrom(sock, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return;
    if (stun::isStunMessage(buf, size_t(n))) {
        stun::deliverAnswer(buf, size_t(n), from);
        return;
    }
    buf[n] = 0;
    SocketAddr remote(reinterpret_cast<const sockaddr*>(&from), len);
    SIPUDPParty* party =
        new SIPUDPParty(&m_ep.socket(), remote, m_ep.port(), m_ep.address().null() ? nullptr : m_ep.address().c_str());
    addMessage(party, buf, int(n));
    party->deref();
}

// True means the REGISTER was sent; the outcome arrives through the onRegistration handler.
// Registering a known account again reuses its Account, and with it the Call-ID and tag, and
// replaces the settings.
bool SipAgent::registerAccount(const SipAccountSettings& settings, const SipBody& extra)
{
    if (settings.host.null() || settings.number.null())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Account> acc;
    for (auto& a : m_accounts) {
        if (a->settings.account() == settings.account())
            acc = a;
    }
    if (!acc) {
        acc = std::make_shared<Account>();
        acc->callId = randomId(12);
        acc->fromTag = randomId();
        m_accounts.push_back(acc);
    }
    acc->settings = settings;
    // An interval of 0 would ask for removal, so anything not positive becomes 600 seconds.
    if (acc->settings.interval <= 0)
        acc->settings.interval = 600;
    acc->reportNext = true;
    return sendRegister(*acc, false, extra);
}

// Called with m_mutex held.
std::shared_ptr<SipAgent::Account> SipAgent::accountOf(const String& account) const
{
    // The user part may be the authentication user or the number; host and port must match
    // exactly.
    String user, host;
    int port = 0;
    if (!splitAccount(account, user, host, port))
        return nullptr;
    for (auto& acc : m_accounts) {
        const SipAccountSettings& s = acc->settings;
        if (s.host == host && s.port == port && (s.user == user || s.number == user))
            return acc;
    }
    return nullptr;
}

// Returns false for an unknown account or when a removal is already in flight. The Account stays
// in the list, so a later registration continues its CSeq.
bool SipAgent::unregisterAccount(const String& account, const SipBody& extra)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Account> acc = accountOf(account);
    if (!acc || acc->unregistering)
        return false;
    acc->reportNext = true;
    return sendRegister(*acc, true, extra);
}

// Hands out a copy, so the caller needs no lock afterwards. settings is untouched when nothing
// matches.
bool SipAgent::findAccount(const String& account, SipAccountSettings& settings) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Account> acc = accountOf(account);
    if (acc)
        settings = acc->settings;
    return acc != nullptr;
}

// Compares the full account text, so unlike findAccount it does not accept the authentication
// user.
bool SipAgent::isRegistered(const String& account) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& acc : m_accounts) {
        if (acc->settings.account() == account)
            return acc->registered;
    }
    return false;
}

// Called with m_mutex held.
bool SipAgent::sendRegister(Account& acc, bool unregister, const SipBody& extra)
{
    // The identity headers are set by hand, so that complete() does not make up new ones and each
    // request continues the account's series.
    const SipAccountSettings& s = acc.settings;
    String server("sip:");
    server << s.host << ":" << s.port;
    SIPMessage* msg = new SIPMessage("REGISTER", server);
    String aor("<sip:");
    aor << s.number << "@" << s.host << ":" << s.port << ">";
    String from(aor);
    if (!s.description.null())
        from = "\"" + s.description + "\" " + aor;
    // The tag follows the closing bracket, which makes it a parameter of the header and not of the
    // URI.
    from << ";tag=" << acc.fromTag;
    msg->addHeader("From", from);
    msg->addHeader("To", aor);
    msg->addHeader("Call-ID", acc.callId);
    msg->addHeader("CSeq", String(++acc.cseq) + " REGISTER");
    msg->addHeader("Expires", String(unregister ? 0 : s.interval));
    // Lets the engine answer a challenge by itself. The number serves as user name when none is
    // set.
    msg->setAutoAuth(s.user.null() ? s.number : s.user, s.password);
    if (!buildParty(msg)) {
        msg->deref();
        return false;
    }
    // The Contact needs the local address and port, which are known only once the party exists.
    SIPParty* party = msg->getParty();
    String contact("<sip:");
    contact << s.number << "@" << party->getLocalAddr() << ":" << party->getLocalPort() << ">";
    msg->addHeader("Contact", contact);
    setBody(msg, extra);
    msg->complete(this);
    SIPTransaction* trans = addMessage(msg);
    msg->deref();
    if (!trans)
        return false;
    // The caller's hold on m_mutex makes an answer arriving on the event thread wait in
    // processEvent until this is set; otherwise it would match no account.
    acc.trans = trans;
    acc.unregistering = unregister;
    // No refresh is due until registerAnswer sets a new time.
    acc.refreshAt = 0;
    return true;
}

void SipAgent::refreshDue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t now = nowUsec();
    for (auto& acc : m_accounts) {
        // An account with a REGISTER in flight is passed over. If the send fails, refreshAt keeps
        // its value and the next pass tries again.
        if (acc->refreshAt && acc->refreshAt <= now && !acc->trans)
            sendRegister(*acc, false, SipBody());
    }
}

// Called with m_mutex held, and returns with it held. All the handler needs is copied before the
// unlock. The accounts may change meanwhile, so the caller must keep acc alive and not go on using
// iterators into the list.
void SipAgent::report(const Account& acc, bool registered, const SIPMessage* answer)
{
    RegistrationReport report = m_report;
    String account = acc.settings.account();
    SipBody body = bodyOf(answer);
    String to = answer ? answer->getHeaderValue("To") : String();
    m_mutex.unlock();
    if (report)
        report(account, registered, body, to);
    m_mutex.lock();
}

// Called with m_mutex held; answer is null when the transaction ended without one.
void SipAgent::registerAnswer(Account& acc, SIPTransaction* trans, const SIPMessage* answer, int code)
{
    // Cleared first, because sendRegister below may put a new transaction here.
    acc.trans = nullptr;
    // A repeat with credentials carries a higher CSeq than the one we set. If 1 was sent and
    // repeated as 2, the next REGISTER must go out as 3.
    if (trans->initialMessage()->getCSeq() > acc.cseq)
        acc.cseq = trans->initialMessage()->getCSeq();
    // Interval too brief (RFC 3261 10.2.4): asked again once with the registrar's minimum.
    int minExpires = answer && code == 423 ? answer->getHeaderValue("Min-Expires").toInteger(0) : 0;
    // With 60 asked and a minimum of 300, the request is repeated with 300. A minimum no larger
    // than the interval would change nothing, and tookMinExpires stops a registrar that keeps
    // raising it from causing a loop.
    if (minExpires > acc.settings.interval && !acc.unregistering && !acc.tookMinExpires) {
        acc.tookMinExpires = true;
        acc.settings.interval = minExpires;
        // The 423 is not reported when the repeat goes out; reportNext stays as it was for the
        // repeat's outcome. If sending fails, the 423 is handled as a plain failure.
        if (sendRegister(acc, false, bodyOf(trans->initialMessage())))
            return;
    }
    if (code >= 200 && code < 300)
        acc.tookMinExpires = false;
    bool was = acc.registered;
    if (code >= 200 && code < 300 && !acc.unregistering) {
        int expires = grantedExpires(answer, acc.settings.interval);
        acc.registered = expires > 0;
        // Refresh half-way through short grants, 30 s before the end of long ones.
        uint64_t wait = (expires <= 60 ? uint64_t(expires) * 500000u : uint64_t(expires - 30) * 1000000u);
        // A grant of 60 s is refreshed after 30 s and one of 600 s after 570 s. A grant of 1 s
        // would give half a second and is raised to kMinRefreshUsec.
        acc.refreshAt = acc.registered ? nowUsec() + (wait < kMinRefreshUsec ? kMinRefreshUsec : wait) : 0;
    } else {
        // A refusal, a timeout or a removal ends the refreshing until the account is registered
        // again.
        acc.registered = false;
        acc.refreshAt = 0;
    }
    Debug("SipAgent", DebugInfo, "REGISTER %s for %s answered %d", acc.unregistering ? "(expires 0)" : "",
          acc.settings.account().c_str(), code);
    // A routine refresh that changes nothing stays silent.
    bool tell = acc.reportNext || was != acc.registered;
    // Both flags are reset before report(), which releases the mutex: the handler may start a new
    // REGISTER that sets them again.
    acc.reportNext = false;
    acc.unregistering = false;
    if (tell)
        report(acc, acc.registered, answer);
}

// Needs "uri" and "line". True means the request was sent; its answers come through done.
bool SipAgent::sendMessage(const NamedList& params, MessageAnswer done)
{
    String uri = params.getValue("uri");
    String line = params.getValue("line");
    if (uri.null() || line.null())
        return false;
    SIPMessage* msg = new SIPMessage("MESSAGE", uri);
    String from("<");
    from << line << ">";
    msg->addHeader("From", from);
    msg->addHeader("To", "<" + uri + ">");
    SipBody body{params.getValue("xsip_type", "text/plain"), params.getValue("xsip_body")};
    setBody(msg, body);
    msg->complete(this);
    auto out = std::make_shared<OutgoingMessage>();
    out->authName = params.getValue("authname", params.getValue("user"));
    out->password = params.getValue("password");
    out->done = std::move(done);
    // Held from the send until the entry is in the list, so a fast answer cannot be looked up too
    // early.
    std::lock_guard<std::mutex> lock(m_mutex);
    SIPTransaction* trans = addMessage(msg);
    if (!trans) {
        msg->deref();
        return false;
    }
    out->trans = trans;
    // The entry takes over the reference from creation, which is why only the failure path above
    // releases it.
    out->request = msg;
    m_messages.push_back(out);
    return true;
}

// Called with m_mutex held; true when the transaction was one of ours.
bool SipAgent::messageAnswer(SIPTransaction* trans, const SIPMessage* answer, int code)
{
    for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
        // This copy keeps the entry alive after the erase and while the mutex is released for
        // done.
        std::shared_ptr<OutgoingMessage> out = *it;
        if (out->trans != trans)
            continue;
        NamedList params("message");
        params.setParam("code", String(code).c_str());
        if (answer) {
            params.setParam("to", answer->getHeaderValue("To"));
            params.setParam("Call-ID", answer->getHeaderValue("Call-ID"));
            SipBody body = bodyOf(answer);
            if (!body.type.null())
                params.setParam("xsip_type", body.type);
            if (!body.text.null())
                params.setParam("xsip_body", body.text);
        }
        // A challenge without a user name, or after credentials were tried, is treated as the
        // final result.
        bool challenge = (code == 401 || code == 407) && answer && !out->authTried && !out->authName.null();
        bool final = code >= 200;
        // The transaction still sends its closing event later; with the pointer cleared, that
        // event no longer matches and is not reported as a second result.
        if (final)
            out->trans = nullptr;
        if (challenge) {
            out->authTried = true;
            SIPMessage* again = new SIPMessage(*out->request);
            // The repeat is a new transaction, so the old Via and CSeq must go for complete() to
            // fill in fresh ones.
            again->clearHeaders("Via");
            again->clearHeaders("CSeq");
            MimeAuthLine* auth = answer->buildAuth(out->authName, out->password, "MESSAGE", again->uri, code == 407);
            if (auth)
                again->addHeader(auth);
            again->complete(this);
            out->trans = addMessage(again);
            out->request->deref();
            out->request = again;
            // If the repeat could not be sent, the challenge becomes the final answer and the
            // entry is erased below.
            challenge = out->trans != nullptr;
        }
        if (final && !challenge)
            m_messages.erase(it);
        // A challenge is passed on too, even when the repeat is already on its way. The list may
        // change during the call, so the iterator is not used after it.
        if (out->done) {
            m_mutex.unlock();
            out->done(params);
            m_mutex.lock();
        }
        return true;
    }
    return false;
}

// Hands the request to the onMessage handler and sends its result as the answer in the same
// transaction.
void SipAgent::incomingMessage(SIPTransaction* trans, const SIPMessage* request)
{
    NamedList params("message");
    params.setParam("code", "0");
    URI from(request->getHeaderValue("From"));
    String sender("<sip:");
    sender << from.getUser() << "@" << from.getHost() << ":" << (from.getPort() ? from.getPort() : 5060) << ">";
    params.setParam("to", sender);
    params.setParam("from", request->getHeaderValue("From"));
    params.setParam("Call-ID", request->getHeaderValue("Call-ID"));
    SipBody body = bodyOf(request);
    params.setParam("xsip_type", body.type);
    params.setParam("xsip_body", body.text);
    IncomingMessage handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the handler runs without the mutex.
        handler = m_incoming;
    }
    SipBody reply;
    int code = handler ? handler(params, reply) : 0;
    // A handler result from 200 to 699 is sent as it is. A negative one becomes 500, and anything
    // else, such as 0 or no handler at all, becomes 480.
    if (code < 200 || code > 699)
        code = code < 0 ? 500 : 480;
    SIPMessage* answer = new SIPMessage(request, code);
    setBody(answer, reply);
    trans->setResponse(answer);
    answer->deref();
}

// OPTIONS tells what the agent takes; a method it does not know is not implemented.
bool SipAgent::answerOutsideDialog(SIPTransaction* trans, const SIPMessage* request)
{
    // Returns true when it has answered. A known method gives false, which leaves the request to
    // SIPEngine.
    if (request->method == "OPTIONS") {
        SIPMessage* ok = new SIPMessage(request, 200);
        ok->addHeader("Allow", "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, INFO");
        ok->addHeader("Accept", "application/sdp, text/plain, application/dtmf-relay, application/dtmf");
        ok->addHeader("Supported", "");
        trans->setResponse(ok);
        ok->deref();
        return true;
    }
    if (isAllowed(request->method))
        return false;
    trans->setResponse(501);
    return true;
}

// Takes over the event: each path that handles it here deletes it, the others pass it to
// SIPEngine::processEvent. The dialog handler is asked first, then new requests are handled, then
// answers to our own requests.
void SipAgent::processEvent(SIPEvent* event)
{
    SIPTransaction* trans = event ? event->getTransaction() : nullptr;
    const SIPMessage* msg = event ? event->getMessage() : nullptr;
    // The test is on the transaction's method, so answers to our own INVITE or BYE reach the
    // dialog handler as well as incoming requests. What it declines goes on below.
    if (trans && !event->isOutgoing() && isDialogMethod(trans->getMethod())) {
        DialogHandler dialog;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            dialog = m_dialog;
        }
        if (dialog && dialog(event)) {
            delete event;
            return;
        }
    }
    if (!trans || event->isOutgoing() || !trans->isOutgoing()) {
        // Only the Trying state marks a new request; later events of the same transaction must not
        // produce a second answer.
        if (trans && msg && trans->isIncoming() && !msg->isAnswer() && msg->method == "MESSAGE" &&
            event->getState() == SIPTransaction::Trying) {
            incomingMessage(trans, msg);
            delete event;
            return;
        }
        // An ACK is left out because SIP never answers it.
        if (trans && msg && trans->isIncoming() && !msg->isAnswer() && !msg->isACK() &&
            event->getState() == SIPTransaction::Trying && answerOutsideDialog(trans, msg)) {
            delete event;
            return;
        }
        SIPEngine::processEvent(event);
        return;
    }
    // An answer to one of our requests, or the end of such a transaction.
    bool ended = !msg && event->getState() == SIPTransaction::Cleared;
    // A transaction that was cleared without any response counts as 408. Other events without a
    // message give 0 and are skipped.
    int code = msg ? msg->code : (ended ? (trans->getResponseCode() ? trans->getResponseCode() : 408) : 0);
    if (code >= 100) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool done = false;
        for (auto& acc : m_accounts) {
            // Provisional answers to a REGISTER say nothing about its outcome, so only a final
            // answer or the end of the transaction counts.
            if (acc->trans == trans && (code >= 200 || !msg)) {
                // Keeps the account alive while report() has the mutex released. The list may have
                // changed by then, so the loop has to end here.
                std::shared_ptr<Account> hold = acc;
                registerAnswer(*hold, trans, msg, code);
                done = true;
                break;
            }
        }
        if (!done && (msg || ended))
            messageAnswer(trans, msg, code);
    }
    SIPEngine::processEvent(event);
}

} // namespace TelEngine
