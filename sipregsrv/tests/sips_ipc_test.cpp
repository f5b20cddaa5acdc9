/*
 * Covers both directions of the server's message traffic. Incoming messages are mostly tested by
 * calling `sips_service_task` directly with a buffer that serves as request and reply, and the
 * effect is read from the global configuration or the database. Outgoing requests go over the real
 * bus to a simulated main application, which must have registered first. The last test sends a
 * message to the server's own module and so joins the bus and the callback. The configuration is
 * shared by all tests in the process, so each sets the values it checks.
 */
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_ipc.h"
#include "sipregsrv/sips_user_info_db.h"
#include "test_main_app.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <syskit/dev_debug.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace {

// What the callback left behind: its return value, the length it reports, and the buffer read as
// text up to the first null byte.
struct callback_answer {
    int result;
    int len;
    std::string text;
};

// The callback writes its reply over the request, so the payload is copied into a zeroed buffer of
// the full bus size; the payload must not be longer than that. The length goes in as the request
// size and comes out as the reply size.
callback_answer call(unsigned int load_type, const void* payload, int len)
{
    char buf[MSGBUS_MAX_PAYLOAD] = {};
    std::memcpy(buf, payload, static_cast<size_t>(len));
    callback_answer a;
    a.len = len;
    a.result = sips_service_task(buf, &a.len, load_type);
    a.text = buf;
    return a;
}

// The command number travels in network byte order, and the value is cut to its field and
// terminated.
sips_tools_cmd tools_cmd(uint32_t command, const char* value)
{
    sips_tools_cmd cmd{};
    cmd.command_be = htonl(command);
    std::snprintf(cmd.value, sizeof(cmd.value), "%s", value);
    return cmd;
}

TEST(ServiceTask, ToolsCommandSwitchesTheDetailedLog)
{
    sips_tools_cmd cmd = tools_cmd(SIPS_TOOLS_DETAIL_LOG, "1");
    callback_answer a = call(SIPS_LOAD_TOOLS_CMD, &cmd, sizeof(cmd));
    EXPECT_EQ(0, a.result);
    EXPECT_EQ("enable sip server detail info\n", a.text);
    // The reported length leaves out the terminator.
    EXPECT_EQ(static_cast<int>(a.text.size()), a.len);
    EXPECT_EQ(1, get_config_file()->m_detail_log);

    cmd = tools_cmd(SIPS_TOOLS_DETAIL_LOG, "0");
    a = call(SIPS_LOAD_TOOLS_CMD, &cmd, sizeof(cmd));
    EXPECT_EQ("disable sip server detail info\n", a.text);
    EXPECT_EQ(0, get_config_file()->m_detail_log);

    // An unknown command still returns 0, but the length stays that of the request and the setting
    // is not touched.
    cmd = tools_cmd(65, "1");
    a = call(SIPS_LOAD_TOOLS_CMD, &cmd, sizeof(cmd));
    EXPECT_EQ(0, a.result);
    EXPECT_EQ(static_cast<int>(sizeof(cmd)), a.len);
    EXPECT_EQ(0, get_config_file()->m_detail_log);
}

// Setting messages carry a bare value and take effect at once in the global configuration.
TEST(ServiceTask, SettingsApplyAndOwnRequestTypesAreUnknown)
{
    const uint32_t wlan = 1;
    EXPECT_EQ(1, call(SIPS_LOAD_ACTIVE_NET_IF, &wlan, sizeof(wlan)).result);
    EXPECT_EQ(1, get_config_file()->m_active_net_if);
    const uint32_t locks = 4;
    call(SIPS_LOAD_LOCK_NUM, &locks, sizeof(locks));
    EXPECT_EQ(4, get_config_file()->m_lock_num);
    const security_param off{0};
    call(SIPS_LOAD_SECURITY, &off, sizeof(off));
    EXPECT_EQ(0, get_config_file()->m_need_verification);
    // A record that arrives short is refused.
    const uint16_t half = 9;
    call(SIPS_LOAD_LOCK_NUM, &half, sizeof(half));
    EXPECT_EQ(4, get_config_file()->m_lock_num);

    // These types are requests that this server sends itself, plus one arbitrary number. Received
    // as messages they return 1 and leave the buffer and its length as they were, 4 bytes being
    // "abc" with its terminator.
    for (uint32_t own : {uint32_t(SIPS_LOAD_GET_INIT_PARAM), uint32_t(SIPS_LOAD_UPDATE_CIPHER),
                         uint32_t(SIPS_LOAD_GET_REG_PASSWORD), 0x40001u}) {
        const callback_answer a = call(own, "abc", 4);
        EXPECT_EQ(1, a.result) << std::hex << own;
        EXPECT_EQ(4, a.len);
        EXPECT_EQ("abc", a.text);
    }
}

// The text is placed in the buffer although the reported length is 0, so a reader cannot rely on
// the length to find it.
TEST(ServiceTask, DebugSettingsAnswerWithLengthZero)
{
    DEBUG_PARA_RECV list{};
    list.flags = DEBUG_PARA_LIST_MODULES;
    callback_answer a = call(IPC_LOAD_DEBUG_SET, &list, sizeof(list));
    EXPECT_EQ(0, a.result);
    EXPECT_EQ(0, a.len);
    EXPECT_NE(std::string::npos, a.text.find("SIPS"));

    DEBUG_PARA_RECV unknown{};
    std::strcpy(unknown.name, "NOSUCHMOD");
    unknown.flags = DEBUG_PARA_FLAG_NAME;
    a = call(IPC_LOAD_DEBUG_SET, &unknown, sizeof(unknown));
    EXPECT_EQ(0, a.len);
    // The error text is cut to the 32-byte record less its terminator.
    EXPECT_EQ("set sip server process debug in", a.text);
}

