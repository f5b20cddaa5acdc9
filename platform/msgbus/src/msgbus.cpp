// The messaging bus: one SOCK_SEQPACKET Unix socket per module id. A request
// and its answer travel on one connection, which the sender keeps for its
// next request to that module; a send without answer travels alone on a
// connection of its own. Each wire message is a small wire header followed by
// the frame.

#include <msgbus/msgbus.h>
#include "wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace msgbus_wire;

constexpr size_t kMaxWire = sizeof(WireHeader) + MSGBUS_MAX_PAYLOAD;
constexpr int kHelloTimeoutMs = 1000;
constexpr int kSendOnlyTimeoutMs = 1000; // hand-over limit of a send without answer
// Idle connections a process keeps to one destination for its next requests.
constexpr size_t kMaxKept = 8;
// How long an accepted connection may take to deliver its frame, unless
// MSGBUS_FRAME_TIMEOUT_ENV says otherwise. Senders write the frame right
// after connecting, so only a connection that means to hold the module waits.
constexpr int kDefaultFrameTimeoutMs = 1000;
// Connections waiting for their frame; past this the oldest makes room for
// the newest, so idle connections cannot lock senders out.
constexpr size_t kMaxWaiting = 256;
// Accepts per poll round: ready frames are served between bursts of new
// connections, so a flood of them cannot push a sender out before its turn.
constexpr int kAcceptsPerRound = 16;
// How long the listening socket rests when no descriptor is left to accept
// with, while the waiting connections are served on.
constexpr int kAcceptPauseMs = 100;
// Repeated events are logged at most once per period, with their count.
constexpr int64_t kLogPeriodMs = 1000;

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "msgbus: %s\n", line);
}

std::string bus_dir()
{
    const char* env = getenv(MSGBUS_DIR_ENV);
    if (env && *env)
        return env;
    return "/tmp/msgbus-" + std::to_string(geteuid());
}

std::string module_path(int module, const char* suffix)
{
    return bus_dir() + "/mod" + std::to_string(module) + suffix;
}

bool fill_address(sockaddr_un& addr, const std::string& path)
{
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        log_line("socket path too long: %s", path.c_str());
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool same_user(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == geteuid();
}

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A deadline in monotonic milliseconds; -1 means none.
struct Deadline {
    int64_t at;
    explicit Deadline(int timeout_ms) : at(timeout_ms < 0 ? -1 : now_ms() + timeout_ms) {}
    int remaining() const
    {
        if (at < 0)
            return -1;
        int64_t left = at - now_ms();
        return left > 0 ? int(left) : 0;
    }
};

bool wait_fd(int fd, short events, const Deadline& deadline)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, deadline.remaining());
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

bool send_wire(int fd, uint32_t kind, uint32_t load_type, const void* payload, uint32_t len, const Deadline& deadline)
{
    WireHeader head{kWireMagic, kind, load_type, len};
    iovec iov[2] = {{&head, sizeof head}, {const_cast<void*>(payload), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = len ? 2 : 1;
    for (;;) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(sizeof head + len))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && wait_fd(fd, POLLOUT, deadline))
            continue;
        return false;
    }
}

enum class Received {
    kOk,      // a well-formed message
    kClosed,  // the peer closed the connection, or the read failed
    kReset,   // the peer closed the connection with what was sent to it unread
    kRefused, // a malformed message, dropped
    kNone,    // nothing came in time, or a signal came first (errno says which)
};

// A message taken off a connection: its header, its payload in the buffer
// given to take_wire.
struct Taken {
    Received status;
    WireHeader head;
    ssize_t size;      // of the whole message
    const char* fault; // why it was refused
};

