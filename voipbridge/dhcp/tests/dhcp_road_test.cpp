// The whole road: mainapp-sim switches voipbridge's DHCP clients on over the
// bus, voipbridge (in the client namespace) obtains and renews leases on eth0
// and wlan0 from isc dhcpd, and mainapp-sim prints every lease report. The test
// configures each reported address, as the main application would.
#include "dhcp_test_support.h"

#include <cjson/cJSON.h>
#include <mqueue.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, not an error. For the simulator's
// configuration this surfaces later: cJSON_Parse finds nothing in the empty text and start()
// returns false.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dhcpd_conf()
{
    // Default, maximum and minimum are equal, so a lease lasts 20 s whatever time a client asks
    // for. Half of that gives the 10 s renewal point the test waits for.
    std::string conf = "authoritative;\nddns-update-style none;\n"
                       "default-lease-time 20; max-lease-time 20; min-lease-time 20;\n";
    for (const char* net : {"10.77.0", "10.78.0"}) {
        std::string n = net;
        conf += "subnet " + n + ".0 netmask 255.255.255.0 {\n  range " + n + ".100 " + n + ".120;\n" +
                "  option routers " + n + ".1;\n  option domain-name-servers " + n + ".53, " + n + ".54;\n}\n";
    }
    return conf;
}

struct LeaseLine {
    std::string ifname, ip, mask, gateway, primary, secondary;
};

class Station {
public:
    // The process id in the queue name keeps test processes running at the same time apart. The
    // settings must be in the environment before start(), because the spawned programs and the
    // later "send" commands inherit them from this process.
    explicit Station(NetnsLab& lab) : lab_(lab), queue_("/vbdhcp-" + std::to_string(getpid()))
    {
        setenv("MSGBUS_DIR", (lab.dir() + "/bus").c_str(), 1);
        setenv("VOIPBRIDGE_CMD_QUEUE", queue_.c_str(), 1);
        // The wireless run starts at once: the test need not wait out its 5 s delay.
        setenv(DHCP_WIRELESS_START_DELAY_SETTING, "0", 1);
        sim_log_ = lab.dir() + "/mainapp-sim.log";
    }
    // voipbridge is ended by a signal and leaves its queue behind: the name goes now,
    // the queue itself once the process has closed it.
    ~Station() { mq_unlink(queue_.c_str()); }

    bool start()
    {
        // The lookups may be chained without checks: cJSON_GetObjectItem returns null for a null
        // object, so a text that does not parse and a missing section both end in the test of dsp.
        cJSON* config = cJSON_Parse(read_text(MAINAPP_SIM_DEFAULT_CONFIG).c_str());
        cJSON* dsp = cJSON_GetObjectItem(cJSON_GetObjectItem(config, "configInfo"), "dspShmCfg");
        if (!dsp)
            return false;
        // A segment key of the test's own.
        cJSON_ReplaceItemInObject(dsp, "shmPath", cJSON_CreateString(lab_.dir().c_str()));
        char* text = cJSON_Print(config);
        std::ofstream(lab_.dir() + "/sim.json") << text;
        cJSON_free(text);
        cJSON_Delete(config);
        // The simulator must have printed its ready line before voipbridge is started, so that the
        // bus peer is already there. The two run in different network namespaces but share the
        // file system, and with it the bus folder.
        lab_.spawn(NetnsLab::Server, {MAINAPP_SIM, "--config", lab_.dir() + "/sim.json"}, sim_log_);
        if (!wait_until(60, [&] { return count_lines(sim_log_, "\"ready\"") > 0; }))
            return false;
        std::string vb_log = lab_.dir() + "/voipbridge.log";
        lab_.spawn(NetnsLab::Client, {VOIPBRIDGE}, vb_log);
        return wait_until(60, [&] { return count_lines(vb_log, "Yate Engine Starting ready!") > 0; });
    }

    // Sends a request with mainapp-sim and returns the answer's body (null when none).
    cJSON* request(const std::string& verb, const std::string& body)
    {
        // The body travels through a file, which spares it any shell quoting. The one file name is
        // reused, so requests must follow one another and not overlap.
        std::string file = lab_.dir() + "/body.json";
        std::ofstream(file) << body;
        std::string out =
            shell_output(std::string(MAINAPP_SIM) + " send " + verb + " --timeout 60000 " + file + " 2>/dev/null");
        // shell_output has cut the trailing line breaks, so the last part is the last line
        // printed. Anything printed before it is ignored.
        std::vector<std::string> lines = split(out, '\n');
        cJSON* line = lines.empty() ? nullptr : cJSON_Parse(lines.back().c_str());
        // Detaching takes the body out of the tree, so it survives the deletion of the enclosing
        // line. The caller owns it and must delete it. With no line or no body, it is null.
        cJSON* answer = cJSON_DetachItemFromObject(line, "body");
        cJSON_Delete(line);
        return answer;
    }

