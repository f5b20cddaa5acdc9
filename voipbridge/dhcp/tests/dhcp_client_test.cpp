// The client against dnsmasq in network namespaces: obtaining leases, stopping
// and restarting, and both interfaces at once.
#include "dhcp_client.h"
#include "dhcp_test_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

const std::string kServerCidr = "10.77.0.1/24";
// Option 3 is the router and option 6 the DNS servers, whose order the lease report is expected to
// keep.
const DnsmasqRange kWiredRange{"srv0", "10.77.0.100,10.77.0.150,255.255.255.0,1h",
                               "3,10.77.0.1 6,10.77.0.53,10.77.0.54,10.77.0.55"};

// Compares the last part as a number: a host part of 120 lies within 100 to 150. Another prefix
// gives false before stoi sees the text.
bool in_range(const std::string& ip, const std::string& prefix, int first, int last)
{
    if (ip.compare(0, prefix.size(), prefix) != 0)
        return false;
    int host = std::stoi(ip.substr(prefix.size()));
    return host >= first && host <= last;
}

// leases is built from ns, so ns must be declared first; it is then also destroyed last.
struct Lab {
    NetnsLab ns;
    LeaseRecorder leases{ns};
};

using Scenario = void (*)(Lab&);

void obtains_a_lease(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", kServerCidr));
    start_dnsmasq(lab.ns, {kWiredRange});
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    LeaseReport r = lab.leases.reports("eth0")[0];
    EXPECT_TRUE(in_range(r.ip, "10.77.0.", 100, 150)) << r.ip;
    EXPECT_EQ(r.mask, "255.255.255.0");
    EXPECT_EQ(r.router, "10.77.0.1");
    EXPECT_EQ(r.dns, "10.77.0.53 10.77.0.54 10.77.0.55");
    std::string log = lab.ns.dir() + "/dnsmasq.log";
    // The server is started before the client, so one DISCOVER and one REQUEST should do. Both
    // carry the vendor class, hence its count of 2 below.
    EXPECT_EQ(count_lines(log, "DHCPDISCOVER(srv0)"), 1);
    EXPECT_EQ(count_lines(log, "DHCPREQUEST(srv0) " + r.ip), 1);
    EXPECT_EQ(count_lines(log, "vendor class: udhcp 0.9.9-pre"), 2);
    EXPECT_TRUE(client.stop());
    // A run ended by a stop counts as success; -1 is expected for failures such as a missing
    // interface.
    EXPECT_EQ(client.result(), 0);
}

void reports_a_lease_without_router_or_dns(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", kServerCidr));
    // An option given without a value is not sent at all.
    start_dnsmasq(lab.ns, {{"srv0", "10.77.0.100,10.77.0.150,255.255.255.0,1h", "3 6"}});
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    LeaseReport r = lab.leases.reports("eth0")[0];
    // dnsmasq sends the mask without being configured to, so it is the one of the three still
    // present.
    EXPECT_TRUE(r.has_mask);
    EXPECT_FALSE(r.has_router);
    EXPECT_FALSE(r.has_dns);
}

void stops_and_restarts(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", kServerCidr));
    start_dnsmasq(lab.ns, {kWiredRange});
    auto client = std::make_unique<ClientThread>(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    EXPECT_TRUE(client->stop());
    EXPECT_EQ(client->result(), 0);
    // Stopping a client that has ended returns at once and changes nothing.
    stop_dhcp_client("eth0");

    // Gone before the next run is armed: its destructor stops eth0's run again.
    client.reset();
    client = std::make_unique<ClientThread>(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 2, 60));
    std::vector<LeaseReport> r = lab.leases.reports("eth0");
    // The same interface asks with the same MAC, and dnsmasq keeps the address of a client it
    // knows.
    EXPECT_EQ(r[1].ip, r[0].ip);
    EXPECT_TRUE(client->stop());
    // One client at a time: two runs give two DISCOVERs in all.
    EXPECT_EQ(count_lines(lab.ns.dir() + "/dnsmasq.log", "DHCPDISCOVER(srv0)"), 2);
}

