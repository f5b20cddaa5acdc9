// Test-only: DHCP servers, captures and client threads in a NetnsLab.
#pragma once

#include "dhcp_client.h"
#include "netns_lab.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LeaseReport {
    std::string ifname, ip, mask, router, dns;
    bool has_mask, has_router, has_dns;
    std::chrono::steady_clock::time_point at;
};

// Takes the clients' lease hook: records every lease and, standing in for the
// main application, configures the leased address on the client interface.
class LeaseRecorder {
public:
    explicit LeaseRecorder(NetnsLab& lab);
    ~LeaseRecorder();
    std::vector<LeaseReport> reports(const std::string& ifname = "") const;
    // Waits for the `count`-th report of `ifname`.
    bool wait_for(const std::string& ifname, size_t count, double seconds) const;

private:
    static int hook(const char* ifname, const char* ip, const char* mask, const char* router, const char* dns);
    NetnsLab& lab_;
    mutable std::mutex m_;
    std::vector<LeaseReport> reports_;
    static LeaseRecorder* current_;
};

// One client run on its own thread inside the client namespace.
class ClientThread {
public:
    ClientThread(NetnsLab& lab, const std::string& ifname);
    ~ClientThread();
    // Stops the run; true when the run ended right after the stop returned.
    bool stop();
    bool done() const { return done_; }
    int result() const { return result_; }

private:
    std::string ifname_;
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-99};
    std::thread thread_;
};

// The wireless start delay of the runs started while it lives, in seconds.
class WirelessStartDelay {
public:
    explicit WirelessStartDelay(const char* seconds) { setenv(DHCP_WIRELESS_START_DELAY_SETTING, seconds, 1); }
    ~WirelessStartDelay() { unsetenv(DHCP_WIRELESS_START_DELAY_SETTING); }
    WirelessStartDelay(const WirelessStartDelay&) = delete;
    WirelessStartDelay& operator=(const WirelessStartDelay&) = delete;
};

struct DnsmasqRange {
    std::string iface, range, options;
};
// dnsmasq serving each range (first,last,mask,lease) on its interface; extra
// "--dhcp-option" arguments in `options`, separated by blanks.
pid_t start_dnsmasq(NetnsLab& lab, const std::vector<DnsmasqRange>& ranges);

// isc dhcpd with a configuration text on `ifaces` (blank-separated); `leases` names the lease file.
pid_t start_dhcpd(NetnsLab& lab, const std::string& conf, const std::string& ifaces, const std::string& leases);

// A packet capture of DHCP traffic on a server-side interface.
class Capture {
public:
    Capture(NetnsLab& lab, const std::string& iface);
    ~Capture();
    // Ends the capture and returns one row per packet of tshark's fields, tab-separated.
    std::vector<std::vector<std::string>> rows(const std::vector<std::string>& fields, const std::string& filter);
    void finish();
    // Packets captured so far that match a display filter.
    int count(const std::string& filter) const;

private:
    NetnsLab& lab_;
    std::string file_;
    pid_t pid_ = -1;
};

// Lines of `file` that contain `text`.
int count_lines(const std::string& file, const std::string& text);
std::vector<std::string> split(const std::string& text, char sep);
