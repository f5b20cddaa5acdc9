// Message building, option search, datagram checks and lease timers.
#include "dhcp_client.h"
#include "dhcp_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// clientid and vendorclass are kept as ready-made options: code, length, then data. Client id 61
// has length 7, a hardware type of 1 and the six MAC bytes, 9 bytes in all; the vendor class text
// has exactly 15 characters and is bounded by its length byte, not by a zero.
dhcpc_config test_config()
{
    dhcpc_config cfg{};
    strcpy(cfg.interface, "eth0");
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(cfg.mac, mac, 6);
    const uint8_t clientid[9] = {61, 7, 1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(cfg.clientid, clientid, sizeof clientid);
    cfg.vendorclass[0] = 60;
    cfg.vendorclass[1] = 15;
    memcpy(cfg.vendorclass + 2, "udhcp 0.9.9-pre", 15);
    return cfg;
}

// Steps from one option to the next by its length plus 2: the message type at 0 has length 1, so
// the next code is at 3. It needs an END and no pad bytes before it, since a pad has no length
// byte to step by.
std::vector<int> option_codes(const dhcp_message& msg)
{
    std::vector<int> codes;
    for (int i = 0; msg.options[i] != DHCP_OPT_END; i += msg.options[i + 1] + 2)
        codes.push_back(msg.options[i]);
    return codes;
}

uint32_t ip(const char* text)
{
    return inet_addr(text);
}

// The messages the client sends, as built by the senders.
dhcp_message discover(uint32_t requested)
{
    dhcpc_config cfg = test_config();
    dhcp_message msg;
    dhcpc_build_message(&cfg, &msg, DHCPDISCOVER);
    // 0 leaves the requested address out, as in a first DISCOVER. Otherwise it goes in before the
    // parameter list, which shifts END by 6 bytes, from 40 to 46.
    if (requested)
        dhcpc_append_simple(msg.options, DHCP_OPT_REQUESTED_IP, requested);
    dhcpc_append_param_list(&msg);
    return msg;
}

// A REQUEST that accepts an offer names both the address and the server that offered it, so the
// other servers can tell they were not chosen.
dhcp_message request_offer()
{
    dhcpc_config cfg = test_config();
    dhcp_message msg;
    dhcpc_build_message(&cfg, &msg, DHCPREQUEST);
    dhcpc_append_simple(msg.options, DHCP_OPT_REQUESTED_IP, ip("10.0.0.100"));
    dhcpc_append_simple(msg.options, DHCP_OPT_SERVER_ID, ip("10.0.0.1"));
    dhcpc_append_param_list(&msg);
    return msg;
}

// end is the index of END in the options; sent_options is the number of option bytes sent, with
// END and its padding.
struct BuiltCase {
    const char* name;
    dhcp_message msg;
    std::vector<int> codes;
    int end;
    int sent_options;
};

TEST(DhcpPacket, MessagesCarryOptionsInOrderAndPadAfterEnd)
{
    // For the plain DISCOVER the options take 3 + 9 + 17 + 11 = 40 bytes, so END is at 40. The 41
    // bytes up to END are padded to the next multiple of 4, 44. With the requested address END is
    // at 46 and 48 are sent; the server identifier makes that 52 and 56.
    const BuiltCase cases[] = {
        {"discover", discover(0), {53, 61, 60, 55}, 40, 44},
        {"discover after a lost lease", discover(ip("10.0.0.100")), {53, 61, 60, 50, 55}, 46, 48},
        {"request for an offer", request_offer(), {53, 61, 60, 50, 54, 55}, 52, 56},
    };
    for (const BuiltCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.msg.op, DHCP_BOOTREQUEST);
        EXPECT_EQ(c.msg.cookie, DHCP_MAGIC_COOKIE);
        EXPECT_EQ(option_codes(c.msg), c.codes);
        EXPECT_EQ(dhcpc_options_end(c.msg.options), c.end);
        EXPECT_EQ(dhcpc_sent_options_len(&c.msg), c.sent_options);
        const uint8_t* params = dhcpc_find_option(&c.msg, DHCP_OPT_PARAM_LIST);
        ASSERT_NE(params, nullptr);
        // dhcpc_find_option() returns a pointer to the data, so the byte before it is the option's
        // length. The list is in parentheses because the macro would otherwise split it at its
        // commas.
        EXPECT_EQ(std::vector<int>(params, params + params[-1]), (std::vector<int>{1, 3, 6, 12, 15, 28, 40, 41, 42}));
    }
    // END's index + 1 a multiple of 4: four zero bytes follow END.
    dhcp_message msg;
    // The header brings the message type alone, in bytes 0 to 2.
    dhcpc_build_header(&msg, DHCPDISCOVER);
    EXPECT_EQ(dhcpc_options_end(msg.options), 3);
    EXPECT_EQ(dhcpc_sent_options_len(&msg), 8);
}

