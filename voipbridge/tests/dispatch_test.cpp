// voipbridge's receive callback in-process: debug settings and the engine's
// level, the login-busy rule, the configuration reply and the URL walk.
#include "sip_commands.h"
#include "tpapi_dispatch.h"
#include "voip_json.h"
#include "voipbridge_global.h"

#include <telengine/Debug.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs voipbridge's bus callback and two of its helpers inside the test process, with no bus or
// peer. Fixture tests pass a payload through serve, which copies it into one buffer; the callback
// answers by overwriting that buffer and its length. The debug levels, the login lock, the last
// login and the command queue belong to the process and outlive a test, so the tests lean on
// order: a queue filled by one has to be drained or created again before the next counts it. The
// URL and configuration tests call their functions directly.
class Callback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at once on separate queues. The variable is
        // set before the queue is created, so that the name can take effect.
        static const std::string name = "/vbdispatch-" + std::to_string(getpid());
        setenv(SIP_CMD_QUEUE_ENV, name.c_str(), 1);
        voipbridge_global_init();
        ASSERT_EQ(createDataMq(), 0);
    }
    static void TearDownTestSuite() { mq_unlink(sip_cmd_queue_name()); }

    // The buffer has the full payload size, so an answer may be longer than its request. The zeros
    // end the strings that tests read from it.
    void SetUp() override { buffer_.assign(MSGBUS_MAX_PAYLOAD, 0); }

    // Serves a payload as the bus would; the answer length comes back in len.
    int serve(unsigned load_type, const void* payload, int in_len, int& len)
    {
        // in_len must not exceed MSGBUS_MAX_PAYLOAD. Bytes beyond it keep what an earlier call in
        // the same test left there.
        memcpy(buffer_.data(), payload, size_t(in_len));
        len = in_len;
        return voipbridge_service_task(buffer_.data(), &len, load_type);
    }

    // Sends a 32-byte record: the level in network byte order at 0, the name from 8, the flags in
    // byte 31. A smaller record_len cuts the end off, flags included. Returns the engine's level
    // afterwards; the answer length must be 0 even where the callback left text in the buffer.
    int debug_record(const char* name, uint8_t flags, uint32_t level, int record_len = 32)
    {
        unsigned char record[32] = {};
        uint32_t net = htonl(level);
        memcpy(record, &net, 4);
        strncpy(reinterpret_cast<char*>(record + 8), name, 15);
        record[31] = flags;
        int len = 0;
        EXPECT_EQ(serve(IPC_LOAD_DEBUG_SET, record, record_len, len), 0);
        EXPECT_EQ(len, 0);
        return TelEngine::debugLevel();
    }

    // The reply body of a request for path with body.
    std::string request(const std::string& line, const std::string& body)
    {
        // The zero fill also ends the url, since the copy below brings no terminator; line has to
        // be shorter than that field. Unlike the debug level, body_len stays in host byte order.
        std::vector<char> unit(TPAPI_UNIT_HEADER + body.size(), 0);
        auto* u = reinterpret_cast<tpapi_data_unit*>(unit.data());
        memcpy(u->url, line.data(), line.size());
        u->body_len = uint32_t(body.size());
        memcpy(u->body, body.data(), body.size());
        int len = 0;
        EXPECT_EQ(serve(IPC_LOAD_TPAPI_REQUEST, unit.data(), int(unit.size()), len), 0);
        auto* answer = reinterpret_cast<tpapi_data_unit*>(buffer_.data());
        EXPECT_EQ(size_t(len), TPAPI_UNIT_HEADER + answer->body_len);
        return std::string(answer->body, answer->body_len);
    }

    // Counts by receiving, so the queue is empty afterwards and a second call gives 0.
    // Non-blocking mode ends the loop at the empty queue instead of hanging there.
    int queued()
    {
        mqd_t q = mq_open(sip_cmd_queue_name(), O_RDONLY | O_NONBLOCK);
        char msg[sizeof(sip_cmd_msg)];
        int n = 0;
        while (mq_receive(q, msg, sizeof msg, nullptr) == ssize_t(sizeof msg))
            ++n;
        mq_close(q);
        return n;
    }

    std::vector<char> buffer_;
};

