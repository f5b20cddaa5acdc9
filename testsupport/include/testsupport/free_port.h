// Loopback ports for the peers a test starts.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

enum class Transport {
    Udp,
    Tcp,
    UdpAndTcp
};

// A port of 127.0.0.1 that the kernel handed out and that a bind of each asked
// transport took; 0 when none could be had. The port is free again on return,
// so a peer that fails to bind it may have lost it to another process.
uint16_t freePort(Transport transport = Transport::Udp);

// 127.0.0.1:port.
sockaddr_in loopbackAddress(uint16_t port);

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to 127.0.0.1:port, any
// free port for 0; -1 when it cannot be had.
int loopbackSocket(int type, uint16_t port = 0);
// The local port a socket is bound to; 0 when it has none.
uint16_t localPort(int sock);

// Whether some process has a socket bound to the local port: for UDP any
// socket, for TCP a listening one (read from /proc/net, so the look does
// not take the port from the peer that is about to bind it).
bool portInUse(uint16_t port, Transport transport);
// Whether process pid holds a socket of that port (as portInUse counts them):
// tells a peer that bound its port from one that lost it to another process.
bool portBoundBy(pid_t pid, uint16_t port, Transport transport);
// Whether a peer's output says a bind failed on a port in use: the peer lost
// a port freePort() gave it to another process, and may start on another.
bool saysPortTaken(const std::string& output);

// What one try to start a peer on the free ports it picked came to.
enum class PortTry {
    Ready,
    Failed,
    // The peer lost a port to another process (saysPortTaken).
    Taken
};
// Runs `tryPorts` again, on ports it picks anew, while it comes to Taken, up
// to five tries; whether a try came to Ready.
bool startOnFreePorts(const std::function<PortTry()>& tryPorts);

} // namespace testsupport