// The append functions return the number of bytes added, or 0 when they refuse.
TEST(DhcpPacket, AppendRefusesUnknownCodesAndFullFields)
{
    dhcp_message msg;
    dhcpc_build_header(&msg, DHCPDISCOVER);
    EXPECT_EQ(dhcpc_append_simple(msg.options, 99, 1), 0);
    EXPECT_EQ(dhcpc_append_simple(msg.options, DHCP_OPT_LEASE_TIME, htonl(60)), 6);
    // The largest option there is: code, length and 255 data bytes. After the message type (3) and
    // the lease time (6) it moves END to 3 + 6 + 257 = 266.
    uint8_t big[2 + 255] = {12, 255};
    EXPECT_EQ(dhcpc_append_option(msg.options, big), 257);
    // END at 266: a 40-byte option would run past the field.
    uint8_t more[2 + 40] = {12, 40};
    EXPECT_EQ(dhcpc_append_option(msg.options, more), 0);
    // A refused append must leave END where it was, so the message stays usable for the shorter
    // option that follows: the parameter list takes 11 bytes and still fits.
    EXPECT_EQ(dhcpc_options_end(msg.options), 266);
    dhcpc_append_param_list(&msg);
    EXPECT_EQ(dhcpc_options_end(msg.options), 266 + 11);
}

TEST(DhcpPacket, FindOptionFollowsOverloadAndStopsAtFieldEnd)
{
    dhcp_message msg;
    dhcpc_build_header(&msg, DHCPACK);
    // Option 52 tells that further options lie in other header fields: 1 for file, 2 for sname, 3
    // for both. It follows the 3-byte message type, so its value is options[5], which is changed
    // below.
    const uint8_t overload[3] = {52, 1, 3};
    dhcpc_append_option(msg.options, overload);
    const uint8_t in_file[] = {3, 4, 10, 0, 0, 1, 255};
    memcpy(msg.file, in_file, sizeof in_file);
    const uint8_t in_sname[] = {6, 4, 10, 0, 0, 53, 255};
    memcpy(msg.sname, in_sname, sizeof in_sname);

    const uint8_t* router = dhcpc_find_option(&msg, DHCP_OPT_ROUTER);
    ASSERT_NE(router, nullptr);
    // The result points at the data inside the message, past code and length, so it is valid no
    // longer than msg.
    EXPECT_EQ(router, msg.file + 2);
    EXPECT_NE(dhcpc_find_option(&msg, DHCP_OPT_DNS), nullptr);

    msg.options[5] = 2; // sname only
    EXPECT_EQ(dhcpc_find_option(&msg, DHCP_OPT_ROUTER), nullptr);
    EXPECT_EQ(dhcpc_find_option(&msg, DHCP_OPT_DNS), msg.sname + 2);

    // An option whose length runs past the end of its field.
    dhcpc_build_header(&msg, DHCPACK);
    // Zero is the pad code, so the search has to walk over 300 of them to reach the option below.
    // The option claims 8 data bytes from index 302, but the field ends at index 307.
    memset(msg.options, 0, sizeof msg.options);
    msg.options[300] = DHCP_OPT_DNS;
    msg.options[301] = 8;
    EXPECT_EQ(dhcpc_find_option(&msg, DHCP_OPT_DNS), nullptr);
    msg.options[307] = DHCP_OPT_DNS; // a code with no room for its length
    EXPECT_EQ(dhcpc_find_option(&msg, DHCP_OPT_DNS), nullptr);
}

