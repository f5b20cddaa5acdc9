/*
 * Picks loopback ports by binding sockets to them and letting go again, and finds out from /proc
 * which ports are bound and by whom. freePort() has closed its sockets when it returns, so another
 * process can take the port before the peer binds it; startOnFreePorts() answers that by running
 * the whole try again. portInUse() and portBoundBy() both rest on socketInodes(), which opens no
 * socket and so cannot get in the peer's way.
 */
#include <testsupport/free_port.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

namespace {

// The socket inodes a /proc/net table (udp, tcp, udp6, tcp6) lists for the
// local port; for TCP only those in the listening state.
std::vector<std::string> socketInodes(const char* table, uint16_t port, bool listeningOnly)
{
    std::vector<std::string> inodes;
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line); // the column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        // The columns are taken by position up to the inode; a row with fewer is skipped.
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        // 0A is the kernel's code for a listening TCP socket; without this check, a mere
        // connection from that local port would count as a server.
        if (!listeningOnly || state == "0A")
            inodes.push_back(inode);
    }
    return inodes;
}

std::vector<std::string> socketInodes(uint16_t port, Transport transport)
{
    std::vector<std::string> inodes;
    const auto add = [&](const char* table, bool listeningOnly) {
        std::vector<std::string> more = socketInodes(table, port, listeningOnly);
        inodes.insert(inodes.end(), more.begin(), more.end());
    };
    // UdpAndTcp passes both tests and gathers all four tables. The IPv6 ones matter because a
    // socket bound to :: is listed only there, even when it takes IPv4 traffic too.
    if (transport != Transport::Tcp) {
        add("udp", false);
        add("udp6", false);
    }
    if (transport != Transport::Udp) {
        add("tcp", true);
        add("tcp6", true);
    }
    return inodes;
}

} // namespace

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

int loopbackSocket(int type, uint16_t port)
{
    // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
    // port after it is closed here.
    int sock = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    sockaddr_in addr = loopbackAddress(port);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

uint16_t localPort(int sock)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool portInUse(uint16_t port, Transport transport)
{
    if (transport != Transport::UdpAndTcp)
        return !socketInodes(port, transport).empty();
    // Asked one by one, because the joined list for UdpAndTcp is already non-empty when just one
    // of the two is bound.
    return portInUse(port, Transport::Udp) && portInUse(port, Transport::Tcp);
}

bool portBoundBy(pid_t pid, uint16_t port, Transport transport)
{
    const std::vector<std::string> inodes = socketInodes(port, transport);
    if (inodes.empty())
        return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    // The folder cannot be opened when the process has gone or its descriptors may not be read;
    // either way the answer is false.
    if (!dir)
        return false;
    bool held = false;
    while (!held) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        char target[64];
        const std::string link = fds + "/" + entry->d_name;
        // readlink() adds no terminator, so the text is built from its length. Entries that are no
        // links, such as "." and "..", fail here and are passed over.
        const ssize_t len = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (len <= 0)
            continue;
        const std::string text(target, size_t(len));
        for (const std::string& inode : inodes)
            held = held || text == "socket:[" + inode + "]";
    }
    ::closedir(dir);
    return held;
}

bool saysPortTaken(const std::string& output)
{
    return output.find("Address already in use") != std::string::npos;
}

bool startOnFreePorts(const std::function<PortTry()>& tryPorts)
{
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        PortTry result = tryPorts();
        // Only a lost port is worth another try; Failed ends the loop at once.
        if (result != PortTry::Taken)
            return result == PortTry::Ready;
    }
    return false;
}

uint16_t freePort(Transport transport)
{
    const int first = transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    // The kernel's pick for one transport may be taken for the other: ask again.
    for (int attempt = 0; attempt < 32; ++attempt) {
        int sock = loopbackSocket(first, 0);
        if (sock < 0)
            return 0;
        uint16_t port = localPort(sock);
        // For UdpAndTcp the UDP socket stays open while TCP is tried on the same number, so both
        // are held at one moment before the port is given out.
        bool taken = port != 0;
        if (taken && transport == Transport::UdpAndTcp) {
            int other = loopbackSocket(SOCK_STREAM, port);
            taken = other >= 0;
            if (other >= 0)
                ::close(other);
        }
        ::close(sock);
        if (taken)
            return port;
    }
    return 0;
}

} // namespace testsupport
