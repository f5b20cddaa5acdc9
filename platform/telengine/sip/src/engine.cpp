#include <telengine/sip/sip.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "digest.h"
#include "wire.h"

namespace TelEngine {

namespace {

std::string sv(const String& s)
{
    return std::string(s.c_str(), s.length());
}

String paramText(const MimeHeaderLine* line, const char* name)
{
    const NamedString* p = line->getParam(name);
    return p ? MimeHeaderLine::unquote(*p) : String();
}

std::string_view view(const String& s)
{
    return std::string_view(s.c_str(), s.length());
}

// One index key: a hash of a kind letter and the parts. Keys may collide;
// a transaction found by one is taken only when it matches the message.
class KeyHash {
public:
    explicit KeyHash(char kind) : m_hash(uint64_t(kind)) {}
    KeyHash& operator<<(std::string_view part) { return mix(std::hash<std::string_view>()(part)); }
    KeyHash& operator<<(int number) { return mix(uint64_t(unsigned(number))); }
    operator uint64_t() const { return m_hash; }

private:
    KeyHash& mix(uint64_t value)
    {
        m_hash = (m_hash ^ (value + 0x9e3779b97f4a7c15ULL + (m_hash << 6) + (m_hash >> 2))) * 0xff51afd7ed558ccdULL;
        return *this;
    }
    uint64_t m_hash;
};

const String& tagOf(const SIPMessage* msg, const char* hdr)
{
    return msg->getParamValue(hdr, "tag");
}

// The method of the transaction a request belongs to: an ACK's is its INVITE's.
std::string_view transactionMethod(const SIPMessage* msg)
{
    return msg->isACK() ? std::string_view("INVITE") : view(msg->method);
}

// Keys: a client transaction by branch and method (RFC 3261 17.1.3); a
// server one by branch, sent-by and method (17.2.3), or without an RFC 3261
// branch by Call-ID, CSeq, From tag and method; the dialog of an INVITE
// server transaction by Call-ID, CSeq and both tags.
uint64_t clientKey(const String& branch, std::string_view method)
{
    return KeyHash('c') << view(branch) << method;
}

uint64_t serverKey(const String& branch, const String& sentBy, std::string_view method)
{
    return KeyHash('s') << view(branch) << view(sentBy) << method;
}

uint64_t legacyKey(const String& callid, int cseq, const String& fromTag, std::string_view method)
{
    return KeyHash('l') << view(callid) << cseq << view(fromTag) << method;
}

uint64_t dialogKey(const String& callid, int cseq, const String& fromTag, const String& toTag)
{
    return KeyHash('d') << view(callid) << cseq << view(fromTag) << view(toTag);
}

bool isRfc3261Branch(const String& branch)
{
    return branch.startsWith("z9hG4bK");
}

// The 2xx of an INVITE client transaction, received.
bool isAnsweredInvite(const SIPEvent* ev)
{
    const SIPMessage* msg = ev->getMessage();
    const SIPTransaction* trans = ev->getTransaction();
    return msg && msg->isAnswer() && !msg->isOutgoing() && msg->code >= 200 && msg->code < 300 && trans &&
           trans->isOutgoing() && trans->isInvite();
}

// Answers a request outside any transaction (505 for an unknown version).
void answerDirect(SIPEngine* engine, SIPMessage* request, int code)
{
    if (!request->getParty())
        return;
    SIPMessage* answer = new SIPMessage(request, code);
    answer->complete(engine, nullptr, nullptr, SIPEngine::randomId().c_str());
    SIPEvent ev(answer, nullptr);
    request->getParty()->transmit(&ev);
    answer->deref();
}

} // namespace

class SIPEngine::WorkWakeup : public Wakeup {
public:
    explicit WorkWakeup(SIPEngine& engine) : m_engine(engine) {}

private:
    void deliver() override { m_engine.workAdded(); }
    SIPEngine& m_engine;
};

SIPEngine::SIPEngine(const char* userAgent)
    : m_wakeup(new WorkWakeup(*this)), m_userAgent(userAgent ? userAgent : "telengine-sip/1.0"),
      m_nonceSecret(SipDigest::randomHex(16).c_str())
{
    m_cseq = std::stoul(SipDigest::randomHex(2), nullptr, 16) + 1;
    addAllowed("ACK");
}

SIPEngine::~SIPEngine()
{
    // A thread still holding a lock may deliver its wake-up later.
    m_wakeup->disarm();
    m_wakeup->deref();
    Lock lock(m_mutex);
    if (m_answeredInvite)
        m_answeredInvite->deref();
    std::vector<SIPTransaction*> all(m_transactions.begin(), m_transactions.end());
    m_transactions.clear();
    m_live.clear();
    m_index.clear();
    for (SIPTransaction* t : m_ready)
        t->deref();
    m_ready.clear();
    m_timerHeap.clear();
    for (SIPTransaction* t : all) {
        t->m_pending.clear();
        t->deref();
    }
}

bool SIPEngine::checkUser(const String&, const String&, const String&, const String&, const String&, const String&,
                          const SIPMessage*, GenObject*)
{
    return false;
}

int SIPEngine::checkAuth(const SIPMessage* message, String& user, bool proxy, GenObject* userData)
{
    if (!message)
        return -1;
    const char* hdr = proxy ? "Proxy-Authorization" : "Authorization";
    for (ObjList* l = message->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        if (!SipWire::sameName(std::string_view(h->name().c_str(), h->name().length()), hdr) || !(*h &= "Digest"))
            continue;
        String nonce = paramText(h, "nonce");
        long age = nonceAge(nonce);
        if (age < 0 || (nonceOffersQop(nonce) && paramText(h, "qop") != "auth"))
            continue;
        String username = paramText(h, "username");
        if (!checkUser(username, paramText(h, "realm"), nonce, message->method, paramText(h, "uri"),
                       paramText(h, "response"), message, userData))
            continue;
        // Counts are taken only for a right response, so a stranger cannot use them up.
        if (m_nonceLife > 0 && (age > m_nonceLife || !takeNonceCount(nonce, paramText(h, "nc"))))
            return StaleNonce;
        user = username;
        return int(age);
    }
    return -1;
}

bool SIPEngine::takeNonceCount(const String& nonce, const String& nc)
{
    Lock lock(m_mutex);
    const uint64_t second = now() / 1000000;
    forgetNonces(second);
    char* end = nullptr;
    const uint64_t count = nc.null() ? 0 : std::strtoull(nc.c_str(), &end, 16);
    if (!nc.null() && (*end || !count))
        return false;
    const auto [it, fresh] = m_nonceCounts.emplace(sv(nonce), count);
    if (fresh) {
        // Kept past the nonce's life: by then its age alone refuses it.
        m_nonceExpiry.emplace_back(second + uint64_t(m_nonceLife) + 1, it->first);
        return true;
    }
    if (count <= it->second)
        return false;
    it->second = count;
    return true;
}

void SIPEngine::forgetNonces(uint64_t second)
{
    while (!m_nonceExpiry.empty() && m_nonceExpiry.front().first < second) {
        m_nonceCounts.erase(m_nonceExpiry.front().second);
        m_nonceExpiry.pop_front();
    }
}

void SIPEngine::setNonceLife(long seconds)
{
    Lock lock(m_mutex);
    m_nonceLife = seconds;
}

void SIPEngine::processEvent(SIPEvent* event)
{
    if (!event)
        return;
    SIPMessage* msg = event->getMessage();
    SIPTransaction* trans = event->getTransaction();
    if (event->isOutgoing()) {
        if (event->getParty())
            event->getParty()->transmit(event);
    } else if (trans && msg && trans->isIncoming() && !msg->isAnswer() && !msg->isACK() &&
               event->getState() == SIPTransaction::Trying) {
        if (isAllowed(msg->method)) {
            trans->setResponse(501);
        } else {
            SIPMessage* answer = new SIPMessage(msg, 405);
            answer->addHeader("Allow", m_allowed.c_str());
            trans->setResponse(answer);
            answer->deref();
        }
    }
    delete event;
}

SIPTransaction* SIPEngine::forkInvite(SIPMessage*, SIPTransaction*)
{
    return nullptr;
}

SIPTransaction* SIPEngine::addMessage(SIPParty* ep, const char* buf, int len)
{
    SIPMessage* msg = SIPMessage::fromParsing(ep, buf, len);
    if (!msg)
        return nullptr;
    SIPTransaction* t = addMessage(msg);
    msg->deref();
    return t;
}

SIPTransaction* SIPEngine::addMessage(SIPMessage* message)
{
    if (!message || !message->isValid())
        return nullptr;
    Lock lock(m_mutex);
    if (message->isOutgoing()) {
        if (message->isAnswer() || message->isACK())
            return nullptr;
        if (!message->getParty())
            buildParty(message);
        SIPTransaction* t = new SIPTransaction(message, this, true);
        t->deref();
        return t;
    }
    SIPTransaction* t = findTransaction(message);
    if (t) {
        t->processMessage(message);
        schedule(t);
        return t;
    }
    if (message->isAnswer() || message->isACK())
        return nullptr;
    if (message->version != "SIP/2.0") {
        answerDirect(this, message, 505);
        return nullptr;
    }
    t = new SIPTransaction(message, this, false);
    t->deref();
    return t;
}

SIPTransaction* SIPEngine::findTransaction(const SIPMessage* message) const
{
    const String& branch = message->getParamValue("Via", "branch");
    if (message->isAnswer())
        return findByKey(clientKey(branch, view(message->method)), message);
    const std::string_view method = transactionMethod(message);
    const String& callid = message->getHeaderValue("Call-ID");
    const String& fromTag = tagOf(message, "From");
    SIPTransaction* t = isRfc3261Branch(branch)
                            ? findByKey(serverKey(branch, SIPTransaction::sentBy(message), method), message)
                            : findByKey(legacyKey(callid, message->getCSeq(), fromTag, method), message);
    // The ACK for a 2xx has a branch of its own: it is matched by its dialog.
    if (!t && message->isACK())
        t = findByKey(dialogKey(callid, message->getCSeq(), fromTag, tagOf(message, "To")), message);
    return t;
}

SIPTransaction* SIPEngine::findByKey(uint64_t key, const SIPMessage* message) const
{
    const auto range = m_index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->matches(message))
            return it->second;
    return nullptr;
}

