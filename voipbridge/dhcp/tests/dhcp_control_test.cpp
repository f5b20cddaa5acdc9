// The DHCP control: request bodies, replies, switching the client tasks and
// the lease record. Tasks run in a network namespace of the test's own, where
// no "eth0" or "wlan0" exists.
#include "dhcp_client.h"
#include "tpapi_dispatch.h"
#include "zarq_dhcp.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <msgbus/msgbus.h>
#include <sched.h>
#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lease reports go to a bus folder of the test's own, never to a station
// running on the default bus.
class PrivateBus : public ::testing::Environment {
public:
    // Runs once before the first test. The overwrite flag 1 replaces a value inherited from the
    // shell, so a preset folder cannot receive the reports.
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        setenv(MSGBUS_DIR_ENV, m_dir.path().c_str(), 1);
    }

private:
    // Belongs to the environment object, which googletest owns, so the folder outlives the tests
    // that report into it.
    testsupport::TempDir m_dir{"dhcp-control-bus"};
};
::testing::Environment* const kPrivateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// A request body and what the parser leaves behind. An enable of -7 means the field was not
// written; a null ifname stands for the long name cut to 31 characters.
struct ConfigCase {
    const char* name;
    const char* body;
    int result;
    int32_t enable;
    const char* ifname;
};

TEST(DhcpControl, ConfigBodies)
{
    const std::string long_name(40, 'w');
    // Has to outlive cases, which keeps a bare pointer to its text.
    const std::string long_body = R"({"msgInfo": {"enable": true, "interfaceName": ")" + long_name + "\"}}";
    const ConfigCase cases[] = {
        {"on", R"({"msgInfo": {"enable": true, "interfaceName": "eth0"}})", 0, 1, "eth0"},
        {"off", R"({"msgInfo": {"ENABLE": false, "interfacename": "wlan0"}})", 0, 0, "wlan0"},
        {"enable as a number", R"({"msgInfo": {"enable": 1, "interfaceName": "eth0"}})", -1, -7, ""},
        {"enable as a text", R"({"msgInfo": {"enable": "true", "interfaceName": "eth0"}})", -1, -7, ""},
        {"no enable", R"({"msgInfo": {"interfaceName": "eth0"}})", -1, -7, ""},
        {"no interface name", R"({"msgInfo": {"enable": true}})", -1, 1, ""},
        {"interface name as a number", R"({"msgInfo": {"enable": true, "interfaceName": 4}})", -1, 1, ""},
        {"no msgInfo", R"({"enable": true, "interfaceName": "eth0"})", -1, -7, ""},
        {"not JSON", "enable=1", -1, -7, ""},
        {"long interface name", long_body.c_str(), 0, 1, nullptr},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        dhcp_config_req req;
        // Zeroed so that a name the parser does not write compares as the empty text.
        memset(&req, 0, sizeof req);
        // -7 is neither on nor off, so it shows whether the parser stored the flag. A missing
        // interface name still expects enable 1: the flag is stored even though the call gives -1,
        // so a refused request may be half filled.
        req.enable = -7;
        EXPECT_EQ(parse_dhcp_config_msg(c.body, &req), c.result);
        EXPECT_EQ(req.enable, c.enable);
        EXPECT_EQ(std::string(req.interfaceName), c.ifname ? c.ifname : long_name.substr(0, 31));
    }
    char ifname[DHCP_IFNAME_SIZE] = "";
    EXPECT_EQ(parse_dhcp_status_msg(R"({"msgInfo": {"interfaceName": "wlan0"}})", ifname), 0);
    EXPECT_STREQ(ifname, "wlan0");
    // The buffer was already filled by the call before, so the return value is what tells the
    // failure here.
    EXPECT_EQ(parse_dhcp_status_msg(R"({"msgInfo": {}})", ifname), -1);
    EXPECT_EQ(parse_dhcp_status_msg(nullptr, ifname), -1);
}

// router and dns are space-separated lists given to the fill, or null for none. The last three are
// the expected texts: the first router, then the first and second DNS address; a third one is
// dropped.
struct LeaseCase {
    const char* name;
    const char* router;
    const char* dns;
    const char* gateway;
    const char* primary;
    const char* secondary;
};

