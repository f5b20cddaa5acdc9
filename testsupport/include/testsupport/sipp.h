// sipp playing one scenario on loopback, with its output, error trace and
// message trace kept in its folder and printed when the scenario fails.
#pragma once

#include <testsupport/peer_process.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct SippRun {
    explicit SippRun(std::string scenarioFile, std::string remoteAddress = std::string())
        : scenario(std::move(scenarioFile)), remote(std::move(remoteAddress))
    {}

    std::string scenario;             // the scenario file (Sipp::writeScenario makes one)
    std::string remote;               // "127.0.0.1:PORT" the scenario calls; empty for a server scenario
    uint16_t localPort = 0;           // sipp's SIP port; a free one when 0
    int calls = 1;                    // calls before sipp ends (-m); 0: until stopped
    std::chrono::seconds timeout{20}; // sipp's own deadline, which ends it with an error; 0: none
    std::vector<std::string> extra;   // further arguments, after the usual ones
    bool traceMessages = true;        // every message into messages.log (off for long runs)
};

// The command line Sipp runs, sipp on `port` with its traces in `folder`:
// for a caller that keeps sipp in a process of its own.
std::vector<std::string> sippCommand(const SippRun& run, uint16_t port, const std::string& folder);

class Sipp {
public:
    explicit Sipp(const std::string& name = "sipp");
    // Prints report() to standard error when sipp did not start, ended with
    // a failure or outlived a wait().
    ~Sipp();
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    // Writes a scenario into the folder; its path.
    std::string writeScenario(const std::string& xml, const std::string& name = "scenario.xml");

    // Starts sipp; true once it has bound its SIP port (or has already run
    // its scenario through). On a free port it lost to another process it
    // starts again on another.
    bool start(const SippRun& run);
    // Waits for sipp to end, at most its timeout and 10 s more: its exit
    // status (0 when every step held), -1 when it still runs. Once it has
    // ended, the same status again.
    int wait();
    int wait(std::chrono::nanoseconds within);
    // start() and wait(): the exit status, or -1.
    int run(const SippRun& run);
    // Ends a sipp that still runs (a server scenario the test is done with).
    void stop() { m_proc.stop(); }
    bool running() { return m_proc.running(); }

    uint16_t port() const { return m_port; }
    const std::string& dir() const { return m_proc.dir(); }
    // What sipp printed, then its error trace and its message trace.
    std::string report() const;

private:
    PeerProcess m_proc;
    uint16_t m_port = 0;
    std::chrono::seconds m_timeout{20};
    int m_status = -1; // the exit status once ended; -1 while it runs
    bool m_gaveUp = false;
};

} // namespace testsupport
