/*
 * Builds, sends, receives and checks DHCP client messages over Linux packet and UDP sockets. An
 * outgoing message starts in dhcpc_build_header, which zeroes it and sets the END that later
 * appends move along, so the header must come first. Discovery, the request for an offer and a
 * renewal without a known server are broadcast inside hand-made IPv4 and UDP headers; a renewal to
 * a known server uses an ordinary UDP socket. Raw reads go the reverse way: kernel checksum
 * status, header checks, then the DHCP part. Addresses stay in network order throughout, while
 * ports are in host order until stored.
 */
#include "dhcp_packet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

// A code missing here cannot be sent by dhcpc_append_simple, and code 0 ends both loops over the
// table. Row order is wire order for the request list: the nine OPTION_REQ rows go out as 1, 3, 6,
// 12, 15, 28, 40, 41, 42.
const dhcp_option dhcp_option_table[] = {
    {"subnet", OPTION_IP | OPTION_REQ, 0x01},
    {"timezone", OPTION_S32, 0x02},
    {"router", OPTION_IP | OPTION_LIST | OPTION_REQ, 0x03},
    {"timesvr", OPTION_IP | OPTION_LIST, 0x04},
    {"namesvr", OPTION_IP | OPTION_LIST, 0x05},
    {"dns", OPTION_IP | OPTION_LIST | OPTION_REQ, 0x06},
    {"logsvr", OPTION_IP | OPTION_LIST, 0x07},
    {"cookiesvr", OPTION_IP | OPTION_LIST, 0x08},
    {"lprsvr", OPTION_IP | OPTION_LIST, 0x09},
    {"hostname", OPTION_STRING | OPTION_REQ, 0x0c},
    {"bootsize", OPTION_U16, 0x0d},
    {"domain", OPTION_STRING | OPTION_REQ, 0x0f},
    {"swapsvr", OPTION_IP, 0x10},
    {"rootpath", OPTION_STRING, 0x11},
    {"ipttl", OPTION_U8, 0x17},
    {"mtu", OPTION_U16, 0x1a},
    {"broadcast", OPTION_IP | OPTION_REQ, 0x1c},
    {"nisdomain", OPTION_STRING | OPTION_REQ, 0x28},
    {"nissrv", OPTION_IP | OPTION_LIST | OPTION_REQ, 0x29},
    {"ntpsrv", OPTION_IP | OPTION_LIST | OPTION_REQ, 0x2a},
    {"wins", OPTION_IP | OPTION_LIST, 0x2c},
    {"requestip", OPTION_IP, 0x32},
    {"lease", OPTION_U32, 0x33},
    {"dhcptype", OPTION_U8, 0x35},
    {"serverid", OPTION_IP, 0x36},
    {"message", OPTION_STRING, 0x38},
    {"tftp", OPTION_STRING, 0x42},
    {"bootfile", OPTION_STRING, 0x43},
    {"", 0x00, 0x00},
};

// Rows must follow the OPTION_ type numbers, as the low four flag bits are the index: subnet's
// flags 0x11 give index 1 and so 4 bytes.
const uint8_t dhcp_option_lengths[] = {
    0, // no type 0
    4, // OPTION_IP
    8, // OPTION_IP_PAIR
    1, // OPTION_STRING
    1, // OPTION_BOOLEAN
    1, // OPTION_U8
    2, // OPTION_U16
    2, // OPTION_S16
    4, // OPTION_U32
    4, // OPTION_S32
};

