// The SIP door client end to end: mainapp-sim and voipbridge as the station,
// kamailio as registrar and proxy, baresip as the softphone at the far end.
// Requests go over the bus as the main application sends them; the checks
// read the reports the simulator received.
#include "peers.h"
#include "station.h"

#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using station::Fields;
using station::Station;

namespace {

constexpr auto kCallDeadline = std::chrono::seconds(30);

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
    void TearDown() override
    {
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
    }

    static peers::Registrar* s_registrar;
    static peers::Softphone* s_phone;
    Station m_station;
};
peers::Registrar* DoorClientTest::s_registrar = nullptr;
peers::Softphone* DoorClientTest::s_phone = nullptr;

TEST_F(DoorClientTest, CallsTheSoftphoneAndReportsRingingAnswerAndItsHangUp)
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
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}, {"remoteNum", "1002"}}, kCallDeadline, answered),
              0);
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

} // namespace
