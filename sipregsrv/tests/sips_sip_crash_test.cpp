// sipregsrv killed in the middle of a registration storm: the database file
// stays sound and keeps every registration that was answered 200.
#include "sipp_scenario.h"
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/free_port.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

namespace {

using testsupport::waitUntil;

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
};

std::set<std::string> lines_of(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.insert(line);
    return out;
}

TEST(SipServerCrash, KilledDuringARegistrationStormKeepsEveryAnsweredRegistration)
{
    test_main_app& app = test_main_app::instance();
    ASSERT_TRUE(app.registered());
    temp_dir dir;
    const std::string db = dir.file("dorin.bin");
    sqlite_cli(db, shared_db_schema());
    const uint16_t port = testsupport::freePort();
    sips_init_param param{};
    param.sips_port = port;
    param.sipc_port = testsupport::freePort();
    param.digital_system = 1;
    param.device_id.zoneNo = 1;
    param.device_id.buildingNo = 1;
    param.device_id.unitNo = 1;
    app.set_init_param(param, true);

    registrar server;
    ASSERT_TRUE(server.start_on(db));
    ASSERT_TRUE(
        waitUntil([&] { return testsupport::portInUse(port, testsupport::Transport::Udp); }, std::chrono::seconds(30)))
        << server.log();

    // Version-1 stations of floors 1 to 9, rooms 1 to 90: no digest, each one a new row.
    testsupport::PeerProcess storm("sipregsrv-storm");
    std::string users = "SEQUENTIAL\n";
    for (int floor = 1; floor <= 9; ++floor)
        for (int room = 1; room <= 90; ++room) {
            char name[16];
            std::snprintf(name, sizeof(name), "1001010%02d%02d", floor, room);
            users += std::string(name) + ";\n";
        }
    sip_request req;
    req.from_user = "[field0]";
    req.headers = "Expires: 600\n";
    req.body = "<regXML><version>V1.0.0</version></regXML>";
    sipp_scenario sc;
    sc.send(req).recv(200, {}, false, "[field0]");
    ASSERT_TRUE(storm.start({"sipp",
                             "-sf",
                             storm.write("storm.xml", sc.xml()),
                             "-inf",
                             storm.write("users.csv", users),
                             "-i",
                             "127.0.0.1",
                             "-p",
                             std::to_string(testsupport::freePort()),
                             "-m",
                             "810",
                             "-r",
                             "400",
                             "-l",
                             "50",
                             "-nostdin",
                             "-timeout",
                             "30s",
                             "-trace_logs",
                             "-log_file",
                             storm.path("answered.log"),
                             "127.0.0.1:" + std::to_string(port)},
                            "output.log"));
    ASSERT_TRUE(waitUntil([&] { return lines_of(read_text(storm.path("answered.log"))).size() >= 200; },
                          std::chrono::seconds(30)))
        << storm.log() << server.log();
    kill(server.pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, server.wait(std::chrono::seconds(10)));
    storm.stop();

    const std::set<std::string> answered = lines_of(read_text(storm.path("answered.log")));
    ASSERT_GE(answered.size(), 200u);
    ASSERT_TRUE(server.start_on(db));
    ASSERT_TRUE(
        waitUntil([&] { return testsupport::portInUse(port, testsupport::Transport::Udp); }, std::chrono::seconds(30)))
        << server.log();
    EXPECT_EQ("ok\n", sqlite_cli(db, "PRAGMA integrity_check;"));
    const std::set<std::string> stored = lines_of(sqlite_cli(db, "SELECT user_name FROM reg_user;"));
    for (const auto& user : answered)
        EXPECT_TRUE(stored.count(user)) << user << " was answered 200 but is not stored";
}

} // namespace