void SIPEngine::fileUnder(uint64_t key, SIPTransaction* trans)
{
    if (trans->m_keyCount >= SIPTransaction::kMaxKeys)
        return;
    m_index.emplace(key, trans);
    trans->m_keys[trans->m_keyCount++] = key;
}

void SIPEngine::index(SIPTransaction* trans)
{
    uint64_t key;
    if (trans->m_outgoing)
        key = clientKey(trans->m_branch, view(trans->m_method));
    else if (isRfc3261Branch(trans->m_branch))
        key = serverKey(trans->m_branch, trans->m_sentBy, view(trans->m_method));
    else
        key = legacyKey(trans->m_callid, trans->m_firstMessage->getCSeq(), trans->m_fromTag, view(trans->m_method));
    fileUnder(key, trans);
}

void SIPEngine::indexDialog(SIPTransaction* trans)
{
    fileUnder(dialogKey(trans->m_callid, trans->m_firstMessage->getCSeq(), trans->m_fromTag, trans->m_tag), trans);
}

void SIPEngine::unindex(SIPTransaction* trans)
{
    for (unsigned i = 0; i < trans->m_keyCount; ++i) {
        const auto range = m_index.equal_range(trans->m_keys[i]);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == trans) {
                m_index.erase(it);
                break;
            }
        }
    }
    trans->m_keyCount = 0;
}

