// What the benchmarks that drive sipregsrv with sipp share: the main
// application's bus, the station's database, and the figures read back from
// sipp and /proc.
#pragma once

#include <sips_ipc/sips_ipc_records.h>

#include <msgbus/msgbus.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace station_bench {

// A server under load: its name in the figures, its UDP port and the process
// group whose CPU time is counted.
struct server {
    const char* name;
    int port;
    pid_t group;
};

// Joins a bus of the benchmark's own, under /tmp/bench-<bench>-bus-XXXXXX,
// as the main application answering with handler, and creates sipregsrv's
// tables in db with rows_sql run on them. False, said on stderr, when the
// bus cannot be joined.
bool set_up_main_app(const char* bench, msgbus_receive_cb handler, const std::string& db,
                     const std::string& rows_sql = "");

// Start parameters of a station of zone 1, building 1, unit 1 in a digital
// system.
sips_init_param station_param(int sips_port, int sipc_port);

// Waits up to 30 s for a UDP socket bound to port on loopback.
bool udp_up(int port);

// A kamailio configuration: one worker on UDP 127.0.0.1:port, sl and tm
// loaded, then the modules and routes given.
std::string kamailio_cfg(int port, const char* modules_and_routes);

// kamailio in the foreground with one worker and 512 MB of shared memory
// (its default runs out at a few hundred calls per second), its run files in dir.
std::vector<std::string> kamailio_argv(const std::string& cfg_path, const std::string& dir);

// utime + stime of every process in a process group, in seconds.
double cpu_seconds_of_group(pid_t group);

// The answer times sipp wrote into dir (-trace_rtt), 99th percentile in ms.
double p99_rtt_ms(const std::string& dir);

// The machine's one-minute load average, as /proc/loadavg gives it.
std::string load_average();

// Ticks of the CPUs this process may run on, as /proc/stat counts them: all,
// and those the host took from these virtual CPUs (steal).
struct cpu_ticks {
    unsigned long long total = 0;
    unsigned long long stolen = 0;
};
cpu_ticks cpu_ticks_now();
// The share of those CPUs' time the host took between two readings, in percent.
double steal_percent(const cpu_ticks& from, const cpu_ticks& to);

// Resident memory of a process in MB.
double rss_mb(pid_t pid);

// BENCH_PROFILE=1: where the time goes is shown whatever the result.
bool profile_wanted();

// Where the time of process pid goes while load runs: perf's top entries
// by self time, or a line saying why there is no profile.
std::string profile(pid_t pid, const std::function<void()>& load);

// Prints ours against the peer's figure as a ratio against its goal
// (higher is better), with the load average; true when the goal is met.
bool report_ratio(const char* what, double ours, double peer, double goal);

} // namespace station_bench
