// sipregsrv started under the main-application simulator, as ./dev run does.
#include "test_support.h"

#include <gtest/gtest.h>

#include <msgbus/msgbus.h>

namespace {

// storedPassword and password differ on purpose. The first is what must end up in the device
// table; the second is the usable one, handed out only on request, and it is looked for in the
// logs at the end. unansweredInitRequests set to 1 is what makes the first request for parameters
// fail.
const char kSettings[] = R"({"unansweredInitRequests": 1,
  "initParams": {"randomKey": "00112233445566778899aabbccddeeff",
                 "device": {"zoneNo": 1, "buildingNo": 1, "unitNo": 1, "ownNumber": "10010100000", "devName": "ST"}},
  "devices": [{"regName": "10010100101", "storedPassword": "stored-1", "password": "usable-1", "deviceSn": "Q1"}]})";

TEST(UnderMainappSim, StartsTakesItsSettingsAndAnswersTheSimulator)
{
    temp_dir dir;
    const std::string config = dir.file("sim.json");
    // The simulator's default configuration with sipregsrv's section added and
    // the DSP segment's key taken from the test's own folder.
    run_command("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); d['sipregsrv']=json.load(sys.stdin); "
                "d['configInfo']['dspShmCfg']['shmPath']=sys.argv[3]; json.dump(d, open(sys.argv[2], 'w'))\" "
                "'" MAINAPP_SIM_CONFIG "' '" +
                    config + "' '" + dir.path() + "'",
                kSettings);
    // Both processes get the same environment, so they meet on one bus folder and share one
    // database file. The tick is set to 2000 ms so that the work done on a tick comes well within
    // the 60 second waits.
    const testsupport::PeerProcess::Environment env{{MSGBUS_DIR_ENV, dir.file("bus")},
                                                    {"SIPS_DB_PATH", dir.file("dorin.bin")},
                                                    {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"},
                                                    {"SIPS_MANAGER_TICK_MS", "2000"}};
    testsupport::PeerProcess sim("sipregsrv-sim");
    ASSERT_TRUE(sim.start({MAINAPP_SIM_BIN, "--config", config}, "sim.log", env));
    ASSERT_TRUE(wait_for_output(sim, "\"event\":\"ready\"", 60)) << sim.log();
    // By the time the simulator reports ready it has filled the table, and the row holds stored-1,
    // not usable-1. sipregsrv is started only after this.
    EXPECT_EQ("10010100101|stored-1\n",
              sqlite_cli(dir.file("dorin.bin"), "SELECT reg_name, reg_password FROM imported_dev_info;"));

    testsupport::PeerProcess registrar("sipregsrv-test");
    ASSERT_TRUE(registrar.start({SIPREGSRV_BIN}, "sipregsrv.log", env));
    // The first request goes unanswered; the next, 2 s later, gets the parameters.
    ASSERT_TRUE(wait_for_output(sim, "\"sipregsrv start parameters\"", 60)) << sim.log();
    // Exactly one on each side, matching unansweredInitRequests: a second refusal or a needless
    // retry would make the count 2.
    EXPECT_EQ(1u, count_of(sim.log(), "sipregsrv start parameters not answered"));
    EXPECT_EQ(1u, count_of(registrar.log(), "get sips init param failed, wait 2 sec(s)"));
    // The restore asks for the device's usable password; the first tick hands over the key.
    ASSERT_TRUE(wait_for_output(sim, "\"sipregsrv password answered\",\"regName\":\"10010100101\"", 60)) << sim.log();
    ASSERT_TRUE(wait_for_output(sim, "\"sipregsrv random key\",\"length\":\"20\"", 60)) << sim.log();

    // Runs the simulator's program once more as a short-lived sender. It is a shell command
    // outside env, so the bus folder has to be given again; 2>&1 lets the callers search the error
    // output too.
    const auto send = [&](const std::string& verb) {
        return run_command("MSGBUS_DIR='" + dir.file("bus") + "' '" MAINAPP_SIM_BIN "' send " + verb + " 2>&1", "");
    };
    EXPECT_NE(std::string::npos, send("sips-tools 64 1").find("enable sip server detail info"));
    EXPECT_NE(std::string::npos, send("sips-print 1").find("\"sent\""));
    // Waiting for this line first shows that the device has a table entry before the import event
    // below has it deleted.
    EXPECT_TRUE(wait_for_output(registrar, "key 10010100101", 60)) << registrar.log();
    EXPECT_NE(std::string::npos, send("sips-import-event 2 10010100101").find("\"sent\""));
    EXPECT_TRUE(wait_for_output(registrar, "del cipher table for 10010100101", 60)) << registrar.log();
    EXPECT_EQ(-1, registrar.wait(std::chrono::seconds(0)));
    // Neither side shows the key or the password.
    for (const std::string& out : {sim.log(), registrar.log()}) {
        // Only the first 20 digits of the key are searched for, so a shortened print of it is
        // found as well.
        EXPECT_EQ(std::string::npos, out.find("00112233445566778899")) << out;
        EXPECT_EQ(std::string::npos, out.find("ABEiM0RVZneImaq7zN3u")) << out;
        EXPECT_EQ(std::string::npos, out.find("usable-1")) << out;
    }
}

} // namespace
