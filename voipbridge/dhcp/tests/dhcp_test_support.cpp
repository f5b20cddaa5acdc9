/*
 * Runs real DHCP servers and packet captures in the lab's server namespace and the client under
 * test on a thread in the client namespace. Servers and captures write to log files, and their
 * start helpers poll those logs for a ready line, so traffic can begin once they return. Leases
 * come back through a static hook, which configures the address and then stores the report under a
 * mutex for the test thread to poll. The lab must outlive the objects here, since they keep
 * references to it.
 */
#include "dhcp_test_support.h"

#include "dhcp_client.h"

#include <fstream>
#include <sstream>

// The hook is a plain function without a context argument, so it finds its recorder here. One
// recorder can be active at a time; a newer one takes over the reports.
LeaseRecorder* LeaseRecorder::current_ = nullptr;

LeaseRecorder::LeaseRecorder(NetnsLab& lab) : lab_(lab)
{
    // Set before the hook is installed, so that a lease arriving at once finds its recorder.
    current_ = this;
    set_dhcp_save_hook(&LeaseRecorder::hook);
}

// The hook stays installed and from now on answers -1. Nothing here waits for a hook call in
// progress, so client runs must have ended before the recorder goes.
LeaseRecorder::~LeaseRecorder()
{
    current_ = nullptr;
}

int LeaseRecorder::hook(const char* ifname, const char* ip, const char* mask, const char* router, const char* dns)
{
    LeaseRecorder* self = current_;
    if (!self)
        return -1;
    // A null option is stored as an empty string with its flag false, which keeps "not sent" apart
    // from "sent but empty".
    LeaseReport r{ifname,
                  ip,
                  mask ? mask : "",
                  router ? router : "",
                  dns ? dns : "",
                  mask != nullptr,
                  router != nullptr,
                  dns != nullptr,
                  std::chrono::steady_clock::now()};
    // Both commands finish before the report is stored, so a test that sees the report can count
    // on the configuration having been attempted. They run outside the lock, so readers are not
    // held up by them.
    self->lab_.run(NetnsLab::Client, {"ip", "addr", "flush", "dev", r.ifname});
    self->lab_.run(NetnsLab::Client,
                   {"ip", "addr", "add", r.ip + "/" + std::to_string(mask_prefix(r.mask)), "dev", r.ifname});
    std::lock_guard<std::mutex> lock(self->m_);
    self->reports_.push_back(r);
    return 0;
}

// An empty name selects the reports of all interfaces. The result is a copy, so it stays valid
// while the hook adds more.
std::vector<LeaseReport> LeaseRecorder::reports(const std::string& ifname) const
{
    std::lock_guard<std::mutex> lock(m_);
    std::vector<LeaseReport> out;
    for (const LeaseReport& r : reports_)
        if (ifname.empty() || r.ifname == ifname)
            out.push_back(r);
    return out;
}

// The count runs from the recorder's creation, not from this call: to wait for one more report,
// pass the present number plus one.
bool LeaseRecorder::wait_for(const std::string& ifname, size_t count, double seconds) const
{
    return wait_until(seconds, [&] { return reports(ifname).size() >= count; });
}

ClientThread::ClientThread(NetnsLab& lab, const std::string& ifname) : ifname_(ifname)
{
    // Armed here, as the program's control does, so that a stop right after
    // the constructor returns is never lost to a run that has not armed yet.
    const int32_t token = dhcp_client_arm(ifname_.c_str());
    // Entering the namespace moves this thread alone; the test thread stays where it was. If
    // entering fails, the result keeps its initial -99, distinct from the -1 of a failed arming.
    // The result is written before done_, so whoever sees done_ true reads the final value.
    thread_ = std::thread([this, &lab, token] {
        if (token < 0)
            result_ = -1;
        else if (lab.enter(NetnsLab::Client))
            result_ = run_dhcp_client_armed(ifname_.c_str(), token);
        done_ = true;
    });
}

ClientThread::~ClientThread()
{
    stop();
}

bool ClientThread::stop()
{
    // Once only: a later stop would end whatever run the interface has by then.
    if (!thread_.joinable())
        return done_;
    stop_dhcp_client(ifname_.c_str());
    // The run ends as soon as it sees the stop; a run still going after this
    // generous wait is a fault (every pause of a run is cut short by a stop).
    bool ended = wait_until(30, [this] { return done_.load(); });
    // The join has no time limit: a run that outlasts the wait still blocks here, and the method
    // then returns false.
    if (thread_.joinable())
        thread_.join();
    return ended;
}

