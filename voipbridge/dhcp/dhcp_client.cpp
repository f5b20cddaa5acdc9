/*
 * Runs a DHCP client as a state machine on the calling thread, while other threads may stop or
 * replace it. A caller arms a run to get a token, then runs it; RunSlot holds the token and the
 * stop and running flags under one mutex, and ClientRun loops over turn() until a stop is seen.
 * Each turn either acts on an expired timeout, which sends a packet or changes state, or waits up
 * to a second for a packet or a wake-up. An accepted ACK goes through dhcpc_event to
 * dhcpc_on_lease, which calls the save hook. Times are uptime seconds, and lease timers are
 * offsets from the lease's start.
 */
#include "dhcp_client.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kSelectingPause = 60; // after a cycle of DISCOVERs without an offer
constexpr int kRequestCount = 3;
constexpr int kNakPause = 3;
constexpr int kWirelessStartDelay = 5;
constexpr auto kStopWait = std::chrono::seconds(4);
const char kVendorClass[] = "udhcp 0.9.9-pre";

std::atomic<dhcp_save_hook> g_save_hook{nullptr};
// Shared by both slots, so a token of one slot does not match a run of the other.
std::atomic<int32_t> g_last_token{0};

// Seconds since boot, so setting the wall clock does not shift a lease's deadlines.
int64_t uptime()
{
    struct sysinfo info;
    sysinfo(&info);
    return info.uptime;
}

// Run bookkeeping of one stop flag: the first serves names that begin with
// "eth0" (and no name), the second every other name.
class RunSlot {
public:
    // Waiting releases the mutex, which lets the old run reach end(). On a timeout the old token
    // stays current with its stop still requested. A run that was armed but has not begun is
    // simply replaced: its token no longer matches in begin().
    int32_t arm()
    {
        std::unique_lock<std::mutex> lock(m_);
        if (running_) {
            request_stop();
            if (!cv_.wait_for(lock, kStopWait, [this] { return !running_; }))
                return -1;
        }
        current_ = ++g_last_token;
        stopped_ = false;
        return current_;
    }

    // Claims the run named by `token`; false when it was stopped or replaced.
    bool begin(int32_t token)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (token != current_ || stopped_ || running_)
            return false;
        running_ = true;
        // A stop can leave the eventfd readable after its run has ended. The loop does not read
        // it, so a leftover count would make every select() of the new run return at once.
        drain_wake();
        return true;
    }

    void end(int32_t token)
    {
        std::lock_guard<std::mutex> lock(m_);
        running_ = false;
        if (token == current_)
            stopped_ = true;
        cv_.notify_all();
    }

    void stop()
    {
        std::unique_lock<std::mutex> lock(m_);
        // Nothing to do if no run was ever armed or the last one has ended. A run that is armed
        // but not begun gets the flag, and its later begin() fails; one already asked to stop but
        // still running is waited for again.
        if (!current_ || (stopped_ && !running_))
            return;
        request_stop();
        cv_.wait_for(lock, kStopWait, [this] { return !running_; });
    }

    bool stop_requested()
    {
        std::lock_guard<std::mutex> lock(m_);
        return stopped_;
    }

    // Sleeps up to `seconds`; true when a stop came meanwhile.
    bool pause(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate is checked before sleeping, so a stop that came earlier returns true
        // without delay.
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped_; });
    }

    int wake_fd()
    {
        std::lock_guard<std::mutex> lock(m_);
        return wake_fd_locked();
    }

private:
    void drain_wake()
    {
        uint64_t count;
        // Reading an eventfd resets its count to zero; the next read then fails because the
        // descriptor is non-blocking, which ends the loop.
        while (read(wake_fd_locked(), &count, sizeof count) > 0) {
        }
    }

    // Needs m_ held. A run may be blocked in select() or in pause(), so both the eventfd and the
    // condition variable are signalled.
    void request_stop()
    {
        stopped_ = true;
        uint64_t one = 1;
        if (write(wake_fd_locked(), &one, sizeof one) < 0) {
            // The run still sees the flag at its next turn.
        }
        cv_.notify_all();
    }

    // Created on first use and kept for all later runs of the slot. If creation fails, the result
    // is negative and the next call tries again.
    int wake_fd_locked()
    {
        if (wake_ < 0)
            wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return wake_;
    }

    std::mutex m_;
    std::condition_variable cv_;
    int32_t current_ = 0;
    bool stopped_ = true;
    bool running_ = false;
    int wake_ = -1;
};

