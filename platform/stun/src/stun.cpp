/*
 * Learns a socket's public address by sending one 20-byte request with a random id, repeated with
 * growing waits until an answer or the deadline. bindingRequest() sets up the Request and
 * exchange() drives the sending. The answer is either read straight from the socket or, on a
 * serviced socket, handed in by deliverAnswer() on another thread. In that second case the list of
 * pending requests, its mutex and the condition variable connect the two threads, and the request
 * has to be listed before the first send. Both ways match and parse the datagram through
 * answers().
 */
#include <stun/stun.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

namespace stun {
namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr size_t kHeaderLen = 20;
constexpr size_t kIdLen = 16;
constexpr int kMaxRetryMs = 1600;

using Clock = std::chrono::steady_clock;

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Lives on the stack of bindingRequest(). For a serviced socket s_pending holds a pointer to it,
// and the fields below are then written under s_pendingMutex.
struct Request {
    uint8_t id[kIdLen];
    sockaddr_in server;
    // Filled by whoever reads the answer.
    bool answered = false;
    // Separate from answered: an error answer sets answered but leaves this false, which ends the
    // wait at once as a failure.
    bool ok = false;
    sockaddr_in mapped{};
};

// Requests waiting for an answer read by a receive loop.
std::mutex s_pendingMutex;
std::condition_variable s_pendingCond;
std::list<Request*> s_pending;

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Reads the MAPPED-ADDRESS of a binding answer; false for anything else.
bool parseAnswer(const uint8_t* msg, size_t len, Request& req)
{
    uint16_t type = get16(msg);
    if (type == kBindingError) {
        req.ok = false;
        return true;
    }
    if (type != kBindingResponse)
        return false;
    const uint8_t* attr = msg + kHeaderLen;
    const uint8_t* end = msg + len;
    // Stays false unless a usable address is found, yet the function still returns true, so a
    // response without one fails the request immediately instead of letting it run into the
    // timeout.
    req.ok = false;
    while (end - attr >= 4) {
        uint16_t atype = get16(attr);
        uint16_t alen = get16(attr + 2);
        const uint8_t* value = attr + 4;
        // An attribute that claims more bytes than remain ends the scan before its value is read.
        if (alen > end - value)
            break;
        // Eight bytes hold an unused byte, the family (0x01 is IPv4), the port and the address.
        // Port and address are already in network order, so they are copied unconverted.
        if (atype == kMappedAddress && alen >= 8 && value[1] == 0x01) {
            req.mapped = sockaddr_in{};
            req.mapped.sin_family = AF_INET;
            std::memcpy(&req.mapped.sin_port, value + 2, 2);
            std::memcpy(&req.mapped.sin_addr.s_addr, value + 4, 4);
            req.ok = true;
            break;
        }
        // Values are padded to 4 bytes: a length of 5 advances by 8. isStunMessage() has checked
        // that the body is a multiple of 4, so the padded step cannot pass end.
        attr = value + ((alen + 3u) & ~3u);
    }
    return true;
}

// True when the datagram answers req (its id, from its server); fills req.
bool answers(const void* data, size_t len, const sockaddr_in& from, Request& req)
{
    if (!isStunMessage(data, len) || !sameEndpoint(from, req.server))
        return false;
    const uint8_t* msg = static_cast<const uint8_t*>(data);
    if (std::memcmp(msg + 4, req.id, kIdLen) != 0)
        return false;
    return parseAnswer(msg, len, req);
}

bool sendRequest(int sock, const Request& req)
{
    uint8_t msg[kHeaderLen] = {uint8_t(kBindingRequest >> 8), uint8_t(kBindingRequest & 0xff), 0, 0};
    std::memcpy(msg + 4, req.id, kIdLen);
    return ::sendto(sock, msg, sizeof(msg), 0, reinterpret_cast<const sockaddr*>(&req.server), sizeof(req.server)) ==
           ssize_t(sizeof(msg));
}

// Reads the socket itself until the answer comes or waitMs pass.
bool readAnswer(int sock, Request& req, int waitMs)
{
    // A fixed deadline, so unrelated datagrams, which are read and dropped here, do not prolong
    // the wait.
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    uint8_t buf[1500];
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0)
            return false;
        pollfd pfd{sock, POLLIN, 0};
        int n = ::poll(&pfd, 1, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sockaddr_in from{};
        socklen_t flen = sizeof(from);
        ssize_t got = ::recvfrom(sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (got > 0 && answers(buf, size_t(got), from, req)) {
            req.answered = true;
            return true;
        }
    }
}

// Waits for a receive loop to hand over the answer.
bool awaitAnswer(Request& req, int waitMs)
{
    std::unique_lock<std::mutex> lock(s_pendingMutex);
    // The predicate is tested under the lock before sleeping, so an answer delivered between the
    // send and this call is not missed.
    return s_pendingCond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return req.answered; });
}

