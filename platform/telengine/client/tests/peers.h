// Real peers for the client's tests, on free loopback ports. A peer that
// finds its port taken meanwhile is started again on another.
#pragma once

#include <testsupport/baresip_control.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>

#include <string>
#include <vector>

namespace peers {

// kamailio as registrar for 1001/"door-secret", 1002/"other-secret" and 1003/"third-secret",
// relaying MESSAGE and INVITE to registered users. As a routing proxy it also
// hands out GRUUs, record-routes calls, routes in-dialog requests to GRUUs
// and challenges every MESSAGE with 407.
class Registrar {
public:
    Registrar() = default;
    explicit Registrar(bool routingProxy) : m_routingProxy(routingProxy) {}
    bool start();
    int port() const { return m_port; }
    std::string log() const { return m_proc.log(); }

private:
    testsupport::PeerProcess m_proc{"client_peer"};
    int m_port = 0;
    bool m_routingProxy = false;
};

// coturn answering STUN binding requests on a free loopback port.
class StunServer {
public:
    bool start();
    int port() const { return m_port; }

private:
    testsupport::PeerProcess m_proc{"client_peer"};
    int m_port = 0;
};

// baresip as a softphone registered as 1002 (or user) through the registrar,
// answering automatically (PCMU, PCMA, telephone-events), driven over its TCP control.
class Softphone {
public:
    bool start(int registrarPort, const std::string& user = "1002", const std::string& password = "other-secret");
    // Sends one control command ("dial", "hangup", ...); false when it failed.
    bool command(const std::string& name, const std::string& params = std::string());
    std::string log() const { return m_proc.log(); }
    int rtpLow() const { return m_rtpLow; }
    // The folder where it writes what each call decoded (dump-*-dec.wav).
    const std::string& dir() const { return m_proc.dir(); }
    // Waits until the log holds text.
    bool waitLog(const std::string& text, int ms = 8000) const;

private:
    testsupport::PeerProcess m_proc{"client_peer"};
    uint16_t m_ctrlPort = 0;
    int m_rtpLow = 0;
};

// sipp running one scenario of a folder as the far end, once, on a free
// loopback port; extra arguments (keys, the remote address) follow.
class Sipp {
public:
    explicit Sipp(std::string folder) : m_folder(std::move(folder)) {}
    bool start(const std::string& scenario, const std::vector<std::string>& extra = {});
    int port() const { return m_sipp.port(); }
    std::string uri() const { return "sip:door@127.0.0.1:" + std::to_string(port()); }
    // Its exit status, -1 when it still runs after 30 s.
    int wait() { return m_sipp.wait(); }
    // Its output and traces.
    std::string log() const { return m_sipp.report(); }

private:
    std::string m_folder;
    testsupport::Sipp m_sipp{"client_sipp"};
};

// The softphone registered through a registrar of its own, as one test
// group shares them.
struct RegisteredSoftphone {
    Registrar registrar;
    Softphone phone;
    // Starts both; false, with the failing peer's log in why, when one did not start.
    bool start(std::string& why);
};

} // namespace peers
