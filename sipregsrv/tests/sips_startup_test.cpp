// sipregsrv as a process of its own, against a main application on the bus.
#include "test_main_app.h"
#include "test_support.h"

#include <testsupport/free_port.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using testsupport::waitUntil;

// sipregsrv started on a bus folder and database file, its manager ticking
// every 2 s instead of 5: still late enough for the first expiry pass to find
// the one-second registration below over, whole seconds being what it compares.
class registrar_process : public testsupport::PeerProcess {
public:
    registrar_process(const std::string& bus_dir, const std::string& db_path) : PeerProcess("sipregsrv-test")
    {
        start({SIPREGSRV_BIN}, "sipregsrv.log",
              {{MSGBUS_DIR_ENV, bus_dir},
               {"SIPS_DB_PATH", db_path},
               {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
               {"SIPS_MANAGER_TICK_MS", "2000"}});
    }
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = &test_main_app::instance();
        ASSERT_TRUE(app->registered());
        app->clear_keys();
        db_path = dir.file("dorin.bin");
        // A user that registered before the start, for one second only.
        sqlite_cli(db_path, std::string(shared_db_schema()) +
                                "INSERT INTO reg_user VALUES (1, '10010101234', '192.0.2.7', 5060, '1', '1', 6, 12, 2,"
                                " 'SN', 'MAC', 1, 'Room');" +
                                imported_device_row("10010101234", "s1"));
        app->set_password("s1", "p1");
    }

    temp_dir dir;
    std::string db_path;
    test_main_app* app = nullptr;
};

TEST_F(Startup, WithoutTheMainApplicationItTriesOnceAndEndsWithStatusOne)
{
    temp_dir empty_bus;
    registrar_process registrar(empty_bus.path(), db_path);
    ASSERT_EQ(1, registrar.wait(std::chrono::seconds(30)));
    const std::string out = registrar.log();
    const size_t link = out.find("sip server init long connet with client failed");
    ASSERT_NE(std::string::npos, link) << out;
    EXPECT_NE(std::string::npos, out.find("sip server init failed", link)) << out;
    EXPECT_EQ(1u, count_of(out, "sip server init long connet with client failed"));
}

TEST_F(Startup, WaitsForTheStartParametersThenHandsOverTheGivenKeyAndExpiresOldUsers)
{
    sips_init_param param{};
    param.key_supplied = 1;
    for (int i = 0; i < 16; ++i)
        param.random_key[i] = static_cast<uint8_t>(0xA0 + i);
    param.sips_port = testsupport::freePort();
    param.device_id.zoneNo = 1;
    param.device_id.buildingNo = 1;
    param.device_id.unitNo = 1;
    app->set_init_param(param, false);
    registrar_process registrar(getenv(MSGBUS_DIR_ENV), db_path);
    ASSERT_TRUE(waitUntil([&] { return count_of(registrar.log(), "get sips init param failed, wait 2 sec(s)") >= 2; },
                          std::chrono::seconds(60)))
        << registrar.log();
    app->set_init_param(param, true);
    ASSERT_TRUE(wait_for_output(registrar, "sips get init param end", 60));

    // The first tick of the manager hands the key over: 16 key bytes and 4 zero bytes.
    std::string expected(reinterpret_cast<const char*>(param.random_key), 16);
    expected.append(4, '\0');
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto keys = app->keys();
            return std::find(keys.begin(), keys.end(), expected) != keys.end();
        },
        std::chrono::seconds(60)));
    // ... and its first expiry pass removes the user whose period ran out, from the file too.
    ASSERT_TRUE(waitUntil([&] { return sqlite_cli(db_path, "SELECT count(*) FROM reg_user;") == "0\n"; },
                          std::chrono::seconds(60)))
        << registrar.log();
    EXPECT_EQ(-1, registrar.wait(std::chrono::seconds(0))); // still serving
    const std::string out = registrar.log();
    EXPECT_EQ(std::string::npos, out.find("sip server init failed"));
    EXPECT_NE(std::string::npos, out.find("cipher table restore finish")) << out;
}

TEST_F(Startup, WithoutAKeyItMakesOneAndHandsItOver)
{
    sips_init_param param{};
    app->set_init_param(param, true);
    registrar_process registrar(getenv(MSGBUS_DIR_ENV), db_path);
    ASSERT_TRUE(waitUntil([&] { return !app->keys().empty(); }, std::chrono::seconds(60))) << registrar.log();
    const std::string key = app->keys().front();
    ASSERT_EQ(20u, key.size());
    EXPECT_NE(std::string(16, '\0'), key.substr(0, 16));
    EXPECT_EQ(std::string(4, '\0'), key.substr(16));
}

} // namespace
