/*
 * Drives one SIP request, as client or as server, through its states, with retransmission,
 * timeouts, ACKs and answers to digest challenges. Messages enter through processMessage and
 * setResponse, and getEvent looks at the timers. Nothing is written to the network here: messages
 * to send and messages for the user are both queued as SIPEvents, which getEvent hands out one at
 * a time. State, timers and the first and latest messages are guarded by the engine's mutex, which
 * nested calls lock again, so it has to be recursive.
 */
#include <telengine/sip/sip.h>

#include "wire.h"

#include <cctype>

namespace TelEngine {

namespace {

// Answers to challenges of one request: each realm once, a stale nonce again.
constexpr int kMaxAuthTries = 4;

const String& tagOf(const SIPMessage* msg, const char* hdr)
{
    return msg->getParamValue(hdr, "tag");
}

// A branch with this prefix is unique to its transaction by RFC 3261, so it can be matched alone.
// Without it, matches falls back to comparing Call-ID, CSeq and tags.
bool isRfc3261Branch(const String& branch)
{
    return branch.startsWith("z9hG4bK");
}

} // namespace

// ---- SIPEvent

SIPEvent::SIPEvent(SIPMessage* message, SIPTransaction* transaction)
    : m_message(message), m_transaction(transaction),
      m_state(transaction ? transaction->getState() : SIPTransaction::Invalid)
{
    // The event holds its own references. When ref refuses, because the object is already being
    // destroyed, the pointer is dropped so that the destructor doesn't release what it never held.
    // The state was copied at construction and doesn't follow later changes of the transaction.
    if (m_message && !m_message->ref())
        m_message = nullptr;
    if (m_transaction && !m_transaction->ref())
        m_transaction = nullptr;
}

SIPEvent::~SIPEvent()
{
    if (m_message)
        m_message->deref();
    if (m_transaction)
        m_transaction->deref();
}

bool SIPEvent::isActive() const
{
    return m_state >= SIPTransaction::Initial && m_state <= SIPTransaction::Retrans;
}

// ---- SIPTransaction

SIPTransaction::SIPTransaction(SIPMessage* message, SIPEngine* engine, bool outgoing)
    : m_engine(engine), m_outgoing(outgoing), m_invite(message && message->method == "INVITE")
{
    if (message && message->ref())
        m_firstMessage = message;
    // An invalid transaction returns before it is listed, indexed or scheduled, and without the
    // extra reference taken at the end for the engine.
    if (!m_firstMessage || !engine) {
        m_state = Invalid;
        return;
    }
    m_method = message->method;
    m_callid = message->getHeaderValue("Call-ID");
    m_branch = message->getParamValue("Via", "branch");
    m_fromTag = tagOf(message, "From");
    Lock lock(engine->m_mutex);
    if (!outgoing) {
        m_sentBy = sentBy(message);
        m_tag = tagOf(message, "To");
        // A request outside a dialog has no To tag, so one is made up here. answerLocked puts it
        // on the answers, and matches expects it back in the ACK to a 2xx.
        if (m_tag.null())
            m_tag = SIPEngine::randomId();
        m_state = Trying;
        // The 100 is queued ahead of the request itself, so it goes out before the user gets to
        // see the INVITE. setLatest and the event took their own references, which is why this one
        // can be dropped.
        if (m_invite) {
            SIPMessage* trying = new SIPMessage(message, 100);
            trying->complete(engine);
            setLatest(trying);
            send(trying);
            trying->deref();
        }
        queue(message, false);
        uint64_t wait = m_invite ? engine->getUserTimeout() : engine->getTimer('F');
        m_timeoutAt = SIPEngine::now() + wait;
    }
    m_enginePos = engine->m_transactions.insert(engine->m_transactions.end(), this);
    m_inEngine = true;
    m_serial = ++engine->m_lastSerial;
    engine->m_live.insert(m_serial);
    engine->index(this);
    // A new client transaction sends its request at the next look at the timers.
    engine->schedule(this);
    ref();
}

SIPTransaction::~SIPTransaction()
{
    m_pending.clear();
    if (m_firstMessage)
        m_firstMessage->deref();
    if (m_lastMessage)
        m_lastMessage->deref();
}

void* SIPTransaction::getObject(const String& name) const
{
    if (name == "SIPTransaction")
        return const_cast<SIPTransaction*>(this);
    return RefObject::getObject(name);
}

const char* SIPTransaction::stateName(int state)
{
    switch (state) {
    case Invalid: return "Invalid";
    case Initial: return "Initial";
    case Trying: return "Trying";
    case Process: return "Process";
    case Retrans: return "Retrans";
    case Finish: return "Finish";
    case Cleared: return "Cleared";
    }
    return "Undefined";
}

bool SIPTransaction::isActive() const
{
    return m_state >= Initial && m_state <= Retrans;
}

bool SIPTransaction::isReliable() const
{
    return m_firstMessage && m_firstMessage->isReliable();
}

void SIPTransaction::setDialogTag(const char* tag)
{
    Lock lock(m_engine->m_mutex);
    // The temporary random string lives until the assignment is complete, so its pointer is still
    // good while it is copied.
    m_tag = null(tag) ? SIPEngine::randomId().c_str() : tag;
}

void SIPTransaction::setLatest(SIPMessage* msg)
{
    if (msg == m_lastMessage)
        return;
    // The new message gets its reference before the old one loses its own. Passing null just drops
    // the old message.
    if (msg)
        msg->ref();
    if (m_lastMessage)
        m_lastMessage->deref();
    m_lastMessage = msg;
}

void SIPTransaction::queue(SIPMessage* msg, bool)
{
    // The event references this transaction, so a transaction with events waiting stays alive
    // until they are taken out and deleted. Callers hold the engine's mutex, as the order counter
    // and the ready list are shared by its transactions.
    SIPEvent* ev = new SIPEvent(msg, this);
    ev->m_order = ++m_engine->m_eventOrder;
    m_pending.append(ev);
    // The ready list gets a reference of its own for this entry, separate from the one inside the
    // event.
    if (ref()) {
        m_engine->m_ready.push_back(this);
        m_engine->m_wakeup->request();
    }
}

SIPEvent* SIPTransaction::pending() const
{
    ObjList* l = m_pending.skipNull();
    return l ? static_cast<SIPEvent*>(l->get()) : nullptr;
}

SIPEvent* SIPTransaction::popEvent()
{
    SIPEvent* ev = pending();
    if (!ev)
        return nullptr;
    // Unlinked but not deleted: the caller now owns the event.
    m_pending.remove(ev, false);
    // A server transaction counts as in process once its request has been picked up. The queued
    // 100 is a different message and doesn't cause the change.
    if (!m_outgoing && m_state == Trying && ev->getMessage() == m_firstMessage)
        m_state = Process;
    return ev;
}

void SIPTransaction::send(SIPMessage* msg)
{
    queue(msg, true);
}

// Ends the transaction with a final event that has no message and carries the Cleared state. A
// zero code keeps the response already recorded. Both timers are stopped, and from then on matches
// and processMessage ignore this transaction.
void SIPTransaction::clear(int code)
{
    if (code)
        m_response = code;
    m_retransAt = 0;
    m_timeoutAt = 0;
    m_state = Cleared;
    queue(nullptr, false);
}

void SIPTransaction::startTimers(uint64_t now)
{
    bool reliable = isReliable();
    m_retransInterval = m_engine->getTimer('1');
    // A reliable transport does its own resending, so there just the overall timeout runs.
    m_retransAt = reliable ? 0 : now + m_retransInterval;
    m_timeoutAt = now + m_engine->getTimer(m_invite ? 'B' : 'F');
}

SIPEvent* SIPTransaction::getEvent(uint64_t now)
{
    Lock lock(m_engine->m_mutex);
    // Timers go first because they may queue the event to be returned. Scheduling follows, so that
    // the engine sees the new times.
    checkTimers(now);
    m_engine->schedule(this);
    return popEvent();
}

void SIPTransaction::checkTimers(uint64_t now)
{
    Lock lock(m_engine->m_mutex);
    if (m_state == Initial && m_outgoing) {
        m_state = Trying;
        send(m_firstMessage);
        startTimers(now);
    }
    // Timers wait while an event is still queued, so copies of a message don't pile up behind a
    // slow reader. If both timers are due, the resend goes first and the timeout is handled at a
    // later look.
    if (!m_pending.skipNull() && m_state != Cleared) {
        if (m_retransAt && now >= m_retransAt) {
            uint64_t t2 = m_engine->getTimer('2');
            if (m_outgoing) {
                send(m_firstMessage);
                // An INVITE doubles without a limit, other requests up to T2. With a 500 ms start
                // and a T2 of 4 s the waits are 0.5, 1, 2, 4, 8 s for an INVITE and 0.5, 1, 2, 4,
                // 4 s for the rest.
                if (m_invite)
                    m_retransInterval *= 2;
                else
                    m_retransInterval = (m_state == Process) ? t2 : std::min(m_retransInterval * 2, t2);
            } else {
                send(m_lastMessage);
                m_retransInterval = std::min(m_retransInterval * 2, t2);
            }
            m_retransAt = now + m_retransInterval;
        } else if (m_timeoutAt && now >= m_timeoutAt) {
            // Zeroed before the branches below, since answering with 408 may start a new timeout
            // that has to survive.
            m_timeoutAt = 0;
            if (m_outgoing) {
                if (m_state == Retrans)
                    clear(0);
                else {
                    // CANCEL may be sent only after a provisional answer, which is what Process
                    // means for a client. An INVITE with no answer at all is just given up.
                    if (m_invite && m_state == Process)
                        cancel();
                    clear(408);
                }
            } else if (m_state <= Process) {
                SIPMessage* timeout = new SIPMessage(m_firstMessage, 408);
                answerLocked(timeout);
                timeout->deref();
            } else if (m_state == Retrans && m_invite && !m_acked)
                clear(408);
            else
                clear(0);
        }
    }
}

void SIPTransaction::cancel()
{
    SIPMessage* req = new SIPMessage("CANCEL", m_firstMessage->uri.c_str(), m_firstMessage->version.c_str());
    req->setParty(m_firstMessage->getParty());
    // The Via is copied with its branch, since that is how the far side ties the CANCEL to the
    // INVITE. The CSeq keeps the number too and changes the method: INVITE 5 is cancelled by "5
    // CANCEL".
    req->copyHeader(m_firstMessage, "Via");
    req->copyHeader(m_firstMessage, "From");
    req->copyHeader(m_firstMessage, "To");
    req->copyHeader(m_firstMessage, "Call-ID");
    req->addHeader("CSeq", (String(m_firstMessage->getCSeq()) + " CANCEL").c_str());
    req->copyHeader(m_firstMessage, "Max-Forwards");
    req->copyAllHeaders(m_firstMessage, "Route");
    req->complete(m_engine);
    m_engine->addMessage(req);
    req->deref();
}

// Returns the host and port of the Via in lower case, without blanks: "SIP/2.0/UDP Host : 5060"
// gives "host:5060". It is compared along with the branch, as two senders could choose the same
// one. A missing Via gives an empty string.
String SIPTransaction::sentBy(const SIPMessage* message)
{
    const MimeHeaderLine* via = message->getHeader("Via");
    if (!via)
        return String();
    // "SIP/2.0/UDP host:port": past the second slash and the transport;
    // blanks may stand around the slashes and the colon.
    const char* p = via->c_str();
    for (int slashes = 0; *p && slashes < 2; ++p)
        slashes += *p == '/';
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    String text;
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t')
            text << char(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

bool SIPTransaction::matches(const SIPMessage* msg) const
{
    if (m_state == Invalid || m_state == Cleared || !m_firstMessage)
        return false;
    const String& branch = msg->getParamValue("Via", "branch");
    if (msg->isAnswer()) {
        if (!m_outgoing || msg->method != m_method)
            return false;
        // If either side has a branch it decides alone. Call-ID and CSeq are used when both lack
        // one.
        if (!branch.null() || !m_branch.null())
            return branch == m_branch;
        return msg->getHeaderValue("Call-ID") == m_callid && msg->getCSeq() == m_firstMessage->getCSeq();
    }
    if (m_outgoing)
        return false;
    if (msg->isACK()) {
        if (!m_invite)
            return false;
        // The ACK to a refusal repeats the INVITE's branch. The ACK to a 2xx comes with a new
        // branch, so it is recognized by its dialog instead, and not before a final answer was
        // given.
        if (isRfc3261Branch(branch) && branch == m_branch && sentBy(msg) == m_sentBy)
            return true;
        return m_response >= 200 && msg->getHeaderValue("Call-ID") == m_callid &&
               msg->getCSeq() == m_firstMessage->getCSeq() && tagOf(msg, "From") == m_fromTag &&
               tagOf(msg, "To") == m_tag;
    }
    // This also keeps a CANCEL away from its INVITE, whose branch it shares.
    if (msg->method != m_method)
        return false;
    if (isRfc3261Branch(branch))
        return branch == m_branch && sentBy(msg) == m_sentBy;
    return msg->getHeaderValue("Call-ID") == m_callid && msg->getCSeq() == m_firstMessage->getCSeq() &&
           tagOf(msg, "From") == m_fromTag && msg->uri == m_firstMessage->uri;
}

void SIPTransaction::processMessage(SIPMessage* message)
{
    Lock lock(m_engine->m_mutex);
    if (!message || m_state == Invalid || m_state == Cleared)
        return;
    if (m_outgoing)
        clientAnswer(message);
    else
        serverRequest(message);
}

void SIPTransaction::clientAnswer(SIPMessage* answer)
{
    uint64_t now = SIPEngine::now();
    int code = answer->code;
    if (m_state == Retrans || m_state == Finish) {
        // A repeated final answer: acknowledge it again.
        if (m_invite && code >= 200) {
            // Kept as bytes, the ACK was for the dialog's tag.
            const String& ackTag = m_bytesOnly ? m_tag : tagOf(m_lastMessage, "To");
            // The saved ACK fits just the dialog it was built for. A 2xx with another tag, or a
            // repeated refusal, gets a new ACK; the user isn't told of the repeat.
            if (code < 300 && m_lastMessage && m_lastMessage->isACK() && tagOf(answer, "To") == ackTag)
                send(m_lastMessage);
            else
                acknowledge(answer);
        }
        return;
    }
    if (m_state != Trying && m_state != Process)
        return;
    const String& toTag = tagOf(answer, "To");
    if (code < 200) {
        if (m_state == Trying) {
            m_state = Process;
            if (m_invite)
                m_retransAt = 0;
            else if (m_retransAt)
                m_retransInterval = m_engine->getTimer('2');
        }
        // Each provisional answer gives an INVITE a fresh user timeout, so a phone may ring for
        // long. Other requests keep the limit set when they were sent.
        if (m_invite)
            m_timeoutAt = now + m_engine->getUserTimeout();
        if (m_tag.null() && !toTag.null())
            m_tag = toTag;
        m_response = code;
        setLatest(answer);
        m_state = Process;
        queue(answer, false);
        return;
    }
    if ((code == 401 || code == 407) && tryAuth(answer))
        return;
    bool ok2xx = code < 300;
    // A 2xx with a tag other than the known one comes from another branch of a forked call: 180
    // with tag a, then 200 with tag b. Unless the engine answers with this same transaction, the
    // 2xx is acknowledged here and this one goes on waiting.
    if (m_invite && ok2xx && !m_tag.null() && !toTag.null() && toTag != m_tag) {
        if (m_engine->forkInvite(answer, this) != this) {
            acknowledge(answer);
            return;
        }
    }
    if (m_tag.null())
        m_tag = toTag;
    m_response = code;
    // Set for the moment of queuing, because the event copies the state: the user sees the final
    // answer as Process, while the transaction itself moves on to Retrans.
    m_state = Process;
    setLatest(answer);
    queue(answer, false);
    m_state = Retrans;
    m_retransAt = 0;
    if (m_invite) {
        // Comes after the answer was queued and stored. For a 2xx the ACK then replaces the answer
        // as latest message, ready for repeats.
        acknowledge(answer, ok2xx);
        m_acked = true;
        uint64_t wait = ok2xx ? m_engine->getTimer('B') : m_engine->getTimer('D', isReliable());
        m_timeoutAt = now + wait;
    } else
        m_timeoutAt = now + m_engine->getTimer('K', isReliable());
    // A zero wait, as timers may give on a reliable transport, ends the transaction now and not at
    // the next look.
    if (m_timeoutAt == now)
        clear(0);
}

void SIPTransaction::acknowledge(const SIPMessage* answer, bool keep)
{
    SIPMessage* invite = m_firstMessage;
    // After keepSentBytes the INVITE has to be parsed again from its bytes before an ACK can be
    // built from it. If that fails no ACK is sent. The other path takes a reference so that the
    // release below suits both.
    if (m_bytesOnly) {
        const DataBlock& sent = m_firstMessage->getBuffer();
        invite = SIPMessage::fromParsing(m_firstMessage->getParty(), reinterpret_cast<const char*>(sent.data()),
                                         int(sent.length()));
        if (!invite)
            return;
    } else
        invite->ref();
    SIPMessage* ack = new SIPMessage(invite, answer);
    invite->deref();
    ack->complete(m_engine);
    if (keep)
        setLatest(ack);
    send(ack);
    ack->deref();
}

void SIPTransaction::keepSentBytes()
{
    Lock lock(m_engine->m_mutex);
    // The ACK's tag must equal m_tag, because afterwards m_tag is all that clientAnswer has to
    // compare repeats with.
    if (!m_outgoing || !m_invite || m_bytesOnly || m_state != Retrans || !m_lastMessage || !m_lastMessage->isACK() ||
        tagOf(m_lastMessage, "To") != m_tag)
        return;
    SIPMessage* invite = m_firstMessage->wireCopy();
    m_firstMessage->deref();
    // The first message takes over the reference that came with the copy, whereas setLatest adds
    // one, hence the extra release for the ACK.
    m_firstMessage = invite;
    SIPMessage* ack = m_lastMessage->wireCopy();
    setLatest(ack);
    ack->deref();
    m_bytesOnly = true;
}

bool SIPTransaction::tryAuth(SIPMessage* answer)
{
    const String& user = m_firstMessage->getAuthUsername();
    if (user.null())
        return false;
    bool proxy = answer->code == 407;
    const MimeHeaderLine* challenge = answer->getHeader(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    bool stale =
        challenge && challenge->getParam("stale") && MimeHeaderLine::unquote(*challenge->getParam("stale")).toBoolean();
    const NamedString* realmParam = challenge ? challenge->getParam("realm") : nullptr;
    // Answered realms are kept as lines in one string. The closing newline stops "www a" from
    // being found in "www ab". The prefix keeps a proxy and a server with the same realm apart.
    String key(proxy ? "proxy " : "www ");
    key << (realmParam ? MimeHeaderLine::unquote(*realmParam) : String()) << "\n";
    bool repeated = m_authAnswered.find(key.c_str()) >= 0;
    // A second challenge for a realm means the credentials were refused, unless stale says that
    // only the nonce had run out. The count ends a server that keeps saying stale.
    if (m_authTries >= kMaxAuthTries || (repeated && !stale))
        return false;
    if (!repeated)
        m_authAnswered << key;
    MimeAuthLine* auth =
        answer->buildAuth(user, m_firstMessage->getAuthPassword(), m_method, m_firstMessage->uri, proxy);
    if (!auth)
        return false;
    // Must come before the request is replaced: this ACK needs the CSeq and branch of the INVITE
    // that was refused.
    if (m_invite)
        acknowledge(answer);
    SIPMessage* msg = new SIPMessage(*m_firstMessage);
    msg->clearHeaders(proxy ? "Proxy-Authorization" : "Authorization");
    msg->addHeader(auth);
    int cseq = m_firstMessage->getCSeq() + 1;
    msg->setHeader("CSeq", (String(cseq) + " " + m_method).c_str());
    const MimeHeaderLine* via = msg->getHeader("Via");
    // The index entry is removed while m_branch still has its old value and made again under the
    // new one, so that answers to the new request are found.
    m_engine->unindex(this);
    m_branch = "z9hG4bK" + SIPEngine::randomId();
    m_engine->index(this);
    if (via)
        const_cast<MimeHeaderLine*>(via)->setParam("branch", m_branch.c_str());
    msg->changed();
    m_firstMessage->deref();
    m_firstMessage = msg;
    setLatest(nullptr);
    m_authTries++;
    // A tag learned from the refused attempt would make the coming 2xx look like a fork.
    m_tag.clear();
    m_response = 0;
    m_state = Trying;
    send(m_firstMessage);
    startTimers(SIPEngine::now());
    return true;
}

void SIPTransaction::serverRequest(SIPMessage* request)
{
    if (request->isACK()) {
        // Repeated ACKs, and ACKs before a final answer, are dropped.
        if (!m_invite || m_state != Retrans || m_acked)
            return;
        m_acked = true;
        m_retransAt = 0;
        if (m_response < 300) {
            queue(request, false);
            clear(0);
            return;
        }
        uint64_t wait = m_engine->getTimer('I', isReliable());
        if (!wait)
            clear(0);
        else
            m_timeoutAt = SIPEngine::now() + wait;
        return;
    }
    // A retransmitted request gets the latest answer again.
    if (m_lastMessage && m_lastMessage->isAnswer())
        send(m_lastMessage);
}

bool SIPTransaction::setResponse(int code, const char* reason)
{
    Lock lock(m_engine->m_mutex);
    if (m_outgoing || m_state < Trying || m_state > Process)
        return false;
    SIPMessage* msg = new SIPMessage(m_firstMessage, code, reason);
    bool ok = answerLocked(msg);
    msg->deref();
    return ok;
}

bool SIPTransaction::setResponse(SIPMessage* message)
{
    Lock lock(m_engine->m_mutex);
    return answerLocked(message);
}

bool SIPTransaction::answerLocked(SIPMessage* msg)
{
    // A final answer moves the state past Process, so a second one is refused here. The caller
    // keeps its own reference to the message in either case.
    if (!msg || !msg->isAnswer() || m_outgoing || m_state < Trying || m_state > Process)
        return false;
    msg->complete(m_engine, nullptr, nullptr, m_tag.c_str());
    m_response = msg->code;
    setLatest(msg);
    send(msg);
    if (msg->code < 200) {
        m_state = Process;
        return true;
    }
    // The ACK to a 2xx can't be found by branch, so the transaction is made known by its dialog
    // too.
    if (m_invite)
        m_engine->indexDialog(this);
    finalAnswerSent(SIPEngine::now());
    return true;
}

void SIPTransaction::finalAnswerSent(uint64_t now)
{
    m_state = Retrans;
    bool reliable = isReliable();
    if (m_invite) {
        m_retransInterval = m_engine->getTimer('G');
        // INVITE answers are resent until the ACK, even 2xx ones, except on a reliable transport.
        // Timer H ends the wait for it.
        m_retransAt = reliable ? 0 : now + m_retransInterval;
        m_timeoutAt = now + m_engine->getTimer('H');
        return;
    }
    m_retransAt = 0;
    uint64_t wait = m_stateless ? 0 : m_engine->getTimer('J', reliable);
    // With no wait there is nothing left to repeat, so the transaction ends at once.
    if (!wait) {
        clear(0);
        return;
    }
    m_timeoutAt = now + wait;
    // Until Timer J only a retransmitted request needs the answer, as bytes:
    // a busy registrar holds tens of thousands of these.
    SIPMessage* sent = m_lastMessage->wireCopy();
    // The event queued by send still holds the full message, so the switch doesn't touch what is
    // about to go out. serverRequest tests the copy with isAnswer before resending it.
    setLatest(sent);
    sent->deref();
}

void SIPTransaction::releaseRequest()
{
    Lock lock(m_engine->m_mutex);
    // An INVITE answered 2xx stays whole: its dialog is read of it.
    if (m_outgoing || m_state < Retrans || !m_firstMessage || (m_invite && m_response < 300))
        return;
    // Done after a final answer only, when the request is no longer needed whole. Events still
    // holding the old message keep it alive through their own references.
    SIPMessage* bare = m_firstMessage->bareCopy();
    m_firstMessage->deref();
    m_firstMessage = bare;
    // A refused INVITE's answer goes out again until the ACK comes, as bytes.
    if (m_invite && m_lastMessage) {
        SIPMessage* sent = m_lastMessage->wireCopy();
        setLatest(sent);
        sent->deref();
    }
}

void SIPTransaction::requestAuth(const String& realm, const String& domain, bool stale, bool proxy, bool qop)
{
    String nonce;
    m_engine->nonceGet(nonce, qop);
    String value("Digest realm=");
    value << MimeHeaderLine::quote(realm, true);
    if (!domain.null())
        value << ", domain=" << MimeHeaderLine::quote(domain, true);
    value << ", nonce=" << MimeHeaderLine::quote(nonce, true);
    // A true stale tells the client that its password was fine and just the nonce is old, so it
    // can retry without asking the user, as tryAuth does.
    value << ", stale=" << (stale ? "TRUE" : "FALSE") << ", algorithm=MD5";
    if (qop)
        value << ", qop=\"auth\"";
    SIPMessage* msg = new SIPMessage(m_firstMessage, proxy ? 407 : 401);
    msg->addHeader(new MimeAuthLine(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", value));
    // If a final answer was already given this is refused, and the challenge is simply freed
    // below.
    setResponse(msg);
    msg->deref();
}

int SIPTransaction::authUser(String& user, bool proxy, GenObject* userData)
{
    // A client transaction, or one without a request, has no credentials to check and gives -1.
    // Otherwise the engine's result is passed on unchanged.
    if (!m_firstMessage || m_outgoing)
        return -1;
    return m_engine->checkAuth(m_firstMessage, user, proxy, userData);
}

} // namespace TelEngine
