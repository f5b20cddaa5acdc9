/*
 * Builds two network namespaces, each kept alive by a sleeping child process and reached through
 * that child's entry under /proc. Commands get there by forking, joining the namespace and then
 * executing. run waits for its command, while spawn records the pid so that the destructor can end
 * the process. Teardown stops the spawned processes before it kills the holders. Without root the
 * lab stays unready and creates no namespaces.
 */
#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A child that owns a fresh network namespace until the test process ends.
pid_t start_holder()
{
    // The child sends one byte after unshare. Until then its /proc entry still names the host's
    // namespace, so the parent must not use the pid earlier.
    int ready[2];
    if (pipe(ready) < 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never come. The
        // changed parent id reveals that case.
        if (getppid() != parent)
            _exit(1);
        char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1 || !ok)
            _exit(1);
        for (;;)
            pause();
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking forever.
    close(ready[1]);
    char ok = 0;
    if (pid < 0 || read(ready[0], &ok, 1) != 1 || !ok) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

std::string ns_path(pid_t holder)
{
    return "/proc/" + std::to_string(holder) + "/ns/net";
}

// Forks a child in the namespace of `holder` that execs argv; output to `log` or inherited.
pid_t fork_in(pid_t holder, const std::vector<std::string>& argv, const std::string& log)
{
    // The pointers refer to the strings in argv, which outlive the fork. Arguments and path are
    // prepared beforehand because other threads may hold the allocator's lock at the fork, and the
    // child could then hang on it.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string path = ns_path(holder);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Linux ties this signal to the thread that forked, not to the whole process: a command
        // started from a short-lived thread is killed when that thread ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) < 0)
            _exit(126);
        if (!log.empty()) {
            // Append mode keeps the output of an earlier run under the same log name, which
            // start_dhcpd takes into account. If the log cannot be opened, the output stays
            // inherited.
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
        }
        execvp(args[0], args.data());
        // As in a shell, 127 means the command could not be executed; 126 above means the
        // namespace could not be entered.
        _exit(127);
    }
    return pid;
}

} // namespace

NetnsLab::NetnsLab()
{
    if (geteuid() != 0 || dir_.path().empty())
        return;
    client_ = start_holder();
    server_ = start_holder();
    // A new namespace starts with its loopback interface down, so it is brought up on both sides.
    ready_ = client_ > 0 && server_ > 0 && run(Client, {"ip", "link", "set", "lo", "up"}) == 0 &&
             run(Server, {"ip", "link", "set", "lo", "up"}) == 0;
}

NetnsLab::~NetnsLab()
{
    for (pid_t pid : spawned_)
        stop(pid);
    for (pid_t pid : {client_, server_}) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// With holders 4001 and 4002 the command reads "ip link add eth0 netns 4001 type veth peer name
// srv0 netns 4002". The client end is brought up without an address, since that has to come from
// DHCP.
bool NetnsLab::add_link(const std::string& client_if, const std::string& server_if, const std::string& server_cidr)
{
    // Created directly inside the two namespaces: the host never sees either end.
    std::string cmd = "ip link add " + client_if + " netns " + std::to_string(client_) + " type veth peer name " +
                      server_if + " netns " + std::to_string(server_);
    if (system(cmd.c_str()) != 0)
        return false;
    return run(Client, {"ip", "link", "set", client_if, "up"}) == 0 &&
           run(Server, {"ip", "addr", "add", server_cidr, "dev", server_if}) == 0 &&
           run(Server, {"ip", "link", "set", server_if, "up"}) == 0;
}

int NetnsLab::run(Side side, const std::vector<std::string>& argv) const
{
    pid_t pid = fork_in(holder(side), argv, "");
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A command killed by a signal has no exit status and gives -1, the same as a failed fork or
    // wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t NetnsLab::spawn(Side side, const std::vector<std::string>& argv, const std::string& log)
{
    pid_t pid = fork_in(holder(side), argv, log);
    if (pid > 0)
        spawned_.push_back(pid);
    return pid;
}

void NetnsLab::stop(pid_t pid)
{
    // The first wait reaps a process that has already ended. Otherwise it gets SIGTERM and up to 5
    // s to finish before SIGKILL, and the last wait leaves no zombie.
    if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid)
        return;
    kill(pid, SIGTERM);
    if (wait_until(5, [pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }))
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool NetnsLab::enter(Side side) const
{
    int ns = open(ns_path(holder(side)).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return false;
    // The descriptor is needed just for the switch; the thread's membership then keeps the
    // namespace referenced.
    bool ok = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    return ok;
}

// Takes the address that follows "link/ether" in the output of ip; an unknown interface gives an
// empty string.
std::string NetnsLab::mac(Side side, const std::string& ifname) const
{
    return shell_output("nsenter --net=" + ns_path(holder(side)) + " ip -o link show dev " + ifname +
                        " | sed -n 's/.*link\\/ether \\([0-9a-f:]*\\).*/\\1/p'");
}

std::string NetnsLab::logs() const
{
    return shell_output("tail -n 40 " + dir_.path() + "/*.log 2>&1");
}

// Trailing line breaks and blanks are cut, so a one-line result can be compared directly. The exit
// status is not reported: a failed command shows just as whatever it printed.
std::string shell_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

int mask_prefix(const std::string& mask)
{
    in_addr addr{};
    // A text that is no IPv4 address, the empty one included, counts as a host mask of 32.
    if (inet_pton(AF_INET, mask.c_str(), &addr) != 1)
        return 32;
    return __builtin_popcount(addr.s_addr);
}
