/*
 * Serves SIP over UDP on a single thread, which reads datagrams, feeds them to the SIP engine and
 * routes the events that come back. init() must succeed before run(), because it creates the
 * socket and the engine the loop uses without checks. A datagram passes through readDatagram() and
 * receive() into the engine and returns as an event for dispatchEvent(), which finds the owner of
 * its transaction or hands a new request to incoming(). Threads that add work end the loop's sleep
 * through SleepGate. The driver's lock guards the link from a transaction to its owner.
 */
#include "sipregsrv/sips_sip_endpoint.h"

#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_sip_driver.h"
#include "sipregsrv/sips_sip_requests.h"
#include "sipregsrv/sips_sip_settings.h"
#include "sips_threads.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace TelEngine;

namespace sips {

namespace {

SipServerDriver* driver()
{
    return SipServerDriver::self();
}

// Dumps of SIP traffic show the start line and headers only: answers to
// registrations and pushes carry ciphers and keys in their bodies. Asked
// first, so the peer's "host:port" is made only when the detailed log is on.
bool trafficLogged()
{
    // The driver is tested last but must be tested: dumpTraffic() calls through it without a check
    // of its own.
    return get_config_file()->m_detail_log && debugAt(DebugAll) && driver();
}

bool dumpTraffic(const String& peer)
{
    return driver()->filterDebug(peer);
}

// Cuts a message at its first empty line. With 400 bytes and the empty line at offset 300, the
// head is 300 bytes and the note says 400 - 300 - 4 = 96 bytes of body. Without an empty line the
// search ends at text + len, so the whole text is kept and no note is added.
String headPart(const char* text, int len)
{
    const char* end = std::search(text, text + len, "\r\n\r\n", "\r\n\r\n" + 4);
    String head(text, int(end - text));
    head << "\r\n";
    if (end + 4 < text + len)
        head << "[" << int(text + len - end - 4) << " bytes of body not shown]\r\n";
    return head;
}

bool isMethod(const String& method, const char* name)
{
    return method == name;
}

// Hands the memory freed since the last time back to the system once the
// endpoint has had no datagram for a second, at most every 10 s: after a
// storm of calls the allocator would keep it. Never under load, where the
// trim would hold up the answers.
void release_free_memory(std::chrono::steady_clock::time_point lastDatagram)
{
    // The static needs no lock because only the endpoint's loop calls this. It starts at the time
    // of the first call, so the first trim waits only for the quiet second, not for the 10 s.
    static auto next = std::chrono::steady_clock::now();
    const auto now = std::chrono::steady_clock::now();
    if (now < next || now - lastDatagram < std::chrono::seconds(1))
        return;
    next = now + std::chrono::seconds(10);
    malloc_trim(0);
}

} // namespace

// The settings are read once, here: the list of allowed methods and the flags stay as they were
// when init() created the engine.
SipServerEngine::SipServerEngine(SipServerEndpoint& endpoint)
    : SIPEngine(sip_settings().useragent.empty() ? nullptr : sip_settings().useragent.c_str()), m_endpoint(endpoint)
{
    const sip_channel_settings& s = sip_settings();
    for (const char* method : {"INVITE", "BYE", "CANCEL", "MESSAGE"})
        addAllowed(method);
    if (s.registrar)
        addAllowed("REGISTER");
    if (s.transfer)
        addAllowed("REFER");
    if (s.options)
        addAllowed("OPTIONS");
    if (s.prack)
        addAllowed("PRACK");
    if (s.info)
        addAllowed("INFO");
    m_prack = s.prack;
    m_info = s.info;
    m_fork = s.fork;
    setMaxForwards(s.maxforwards);
    // message_request() compares the age of a digest with the same constant, so the engine and
    // that check agree on how old a nonce may be.
    setNonceLife(SIPS_NONCE_MAX_AGE_S);
}

// The endpoint's own thread needs no wake: after handling an event or releasing answers, run()
// asks the engine again before it may sleep. Another thread's work could otherwise lie there until
// the poll timed out.
void SipServerEngine::workAdded()
{
    if (!m_endpoint.isCurrent())
        m_endpoint.wake();
}

bool SipServerEngine::buildParty(SIPMessage* message)
{
    return m_endpoint.makeParty(message);
}

// When a forked call is answered by another branch than the one that rang, the 2xx carries a
// different To tag. While the transaction is still active, it takes over that tag and goes on as
// the same call; other answers get the engine's usual treatment.
SIPTransaction* SipServerEngine::forkInvite(SIPMessage* answer, SIPTransaction* trans)
{
    if (m_fork && trans && answer && trans->isActive() && answer->code >= 200 && answer->code < 300) {
        Debug(driver(), DebugInfo, "Changing early dialog tag because of forked 2xx");
        trans->setDialogTag(answer->getParamValue("To", "tag"));
        return trans;
    }
    return SIPEngine::forkInvite(answer, trans);
}

bool SipServerParty::setParty(const URI& uri)
{
    // With this setting the first known address and port are kept, which for a received request
    // are those the datagram came from. Reporting success makes the caller carry on as if the
    // party had been changed.
    if (sip_settings().ignorevia && !m_party.null() && m_partyPort > 0)
        return true;
    return SIPUDPParty::setParty(uri);
}

void SipServerParty::transmit(SIPEvent* event)
{
    const SIPMessage* msg = event ? event->getMessage() : nullptr;
    if (!msg)
        return;
    String peer;
    if (trafficLogged() && dumpTraffic(peer << m_party << ":" << m_partyPort)) {
        String label;
        if (msg->isAnswer())
            label << "code " << msg->code;
        else
            label << msg->method << " '" << msg->uri << "'";
        const DataBlock& buf = msg->getBuffer();
        Debug(driver(), DebugAll, "[SIP Server]Sending %s %p to %s\r\n------\r\n%s------", label.c_str(), msg,
              peer.c_str(), headPart(reinterpret_cast<const char*>(buf.data()), int(buf.length())).c_str());
    }
    SIPUDPParty::transmit(event);
}

// The descriptor is non-blocking, so reading an empty counter in awoke() cannot hang the endpoint.
// If eventfd() fails it is negative, wake() does nothing and the poll relies on its short timeout.
SleepGate::SleepGate() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SleepGate::~SleepGate()
{
    if (m_fd >= 0)
        close(m_fd);
}

void SleepGate::wake()
{
    // The state is set to Woken even if nobody sleeps, which makes the next fallAsleep() refuse.
    // The write, a system call, is needed only when the old state was Asleep; several wakes in a
    // row therefore cost one write.
    if (m_fd < 0 || m_state.exchange(Woken) != Asleep)
        return;
    const uint64_t one = 1;
    if (write(m_fd, &one, sizeof(one)) < 0)
        Debug(DebugWarn, "Could not wake a sleeping thread: %d", errno);
}

// Awake becomes Asleep in one atomic step. If a wake came first, the state is Woken and the step
// fails; the wake is then used up by going back to Awake, and the caller must skip its poll and
// look for work.
bool SleepGate::fallAsleep()
{
    int awake = Awake;
    if (m_state.compare_exchange_strong(awake, Asleep))
        return true;
    m_state = Awake;
    return false;
}

void SleepGate::awoke(bool readable)
{
    m_state = Awake;
    // Reading resets the counter to zero, without which the next poll would return at once. A wake
    // whose write lands after the poll has ended stays in the counter and costs one early return
    // of the next poll, but loses no work.
    uint64_t count = 0;
    if (readable && read(m_fd, &count, sizeof(count)) < 0)
        count = 0;
}

// The buffer has one byte more than the largest read, for the NUL that readDatagram() puts behind
// the data.
SipServerEndpoint::SipServerEndpoint(SipServerDriver& driver)
    : Thread("YSIP EndPoint"), m_driver(driver), m_buffer(new char[SIPS_MAX_DATAGRAM + 1])
{
    Debug(&m_driver, DebugMax, "SIPEndPoint::SIPEndPoint() [%p]", this);
}

SipServerEndpoint::~SipServerEndpoint()
{
    Debug(&m_driver, DebugMax, "SIPEndPoint::~SIPEndPoint() [%p]", this);
    // Events still queued are processed while the engine exists, until process() finds none.
    if (m_engine)
        while (m_engine->process()) {
        }
}

void SipServerEndpoint::wake()
{
    m_sleep.wake();
}

// Builds the socket in a local owner and stores it, with the engine, only after the last step that
// can fail. A false return therefore closes the socket and leaves the endpoint uninitialized. A
// second call after success changes nothing.
bool SipServerEndpoint::init()
{
    if (m_socket) {
        Debug(&m_driver, DebugAll, "Already initialized.");
        return true;
    }
    auto sock = std::make_unique<Socket>(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!sock->valid()) {
        Debug(&m_driver, DebugGoOn, "Unable to allocate UDP socket");
        return false;
    }
    const sip_channel_settings& s = sip_settings();
    int current = 0;
    socklen_t currentLen = sizeof(current);
    sock->getOption(SOL_SOCKET, SO_RCVBUF, &current, &currentLen);
    // The setting only ever enlarges the buffer: one smaller than the
    // system's drops datagrams of a burst of registrations.
    if (s.buffer > 0 && std::max(s.buffer, 4096) > current) {
        // At least 4096 bytes are requested, so a setting of 1000 asks for 4096, and that only if
        // the current buffer is smaller. The size is read back afterwards because the system may
        // grant another one than was asked for.
        int req = std::max(s.buffer, 4096);
        if (!sock->setOption(SOL_SOCKET, SO_RCVBUF, &req, sizeof(req))) {
            Debug(&m_driver, DebugWarn, "Could not set UDP buffer size %d", req);
        } else {
            int got = 0;
            socklen_t len = sizeof(got);
            if (sock->getOption(SOL_SOCKET, SO_RCVBUF, &got, &len))
                Debug(&m_driver, DebugInfo, "UDP buffer size is %d (requested %d)", got, req);
            else
                Debug(&m_driver, DebugWarn, "Could not get UDP buffer size (requested %d)", req);
        }
    }
    // The configured port is used only if the mode callback is hooked and reports mode 0; in the
    // other cases the port stays 5060.
    int port = 5060;
    bool hooked = false;
    const int mode = sipc_call_back_mode(&hooked);
    if (!hooked)
        Output("[ERROR] <%s %d> SIP Mode Error, Using Default Port", "ysipServerChan", 1106);
    else if (mode == 0)
        port = get_config_file()->m_sips_port;
    SocketAddr addr(AF_INET);
    if (!addr.host(String(s.addr.c_str())))
        Debug(&m_driver, DebugGoOn, "addr.host failed");
    addr.port(port);
    if (!sock->bind(addr)) {
        Debug(&m_driver, DebugWarn, "Unable to bind to preferred port - using random one instead");
        // Port 0 lets the system choose a free port. That is why the address is read back with
        // getSockName() below: m_port must hold the real port, as it goes into the parties made
        // later.
        addr.port(0);
        if (!sock->bind(addr)) {
            Debug(&m_driver, DebugGoOn, "Unable to bind to any port");
            return false;
        }
    }
    if (!sock->getSockName(addr)) {
        Debug(&m_driver, DebugGoOn, "Unable to figure out what I'm bound to");
        return false;
    }
    // readSocket() reads before it polls, so a blocking socket would stop the loop, and with it
    // the engine's timers, whenever no datagram is queued.
    if (!sock->setBlocking(false)) {
        Debug(&m_driver, DebugGoOn, "Unable to set non-blocking mode");
        return false;
    }
    Debug(&m_driver, DebugNote, "Started on %s:%d", addr.host().c_str(), addr.port());
    // An empty m_address means the socket listens on all interfaces; localAddressFor() then finds
    // the local address for the peer in question.
    m_address = addr.host() == "0.0.0.0" ? String() : addr.host();
    m_port = addr.port();
    m_socket = std::move(sock);
    m_engine = std::make_unique<SipServerEngine>(*this);
    return true;
}

void SipServerEndpoint::run()
{
    sips_set_thread_name("sips_intercom");
    const int flood = sip_settings().floodevents;
    int handled = 0;
    // Answers just released by a commit go out before the next wait.
    bool answersQueued = false;
    auto lastDatagram = std::chrono::steady_clock::now();
    for (;;) {
        bool readSock = true;
        // Sleeping is allowed only if the last pass found no event and released no answers.
        // Otherwise the socket gets a quick look and the engine is asked again at once.
        bool wait = handled == 0 && !answersQueued;
        // Counts events handled without an idle pass between them; a setting below 2 turns this
        // off. With 20, the 20th event logs the mild warning, the 40th and 60th the severe one.
        // From 20 on, the socket is read only at counts divisible by 4, such as 20, 24 and 28, so
        // the engine works off its queue faster than new datagrams fill it.
        if (flood >= 2 && handled >= flood && !Engine::exiting()) {
            if (handled == flood)
                Debug(&m_driver, DebugMild, "Flood detected: %d handled events", handled);
            else if (handled % flood == 0)
                Debug(&m_driver, DebugWarn, "Severe flood detected: %d events", handled);
            readSock = handled % 4 == 0;
            wait = false;
        }
        bool quiet = false;
        if (readSock && readSocket(wait)) {
            lastDatagram = std::chrono::steady_clock::now();
        } else {
            // Quiet means that this pass was allowed to wait and still brought no datagram.
            // Thread::check() is where a request to stop the thread takes effect.
            quiet = wait;
            Thread::check();
        }
        SIPEvent* event = m_engine->getEvent();
        if (!event) {
            // Idle: the registrations taken meanwhile are committed and answered.
            answersQueued = flush_registrations();
            handled = 0;
            if (quiet)
                release_free_memory(lastDatagram);
            continue;
        }
        ++handled;
        dispatchEvent(event);
    }
}

int SipServerEndpoint::pollTimeout() const
{
    // Work from other threads wakes the poll; it ends by itself only for
    // the stack's next timer, and now and then for the idle duties. Without
    // an eventfd nothing wakes it, so it looks for their work every 5 ms.
    const uint64_t idleWakeUs = m_sleep.fd() < 0 ? 5000 : 1000000;
    const uint64_t next = m_engine->nextTimer();
    const uint64_t now = SIPEngine::now();
    const uint64_t wait = next > now ? std::min(next - now, idleWakeUs) : 0;
    // Rounded up to whole milliseconds: 1500 us give 2 ms. Rounding down would turn a timer due in
    // 400 us into a timeout of 0 and make the loop spin until it is due.
    return int((wait + 999) / 1000);
}

bool SipServerEndpoint::readSocket(bool wait)
{
    // Under load a datagram is most often queued already: it is read
    // without a poll, which is left for an empty socket.
    if (!m_socketDrained && readDatagram())
        return true;
    // The socket is empty: read again only once a poll says a datagram is
    // there. Work added since the last look at the engine ends the wait.
    if (!wait || !m_sleep.fallAsleep())
        return false;
    // Without an eventfd only the first entry is polled; the second keeps its zero revents, so
    // awoke() is told that nothing is readable.
    const int wakeFd = m_sleep.fd();
    pollfd fds[2] = {{m_socket->handle(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakeFd < 0 ? 1 : 2, pollTimeout());
    m_sleep.awoke(ready > 0 && (fds[1].revents & POLLIN));
    if (ready <= 0 || !(fds[0].revents & POLLIN))
        return false;
    m_socketDrained = false;
    return readDatagram();
}

// Returns true if a datagram was taken from the socket, even one too short to be parsed, so that
// the caller goes on reading. After a failed read the socket counts as drained, which sends the
// next wait through poll instead of repeating the read. An empty socket is the normal case and is
// not logged.
bool SipServerEndpoint::readDatagram()
{
    SocketAddr from;
    const int n = m_socket->recvFrom(m_buffer.get(), SIPS_MAX_DATAGRAM, from);
    if (n < 0) {
        if (!m_socket->canRetry())
            Debug(&m_driver, DebugGoOn, "Error on read: %d", m_socket->error());
        m_socketDrained = true;
        return false;
    }
    if (n < SIPS_MIN_DATAGRAM)
        return true;
    m_buffer[n] = '\0';
    String peer;
    if (trafficLogged() && dumpTraffic(peer << from.host() << ":" << from.port()))
        Debug(&m_driver, DebugAll, "[SIP Server]Received %d bytes SIP message from %s\r\n------\r\n%s------", n,
              peer.c_str(), headPart(m_buffer.get(), n).c_str());
    receive(m_buffer.get(), n, from, m_port);
    return true;
}

// Each new object starts with one reference held by its creator. The message keeps its own on the
// party and the engine its own on the message, so the deref() calls here only give up the local
// ones. Text that does not parse ends here without an answer.
void SipServerEndpoint::receive(const char* buf, int len, const SocketAddr& from, int localPort)
{
    const String local = localAddressFor(from);
    SipServerParty* party = new SipServerParty(m_socket.get(), from, localPort > 0 ? localPort : m_port, local);
    SIPMessage* msg = SIPMessage::fromParsing(party, buf, len);
    party->deref();
    if (!msg)
        return;
    // A request from the server of one of the channel's lines is answered
    // from that line's local side.
    String lineAddr;
    int linePort = 0;
    SipCallChannel* calls = m_driver.callChannel();
    if (!msg->isAnswer() && calls && calls->lineLocalSide(from.host(), from.port(), msg->uri, lineAddr, linePort)) {
        SipServerParty* lineParty =
            new SipServerParty(m_socket.get(), from, linePort, lineAddr.null() ? local : lineAddr);
        msg->setParty(lineParty);
        lineParty->deref();
    }
    m_engine->addMessage(msg);
    msg->deref();
}

String SipServerEndpoint::localAddressFor(const SocketAddr& remote)
{
    if (!m_address.null())
        return m_address;
    // An address of the machine may come or go: each is looked up again
    // after a while, and a crowd of peers does not grow the table for long.
    constexpr auto kKeep = std::chrono::seconds(10);
    constexpr size_t kMaxPeers = 256;
    const auto now = std::chrono::steady_clock::now();
    const std::string host(remote.host().c_str());
    // The lock is held during the lookup too, so a second caller for the same host waits and then
    // finds the fresh entry. A failed lookup is stored as "localhost" and also tried again after
    // 10 s.
    std::lock_guard<std::mutex> guard(m_localLock);
    auto it = m_localFor.find(host);
    if (it != m_localFor.end() && now < it->second.until)
        return it->second.address;
    SocketAddr local;
    const String address = SocketAddr::local(local, remote) ? local.host() : String("localhost");
    if (m_localFor.size() >= kMaxPeers)
        m_localFor.clear();
    m_localFor[host] = {address, now + kKeep};
    return address;
}

bool SipServerEndpoint::makeParty(SIPMessage* message, const char* host, int port, const char* localAddr, int localPort)
{
    if (!message || message->isAnswer() || !m_socket)
        return false;
    String target;
    if (host) {
        target = host;
        port = port < 1 ? 5060 : port;
    } else {
        URI uri(message->uri);
        target = uri.getHost();
        if (port < 1)
            port = uri.getPort() > 0 ? uri.getPort() : 5060;
    }
    SocketAddr addr(AF_INET);
    if (target.null() || !addr.host(target)) {
        Debug(&m_driver, DebugWarn, "Error resolving name '%s'", target.c_str());
        return false;
    }
    addr.port(port);
    const String local = TelEngine::null(localAddr) ? localAddressFor(addr) : String(localAddr);
    SipServerParty* party = new SipServerParty(m_socket.get(), addr, localPort > 0 ? localPort : m_port, local);
    message->setParty(party);
    party->deref();
    return true;
}

void SipServerEndpoint::dispatchEvent(SIPEvent* event)
{
    SIPTransaction* trans = event->getTransaction();
    if (!trans) {
        m_engine->processEvent(event);
        return;
    }
    SipTransactionOwner* owner = nullptr;
    {
        // The owner is read and held under one lock, because owners clear the user data under that
        // lock before they go away. Taking the hold after unlocking could reach a deleted object.
        // An owner that refuses the hold is treated as absent.
        Lock lock(m_driver);
        owner = static_cast<SipTransactionOwner*>(trans->getUserData());
        if (owner && !owner->hold())
            owner = nullptr;
    }
    bool consumed = false;
    if (owner) {
        consumed = owner->processEvent(event);
        // The hold is given back before release(), and owner is cleared so that the end of the
        // method does not give it back twice. An owner that consumes its event is not asked
        // whether it has finished.
        if (!consumed && owner->finished(event)) {
            owner->unhold();
            owner->release();
            owner = nullptr;
        }
    } else if (event->getState() == SIPTransaction::Trying && !event->isOutgoing()) {
        consumed = incoming(event, trans);
        // Answered at once, a request other than INVITE, or an INVITE no
        // call took (challenged, refused), is not read again: only its start
        // line is kept while retransmissions are absorbed.
        if (!trans->isInvite() || !trans->getUserData())
            trans->releaseRequest();
    }
    // A consumed event is deleted here; one that is not goes to the engine, which supplies the
    // default handling and answers.
    if (consumed)
        delete event;
    else
        m_engine->processEvent(event);
    if (owner)
        owner->unhold();
}

// Returns true if the request was dealt with here. False leaves it to the engine's default answer,
// as for an INFO without a body or a method without a branch below.
bool SipServerEndpoint::incoming(SIPEvent* event, SIPTransaction* trans)
{
    const SIPMessage* msg = trans->initialMessage();
    const String& method = trans->getMethod();
    Output("[SIP Server Info] Received Method is '%s'", method.c_str());
    SipCallChannel* calls = m_driver.callChannel();
    if (isMethod(method, "INVITE")) {
        // The call channel plugs in here; until it does, calls are not served.
        if (!m_driver.canAccept(true)) {
            Debug(&m_driver, DebugWarn, "Refusing new SIP call, full or exiting");
            trans->setResponse(480);
        } else if (calls) {
            calls->invite(event, trans);
        } else {
            trans->setResponse(501);
        }
        return true;
    }
    const bool withBody = msg && msg->body;
    if (isMethod(method, "INFO") && !withBody)
        return generic_request(trans);
    // These requests belong to an existing call. If there is no call channel, or it knows no such
    // dialog, the answer is 481.
    if (isMethod(method, "BYE") || isMethod(method, "CANCEL") || isMethod(method, "REFER") ||
        isMethod(method, "INFO")) {
        if (!calls || !calls->inDialog(event, trans))
            trans->setResponse(481);
        return true;
    }
    if (isMethod(method, "REGISTER")) {
        register_request(trans);
        return true;
    }
    if (isMethod(method, "OPTIONS")) {
        options(trans);
        return true;
    }
    if (isMethod(method, "MESSAGE")) {
        message_request(trans);
        return true;
    }
    return generic_request(trans);
}

void SipServerEndpoint::options(SIPTransaction* trans)
{
    const SIPMessage* msg = trans->initialMessage();
    const MimeHeaderLine* accept = msg ? msg->getHeader("Accept") : nullptr;
    // Only a request that has an Accept header naming something other than application/sdp gets
    // 415; a missing header counts as acceptance.
    trans->setResponse(accept && *accept != "application/sdp" ? 415 : 200);
}

// Turns headers into parameters with lower-case names: "Contact: <sip:a@b>;expires=60" becomes
// sip_contact with the value "<sip:a@b>;expires=60". Repeated headers give repeated parameters.
// The skipped ones steer routing and transactions or carry credentials, which apply to this one
// message only; filter leaves out From and To as well.
void sipHeadersToParams(NamedList& params, const SIPMessage* message, bool filter)
{
    static const char* const skipped[] = {"via",
                                          "route",
                                          "record-route",
                                          "call-id",
                                          "cseq",
                                          "max-forwards",
                                          "content-length",
                                          "www-authenticate",
                                          "proxy-authenticate",
                                          "authorization",
                                          "proxy-authorization"};
    if (!message)
        return;
    for (ObjList* l = message->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* hdr = static_cast<const MimeHeaderLine*>(l->get());
        String name(hdr->name());
        name.toLower();
        if (std::any_of(std::begin(skipped), std::end(skipped), [&](const char* s) { return name == s; }) ||
            (filter && (name == "from" || name == "to")))
            continue;
        String value(*hdr);
        for (ObjList* p = hdr->params().skipNull(); p; p = p->skipNext()) {
            const NamedString* param = static_cast<const NamedString*>(p->get());
            value << ";" << param->name();
            if (!param->null())
                value << "=" << *param;
        }
        params.addParam("sip_" + name, value);
    }
}

void paramsToSipHeaders(SIPMessage* message, const NamedList& params, const char* prefix)
{
    // An osip-prefix parameter replaces the caller's prefix, and an empty one switches the copying
    // off. With the prefix "osip_", a parameter osip_X-Door=1 becomes the header "X-Door: 1"; a
    // name that consists of the prefix alone is passed over.
    const String* over = params.getParam("osip-prefix");
    const String pre = over ? *over : String(prefix);
    if (!message || pre.null())
        return;
    for (ObjList* l = params.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        if (!param->name().startsWith(pre))
            continue;
        String name = param->name().substr(int(pre.length()));
        if (!name.trimBlanks().null())
            message->addHeader(name, *param);
    }
}

void copyAuthResult(NamedList* dest, const NamedList& src)
{
    // These names describe the authentication request itself and are not passed on. The remaining
    // parameters replace those of the same name in dest.
    static const char* const own[] = {"protocol", "nonce",   "method",  "uri",
                                      "response", "ip_host", "ip_port", "address"};
    if (!dest)
        return;
    for (ObjList* l = src.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        if (std::none_of(std::begin(own), std::end(own), [&](const char* s) { return param->name() == s; }))
            dest->setParam(param->name(), *param);
    }
}

} // namespace sips
