// DHCP messages (RFC 2131), options (RFC 2132) and the client's sockets.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    DHCP_BOOTREQUEST = 1,
    DHCP_BOOTREPLY = 2,
};

enum : uint8_t {
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPDECLINE = 4,
    DHCPACK = 5,
    DHCPNAK = 6,
    DHCPRELEASE = 7,
    DHCPINFORM = 8,
};

enum : uint8_t {
    DHCP_OPT_PAD = 0,
    DHCP_OPT_SUBNET = 1,
    DHCP_OPT_ROUTER = 3,
    DHCP_OPT_DNS = 6,
    DHCP_OPT_REQUESTED_IP = 50,
    DHCP_OPT_LEASE_TIME = 51,
    DHCP_OPT_OVERLOAD = 52,
    DHCP_OPT_MESSAGE_TYPE = 53,
    DHCP_OPT_SERVER_ID = 54,
    DHCP_OPT_PARAM_LIST = 55,
    DHCP_OPT_VENDOR_CLASS = 60,
    DHCP_OPT_CLIENT_ID = 61,
    DHCP_OPT_END = 255,
};

constexpr int DHCP_CLIENT_PORT = 68;
constexpr int DHCP_SERVER_PORT = 67;
constexpr size_t DHCP_OPTIONS_LEN = 308;
constexpr size_t DHCP_FIXED_LEN = 240;    // everything before the options
constexpr size_t DHCP_DATAGRAM_MAX = 576; // IPv4 + UDP + DHCP
constexpr size_t DHCP_IP_UDP_HEADERS = 28;
constexpr uint32_t DHCP_MAGIC_COOKIE = 0x63538263; // 99.130.83.99 as it lies in memory

#pragma pack(push, 1)
struct dhcp_message {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint32_t cookie;
    uint8_t options[DHCP_OPTIONS_LEN];
};
#pragma pack(pop)
static_assert(sizeof(dhcp_message) == 548, "DHCP message size");
static_assert(offsetof(dhcp_message, xid) == 4, "xid offset");
static_assert(offsetof(dhcp_message, ciaddr) == 12, "ciaddr offset");
static_assert(offsetof(dhcp_message, chaddr) == 28, "chaddr offset");
static_assert(offsetof(dhcp_message, sname) == 44, "sname offset");
static_assert(offsetof(dhcp_message, file) == 108, "file offset");
static_assert(offsetof(dhcp_message, cookie) == 236, "cookie offset");
static_assert(offsetof(dhcp_message, options) == DHCP_FIXED_LEN, "options offset");

// Option value types; the table's flags byte holds the type in its low 4 bits.
enum : uint8_t {
    OPTION_IP = 1,
    OPTION_IP_PAIR = 2,
    OPTION_STRING = 3,
    OPTION_BOOLEAN = 4,
    OPTION_U8 = 5,
    OPTION_U16 = 6,
    OPTION_S16 = 7,
    OPTION_U32 = 8,
    OPTION_S32 = 9,
    OPTION_TYPE_MASK = 0x0F,
    OPTION_REQ = 0x10,  // asked for in the parameter request list
    OPTION_LIST = 0x20, // may hold several values
};

struct dhcp_option {
    char name[10];
    uint8_t flags;
    uint8_t code;
};

// 28 options, then an entry of code 0.
extern const dhcp_option dhcp_option_table[];
// Length of one value of an option type (index = type).
extern const uint8_t dhcp_option_lengths[];

// One client run's configuration, filled when the run starts.
struct dhcpc_config {
    char interface[32];
    uint8_t clientid[9];     // option 61: code, length 7, hardware type 1, MAC
    uint8_t vendorclass[17]; // option 60: code, length 15, text
    int ifindex;
    uint8_t mac[6];
    int discover_count;
    int discover_interval;
};

void dhcpc_build_header(dhcp_message* msg, uint8_t type);
void dhcpc_build_message(const dhcpc_config* cfg, dhcp_message* msg, uint8_t type);
// `option` is code, length, data. Returns the bytes appended, 0 when it does not fit.
int dhcpc_append_option(uint8_t* options, const uint8_t* option);
// Returns the bytes appended, 0 for a code not in the table.
int dhcpc_append_simple(uint8_t* options, uint8_t code, uint32_t value);
void dhcpc_append_param_list(dhcp_message* msg);
int dhcpc_options_end(const uint8_t* options);
// Returns the option's data (its length is the byte before it), or null.
const uint8_t* dhcpc_find_option(const dhcp_message* msg, uint8_t code);

int dhcpc_discover(const dhcpc_config* cfg, uint32_t xid, uint32_t requested);
int dhcpc_request_offer(const dhcpc_config* cfg, uint32_t xid, uint32_t server, uint32_t requested);
int dhcpc_request_renew(const dhcpc_config* cfg, uint32_t xid, uint32_t server, uint32_t ciaddr);

// Length of the options part a broadcast datagram carries: END and 1 to 4 zero bytes.
int dhcpc_sent_options_len(const dhcp_message* msg);
// Builds the IPv4/UDP datagram of a broadcast into `out` (576 bytes); returns its length.
int dhcpc_build_datagram(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port,
                         uint8_t* out);
int dhcpc_send_raw(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port,
                   const uint8_t* dst_mac, int ifindex);
int dhcpc_send_udp(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port);
// Checks one received IPv4 datagram and copies its DHCP part into `msg`; the UDP
// checksum is checked unless `check_udp` is false (the kernel has not filled it yet).
// Returns the DHCP part's length, -1 for a bad IP header checksum, -2 for any other fault.
int dhcpc_parse_datagram(const uint8_t* data, size_t len, dhcp_message* msg, bool check_udp = true);
int dhcpc_read_raw(dhcp_message* msg, int fd);
int dhcpc_read_udp(dhcp_message* msg, int fd);
int dhcpc_open_raw(int ifindex);
int dhcpc_open_udp(uint32_t ip, int port, const char* ifname);
int dhcpc_query_interface(const char* ifname, int* ifindex, uint32_t* addr, uint8_t* mac);
uint32_t dhcpc_make_xid();
uint16_t dhcpc_checksum(const void* data, size_t count);