// Takes the next message whole in one read, the payload into payload, which
// has room for MSGBUS_MAX_PAYLOAD bytes. One that is shorter than its header,
// longer than a header and MSGBUS_MAX_PAYLOAD, or whose length word disagrees
// with its size is refused.
Taken take_wire(int fd, void* payload, int flags)
{
    Taken t{Received::kOk, {}, 0, nullptr};
    iovec iov[2] = {{&t.head, sizeof t.head}, {payload, MSGBUS_MAX_PAYLOAD}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    t.size = recvmsg(fd, &msg, flags | MSG_TRUNC);
    if (t.size < 0 && (errno == EAGAIN || errno == EINTR)) {
        t.status = Received::kNone;
        return t;
    }
    if (t.size <= 0) {
        // A Unix socket closed with messages in its queue leaves ECONNRESET
        // to its peer; closed after reading them, a plain end of file.
        t.status = t.size < 0 && errno == ECONNRESET ? Received::kReset : Received::kClosed;
        return t;
    }
    if (size_t(t.size) < sizeof t.head)
        t.fault = "shorter than its header";
    else if (t.head.magic != kWireMagic)
        t.fault = "not a bus message";
    else if (size_t(t.size) > kMaxWire)
        t.fault = "longer than the receive buffer";
    else if (t.head.data_len != size_t(t.size) - sizeof t.head)
        t.fault = "whose length word disagrees with its size";
    if (t.fault)
        t.status = Received::kRefused;
    return t;
}

void log_refused(const char* who, const Taken& t)
{
    log_line("%s: refused a frame of %zd bytes %s", who, t.size, t.fault);
}

// A connection of this process to a module, and the receive timeout in force
// on it (-1: none, a wait without limit). The socket blocks once an answer is
// expected on it, so that the wait for the answer is the read itself; sends
// never block.
struct Link {
    int fd = -1;
    int wait_ms = -1;
};

// Connects to module dest; blocking says whether the socket is to block in reads.
int connect_module(int dest, const Deadline& deadline, bool blocking)
{
    sockaddr_un addr;
    if (!fill_address(addr, module_path(dest, ".sock")))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        // A full backlog answers EAGAIN: try again until the deadline.
        if (errno == EINTR || (errno == EAGAIN && deadline.remaining() != 0)) {
            usleep(1000);
            continue;
        }
        close(fd);
        return -1;
    }
    if (!same_user(fd)) {
        log_line("module %d belongs to another user: not sent", dest);
        close(fd);
        return -1;
    }
    if (blocking && fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a receive timeout of set_ms (-1: none) serves a wait of left_ms:
// the same, or at most a millisecond longer, since the clock is read in
// whole milliseconds.
bool timeout_serves(int set_ms, int left_ms)
{
    if (set_ms < 0 || left_ms < 0)
        return set_ms == left_ms;
    return set_ms >= left_ms && set_ms - left_ms <= 1;
}

// Waits for the next message of a blocking link until the deadline. The
// socket's receive timeout is set only when the one in force does not serve
// the time left, which on a kept connection used with one timeout is seldom.
Taken wait_wire(Link& link, void* payload, const Deadline& deadline)
{
    for (;;) {
        const int left = deadline.remaining();
        if (left != 0 && !timeout_serves(link.wait_ms, left)) {
            // A zero timeout is no limit.
            const timeval tv = left < 0 ? timeval{0, 0} : timeval{left / 1000, (left % 1000) * 1000};
            if (setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
                return Taken{Received::kClosed, {}, -1, nullptr};
            link.wait_ms = left;
        }
        // Past the deadline only an answer already there is taken.
        Taken t = take_wire(link.fd, payload, left == 0 ? MSG_DONTWAIT : 0);
        if (t.status != Received::kNone || errno != EINTR)
            return t;
    }
}

// Connections whose last request was answered, kept per destination for the
// next request. A sender takes one for itself and puts it back once answered;
// past kMaxKept idle connections to one destination the surplus is closed.
class KeptConnections {
public:
    // An idle connection to dest, or one without descriptor. One the receiver
    // has closed, or that holds bytes nobody asked for, is closed and passed
    // over.
    Link take(int dest)
    {
        for (;;) {
            Link link;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                Idle& idle = idle_[dest];
                if (!idle.count)
                    return Link{};
                link = idle.links[--idle.count];
            }
            pollfd p{link.fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0)
                return link;
            close(link.fd);
        }
    }

    void put(int dest, const Link& link)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Idle& idle = idle_[dest];
            if (idle.count < kMaxKept) {
                idle.links[idle.count++] = link;
                return;
            }
        }
        close(link.fd);
    }

private:
    struct Idle {
        Link links[kMaxKept];
        size_t count = 0;
    };
    std::mutex mutex_;
    Idle idle_[MSGBUS_MODULE_MAX + 1];
};

KeptConnections g_kept;