namespace {

const uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Room for code, length and END behind the option's data.
constexpr int kOptionRoom = static_cast<int>(DHCP_OPTIONS_LEN) - 4;

#pragma pack(push, 1)
struct udp_dhcp_datagram {
    iphdr ip;
    udphdr udp;
    dhcp_message data;
};
#pragma pack(pop)
static_assert(offsetof(udp_dhcp_datagram, udp) == 20, "UDP header offset");
static_assert(offsetof(udp_dhcp_datagram, data) == DHCP_IP_UDP_HEADERS, "DHCP offset");
static_assert(sizeof(udp_dhcp_datagram) == DHCP_DATAGRAM_MAX, "datagram size");

// The UDP checksum over the pseudo header: the IP header zeroed except protocol,
// addresses and a total length holding the UDP length.
uint16_t udp_checksum(const udp_dhcp_datagram& packet, size_t udp_len)
{
    udp_dhcp_datagram pseudo;
    memcpy(&pseudo, &packet, sizeof pseudo);
    // A sum of 16-bit words is the same in any order, so the length may sit in tot_len although
    // the real pseudo header has it elsewhere. Working on a copy leaves the caller's header as it
    // is.
    memset(&pseudo.ip, 0, sizeof pseudo.ip);
    pseudo.ip.protocol = IPPROTO_UDP;
    pseudo.ip.saddr = packet.ip.saddr;
    pseudo.ip.daddr = packet.ip.daddr;
    pseudo.ip.tot_len = htons(static_cast<uint16_t>(udp_len));
    pseudo.udp.check = 0;
    return dhcpc_checksum(&pseudo, sizeof pseudo.ip + udp_len);
}

int bind_packet_socket(int fd, int ifindex, const uint8_t* mac)
{
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_IP);
    addr.sll_ifindex = ifindex;
    if (mac) {
        addr.sll_halen = 6;
        memcpy(addr.sll_addr, mac, 6);
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

void fill_ifreq(ifreq& req, const char* ifname)
{
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
}

} // namespace

void dhcpc_build_header(dhcp_message* msg, uint8_t type)
{
    memset(msg, 0, sizeof *msg);
    switch (type) {
    case DHCPOFFER:
    case DHCPACK:
    case DHCPNAK: msg->op = DHCP_BOOTREPLY; break;
    default: msg->op = DHCP_BOOTREQUEST; break;
    }
    msg->htype = 1;
    msg->hlen = 6;
    msg->cookie = DHCP_MAGIC_COOKIE;
    // END has to be in place before the first append: in an all-zero area dhcpc_options_end would
    // walk 308 pads and the append would refuse. Afterwards the options read 53, 1, type, END.
    msg->options[0] = DHCP_OPT_END;
    dhcpc_append_simple(msg->options, DHCP_OPT_MESSAGE_TYPE, type);
}

// The configuration holds client id and vendor class as finished options. With the message type
// they fill 3 + 9 + 17 = 29 bytes, so END then lies at index 29.
void dhcpc_build_message(const dhcpc_config* cfg, dhcp_message* msg, uint8_t type)
{
    dhcpc_build_header(msg, type);
    memcpy(msg->chaddr, cfg->mac, 6);
    dhcpc_append_option(msg->options, cfg->clientid);
    dhcpc_append_option(msg->options, cfg->vendorclass);
}

// Steps from option to option by the length bytes instead of searching for 255, which may also
// occur inside an option's data. For 53, 1, 1, 255 it goes from 0 to 3 and stops.
int dhcpc_options_end(const uint8_t* options)
{
    int i = 0;
    while (i < static_cast<int>(DHCP_OPTIONS_LEN) && options[i] != DHCP_OPT_END) {
        if (options[i] == DHCP_OPT_PAD)
            i++;
        else if (i + 1 < static_cast<int>(DHCP_OPTIONS_LEN))
            i += options[i + 1] + 2;
        else
            break;
    }
    // Without an END this can be 308 or more, because the last length is added before the bound is
    // tested, so the result must be compared with the area's size before writing there.
    return i;
}

int dhcpc_append_option(uint8_t* options, const uint8_t* option)
{
    int end = dhcpc_options_end(options);
    int len = option[1];
    // kOptionRoom is 304. With END at 300 an option of 4 data bytes still fits and the new END
    // lands at 306; with END at 301 it is refused and the area stays unchanged.
    if (end + len > kOptionRoom)
        return 0;
    memcpy(options + end, option, len + 2);
    options[end + len + 2] = DHCP_OPT_END;
    return len + 2;
}

// The table entry's type decides how many bytes of the value are sent: 1 for the message type, 4
// for an address. Longer types, such as an address pair, give 0. Values over one byte are copied
// as they lie in memory, so an address must come in network order.
int dhcpc_append_simple(uint8_t* options, uint8_t code, uint32_t value)
{
    for (const dhcp_option* entry = dhcp_option_table; entry->code; entry++) {
        if (entry->code != code)
            continue;
        uint8_t length = dhcp_option_lengths[entry->flags & OPTION_TYPE_MASK];
        if (length > sizeof value)
            return 0;
        uint8_t option[2 + sizeof value] = {code, length};
        if (length == 1)
            option[2] = static_cast<uint8_t>(value);
        else
            memcpy(option + 2, &value, length);
        return dhcpc_append_option(options, option);
    }
    return 0;
}

void dhcpc_append_param_list(dhcp_message* msg)
{
    uint8_t codes[DHCP_OPTIONS_LEN];
    int count = 0;
    for (const dhcp_option* entry = dhcp_option_table; entry->code; entry++)
        if (entry->flags & OPTION_REQ)
            codes[count++] = entry->code;
    int end = dhcpc_options_end(msg->options);
    // The 3 are code, length and END. A list that does not fit is left out without any sign to the
    // caller.
    if (end + count + 3 > static_cast<int>(DHCP_OPTIONS_LEN))
        return;
    msg->options[end] = DHCP_OPT_PARAM_LIST;
    msg->options[end + 1] = static_cast<uint8_t>(count);
    memcpy(msg->options + end + 2, codes, count);
    msg->options[end + 2 + count] = DHCP_OPT_END;
}

// Reads the options area first and then, if an overload option said so, the file and sname fields;
// an overload value of 3 names both, file before sname. These fields are entered only from an END,
// so an area that runs out without one ends the search.
const uint8_t* dhcpc_find_option(const dhcp_message* msg, uint8_t code)
{
    enum {
        FILE_FIELD = 1,
        SNAME_FIELD = 2
    };
    const uint8_t* field = msg->options;
    int left = static_cast<int>(DHCP_OPTIONS_LEN);
    int overload = 0;
    // Marks the fields already entered, so that an overload option inside one of them cannot send
    // the search round again.
    int scanned = 0;
    int i = 0;
    while (left > 0) {
        uint8_t c = field[i];
        if (c == DHCP_OPT_PAD) {
            i++;
            left--;
            continue;
        }
        if (c == DHCP_OPT_END) {
            if ((overload & FILE_FIELD) && !(scanned & FILE_FIELD)) {
                scanned |= FILE_FIELD;
                field = msg->file;
                left = sizeof msg->file;
            } else if ((overload & SNAME_FIELD) && !(scanned & SNAME_FIELD)) {
                scanned |= SNAME_FIELD;
                field = msg->sname;
                left = sizeof msg->sname;
            } else {
                return nullptr;
            }
            i = 0;
            continue;
        }
        if (left < 2)
            return nullptr;
        int len = field[i + 1];
        // The whole option is charged before its data is touched, so a returned pointer has all
        // its data inside the field.
        left -= 2 + len;
        if (left < 0)
            return nullptr;
        if (c == code)
            return field + i + 2;
        if (c == DHCP_OPT_OVERLOAD && len >= 1)
            overload |= field[i + 2];
        i += 2 + len;
    }
    return nullptr;
}

// Cuts the bytes used, END included, down to a multiple of 4 and adds 4. END at 40 gives 40 + 5 -
// 1 = 44 with three zeros behind it; END at 39 gives 39 + 5 - 0 = 44 with four.
int dhcpc_sent_options_len(const dhcp_message* msg)
{
    int end = dhcpc_options_end(msg->options);
    return end + 5 - ((end + 1) % 4);
}

int dhcpc_build_datagram(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port,
                         uint8_t* out)
{
    udp_dhcp_datagram packet;
    memset(&packet, 0, sizeof packet);
    memcpy(&packet.data, msg, sizeof *msg);
    int opt_len = dhcpc_sent_options_len(msg);
    if (opt_len > static_cast<int>(DHCP_OPTIONS_LEN))
        opt_len = DHCP_OPTIONS_LEN;
    // Zero what follows END, as only END and padding are sent after the options.
    int end = dhcpc_options_end(msg->options);
    if (end + 1 < static_cast<int>(DHCP_OPTIONS_LEN))
        memset(packet.data.options + end + 1, 0, DHCP_OPTIONS_LEN - end - 1);
    // With END at 40 this is 8 + 240 + 44 = 292, and the whole datagram is 312 bytes.
    size_t udp_len = sizeof packet.udp + DHCP_FIXED_LEN + opt_len;
    size_t total = sizeof packet.ip + udp_len;

    packet.ip.saddr = src_ip;
    packet.ip.daddr = dst_ip;
    packet.udp.source = htons(static_cast<uint16_t>(src_port));
    packet.udp.dest = htons(static_cast<uint16_t>(dst_port));
    packet.udp.len = htons(static_cast<uint16_t>(udp_len));
    // Addresses, ports, length and payload must be final here, as the checksum covers them. The
    // rest of the IP header can wait because udp_checksum blanks it in its copy.
    packet.udp.check = udp_checksum(packet, udp_len);

    packet.ip.version = IPVERSION;
    packet.ip.ihl = sizeof packet.ip >> 2;
    packet.ip.tot_len = htons(static_cast<uint16_t>(total));
    packet.ip.ttl = IPDEFTTL;
    packet.ip.protocol = IPPROTO_UDP;
    // Comes after the other header fields because it sums them; its own field is still zero from
    // the memset.
    packet.ip.check = dhcpc_checksum(&packet.ip, sizeof packet.ip);
    memcpy(out, &packet, total);
    return static_cast<int>(total);
}

int dhcpc_send_raw(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port,
                   const uint8_t* dst_mac, int ifindex)
{
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0)
        return -1;
    sockaddr_ll dest{};
    dest.sll_family = AF_PACKET;
    dest.sll_protocol = htons(ETH_P_IP);
    dest.sll_ifindex = ifindex;
    dest.sll_halen = 6;
    memcpy(dest.sll_addr, dst_mac, 6);
    if (bind(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0) {
        close(fd);
        return -1;
    }
    uint8_t datagram[DHCP_DATAGRAM_MAX];
    int len = dhcpc_build_datagram(msg, src_ip, src_port, dst_ip, dst_port, datagram);
    int sent = static_cast<int>(sendto(fd, datagram, len, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest));
    close(fd);
    return sent;
}

// Sends the whole 548-byte structure, zeros after END included, and leaves the headers to the
// kernel. The bind normally needs src_ip to be an address of this host.
int dhcpc_send_udp(const dhcp_message* msg, uint32_t src_ip, int src_port, uint32_t dst_ip, int dst_port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(src_port));
    local.sin_addr.s_addr = src_ip;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(dst_port));
    remote.sin_addr.s_addr = dst_ip;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0) {
        close(fd);
        return -1;
    }
    int written = static_cast<int>(write(fd, msg, sizeof *msg));
    close(fd);
    return written;
}

