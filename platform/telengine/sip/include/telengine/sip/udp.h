// SIP over UDP: a party that sends from a bound socket, and an endpoint that
// owns the socket and feeds received datagrams to a SIPEngine.
#pragma once

#include <mutex>
#include <telengine/sip/sip.h>
#include <telengine/sip/socket.h>

namespace TelEngine {

class SIPUDPParty : public SIPParty {
public:
    // Sends over sock (not owned) to remote; the local address is the one
    // the system would use towards remote when localAddr is empty.
    SIPUDPParty(Socket* sock, const SocketAddr& remote, int localPort, const char* localAddr = nullptr);
    void transmit(SIPEvent* event) override;
    const char* getProtoName() const override { return "UDP"; }
    bool setParty(const URI& uri) override;
    SocketAddr remote() const;

protected:
    String findLocalAddr() const override;

private:
    Socket* m_sock;
    mutable std::mutex m_mutex;
    SocketAddr m_remote;
};

class SIPUDPEndpoint {
public:
    explicit SIPUDPEndpoint(SIPEngine* engine);
    SIPUDPEndpoint(const SIPUDPEndpoint&) = delete;
    SIPUDPEndpoint& operator=(const SIPUDPEndpoint&) = delete;

    // Binds the socket (port 0: any free port).
    bool bind(const char* addr = "0.0.0.0", int port = 0);
    Socket& socket() { return m_sock; }
    int port() const { return m_port; }
    // Bound address; empty when bound to every address.
    const String& address() const { return m_addr; }

    // Waits up to waitMs for one datagram and gives it to the engine;
    // true when one was read.
    bool receive(int waitMs);
    // A party towards host:port (5060 when port < 1); null when the host
    // does not resolve.
    SIPUDPParty* makeParty(const char* host, int port);
    // Gives an outgoing request a party towards its request URI.
    bool buildParty(SIPMessage* message);

private:
    SIPEngine* m_engine;
    Socket m_sock;
    int m_port = 0;
    String m_addr;
};

} // namespace TelEngine