// How an exchange on one connection ended.
enum class Outcome {
    kDone,     // the connection is in step: nothing of it is left unread
    kNotTaken, // the receiver cannot have read the message
    kFailed,   // anything else; the connection is of no further use
};

// Sends one wire message on the link and, when answer_kind is not 0, waits
// for the answer and writes it into reply (which may be null for an answer
// without payload) when it fits. result is 0 when sent and, where asked for,
// answered.
Outcome exchange_on(Link& link, int dest, uint32_t kind, uint32_t load_type, const void* payload, uint32_t len,
                    uint32_t answer_kind, msgbus_frame* reply, const Deadline& deadline, int& result)
{
    // A failed sendmsg queued nothing.
    if (!send_wire(link.fd, kind, load_type, payload, len, deadline))
        return Outcome::kNotTaken;
    if (!answer_kind) {
        result = 0;
        return Outcome::kDone;
    }
    // The answer is checked whole before any of it reaches the reply area.
    unsigned char answer[MSGBUS_MAX_PAYLOAD];
    Taken t = wait_wire(link, answer, deadline);
    if (t.status == Received::kReset)
        return Outcome::kNotTaken;
    if (t.status == Received::kRefused) {
        char who[32];
        snprintf(who, sizeof who, "answer of module %d", dest);
        log_refused(who, t);
    }
    if (t.status != Received::kOk)
        return Outcome::kFailed;
    const uint32_t capacity = reply ? reply->data_len : 0;
    if (t.head.kind != answer_kind || t.head.data_len > capacity) {
        if (t.head.kind == answer_kind)
            log_line("answer of module %d refused: %u bytes for a %u-byte reply area", dest, t.head.data_len, capacity);
        return Outcome::kDone;
    }
    if (reply) {
        memcpy(reply->payload, answer, t.head.data_len);
        reply->load_type = t.head.load_type;
        reply->data_len = t.head.data_len;
    }
    result = 0;
    return Outcome::kDone;
}

// One exchange: a request goes on a kept connection when there is one, any
// other message on a new connection of its own.
//
// A kept connection may have been closed by its receiver at any moment: its
// frame deadline, a push-out, the end of the receiving process (a new holder
// of the module id listens on a new socket). A request is sent once more, on a
// new connection, only when the receiver provably did not read it:
// - the send failed: a failed sendmsg queues nothing;
// - the wait for the answer ended in ECONNRESET: the kernel leaves that to a
//   Unix socket's peer only when the peer's socket was closed with messages
//   still in its queue. The connection was in step (every earlier answer was
//   read whole), so the one queued message was this request, and the receiver
//   runs its callback only on a frame it has read.
// A plain end of file means the request was read and perhaps acted on: it
// fails, as on a new connection. A send without answer never learns whether it
// was read, so it is never sent twice; it goes alone on a new connection, which
// the receiver reads within its frame deadline.
int exchange(int dest, uint32_t kind, uint32_t load_type, const void* payload, uint32_t len, uint32_t answer_kind,
             msgbus_frame* reply, int timeout_ms)
{
    Deadline deadline(timeout_ms);
    const bool keep = kind == kRequest;
    Link link = keep ? g_kept.take(dest) : Link{};
    bool reused = link.fd >= 0;
    for (;;) {
        if (link.fd < 0 && (link.fd = connect_module(dest, deadline, answer_kind != 0)) < 0)
            return -1;
        int result = -1;
        Outcome outcome = exchange_on(link, dest, kind, load_type, payload, len, answer_kind, reply, deadline, result);
        const int error = errno;
        if (outcome == Outcome::kDone && keep)
            g_kept.put(dest, link);
        else
            close(link.fd);
        if (outcome != Outcome::kNotTaken)
            return result;
        if (!reused || deadline.remaining() == 0) {
            log_line("module %d did not take the message: %s", dest, strerror(error));
            return -1;
        }
        reused = false;
        link = Link{};
    }
}

// A registered module: its listening socket and receive thread.
struct Registration {
    int module = 0;
    std::string name;
    msgbus_receive_cb cb = nullptr;
    int listen_fd = -1;
    int lock_fd = -1;
    int frame_timeout_ms = kDefaultFrameTimeoutMs;
    std::string who; // "name (module id)", for the log
    std::vector<unsigned char> payload = std::vector<unsigned char>(MSGBUS_MAX_PAYLOAD);
};