// All names outside "eth0..." share the second slot, so arming "wlan1" ends a run on "wlan0".
RunSlot g_slots[2];

bool is_wired(const char* ifname)
{
    return !ifname || !*ifname || strncmp(ifname, "eth0", 4) == 0;
}

RunSlot& slot_for(const char* ifname)
{
    return g_slots[is_wired(ifname) ? 0 : 1];
}

enum class State {
    Selecting,
    Requesting,
    Bound,
    Renewing,
    Rebinding
};
// The kind of socket the current state needs. turn() opens it when fd_ is closed, so changing
// state means closing the old socket and setting this.
enum class Listen {
    None,
    Udp,
    Raw
};

// One run of the client, from the first DISCOVER to the stop. It lives on the thread that runs it,
// so its fields need no lock; only slot_ is shared with other threads.
class ClientRun {
public:
    ClientRun(const char* ifname, RunSlot& slot) : slot_(slot)
    {
        memset(&cfg_, 0, sizeof cfg_);
        // The structure was zeroed first, so a name cut to fit is still terminated.
        strncpy(cfg_.interface, ifname, sizeof cfg_.interface - 1);
    }

    ~ClientRun() { close_socket(); }

    int run()
    {
        // A stop during the delay is a normal end, hence 0 before the interface is even queried.
        if (!is_wired(cfg_.interface) && slot_.pause(dhcpc_wireless_start_delay()))
            return 0;
        if (dhcpc_query_interface(cfg_.interface, &cfg_.ifindex, nullptr, cfg_.mac) < 0)
            return -1;
        build_identity();
        dhcpc_event(&cfg_, nullptr, "deconfig");
        while (!slot_.stop_requested()) {
            if (!turn())
                return -1;
        }
        return 0;
    }

private:
    void build_identity()
    {
        // Option layout: code, length 7, hardware type 1 for Ethernet, then the six MAC bytes.
        cfg_.clientid[0] = DHCP_OPT_CLIENT_ID;
        cfg_.clientid[1] = 7;
        cfg_.clientid[2] = 1;
        memcpy(cfg_.clientid + 3, cfg_.mac, 6);
        cfg_.vendorclass[0] = DHCP_OPT_VENDOR_CLASS;
        // The length leaves out the terminating zero, which is not sent.
        cfg_.vendorclass[1] = sizeof kVendorClass - 1;
        memcpy(cfg_.vendorclass + 2, kVendorClass, sizeof kVendorClass - 1);
        cfg_.discover_count = 3;
        cfg_.discover_interval = 3;
    }

    // One turn of the loop; false when the listening socket cannot be opened.
    bool turn()
    {
        int64_t now = uptime();
        // DHCP_NEVER is kept as it is, so an infinite lease never counts as expired.
        int64_t wait = timeout_ == DHCP_NEVER ? DHCP_NEVER : timeout_ - now;
        if (fd_ < 0 && listen_ != Listen::None) {
            fd_ = listen_ == Listen::Raw ? dhcpc_open_raw(cfg_.ifindex)
                                         : dhcpc_open_udp(INADDR_ANY, DHCP_CLIENT_PORT, cfg_.interface);
            if (fd_ < 0)
                return false;
        }
        // timeout_ starts at 0 and restart_selecting sets it to now, so the first DISCOVER goes
        // out here, after the socket is open and before any wait.
        if (wait <= 0) {
            on_timeout(uptime());
            return true;
        }
        int wake = slot_.wake_fd();
        fd_set readable;
        FD_ZERO(&readable);
        if (wake >= 0)
            FD_SET(wake, &readable);
        if (fd_ >= 0)
            FD_SET(fd_, &readable);
        // Waiting at most a second rechecks the stop flag and the deadline even when there is no
        // wake descriptor.
        timeval tv{1, 0};
        int ready = select((fd_ > wake ? fd_ : wake) + 1, &readable, nullptr, nullptr, &tv);
        // After an error such as an interrupting signal the set is not meaningful, so the next
        // turn builds it again.
        if (ready < 0)
            return true;
        if (ready == 0) {
            // The second just waited was the last one before the deadline, so it is handled now.
            if (wait == 1)
                on_timeout(uptime());
            return true;
        }
        if (fd_ >= 0 && FD_ISSET(fd_, &readable))
            on_readable(uptime());
        return true;
    }

