// ./dev bench doorclient: calls to a sipp callee on loopback that answers at
// once and hangs up. For the station (mainapp-sim + voipbridge): the time from
// the CallInfo request leaving the main application to the INVITE reaching
// the callee, and from the callee's 200 to the CallStatus "answered" report
// reaching the main application. Beside it, baresip placing the same calls:
// its ctrl_tcp "dial" to the INVITE, the 200 to its CALL_ESTABLISHED event.
// The callee's times come from sipp's message trace, the others from the
// same wall clock. Last, the floor of the two hand-offs the station's path
// must make (a frame to the bus's callback thread, a record on the command
// queue to the client thread), timed alone on this machine in the same run.
#include <testsupport/baresip_control.h>
#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>
#include <testsupport/wait.h>

#include <cjson/cJSON.h>

#include <arpa/inet.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::PeerProcess;

namespace {

// The callers' loops and the callee's own call limit both use this count, so sipp ends by itself
// after the last call. The floor is timed over as many rounds, which puts its percentiles at the
// same ranks.
constexpr int kCalls = 200;
// Applies to each wait on its own, not to a whole run.
constexpr auto kDeadline = std::chrono::seconds(30);

// Wall clock rather than a monotonic one, because these values are subtracted from the calendar
// stamps in sipp's trace, written by another process.
int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What the callee saw of one call: when its INVITE came and its 200 left.
struct CalleeTimes {
    // Zero means not seen yet. The parser relies on that to keep only the first stamp of each
    // kind.
    int64_t inviteUs = 0;
    int64_t okUs = 0;
};

// Start it before the caller, which needs the port, and call finish() only once the caller has
// placed its calls. The times are not taken live but read back from sipp's message trace.
class Callee {
public:
    bool start(int calls)
    {
        testsupport::SippRun run(SCENARIO);
        run.calls = calls;
        // Covers all the calls together: with 200 of them, 3 seconds each on average.
        run.timeout = std::chrono::seconds(600);
        return m_sipp.start(run);
    }
    int port() const { return m_sipp.port(); }
    // After the last call: each call's times, in the order the INVITEs came.
    std::vector<CalleeTimes> finish()
    {
        // The trace is read only after waiting for sipp to end, since a file still being written
        // could lack the last calls.
        m_sipp.wait(kDeadline);
        std::ifstream in(m_sipp.dir() + "/messages.log");
        std::map<std::string, CalleeTimes> byCall;
        std::vector<std::string> order;
        std::string line, stamp, direction, first;
        int64_t at = 0;
        // Turns a trace stamp into microseconds since the epoch, or 0 if the text does not have
        // all six fields. The stamp is taken as local time, which is what mktime expects.
        auto parseStamp = [](const std::string& text) {
            tm t{};
            double seconds = 0;
            if (sscanf(text.c_str(), "%d-%d-%d %d:%d:%lf", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                       &seconds) != 6)
                return int64_t(0);
            // sscanf stored the full year and a month counted from 1, while tm wants years since
            // 1900 and months from 0. The -1 below lets mktime work out daylight saving time
            // itself.
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            t.tm_sec = int(seconds);
            t.tm_isdst = -1;
            // The added 0.5 rounds to the nearest microsecond. A fraction such as .000123 may be
            // held as slightly less, and plain truncation would then give 122.
            return int64_t(mktime(&t)) * 1000000 + int64_t((seconds - int(seconds)) * 1e6 + 0.5);
        };
        // Each trace entry is read as a small state machine: the dashed line sets the time and
        // clears the rest, the next line sets the direction, the first line with text is the SIP
        // start line, and the Call-ID header then ties all three to a call.
        while (std::getline(in, line)) {
            if (line.rfind("------------", 0) == 0) {
                at = parseStamp(line.substr(line.find_first_not_of("- ")));
                direction.clear();
                first.clear();
                continue;
            }
            // Has to be tested before the start line is looked for, or this line would itself be
            // taken as the start line.
            if (line.rfind("UDP message", 0) == 0) {
                direction = line.find("received") != std::string::npos ? "in" : "out";
                continue;
            }
            // getline strips only the newline, so an empty line ending in CR LF arrives as a lone
            // "\r".
            if (first.empty() && !line.empty() && line != "\r") {
                first = line;
                continue;
            }
            // Both spellings are 8 characters long, so one substr cuts either. Blanks and the
            // trailing CR are trimmed so that received and sent messages give the same map key.
            if (line.rfind("Call-ID:", 0) == 0 || line.rfind("Call-Id:", 0) == 0) {
                std::string id = line.substr(8);
                id.erase(0, id.find_first_not_of(' '));
                id.erase(id.find_last_not_of("\r ") + 1);
                CalleeTimes& c = byCall[id];
                // Only the first INVITE counts: a retransmission neither moves the time nor adds
                // the call to the order twice.
                if (direction == "in" && first.rfind("INVITE", 0) == 0 && !c.inviteUs) {
                    c.inviteUs = at;
                    order.push_back(id);
                } else if (direction == "out" && first.rfind("SIP/2.0 200", 0) == 0 && !c.okUs && c.inviteUs) {
                    c.okUs = at;
                }
            }
        }
        std::vector<CalleeTimes> out;
        // The map is sorted by Call-ID, so the separate list restores the order of arrival, by
        // which latencies() pairs these times with the caller's.
        for (const std::string& id : order)
            out.push_back(byCall[id]);
        return out;
    }

private:
    testsupport::Sipp m_sipp{"bench_callee"};
};

// The station's side: request leaving, answered report arriving.
struct CallerTimes {
    int64_t requestUs = 0;
    int64_t answeredUs = 0;
};

// Lines that do not parse as JSON are skipped, so plain log output may be mixed in. The caller
// owns the documents and must pass each to cJSON_Delete.
std::vector<cJSON*> jsonLines(const std::string& text)
{
    std::vector<cJSON*> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (cJSON* doc = cJSON_Parse(line.c_str()))
            out.push_back(doc);
    return out;
}

// Gives the reqType of a CallStatus report and 0 for any other document. runStation() takes 5 as
// answered and 1 as ended. cJSON lookups on a missing parent give null, so a document without a
// body ends at 0 too.
int callStatusType(const cJSON* doc)
{
    const cJSON* report = cJSON_GetObjectItem(doc, "report");
    const cJSON* status = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "body"), "callStatus");
    if (!cJSON_IsString(report) || strcmp(report->valuestring, "CallStatus") || !status)
        return 0;
    const cJSON* type = cJSON_GetObjectItem(status, "reqType");
    return cJSON_IsNumber(type) ? type->valueint : 0;
}

