// The door station with a second real softphone: linphone registered at a
// kamailio that hands out GRUUs, record-routes calls and challenges every
// MESSAGE with 407. Calls both ways with ringing, answer, audio both ways,
// digits by RFC 2833 and INFO and hang-up from either side; MESSAGEs both ways.
#include "peers.h"
#include "station.h"

#include <testsupport/linphone.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using testsupport::Linphone;

namespace {

// Puts a fresh station against one linphone and one proxy that last for the whole suite. A test
// gives commands to either side, then waits for the effect on the other: a report at the station,
// text in linphone's output, or growth of a recorded file. Since linphone's output keeps growing
// across tests, SetUp marks its end once the station is registered, and phoneSays looks only past
// that mark. The audio and digit helpers need an established call.
constexpr auto kCallDeadline = std::chrono::seconds(30);

// A file that cannot be opened reads as empty, so the polling checks below see a count of 0 until
// it appears.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Samples louder than silence in a 16-bit WAV file, past its 44-byte header.
size_t loudSamples(const std::string& path)
{
    const std::string wav = readFile(path);
    size_t loud = 0;
    // Joins the low and high byte without sign extension, then reads the pair as signed: 0x17 0xFC
    // is 0xFC17, or -1001, and counts, while -1000 does not. The bound drops a half-written last
    // sample, and a file of 44 bytes or fewer gives 0.
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
        loud += std::abs(int16_t(uint16_t(uint8_t(wav[i]) | uint8_t(wav[i + 1]) << 8))) > 1000;
    return loud;
}

// Counts line ends, so a last line still being written is left out until it is complete.
size_t lines(const std::string& path)
{
    const std::string text = readFile(path);
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

class DoorLinphoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The proxy has to be up first, because linphone is given its port and registers there.
        s_proxy = new peers::Registrar(true);
        ASSERT_TRUE(s_proxy->start()) << s_proxy->log();
        s_phone = new Linphone("door_linphone");
        Linphone::Options options;
        options.user = "1002";
        options.password = "other-secret";
        options.registrarPort = uint16_t(s_proxy->port());
        ASSERT_TRUE(s_phone->start(options)) << s_phone->output() << s_phone->debugLog();
    }
    static void TearDownTestSuite()
    {
        // Linphone goes before the proxy it is registered at.
        delete s_phone;
        delete s_proxy;
    }
    void SetUp() override
    {
        station::Options options;
        // With 180 an incoming call is left ringing, so that a test can see the ringing and then
        // answer by command. A final code here would settle the call at once.
        options.callReplyCode = 180;
        // Payload type 0 is PCMU. The tone at half amplitude lies far above the threshold of 1000
        // in loudSamples, and decoded.txt is the file whose lines checkAudioBothWays counts.
        options.media = R"({"audio": {"payloadType": 0, "toneHz": 1000, "amplitude": 0.5}, "video": false,)"
                        R"( "decoderAudioFile": "decoded.g711", "decoderPacketList": "decoded.txt"})";
        ASSERT_TRUE(m_station.start(options)) << m_station.log();
        m_station.send("reginfo", station::regInfo(1, "1001", "door-secret", s_proxy->port(), "line1"));
        // Without this wait a call or MESSAGE for 1001 could reach the proxy before it knows where
        // the station is.
        ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline), 0);
        m_since = s_phone->output().size();
    }
    void TearDown() override
    {
        // The logs are gathered while the station is still running; it is stopped after that.
        if (HasFailure())
            ADD_FAILURE() << "voipbridge:\n"
                          << m_station.log() << "\nsimulator:\n"
                          << m_station.simLog() << "\nlinphone:\n"
                          << s_phone->output() << "\nkamailio:\n"
                          << s_proxy->log();
        m_station.stop();
        // Its next call records afresh.
        std::remove(s_phone->recordPath().c_str());
    }

    // What linphone printed since the test began holds text.
    bool phoneSays(const std::string& text) const { return s_phone->waitFor(text, kCallDeadline, m_since); }

    // Audio crossed both ways: linphone recorded the station's tone, the
    // station's decoder took linphone's packets.
    void checkAudioBothWays()
    {
        // Polled, because the recording grows during the call. At 8 kHz mono, 4000 loud samples
        // are at least half a second of tone, more than a click could give.
        EXPECT_TRUE(testsupport::waitUntil([&] { return loudSamples(s_phone->recordPath()) > 4000; }, kCallDeadline))
            << "linphone did not hear the station";
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return lines(m_station.simPath("decoded.txt")) >= 50; }, kCallDeadline))
            << "the station did not hear linphone";
    }

    // Digits from linphone, first as RFC 2833 events, then as INFO: each reported once.
    void checkDigits()
    {
        // A failed ASSERT leaves only this helper; the calling test still goes on to its hang-up.
        ASSERT_TRUE(s_phone->setDtmf(Linphone::Dtmf::Rfc2833));
        ASSERT_TRUE(s_phone->dtmf('5'));
        // dtmfNum is the character code in decimal: '5' is 53, and '#' below is 35.
        EXPECT_GE(m_station.waitReport("DtmfInfo", {{"dtmfNum", "53"}}, kCallDeadline), 0);
        ASSERT_TRUE(s_phone->setDtmf(Linphone::Dtmf::Info));
        ASSERT_TRUE(s_phone->dtmf('#'));
        EXPECT_GE(m_station.waitReport("DtmfInfo", {{"dtmfNum", "35"}}, kCallDeadline), 0);
        EXPECT_TRUE(s_phone->waitLogged("Signal=#")) << "the digit did not go as INFO";
        // Counts the reports since the station started, so a digit reported twice fails here, and
        // so would a second call of this helper in one test.
        EXPECT_EQ(m_station.reports("DtmfInfo").size(), 2u);
        // The next test uses the same linphone and expects it back in this mode.
        ASSERT_TRUE(s_phone->setDtmf(Linphone::Dtmf::Rfc2833));
    }

    static peers::Registrar* s_proxy;
    static Linphone* s_phone;
    // A new station for each test begins with no reports, so the waits can search from the start
    // without a mark like m_since.
    station::Station m_station;
    size_t m_since = 0;
};
peers::Registrar* DoorLinphoneTest::s_proxy = nullptr;
Linphone* DoorLinphoneTest::s_phone = nullptr;

