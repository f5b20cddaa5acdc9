// A raw-socket server that answers each DISCOVER and REQUEST with a burst of
// faulty OFFERs or ACKs before a good one: the client must take only the good one.
#include "dhcp_client.h"
#include "dhcp_packet.h"
#include "dhcp_test_support.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>

namespace {

const uint32_t kServer = inet_addr("10.77.0.1");
const char* const kGoodAddress = "10.77.0.100";

using Datagram = std::vector<uint8_t>;

struct Fault {
    const char* name;
    std::function<void(dhcp_message&)> message; // applied before the datagram is built
    std::function<void(Datagram&)> datagram;    // applied to the built datagram
};

void set16(Datagram& d, size_t at, uint16_t host)
{
    uint16_t net = htons(host);
    memcpy(&d[at], &net, 2);
}

void fix_ip_checksum(Datagram& d)
{
    d[10] = d[11] = 0;
    uint16_t sum = dhcpc_checksum(d.data(), 20);
    memcpy(&d[10], &sum, 2);
}

const Fault kFaults[] = {
    {"wrong xid", [](dhcp_message& m) { m.xid ^= 1; }, nullptr},
    {"another host's chaddr", [](dhcp_message& m) { m.chaddr[5] ^= 1; }, nullptr},
    // The server identifier follows the message type: give it a code nobody uses.
    {"no server identifier", [](dhcp_message& m) { m.options[3] = 250; }, nullptr},
    {"option length running past the options",
     [](dhcp_message& m) {
         uint8_t type = m.options[2];
         m.options[0] = 250;
         m.options[1] = 200;
         memset(m.options + 2, 0xAA, 200);
         m.options[202] = DHCP_OPT_MESSAGE_TYPE;
         m.options[203] = 255;
         m.options[204] = type;
     },
     nullptr},
    {"no magic cookie", [](dhcp_message& m) { m.cookie = 0; }, nullptr},
    {"wrong UDP checksum", nullptr, [](Datagram& d) { d[26] ^= 0x5a; }},
    {"UDP length too long", nullptr, [](Datagram& d) { set16(d, 24, static_cast<uint16_t>(d.size() - 10)); }},
    {"IP total length above the bytes sent", nullptr,
     [](Datagram& d) {
         set16(d, 2, static_cast<uint16_t>(d.size() + 8));
         fix_ip_checksum(d);
     }},
    {"cut short", nullptr, [](Datagram& d) { d.resize(20); }},
    {"wrong IP header checksum", nullptr, [](Datagram& d) { d[10] ^= 0x5a; }},
};

// Answers on the server end of the link, from its own thread in the server namespace.
class FaultyServer {
public:
    FaultyServer(NetnsLab& lab, const std::string& iface) : thread_([this, &lab, iface] { serve(lab, iface); }) {}
    ~FaultyServer()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> requested() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return requested_;
    }
    int discovers() const { return discovers_; }

private:
    void serve(NetnsLab& lab, const std::string& iface)
    {
        if (!lab.enter(NetnsLab::Server))
            return;
        int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        sockaddr_ll addr{};
        addr.sll_family = AF_PACKET;
        addr.sll_protocol = htons(ETH_P_IP);
        addr.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
            return;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buf[2048];
            sockaddr_ll from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < static_cast<ssize_t>(DHCP_IP_UDP_HEADERS + DHCP_FIXED_LEN) || buf[9] != IPPROTO_UDP ||
                ((buf[22] << 8) | buf[23]) != DHCP_SERVER_PORT)
                continue;
            dhcp_message request;
            memset(&request, 0, sizeof request);
            memcpy(&request, buf + DHCP_IP_UDP_HEADERS,
                   std::min(sizeof request, static_cast<size_t>(n) - DHCP_IP_UDP_HEADERS));
            const uint8_t* type = dhcpc_find_option(&request, DHCP_OPT_MESSAGE_TYPE);
            if (!type)
                continue;
            if (*type == DHCPDISCOVER) {
                discovers_++;
                answer(fd, from, request, DHCPOFFER);
            } else if (*type == DHCPREQUEST) {
                const uint8_t* wanted = dhcpc_find_option(&request, DHCP_OPT_REQUESTED_IP);
                char text[16] = "";
                if (wanted)
                    inet_ntop(AF_INET, wanted, text, sizeof text);
                {
                    std::lock_guard<std::mutex> lock(m_);
                    requested_.push_back(text);
                }
                answer(fd, from, request, DHCPACK);
            }
        }
        close(fd);
    }

    // Every fault offers an address of its own; only the good answer offers kGoodAddress.
    void answer(int fd, const sockaddr_ll& to, const dhcp_message& request, uint8_t type)
    {
        int host = 200;
        for (const Fault& fault : kFaults)
            send(fd, to, reply(request, type, "10.77.0." + std::to_string(host++), fault), fault);
        // The faulty IP checksum makes the client reopen its socket: give it time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const Fault none{"none", nullptr, nullptr};
        send(fd, to, reply(request, type, kGoodAddress, none), none);
    }

    static dhcp_message reply(const dhcp_message& request, uint8_t type, const std::string& yiaddr, const Fault& fault)
    {
        dhcp_message m;
        dhcpc_build_header(&m, type);
        m.xid = request.xid;
        memcpy(m.chaddr, request.chaddr, 16);
        m.yiaddr = inet_addr(yiaddr.c_str());
        dhcpc_append_simple(m.options, DHCP_OPT_SERVER_ID, kServer);
        dhcpc_append_simple(m.options, DHCP_OPT_LEASE_TIME, htonl(3600));
        dhcpc_append_simple(m.options, DHCP_OPT_SUBNET, inet_addr("255.255.255.0"));
        dhcpc_append_simple(m.options, DHCP_OPT_ROUTER, kServer);
        if (fault.message)
            fault.message(m);
        return m;
    }

    static void send(int fd, const sockaddr_ll& to, const dhcp_message& m, const Fault& fault)
    {
        Datagram d(DHCP_DATAGRAM_MAX);
        d.resize(dhcpc_build_datagram(&m, kServer, DHCP_SERVER_PORT, m.yiaddr, DHCP_CLIENT_PORT, d.data()));
        if (fault.datagram)
            fault.datagram(d);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> discovers_{0};
    mutable std::mutex m_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

TEST(DhcpMalformedServer, FaultyOffersAndAcksAreIgnored)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    NetnsLab lab;
    ASSERT_TRUE(lab.ready());
    LeaseRecorder leases(lab);
    ASSERT_TRUE(lab.add_link("eth0", "srv0", "10.77.0.1/24"));
    FaultyServer server(lab, "srv0");
    ClientThread client(lab, "eth0");
    ASSERT_TRUE(leases.wait_for("eth0", 1, 60));
    EXPECT_FALSE(client.done());
    // Once the run has ended nothing more can come of the faulty answers, and
    // those of the batch that gave the lease were read before its good one.
    EXPECT_TRUE(client.stop());
    EXPECT_EQ(client.result(), 0);
    std::vector<LeaseReport> r = leases.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ip, kGoodAddress);
    EXPECT_EQ(r[0].router, "10.77.0.1");
    // The client asked for the good address only; a retransmitted DISCOVER or
    // REQUEST (when an answer came late under load) is correct behaviour.
    std::vector<std::string> asked = server.requested();
    ASSERT_FALSE(asked.empty());
    for (const std::string& address : asked)
        EXPECT_EQ(address, kGoodAddress);
    EXPECT_GE(server.discovers(), 1);
}

} // namespace