    void close_socket()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // Keeps requested_, so after an expired lease the next DISCOVER is given the old address
    // again; take_nak clears it first.
    void restart_selecting(int64_t now)
    {
        state_ = State::Selecting;
        timeout_ = now;
        close_socket();
        listen_ = Listen::Raw;
        packets_ = 0;
    }

    void on_timeout(int64_t now)
    {
        switch (state_) {
        case State::Selecting:
            // With three DISCOVERs three seconds apart, they go out at 0, 3 and 6 s, "leasefail"
            // follows at 9 s and the next cycle starts at 69 s. The transaction id changes only
            // when that cycle starts, so a late offer is still accepted during the pause.
            if (packets_ < cfg_.discover_count) {
                if (packets_ == 0)
                    xid_ = dhcpc_make_xid();
                dhcpc_discover(&cfg_, xid_, requested_);
                timeout_ = now + cfg_.discover_interval;
                packets_++;
            } else {
                dhcpc_event(&cfg_, nullptr, "leasefail");
                timeout_ = now + kSelectingPause;
                packets_ = 0;
            }
            break;
        case State::Requesting:
            if (packets_ < kRequestCount) {
                dhcpc_request_offer(&cfg_, xid_, server_, requested_);
                // REQUESTs go out at 0, 2 and 4 s; the last one gets 10 s for its answer, so
                // selecting restarts at 14 s.
                timeout_ = now + (packets_ == kRequestCount - 1 ? 10 : 2);
                packets_++;
            } else {
                restart_selecting(now);
            }
            break;
        case State::Bound:
            // Bound has no socket. The next turn opens a UDP one for the answers to the renewal.
            close_socket();
            listen_ = Listen::Udp;
            state_ = State::Renewing;
            renew(now);
            break;
        case State::Renewing: renew(now); break;
        case State::Rebinding:
            // Same halving as in renew(), now from t2 towards the end of the lease, with 0 passed
            // in place of the server. Once the rest is within the margin, the address is given up
            // and selecting starts over.
            if (dhcpc_lease_step(timers_, timers_.t2, timers_.lease)) {
                dhcpc_request_renew(&cfg_, xid_, 0, requested_);
                timeout_ = start_ + static_cast<int64_t>(timers_.t2);
            } else {
                dhcpc_event(&cfg_, nullptr, "deconfig");
                restart_selecting(now);
            }
            break;
        }
    }

    void renew(int64_t now)
    {
        // Taken before the step moves t1. When no further REQUEST is worthwhile, this rest is the
        // time until t2, where rebinding begins.
        uint64_t left = timers_.t2 > timers_.t1 ? timers_.t2 - timers_.t1 : 0;
        // For a lease of 3600 s, t1 is 1800 and t2 is 3150 at first: one REQUEST goes out at 1800
        // s, t1 moves to 2475, and the next follows then.
        if (dhcpc_lease_step(timers_, timers_.t1, timers_.t2)) {
            dhcpc_request_renew(&cfg_, xid_, server_, requested_);
            timeout_ = start_ + static_cast<int64_t>(timers_.t1);
        } else {
            state_ = State::Rebinding;
            timeout_ = now + static_cast<int64_t>(left);
        }
    }

    void on_readable(int64_t now)
    {
        dhcp_message msg;
        int len = listen_ == Listen::Raw ? dhcpc_read_raw(&msg, fd_) : dhcpc_read_udp(&msg, fd_);
        if (len < 0) {
            // A failed read closes the socket so that the next turn opens a new one; other
            // negative results only drop the packet.
            if (len == -1 && errno != EINTR)
                close_socket();
            return;
        }
        // Drops answers meant for another client or belonging to an earlier exchange.
        if (msg.xid != xid_ || memcmp(msg.chaddr, cfg_.mac, 6) != 0)
            return;
        const uint8_t* type = dhcpc_find_option(&msg, DHCP_OPT_MESSAGE_TYPE);
        // An option pointer addresses the data; the byte before it is the option's length, which
        // must be checked before the data is read.
        if (!type || type[-1] < 1)
            return;
        uint32_t server_id = 0;
        const uint8_t* server = dhcpc_find_option(&msg, DHCP_OPT_SERVER_ID);
        if (server && server[-1] >= 4)
            memcpy(&server_id, server, 4);

        if (state_ == State::Selecting) {
            if (*type == DHCPOFFER && server_id)
                take_offer(msg, server_id, now);
            return;
        }
        if (state_ == State::Bound)
            return;
        if (*type == DHCPACK && server_id)
            take_ack(msg, server_id, now);
        else if (*type == DHCPNAK)
            take_nak(msg, now);
    }