void stop_during_the_wireless_start_delay_ends_that_run(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("wlan0", "srv0", kServerCidr));
    start_dnsmasq(lab.ns, {kWiredRange});
    {
        // A delay no test outlasts: only the stop can end this run in time.
        WirelessStartDelay delay("3600");
        ClientThread client(lab.ns, "wlan0");
        // Shows that the run has not already ended by itself, so that the stop is what ends it.
        EXPECT_FALSE(client.done());
        EXPECT_TRUE(client.stop());
        EXPECT_EQ(client.result(), 0);
    }
    // A run without the delay: the server sees its DISCOVER after any the stopped run sent.
    WirelessStartDelay none("0");
    ClientThread later(lab.ns, "wlan0");
    ASSERT_TRUE(lab.leases.wait_for("wlan0", 1, 60));
    // The log spans both runs and the later one needs a DISCOVER of its own, so a count of 2
    // points to the stopped run.
    EXPECT_EQ(count_lines(lab.ns.dir() + "/dnsmasq.log", "DHCPDISCOVER"), 1) << "the stopped run sent one";
    EXPECT_EQ(lab.leases.reports().size(), 1u);
    EXPECT_TRUE(later.stop());
}

// Calls the client on the test's own thread, since each run is expected to return 0 without
// starting. A stop between arming and running must therefore still hold when the run begins.
void a_stop_before_the_run_begins_ends_it(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", kServerCidr));
    int32_t token = dhcp_client_arm("eth0");
    ASSERT_GT(token, 0);
    stop_dhcp_client("eth0");
    EXPECT_EQ(run_dhcp_client_armed("eth0", token), 0);
    // A run whose token was replaced by a newer one does not run either.
    int32_t old_token = dhcp_client_arm("eth0");
    int32_t new_token = dhcp_client_arm("eth0");
    EXPECT_NE(old_token, new_token);
    EXPECT_EQ(run_dhcp_client_armed("eth0", old_token), 0);
    // Refusing the old token does not use up the new one, so that one gets its own stop before it
    // is run.
    stop_dhcp_client("eth0");
    EXPECT_EQ(run_dhcp_client_armed("eth0", new_token), 0);
}

// No link is added, so the lab has no eth0 and the run must end by itself, without a stop.
void fails_for_a_missing_interface(Lab& lab)
{
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(wait_until(60, [&] { return client.done(); }));
    EXPECT_EQ(client.result(), -1);
}

void serves_both_interfaces_at_once(Lab& lab)
{
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", kServerCidr));
    // A separate subnet for each link, so that an address shows which range it was leased from.
    ASSERT_TRUE(lab.ns.add_link("wlan0", "srv1", "10.78.0.1/24"));
    start_dnsmasq(lab.ns, {kWiredRange, {"srv1", "10.78.0.100,10.78.0.150,255.255.255.0,1h", "3,10.78.0.1"}});
    WirelessStartDelay none("0");
    ClientThread wired(lab.ns, "eth0");
    ClientThread wireless(lab.ns, "wlan0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    ASSERT_TRUE(lab.leases.wait_for("wlan0", 1, 60));
    EXPECT_TRUE(in_range(lab.leases.reports("eth0")[0].ip, "10.77.0.", 100, 150));
    LeaseReport w = lab.leases.reports("wlan0")[0];
    EXPECT_TRUE(in_range(w.ip, "10.78.0.", 100, 150)) << w.ip;
    EXPECT_EQ(w.router, "10.78.0.1");
    // Stopping one leaves the other running.
    EXPECT_TRUE(wired.stop());
    EXPECT_FALSE(wireless.done());
    EXPECT_TRUE(wireless.stop());
}

// name becomes part of the test's name, where gtest allows letters, digits and underscores and
// needs each to be unique.
struct Case {
    const char* name;
    Scenario run;
};

const Case kCases[] = {
    {"ObtainsALease", obtains_a_lease},
    {"ReportsALeaseWithoutRouterOrDns", reports_a_lease_without_router_or_dns},
    {"StopsAndRestarts", stops_and_restarts},
    {"StopDuringTheWirelessStartDelay", stop_during_the_wireless_start_delay_ends_that_run},
    {"StopBeforeTheRunBegins", a_stop_before_the_run_begins_ends_it},
    {"FailsForAMissingInterface", fails_for_a_missing_interface},
    {"ServesBothInterfacesAtOnce", serves_both_interfaces_at_once},
};

class DhcpClientWithDnsmasq : public ::testing::TestWithParam<Case> {};

// Each case gets a fresh Lab. A failed ASSERT in a scenario returns from that function alone, so
// control comes back here and the logs are still printed.
TEST_P(DhcpClientWithDnsmasq, Scenario)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Lab lab;
    ASSERT_TRUE(lab.ns.ready());
    GetParam().run(lab);
    if (HasFailure())
        std::cerr << lab.ns.logs();
}

INSTANTIATE_TEST_SUITE_P(Cases, DhcpClientWithDnsmasq, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
