// STUN client (RFC 3489): one binding request that learns the public
// address and port a socket is seen from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

namespace stun {

constexpr int kDefaultPort = 3478;

// Resolves "host" or "host:port" (default port 3478) to an IPv4 address.
bool parseServerName(const char* name, sockaddr_in& server);

// True when the datagram has the shape of a STUN message (a receive loop
// that shares its socket with STUN tells the answers apart with this).
bool isStunMessage(const void* data, size_t len);

struct BindOptions {
    int timeoutMs = 3000;   // whole wait, retransmissions included
    int firstRetryMs = 100; // doubled after each retransmission, up to 1600
    // The socket is read by a receive loop that hands STUN answers to
    // deliverAnswer(); the request then waits for that hand-over.
    bool serviced = false;
};

// Sends a binding request from sock to server and waits for its answer.
// sock < 0: a socket of its own bound to localPort (0: any), closed again.
// Returns sock when it was given (0 when the client used its own socket) and
// fills mapped; -1 on failure (no answer, an error answer, a socket error).
int bindingRequest(int sock, int localPort, const sockaddr_in& server, sockaddr_in& mapped,
                   const BindOptions& options = BindOptions());

// Hands a datagram read on a serviced socket to the request waiting for it;
// true when it was the answer of a pending request (from its server).
bool deliverAnswer(const void* data, size_t len, const sockaddr_in& from);

} // namespace stun