TEST_F(DoorLinphoneTest, StationCallsRingsIsAnsweredAndHangsUp)
{
    m_station.send("callinfo", station::callInfo(1, "1002", s_proxy->port()));
    ASSERT_TRUE(phoneSays("Receiving new incoming call"));
    // Type 3 is the far end's ringing and has to be seen before linphone answers; type 5 then
    // reports the answer.
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "3"}}, kCallDeadline), 0);
    ASSERT_TRUE(s_phone->answer());
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "5"}, {"sipStatusCode", "200"}}, kCallDeadline), 0);
    checkAudioBothWays();
    checkDigits();
    // The call runs through the proxy to linphone's GRUU, and so must the station's BYE.
    EXPECT_NE(s_phone->debugLog().find("Record-Route: <sip:127.0.0.1:" + std::to_string(s_proxy->port())),
              std::string::npos);
    EXPECT_NE(s_phone->debugLog().find("Contact: <sip:1002@127.0.0.1;gr=urn:uuid:"), std::string::npos);
    // Command 2 hangs up. If the BYE missed the route through the proxy, linphone would stay in
    // the call and the wait below would run out.
    m_station.send("callinfo", station::callInfo(2, "1002", s_proxy->port(), 200));
    EXPECT_TRUE(phoneSays(" ended (")) << "linphone stayed in the call";
}

TEST_F(DoorLinphoneTest, LinphoneCallsIsAnsweredAndHangsUp)
{
    ASSERT_TRUE(s_phone->call("sip:1001@127.0.0.1"));
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "4"}}, kCallDeadline), 0);
    // This is the station's 180 arriving at the caller, before command 3 answers the call.
    EXPECT_TRUE(phoneSays(" ringing."));
    m_station.send("callinfo", station::callInfo(3, "1002", s_proxy->port(), 200));
    ASSERT_TRUE(phoneSays(" connected."));
    checkAudioBothWays();
    checkDigits();
    ASSERT_TRUE(s_phone->hangUp());
    // A hang-up by the far end reaches the main application as type 1.
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}}, kCallDeadline), 0);
    EXPECT_TRUE(phoneSays(" ended ("));
}

TEST_F(DoorLinphoneTest, LinphoneCallsAndTheStationHangsUp)
{
    ASSERT_TRUE(s_phone->call("sip:1001@127.0.0.1"));
    ASSERT_GE(m_station.waitReport("CallStatus", {{"reqType", "4"}}, kCallDeadline), 0);
    m_station.send("callinfo", station::callInfo(3, "1002", s_proxy->port(), 200));
    ASSERT_TRUE(phoneSays(" connected."));
    // The same command 2 ends a call the station received, named by the caller's number. The proof
    // is linphone's own output, not a report.
    m_station.send("callinfo", station::callInfo(2, "1002", s_proxy->port(), 200));
    EXPECT_TRUE(phoneSays(" ended (")) << "linphone stayed in the call";
}

// Both ways the proxy challenges the MESSAGE with 407; the sender's report is the final 200.
TEST_F(DoorLinphoneTest, MessagesBothWaysThroughAProxyChallenge)
{
    // send returns the outcome in its reply, so the 407 and the retry with the password given here
    // are already over when the status is checked.
    std::string reply =
        m_station.send("msginfo", station::msgInfo("1002", "1001", "door-secret", s_proxy->port(), "the door is open"));
    EXPECT_NE(reply.find("\"sipStatusCode\":\t200"), std::string::npos) << reply;
    EXPECT_TRUE(phoneSays(": the door is open"));

    ASSERT_TRUE(s_phone->chat("sip:1001@127.0.0.1", "who is there"));
    EXPECT_GE(m_station.waitReport("MsgInfo", {{"remoteNum", "1002"}, {"contentInfo", "who is there"}}, kCallDeadline),
              0);
    EXPECT_TRUE(s_phone->waitLogged("SIP/2.0 407")) << "the proxy did not challenge linphone";
    // Running on into the Via header ties the match to a whole SIP answer in the log, not to a
    // bare mention of the status.
    EXPECT_TRUE(s_phone->waitLogged("SIP/2.0 200 OK\r\nVia"));
}

} // namespace