int dhcpc_discover(const dhcpc_config* cfg, uint32_t xid, uint32_t requested)
{
    dhcp_message msg;
    dhcpc_build_message(cfg, &msg, DHCPDISCOVER);
    msg.xid = xid;
    if (requested)
        dhcpc_append_simple(msg.options, DHCP_OPT_REQUESTED_IP, requested);
    dhcpc_append_param_list(&msg);
    return dhcpc_send_raw(&msg, INADDR_ANY, DHCP_CLIENT_PORT, INADDR_BROADCAST, DHCP_SERVER_PORT, kBroadcastMac,
                          cfg->ifindex);
}

int dhcpc_request_offer(const dhcpc_config* cfg, uint32_t xid, uint32_t server, uint32_t requested)
{
    dhcp_message msg;
    dhcpc_build_message(cfg, &msg, DHCPREQUEST);
    msg.xid = xid;
    dhcpc_append_simple(msg.options, DHCP_OPT_REQUESTED_IP, requested);
    // Option 54 names the chosen server; the others learn from the same broadcast that their
    // offers were not taken.
    dhcpc_append_simple(msg.options, DHCP_OPT_SERVER_ID, server);
    dhcpc_append_param_list(&msg);
    return dhcpc_send_raw(&msg, INADDR_ANY, DHCP_CLIENT_PORT, INADDR_BROADCAST, DHCP_SERVER_PORT, kBroadcastMac,
                          cfg->ifindex);
}