TEST(DhcpPacket, ChecksumFollowsRfc1071)
{
    // Example of RFC 1071: 00 01 f2 03 f4 f5 f6 f7 sums to ddf2 (as it lies in memory).
    const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The function returns the complement, so it is inverted back to compare the plain sum. The
    // cast is needed because ~ widens its operand to int.
    uint16_t sum = dhcpc_checksum(words, sizeof words);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(~sum)), 0xddf2);
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    // The odd last byte counts as a word padded with zero. The expected value is written for a
    // little-endian host, where bytes 01 02 read as 0x0201: the sum is 0x0204.
    EXPECT_EQ(dhcpc_checksum(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x0003)));
}

// A valid OFFER datagram to port 68, as a server would send it.
std::vector<uint8_t> offer_datagram()
{
    dhcp_message msg;
    dhcpc_build_header(&msg, DHCPOFFER);
    msg.xid = 0x12345678;
    msg.yiaddr = ip("10.0.0.100");
    dhcpc_append_simple(msg.options, DHCP_OPT_SERVER_ID, ip("10.0.0.1"));
    std::vector<uint8_t> out(DHCP_DATAGRAM_MAX);
    int len =
        dhcpc_build_datagram(&msg, ip("10.0.0.1"), DHCP_SERVER_PORT, ip("10.0.0.100"), DHCP_CLIENT_PORT, out.data());
    // Cut to the bytes built, since the vector's size later serves as the number of bytes read.
    // The options take 12 bytes here, so the datagram has 28 + 240 + 12 = 280.
    out.resize(len);
    return out;
}

// Stores a header field in network byte order at a byte offset: 2 is the IP total length, 22 the
// UDP destination port, 24 the UDP length.
void set16(std::vector<uint8_t>& d, size_t at, uint16_t host)
{
    uint16_t net = htons(host);
    memcpy(&d[at], &net, 2);
}

// Recomputes the IP header checksum after a change of the header.
void fix_ip_checksum(std::vector<uint8_t>& d)
{
    // The field is part of the 20 bytes summed, so it has to be zero while the new sum is formed.
    d[10] = d[11] = 0;
    uint16_t sum = dhcpc_checksum(d.data(), 20);
    memcpy(&d[10], &sum, 2);
}

// -1 is a wrong IP header checksum and -2 any other refusal in this table. -3 is no return value:
// it marks an accepted datagram, for which the test works out the payload length.
struct DatagramCase {
    const char* name;
    void (*mutate)(std::vector<uint8_t>&);
    int result;
};

