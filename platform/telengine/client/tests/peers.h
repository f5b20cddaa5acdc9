// Real peers for the client's tests: processes started in a temporary
// folder of their own, on free loopback ports, and stopped by the test.
#pragma once

#include <string>
#include <vector>

namespace peers {

// A free UDP (or TCP) port on 127.0.0.1 (probed, so another process may still take it).
int freeUdpPort();
int freeTcpPort();

class Process {
public:
    Process();
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    const std::string& dir() const { return m_dir; }
    // Writes a file into the folder; its path.
    std::string write(const std::string& name, const std::string& text) const;
    // Starts argv[0] with output into log; false when it could not start.
    bool start(const std::vector<std::string>& argv, const std::string& log = "peer.log");
    bool running();
    // Waits for the process to end by itself; its exit status, -1 on timeout.
    int wait(int timeoutMs);
    void stop();
    std::string log() const;

private:
    std::string m_dir;
    std::string m_log;
    int m_pid = -1;
};

// kamailio as registrar for 1001/"door-secret" and 1002/"other-secret",
// relaying MESSAGE and INVITE to registered users.
class Registrar {
public:
    bool start();
    int port() const { return m_port; }
    std::string log() const { return m_proc.log(); }

private:
    Process m_proc;
    int m_port = 0;
};

// coturn answering STUN binding requests on a free loopback port.
class StunServer {
public:
    bool start();
    int port() const { return m_port; }

private:
    Process m_proc;
    int m_port = 0;
};

// baresip as a softphone registered as 1002 through the registrar, answering
// automatically (PCMU, PCMA, telephone-events), driven over its TCP control.
class Softphone {
public:
    bool start(int registrarPort);
    // Sends one control command ("dial", "hangup", ...); false when it failed.
    bool command(const std::string& name, const std::string& params = std::string());
    std::string log() const { return m_proc.log(); }
    int rtpLow() const { return m_rtpLow; }
    // Waits until the log holds text.
    bool waitLog(const std::string& text, int ms = 8000) const;

private:
    Process m_proc;
    int m_ctrlPort = 0;
    int m_rtpLow = 0;
};

} // namespace peers
