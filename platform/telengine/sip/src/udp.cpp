/*
 * Carries SIP messages over one UDP socket. SIPUDPEndpoint owns the socket: bind() must succeed
 * before receive() or makeParty() can give anything, and receive() pairs a datagram with a new
 * SIPUDPParty for its sender and hands both to the engine. A party sends through the endpoint's
 * socket by plain pointer, so the endpoint must outlive its parties. m_mutex guards the remote
 * address, which setParty() may change while transmit() reads it.
 */
#include <telengine/sip/udp.h>

namespace TelEngine {

namespace {

bool resolve(const char* host, int port, SocketAddr& out)
{
    out.assign(AF_INET);
    out.port(port > 0 ? port : 5060);
    return out.host(String(host));
}

} // namespace

SIPUDPParty::SIPUDPParty(Socket* sock, const SocketAddr& remote, int localPort, const char* localAddr)
    : m_sock(sock), m_remote(remote)
{
    m_party = remote.host();
    m_partyPort = remote.port();
    m_localPort = localPort;
    if (!TelEngine::null(localAddr))
        m_local = localAddr;
}

String SIPUDPParty::findLocalAddr() const
{
    SocketAddr local;
    return SocketAddr::local(local, remote()) ? local.host() : String("localhost");
}

SocketAddr SIPUDPParty::remote() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remote;
}

void SIPUDPParty::transmit(SIPEvent* event)
{
    const SIPMessage* msg = event ? event->getMessage() : nullptr;
    if (!msg || !m_sock)
        return;
    const DataBlock& buf = msg->getBuffer();
    m_sock->sendTo(buf.data(), int(buf.length()), remote());
}

bool SIPUDPParty::setParty(const URI& uri)
{
    SocketAddr addr;
    if (uri.getHost().null() || !resolve(uri.getHost(), uri.getPort(), addr))
        return false;
    // The host is resolved before the lock is taken, so remote() and transmit() don't wait for a
    // lookup.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remote = addr;
    m_party = addr.host();
    m_partyPort = addr.port();
    return true;
}

SIPUDPEndpoint::SIPUDPEndpoint(SIPEngine* engine) : m_engine(engine) {}

bool SIPUDPEndpoint::bind(const char* addr, int port)
{
    if (m_sock.valid())
        return true;
    SocketAddr a;
    if (!resolve(TelEngine::null(addr) ? "0.0.0.0" : addr, 1, a))
        return false;
    // Set after resolve(), which would turn 0 into 5060. With port 0 the system picks a free one,
    // and getSockName() below reads it back.
    a.port(port);
    if (!m_sock.create(AF_INET, SOCK_DGRAM) || !m_sock.bind(a) || !m_sock.getSockName(a)) {
        m_sock.terminate();
        return false;
    }
    m_port = a.port();
    // The wildcard is no usable local address, so it is kept as empty and parties are then built
    // without one.
    m_addr = a.host() == "0.0.0.0" ? String() : a.host();
    return true;
}

bool SIPUDPEndpoint::receive(int waitMs)
{
    bool readable = false;
    if (!m_sock.valid() || !m_sock.select(&readable, nullptr, nullptr, int64_t(waitMs) * 1000) || !readable)
        return false;
    char buf[65536];
    SocketAddr from;
    // One byte stays free for the zero written at buf[n].
    int n = m_sock.recvFrom(buf, sizeof(buf) - 1, from);
    if (n <= 0)
        return false;
    buf[n] = 0;
    SIPUDPParty* party = new SIPUDPParty(&m_sock, from, m_port, m_addr.null() ? nullptr : m_addr.c_str());
    m_engine->addMessage(party, buf, n);
    party->deref();
    return true;
}

SIPUDPParty* SIPUDPEndpoint::makeParty(const char* host, int port)
{
    SocketAddr remote;
    if (!m_sock.valid() || !resolve(host, port, remote))
        return nullptr;
    return new SIPUDPParty(&m_sock, remote, m_port, m_addr.null() ? nullptr : m_addr.c_str());
}

bool SIPUDPEndpoint::buildParty(SIPMessage* message)
{
    if (!message || message->isAnswer())
        return false;
    URI uri(message->uri);
    SIPUDPParty* party = makeParty(uri.getHost(), uri.getPort());
    if (!party)
        return false;
    message->setParty(party);
    party->deref();
    return true;
}

} // namespace TelEngine
