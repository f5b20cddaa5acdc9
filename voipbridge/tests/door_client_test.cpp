// The SIP door client end to end: mainapp-sim and voipbridge as the station,
// kamailio as registrar and proxy, baresip as the softphone at the far end.
// Requests go over the bus as the main application sends them; the checks
// read the reports the simulator received.
#include "peers.h"
#include "station.h"

#include <testsupport/free_port.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

using station::Fields;
using station::Station;

namespace {

constexpr auto kCallDeadline = std::chrono::seconds(30);

// sipp for what softphones will not do on demand: the client's scenarios and the door client's own.
struct ClientSipp : peers::Sipp {
    ClientSipp() : peers::Sipp(CLIENT_SIPP_DIR) {}
};
struct DoorSipp : peers::Sipp {
    DoorSipp() : peers::Sipp(DOOR_SIPP_DIR) {}
};

// The reqType of every CallStatus report from index from on.
std::vector<std::string> reqTypes(const Station& st, size_t from = 0)
{
    std::vector<std::string> out;
    std::vector<Fields> all = st.reports("CallStatus");
    for (size_t i = from; i < all.size(); ++i)
        out.push_back(all[i]["reqType"] + "/" + all[i]["sipStatusCode"]);
    return out;
}

class DoorClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_registrar = new peers::Registrar;
        ASSERT_TRUE(s_registrar->start());
        s_phone = new peers::Softphone;
        ASSERT_TRUE(s_phone->start(s_registrar->port())) << s_phone->log();
    }
    static void TearDownTestSuite()
    {
        delete s_phone;
        delete s_registrar;
    }
    // The registrar forgets the station's contact: the next station's calls reach it alone.
    void logOut()
    {
        if (!m_registered)
            return;
        m_registered = false;
        size_t before = m_station.reports("RegStatus").size();
        m_station.send("reginfo", station::regInfo(0, "1001", "door-secret", serverPort(), "line1"));
        EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "0"}}, kCallDeadline, before),
                  0);
    }
    void TearDown() override
    {
        logOut();
        EXPECT_TRUE(m_station.stopCleanly()) << m_station.log();
        if (HasFailure())
            ADD_FAILURE() << "voipbridge:\n" << m_station.log() << "\nsimulator:\n" << m_station.simLog();
    }

    static int serverPort() { return s_registrar->port(); }
    static std::string station1001() { return "sip:1001@127.0.0.1:" + std::to_string(serverPort()); }

    // Starts the station and registers 1001 as line1.
    void startRegistered(const station::Options& options = station::Options())
    {
        ASSERT_TRUE(m_station.start(options)) << m_station.log();
        size_t before = m_station.reports("RegStatus").size();
        m_station.send("reginfo", station::regInfo(1, "1001", "door-secret", serverPort(), "line1"));
        ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline, before),
                  0);
        m_registered = true;
    }

    static peers::Registrar* s_registrar;
    static peers::Softphone* s_phone;
    Station m_station;
    bool m_registered = false;
};
peers::Registrar* DoorClientTest::s_registrar = nullptr;
peers::Softphone* DoorClientTest::s_phone = nullptr;

TEST_F(DoorClientTest, CallsTheSoftphoneAndHangsUpEitherWay)
{
    startRegistered();
    ASSERT_EQ(m_station.send("callinfo", station::callInfo(1, "1002", serverPort())),
              "{\n\t\"callRes\":\t{\n\t\t\"status\":\t0\n\t}\n}");
    int answered = m_station.waitReport("CallStatus", {{"reqType", "5"}, {"remoteNum", "1002"}}, kCallDeadline);
    ASSERT_GE(answered, 0);
    Fields answer = m_station.reports("CallStatus")[size_t(answered)];
    EXPECT_EQ(answer["sipStatusCode"], "200");
    EXPECT_EQ(answer["loginNum"], "1001");
    EXPECT_EQ(answer["sdpIp"], "127.0.0.1");
    EXPECT_EQ(answer["audioType"].substr(0, 4), "PCMU");
    ASSERT_TRUE(s_phone->command("hangup"));
    int ended = m_station.waitReport("CallStatus", {{"reqType", "1"}, {"remoteNum", "1002"}}, kCallDeadline, answered);
    ASSERT_GE(ended, 0);
    // Again, and the station hangs up.
    m_station.send("callinfo", station::callInfo(1, "1002", serverPort()));
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "5"}}, kCallDeadline, size_t(ended)), 0);
    size_t phoneLog = s_phone->log().size();
    m_station.send("callinfo", station::callInfo(2, "1002", serverPort(), 200));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return s_phone->log().find("session closed", phoneLog) != std::string::npos; }, kCallDeadline))
        << s_phone->log().substr(phoneLog);
}