TEST(ServiceTask, ClearRemovesEveryRegisteredUser)
{
    temp_dir dir;
    const std::string path = dir.file("dorin.bin");
    sqlite_cli(path, std::string(shared_db_schema()) +
                         "INSERT INTO reg_user (id, user_name, reg_time, expire_time) VALUES (1, 'u1', '1', '600');");
    setenv(SIPS_DB_PATH_SETTING, path.c_str(), 1);
    reg_user_info u{};
    std::strcpy(u.user_name, "u1");
    // Finding the user first proves that the database is in use, so the later -1 can only come
    // from the clearing.
    ASSERT_EQ(0, get_user_info_file()->inquire_specific_user_info(&u));
    EXPECT_EQ(0, call(SIPS_LOAD_CLEAR_REG_USER, "", 0).result);
    // Read with the separate tool, which shows that the row is gone from the file and not just
    // from this connection's view.
    EXPECT_EQ("0\n", sqlite_cli(path, "SELECT count(*) FROM reg_user;"));
    EXPECT_EQ(-1, get_user_info_file()->inquire_specific_user_info(&u));
}

TEST(Requests, StartParametersComeFromTheMainApplication)
{
    test_main_app& app = test_main_app::instance();
    ASSERT_TRUE(app.registered());
    sips_init_param p{};
    p.key_supplied = 1;
    p.sips_port = 5099;
    std::strcpy(p.device_id.own_number, "10010100000");
    app.set_init_param(p, true);
    sips_init_param got;
    // The filler byte exposes any part of the record that the request leaves unwritten.
    std::memset(&got, 0xEE, sizeof(got));
    ASSERT_EQ(0, get_sips_init_param(get_sips_ipc_req_buf(), &got));
    EXPECT_EQ(0, std::memcmp(&p, &got, sizeof(p)));

    // From here on the application refuses the request.
    app.set_init_param(p, false);
    std::memset(&got, 0xEE, sizeof(got));
    EXPECT_NE(0, get_sips_init_param(get_sips_ipc_req_buf(), &got));
    const sips_init_param zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof(got))); // a retry starts from zeros
    EXPECT_EQ(-1, get_sips_init_param(get_sips_ipc_req_buf(), nullptr));
}

// The password is fetched by its stored form, and the key is sent the other way, from the server
// to the application.
TEST(Requests, PasswordAndKeyHandOver)
{
    test_main_app& app = test_main_app::instance();
    app.set_password("stored", "usable");
    std::string usable = "old";
    EXPECT_EQ(0, get_sips_reg_password(get_sips_ipc_req_buf(), "stored", &usable));
    EXPECT_EQ("usable", usable);
    // A failed lookup clears the result, so the password of an earlier call cannot be mistaken for
    // the answer.
    EXPECT_NE(0, get_sips_reg_password(get_sips_ipc_req_buf(), "unknown", &usable));
    EXPECT_EQ("", usable);
    // A stored text of 505 characters is refused before an answer could matter.
    EXPECT_EQ(-1, get_sips_reg_password(get_sips_ipc_req_buf(), std::string(505, 'x').c_str(), &usable));

    unsigned char key[SIPS_UPDATE_CIPHER_LEN] = {1, 2, 3};
    ASSERT_EQ(0, send_sips_update_cipher_req(get_sips_ipc_req_buf(), key, sizeof(key)));
    const std::string sent(reinterpret_cast<char*>(key), sizeof(key));
    // The application keeps the keys it has received in a list, so this looks for the sent one
    // anywhere in it. A successful send does not show that the key has arrived, hence the polling.
    const auto handed_over = [&] {
        const auto keys = app.keys();
        return std::find(keys.begin(), keys.end(), sent) != keys.end();
    };
    EXPECT_TRUE(testsupport::waitUntil(handed_over, std::chrono::seconds(60)));
    // A key of length 0 is refused.
    EXPECT_EQ(-1, send_sips_update_cipher_req(get_sips_ipc_req_buf(), key, 0));
}

TEST(Requests, CallbackAnswersOverTheBus)
{
    ASSERT_TRUE(test_main_app::instance().registered());
    // Registers the callback on the bus; without it nobody would answer the message sent below to
    // the server's own module.
    ASSERT_EQ(0, sips_ipc_init());
    // A frame is an 8-byte header followed by the data. The alignment allows the byte array to be
    // used through the frame type.
    alignas(4) unsigned char request[8 + sizeof(sips_tools_cmd)] = {};
    auto* head = reinterpret_cast<msgbus_frame*>(request);
    head->load_type = SIPS_LOAD_TOOLS_CMD;
    head->data_len = sizeof(sips_tools_cmd);
    const sips_tools_cmd cmd = tools_cmd(SIPS_TOOLS_DETAIL_LOG, "1");
    std::memcpy(request + 8, &cmd, sizeof(cmd));
    alignas(4) unsigned char reply[256] = {};
    // Before the call this field tells how much data the reply buffer can take, here 256 less 12,
    // which is 244 bytes. Afterwards it holds the length of the answer, which is why the text
    // below is built from it.
    reinterpret_cast<msgbus_frame*>(reply)->data_len = sizeof(reply) - 12;
    ASSERT_EQ(0, msgbus_send_data(IPC_MODULE_SIPREGSRV, head, reinterpret_cast<msgbus_frame*>(reply), 2000));
    const auto* answer = reinterpret_cast<msgbus_frame*>(reply);
    EXPECT_EQ("enable sip server detail info\n",
              std::string(reinterpret_cast<const char*>(reply + 8), answer->data_len));
}

} // namespace