bool runStation(int calleePort, std::vector<CallerTimes>& times)
{
    PeerProcess sim("bench_sim"), voipbridge("bench_vb");
    int sipPort = testsupport::freePort(testsupport::Transport::Udp);
    // The process id keeps two benchmarks running at once from sharing a queue.
    std::string queue = "/vbbench-" + std::to_string(getpid());
    // The simulator, voipbridge and each sender get this same environment, which puts them on one
    // bus directory and one queue name.
    PeerProcess::Environment env = {{"MSGBUS_DIR", sim.path("bus")}, {"VOIPBRIDGE_CMD_QUEUE", queue}};
    std::ostringstream config;
    config << R"({"configInfo": {"localPort": )" << sipPort
           << R"(, "language": 1, "prodno": "DS-BENCH", "deviceType": 1, "isSupportDecoder": 1,
  "dspShmCfg": {"shmPath": ")"
           << sim.dir() << R"(", "shmAttr": 26214, "mainLen": 65536, "subLen": 65536, "thirdLen": 65536,
  "recMainLen": 65536, "recSubLen": 65536, "decBuffLen": 65536}},
 "replies": {"CallStatus": {"callRes": {"status": 0, "sipStatusCode": 180, "audioDec": 1}}}})";
    std::string configPath = sim.write("config.json", config.str());
    std::ostringstream call;
    call << R"({"callInfo": {"msgType": 1, "remoteNum": "bench", "sipServerDomain": "127.0.0.1", "sipServerPort": )"
         << calleePort << R"(, "loginNum": "1001", "authName": "1001", "passWord": "unused", "audioType": ["PCMU"],
  "streamType": 1, "audioDec": 1, "VOIPCallType": 1}})";
    std::string callPath = sim.write("call.json", call.str());
    // The order matters: voipbridge starts once the simulator reports ready, and the first call
    // waits until voipbridge has logged its command queue. A failure at any link skips the calls
    // but still reaches the clean-up below.
    bool ok =
        sim.start({SIM_PATH, "--config", configPath}, "sim.log", env) &&
        testsupport::waitUntil([&] { return sim.log().find("\"event\":\"ready\"") != std::string::npos; }, kDeadline) &&
        voipbridge.start({VOIPBRIDGE_PATH}, "voipbridge.log", env) &&
        testsupport::waitUntil([&] { return voipbridge.log().find("command queue") != std::string::npos; }, kDeadline);
    for (int i = 0; ok && i < kCalls; ++i) {
        PeerProcess sender("bench_send");
        // Each request comes from a new process. Its start-up does not count, because the request
        // time is the sentAtUs it prints, not the moment it was launched.
        ok = sender.start({SIM_PATH, "send", "callinfo", callPath}, "reply.log", env) && sender.wait(kDeadline) == 0;
        CallerTimes t;
        for (cJSON* doc : jsonLines(sender.log())) {
            // Read as a double because microseconds since the epoch overflow an int, while they
            // stay well below 2^53 and so remain exact.
            if (const cJSON* sent = cJSON_GetObjectItem(doc, "sentAtUs"))
                t.requestUs = int64_t(sent->valuedouble);
            cJSON_Delete(doc);
        }
        times.push_back(t);
        // The callee hangs up: the next call starts once this one has ended.
        ok = ok && testsupport::waitUntil(
                       [&] {
                           // Counts the ended reports in the whole log afresh at each poll. Call i
                           // is over once there are more than i of them: the first call, i = 0,
                           // needs one.
                           int ended = 0;
                           for (cJSON* doc : jsonLines(sim.log())) {
                               ended += callStatusType(doc) == 1;
                               cJSON_Delete(doc);
                           }
                           return ended > i;
                       },
                       kDeadline);
    }
    size_t answered = 0;
    for (cJSON* doc : jsonLines(sim.log())) {
        // Calls never overlap, so the n-th answered report belongs to the n-th call. The size
        // check keeps a surplus report from writing past the end, and the return value below
        // demands one report per call.
        if (callStatusType(doc) == 5 && answered < times.size())
            times[answered++].answeredUs = int64_t(cJSON_GetObjectItem(doc, "receivedAtUs")->valuedouble);
        cJSON_Delete(doc);
    }
    voipbridge.stop();
    sim.stop();
    // A POSIX message queue outlives the processes that used it, so the name is removed here,
    // after failed runs as well.
    mq_unlink(queue.c_str());
    if (!ok)
        fprintf(stderr, "station run failed:\n%s\n", voipbridge.log().c_str());
    return ok && answered == times.size();
}

