// IPv4 socket addresses and sockets of the engine layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <telengine/String.h>

namespace TelEngine {

// An IPv4 address and port.
class SocketAddr : public GenObject {
public:
    SocketAddr();
    explicit SocketAddr(int family);
    SocketAddr(const sockaddr* addr, socklen_t len);
    SocketAddr(const SocketAddr& other) = default;
    SocketAddr& operator=(const SocketAddr& other) = default;

    // Only AF_INET is supported; false for any other family.
    bool assign(int family);
    bool assign(const sockaddr* addr, socklen_t len);
    bool valid() const { return m_valid; }
    // Sets the host from a dotted address or a name looked up as IPv4;
    // false when it does not resolve.
    bool host(const String& name);
    const String& host() const { return m_host; }
    int port() const;
    void port(int newPort);
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t length() const { return sizeof(m_addr); }
    bool operator==(const SocketAddr& other) const;
    bool operator!=(const SocketAddr& other) const { return !operator==(other); }

    // The local address the system would use towards remote (port 0).
    static bool local(SocketAddr& addr, const SocketAddr& remote);

private:
    void updateHost();
    sockaddr_in m_addr;
    String m_host;
    bool m_valid;
};

// A socket handle, closed with the object.
class Socket : public GenObject {
public:
    Socket() = default;
    Socket(int domain, int type, int protocol = 0);
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool create(int domain, int type, int protocol = 0);
    bool terminate();
    bool valid() const { return m_handle >= 0; }
    int handle() const { return m_handle; }
    // errno of the last failed call; canRetry() when it was only "try again".
    int error() const { return m_error; }
    bool canRetry() const;

    bool setOption(int level, int name, const void* value, socklen_t length);
    bool getOption(int level, int name, void* buffer, socklen_t* length);
    bool bind(const SocketAddr& addr);
    bool getSockName(SocketAddr& addr);
    bool setBlocking(bool block);
    // Bytes sent or received, -1 on error.
    int sendTo(const void* buffer, int length, const SocketAddr& addr, int flags = 0);
    int recvFrom(void* buffer, int length, SocketAddr& addr, int flags = 0);
    // Waits up to timeoutUsec (0 polls, negative waits for ever); false on error.
    bool select(bool* readOk, bool* writeOk, bool* except, int64_t timeoutUsec);

private:
    bool check(bool ok);
    int m_handle = -1;
    // Sends from more than one thread (a client's own requests, the SIP thread's answers) set it.
    std::atomic<int> m_error{0};
};

} // namespace TelEngine
