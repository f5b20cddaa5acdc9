#include <testsupport/free_port.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

namespace {

// Whether a /proc/net table (udp, tcp, udp6, tcp6) holds the local port;
// for TCP only in the listening state.
bool tableHolds(const char* table, uint16_t port, bool listeningOnly)
{
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line); // the column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        if (!(row >> slot >> local >> remote >> state))
            continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        if (!listeningOnly || state == "0A")
            return true;
    }
    return false;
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
    const bool udp = transport != Transport::Tcp && (tableHolds("udp", port, false) || tableHolds("udp6", port, false));
    const bool tcp = transport != Transport::Udp && (tableHolds("tcp", port, true) || tableHolds("tcp6", port, true));
    switch (transport) {
    case Transport::Udp: return udp;
    case Transport::Tcp: return tcp;
    case Transport::UdpAndTcp: return udp && tcp;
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