bool runBaresip(int calleePort, std::vector<CallerTimes>& times)
{
    PeerProcess phone("bench_baresip");
    int sipPort = testsupport::freePort(testsupport::Transport::UdpAndTcp);
    int ctrlPort = testsupport::freePort(testsupport::Transport::Tcp);
    // A second of silence to send.
    std::string wav = "RIFF";
    // WAV files store integers with the lowest byte first: 16000 is 0x3E80 and becomes 80 3E 00
    // 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav += char(v >> (8 * i));
    };
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, then come the samples.
    put32(36 + 16000);
    wav += "WAVEfmt ";
    put32(16);
    // PCM, one channel. The explicit length is needed because the bytes contain zeros, at which a
    // plain C string would end.
    wav += std::string("\x01\x00\x01\x00", 4);
    put32(8000);
    // Bytes per second: 8000 samples of 2 bytes. The 16000 bytes of data are therefore one second.
    put32(16000);
    wav += std::string("\x02\x00\x10\x00", 4);
    wav += "data";
    put32(16000);
    wav += std::string(16000, '\0');
    std::ostringstream cfg;
    cfg << "sip_listen 127.0.0.1:" << sipPort << "\nsip_trans_def udp\nnet_interface 127.0.0.1\n"
        << "audio_source aufile," << phone.write("silence.wav", wav) << "\naudio_player aufile,"
        << phone.path("received.wav") << "\naudio_alert aufile,/dev/null\n"
        << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\nmodule ctrl_tcp.so\n"
        << "module_app account.so\nmodule_app menu.so\nctrl_tcp_listen 127.0.0.1:" << ctrlPort << "\n";
    phone.write("config", cfg.str());
    // regint=0 keeps baresip from registering, as the callee is dialled directly. PCMU is also the
    // one codec the station's call asks for.
    phone.write("accounts", "<sip:bench@127.0.0.1>;regint=0;audio_codecs=PCMU\n");
    testsupport::BaresipControl ctrl{uint16_t(ctrlPort)};
    bool ok = phone.start({"baresip", "-f", phone.dir()}, "baresip.log") &&
              testsupport::waitUntil(
                  [&] { return testsupport::portInUse(uint16_t(ctrlPort), testsupport::Transport::Tcp); }, kDeadline);
    std::string target = "sip:bench@127.0.0.1:" + std::to_string(calleePort);
    for (int i = 0; ok && i < kCalls; ++i) {
        CallerTimes t;
        // Taken before the command is written, and the answer time after the event has been read,
        // so baresip's figures include the control connection both ways.
        t.requestUs = nowUs();
        ok = ctrl.send("dial", target) && ctrl.waitEvent("CALL_ESTABLISHED", kDeadline);
        t.answeredUs = nowUs();
        // Waiting for the end keeps the calls from overlapping, as in the station's run. It comes
        // after the answer time is taken, so it adds nothing to it.
        ok = ok && ctrl.waitEvent("CALL_CLOSED", kDeadline);
        times.push_back(t);
    }
    if (!ok)
        fprintf(stderr, "baresip run failed:\n%s\n", phone.log().c_str());
    return ok;
}