pid_t start_dnsmasq(NetnsLab& lab, const std::vector<DnsmasqRange>& ranges)
{
    // The empty configuration and the lease and pid files in the lab's folder keep the host's
    // dnsmasq setup out of the test. Port 0 turns its DNS service off.
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--log-facility=-",
                                     "--conf-file=/dev/null",
                                     "--port=0",
                                     "--user=root",
                                     "--group=root",
                                     "--bind-interfaces",
                                     "--except-interface=lo",
                                     "--no-ping",
                                     "--log-dhcp",
                                     "--dhcp-authoritative",
                                     "--dhcp-leasefile=" + lab.dir() + "/dnsmasq.leases",
                                     "--pid-file=" + lab.dir() + "/dnsmasq.pid"};
    for (const DnsmasqRange& r : ranges) {
        argv.push_back("--interface=" + r.iface);
        argv.push_back("--dhcp-range=" + r.range);
        for (const std::string& opt : split(r.options, ' '))
            argv.push_back("--dhcp-option=tag:" + r.iface + "," + opt);
    }
    pid_t pid = lab.spawn(NetnsLab::Server, argv, lab.dir() + "/dnsmasq.log");
    // Ready once it has bound its DHCP socket.
    wait_until(60, [&] { return count_lines(lab.dir() + "/dnsmasq.log", "DHCP, IP range") > 0; });
    return pid;
}

pid_t start_dhcpd(NetnsLab& lab, const std::string& conf, const std::string& ifaces, const std::string& leases)
{
    std::string conf_file = lab.dir() + "/dhcpd.conf";
    std::ofstream(conf_file) << conf;
    // dhcpd does not start without a lease file. Opening in append mode creates a missing one and
    // keeps the leases of an existing one for a restarted server.
    std::ofstream(leases, std::ios::app).flush();
    std::string log = lab.dir() + "/dhcpd.log";
    // The log is appended to, so lines of an earlier server may still be there. If it holds 3
    // matches, the wait below needs a fourth.
    int before = count_lines(log, "Sending on");
    std::vector<std::string> argv = {"dhcpd",   "-4",  "-f",   "-d",  "-cf",
                                     conf_file, "-lf", leases, "-pf", lab.dir() + "/dhcpd.pid"};
    for (const std::string& name : split(ifaces, ' '))
        argv.push_back(name);
    pid_t pid = lab.spawn(NetnsLab::Server, argv, log);
    wait_until(60, [&] { return count_lines(log, "Sending on") > before; });
    return pid;
}

// Returns once tcpdump reports that it is listening, so packets sent afterwards are in the
// capture. Packets are written out one by one, which lets count() read the file while the capture
// runs.
Capture::Capture(NetnsLab& lab, const std::string& iface) : lab_(lab), file_(lab.dir() + "/" + iface + ".pcap")
{
    std::string log = lab.dir() + "/tcpdump-" + iface + ".log";
    pid_ = lab.spawn(
        NetnsLab::Server,
        {"tcpdump", "-i", iface, "-U", "--immediate-mode", "-Z", "root", "-w", file_, "udp port 67 or udp port 68"},
        log);
    wait_until(60, [&] { return count_lines(log, "listening on") > 0; });
}

Capture::~Capture()
{
    finish();
}

// May be called repeatedly: the reset pid turns later calls, such as the destructor's after
// rows(), into no-ops.
void Capture::finish()
{
    if (pid_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last packets reach the file
        lab_.stop(pid_);
    }
    pid_ = -1;
}

// The filter is placed between single quotes for the shell, so it must contain none. If tshark
// fails, wc still prints 0.
int Capture::count(const std::string& filter) const
{
    std::string out = shell_output("tshark -r " + file_ + " -Y '" + filter + "' 2>/dev/null | wc -l");
    return out.empty() ? 0 : std::stoi(out);
}

std::vector<std::vector<std::string>> Capture::rows(const std::vector<std::string>& fields, const std::string& filter)
{
    finish();
    std::string cmd = "tshark -r " + file_ +
                      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -E occurrence=a "
                      "-E aggregator=, -Y '" +
                      filter + "'";
    for (const std::string& f : fields)
        cmd += " -e " + f;
    std::vector<std::vector<std::string>> out;
    // Empty fields in the middle keep their place, but split drops an empty last one, so a row can
    // be shorter than the list of fields.
    for (const std::string& line : split(shell_output(cmd + " 2>/dev/null"), '\n'))
        if (!line.empty())
            out.push_back(split(line, '\t'));
    return out;
}

// A line counts once however often it holds the text, and a file that does not exist yet gives 0,
// which lets callers poll before the log appears.
int count_lines(const std::string& file, const std::string& text)
{
    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        count += line.find(text) != std::string::npos;
    return count;
}

// "a,,b" gives three parts with an empty one in the middle, "a," gives just "a", and an empty text
// gives no parts at all.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}