// The address goes in ciaddr and options 50 and 54 stay out, as RFC 2131 asks of a client
// extending its lease. A server of 0 broadcasts the request, so that another server may answer
// too.
int dhcpc_request_renew(const dhcpc_config* cfg, uint32_t xid, uint32_t server, uint32_t ciaddr)
{
    dhcp_message msg;
    dhcpc_build_message(cfg, &msg, DHCPREQUEST);
    msg.xid = xid;
    msg.ciaddr = ciaddr;
    dhcpc_append_param_list(&msg);
    if (server)
        return dhcpc_send_udp(&msg, ciaddr, DHCP_CLIENT_PORT, server, DHCP_SERVER_PORT);
    return dhcpc_send_raw(&msg, INADDR_ANY, DHCP_CLIENT_PORT, INADDR_BROADCAST, DHCP_SERVER_PORT, kBroadcastMac,
                          cfg->ifindex);
}

// Faults found before the DHCP part is copied leave msg untouched; a part that is too short or has
// a wrong cookie is already in msg when -2 comes back.
int dhcpc_parse_datagram(const uint8_t* data, size_t len, dhcp_message* msg, bool check_udp)
{
    udp_dhcp_datagram packet;
    memset(&packet, 0, sizeof packet);
    if (len < DHCP_IP_UDP_HEADERS || len > sizeof packet)
        return -2;
    memcpy(&packet, data, len);
    size_t total = ntohs(packet.ip.tot_len);
    // Links may pad short frames, so len may exceed the total length, but a total beyond len means
    // the datagram was cut.
    if (total > len)
        return -2;
    // 0x45 is IPv4 with a header of five 32-bit words, the one size the struct fits. The UDP
    // length must fill the rest exactly, 292 for a total of 312.
    if (packet.ip.protocol != IPPROTO_UDP || data[0] != 0x45 || total > DHCP_DATAGRAM_MAX ||
        total < DHCP_IP_UDP_HEADERS || packet.udp.dest != htons(DHCP_CLIENT_PORT) ||
        ntohs(packet.udp.len) != total - sizeof packet.ip)
        return -2;
    uint16_t check = packet.ip.check;
    packet.ip.check = 0;
    if (check != dhcpc_checksum(&packet.ip, sizeof packet.ip))
        return -1;
    packet.ip.check = check;
    // Bytes beyond the datagram stay zero, so the checksum runs over the datagram alone.
    memset(reinterpret_cast<uint8_t*>(&packet) + total, 0, sizeof packet - total);
    // A UDP checksum of 0 means the sender made none.
    if (check_udp && packet.udp.check && packet.udp.check != udp_checksum(packet, total - sizeof packet.ip))
        return -2;
    memset(msg, 0, sizeof *msg);
    size_t dhcp_len = total - DHCP_IP_UDP_HEADERS;
    memcpy(msg, &packet.data, dhcp_len);
    if (dhcp_len < DHCP_FIXED_LEN || msg->cookie != DHCP_MAGIC_COOKIE)
        return -2;
    return static_cast<int>(dhcp_len);
}

