#include <telengine/sip/udp.h>

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TelEngine {

namespace {

String addrText(const sockaddr_in& a)
{
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
    return String(buf);
}

// The local address the system picks towards remote.
String localTowards(const sockaddr_in& remote)
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return String("localhost");
    String res("localhost");
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        res = addrText(local);
    ::close(s);
    return res;
}

} // namespace

SIPUDPParty::SIPUDPParty(int sock, const sockaddr_in& remote, int localPort, const char* localAddr)
    : m_sock(sock), m_remote(remote)
{
    m_party = addrText(remote);
    m_partyPort = ntohs(remote.sin_port);
    m_localPort = localPort;
    m_local = null(localAddr) ? localTowards(remote) : String(localAddr);
}

sockaddr_in SIPUDPParty::remote() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_remote;
}

void SIPUDPParty::transmit(SIPEvent* event)
{
    const SIPMessage* msg = event ? event->getMessage() : nullptr;
    if (!msg)
        return;
    const DataBlock& buf = msg->getBuffer();
    sockaddr_in to = remote();
    ::sendto(m_sock, buf.data(), buf.length(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

bool SIPUDPParty::setParty(const URI& uri)
{
    if (uri.getHost().null())
        return false;
    sockaddr_in addr;
    if (!SIPUDPEndpoint::resolve(uri.getHost(), uri.getPort(), addr))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remote = addr;
    m_party = addrText(addr);
    m_partyPort = ntohs(addr.sin_port);
    return true;
}

SIPUDPEndpoint::SIPUDPEndpoint(SIPEngine* engine) : m_engine(engine) {}

SIPUDPEndpoint::~SIPUDPEndpoint()
{
    if (m_sock >= 0)
        ::close(m_sock);
}

bool SIPUDPEndpoint::resolve(const char* host, int port, sockaddr_in& out)
{
    if (null(host))
        return false;
    std::memset(&out, 0, sizeof(out));
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(port > 0 ? port : 5060));
    if (inet_pton(AF_INET, host, &out.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

bool SIPUDPEndpoint::bind(const char* addr, int port)
{
    if (m_sock >= 0)
        return true;
    sockaddr_in a;
    if (!resolve(null(addr) ? "0.0.0.0" : addr, 1, a))
        return false;
    a.sin_port = htons(uint16_t(port));
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    socklen_t len = sizeof(a);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return false;
    }
    m_sock = s;
    m_port = ntohs(a.sin_port);
    m_addr = addrText(a);
    if (m_addr == "0.0.0.0")
        m_addr.clear();
    return true;
}

bool SIPUDPEndpoint::receive(int waitMs)
{
    if (m_sock < 0)
        return false;
    pollfd pfd{m_sock, POLLIN, 0};
    if (::poll(&pfd, 1, waitMs) <= 0 || !(pfd.revents & POLLIN))
        return false;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(m_sock, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0)
        return false;
    buf[n] = 0;
    SIPUDPParty* party = new SIPUDPParty(m_sock, from, m_port, m_addr.null() ? nullptr : m_addr.c_str());
    m_engine->addMessage(party, buf, int(n));
    party->deref();
    return true;
}

SIPUDPParty* SIPUDPEndpoint::makeParty(const char* host, int port) const
{
    sockaddr_in remote;
    if (m_sock < 0 || !resolve(host, port, remote))
        return nullptr;
    return new SIPUDPParty(m_sock, remote, m_port, m_addr.null() ? nullptr : m_addr.c_str());
}

bool SIPUDPEndpoint::buildParty(SIPMessage* message) const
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
