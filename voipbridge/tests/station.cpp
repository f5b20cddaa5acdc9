/*
 * Runs a simulator and voipbridge as child processes for a test, feeds them requests and reads
 * back what the simulator logged. start() writes the simulator's JSON config, launches it, waits
 * for its ready event and only then launches voipbridge; both get the same environment, which
 * names the bus folder and command queue. send() runs a further, short-lived simulator process in
 * that environment, so it needs a start() first. reports() and waitReport() keep no state: each
 * look parses the simulator's whole log again. The free functions at the end build JSON bodies to
 * hand to send().
 */
#include "station.h"

#include <testsupport/free_port.h>
#include <testsupport/wait.h>

#include <cjson/cJSON.h>

#include <mqueue.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

namespace station {

namespace {

// Applies to each of the two waits in start() separately, so a start may take about two minutes
// before it fails.
constexpr std::chrono::seconds kStartDeadline(60);
// Counts starts, not objects. With the process id it keeps queue names apart: the third start in
// process 812 uses "/vbstation-812-2".
std::atomic<int> s_stations{0};

// Option strings are pasted in unescaped: messageReplyBody must already be valid inside JSON
// quotes, and media must be a complete JSON value.
std::string configText(const Options& o, int sipPort, const std::string& shmPath)
{
    std::ostringstream c;
    // A callReplyCode of 0 writes "CallStatus": false instead of a reply object; 180 writes an
    // object with "sipStatusCode": 180. The "media" member is left out altogether when the option
    // is empty.
    c << R"({"configInfo": {"localPort": )" << sipPort
      << R"(, "language": 1, "prodno": "DS-TEST", "deviceType": 1, "isSupportDecoder": 1,
  "dspShmCfg": {"shmPath": ")"
      << shmPath << R"(", "shmAttr": 26214, "mainLen": 65536, "subLen": 65536, "thirdLen": 65536,
  "recMainLen": 65536, "recSubLen": 65536, "decBuffLen": 65536}},
 "replies": {
  "RegStatus": {"regRes": {"status": 0}},
  "CallStatus": )"
      << (o.callReplyCode ? R"({"callRes": {"status": 0, "sipStatusCode": )" + std::to_string(o.callReplyCode) +
                                R"(, "streamType": 1, "videoDec": 0, "audioDec": 1, "audioType": ["PCMU", "PCMA"]}})"
                          : std::string("false"))
      << R"(,
  "MsgInfo": {"msgRes": {"status": 0, "sipStatusCode": )"
      << o.messageReplyCode << R"(, "contentType": "text/plain", "contentInfo": ")" << o.messageReplyBody << R"("}},
  "DtmfInfo": {"dtmfRes": {"status": 0}}},
 "dspShm": {"boardType": 1})"
      << (o.media.empty() ? "" : ", \"media\": " + o.media) << "}";
    return c.str();
}

// Numbers go through valueint, so a fraction is dropped. Arrays recurse: ["PCMU", "PCMA"] gives
// "PCMU,PCMA". An object, a JSON null or a null pointer matches no branch and gives an empty
// string.
std::string fieldText(const cJSON* item)
{
    if (cJSON_IsNumber(item))
        return std::to_string(item->valueint);
    if (cJSON_IsString(item))
        return item->valuestring;
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item) ? "true" : "false";
    std::string joined;
    if (cJSON_IsArray(item)) {
        const cJSON* e;
        cJSON_ArrayForEach(e, item)
        {
            if (!joined.empty())
                joined += ",";
            joined += fieldText(e);
        }
    }
    return joined;
}

} // namespace

Station::Station() = default;

Station::~Station()
{
    stop();
}

// On false, whatever was already launched keeps running until stop() or the destructor, and the
// logs can still be read.
bool Station::start(const Options& options)
{
    stop();
    m_sipPort = testsupport::freePort(testsupport::Transport::Udp);
    std::string queue = "/vbstation-" + std::to_string(getpid()) + "-" + std::to_string(s_stations++);
    // Stored before anything is launched, so stop() unlinks the queue even after a start that
    // failed halfway.
    m_queue = queue;
    // Kept as a member because send() must give its own process the same bus folder and queue.
    m_env = {{"MSGBUS_DIR", m_sim.dir() + "/bus"},
             {"VOIPBRIDGE_CMD_QUEUE", queue},
             {"VOIPBRIDGE_REG_REPORT_S", std::to_string(options.regReportSeconds)},
             {"SIPS_DB_PATH", m_sim.dir() + "/dorin.bin"}};
    std::string config = m_sim.write("config.json", configText(options, m_sipPort, m_sim.dir()));
    if (!m_sim.start({SIM_PATH, "--config", config}, "sim.log", m_env))
        return false;
    // voipbridge is launched only after this event, so that its peer is already up.
    if (!testsupport::waitUntil([&] { return m_sim.log().find("\"event\":\"ready\"") != std::string::npos; },
                                kStartDeadline))
        return false;
    if (!m_voipbridge.start({VOIPBRIDGE_PATH}, "voipbridge.log", m_env))
        return false;
    // The wait also ends when voipbridge exits, so a crash at startup fails at once and not after
    // the full deadline; the running() test after it turns that case into false.
    return testsupport::waitUntil(
               [&] {
                   return log().find("command queue " + queue + " ready") != std::string::npos ||
                          !m_voipbridge.running();
               },
               kStartDeadline) &&
           m_voipbridge.running();
}