int dhcpc_read_raw(dhcp_message* msg, int fd)
{
    // A longer datagram is cut to this size and then refused by the parser, which finds a total
    // length above the bytes read.
    uint8_t datagram[DHCP_DATAGRAM_MAX];
    iovec iov{datagram, sizeof datagram};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    msghdr hdr{};
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    hdr.msg_control = control;
    hdr.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &hdr, 0);
    if (got < 0) {
        int saved = errno;
        // Half a second's rest keeps a caller that retries at once from spinning on a lasting
        // error. usleep may change errno, so it is put back.
        usleep(500000);
        errno = saved;
        return -1;
    }
    // A datagram from this host's own stack (a virtual link) may carry its UDP
    // checksum still unfilled; the kernel says so in the packet's status.
    bool checksum_ready = true;
    for (cmsghdr* c = CMSG_FIRSTHDR(&hdr); c; c = CMSG_NXTHDR(&hdr, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(c), sizeof aux);
            checksum_ready = !(aux.tp_status & TP_STATUS_CSUMNOTREADY);
        }
    }
    return dhcpc_parse_datagram(datagram, static_cast<size_t>(got), msg, checksum_ready);
}

int dhcpc_read_udp(dhcp_message* msg, int fd)
{
    memset(msg, 0, sizeof *msg);
    ssize_t got = read(fd, msg, sizeof *msg);
    if (got < 0)
        return -1;
    if (static_cast<size_t>(got) < DHCP_FIXED_LEN || msg->cookie != DHCP_MAGIC_COOKIE)
        return -2;
    if (msg->op == DHCP_BOOTREQUEST) {
        const uint8_t* vendor = dhcpc_find_option(msg, DHCP_OPT_VENDOR_CLASS);
        // The byte before the data is its length, so memcmp sees exactly seven bytes. The top flag
        // bit, in network order, asks for broadcast replies.
        if (vendor && vendor[-1] == 7 && memcmp(vendor, "MSFT 98", 7) == 0)
            msg->flags |= htons(0x8000);
    }
    return static_cast<int>(got);
}

