// DHCP client (RFC 2131): obtains, renews and rebinds a lease on one interface
// and hands each lease to the lease hook. It never configures the interface itself.
#pragma once

#include "dhcp_packet.h"

#include <cstdint>

// Interface name, address, subnet mask, routers and DNS servers as texts
// (several addresses joined by single spaces); a missing option is null. The
// result (0 reported, -1 not) is the hook's own.
typedef int (*dhcp_save_hook)(const char* ifname, const char* ip, const char* mask, const char* router,
                              const char* dns);

// Sets the hook every client calls on "bound" and "renew". 0, or -1 for a null hook.
int set_dhcp_save_hook(dhcp_save_hook hook);

// A run token names one run of the client on an interface. Arming makes a new
// run the interface's current one; a stop always ends the current run, also one
// that has not begun yet. Arming first stops the previous run and waits for its
// end; -1 when that run did not end in time.
int32_t dhcp_client_arm(const char* ifname);

// Runs the client armed as `token` until it is stopped: 0 after a stop (or when
// the run was stopped or replaced before it began), -1 when the interface cannot
// be queried or a listening socket cannot be opened.
int run_dhcp_client_armed(const char* ifname, int32_t token);

// Arms a run and runs it.
int run_dhcp_client(const char* ifname);

// Stops the interface's current run and waits a bounded time for it to end.
void stop_dhcp_client(const char* ifname);

// Raises a lease event ("deconfig", "leasefail", "bound", "renew", "nak").
void dhcpc_event(const dhcpc_config* cfg, const dhcp_message* msg, const char* name);
// Lease report of "bound" and "renew": hands the ACK's lease to the hook.
void dhcpc_on_lease(const dhcpc_config* cfg, const dhcp_message* ack);

// An address option's data as dotted decimal texts joined by single spaces.
// Returns false (and an empty text) when the option is missing or holds no address.
bool dhcpc_address_text(const uint8_t* data, char* out, size_t size);

// Seconds a run on a wireless interface waits before its first DISCOVER: the
// environment setting DHCP_WIRELESS_START_DELAY_S when it holds a whole number
// from 0 to 86400 (tests set it), else 5.
extern const char* const DHCP_WIRELESS_START_DELAY_SETTING;
int dhcpc_wireless_start_delay();

// Lease timers, seconds after the lease's start.
struct dhcpc_lease_timers {
    uint64_t lease;
    uint64_t t1;
    uint64_t t2;
};

constexpr uint64_t DHCP_LEASE_INFINITE = 0xFFFFFFFFu;
constexpr uint64_t DHCP_LEASE_DEFAULT = 3600;
constexpr int64_t DHCP_NEVER = INT64_MAX;

// Timers of a fresh lease: t1 = lease / 2, t2 = lease * 7 / 8.
dhcpc_lease_timers dhcpc_lease_start(uint64_t lease);
// Uptime of the first renewal of a lease obtained at `start`; DHCP_NEVER for an
// infinite lease, which is never renewed.
int64_t dhcpc_first_renewal(int64_t start, const dhcpc_lease_timers& timers);
// When the time left before `deadline` (from `mark`) is small, returns false; else
// moves `mark` half way to `deadline` and returns true (one more REQUEST goes out).
bool dhcpc_lease_step(const dhcpc_lease_timers& timers, uint64_t& mark, uint64_t deadline);