struct Figures {
    double p50, p99;
};

// Nearest rank on a sorted copy. With 200 values p50 is index 100 (99.5 + 0.5) and p99 is index
// 197 (197.51 cut down), the third largest, so two outliers do not move it. No values give zeros.
Figures percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {0, 0};
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.50), at(0.99)};
}

// Milliseconds to the INVITE and from the 200, per call.
void latencies(const std::vector<CallerTimes>& caller, const std::vector<CalleeTimes>& callee, Figures& toInvite,
               Figures& toAnswered)
{
    std::vector<double> a, b;
    // Entry i on both sides is the same call, as both lists are in call order. The loop stops at
    // the shorter one.
    for (size_t i = 0; i < caller.size() && i < callee.size(); ++i) {
        a.push_back(double(callee[i].inviteUs - caller[i].requestUs) / 1000.0);
        b.push_back(double(caller[i].answeredUs - callee[i].okUs) / 1000.0);
    }
    toInvite = percentiles(a);
    toAnswered = percentiles(b);
}

// A frame over a Unix socket to one thread, which queues it on a POSIX
// message queue for another: milliseconds from the send to the receive.
std::vector<double> handOffFloor(int rounds)
{
    std::vector<double> out;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv returns one whole frame even though its
    // buffer is larger.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        return out;
    std::string name = "/vbbench-floor-" + std::to_string(getpid());
    mq_attr attr{};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 1852; // the size of a command record
    mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    // The open descriptor keeps the queue usable after its name is gone, so no later exit can
    // leave the name behind.
    mq_unlink(name.c_str());
    if (queue == mqd_t(-1)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return out;
    }
    // The trailing parentheses set every element to 0, which the sending loop reads as not yet
    // received.
    std::unique_ptr<std::atomic<int64_t>[]> received(new std::atomic<int64_t>[size_t(rounds)]());
    std::thread bus([&] {
        std::vector<char> frame(1852);
        for (int i = 0; i < rounds; ++i)
            if (::recv(pair[1], frame.data(), frame.size(), 0) <= 0 ||
                mq_send(queue, frame.data(), frame.size(), 0) != 0)
                return;
    });
    std::thread client([&] {
        // mq_receive refuses a buffer smaller than the queue's mq_msgsize, so this size must
        // follow the one set above.
        std::vector<char> record(1852);
        for (int i = 0; i < rounds; ++i) {
            if (mq_receive(queue, record.data(), record.size(), nullptr) < 0)
                return;
            received[size_t(i)].store(nowUs());
        }
    });
    std::vector<char> frame(520);
    for (int i = 0; i < rounds; ++i) {
        int64_t sent = nowUs();
        if (::send(pair[0], frame.data(), frame.size(), 0) < 0)
            break;
        // The sample ends at the time the client thread stored, so the 200 µs polling step does
        // not lengthen it.
        while (!received[size_t(i)].load())
            usleep(200);
        out.push_back(double(received[size_t(i)] - sent) / 1000.0);
        usleep(2000); // the calls are paced by their set-up too: each hand-off wakes a sleeping thread
    }
    ::close(pair[0]);
    bus.join();
    ::close(pair[1]);
    mq_close(queue);
    client.join();
    return out;
}