class PendingEntry {
public:
    explicit PendingEntry(Request& req) : m_req(req)
    {
        std::lock_guard<std::mutex> lock(s_pendingMutex);
        s_pending.push_back(&req);
    }
    // Once this has taken the lock and removed the pointer, deliverAnswer() can no longer reach
    // the Request, which is about to go out of scope.
    ~PendingEntry()
    {
        std::lock_guard<std::mutex> lock(s_pendingMutex);
        s_pending.remove(&m_req);
    }

private:
    Request& m_req;
};

int openSocket(int localPort)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(localPort));
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

bool exchange(int sock, Request& req, const BindOptions& options)
{
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    // At least 1, because a wait of 0 would stay 0 when doubled and requests would be sent without
    // pause.
    int retry = std::max(1, options.firstRetryMs);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0 || !sendRequest(sock, req))
            return false;
        // With the defaults, requests go out at about 0, 100, 300, 700 and 1500 ms; the last wait
        // is cut from 1600 to the 1500 ms left. The id stays the same, so a late answer to an
        // earlier send still counts.
        int wait = std::min(retry, left);
        bool got = options.serviced ? awaitAnswer(req, wait) : readAnswer(sock, req, wait);
        if (got)
            return req.ok;
        retry = std::min(retry * 2, kMaxRetryMs);
    }
}

} // namespace

bool parseServerName(const char* name, sockaddr_in& server)
{
    if (!name || !*name)
        return false;
    std::string host(name);
    int port = kDefaultPort;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char* end = nullptr;
        long value = std::strtol(digits.c_str(), &end, 10);
        // The range check also rejects numbers too big for strtol, which returns LONG_MAX or
        // LONG_MIN for them.
        if (digits.empty() || *end || value < 1 || value > 65535)
            return false;
        port = int(value);
        host.erase(colon);
    }
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    server.sin_port = htons(uint16_t(port));
    ::freeaddrinfo(found);
    return true;
}

bool isStunMessage(const void* data, size_t len)
{
    if (!data || len < kHeaderLen)
        return false;
    const uint8_t* msg = static_cast<const uint8_t*>(data);
    // The two top bits of a STUN type are 0 (RTP starts with version 2, SIP with text).
    if (msg[0] & 0xc0)
        return false;
    size_t bodyLen = get16(msg + 2);
    // The length field must account for the datagram exactly: a body of 8 needs 28 bytes in all.
    return bodyLen % 4 == 0 && bodyLen + kHeaderLen == len;
}

int bindingRequest(int sock, int localPort, const sockaddr_in& server, sockaddr_in& mapped, const BindOptions& options)
{
    Request req;
    req.server = server;
    if (::getrandom(req.id, sizeof(req.id), 0) != ssize_t(sizeof(req.id)))
        return -1;
    bool own = sock < 0;
    int used = own ? openSocket(localPort) : sock;
    if (used < 0)
        return -1;
    bool ok;
    // A socket opened here has no receive loop, so serviced is ignored for it and the client reads
    // the answer itself.
    if (options.serviced && !own) {
        PendingEntry entry(req);
        ok = exchange(used, req, options);
    } else {
        BindOptions self = options;
        self.serviced = false;
        ok = exchange(used, req, self);
    }
    if (own)
        ::close(used);
    if (!ok)
        return -1;
    mapped = req.mapped;
    return own ? 0 : sock;
}

bool deliverAnswer(const void* data, size_t len, const sockaddr_in& from)
{
    std::lock_guard<std::mutex> lock(s_pendingMutex);
    for (Request* req : s_pending) {
        // Answered requests are skipped, so a second answer caused by a retransmission returns
        // false and cannot change a result that exchange() reads after releasing the lock.
        if (!req->answered && answers(data, len, from, *req)) {
            req->answered = true;
            // Several requests can wait on the one condition variable; each wakes and checks its
            // own answered flag.
            s_pendingCond.notify_all();
            return true;
        }
    }
    return false;
}

} // namespace stun
