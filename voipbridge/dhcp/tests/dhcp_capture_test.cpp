// What the client puts on the wire, captured at the server with tcpdump and
// decoded by tshark: headers, checksums, option order, sizes and timing.
#include "dhcp_client.h"
#include "dhcp_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace {

// Indexes into a captured row. The order must match kFields entry for entry, since rows are
// requested with that list and read with these.
enum Field {
    Time,
    Src,
    Dst,
    EthDst,
    IpLen,
    UdpLen,
    IpCheck,
    UdpCheck,
    Xid,
    Type,
    Options,
    Vendor,
    ClientMac
};
const std::vector<std::string> kFields = {"frame.time_relative",
                                          "ip.src",
                                          "ip.dst",
                                          "eth.dst",
                                          "ip.len",
                                          "udp.length",
                                          "ip.checksum.status",
                                          "udp.checksum.status",
                                          "dhcp.id",
                                          "dhcp.option.dhcp",
                                          "dhcp.option.type",
                                          "dhcp.option.vendor_class_id",
                                          "dhcp.hw.mac_addr"};
// tshark's status for a checksum it verified as right; an unverified one has another value and
// fails the test too.
const std::string kGood = "1";

TEST(DhcpCapture, DiscoverAndRequestAreWellFormed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    NetnsLab lab;
    ASSERT_TRUE(lab.ready());
    LeaseRecorder leases(lab);
    ASSERT_TRUE(lab.add_link("eth0", "srv0", "10.77.0.1/24"));
    std::string mac = lab.mac(NetnsLab::Client, "eth0");
    // Set up before the client, as a capture begun later could miss the first DISCOVER.
    Capture capture(lab, "srv0");
    ClientThread client(lab, "eth0");
    // The first two DISCOVERs go unanswered; the server answers the third.
    ASSERT_TRUE(wait_until(60, [&] { return capture.count("udp.srcport == 68 && dhcp.option.dhcp == 1") >= 2; }));
    start_dnsmasq(lab, {{"srv0", "10.77.0.100,10.77.0.150,255.255.255.0,1h", ""}});
    ASSERT_TRUE(leases.wait_for("eth0", 1, 60));
    EXPECT_TRUE(client.stop());

    auto rows = capture.rows(kFields, "udp.srcport == 68");
    // The filter keeps what left port 68: three DISCOVERs, then the REQUEST.
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < rows.size(); i++) {
        const auto& p = rows[i];
        SCOPED_TRACE("packet " + std::to_string(i));
        // An ASSERT, because the lines below index p by Field and would read past a short row.
        ASSERT_EQ(p.size(), kFields.size());
        bool discover = i < 3;
        EXPECT_EQ(p[Type], discover ? "1" : "3");
        EXPECT_EQ(p[Src], "0.0.0.0");
        EXPECT_EQ(p[Dst], "255.255.255.255");
        EXPECT_EQ(p[EthDst], "ff:ff:ff:ff:ff:ff");
        EXPECT_EQ(p[IpCheck], kGood);
        EXPECT_EQ(p[UdpCheck], kGood);
        // tshark lists END's padding as option 0.
        EXPECT_EQ(p[Options], discover ? "53,61,60,55,0" : "53,61,60,50,54,55,0");
        // A DISCOVER has 3 + 9 + 17 + 11 = 40 option bytes before END, sent as 44, so 28 + 240 +
        // 44 = 312. Options 50 and 54 add 6 bytes each to the REQUEST, giving 324. The UDP length
        // is 20 less.
        EXPECT_EQ(p[IpLen], discover ? "312" : "324");
        EXPECT_EQ(p[UdpLen], discover ? "292" : "304");
        EXPECT_EQ(p[Vendor], "udhcp 0.9.9-pre");
        EXPECT_EQ(p[ClientMac], mac + "," + mac); // chaddr, then the client id option
        EXPECT_EQ(p[Xid], rows[0][Xid]);          // one exchange: the offer's xid is the DISCOVERs'
    }
    // Accepts gaps of 2 to 4 seconds between DISCOVERs. The REQUEST is left out, as its time
    // depends on when the server answers.
    for (size_t i = 1; i < 3; i++)
        EXPECT_NEAR(std::stod(rows[i][Time]) - std::stod(rows[i - 1][Time]), 3.0, 1.0);
    if (HasFailure())
        std::cerr << lab.logs();
}

} // namespace