TEST(DhcpControl, LeaseRecordHoldsWholeAddresses)
{
    const LeaseCase cases[] = {
        {"three DNS servers", "10.0.0.254", "10.0.0.1 10.0.0.2 10.0.0.3", "10.0.0.254", "10.0.0.1", "10.0.0.2"},
        {"one DNS server", "10.0.0.254", "10.0.0.1", "10.0.0.254", "10.0.0.1", ""},
        {"several routers", "192.168.100.254 192.168.100.253", "10.0.0.1", "192.168.100.254", "10.0.0.1", ""},
        {"no router, no DNS", nullptr, nullptr, "", "", ""},
    };
    for (const LeaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised, so the empty texts expected for a missing router or DNS have to be
        // written by the fill itself.
        dhcp_lease_info lease;
        dhcp_fill_lease_info(&lease, "eth0", "10.0.0.100", "255.255.255.0", c.router, c.dns);
        EXPECT_STREQ(lease.interfaceName, "eth0");
        EXPECT_STREQ(lease.ipAddress, "10.0.0.100");
        EXPECT_STREQ(lease.subnetMask, "255.255.255.0");
        EXPECT_STREQ(lease.DefaultGateway, c.gateway);
        EXPECT_STREQ(lease.PrimaryDNS, c.primary);
        EXPECT_STREQ(lease.SecondaryDNS, c.secondary);
    }
    // Interface name and address are required; a call lacking either is refused.
    EXPECT_EQ(get_dhcp_net_info(nullptr, "10.0.0.100", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(get_dhcp_net_info("eth0", nullptr, nullptr, nullptr, nullptr), -1);
    // A lease without router or DNS is still reported.
    EXPECT_EQ(get_dhcp_net_info("eth0", "10.0.0.100", "255.255.255.0", nullptr, nullptr), 0);
}

TEST(DhcpControl, LeaseReportBodyListsTheSixTextsInOrder)
{
    dhcp_lease_info lease;
    dhcp_fill_lease_info(&lease, "wlan0", "10.0.0.100", "255.255.255.0", "10.0.0.1", "10.0.0.53 10.0.0.54");
    char area[1024];
    int32_t len = 0;
    ASSERT_EQ(assem_dhcp_upload_msg(area, sizeof area, &len, &lease), 0);
    // Taken by the reported length, so the check does not depend on a terminating zero in area.
    std::string text(area, len);
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr) << text;
    const cJSON* info = cJSON_GetObjectItem(root, "msgInfo");
    const char* keys[] = {"interfaceName", "ipAddress", "subnetMask", "DefaultGateway", "PrimaryDNS", "SecondaryDNS"};
    const char* values[] = {"wlan0", "10.0.0.100", "255.255.255.0", "10.0.0.1", "10.0.0.53", "10.0.0.54"};
    int i = 0;
    // Walks the members as they were written instead of looking them up by key, which is what
    // makes their order count. A body without msgInfo skips the loop and fails on the count of 6
    // below.
    for (const cJSON* item = info ? info->child : nullptr; item; item = item->next, i++) {
        // A seventh member must end the test here, before keys and values are read past their end.
        ASSERT_LT(i, 6);
        EXPECT_STREQ(item->string, keys[i]);
        EXPECT_STREQ(item->valuestring, values[i]);
    }
    EXPECT_EQ(i, 6);
    cJSON_Delete(root);
    EXPECT_EQ(assem_dhcp_upload_msg(area, 10, &len, &lease), -1); // does not fit
}

// Calls a handler directly and returns its reply text. The handler's own return value is ignored,
// so the tests judge by the reply. The buffer starts zeroed: a handler that writes nothing yields
// an empty text, which status_code() turns into 999.
std::string handle(int (*handler)(tpapi_request_ctx*), const std::string& body)
{
    char reply[TPAPI_REPLY_SIZE] = {};
    tpapi_request_ctx ctx{body.c_str(), reply, sizeof reply};
    handler(&ctx);
    return reply;
}

// 999 marks a reply that is not JSON or has no numeric statusCode, apart from the 0 and -1 the
// tests expect. cJSON accepts null in these calls, so a failed parse needs no branch of its own.
int status_code(const std::string& reply)
{
    cJSON* root = cJSON_Parse(reply.c_str());
    const cJSON* code = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "msgRes"), "statusCode");
    int value = cJSON_IsNumber(code) ? code->valueint : 999;
    cJSON_Delete(root);
    return value;
}