TEST_F(DoorClientTest, RingsForAnIncomingCallAndAnswersOnTheMainApplicationsCommand)
{
    startRegistered();
    ASSERT_TRUE(s_phone->command("dial", station1001()));
    int offered = m_station.waitReport("CallStatus", {{"reqType", "4"}}, kCallDeadline);
    ASSERT_GE(offered, 0);
    EXPECT_EQ(m_station.reports("CallStatus")[size_t(offered)]["remoteNum"], "1002");
    m_station.send("callinfo", station::callInfo(3, "1002", serverPort()));
    EXPECT_TRUE(s_phone->waitLog("Call established"));
    ASSERT_TRUE(s_phone->command("hangup"));
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}}, kCallDeadline, size_t(offered)), 0);
}

// A call that arrives during an answered one is offered to the main
// application like any other; its busy reply refuses the newcomer alone.
TEST_F(DoorClientTest, SecondCallerHearsTheMainApplicationsBusyWhileTheFirstCallGoesOn)
{
    station::Options options;
    options.callReplyCode = 486;
    startRegistered(options);
    m_station.send("callinfo", station::callInfo(1, "1002", serverPort()));
    int answered = m_station.waitReport("CallStatus", {{"reqType", "5"}, {"remoteNum", "1002"}}, kCallDeadline);
    ASSERT_GE(answered, 0);
    size_t from = size_t(answered) + 1;
    DoorSipp second;
    ASSERT_TRUE(second.start("uac_second_call.xml", {"127.0.0.1:" + std::to_string(m_station.sipPort())}));
    EXPECT_EQ(second.wait(), 0) << second.log();
    EXPECT_EQ(reqTypes(m_station, from), std::vector<std::string>{"4/200"});
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "4"}, {"remoteNum", "2001"}}, kCallDeadline, from), 0);
    // The first call is still up: its far end's hang-up (a reason without a
    // code) ends it as an answered call.
    ASSERT_TRUE(s_phone->command("hangup"));
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}, {"remoteNum", "1002"}}, kCallDeadline, from), 0);
    EXPECT_EQ(reqTypes(m_station, from), (std::vector<std::string>{"4/200", "1/0"}));
}

TEST_F(DoorClientTest, RegistersTwoAccountsOnOneServerAndReportsEveryChange)
{
    station::Options options;
    options.regReportSeconds = 2;
    startRegistered(options);
    m_station.send("reginfo", station::regInfo(1, "1003", "third-secret", serverPort(), "line2"));
    ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line2"}, {"regState", "1"}}), 0);
    m_station.send("reginfo", station::regInfo(1, "1002", "wrong-secret", serverPort(), "line3"));
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line3"}, {"regState", "0"}}), 0);
    // A failed login with line1's account is reported as the line that tried.
    size_t tried = m_station.reports("RegStatus").size();
    m_station.send("reginfo", station::regInfo(1, "1001", "wrong-secret", serverPort(), "line4"));
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line4"}, {"regState", "0"}}, kCallDeadline, tried), 0);
    EXPECT_EQ(
        m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "0"}}, std::chrono::seconds(0), tried),
        -1);
    size_t before = m_station.reports("RegStatus").size();
    m_station.send("reginfo", station::regInfo(0, "1003", "third-secret", serverPort(), "line2"));
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line2"}, {"regState", "0"}}, kCallDeadline, before), 0);
    // Logging a registered line in again unregisters it first.
    before = m_station.reports("RegStatus").size();
    m_station.send("reginfo", station::regInfo(1, "1001", "door-secret", serverPort(), "line1"));
    int out = m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "0"}}, kCallDeadline, before);
    EXPECT_GE(out, 0);
    EXPECT_GE(
        m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline, size_t(out + 1)), 0);
    // Nothing asked: the table's states are reported again.
    before = m_station.reports("RegStatus").size();
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline, before), 0);
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line2"}, {"regState", "0"}}, kCallDeadline, before), 0);
    // The password never reaches the output.
    EXPECT_EQ(m_station.log().find("door-secret"), std::string::npos);
    EXPECT_EQ(m_station.log().find("third-secret"), std::string::npos);
}

