// The client against isc dhcpd with 20-second leases: renewal by unicast at t1,
// rebinding, a NAK on renewal and a server that goes away.
#include "dhcp_client.h"
#include "dhcp_test_support.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

std::string dhcpd_conf(const std::string& subnet, int first, int last)
{
    std::string net = subnet + ".";
    return "authoritative;\n"
           "ddns-update-style none;\n"
           "default-lease-time 20; max-lease-time 20; min-lease-time 20;\n"
           "subnet " +
           net +
           "0 netmask 255.255.255.0 {\n"
           "  range " +
           net + std::to_string(first) + " " + net + std::to_string(last) +
           ";\n"
           "  option routers " +
           net +
           "1;\n"
           "  option domain-name-servers " +
           net +
           "53;\n"
           "}\n";
}

double seconds_between(const LeaseReport& a, const LeaseReport& b)
{
    return std::chrono::duration<double>(b.at - a.at).count();
}

struct Lab {
    NetnsLab ns;
    LeaseRecorder leases{ns};
    std::string lease_file = ns.dir() + "/dhcpd.leases";
    pid_t server = -1;

    void start_server(const std::string& subnet = "10.77.0")
    {
        server = start_dhcpd(ns, dhcpd_conf(subnet, 100, 120), "srv0", lease_file);
    }
};

// Client REQUESTs seen at the server: source, destination, ciaddr.
std::vector<std::vector<std::string>> client_requests(Capture& capture)
{
    return capture.rows({"ip.src", "ip.dst", "dhcp.ip.client"}, "udp.srcport == 68 && dhcp.option.dhcp == 3");
}

bool has_row(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& row)
{
    for (const auto& r : rows)
        if (r == row)
            return true;
    return false;
}

void renews_by_unicast_at_t1(Lab& lab, Capture& capture)
{
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 2, 60));
    std::vector<LeaseReport> r = lab.leases.reports("eth0");
    EXPECT_EQ(r[1].ip, r[0].ip);
    EXPECT_EQ(r[1].router, "10.77.0.1");
    EXPECT_GE(seconds_between(r[0], r[1]), 8.0); // t1 is half the lease
    auto requests = client_requests(capture);
    EXPECT_TRUE(has_row(requests, {r[0].ip, "10.77.0.1", r[0].ip}));
    // A unicast renewal carries the whole 548-byte message (its checksum is the
    // kernel's, filled after the capture point on a virtual link).
    auto sizes = capture.rows({"udp.length"}, "udp.srcport == 68 && ip.dst == 10.77.0.1");
    ASSERT_FALSE(sizes.empty());
    for (const auto& row : sizes)
        EXPECT_EQ(row, std::vector<std::string>{"556"});
    EXPECT_TRUE(client.stop());
}

void rebinds_when_the_server_moves(Lab& lab, Capture& capture)
{
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    // The old server address becomes unreachable; the server now answers at another.
    lab.ns.run(NetnsLab::Client, {"ip", "route", "add", "blackhole", "10.77.0.1/32"});
    lab.ns.stop(lab.server);
    lab.ns.run(NetnsLab::Server, {"ip", "addr", "del", "10.77.0.1/24", "dev", "srv0"});
    lab.ns.run(NetnsLab::Server, {"ip", "addr", "add", "10.77.0.2/24", "dev", "srv0"});
    lab.start_server();
    // Renewals go unanswered; the broadcast after t2 is answered, and the next
    // renewal goes to the server that answered.
    ASSERT_TRUE(lab.leases.wait_for("eth0", 3, 60));
    std::vector<LeaseReport> r = lab.leases.reports("eth0");
    EXPECT_EQ(r[1].ip, r[0].ip);
    EXPECT_EQ(r[2].ip, r[0].ip);
    EXPECT_GE(seconds_between(r[0], r[1]), 15.0); // t2 is seven eighths of the lease
    auto requests = client_requests(capture);
    EXPECT_TRUE(has_row(requests, {"0.0.0.0", "255.255.255.255", r[0].ip}));
    EXPECT_TRUE(has_row(requests, {r[0].ip, "10.77.0.2", r[0].ip}));
    EXPECT_TRUE(client.stop());
}

void starts_over_after_a_nak_on_renewal(Lab& lab, Capture& capture)
{
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    // Another server takes over with another range and refuses the renewal.
    lab.ns.stop(lab.server);
    start_dnsmasq(lab.ns, {{"srv0", "10.77.0.200,10.77.0.220,255.255.255.0,2m", "3,10.77.0.1"}});
    ASSERT_TRUE(lab.leases.wait_for("eth0", 2, 60));
    std::vector<LeaseReport> r = lab.leases.reports("eth0");
    ASSERT_EQ(r[1].ip.compare(0, 8, "10.77.0."), 0) << r[1].ip;
    EXPECT_GE(std::stoi(r[1].ip.substr(8)), 200) << r[1].ip; // from the new range
    auto naks = capture.rows({"ip.src"}, "udp.srcport == 67 && dhcp.option.dhcp == 6");
    // A renewal sent again before the first NAK was handled is refused again: count none exactly.
    ASSERT_FALSE(naks.empty());
    for (const auto& nak : naks)
        EXPECT_EQ(nak, std::vector<std::string>{"10.77.0.1"});
    EXPECT_GE(count_lines(lab.ns.dir() + "/dnsmasq.log", "DHCPNAK"), 1);
    EXPECT_TRUE(client.stop());
}

void asks_for_its_old_address_when_the_server_is_gone(Lab& lab, Capture& capture)
{
    ClientThread client(lab.ns, "eth0");
    ASSERT_TRUE(lab.leases.wait_for("eth0", 1, 60));
    lab.ns.stop(lab.server);
    // The lease runs out after 20 s; the client starts over asking for its address.
    const char* asks_again = "udp.srcport == 68 && dhcp.option.dhcp == 1 && dhcp.option.requested_ip_address";
    ASSERT_TRUE(wait_until(60, [&] { return capture.count(asks_again) > 0; }));
    EXPECT_FALSE(client.done());
    lab.start_server();
    ASSERT_TRUE(lab.leases.wait_for("eth0", 2, 60));
    std::vector<LeaseReport> r = lab.leases.reports("eth0");
    EXPECT_EQ(r[1].ip, r[0].ip);
    auto discovers = capture.rows({"dhcp.option.requested_ip_address"}, "udp.srcport == 68 && dhcp.option.dhcp == 1");
    EXPECT_TRUE(has_row(discovers, {r[0].ip}));
    EXPECT_TRUE(client.stop());
}

struct Case {
    const char* name;
    void (*run)(Lab&, Capture&);
};

const Case kCases[] = {
    {"RenewsByUnicastAtT1", renews_by_unicast_at_t1},
    {"RebindsWhenTheServerMoves", rebinds_when_the_server_moves},
    {"StartsOverAfterANakOnRenewal", starts_over_after_a_nak_on_renewal},
    {"AsksForItsOldAddressWhenTheServerIsGone", asks_for_its_old_address_when_the_server_is_gone},
};

class DhcpClientShortLeases : public ::testing::TestWithParam<Case> {};

TEST_P(DhcpClientShortLeases, Scenario)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Lab lab;
    ASSERT_TRUE(lab.ns.ready());
    ASSERT_TRUE(lab.ns.add_link("eth0", "srv0", "10.77.0.1/24"));
    Capture capture(lab.ns, "srv0");
    lab.start_server();
    GetParam().run(lab, capture);
    if (HasFailure())
        std::cerr << lab.ns.logs();
}

INSTANTIATE_TEST_SUITE_P(Cases, DhcpClientShortLeases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