int dhcpc_open_raw(int ifindex)
{
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0)
        return -1;
    int on = 1;
    // dhcpc_read_raw depends on PACKET_AUXDATA: without it no status arrives and it takes the
    // checksum as filled.
    if (bind_packet_socket(fd, ifindex, nullptr) < 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int dhcpc_open_udp(uint32_t ip, int port, const char* ifname)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    int on = 1;
    char device[32] = {};
    strncpy(device, ifname, IFNAMSIZ - 1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = ip;
    // Address reuse and the device both count when bind looks for a port already in use, so they
    // are set before it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) < 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Pass a null addr for an interface without an IPv4 address, since that lookup would fail and end
// the query. On failure, outputs written by earlier steps keep their new values.
int dhcpc_query_interface(const char* ifname, int* ifindex, uint32_t* addr, uint8_t* mac)
{
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0)
        return -1;
    ifreq req;
    fill_ifreq(req, ifname);
    req.ifr_addr.sa_family = AF_INET;
    bool ok = true;
    if (addr) {
        ok = ioctl(fd, SIOCGIFADDR, &req) == 0;
        if (ok)
            *addr = reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
    }
    // ifreq keeps its results in one union, so each is copied out before the next call overwrites
    // it; the name lies outside and stays valid.
    if (ok && (ok = ioctl(fd, SIOCGIFINDEX, &req) == 0))
        *ifindex = req.ifr_ifindex;
    if (ok && (ok = ioctl(fd, SIOCGIFHWADDR, &req) == 0))
        memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    close(fd);
    return ok ? 0 : -1;
}

uint32_t dhcpc_make_xid()
{
    static std::once_flag seeded;
    // Seeds rand once per process, even with several threads calling. The time is the seed if the
    // device cannot be opened or gives too few bytes.
    std::call_once(seeded, [] {
        unsigned seed = 0;
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        bool got = fd >= 0 && read(fd, &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed);
        if (fd >= 0)
            close(fd);
        srand(got ? seed : static_cast<unsigned>(time(nullptr)));
    });
    return static_cast<uint32_t>(rand());
}

// Ones' complement sum as IP and UDP use it. Words are added as they lie in memory and the result
// is stored the same way, so neither byte order needs swapping.
uint16_t dhcpc_checksum(const void* data, size_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    while (count > 1) {
        uint16_t word;
        memcpy(&word, bytes, 2);
        sum += word;
        bytes += 2;
        count -= 2;
    }
    if (count > 0) {
        uint16_t last = 0;
        memcpy(&last, bytes, 1);
        sum += last;
    }
    // One fold can carry again: 0x2fffe becomes 0x10000, then 0x0001, and the result is 0xfffe.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}