    // The raw socket stays open for the ACK. Setting timeout_ to now makes the next turn send the
    // first REQUEST.
    void take_offer(const dhcp_message& offer, uint32_t server_id, int64_t now)
    {
        server_ = server_id;
        xid_ = offer.xid;
        requested_ = offer.yiaddr;
        state_ = State::Requesting;
        timeout_ = now;
        packets_ = 0;
    }

    void take_ack(const dhcp_message& ack, uint32_t server_id, int64_t now)
    {
        uint64_t lease = DHCP_LEASE_DEFAULT;
        const uint8_t* lease_opt = dhcpc_find_option(&ack, DHCP_OPT_LEASE_TIME);
        if (lease_opt && lease_opt[-1] >= 4) {
            uint32_t value;
            memcpy(&value, lease_opt, 4);
            lease = ntohl(value);
        }
        timers_ = dhcpc_lease_start(lease);
        requested_ = ack.yiaddr;
        server_ = server_id;
        // Must come before state_ changes, since the state decides between "bound" and "renew".
        dhcpc_event(&cfg_, &ack, state_ == State::Requesting ? "bound" : "renew");
        // now was taken before the hook ran, so time spent in the hook counts against the lease.
        start_ = now;
        timeout_ = dhcpc_first_renewal(now, timers_);
        close_socket();
        state_ = State::Bound;
        listen_ = Listen::None;
    }

    void take_nak(const dhcp_message& nak, int64_t now)
    {
        dhcpc_event(&cfg_, &nak, "nak");
        // Outside Requesting an address was already in use, so its loss is reported as well.
        if (state_ != State::Requesting)
            dhcpc_event(&cfg_, &nak, "deconfig");
        close_socket();
        // The result is not needed: a stop during the pause ends the loop in run(). As now is
        // older than the pause, the next DISCOVER is due at once.
        slot_.pause(kNakPause);
        requested_ = 0;
        restart_selecting(now);
    }

    RunSlot& slot_;
    dhcpc_config cfg_;
    State state_ = State::Selecting;
    Listen listen_ = Listen::Raw;
    int fd_ = -1;
    int64_t timeout_ = 0;
    int packets_ = 0;
    uint32_t xid_ = 0;
    uint32_t server_ = 0;
    uint32_t requested_ = 0;
    // Renewing moves t1 and rebinding moves t2 forward in place, so they hold the fresh values
    // only until the first renewal; each ACK replaces them.
    dhcpc_lease_timers timers_{0, 0, 0};
    int64_t start_ = 0;
};

typedef void (*dhcp_event_handler)(const dhcpc_config* cfg, const dhcp_message* msg);

struct dhcp_event_entry {
    const char* name;
    dhcp_event_handler handler;
};

// Events with a null handler are accepted without effect, as are names not listed here.
const dhcp_event_entry dhcp_event_table[] = {
    {"deconfig", nullptr},     {"leasefail", nullptr}, {"renew", dhcpc_on_lease},
    {"bound", dhcpc_on_lease}, {"nak", nullptr},
};

} // namespace

int set_dhcp_save_hook(dhcp_save_hook hook)
{
    if (!hook)
        return -1;
    g_save_hook = hook;
    return 0;
}

// Arming apart from running lets a caller arm before it starts a thread, so a stop in between is
// not lost.
int32_t dhcp_client_arm(const char* ifname)
{
    return slot_for(ifname).arm();
}

int run_dhcp_client_armed(const char* ifname, int32_t token)
{
    RunSlot& slot = slot_for(ifname);
    if (!slot.begin(token))
        return 0;
    // The temporary ClientRun is destroyed at the end of this statement, so its socket is closed
    // before end() lets a waiting arm() go on.
    int result = ClientRun(ifname && *ifname ? ifname : "eth0", slot).run();
    slot.end(token);
    return result;
}

int run_dhcp_client(const char* ifname)
{
    int32_t token = dhcp_client_arm(ifname);
    if (token < 0)
        return -1;
    return run_dhcp_client_armed(ifname, token);
}