// Two lines on one server: each keeps the body its registrar answered with,
// as the periodic re-report shows.
TEST_F(DoorClientTest, EachLineKeepsItsOwnRegistrationAnswer)
{
    station::Options options;
    options.regReportSeconds = 1;
    ASSERT_TRUE(m_station.start(options)) << m_station.log();
    DoorSipp registrar;
    ASSERT_TRUE(registrar.start("uas_register_echo.xml", {"-m", "2"}));
    m_station.send("reginfo", station::regInfo(1, "1003", "unused", registrar.port(), "line1"));
    ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}), 0);
    m_station.send("reginfo", station::regInfo(1, "1004", "unused", registrar.port(), "line2"));
    ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line2"}, {"regState", "1"}}), 0);
    size_t before = m_station.reports("RegStatus").size();
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"contentInfo", "for 1003\r\n"}}, kCallDeadline,
                                   before),
              0);
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line2"}, {"contentInfo", "for 1004\r\n"}}, kCallDeadline,
                                   before),
              0);
    EXPECT_EQ(registrar.wait(), 0) << registrar.log();
}

// A server that never answers: once the login gives up waiting, the line is
// reported unregistered.
TEST_F(DoorClientTest, ServerThatNeverAnswersLeavesTheLineUnregistered)
{
    station::Options options;
    options.regReportSeconds = 1;
    ASSERT_TRUE(m_station.start(options)) << m_station.log();
    int silent = testsupport::freePort(testsupport::Transport::Udp);
    m_station.send("reginfo", station::regInfo(1, "1001", "door-secret", silent, "line9"));
    EXPECT_GE(m_station.waitReport("RegStatus", {{"lineId", "line9"}, {"regState", "0"}}, std::chrono::seconds(60)), 0);
    EXPECT_EQ(m_station.waitReport("RegStatus", {{"lineId", "line9"}, {"regState", "1"}}, std::chrono::seconds(0)), -1);
}

// Calls that end before an answer: the reports in order, the far end's scenario complete.
TEST_F(DoorClientTest, CallsThatEndBeforeAnAnswerReportInOrder)
{
    struct Case {
        const char* scenario;
        bool hangUpWhileRinging;
        std::vector<std::string> reports; // reqType/sipStatusCode
    };
    const Case cases[] = {
        {"uas_busy.xml", false, {"6/486", "2/486"}},
        // The station's hang-up sends CANCEL: the ringing is all the main application hears.
        {"uas_cancel.xml", true, {"3/200"}},
    };
    ASSERT_TRUE(m_station.start()) << m_station.log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ClientSipp far;
        ASSERT_TRUE(far.start(c.scenario));
        size_t from = m_station.reports("CallStatus").size();
        m_station.send("callinfo", station::callInfo(1, "door", far.port()));
        if (c.hangUpWhileRinging) {
            ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "3"}}, kCallDeadline, from), 0);
            m_station.send("callinfo", station::callInfo(2, "door", far.port(), 487));
        }
        EXPECT_EQ(far.wait(), 0) << far.log();
        EXPECT_TRUE(testsupport::waitUntil([&] { return reqTypes(m_station, from).size() >= c.reports.size(); },
                                           kCallDeadline));
        EXPECT_EQ(reqTypes(m_station, from), c.reports);
    }
}

