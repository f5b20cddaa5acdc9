// sipregsrv on a database of its own: killed in the middle of a
// registration storm, the database file stays sound and keeps every
// registration that was answered 200; at the row cap only new users are
// refused.
#include "sipp_scenario.h"
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/free_port.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <set>
#include <sstream>

namespace {

using testsupport::waitUntil;

// Adds to PeerProcess the launch settings of sipregsrv and a readiness check. One object can be
// started again once its process has ended: the crash test calls start_on twice with the same
// database path.
class registrar : public testsupport::PeerProcess {
public:
    registrar() : PeerProcess("sipregsrv-crash") {}
    bool start_on(const std::string& db)
    {
        return start({SIPREGSRV_BIN}, "sipregsrv.log",
                     {{MSGBUS_DIR_ENV, getenv(MSGBUS_DIR_ENV)},
                      {"SIPS_DB_PATH", db},
                      {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                      {"SIPS_ETH_IF", "lo"}});
    }
    bool serving(uint16_t port)
    {
        // A bound UDP port alone is no proof, as another process could hold it. running() is asked
        // afterwards, so a server that exited at startup fails here; on timeout it isn't asked at
        // all.
        return waitUntil([&] { return testsupport::portInUse(port, testsupport::Transport::Udp); },
                         std::chrono::seconds(30)) &&
               running();
    }
};

// Start parameters of a registrar on port that takes version-1 stations
// without an imported record.
void answer_start_parameters(uint16_t port)
{
    test_main_app::instance().set_init_param(unit_station_param(port, testsupport::freePort(), ""), true);
}

sip_request version1_register(const std::string& user)
{
    sip_request req;
    req.from_user = user;
    req.headers = "Expires: 600\n";
    req.body = "<regXML><version>V1.0.0</version></regXML>";
    return req;
}

// Empty lines are dropped and duplicates collapse, so a repeated log line counts as one user.
std::set<std::string> lines_of(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.insert(line);
    return out;
}

TEST(SipServerStore, KilledDuringARegistrationStormKeepsEveryAnsweredRegistration)
{
    ASSERT_TRUE(test_main_app::instance().registered());
    temp_dir dir;
    const std::string db = dir.file("dorin.bin");
    sqlite_cli(db, shared_db_schema());
    const uint16_t port = testsupport::freePort();
    answer_start_parameters(port);
    registrar server;
    ASSERT_TRUE(server.start_on(db));
    ASSERT_TRUE(server.serving(port)) << server.log();

    // Stations of floors 1 to 9, rooms 1 to 90: no digest, each one a new row.
    testsupport::PeerProcess storm("sipregsrv-storm");
    // SEQUENTIAL makes sipp hand the lines out in order, one per call, so no two of the 810 calls
    // share a user.
    std::string users = "SEQUENTIAL\n";
    for (int floor = 1; floor <= 9; ++floor)
        for (int room = 1; room <= 90; ++room) {
            char name[16];
            // Floor 3, room 7 gives 10010100307: 11 characters, which fit with the terminator.
            std::snprintf(name, sizeof(name), "1001010%02d%02d", floor, room);
            users += std::string(name) + ";\n";
        }
    sipp_scenario sc;
    // sipp replaces [field0] with the user of the call, both in the request and in the line logged
    // on its 200.
    sc.send(version1_register("[field0]")).recv(200, {}, false, "[field0]");
    testsupport::SippRun run(storm.write("storm.xml", sc.xml()), "127.0.0.1:" + std::to_string(port));
    // 9 floors of 90 rooms, one call each; this stays below the 1000 rows at which the other test
    // sees new users refused.
    run.calls = 810;
    run.timeout = std::chrono::seconds(30);
    run.traceMessages = false;
    // At 400 calls a second the 810 calls need about two seconds, so the kill after 200 answers
    // lands while requests are still arriving.
    run.extra = {"-inf",      storm.write("users.csv", users), "-r", "400", "-l", "50", "-trace_logs",
                 "-log_file", storm.path("answered.log")};
    ASSERT_TRUE(storm.start(testsupport::sippCommand(run, testsupport::freePort(), storm.dir()), "output.log"));
    ASSERT_TRUE(waitUntil([&] { return lines_of(read_text(storm.path("answered.log"))).size() >= 200; },
                          std::chrono::seconds(30)))
        << storm.log() << server.log();
    // SIGKILL can't be caught, so the server gets no chance to flush or close its database.
    kill(server.pid(), SIGKILL);
    // 137 shows that the signal ended the process, not an earlier exit.
    EXPECT_EQ(128 + SIGKILL, server.wait(std::chrono::seconds(10)));
    storm.stop();

    // Read only after sipp has stopped, so the set also holds users answered between the wait and
    // the kill.
    const std::set<std::string> answered = lines_of(read_text(storm.path("answered.log")));
    ASSERT_GE(answered.size(), 200u);
    ASSERT_TRUE(server.start_on(db));
    ASSERT_TRUE(server.serving(port)) << server.log();
    EXPECT_EQ("ok\n", sqlite_cli(db, "PRAGMA integrity_check;"));
    const std::set<std::string> stored = lines_of(sqlite_cli(db, "SELECT user_name FROM reg_user;"));
    // Checked in one direction only: the kill may fall between storing a row and sending its 200,
    // so extra stored users are fine.
    for (const auto& user : answered)
        EXPECT_TRUE(stored.count(user)) << user << " was answered 200 but is not stored";
}

TEST(SipServerStore, AtTheCapRenewalsAreTakenAndNewUsersRefused)
{
    ASSERT_TRUE(test_main_app::instance().registered());
    temp_dir dir;
    const std::string db = dir.file("dorin.bin");
    const uint16_t phone_port = testsupport::freePort();
    std::string sql = std::string(shared_db_schema()) + "BEGIN;";
    // With the current time and an expiry of 3600 the rows are still valid when the server starts;
    // expired ones could be removed and free places below the cap.
    const std::string now = std::to_string(time(nullptr));
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        // i = 0 gives 10010100101, the user renewed below; i = 999 gives 10010101210. Floor 99
        // never occurs, so 10010109901 is new.
        std::snprintf(name, sizeof(name), "1001010%02d%02d", 1 + i / 90, 1 + i % 90);
        sql += "INSERT INTO reg_user VALUES (" + std::to_string(i + 1) + ", '" + name + "', '127.0.0.1', " +
               std::to_string(phone_port) + ", '" + now + "', '3600', 6, 0, 1, '', '', 0, '');";
    }
    sqlite_cli(db, sql + "COMMIT;");
    const uint16_t port = testsupport::freePort();
    answer_start_parameters(port);
    registrar server;
    ASSERT_TRUE(server.start_on(db));
    ASSERT_TRUE(server.serving(port)) << server.log();

    std::string trace;
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(version1_register("10010100101")).recv(200), port, phone_port, &trace))
        << trace;
    // Not stored, so not answered 200.
    EXPECT_EQ(0, run_sipp(sipp_scenario().send(version1_register("10010109901")).recv(500), port, phone_port, &trace))
        << trace;
    EXPECT_EQ("0\n", sqlite_cli(db, "SELECT count(*) FROM reg_user WHERE user_name = '10010109901';"));
    // Still 1000: the renewal reused its row instead of adding one.
    EXPECT_EQ("1000\n", sqlite_cli(db, "SELECT count(*) FROM reg_user;"));
}

} // namespace
