// The door station for tests: mainapp-sim in the main application's place
// and voipbridge, on a bus folder and command queue of their own, with the
// SIP client on a free loopback port. Requests go through `mainapp-sim send`;
// the reports the simulator received are read back from its JSON lines.
#pragma once

#include <testsupport/peer_process.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace station {

// One report's record: its scalar members by name (numbers as decimal
// text), arrays joined with ",".
using Fields = std::map<std::string, std::string>;

struct Options {
    // The sipStatusCode of the simulator's CallStatus reply (180 rings an
    // incoming call, 200 answers it, another code refuses it; 0 sends no reply).
    int callReplyCode = 180;
    // The sipStatusCode and body of its MsgInfo reply (an incoming MESSAGE's answer).
    int messageReplyCode = 200;
    std::string messageReplyBody = "door here";
    // The age after which voipbridge reports an account's state again, seconds.
    int regReportSeconds = 120;
    // The simulator's "media" section (JSON), its defaults when empty.
    std::string media;
};

class Station {
public:
    Station();
    ~Station();
    bool start(const Options& options = Options());
    void stop();
    // Stops it; true when voipbridge was not running or ended as SIGTERM ends
    // it, which in a LeakSanitizer build also says its leak check passed.
    bool stopCleanly();
    int sipPort() const { return m_sipPort; }

    // Sends a request (`mainapp-sim send VERB FILE` with body as FILE): the
    // reply's body text, empty when there was none.
    std::string send(const std::string& verb, const std::string& body);
    // The records of every report of that name ("RegStatus", "CallStatus",
    // "DtmfInfo", "MsgInfo") received so far, oldest first.
    std::vector<Fields> reports(const std::string& name) const;
    // Waits until some report of that name holds every field of want; its
    // index in reports(name), -1 after the deadline.
    int waitReport(const std::string& name, const Fields& want,
                   std::chrono::milliseconds within = std::chrono::seconds(30), size_t from = 0) const;
    std::string simLog() const { return m_sim.log(); }
    std::string log() const { return m_voipbridge.log(); }
    // A file in the simulator's folder.
    std::string simPath(const std::string& name) const { return m_sim.path(name); }

private:
    testsupport::PeerProcess m_sim{"station_sim"};
    testsupport::PeerProcess m_voipbridge{"station_vb"};
    testsupport::PeerProcess::Environment m_env;
    std::string m_queue;
    int m_sipPort = 0;
};

// Requests as the main application writes them.
std::string regInfo(int operation, const std::string& user, const std::string& password, int serverPort,
                    const std::string& lineId, int loginCycle = 1);
// msgType 1 call, 3 answer, other hang up.
std::string callInfo(int msgType, const std::string& remote, int serverPort, int statusCode = 0);
std::string msgInfo(const std::string& remote, const std::string& user, const std::string& password, int serverPort,
                    const std::string& text);

} // namespace station