// Asks through the status handler: 1 for a task that does not run, 0 for one that does, -1 when
// the reply has no such number. ifname goes into the JSON unescaped, so it must hold no quotes or
// backslashes.
int stopped(const char* ifname)
{
    std::string reply = handle(tpapi_voipbridge_handle_dhcp_status_proc,
                               std::string(R"({"msgInfo": {"interfaceName": ")") + ifname + "\"}}");
    cJSON* root = cJSON_Parse(reply.c_str());
    const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "msgRes"), "stopped");
    int result = cJSON_IsNumber(value) ? value->valueint : -1;
    cJSON_Delete(root);
    return result;
}

class DhcpTasks : public ::testing::Test {
protected:
    // unshare() moves the calling thread alone, and threads it creates later inherit the
    // namespace. So this has to come before the first handler call that starts a task.
    static void SetUpTestSuite()
    {
        // Tasks started here see an empty network: nothing reaches a real link.
        isolated_ = geteuid() == 0 && unshare(CLONE_NEWNET) == 0;
    }
    // A skip in SetUp keeps the test body from running, so no task is started in the host's
    // network.
    void SetUp() override
    {
        if (!isolated_)
            GTEST_SKIP() << "a network namespace of the test's own needs root";
    }
    static bool isolated_;
};
bool DhcpTasks::isolated_ = false;

TEST_F(DhcpTasks, BadConfigBodyChangesNothing)
{
    std::string reply =
        handle(tpapi_voipbridge_handle_dhcp_config_proc, R"({"msgInfo": {"enable": 1, "interfaceName": "eth0"}})");
    EXPECT_EQ(status_code(reply), -1) << reply;
    EXPECT_EQ(stopped("eth0"), 1);
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, "{")), -1);
    EXPECT_EQ(stopped("wlan0"), 1);
}

TEST_F(DhcpTasks, WirelessTaskStartsOnceAndStopsDuringItsStartDelay)
{
    // A delay no test outlasts: only the stop can end the run in time.
    setenv(DHCP_WIRELESS_START_DELAY_SETTING, "3600", 1);
    // This names wlan1 while the status and the stop below use wlan0: both names reach the same
    // wireless task.
    const std::string on = R"({"msgInfo": {"enable": true, "interfaceName": "wlan1"}})";
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, on)), 0);
    EXPECT_EQ(stopped("wlan0"), 0);
    EXPECT_EQ(stopped("eth0"), 1);
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, on)), 0); // one task still
    const std::string off = R"({"msgInfo": {"enable": false, "interfaceName": "wlan0"}})";
    // The run must have ended by the time this returns: the next status is read at once, without
    // polling.
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, off)), 0);
    // The stop ended the run in its start delay rather than leaving it to wait the delay out.
    EXPECT_EQ(stopped("wlan0"), 1);
    // And it can be started again at once.
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, on)), 0);
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, off)), 0);
    // Stopping a client that does not run only logs.
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, off)), 0);
    // Otherwise a later start in the same process would inherit the hour-long delay.
    unsetenv(DHCP_WIRELESS_START_DELAY_SETTING);
}

TEST_F(DhcpTasks, TaskWithoutItsInterfaceEndsAndClearsItsId)
{
    const std::string on = R"({"msgInfo": {"enable": true, "interfaceName": "eth0"}})";
    // 0 tells that the task was started, not that it got a lease. The failure follows in the task
    // itself, so the status is polled below.
    EXPECT_EQ(status_code(handle(tpapi_voipbridge_handle_dhcp_config_proc, on)), 0);
    // No eth0 here: the client fails at once and its task gives up its id.
    EXPECT_TRUE(testsupport::waitUntil([] { return stopped("eth0") == 1; }, std::chrono::seconds(60)));
}

} // namespace