std::mutex g_registry_mutex;
// Registrations live as long as the process; a plain array keeps them
// reachable to the end.
Registration* g_registry[MSGBUS_MODULE_MAX + 1];

// Tells the sender of a request that it gets no answer; whether that was said.
bool answer_refused(int fd, uint32_t kind)
{
    return (kind == kRequest || kind == kHello) && send_wire(fd, kRefused, 0, nullptr, 0, Deadline(kSendOnlyTimeoutMs));
}

// Serves the next message of a connection; whether the connection stays open
// for another one. A connection that broke the rules is closed.
bool serve(Registration& reg, int fd)
{
    unsigned char* buffer = reg.payload.data();
    Taken t = take_wire(fd, buffer, MSG_DONTWAIT);
    if (t.status == Received::kRefused) {
        log_refused(reg.who.c_str(), t);
        // Its kind cannot be trusted: the refusal is said in any case.
        answer_refused(fd, kRequest);
        return false;
    }
    if (t.status != Received::kOk)
        return false;
    const WireHeader head = t.head;
    // The callback sees zeros past the payload, never an earlier message.
    memset(buffer + head.data_len, 0, MSGBUS_MAX_PAYLOAD - head.data_len);
    Deadline deadline(kSendOnlyTimeoutMs);
    switch (head.kind) {
    case kHello:
        if (reg.module != MSGBUS_MODULE_MAIN) {
            answer_refused(fd, head.kind);
            return false;
        }
        send_wire(fd, kHelloAck, 0, nullptr, 0, deadline);
        return false;
    case kSend:
    case kRequest: {
        char* payload = reinterpret_cast<char*>(buffer);
        int len = int(head.data_len);
        int handled = reg.cb(payload, &len, head.load_type);
        if (head.kind == kSend)
            return true;
        if (handled != 0)
            return answer_refused(fd, head.kind);
        if (len < 0 || len > MSGBUS_MAX_PAYLOAD) {
            log_line("%s: answer length %d out of range: not answered", reg.who.c_str(), len);
            return answer_refused(fd, head.kind);
        }
        return send_wire(fd, kAnswer, head.load_type, payload, uint32_t(len), deadline);
    }
    default:
        log_line("%s: refused a message of unknown kind %u", reg.who.c_str(), head.kind);
        answer_refused(fd, kRequest);
        return false;
    }
}

// Counts an event that may come thousands of times a second and logs it at
// most once per period, with the count since the last line.
class CountedLog {
public:
    explicit CountedLog(std::string what) : what_(std::move(what)) {}
    void add(size_t n) { count_ += n; }
    // Logs the count once the period since the last line has passed; the
    // time at which a pending count is due, or -1 when none is.
    int64_t flush(const Registration& reg, int64_t now)
    {
        if (!count_)
            return -1;
        if (now - last_ < kLogPeriodMs)
            return last_ + kLogPeriodMs;
        log_line("%s (module %d): %zu %s", reg.name.c_str(), reg.module, count_, what_.c_str());
        count_ = 0;
        last_ = now;
        return -1;
    }

private:
    std::string what_;
    size_t count_ = 0;
    int64_t last_ = INT64_MIN / 2;
};

// The receive thread's poll set: the listening socket first, then the
// connections waiting for their next frame, longest waiting first: new ones
// and kept ones, each served one waits behind the others again. All share one
// timeout, so the longest waiting also has the nearest deadline.
class Connections {
public:
    explicit Connections(Registration& reg)
        : reg_(reg), fds_{{reg.listen_fd, POLLIN, 0}}, waits_{{0, false}},
          pushed_out_("of the oldest connections waiting for their frame closed unread to make room (" +
                      std::to_string(kMaxWaiting) + " may wait)"),
          dropped_("connections closed at once: no file descriptor was left for them")
    {
        open_spare();
    }