// The first field of /proc/loadavg, the one-minute average, or 0 if it cannot be read.
double loadAverage()
{
    double load = 0;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
        if (fscanf(f, "%lf", &load) != 1)
            load = 0;
        fclose(f);
    }
    return load;
}

} // namespace

int main()
{
    Callee stationCallee, phoneCallee;
    std::vector<CallerTimes> station, phone;
    // The two callers run one after the other, each against a callee of its own, so neither takes
    // CPU from the other while it is timed.
    if (!stationCallee.start(kCalls) || !runStation(stationCallee.port(), station))
        return 1;
    std::vector<CalleeTimes> stationSeen = stationCallee.finish();
    if (!phoneCallee.start(kCalls) || !runBaresip(phoneCallee.port(), phone))
        return 1;
    std::vector<CalleeTimes> phoneSeen = phoneCallee.finish();
    Figures sInvite, sAnswer, pInvite, pAnswer;
    latencies(station, stationSeen, sInvite, sAnswer);
    latencies(phone, phoneSeen, pInvite, pAnswer);
    printf("doorclient: %d calls each to a sipp callee on loopback, milliseconds (p50 / p99)\n", kCalls);
    printf("  %-34s %18s %18s\n", "", "request -> INVITE", "200 -> answered");
    printf("  %-34s %8.3f / %7.3f %8.3f / %7.3f\n", "station (CallInfo, CallStatus 5)", sInvite.p50, sInvite.p99,
           sAnswer.p50, sAnswer.p99);
    printf("  %-34s %8.3f / %7.3f %8.3f / %7.3f\n", "baresip (dial, CALL_ESTABLISHED)", pInvite.p50, pInvite.p99,
           pAnswer.p50, pAnswer.p99);
    // Below 1 the station is faster: 1.5 ms against 2.0 ms gives 0.75. The test avoids dividing by
    // zero.
    const double inviteRatio = pInvite.p99 > 0 ? sInvite.p99 / pInvite.p99 : 0;
    const double answerRatio = pAnswer.p99 > 0 ? sAnswer.p99 / pAnswer.p99 : 0;
    printf("  p99 station / baresip: request -> INVITE %.2fx, 200 -> answered %.2fx (goal: at most 1x each)\n",
           inviteRatio, answerRatio);
    const bool met = inviteRatio <= 1.0 && answerRatio <= 1.0;
    printf("  goal %s; load average %.2f\n", met ? "met" : "MISSED", loadAverage());
    Figures floor = percentiles(handOffFloor(kCalls));
    printf("  floor of the station's two hand-offs (bus frame to the callback thread, command record to the\n"
           "  client thread), timed alone now: %.3f / %.3f ms (p50 / p99); baresip's dial command reaches\n"
           "  its SIP stack on the thread that reads it. The rest of the station's time goes to the\n"
           "  request's JSON and its log lines, building the call and its INVITE on the client thread\n"
           "  (the RTP sockets, the SDP), and the main application's own send.\n",
           floor.p50, floor.p99);
    // A missed goal is only printed. The exit status is 1 just when a run could not be completed.
    return 0;
}