TEST(DhcpPacket, ReceivedDatagramsAreChecked)
{
    const DatagramCase cases[] = {
        {"valid", [](std::vector<uint8_t>&) {}, -3},
        {"UDP checksum 0 is not checked",
         [](std::vector<uint8_t>& d) {
             // In UDP over IPv4 a checksum of 0 means that none was computed. The changed payload
             // byte must therefore pass here, while the same change with a checksum present gives
             // -2.
             d[26] = d[27] = 0;
             d[40] ^= 1;
         },
         -3},
        {"wrong IP header checksum", [](std::vector<uint8_t>& d) { d[10] ^= 0xff; }, -1},
        {"wrong UDP checksum", [](std::vector<uint8_t>& d) { d[27] ^= 0xff; }, -2},
        {"payload changed", [](std::vector<uint8_t>& d) { d[40] ^= 1; }, -2},
        {"too short", [](std::vector<uint8_t>& d) { d.resize(27); }, -2},
        {"total length above bytes read", [](std::vector<uint8_t>& d) { d.resize(d.size() - 1); }, -2},
        {"not UDP",
         [](std::vector<uint8_t>& d) {
             d[9] = 6;
             // Without a new header checksum the result would be -1, and the protocol check would
             // not be what is tested.
             fix_ip_checksum(d);
         },
         -2},
        {"IP options",
         [](std::vector<uint8_t>& d) {
             // Version 4 with a header of six 32-bit words, so 24 bytes instead of the 20 that the
             // fixed offsets assume.
             d[0] = 0x46;
             fix_ip_checksum(d);
         },
         -2},
        {"to another port", [](std::vector<uint8_t>& d) { set16(d, 22, 67); }, -2},
        {"UDP length off", [](std::vector<uint8_t>& d) { set16(d, 24, static_cast<uint16_t>(d.size() - 21)); }, -2},
        {"total length above 576",
         [](std::vector<uint8_t>& d) {
             // Both lengths agree with the 600 bytes, 580 being 600 less the IP header, so no
             // mismatch between them explains the refusal.
             d.resize(600);
             set16(d, 2, 600);
             set16(d, 24, 580);
             fix_ip_checksum(d);
         },
         -2},
        {"no magic cookie",
         [](std::vector<uint8_t>& d) {
             // First byte of the cookie, which follows 236 bytes of fixed fields. The UDP checksum
             // is set to 0 so that the change is not refused for its checksum instead.
             d[28 + 236] = 0;
             d[26] = d[27] = 0;
         },
         -2},
        {"shorter than the fixed fields",
         [](std::vector<uint8_t>& d) {
             // 100 bytes of message, fewer than the 236 before the cookie. The IP length 128 and
             // UDP length 108 are made to match, and both checksums are dealt with, so the short
             // message itself is the fault.
             d.resize(28 + 100);
             set16(d, 2, 128);
             set16(d, 24, 108);
             d[26] = d[27] = 0;
             fix_ip_checksum(d);
         },
         -2},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> d = offer_datagram();
        c.mutate(d);
        dhcp_message msg;
        // Worked out after the change, from the size the parser is given: 280 - 28 = 252 for the
        // untouched offer.
        int expected = c.result == -3 ? static_cast<int>(d.size() - DHCP_IP_UDP_HEADERS) : c.result;
        EXPECT_EQ(dhcpc_parse_datagram(d.data(), d.size(), &msg), expected);
        if (c.result == -3) {
            EXPECT_EQ(msg.xid, 0x12345678u);
            EXPECT_NE(dhcpc_find_option(&msg, DHCP_OPT_SERVER_ID), nullptr);
        }
    }
}

TEST(DhcpPacket, BroadcastDatagramHasValidHeaders)
{
    dhcp_message msg = discover(0);
    uint8_t out[DHCP_DATAGRAM_MAX];
    int len = dhcpc_build_datagram(&msg, INADDR_ANY, DHCP_CLIENT_PORT, INADDR_BROADCAST, DHCP_SERVER_PORT, out);
    // 20 bytes of IP header, 8 of UDP header, 240 up to the end of the cookie and 44 of options.
    // The UDP length below leaves out the IP header: 292.
    EXPECT_EQ(len, 312);
    EXPECT_EQ(out[0], 0x45);
    EXPECT_EQ(out[8], 64);
    EXPECT_EQ(dhcpc_checksum(out, 20), 0); // a valid header sums to zero
    EXPECT_EQ((out[24] << 8) | out[25], 292);
}