SIPEvent* SIPEngine::getEvent()
{
    Lock lock(m_mutex);
    settleAnsweredInvite();
    uint64_t t = now();
    if (t >= m_nextScan)
        scanTransactions(t);
    // Events leave in the order they were made, whichever transaction holds them.
    while (!m_ready.empty()) {
        SIPTransaction* trans = m_ready.front();
        m_ready.pop_front();
        SIPEvent* ev = trans->popEvent();
        schedule(trans);
        if (!trans->pending() && trans->getState() == SIPTransaction::Cleared)
            remove(trans);
        if (ev && isAnsweredInvite(ev)) {
            m_answeredInvite = trans;
            return ev;
        }
        trans->deref();
        if (ev)
            return ev;
    }
    return nullptr;
}

void SIPEngine::settleAnsweredInvite()
{
    if (!m_answeredInvite)
        return;
    m_answeredInvite->keepSentBytes();
    m_answeredInvite->deref();
    m_answeredInvite = nullptr;
}

namespace {

constexpr auto kLater = std::greater<>();

} // namespace

void SIPEngine::schedule(SIPTransaction* trans)
{
    if (!trans->m_inEngine)
        return;
    const auto push = [&](uint64_t due) {
        m_timerHeap.push_back({due, trans->m_serial, trans});
        std::push_heap(m_timerHeap.begin(), m_timerHeap.end(), kLater);
        if (due < m_nextScan) {
            m_nextScan = due;
            m_wakeup->request();
        }
    };
    if (trans->m_state == SIPTransaction::Initial && trans->m_outgoing)
        push(0);
    if (trans->m_retransAt && trans->m_retransAt != trans->m_heapRetrans)
        push(trans->m_retransAt);
    if (trans->m_timeoutAt && trans->m_timeoutAt != trans->m_heapTimeout)
        push(trans->m_timeoutAt);
    trans->m_heapRetrans = trans->m_retransAt;
    trans->m_heapTimeout = trans->m_timeoutAt;
}