void stop_dhcp_client(const char* ifname)
{
    slot_for(ifname).stop();
}

void dhcpc_event(const dhcpc_config* cfg, const dhcp_message* msg, const char* name)
{
    for (const dhcp_event_entry& entry : dhcp_event_table) {
        if (strcmp(entry.name, name) == 0) {
            if (entry.handler)
                entry.handler(cfg, msg);
            return;
        }
    }
}

bool dhcpc_address_text(const uint8_t* data, char* out, size_t size)
{
    out[0] = '\0';
    if (!data)
        return false;
    size_t used = 0;
    int count = data[-1] / 4;
    for (int i = 0; i < count; i++) {
        const uint8_t* a = data + 4 * i;
        int n = snprintf(out + used, size - used, "%s%u.%u.%u.%u", i ? " " : "", a[0], a[1], a[2], a[3]);
        if (n < 0 || used + n >= size)
            break;
        used += n;
    }
    return count > 0;
}

void dhcpc_on_lease(const dhcpc_config* cfg, const dhcp_message* ack)
{
    // An address option holds at most 63 addresses of at most 16 characters
    // each; the texts live on the heap, as client threads have small stacks.
    constexpr size_t kTextSize = 1024;
    std::vector<char> texts(4 * kTextSize);
    char *ip = texts.data(), *subnet = ip + kTextSize, *router = subnet + kTextSize, *dns = router + kTextSize;
    // The address is in network order, so its bytes in memory are already in printing order.
    const uint8_t* yiaddr = reinterpret_cast<const uint8_t*>(&ack->yiaddr);
    snprintf(ip, kTextSize, "%u.%u.%u.%u", yiaddr[0], yiaddr[1], yiaddr[2], yiaddr[3]);
    bool has_subnet = dhcpc_address_text(dhcpc_find_option(ack, DHCP_OPT_SUBNET), subnet, kTextSize);
    bool has_router = dhcpc_address_text(dhcpc_find_option(ack, DHCP_OPT_ROUTER), router, kTextSize);
    bool has_dns = dhcpc_address_text(dhcpc_find_option(ack, DHCP_OPT_DNS), dns, kTextSize);
    printf("%s: ip = %s, subnet = %s, router = %s, dns = %s \n", cfg->interface, ip, subnet, router, dns);
    // Loaded once, so the pointer tested is the one called even if another thread sets a new hook.
    dhcp_save_hook hook = g_save_hook;
    if (hook) {
        printf("save_dhcp_net_param  not NULL\n");
        fflush(stdout);
        hook(cfg->interface, ip, has_subnet ? subnet : nullptr, has_router ? router : nullptr, has_dns ? dns : nullptr);
    }
}

const char* const DHCP_WIRELESS_START_DELAY_SETTING = "DHCP_WIRELESS_START_DELAY_S";

int dhcpc_wireless_start_delay()
{
    const char* text = getenv(DHCP_WIRELESS_START_DELAY_SETTING);
    if (!text || !*text)
        return kWirelessStartDelay;
    char* end = nullptr;
    const long seconds = strtol(text, &end, 10);
    // Text after the number, as in "7s", gives the default. A number too large for long is clamped
    // by strtol and fails the upper limit.
    return *end == '\0' && seconds >= 0 && seconds <= 86400 ? int(seconds) : kWirelessStartDelay;
}

dhcpc_lease_timers dhcpc_lease_start(uint64_t lease)
{
    // The 64-bit type keeps lease * 7 from overflowing even for the largest 32-bit lease.
    return {lease, lease / 2, lease * 7 / 8};
}

int64_t dhcpc_first_renewal(int64_t start, const dhcpc_lease_timers& timers)
{
    return timers.lease == DHCP_LEASE_INFINITE ? DHCP_NEVER : start + static_cast<int64_t>(timers.t1);
}

// mark may be a field of timers itself, as in renew(); only lease is read from timers, so the
// change does not disturb the result.
bool dhcpc_lease_step(const dhcpc_lease_timers& timers, uint64_t& mark, uint64_t deadline)
{
    // The margin grows with the lease: 1 s for 3600 s and 7 s for 86400 s. It ends the halving,
    // which would otherwise send REQUESTs ever closer together.
    uint64_t margin = timers.lease / 14400 + 1;
    if (deadline <= mark || deadline - mark <= margin)
        return false;
    mark += (deadline - mark) / 2;
    return true;
}