    // Waits for a frame, a new connection, the oldest deadline, the end of an
    // accept pause or a pending log line.
    void wait()
    {
        const int64_t now = now_ms();
        if (paused_until_ && now >= paused_until_) {
            paused_until_ = 0;
            fds_[0].events = POLLIN;
        }
        int64_t due = -1;
        for (int64_t at : {waiting() ? waits_[1].deadline : -1, paused_until_ ? paused_until_ : -1,
                           pushed_out_.flush(reg_, now), dropped_.flush(reg_, now)})
            if (at >= 0 && (due < 0 || at < due))
                due = at;
        int timeout = due < 0 ? -1 : int(std::max<int64_t>(0, due - now));
        if (poll(fds_.data(), fds_.size(), timeout) < 0)
            for (pollfd& p : fds_)
                p.revents = 0;
    }

    // Serves each connection whose frame arrived and closes those whose
    // deadline passed without one, longest waiting first. A kept connection
    // that stays idle that long is closed like a new one, but not logged:
    // its sender makes a new connection for its next request.
    void serve_ready()
    {
        const int64_t now = now_ms();
        size_t kept = 1, expired = 0;
        served_.clear();
        for (size_t i = 1; i < fds_.size(); ++i) {
            if (fds_[i].revents) {
                if (finish(fds_[i]))
                    served_.push_back(fds_[i].fd);
            } else if (waits_[i].deadline <= now) {
                close(fds_[i].fd);
                expired += !waits_[i].served;
            } else {
                fds_[kept] = fds_[i];
                waits_[kept++] = waits_[i];
            }
        }
        fds_.resize(kept);
        waits_.resize(kept);
        for (int fd : served_)
            wait_for_frame(fd, true);
        if (expired)
            log_line("%s (module %d): closed %zu connections that sent no frame within %d ms", reg_.name.c_str(),
                     reg_.module, expired, reg_.frame_timeout_ms);
        if (spare_ < 0)
            open_spare();
    }

    void accept_new()
    {
        if (!(fds_[0].revents & POLLIN))
            return;
        for (int n = 0; n < kAcceptsPerRound; ++n) {
            int fd = accept4(reg_.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    out_of_descriptors();
                break;
            }
            if (!same_user(fd)) {
                log_line("%s (module %d): refused a connection from another user", reg_.name.c_str(), reg_.module);
                close(fd);
                continue;
            }
            if (waiting() >= kMaxWaiting)
                pushed_out_.add(!end_oldest());
            wait_for_frame(fd, false);
        }
    }

private:
    // When a connection waits for its next frame.
    struct Wait {
        int64_t deadline;
        bool served; // a kept connection, served before
    };

    size_t waiting() const { return fds_.size() - 1; }

    void wait_for_frame(int fd, bool served)
    {
        fds_.push_back({fd, POLLIN, 0});
        waits_.push_back({now_ms() + reg_.frame_timeout_ms, served});
    }

    void open_spare() { spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC); }

    // The process has no descriptor left for the waiting connection: the
    // spare one makes room to accept it and close it at once, so that it
    // does not keep the listening socket readable. Without a spare, the
    // listening socket rests a while; the waiting connections are served on.
    void out_of_descriptors()
    {
        if (spare_ >= 0) {
            close(spare_);
            int fd = accept4(reg_.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                close(fd);
                dropped_.add(1);
            }
            open_spare();
            if (fd >= 0 && spare_ >= 0)
                return;
        }
        paused_until_ = now_ms() + kAcceptPauseMs;
        fds_[0].events = 0;
    }

    // Serves the frame of a ready connection; whether the connection is kept.
    // One its sender has closed is closed once its last frame is served.
    bool finish(const pollfd& p)
    {
        if ((p.revents & POLLIN) && serve(reg_, p.fd) && !(p.revents & (POLLHUP | POLLERR)))
            return true;
        close(p.fd);
        return false;
    }

    // Ends the oldest waiting connection to make room: served when its frame
    // has come since the last poll (true), else closed unread.
    bool end_oldest()
    {
        pollfd oldest = fds_[1];
        fds_.erase(fds_.begin() + 1);
        waits_.erase(waits_.begin() + 1);
        bool served = poll(&oldest, 1, 0) > 0 && (oldest.revents & POLLIN);
        if (served)
            serve(reg_, oldest.fd);
        close(oldest.fd);
        return served;
    }

    Registration& reg_;
    std::vector<pollfd> fds_;
    std::vector<Wait> waits_;  // of fds_[i]; unused for the listening socket
    std::vector<int> served_;  // kept connections served in this round
    int spare_ = -1;           // a descriptor held back for out_of_descriptors()
    int64_t paused_until_ = 0; // while set, the listening socket is not polled
    CountedLog pushed_out_;
    CountedLog dropped_;
};