void SIPEngine::scanTransactions(uint64_t now)
{
    // Taken off first: a timer filed again below, even one already due, is
    // looked at on the next scan. A transaction that cannot act yet (an
    // event still waiting to be taken) is filed again only once getEvent()
    // takes that event: filed at once, a backlog of waiting events would
    // have every scan, one per event taken, go through all of them again.
    m_dueTimers.clear();
    while (!m_timerHeap.empty() && m_timerHeap.front().due <= now) {
        std::pop_heap(m_timerHeap.begin(), m_timerHeap.end(), kLater);
        m_dueTimers.push_back(m_timerHeap.back());
        m_timerHeap.pop_back();
    }
    for (const TimerEntry& entry : m_dueTimers) {
        // Only a transaction still in the engine is looked at: another may be freed.
        if (!m_live.count(entry.serial))
            continue;
        SIPTransaction* trans = entry.trans;
        if (entry.due == 0 || entry.due == trans->m_retransAt || entry.due == trans->m_timeoutAt) {
            // The entry is spent: a timer it stood for that checkTimers leaves
            // set (a timeout while a retransmission is also due) is filed again.
            if (entry.due == trans->m_heapRetrans)
                trans->m_heapRetrans = 0;
            if (entry.due == trans->m_heapTimeout)
                trans->m_heapTimeout = 0;
            if (entry.due != 0 && trans->pending())
                continue;
            trans->checkTimers(now);
            schedule(trans);
        }
    }
    // Not only when credentials come: after a burst of calls the counts
    // would hold their memory until the next ones. A count is taken within
    // a transaction whose timers fall due after the count's life.
    forgetNonces(now / 1000000);
    compactTimers();
    m_nextScan = m_timerHeap.empty() ? UINT64_MAX : m_timerHeap.front().due;
}

void SIPEngine::compactTimers()
{
    // A live transaction has at most three entries that still count.
    if (m_timerHeap.size() < 4 * m_live.size() + 1024)
        return;
    const auto stale = [this](const TimerEntry& e) {
        return !m_live.count(e.serial) ||
               (e.due != 0 && e.due != e.trans->m_retransAt && e.due != e.trans->m_timeoutAt);
    };
    m_timerHeap.erase(std::remove_if(m_timerHeap.begin(), m_timerHeap.end(), stale), m_timerHeap.end());
    std::make_heap(m_timerHeap.begin(), m_timerHeap.end(), kLater);
    m_timerHeap.shrink_to_fit();
}

void SIPEngine::remove(SIPTransaction* trans)
{
    Lock lock(m_mutex);
    unindex(trans);
    if (trans->m_inEngine) {
        trans->m_inEngine = false;
        m_live.erase(trans->m_serial);
        m_transactions.erase(trans->m_enginePos);
        trans->deref();
    }
}

bool SIPEngine::process()
{
    SIPEvent* ev = getEvent();
    if (!ev)
        return false;
    processEvent(ev);
    return true;
}

unsigned SIPEngine::transactionCount() const
{
    Lock lock(m_mutex);
    return unsigned(m_transactions.size());
}

uint64_t SIPEngine::nextTimer() const
{
    Lock lock(m_mutex);
    return m_nextScan;
}

uint64_t SIPEngine::getTimer(char which, bool reliable) const
{
    switch (which) {
    case '1':
    case 'A':
    case 'E':
    case 'G': return m_t1;
    case '2': return m_t2;
    case '4': return m_t4;
    case 'B':
    case 'F':
    case 'H': return 64 * m_t1;
    case 'C': return m_userTimeout;
    case 'D':
    case 'J': return reliable ? 0 : 64 * m_t1;
    case 'I':
    case 'K': return reliable ? 0 : m_t4;
    }
    return 0;
}

