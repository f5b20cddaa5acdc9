// The door station's client calls an indoor softphone through sipregsrv:
// both register with it as imported devices, the main application (the
// simulator) places the call, hears it ring and be answered, and hears the
// softphone's hang-up.
#include "test_main_app.h"
#include "test_support.h"

#include <peers.h>
#include <station.h>

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

using std::chrono::seconds;
using testsupport::waitUntil;

// Applies to each wait separately, not to the call as a whole.
constexpr seconds kCallDeadline(30);

// sipregsrv takes eleven-digit building numbers only.
struct Account {
    // The number the device registers and is called with.
    const char* user;
    // The form kept in the database. The simulated main application looks up the usable password
    // by this text, so the row and the `set_password` call must use the same one.
    const char* stored;
    const char* password;
};
// Both numbers start with 100101, the same building and unit as the server's own number
// 10010100000.
const Account kDoor{"10010101301", "s01301", "pw01301"};
const Account kIndoor{"10010101302", "s01302", "pw01302"};

// The station's call request, made with the door's own account.
std::string doorCallInfo(int msgType, int serverPort)
{
    std::string text = station::callInfo(msgType, kIndoor.user, serverPort);
    // Each pair is a text in the station's template and its replacement. The quotes around 1001
    // matter: without them the search would also hit the start of longer numbers such as
    // 10010101302. After a replacement the search resumes behind the new text, so inserted text is
    // not scanned again and the loop ends.
    for (auto [from, to] : {std::pair<std::string, std::string>{"\"1001\"", std::string("\"") + kDoor.user + "\""},
                            {"door-secret", kDoor.password}})
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// The server, the softphone and the database are set up once for the suite, and each test gets its
// own station.
class DoorCallsIndoor : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The server fetches its start parameters from this application over the message bus, so
        // it must be registered there before the server is launched.
        test_main_app* app = &test_main_app::instance();
        ASSERT_TRUE(app->registered());
        s_dir = std::make_unique<temp_dir>();
        std::string db = s_dir->file("dorin.bin");
        std::string sql = shared_db_schema();
        for (const Account& a : {kDoor, kIndoor}) {
            sql += imported_device_row(a.user, a.stored);
            // The database row carries only the stored form; the usable password is available
            // solely through the application.
            app->set_password(a.stored, a.password);
        }
        sqlite_cli(db, sql);
        s_port = testsupport::freePort();
        // Must come before the server is started, because the parameters, including the port, are
        // requested at start. The second argument makes the application answer that request
        // successfully.
        app->set_init_param(unit_station_param(s_port, testsupport::freePort(), "10010100000"), true);
        s_server = std::make_unique<testsupport::PeerProcess>("sipregsrv-door");
        // The server shares the bus directory with this process so that the two can talk. It is
        // given the prepared database, and the loopback interface keeps the traffic on this
        // machine.
        ASSERT_TRUE(s_server->start({SIPREGSRV_BIN}, "sipregsrv.log",
                                    {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                                     {"SIPS_DB_PATH", db},
                                     {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                                     {"SIPS_ETH_IF", "lo"}}));
        // The softphone may register only once the UDP port is bound; an earlier request would
        // find nobody listening.
        ASSERT_TRUE(waitUntil([] { return testsupport::portInUse(s_port, testsupport::Transport::Udp); }, seconds(30)))
            << s_server->log();
        s_phone = std::make_unique<peers::Softphone>();
        ASSERT_TRUE(s_phone->start(s_port, kIndoor.user, kIndoor.password)) << s_phone->log() << s_server->log();
    }
    static void TearDownTestSuite()
    {
        // The phone goes first, while its server is still running, and the directory goes last
        // because the server has its database there. The pointer is null if the setup stopped
        // early.
        s_phone.reset();
        if (s_server)
            expect_clean_stop(*s_server);
        s_server.reset();
        s_dir.reset();
    }

protected:
    void TearDown() override
    {
        // Checked before HasFailure, so that an unclean stop also prints the logs. The server log
        // is limited to its first 30000 characters.
        EXPECT_TRUE(m_station.stopCleanly()) << m_station.log();
        if (HasFailure())
            std::cout << "--- sipregsrv ---\n"
                      << s_server->log().substr(0, 30000) << "\n--- voipbridge ---\n"
                      << m_station.log() << "\n--- mainapp-sim ---\n"
                      << m_station.simLog() << "\n--- baresip ---\n"
                      << s_phone->log();
    }

    static std::unique_ptr<temp_dir> s_dir;
    static std::unique_ptr<testsupport::PeerProcess> s_server;
    static std::unique_ptr<peers::Softphone> s_phone;
    static uint16_t s_port;
    // The framework builds a new fixture object for each test, so this station starts unused every
    // time.
    station::Station m_station;
};

std::unique_ptr<temp_dir> DoorCallsIndoor::s_dir;
std::unique_ptr<testsupport::PeerProcess> DoorCallsIndoor::s_server;
std::unique_ptr<peers::Softphone> DoorCallsIndoor::s_phone;
uint16_t DoorCallsIndoor::s_port = 0;

// Follows one call through the station's reports: registered, ringing as request type 3, answered
// as 5, and ended as 1. Each wait returns the index of the matching report, or a negative number
// at the deadline, and that index is handed to the next wait.
TEST_F(DoorCallsIndoor, RingsIsAnsweredAndHearsTheIndoorHangUp)
{
    ASSERT_TRUE(m_station.start()) << m_station.log();
    m_station.send("reginfo", station::regInfo(1, kDoor.user, kDoor.password, s_port, "line1"));
    ASSERT_GE(m_station.waitReport("RegStatus", {{"lineId", "line1"}, {"regState", "1"}}, kCallDeadline), 0);

    m_station.send("callinfo", doorCallInfo(1, s_port));
    int ringing = m_station.waitReport("CallStatus", {{"reqType", "3"}, {"remoteNum", kIndoor.user}}, kCallDeadline);
    ASSERT_GE(ringing, 0);
    int answered = m_station.waitReport("CallStatus", {{"reqType", "5"}, {"remoteNum", kIndoor.user}}, kCallDeadline,
                                        size_t(ringing));
    ASSERT_GE(answered, 0);
    // The wait result indexes the same list of reports, so this is the very report that matched.
    station::Fields answer = m_station.reports("CallStatus")[size_t(answered)];
    EXPECT_EQ(answer["sipStatusCode"], "200");
    EXPECT_EQ(answer["loginNum"], kDoor.user);
    // Only the codec name is compared; whatever follows it in the field is left open.
    EXPECT_EQ(answer["audioType"].substr(0, 4), "PCMU");

    // The indoor side hangs up, so the station can learn of the end only through the server.
    ASSERT_TRUE(s_phone->command("hangup"));
    EXPECT_GE(m_station.waitReport("CallStatus", {{"reqType", "1"}, {"remoteNum", kIndoor.user}}, kCallDeadline,
                                   size_t(answered)),
              0);
}

} // namespace
