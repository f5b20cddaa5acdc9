/*
 * Wraps IPv4 addresses and a single socket descriptor over the system calls. An address holds the
 * binary form given to the kernel, a valid flag and the host as dotted text, which is rebuilt
 * after the binary host changes. Socket calls pass their outcome through check, which keeps errno,
 * or 0 on success, so canRetry has to be asked before a later call on the same socket replaces it.
 * Addresses filled in by the kernel go through SocketAddr::assign, which refuses other families.
 */
#include <telengine/sip/socket.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace TelEngine {

SocketAddr::SocketAddr() : m_valid(false)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
}

SocketAddr::SocketAddr(int family) : SocketAddr()
{
    assign(family);
}

SocketAddr::SocketAddr(const sockaddr* addr, socklen_t len) : SocketAddr()
{
    assign(addr, len);
}

bool SocketAddr::assign(int family)
{
    std::memset(&m_addr, 0, sizeof(m_addr));
    m_valid = family == AF_INET;
    if (m_valid)
        m_addr.sin_family = AF_INET;
    updateHost();
    return m_valid;
}

bool SocketAddr::assign(const sockaddr* addr, socklen_t len)
{
    // The length is tested as well as the family, since the copy below reads a whole sockaddr_in.
    // A refused address leaves the object zeroed and invalid, not with its old value.
    if (!addr || addr->sa_family != AF_INET || len < socklen_t(sizeof(sockaddr_in))) {
        assign(0);
        return false;
    }
    std::memcpy(&m_addr, addr, sizeof(m_addr));
    m_valid = true;
    updateHost();
    return true;
}

bool SocketAddr::host(const String& name)
{
    if (!m_valid || name.null())
        return false;
    in_addr a;
    // Dotted text is taken as it is; other names go to the resolver, which can block the caller.
    // The result is kept in a local until it is known, so a failed lookup leaves the old host in
    // place. The port is untouched either way.
    if (inet_pton(AF_INET, name.c_str(), &a) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
            return false;
        a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    m_addr.sin_addr = a;
    updateHost();
    return true;
}

int SocketAddr::port() const
{
    return ntohs(m_addr.sin_port);
}

void SocketAddr::port(int newPort)
{
    m_addr.sin_port = htons(uint16_t(newPort));
}

bool SocketAddr::operator==(const SocketAddr& other) const
{
    return m_valid == other.m_valid && m_addr.sin_addr.s_addr == other.m_addr.sin_addr.s_addr &&
           m_addr.sin_port == other.m_addr.sin_port;
}

void SocketAddr::updateHost()
{
    // Written by hand: inet_ntop formats through sprintf, and every
    // received datagram's sender is written.
    char buf[INET_ADDRSTRLEN];
    char* at = buf;
    if (m_valid) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&m_addr.sin_addr.s_addr);
        for (int i = 0; i < 4; i++) {
            const unsigned b = bytes[i];
            if (i)
                *at++ = '.';
            // Leading zeros are left out but inner ones must stay, hence the test on b and not on
            // the digit: 105 gives 1, then 105 / 10 % 10 = 0, then 5, while 7 gives a single
            // digit.
            if (b >= 100)
                *at++ = char('0' + b / 100);
            if (b >= 10)
                *at++ = char('0' + b / 10 % 10);
            *at++ = char('0' + b % 10);
        }
    }
    m_host.assign(buf, int(at - buf));
}

bool SocketAddr::local(SocketAddr& addr, const SocketAddr& remote)
{
    if (!remote.valid())
        return false;
    // Connecting a datagram socket sends nothing; it makes the kernel pick a route and so a source
    // address, which getSockName then reads. The port is cleared afterwards because it belonged to
    // this temporary socket.
    Socket s(AF_INET, SOCK_DGRAM);
    SocketAddr target(remote);
    if (!target.port())
        target.port(9);
    if (!s.valid() || ::connect(s.handle(), target.address(), target.length()) != 0 || !s.getSockName(addr))
        return false;
    addr.port(0);
    return true;
}

Socket::Socket(int domain, int type, int protocol)
{
    create(domain, type, protocol);
}

Socket::~Socket()
{
    terminate();
}

bool Socket::check(bool ok)
{
    m_error = ok ? 0 : errno;
    return ok;
}

bool Socket::create(int domain, int type, int protocol)
{
    terminate();
    m_handle = ::socket(domain, type, protocol);
    return check(m_handle >= 0);
}

bool Socket::terminate()
{
    if (m_handle < 0)
        return true;
    bool ok = ::close(m_handle) == 0;
    // The handle is forgotten even when close fails, so a second terminate or the destructor can't
    // close a number that has since been given to another descriptor.
    m_handle = -1;
    return check(ok);
}

bool Socket::canRetry() const
{
    const int error = m_error;
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == 0;
}

bool Socket::setOption(int level, int name, const void* value, socklen_t length)
{
    return check(::setsockopt(m_handle, level, name, value, length) == 0);
}

bool Socket::getOption(int level, int name, void* buffer, socklen_t* length)
{
    return check(::getsockopt(m_handle, level, name, buffer, length) == 0);
}

bool Socket::bind(const SocketAddr& addr)
{
    return check(addr.valid() && ::bind(m_handle, addr.address(), addr.length()) == 0);
}

bool Socket::getSockName(SocketAddr& addr)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (!check(::getsockname(m_handle, reinterpret_cast<sockaddr*>(&a), &len) == 0))
        return false;
    return addr.assign(reinterpret_cast<sockaddr*>(&a), len);
}

bool Socket::setBlocking(bool block)
{
    int flags = ::fcntl(m_handle, F_GETFL);
    if (!check(flags >= 0))
        return false;
    // The other status flags are read first and written back, as F_SETFL replaces the whole set.
    flags = block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return check(::fcntl(m_handle, F_SETFL, flags) == 0);
}

int Socket::sendTo(const void* buffer, int length, const SocketAddr& addr, int flags)
{
    ssize_t n = ::sendto(m_handle, buffer, size_t(length), flags, addr.address(), addr.length());
    check(n >= 0);
    return int(n);
}

int Socket::recvFrom(void* buffer, int length, SocketAddr& addr, int flags)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ssize_t n = ::recvfrom(m_handle, buffer, size_t(length), flags, reinterpret_cast<sockaddr*>(&a), &len);
    // On failure the caller's address keeps its old value, and the -1 is returned with errno saved
    // for canRetry.
    if (check(n >= 0))
        addr.assign(reinterpret_cast<sockaddr*>(&a), len);
    return int(n);
}

bool Socket::select(bool* readOk, bool* writeOk, bool* except, int64_t timeoutUsec)
{
    pollfd pfd{m_handle, short((readOk ? POLLIN : 0) | (writeOk ? POLLOUT : 0)), 0};
    // poll counts in milliseconds, so microseconds are rounded up: 1 becomes 1 and 1500 becomes 2.
    // Rounding down would turn a short wait into a busy loop. Zero returns at once and a negative
    // value waits without limit.
    int wait = timeoutUsec < 0 ? -1 : int((timeoutUsec + 999) / 1000);
    int r = ::poll(&pfd, 1, wait);
    if (!check(r >= 0))
        return false;
    // A timeout also comes here and returns true with the requested flags false. A hang-up counts
    // as readable, so that the reader goes on to see the end.
    if (readOk)
        *readOk = pfd.revents & (POLLIN | POLLHUP);
    if (writeOk)
        *writeOk = pfd.revents & POLLOUT;
    if (except)
        *except = pfd.revents & (POLLERR | POLLNVAL);
    return true;
}

} // namespace TelEngine