// The main application's reply refuses an incoming call with its code; no
// reply at all refuses it as unavailable.
TEST_F(DoorClientTest, RefusesAnIncomingCallWithTheMainApplicationsCode)
{
    struct Case {
        int replyCode; // 0: the main application does not answer
        const char* seenByCaller;
    };
    for (const Case& c : {Case{486, "486 Busy Here"}, Case{0, "480 Temporarily Unavailable"}}) {
        SCOPED_TRACE(c.replyCode);
        station::Options options;
        options.callReplyCode = c.replyCode;
        startRegistered(options);
        size_t phoneLog = s_phone->log().size();
        ASSERT_TRUE(s_phone->command("dial", station1001()));
        EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "4"}}), 0);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return s_phone->log().find(c.seenByCaller, phoneLog) != std::string::npos; }, kCallDeadline))
            << s_phone->log().substr(phoneLog);
        // Nothing more is reported of the refused call.
        EXPECT_EQ(reqTypes(m_station), std::vector<std::string>{"4/200"});
        logOut();
    }
}

TEST_F(DoorClientTest, DtmfByRfc2833AndSipInfoReachTheMainApplication)
{
    station::Options options;
    options.callReplyCode = 200;
    startRegistered(options);
    // RFC 2833 from the softphone in a call it answered.
    ASSERT_TRUE(s_phone->command("dial", station1001()));
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "4"}}), 0);
    ASSERT_TRUE(s_phone->waitLog("Call established"));
    ASSERT_TRUE(s_phone->command("sndcode", "5"));
    EXPECT_GE(m_station.waitReport("DtmfInfo", {{"dtmfNum", "53"}, {"remoteNum", "1002"}}), 0);
    ASSERT_TRUE(s_phone->command("hangup"));
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}}), 0);

    // SIP INFO from a callee.
    DoorSipp far;
    int media = testsupport::freePort(testsupport::Transport::Udp);
    ASSERT_TRUE(far.start("uas_info_dtmf.xml", {"-key", "rtp_sink", std::to_string(media)}));
    m_station.send("callinfo", station::callInfo(1, "door", far.port()));
    EXPECT_GE(m_station.waitReport("DtmfInfo", {{"dtmfNum", "55"}}), 0) << far.log();
    m_station.send("callinfo", station::callInfo(2, "door", far.port(), 200));
    EXPECT_EQ(far.wait(), 0) << far.log();
}

TEST_F(DoorClientTest, MessagesBothWays)
{
    station::Options options;
    options.messageReplyCode = 202;
    startRegistered(options);
    // Out: a registrar's 401 or a proxy's 407 is answered with credentials
    // once; the final answer, 200, is the reply.
    for (const char* scenario : {"uas_message_auth.xml", "uas_message_proxy_auth.xml"}) {
        SCOPED_TRACE(scenario);
        ClientSipp server;
        ASSERT_TRUE(server.start(scenario));
        std::string reply =
            m_station.send("msginfo", station::msgInfo("door", "1001", "door-secret", server.port(), "hi"));
        EXPECT_NE(reply.find("\"sipStatusCode\":\t200"), std::string::npos) << reply;
        EXPECT_EQ(server.wait(), 0) << server.log();
    }
    // In: the MESSAGE is reported and answered with the main application's reply.
    ClientSipp sender;
    ASSERT_TRUE(sender.start("uac_message.xml", {"127.0.0.1:" + std::to_string(m_station.sipPort())}));
    EXPECT_EQ(sender.wait(), 0) << sender.log();
    EXPECT_GE(m_station.waitReport("MsgInfo", {{"remoteNum", "2001"}}), 0);
    EXPECT_EQ(m_station.log().find("door-secret"), std::string::npos) << "a password reached the output";
}

