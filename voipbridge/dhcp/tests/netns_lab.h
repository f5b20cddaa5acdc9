// Test-only: a client and a server network namespace joined by veth pairs, with
// no link to the host. The namespaces are unnamed and held by child processes that
// die with the test, so nothing outlives it, whatever way it ends.
#pragma once

#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class NetnsLab {
public:
    enum Side {
        Client,
        Server
    };

    NetnsLab();
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // True when the lab could be built (root is needed).
    bool ready() const { return ready_; }
    // A folder of the lab's own, removed with it.
    const std::string& dir() const { return dir_.path(); }

    // A veth pair: `client_if` in the client namespace, `server_if` with `server_cidr`.
    bool add_link(const std::string& client_if, const std::string& server_if, const std::string& server_cidr);
    // Runs a command in a namespace and waits; returns its exit status.
    int run(Side side, const std::vector<std::string>& argv) const;
    // Starts a command in a namespace, its output going to `log`; returns its pid.
    pid_t spawn(Side side, const std::vector<std::string>& argv, const std::string& log);
    // Ends a process started by spawn.
    void stop(pid_t pid);
    // Moves the calling thread into a namespace; true on success.
    bool enter(Side side) const;
    // The text of every log file in the lab's folder, for failure reports.
    std::string logs() const;
    // An interface's MAC address as "aa:bb:...".
    std::string mac(Side side, const std::string& ifname) const;

private:
    pid_t holder(Side side) const { return side == Client ? client_ : server_; }

    bool ready_ = false;
    pid_t client_ = -1;
    pid_t server_ = -1;
    std::vector<pid_t> spawned_;
    testsupport::TempDir dir_{"vbdhcp"};
};

// Runs `command` through the shell and returns its standard output.
std::string shell_output(const std::string& command);
// Prefix length of a dotted subnet mask.
int mask_prefix(const std::string& mask);
// Waits up to `seconds` for `done` to hold.
inline bool wait_until(double seconds, const std::function<bool()>& done)
{
    return testsupport::waitUntil(
        done, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}