TEST(DhcpLease, RenewalAndRebindingTimesHalveTheTimeLeft)
{
    // t1 is half the lease and t2 seven eighths of it: 3600 * 7 / 8 = 3150.
    dhcpc_lease_timers timers = dhcpc_lease_start(3600);
    EXPECT_EQ(timers.t1, 1800u);
    EXPECT_EQ(timers.t2, 3150u);
    std::vector<uint64_t> renewals{timers.t1};
    // Each step moves t1 forward by half the time left to t2, rounded down: 1800 + 1350 / 2 =
    // 2475, then 2475 + 675 / 2 = 2812. It ends at 3149, where half of the one second left is 0.
    while (dhcpc_lease_step(timers, timers.t1, timers.t2))
        renewals.push_back(timers.t1);
    EXPECT_EQ(std::vector<uint64_t>(renewals.begin(), renewals.begin() + 5),
              (std::vector<uint64_t>{1800, 2475, 2812, 2981, 3065}));
    EXPECT_EQ(renewals.back(), 3149u);
    std::vector<uint64_t> rebinds{timers.t2};
    // The same halving from t2 towards the end of the lease: 3150 + 450 / 2 = 3375, and so on to
    // 3599.
    while (dhcpc_lease_step(timers, timers.t2, timers.lease))
        rebinds.push_back(timers.t2);
    EXPECT_EQ(rebinds[1], 3375u);
    EXPECT_EQ(rebinds.back(), 3599u);

    // Long leases keep their times in 64 bits; an infinite one is never renewed.
    dhcpc_lease_timers long_lease = dhcpc_lease_start(0xF0000000u);
    // Multiplying by 7 before the division does not fit in 32 bits, so the expected value is
    // computed in 64.
    EXPECT_EQ(long_lease.t2, 0xF0000000ull * 7 / 8);
    EXPECT_EQ(dhcpc_first_renewal(100, long_lease), 100 + 0x78000000ll);
    // The first argument is the time the lease began, so the renewal is due at 100 + 1800.
    EXPECT_EQ(dhcpc_first_renewal(100, dhcpc_lease_start(3600)), 1900);
    EXPECT_EQ(dhcpc_first_renewal(100, dhcpc_lease_start(DHCP_LEASE_INFINITE)), DHCP_NEVER);
}

TEST(DhcpLease, AddressTextsJoinWholeAddresses)
{
    // 14 data bytes hold three whole addresses and two bytes left over, which must not appear in
    // the text.
    uint8_t option[2 + 14] = {6, 14, 10, 0, 0, 1, 10, 0, 0, 2, 10, 0, 0, 3, 9, 9};
    char text[64];
    EXPECT_TRUE(dhcpc_address_text(option + 2, text, sizeof text));
    EXPECT_STREQ(text, "10.0.0.1 10.0.0.2 10.0.0.3");
    // The length is read from the byte before the data. 3 is less than one address, so the call
    // fails and clears the text of the call before.
    option[1] = 3;
    EXPECT_FALSE(dhcpc_address_text(option + 2, text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(dhcpc_address_text(nullptr, text, sizeof text));
}

TEST(DhcpSettings, WirelessStartDelayTakesWholeSecondsAndKeepsItsDefaultOtherwise)
{
    // Whole seconds from 0 to 86400 are taken. A value above that, a negative one, an empty text
    // or trailing letters give the default of 5, as an unset variable does.
    const struct {
        const char* value; // nullptr: not set
        int seconds;
    } cases[] = {
        {nullptr, 5}, {"", 5}, {"0", 0}, {"3600", 3600}, {"86400", 86400}, {"86401", 5}, {"-1", 5}, {"2s", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv(DHCP_WIRELESS_START_DELAY_SETTING, c.value, 1);
        else
            unsetenv(DHCP_WIRELESS_START_DELAY_SETTING);
        EXPECT_EQ(dhcpc_wireless_start_delay(), c.seconds);
    }
    // Leaves later tests in this process with the default delay.
    unsetenv(DHCP_WIRELESS_START_DELAY_SETTING);
}

} // namespace