TEST_F(Callback, EngineLevelFollowsTheLevelThatVoipbridgeStores)
{
    // No row below expects 5, so the first one passes only if the engine's level really changed.
    TelEngine::debugLevel(5);
    struct Case {
        const char* name;
        uint8_t flags;
        uint32_t level;
        int record_len;
        int engine;
    };
    // The rows build on each other. Where a level is applied, the engine gets twice the stored
    // one: 3 gives 6, the 2 stored for 9 gives 4, and 1 gives 2. The other rows must leave the
    // previous result standing.
    const Case cases[] = {
        {"voipbridge", 0x06, 3, 32, 6},
        {"VOIPBRIDGE", 0x06, 9, 32, 4},          // out of range: stored as 2
        {"voipbridge", 0x06, 0xFFFFFFFF, 32, 4}, // level kept: still 2
        {"voipbridge", 0x03, 5, 32, 4},          // no level flag: the engine stays
        {"SIPS", 0x06, 3, 32, 4},
        {"ALL", 0x06, 1, 32, 2},
        {"voipbridge", 0x06, 7, 20, 2}, // not a whole record: not applied
        {"nosuch", 0x06, 7, 32, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
        EXPECT_EQ(debug_record(c.name, c.flags, c.level, c.record_len), c.engine);
    }
    debug_record("nosuch", 0x06, 1);
    EXPECT_STREQ(buffer_.data(), "set main process debug info err");
    // The text is cut to the length of the incoming record: 20 bytes hold 19 characters and the
    // terminator, while the whole message with its terminator just fills 32.
    debug_record("voipbridge", 0x06, 1, 20);
    EXPECT_STREQ(buffer_.data(), "set main process de");
    debug_record("", 0xFF, 0);
    EXPECT_NE(strstr(buffer_.data(), "VOIPBRIDGE"), nullptr) << "module list";
    debug_record("ALL", 0x06, 2);
}

TEST_F(Callback, CallIsRefusedWhileALoginRuns)
{
    const std::string call =
        R"({"callInfo": {"msgType": 1, "remoteNum": "2", "sipServerDomain": "h", "loginNum": "1"}})";
    const std::string line = "POST /ThirdParty/SipClient/CallInfo?format=json";
    // Holding the lock here stands for a login in progress, without having to time a real one.
    ASSERT_EQ(login_busy_trylock(), 0);
    EXPECT_NE(request(line, call).find("\"status\":\t-1"), std::string::npos);
    // The refusal must come before anything is queued, or the call would still be placed later.
    EXPECT_EQ(queued(), 0);
    login_busy_unlock();
    EXPECT_NE(request(line, call).find("\"status\":\t0"), std::string::npos);
    EXPECT_EQ(queued(), 1);
}

TEST_F(Callback, LoginIsKeptEvenWhenItsCommandIsDropped)
{
    const std::string line = "POST /ThirdParty/SipClient/RegInfo?format=json";
    auto login = [](const std::string& line_id) {
        return R"({"regInfo": {"operation": 1, "authName": "a", "passWord": "p", "loginNum": "1", "loginCycle": 1,
                   "loginCycleMode": 0, "sipServerDomain": "h", "lineId": ")" +
               line_id + "\"}}";
    };
    // Relies on an empty queue at the start. These logins fill it to its depth, so the next one
    // finds no room and gets -1, yet lastLogin must already name it.
    for (int i = 0; i < SIP_CMD_QUEUE_DEPTH; ++i)
        EXPECT_NE(request(line, login("l" + std::to_string(i))).find("\"status\":\t0"), std::string::npos);
    EXPECT_NE(request(line, login("late")).find("\"status\":\t-1"), std::string::npos);
    EXPECT_STREQ(get_voipbridge_global()->lastLogin.lineId, "late");
    // A queue left over is emptied when it is created again.
    ASSERT_EQ(createDataMq(), 0);
    EXPECT_EQ(queued(), 0);
}

TEST_F(Callback, UnknownLoadTypesAreNotAnswered)
{
    for (unsigned load_type : {IPC_LOAD_TPAPI_REPORT, 0x50004u, 0x10001u}) {
        const char payload[] = "untouched";
        int len = 0;
        // The length goes in as 10, nine characters and the terminator, and must come back as 10
        // with the payload intact.
        EXPECT_EQ(serve(load_type, payload, sizeof payload, len), -1);
        EXPECT_EQ(len, int(sizeof payload));
        EXPECT_STREQ(buffer_.data(), payload);
    }
}

TEST(UrlTree, SegmentsUpTo127CharactersAreLookedUp)
{
    const tpapi_handler reg = tpapi_url_tree_find(tpapi_url_tree, "/SipClient/RegInfo");
    ASSERT_NE(reg, nullptr);
    // Case and a missing first slash do not matter, and segments after a found handler are
    // ignored. A path that stops at a branch finds nothing. The 127 and 128 character names lie on
    // both sides of the segment limit and must both simply miss.
    const std::pair<std::string, tpapi_handler> cases[] = {
        {"/sipclient/reginfo", reg},
        {"SIPCLIENT/RegInfo/more/and/more", reg},
        {"/SipClient/" + std::string(127, 'x'), nullptr},
        {"/SipClient/" + std::string(128, 'x'), nullptr},
        {"/" + std::string(128, 'S') + "/RegInfo", nullptr},
        {"/SipClient/", nullptr},
        {"/SipClient", nullptr},
        {"", nullptr},
        {"/Unknown/RegInfo", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tpapi_url_tree_find(tpapi_url_tree, c.first.c_str()), c.second) << c.first;
}

TEST(ConfigReply, MissingMembersTakeTheirDefaults)
{
    voipbridge_global_init();
    struct Case {
        const char* json;
        int32_t local_port, language, main_len, dec_len;
        const char* shm_path;
    };
    // The rows share one global state. A missing language keeps the 2 from the first row, but the
    // port and the shared memory settings fall back to defaults: 7000 returns to 5062. A value of
    // the wrong type counts as missing, as does port 0.
    const Case cases[] = {
        {R"({"localPort": 0, "language": 2})", 5062, 2, 4194304, 2097152, "/home/app"},
        {R"({"LOCALPORT": 7000})", 7000, 2, 4194304, 2097152, "/home/app"}, // language kept
        {R"({"localPort": "7000", "dspShmCfg": {"mainLen": 10, "shmPath": "/tmp"}})", 5062, 2, 10, 2097152, "/tmp"},
        {R"({"dspShmCfg": {"shmPath": 5, "decBuffLen": 7}})", 5062, 2, 4194304, 7, "/home/app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        cJSON* root = cJSON_Parse(c.json);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(voipParseCfgCmd(root), 0);
        // The tree is freed before the checks, so the path compared below must not point into it.
        cJSON_Delete(root);
        const voipbridge_global& g = *get_voipbridge_global();
        EXPECT_EQ(g.localPort, c.local_port);
        EXPECT_EQ(g.language, c.language);
        EXPECT_EQ(g.dspShmCfg.mainLen, c.main_len);
        EXPECT_EQ(g.dspShmCfg.decBuffLen, c.dec_len);
        EXPECT_EQ(g.dspShmCfg.shmAttr, 26214);
        EXPECT_STREQ(g.dspShmCfg.shmPath, c.shm_path);
    }
}

} // namespace
