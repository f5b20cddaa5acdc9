/*
 * Keeps this server's own registrations at outside SIP registrars. userLogin creates or updates a
 * line, login sends its REGISTER, and handleEvent takes the answer, plans the renewal and stores
 * the registrar's address for keepalives and for matching incoming traffic. onTimer then drives
 * renewals and keepalives. Lines enter the shared list when built and leave it when destroyed.
 * List and line state are guarded by the SIP driver's mutex, which is locked again in nested calls
 * and so must be recursive; setHost has to come first.
 */
#include "sipregsrv/sip_line.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Time.h>

#include <atomic>
#include <vector>

using namespace TelEngine;

namespace SIPS {

namespace {

// Time::now() counts microseconds, so intervals in seconds are multiplied by this.
constexpr uint64_t kSecond = 1000000;

SipCallHost* s_host = nullptr;
std::vector<YateSIPLine*> s_lines;
// The list's size, read without the lock.
std::atomic<unsigned> s_lineCount{0};

Mutex* listMutex()
{
    // Without a host there is no mutex, and a Lock on a null mutex locks nothing.
    return s_host ? s_host->sipDriver() : nullptr;
}

} // namespace

YateSIPLine::YateSIPLine(SipCallHost& sip, const String& name) : String(name), m_sip(sip)
{
    SipLines::add(this);
}

YateSIPLine::~YateSIPLine()
{
    // Leaving the list first keeps the timer and lookups from finding a line that is being torn
    // down.
    SipLines::remove(this);
    logout();
}

void* YateSIPLine::getObject(const String& name) const
{
    if (name == "YateSIPLine")
        return const_cast<YateSIPLine*>(this);
    return String::getObject(name);
}

// Logs out before storing the new value, so the unregistering request still goes to the old
// registrar with the old user. If several fields change, only the first logout sends a request,
// because it clears m_registered.
bool YateSIPLine::changeValue(String& field, const String& value)
{
    if (field == value)
        return false;
    logout();
    field = value;
    return true;
}

void YateSIPLine::update(const Message& msg)
{
    Lock lock(listMutex());
    String op = msg.getValue("operation");
    if (op == "logout") {
        logout();
        return;
    }
    bool changed = changeValue(m_registrar, msg.getValue("registrar", msg.getValue("server")));
    // changeValue stands left of the || so that it runs even when an earlier field has already
    // changed.
    changed = changeValue(m_outbound, msg.getValue("outbound")) || changed;
    changed = changeValue(m_username, msg.getValue("username")) || changed;
    changed = changeValue(m_authname, msg.getValue("authname")) || changed;
    changed = changeValue(m_password, msg.getValue("password")) || changed;
    changed = changeValue(m_domain, msg.getValue("domain")) || changed;
    m_display = msg.getValue("description");
    m_interval = msg.getIntValue("interval", 600);

    // "auto" or a yes word turns detection on. Otherwise "host:5070" gives host and port 5070,
    // "host" gives port 5060, and a no word gives an empty address and port 0.
    String local = msg.getValue("localaddress", m_sip.callSettings().nat ? "auto" : "");
    if (local == "auto" || local.toBoolean(false)) {
        m_localDetect = true;
    } else {
        m_localDetect = false;
        if (!local.null() && !local.toBoolean(true))
            local.clear();
        String addr = local;
        int port = 0;
        int colon = local.find(':');
        if (colon > 0) {
            addr = local.substr(0, colon);
            port = local.substr(colon + 1).toInteger(5060, 10);
        } else if (!local.null())
            port = colon == 0 ? 0 : 5060;
        changed = changeValue(m_localAddr, addr) || changed;
        if (port != m_localPort) {
            // As in changeValue, the logout must come before the port is replaced.
            logout();
            m_localPort = port;
            changed = true;
        }
    }
    // In seconds; lines that detect their address send keepalives every 25 seconds unless told
    // otherwise, the others none.
    m_alive = msg.getIntValue("keepalive", m_localDetect ? 25 : 0);
    // An update that changes nothing leaves the running registration alone, unless a login is
    // asked for.
    if (changed || op == "login")
        login();
}

void YateSIPLine::releaseTransaction()
{
    if (!m_tr)
        return;
    // Detaching the user data first keeps late events of the old transaction from reaching this
    // line. The reference dropped next is the one login took.
    m_tr->setUserData(nullptr);
    m_tr->deref();
    m_tr = nullptr;
}

void YateSIPLine::login()
{
    Lock lock(listMutex());
    m_keepalive = 0;
    if (m_registrar.null() || m_username.null()) {
        logout();
        // A line without registrar or user needs no registration and counts as valid. This must
        // follow logout, which marks it invalid.
        setValid(true);
        return;
    }
    releaseTransaction();
    // Sets the retry time in case no success arrives: half the interval, kept within 30 to 600
    // seconds. An interval of 600 gives 300, 40 gives 30 and 3600 gives 600. A 200 answer replaces
    // it in handleEvent.
    if (m_interval / 2) {
        uint64_t wait = uint64_t(m_interval / 2);
        if (wait < 30)
            wait = 30;
        if (wait > 600)
            wait = 600;
        m_resend = Time::now() + wait * kSecond;
    }
    SIPMessage* reg = makeRegister(m_interval);
    if (!reg) {
        setValid(false);
        return;
    }
    m_tr = m_sip.sipEngine()->addMessage(reg);
    if (m_tr) {
        m_tr->ref();
        // User data is an untyped pointer, so the cast fixes which base class the reader has to
        // cast back to.
        m_tr->setUserData(static_cast<sips::SipTransactionOwner*>(this));
    }
    reg->deref();
}

void YateSIPLine::logout()
{
    Lock lock(listMutex());
    m_resend = 0;
    m_keepalive = 0;
    // Must be worked out before setValid(false) clears m_registered.
    bool unregister = m_registered && !m_registrar.null() && !m_username.null();
    releaseTransaction();
    if (!unregister) {
        setValid(false);
        return;
    }
    setValid(false);
    // Expires 0 removes the registration. The transaction isn't kept in m_tr, so handleEvent
    // ignores its answer.
    SIPMessage* reg = makeRegister(0);
    m_partyAddr.clear();
    m_partyPort = 0;
    if (reg) {
        m_sip.sipEngine()->addMessage(reg);
        reg->deref();
    }
}

// Returns a message whose reference the caller must drop, or null when no party could be set up.
// The party has to exist before the Contact is built, since its local address and port go into it.
SIPMessage* YateSIPLine::makeRegister(int expires)
{
    String uri("sip:");
    uri << m_registrar;
    SIPMessage* reg = new SIPMessage("REGISTER", uri.c_str());
    if (!m_sip.makeParty(reg, String(), 0, this)) {
        Debug(DebugWarn, "Could not create party for '%s' [%p]", m_registrar.c_str(), this);
        reg->deref();
        return nullptr;
    }
    const SIPParty* party = reg->getParty();
    String contact;
    if (!m_display.null())
        contact << MimeHeaderLine::quote(m_display, true) << " ";
    contact << "<sip:" << m_username << "@" << party->getLocalAddr() << ":" << party->getLocalPort() << ">";
    reg->addHeader("Contact", contact.c_str());
    reg->addHeader("Expires", String(expires).c_str());
    const String& domain = m_domain.null() ? m_registrar : m_domain;
    String to("<sip:");
    to << m_username << "@" << domain << ">";
    reg->addHeader("To", to.c_str());
    reg->complete(m_sip.sipEngine(), m_username.c_str(), domain.c_str());
    return reg;
}

void YateSIPLine::applyCredentials(SIPMessage* msg) const
{
    msg->setAutoAuth(m_authname.null() ? m_username.c_str() : m_authname.c_str(), m_password.c_str());
}

// Acts only on the transaction in m_tr, and returns false on every path. A final answer releases
// m_tr, so a Cleared event that still matches means that none came, which is reported as a
// timeout. After a failure the retry time set by login stays in force.
bool YateSIPLine::handleEvent(SIPEvent* ev)
{
    Lock lock(listMutex());
    if (!m_tr || ev->getTransaction() != m_tr)
        return false;
    if (ev->getState() == SIPTransaction::Cleared) {
        releaseTransaction();
        setValid(false, "timeout");
        m_keepalive = 0;
        Debug(DebugWarn, "SIP line '%s' logon timeout", c_str());
        return false;
    }
    const SIPMessage* msg = ev->getMessage();
    if (ev->getState() != SIPTransaction::Process || !msg || msg->isOutgoing() || !msg->isAnswer() || msg->code < 200)
        return false;
    releaseTransaction();
    if (msg->code != 200) {
        learnLocalAddress(msg);
        setValid(false, msg->reason.c_str());
        Debug(DebugWarn, "SIP line '%s' logon failure %d: %s", c_str(), msg->code, msg->reason.c_str());
        return false;
    }
    uint64_t now = Time::now();
    // Renews at three quarters of the interval, so 600 seconds gives 450.
    m_resend = now + uint64_t(m_interval) * 3 / 4 * kSecond;
    keepaliveFrom(now);
    // Must follow the setting of m_resend, because a newly found address brings the renewal
    // forward to two seconds.
    learnLocalAddress(msg);
    if (const SIPParty* party = msg->getParty()) {
        m_partyAddr = party->getPartyAddr();
        m_partyPort = party->getPartyPort();
    }
    setValid(true);
    Debug(DebugNote, "SIP line '%s' logon success to %s:%d", c_str(), m_partyAddr.c_str(), m_partyPort);
    return false;
}

// The Via of the answer shows the address and port the registrar saw, which may differ from ours
// behind NAT. Missing values fall back to the stored ones, then to the socket's. A change triggers
// a new REGISTER two seconds later; an unchanged address stops here, so this doesn't repeat
// endlessly.
void YateSIPLine::learnLocalAddress(const SIPMessage* answer)
{
    const SIPParty* party = answer->getParty();
    if (!m_localDetect || !party)
        return;
    String addr = m_localAddr;
    int port = m_localPort;
    const String& received = answer->getParamValue("Via", "received");
    if (!received.null())
        addr = received;
    int rport = answer->getParamValue("Via", "rport").toInteger(0, 10);
    if (rport > 0)
        port = rport;
    if (addr.null())
        addr = party->getLocalAddr();
    if (!port)
        port = party->getLocalPort();
    if (addr == m_localAddr && port == m_localPort)
        return;
    Debug(DebugAll, "Detected local address %s:%d for SIP line '%s'", addr.c_str(), port, c_str());
    m_localAddr = addr;
    m_localPort = port;
    m_resend = Time::now() + 2 * kSecond;
}

void YateSIPLine::setValid(bool valid, const char* reason)
{
    // A given reason is reported even if the state is the same, so repeated failures each send a
    // notification.
    if (m_registered == valid && !reason)
        return;
    m_registered = valid;
    if (m_registrar.null() || m_username.null())
        return;
    Message* m = new Message("user.notify");
    m->addParam("account", c_str());
    m->addParam("protocol", "sip");
    m->addParam("username", m_username.c_str());
    m->addParam("registered", valid ? "true" : "false");
    if (reason)
        m->addParam("reason", reason);
    Engine::enqueue(m);
}

void YateSIPLine::keepaliveFrom(uint64_t now)
{
    m_keepalive = m_alive ? now + uint64_t(m_alive) * kSecond : 0;
}

void YateSIPLine::onTimer(uint64_t now)
{
    Lock lock(listMutex());
    if (m_resend && now >= m_resend) {
        // Cleared before login, which sets no new time for an interval of 0 or 1; otherwise the
        // line would register on every tick.
        m_resend = 0;
        login();
    } else if (m_keepalive && now >= m_keepalive)
        sendKeepalive(now);
}

void YateSIPLine::sendKeepalive(uint64_t now)
{
    Socket* sock = m_sip.sipSocket();
    SocketAddr to(AF_INET);
    if (sock && !m_partyAddr.null() && m_partyPort && to.host(m_partyAddr)) {
        to.port(m_partyPort);
        Debug(DebugMax, "Sending UDP keepalive to %s:%d for '%s'", m_partyAddr.c_str(), m_partyPort, c_str());
        // An empty line is enough to keep a NAT binding open.
        sock->sendTo("\r\n", 2, to);
    }
    // The next time is set even if nothing could be sent, so the line tries again later.
    keepaliveFrom(now);
}

void SipLines::setHost(SipCallHost* host)
{
    s_host = host;
}

void SipLines::add(YateSIPLine* line)
{
    Lock lock(listMutex());
    s_lines.push_back(line);
    s_lineCount = unsigned(s_lines.size());
}

void SipLines::remove(YateSIPLine* line)
{
    Lock lock(listMutex());
    for (auto it = s_lines.begin(); it != s_lines.end(); ++it) {
        if (*it == line) {
            s_lines.erase(it);
            s_lineCount = unsigned(s_lines.size());
            return;
        }
    }
}

// The pointer is sure to stay valid only while the caller itself holds the list lock, as the lock
// taken here ends on return.
YateSIPLine* SipLines::find(const String& name)
{
    if (name.null())
        return nullptr;
    Lock lock(listMutex());
    for (YateSIPLine* line : s_lines) {
        if (*line == name)
            return line;
    }
    return nullptr;
}

bool SipLines::info(const String& name, SipLineInfo& out)
{
    Lock lock(listMutex());
    const YateSIPLine* line = find(name);
    if (!line)
        return false;
    out.registrar = line->registrar();
    out.user = line->user();
    out.domain = line->domain();
    out.description = line->description();
    out.localAddr = line->localAddr();
    out.detect = line->localDetect();
    return true;
}

bool SipLines::isValid(const String& name)
{
    Lock lock(listMutex());
    const YateSIPLine* line = find(name);
    return line && line->registered();
}

namespace {

// The first line whose server is host:port and whose user is user (any
// user when empty); call with the list locked.
const YateSIPLine* lineOfParty(const String& host, int port, const String& user)
{
    // An unknown address or port must not match lines that have no server address yet.
    if (!port || host.null())
        return nullptr;
    for (const YateSIPLine* line : s_lines) {
        if (line->serverPort() && line->serverPort() == port && line->serverAddr() == host &&
            (user.null() || line->user() == user))
            return line;
    }
    return nullptr;
}

} // namespace

bool SipLines::matchParty(const String& host, int port, const String& user, SipLineMatch& match)
{
    Lock lock(listMutex());
    const YateSIPLine* line = lineOfParty(host, port, user);
    if (!line)
        return false;
    match.name = *line;
    match.user = line->user();
    match.local = line->localAddr();
    return true;
}

bool SipLines::localSide(const String& host, int port, const String& requestUri, String& localAddr, int& localPort)
{
    // Most datagrams come from devices, and most stations have no line.
    if (!s_lineCount.load())
        return false;
    // A request from the registrar carries the line's user in its request URI, which tells apart
    // several lines at one server.
    const String user = URI(requestUri).getUser();
    Lock lock(listMutex());
    const YateSIPLine* line = lineOfParty(host, port, user);
    // Port 0 means the local side isn't known yet; the outputs stay untouched.
    if (!line || !line->localPort())
        return false;
    localAddr = line->localAddr();
    localPort = line->localPort();
    return true;
}

void SipLines::onTimer(uint64_t now)
{
    Lock lock(listMutex());
    for (YateSIPLine* line : s_lines)
        line->onTimer(now);
}

bool SipLines::userLogin(const Message& msg)
{
    String account = msg.getValue("account");
    if (String(msg.getValue("protocol")) != "sip" || account.null() || !s_host)
        return false;
    Lock lock(listMutex());
    YateSIPLine* line = find(account);
    // The constructor puts the line in the list, which clear() later empties. The lock held since
    // find() stops two logins from creating the same account twice.
    if (!line)
        line = new YateSIPLine(*s_host, account);
    line->update(msg);
    return true;
}

void SipLines::clear()
{
    Lock lock(listMutex());
    // Each delete removes the line from s_lines through its destructor, so the loop ends, and an
    // iterator would not survive it.
    while (!s_lines.empty())
        delete s_lines.back();
}

unsigned SipLines::count()
{
    Lock lock(listMutex());
    return unsigned(s_lines.size());
}

} // namespace SIPS