void SIPEngine::setTimers(uint64_t t1, uint64_t t2, uint64_t t4)
{
    // Transactions read the timers with the engine's lock held.
    Lock lock(m_mutex);
    m_t1 = t1;
    m_t2 = t2;
    m_t4 = t4;
}

unsigned long SIPEngine::getNextCSeq()
{
    Lock lock(m_mutex);
    return m_cseq++;
}

String SIPEngine::randomId(unsigned bytes)
{
    return String(SipDigest::randomHex(bytes));
}

bool SIPEngine::isAllowed(const char* method) const
{
    if (null(method))
        return false;
    Lock lock(m_mutex);
    ObjList* list = m_allowed.split(',', false);
    bool found = false;
    for (ObjList* l = list->skipNull(); l && !found; l = l->skipNext()) {
        String m(*static_cast<String*>(l->get()));
        found = m.trimBlanks() == method;
    }
    delete list;
    return found;
}

void SIPEngine::addAllowed(const char* method)
{
    if (null(method) || isAllowed(method))
        return;
    Lock lock(m_mutex);
    m_allowed.append(method, ", ");
}

namespace {

// Ends the signed part of a nonce whose challenge offered qop="auth".
constexpr char kQopMark[] = "-a";

} // namespace

void SIPEngine::nonceGet(String& nonce, bool qop)
{
    char stamp[24];
    // The creation time leads (nonceAge reads it); the random part makes
    // every challenge's nonce its own, so a checker can tell a replay.
    std::snprintf(stamp, sizeof(stamp), "%llx", (unsigned long long)std::time(nullptr));
    String unique(stamp);
    unique << "-" << randomId(4);
    if (qop)
        unique << kQopMark;
    nonce = unique;
    nonce << "." << SipDigest::md5Hex({view(m_nonceSecret), ":", view(unique)}).text;
}

long SIPEngine::nonceAge(const String& nonce) const
{
    int dot = nonce.find('.');
    if (dot <= 0)
        return -1;
    const std::string_view stamp(nonce.c_str(), size_t(dot));
    // A MAC that could not be computed (empty) vouches for no nonce.
    const SipDigest::Md5Hex mac = SipDigest::md5Hex({view(m_nonceSecret), ":", stamp});
    if (!mac.text[0] || mac.view() != nonce.c_str() + dot + 1)
        return -1;
    // The time ends at the first character that is not a hex digit.
    long long created = std::strtoll(nonce.c_str(), nullptr, 16);
    long long age = (long long)std::time(nullptr) - created;
    return age < 0 ? -1 : long(age);
}

bool SIPEngine::nonceOffersQop(const String& nonce) const
{
    const int dot = nonce.find('.');
    const int mark = int(sizeof(kQopMark)) - 1;
    return dot > mark && std::string_view(nonce.c_str() + dot - mark, size_t(mark)) == kQopMark;
}

namespace {

// The response of credentials without qop.
String digestResponse(std::string_view hashA1, const String& nonce, std::string_view hashA2)
{
    return String(SipDigest::md5Hex({hashA1, ":", view(nonce), ":", hashA2}).text);
}

} // namespace

void SIPEngine::buildAuth(const String& username, const String& realm, const String& passwd, const String& nonce,
                          const String& method, const String& uri, String& response, const NamedList& qop)
{
    const SipDigest::Md5Hex a1 = SipDigest::md5Hex({view(username), ":", view(realm), ":", view(passwd)});
    const SipDigest::Md5Hex a2 = SipDigest::md5Hex({view(method), ":", view(uri)});
    const char* q = qop.getValue("qop");
    if (!null(q)) {
        response = SipDigest::md5Hex({a1.view(), ":", view(nonce), ":", c_safe(qop.getValue("nc")), ":",
                                      c_safe(qop.getValue("cnonce")), ":", q, ":", a2.view()})
                       .text;
        return;
    }
    response = digestResponse(a1.view(), nonce, a2.view());
}

void SIPEngine::buildAuth(const String& hashA1, const String& nonce, const String& hashA2, String& response)
{
    response = digestResponse(view(hashA1), nonce, view(hashA2));
}

uint64_t SIPEngine::now()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace TelEngine