// A MESSAGE from a raw peer; the station's status line.
std::string messageAnswer(int stationPort, const std::string& type, const std::string& body)
{
    int sock = testsupport::loopbackSocket(SOCK_DGRAM);
    int port = testsupport::localPort(sock);
    std::string text = "MESSAGE sip:1001@127.0.0.1:" + std::to_string(stationPort) +
                       " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port) + ";branch=z9hG4bKm" +
                       std::to_string(port) + "\r\nFrom: <sip:2002@127.0.0.1:" + std::to_string(port) +
                       ">;tag=m\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: msg" + std::to_string(port) +
                       "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in to = testsupport::loopbackAddress(uint16_t(stationPort));
    ::sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string status;
    char buf[4096];
    testsupport::waitUntil(
        [&] {
            ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0 && std::string(buf, size_t(n)).rfind("SIP/2.0 1", 0) != 0)
                status = std::string(buf, size_t(n)).substr(0, std::string(buf, size_t(n)).find('\r'));
            return !status.empty();
        },
        kCallDeadline);
    ::close(sock);
    return status;
}

// What the station does with MESSAGEs the report cannot carry: a text too
// long is refused as too large and not reported; a body that is not text
// is answered and reported by its type alone.
TEST_F(DoorClientTest, MessagesTheReportCannotCarry)
{
    station::Options options;
    options.messageReplyCode = 202;
    ASSERT_TRUE(m_station.start(options)) << m_station.log();
    EXPECT_EQ(messageAnswer(m_station.sipPort(), "text/plain", std::string(1100, 'x')),
              "SIP/2.0 413 Request Entity Too Large");
    const std::string notice("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xb3\xc9", 12);
    EXPECT_EQ(messageAnswer(m_station.sipPort(), "message/imdn+xml", notice), "SIP/2.0 202 Accepted");
    int report = m_station.waitReport("MsgInfo", {{"contentType", "message/imdn+xml"}});
    ASSERT_GE(report, 0);
    EXPECT_EQ(m_station.reports("MsgInfo")[size_t(report)].count("contentInfo"), 0u);
    EXPECT_EQ(m_station.reports("MsgInfo").size(), 1u) << "the refused text was reported";
}

// The headers an answer copies from its request, and the body.
struct Request {
    std::string headers, body;
};

Request readRequest(const std::string& datagram)
{
    Request r;
    size_t end = datagram.find("\r\n\r\n");
    std::istringstream lines(datagram.substr(0, end));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
            if (line.rfind(name, 0) == 0)
                r.headers += line + (std::string(name) == "To:" ? ";tag=late\n" : "\n");
    }
    r.body = end == std::string::npos ? std::string() : datagram.substr(end + 4);
    return r;
}

// The far end answers the first MESSAGE only after the second was sent: the
// second's reply is its own answer, not the late one.
TEST_F(DoorClientTest, LateMessageAnswerIsNotTakenForTheNextOne)
{
    ASSERT_TRUE(m_station.start()) << m_station.log();
    int sock = testsupport::loopbackSocket(SOCK_DGRAM);
    int port = testsupport::localPort(sock);
    std::string first = m_station.send("msginfo", station::msgInfo("door", "1001", "door-secret", port, "one"));
    EXPECT_NE(first.find("\"status\":\t-1"), std::string::npos) << first;
    std::string second;
    std::thread sender(
        [&] { second = m_station.send("msginfo", station::msgInfo("door", "1001", "door-secret", port, "two")); });
    Request one, two;
    sockaddr_in from{};
    char buf[4096];
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                return false;
            Request r = readRequest(std::string(buf, size_t(n)));
            (r.body.find("one") == 0 ? one : two) = r;
            return !one.headers.empty() && !two.headers.empty();
        },
        kCallDeadline));
    for (const auto& answer : {std::make_pair(&one, "200 OK"), std::make_pair(&two, "202 Accepted")}) {
        std::string text = std::string("SIP/2.0 ") + answer.second + "\n" + answer.first->headers;
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, "\r\n");
        text += "Content-Length: 0\r\n\r\n";
        ::sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        // The late answer is in the client before the right one arrives.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return m_station.log().find("solveMessage return code 200") != std::string::npos; }, kCallDeadline));
    }
    sender.join();
    EXPECT_NE(second.find("\"sipStatusCode\":\t202"), std::string::npos) << second;
    ::close(sock);
}

} // namespace