void* receive_thread(void* arg)
{
    Connections connections(*static_cast<Registration*>(arg));
    for (;;) {
        connections.wait();
        connections.serve_ready();
        connections.accept_new();
    }
    return nullptr;
}

// The frame timeout from the environment; the default when unset or unusable.
int frame_timeout_ms()
{
    const char* env = getenv(MSGBUS_FRAME_TIMEOUT_ENV);
    if (!env || !*env)
        return kDefaultFrameTimeoutMs;
    char* end = nullptr;
    errno = 0;
    long ms = strtol(env, &end, 10);
    if (errno || *end || ms <= 0 || ms > INT32_MAX) {
        log_line("%s=%s is not a positive number of milliseconds: %d ms used", MSGBUS_FRAME_TIMEOUT_ENV, env,
                 kDefaultFrameTimeoutMs);
        return kDefaultFrameTimeoutMs;
    }
    return int(ms);
}

bool ensure_dir(const std::string& dir)
{
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    log_line("socket folder %s is not usable", dir.c_str());
    return false;
}

// Takes the module id for this process: the lock is held until the process ends.
int claim_module(int module)
{
    std::string path = module_path(module, ".lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_line("cannot open %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        log_line("module %d is already registered", module);
        close(fd);
        return -1;
    }
    return fd;
}

int listen_module(int module)
{
    std::string path = module_path(module, ".sock");
    sockaddr_un addr;
    if (!fill_address(addr, path))
        return -1;
    // Non-blocking: the receive thread accepts until the backlog is empty.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str()); // left by an earlier holder of the module id
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 64) != 0) {
        log_line("cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int msgbus_init(const char* proc_name, int module_id, msgbus_receive_cb cb)
{
    if (!proc_name || !cb || module_id < 1 || module_id > MSGBUS_MODULE_MAX) {
        log_line("msgbus_init: bad arguments");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (g_registry[module_id]) {
        log_line("module %d is already registered", module_id);
        return -1;
    }
    if (!ensure_dir(bus_dir()))
        return -1;
    if (module_id != MSGBUS_MODULE_MAIN) {
        size_t name_len = strnlen(proc_name, 64);
        if (exchange(MSGBUS_MODULE_MAIN, kHello, uint32_t(module_id), proc_name, uint32_t(name_len), kHelloAck, nullptr,
                     kHelloTimeoutMs) != 0)
            return -1;
    }
    auto* reg = new Registration;
    reg->module = module_id;
    reg->name = proc_name;
    reg->cb = cb;
    reg->frame_timeout_ms = frame_timeout_ms();
    reg->who = reg->name + " (module " + std::to_string(module_id) + ")";
    reg->lock_fd = claim_module(module_id);
    if (reg->lock_fd >= 0)
        reg->listen_fd = listen_module(module_id);
    pthread_t thread;
    if (reg->listen_fd < 0 || pthread_create(&thread, nullptr, receive_thread, reg) != 0) {
        if (reg->listen_fd >= 0)
            close(reg->listen_fd);
        if (reg->lock_fd >= 0)
            close(reg->lock_fd);
        delete reg;
        return -1;
    }
    pthread_detach(thread);
    g_registry[module_id] = reg;
    return 0;
}

extern "C" int msgbus_send_data(int dest, msgbus_frame* request, msgbus_frame* reply, int timeout_ms)
{
    if (!request || dest < 1 || dest > MSGBUS_MODULE_MAX) {
        log_line("msgbus_send_data: bad arguments");
        return -1;
    }
    if (request->data_len > MSGBUS_MAX_PAYLOAD) {
        log_line("msgbus_send_data: a %u-byte payload exceeds the %d-byte limit: not sent", request->data_len,
                 MSGBUS_MAX_PAYLOAD);
        return -1;
    }
    if (!reply) {
        return exchange(dest, kSend, request->load_type, request->payload, request->data_len, 0, nullptr,
                        timeout_ms == 0 ? kSendOnlyTimeoutMs : timeout_ms);
    }
    return exchange(dest, kRequest, request->load_type, request->payload, request->data_len, kAnswer, reply,
                    timeout_ms);
}