    int config(bool enable, const std::string& ifname)
    {
        // For true and "eth0" the text becomes {"msgInfo": {"enable": true, "interfaceName":
        // "eth0"}}. The name is inserted without escaping, so it must hold no quotes or
        // backslashes.
        return msg_res_number("dhcp-config",
                              std::string(R"({"msgInfo": {"enable": )") + (enable ? "true" : "false") +
                                  R"(, "interfaceName": ")" + ifname + "\"}}",
                              "statusCode");
    }

    int stopped(const std::string& ifname)
    {
        return msg_res_number("dhcp-status", R"({"msgInfo": {"interfaceName": ")" + ifname + "\"}}", "stopped");
    }

    int msg_res_number(const std::string& verb, const std::string& body, const char* name)
    {
        cJSON* answer = request(verb, body);
        const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(answer, "msgRes"), name);
        // 999 stands for no answer or no such number. It differs from the 0, 1 and -1 the test
        // expects, so a lost answer fails the comparison. The number is copied out before the
        // answer is deleted.
        int result = cJSON_IsNumber(value) ? value->valueint : 999;
        cJSON_Delete(answer);
        return result;
    }

    // Lease reports printed by mainapp-sim so far; each new one is configured
    // on its interface.
    std::vector<LeaseLine> leases()
    {
        // Reads the whole log again on each call and returns the reports from the beginning, not
        // just the new ones. Lines that are not JSON parse to null and drop out at the checks
        // below.
        std::vector<LeaseLine> out;
        for (const std::string& text : split(read_text(sim_log_), '\n')) {
            cJSON* line = cJSON_Parse(text.c_str());
            const cJSON* report = cJSON_GetObjectItem(line, "report");
            const cJSON* info = cJSON_GetObjectItem(cJSON_GetObjectItem(line, "body"), "msgInfo");
            if (cJSON_IsString(report) && std::string(report->valuestring) == "dhcpRelatedAddress" && info) {
                // A missing or non-text field becomes "?", which matches no expected value, so the
                // report still counts but fails the later comparison.
                auto field = [&](const char* name) {
                    const cJSON* v = cJSON_GetObjectItem(info, name);
                    return std::string(cJSON_IsString(v) ? v->valuestring : "?");
                };
                out.push_back({field("interfaceName"), field("ipAddress"), field("subnetMask"), field("DefaultGateway"),
                               field("PrimaryDNS"), field("SecondaryDNS")});
            }
            cJSON_Delete(line);
        }
        // The log only grows, so a report keeps its index between calls. With configured_ at 2 and
        // three reports found, just out[2] is applied.
        for (size_t i = configured_; i < out.size(); i++) {
            // A renewal usually brings the same address again, and adding one that is already
            // present fails. Flushing first also removes an address that has been replaced.
            lab_.run(NetnsLab::Client, {"ip", "addr", "flush", "dev", out[i].ifname});
            lab_.run(NetnsLab::Client, {"ip", "addr", "add", out[i].ip + "/" + std::to_string(mask_prefix(out[i].mask)),
                                        "dev", out[i].ifname});
        }
        configured_ = out.size();
        return out;
    }

    // Counting goes through leases(), so polling this method is also what puts new addresses on
    // the interfaces during a wait.
    size_t count(const std::string& ifname)
    {
        size_t n = 0;
        for (const LeaseLine& l : leases())
            n += l.ifname == ifname;
        return n;
    }

private:
    NetnsLab& lab_;
    std::string queue_;
    std::string sim_log_;
    // Number of reports already applied to an interface, counted from the start of the log.
    size_t configured_ = 0;
};

TEST(DhcpRoad, VoipbridgeObtainsRenewsAndReportsLeasesOnBothInterfaces)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    // Declared before the station, so it is destroyed after it: the queue name is unlinked first,
    // then the lab ends the spawned processes.
    NetnsLab lab;
    ASSERT_TRUE(lab.ready());
    ASSERT_TRUE(lab.add_link("eth0", "srv0", "10.77.0.1/24"));
    ASSERT_TRUE(lab.add_link("wlan0", "srv1", "10.78.0.1/24"));
    // The links must exist first: dhcpd needs the server interfaces and their addresses to match
    // them to its subnets.
    start_dhcpd(lab, dhcpd_conf(), "srv0 srv1", lab.dir() + "/dhcpd.leases");
    Station station(lab);
    ASSERT_TRUE(station.start()) << lab.logs();

    EXPECT_EQ(station.stopped("eth0"), 1);
    EXPECT_EQ(station.config(true, "eth0"), 0);
    EXPECT_EQ(station.config(true, "wlan0"), 0);
    EXPECT_EQ(station.stopped("eth0"), 0);
    EXPECT_EQ(station.stopped("wlan0"), 0);
    // A body that does not parse changes nothing.
    EXPECT_EQ(
        station.msg_res_number("dhcp-config", R"({"msgInfo": {"enable": 1, "interfaceName": "eth0"}})", "statusCode"),
        -1);

    // Bound, then renewed at t1 (10 s) on each interface.
    EXPECT_TRUE(wait_until(90, [&] { return station.count("eth0") >= 2 && station.count("wlan0") >= 2; }));
    std::map<std::string, std::string> nets = {{"eth0", "10.77.0."}, {"wlan0", "10.78.0."}};
    for (const LeaseLine& l : station.leases()) {
        SCOPED_TRACE(l.ifname + " " + l.ip);
        // Must stop the test here, since the lookup below would insert an empty prefix for an
        // unknown interface, and any address matches an empty prefix.
        ASSERT_TRUE(nets.count(l.ifname));
        const std::string& net = nets[l.ifname];
        EXPECT_EQ(l.ip.compare(0, net.size(), net), 0);
        EXPECT_EQ(l.mask, "255.255.255.0");
        EXPECT_EQ(l.gateway, net + "1");
        EXPECT_EQ(l.primary, net + "53");
        EXPECT_EQ(l.secondary, net + "54");
    }

    // The interfaces are switched off one at a time to show that stopping eth0 leaves the wlan0
    // client running.
    EXPECT_EQ(station.config(false, "eth0"), 0);
    EXPECT_EQ(station.stopped("eth0"), 1);
    EXPECT_EQ(station.stopped("wlan0"), 0);
    EXPECT_EQ(station.config(false, "wlan0"), 0);
    EXPECT_EQ(station.stopped("wlan0"), 1);
    // Printed while the lab still exists, as its folder and the logs in it go when the test
    // returns.
    if (HasFailure())
        std::cerr << lab.logs();
}

} // namespace