bool Station::stopCleanly()
{
    // The exit status is taken here, before stop() ends the rest. Death by SIGTERM reads as 128 +
    // 15 = 143; any other status except -1 counts as unclean.
    const int status = m_voipbridge.stop(std::chrono::seconds(30));
    stop();
    return status == -1 || status == 128 + SIGTERM;
}

void Station::stop()
{
    // voipbridge goes first, so it does not lose its peer while still running.
    m_voipbridge.stop();
    m_sim.stop();
    // The queue outlives voipbridge; the user's queues are few.
    if (!m_queue.empty())
        mq_unlink(m_queue.c_str());
    // Cleared so that a repeated stop(), such as the destructor's, does not unlink again.
    m_queue.clear();
}

std::string Station::send(const std::string& verb, const std::string& body)
{
    testsupport::PeerProcess sender("station_send");
    std::string file = sender.write("request.json", body);
    // The 5000 ms reply timeout lies well inside the 30 s allowed for the process, so a missing
    // reply normally ends the sender by itself.
    if (!sender.start({SIM_PATH, "send", verb, file, "--timeout", "5000"}, "reply.log", m_env) ||
        sender.wait(std::chrono::seconds(30)) < 0)
        return std::string();
    std::string reply;
    std::istringstream lines(sender.log());
    for (std::string line; std::getline(lines, line);) {
        // A line that is not JSON parses to null, which the cJSON calls below accept. When several
        // lines carry "bodyText", the last one wins.
        cJSON* doc = cJSON_Parse(line.c_str());
        if (const cJSON* text = cJSON_GetObjectItem(doc, "bodyText"))
            reply = fieldText(text);
        cJSON_Delete(doc);
    }
    return reply;
}

std::vector<Fields> Station::reports(const std::string& name) const
{
    std::vector<Fields> out;
    std::istringstream lines(m_sim.log());
    for (std::string line; std::getline(lines, line);) {
        cJSON* doc = cJSON_Parse(line.c_str());
        const cJSON* report = cJSON_GetObjectItem(doc, "report");
        const cJSON* body = cJSON_GetObjectItem(doc, "body");
        // The record sits one level down, in the first member of "body": {"report": "RegStatus",
        // "body": {"x": {"status": 0}}} yields the single field status = "0". A report with an
        // empty body is skipped.
        if (cJSON_IsString(report) && name == report->valuestring && body && body->child) {
            Fields fields;
            const cJSON* f;
            cJSON_ArrayForEach(f, body->child) fields[f->string] = fieldText(f);
            out.push_back(fields);
        }
        cJSON_Delete(doc);
    }
    return out;
}

// Fields not named in want are ignored, and an empty want matches any report. To wait for a new
// report only, pass the earlier reports(name).size() as from; the index returned still counts from
// the oldest report.
int Station::waitReport(const std::string& name, const Fields& want, std::chrono::milliseconds within,
                        size_t from) const
{
    int found = -1;
    testsupport::waitUntil(
        [&] {
            std::vector<Fields> all = reports(name);
            for (size_t i = from; i < all.size(); ++i) {
                bool match = true;
                for (const auto& w : want) {
                    auto it = all[i].find(w.first);
                    // A field the report lacks is a mismatch, even when the wanted text is empty.
                    match = match && it != all[i].end() && it->second == w.second;
                }
                if (match) {
                    found = int(i);
                    return true;
                }
            }
            return false;
        },
        within);
    return found;
}

// The user serves as both authName and loginNum. Strings are inserted unescaped here and in the
// two builders below, so a quote or newline must arrive already escaped.
std::string regInfo(int operation, const std::string& user, const std::string& password, int serverPort,
                    const std::string& lineId, int loginCycle)
{
    std::ostringstream r;
    r << R"({"regInfo": {"operation": )" << operation << R"(, "authName": ")" << user << R"(", "passWord": ")"
      << password << R"(", "loginNum": ")" << user << R"(", "loginCycle": )" << loginCycle
      << R"(, "loginCycleMode": 0, "sipServerDomain": "127.0.0.1", "sipServerPort": )" << serverPort
      << R"(, "lineId": ")" << lineId << R"(", "displayName": "Door station", "activeInterface": "lo"}})";
    return r.str();
}

// The calling account is fixed in the text; only the remote number, server port, message type and
// status code vary.
std::string callInfo(int msgType, const std::string& remote, int serverPort, int statusCode)
{
    std::ostringstream r;
    r << R"({"callInfo": {"msgType": )" << msgType << R"(, "sipStatusCode": )" << statusCode << R"(, "remoteNum": ")"
      << remote << R"(", "sipServerDomain": "127.0.0.1", "sipServerPort": )" << serverPort
      << R"(, "loginNum": "1001", "authName": "1001", "passWord": "door-secret", "displayName": "Door station",
  "videoPort": 0, "audioPort": 0, "streamType": 1, "videoDec": 0, "audioDec": 1, "audioType": ["PCMU", "PCMA"],
  "VOIPCallType": 1}})";
    return r.str();
}

std::string msgInfo(const std::string& remote, const std::string& user, const std::string& password, int serverPort,
                    const std::string& text)
{
    std::ostringstream r;
    r << R"({"msgInfo": {"remoteNum": ")" << remote << R"(", "sipServerDomain": "127.0.0.1", "sipServerPort": )"
      << serverPort << R"(, "authName": ")" << user << R"(", "passWord": ")" << password << R"(", "loginNum": ")"
      << user << R"(", "contentType": "text/plain", "contentInfo": ")" << text << R"("}})";
    return r.str();
}

} // namespace station
