/*
 * Prepares a throwaway station for a benchmark run and turns what the system and the load tool
 * leave as text into figures. Setup joins the bus and then has the sqlite3 tool build the
 * database; the bus folder and the environment variable naming it are the state that outlives a
 * call. CPU times and tick counts are running totals, so a caller reads them before and after its
 * load and works with the difference. A source that cannot be read gives zero or an empty string,
 * not an error.
 */
#include "station_bench.h"

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace station_bench {

// Fields not set here stay zero. The ports are cut to 16 bits, so they have to lie within 0 to
// 65535.
sips_init_param station_param(int sips_port, int sipc_port)
{
    sips_init_param param{};
    param.sips_port = uint16_t(sips_port);
    param.sipc_port = uint16_t(sipc_port);
    param.digital_system = 1;
    param.device_id.zoneNo = 1;
    param.device_id.buildingNo = 1;
    param.device_id.unitNo = 1;
    return param;
}

namespace {

// The bus folder of the benchmark's run, removed when it ends.
bool join_bus(const std::string& name, msgbus_receive_cb handler)
{
    // Static, so the folder lasts until the process exits, not just until this function returns.
    // Only the first call's name counts; a later call gets the same folder.
    static testsupport::TempDir dir(name);
    if (dir.path().empty())
        return false;
    // Set before msgbus_init so that the folder is already named when the bus is joined. Processes
    // started later inherit the variable too.
    setenv(MSGBUS_DIR_ENV, dir.path().c_str(), 1);
    return msgbus_init("bench-mainapp", IPC_MODULE_MAIN, handler) == 0;
}

// The schema and the rows go to the sqlite3 tool as one argument, so rows_sql runs after both
// tables exist and may insert into either.
void create_station_db(const std::string& db, const std::string& peer_name, const std::string& rows_sql)
{
    testsupport::PeerProcess schema(peer_name);
    schema.start({"sqlite3", db,
                  "CREATE TABLE reg_user (id INTEGER PRIMARY KEY, user_name TEXT, user_ip TEXT, user_port INTEGER,"
                  " reg_time TEXT, expire_time TEXT, dev_type int, floor_num int, protocol_version int DEFAULT 0,"
                  " dev_serial TEXT, dev_mac TEXT, lock_num int, devName TEXT);"
                  "CREATE TABLE imported_dev_info (channel_id int, cfg_port int, cfg_stat int, indoor_type int,"
                  " indoor_num int, indoor_floor int, device_sn TEXT, login_name TEXT, login_password TEXT,"
                  " cfg_ipaddr TEXT, cfg_submask TEXT, cfg_gateway TEXT, reg_name TEXT, reg_password TEXT);" +
                      rows_sql});
    // Waits for the tool to finish, for at most 10 s, so that the caller does not open a database
    // still being filled.
    schema.wait(std::chrono::seconds(10));
}

} // namespace

// When the bus cannot be joined, the database is not created.
bool set_up_main_app(const char* bench, msgbus_receive_cb handler, const std::string& db, const std::string& rows_sql)
{
    if (!join_bus(std::string("bench-") + bench + "-bus", handler)) {
        std::fprintf(stderr, "bench_%s: cannot join the bus\n", bench);
        return false;
    }
    create_station_db(db, std::string("bench-") + bench + "-db", rows_sql);
    return true;
}

bool udp_up(int port)
{
    return testsupport::waitUntil([port] { return testsupport::portInUse(port, testsupport::Transport::Udp); },
                                  std::chrono::seconds(30));
}

// The modules and routes come last because a module has to be loaded before its parameters are set
// or a route calls its functions.
std::string kamailio_cfg(int port, const char* modules_and_routes)
{
    return "#!KAMAILIO\ndebug=-1\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:127.0.0.1:" +
           std::to_string(port) + "\nloadmodule \"sl.so\"\nloadmodule \"tm.so\"\n" + modules_and_routes;
}

std::vector<std::string> kamailio_argv(const std::string& cfg_path, const std::string& dir)
{
    return {"kamailio", "-f", cfg_path, "-DD", "-E", "-n", "1", "-m", "512", "-Y", dir, "-P", dir + "/kamailio.pid"};
}

// Only processes that exist at the moment of the scan are added up; the time of one that has
// exited no longer shows under its own entry.
double cpu_seconds_of_group(pid_t group)
{
    long ticks = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        // Process folders have names starting with a digit; other entries of /proc, and the two
        // dot entries, are passed over.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself hold spaces or a closing one, so
        // the last parenthesis is what ends it.
        const size_t end_of_name = text.rfind(')');
        // A process may exit between the listing and the read; its text is then empty and it is
        // skipped.
        if (end_of_name == std::string::npos)
            continue;
        // Fields 3.. after the name: state ppid pgrp ... utime (14) stime (15).
        std::istringstream fields(text.substr(end_of_name + 2));
        // f[i] is field i + 3 of the stat line: f[2] is the process group (5), f[11] is utime (14)
        // and f[12] is stime (15).
        std::vector<std::string> f(13);
        for (auto& x : f)
            fields >> x;
        if (std::atol(f[2].c_str()) == group)
            ticks += std::atol(f[11].c_str()) + std::atol(f[12].c_str());
    }
    if (proc)
        closedir(proc);
    // With 100 ticks per second, 250 ticks give 2.5 s.
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The samples of all matching files are pooled before the percentile is taken, so several sipp
// processes may write into one folder.
double p99_rtt_ms(const std::string& dir)
{
    std::vector<double> ms;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (!std::strstr(e->d_name, "_rtt.csv"))
            continue;
        std::ifstream in(dir + "/" + e->d_name);
        std::string line;
        std::getline(in, line); // heading
        // The time is the second column: "1200.5;3.25;1" gives 3.25, as atof stops at the next
        // semicolon. Lines without a semicolon are ignored.
        while (std::getline(in, line))
            if (const size_t semi = line.find(';'); semi != std::string::npos)
                ms.push_back(std::atof(line.c_str() + semi + 1));
    }
    if (d)
        closedir(d);
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    // 200 samples give index 198, the second largest; a single sample gives index 0.
    return ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

cpu_ticks cpu_ticks_now()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    // Without the affinity mask both counts stay zero, and two such readings make steal_percent
    // return 0.
    if (sched_getaffinity(0, sizeof(mine), &mine) != 0)
        return {};
    cpu_ticks ticks;
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        unsigned cpu = 0;
        // user nice system idle iowait irq softirq steal
        unsigned long long field[8] = {};
        // Lines of another kind fail the match. The CPU number is compared with CPU_SETSIZE before
        // CPU_ISSET, because the set has no bit beyond that.
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &field[0], &field[1],
                        &field[2], &field[3], &field[4], &field[5], &field[6], &field[7]) != 9 ||
            cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mine))
            continue;
        // Guest time, in the columns after steal, is left out because the kernel already counts it
        // within user and nice.
        for (unsigned long long f : field)
            ticks.total += f;
        ticks.stolen += field[7];
    }
    return ticks;
}

// The earlier reading goes first, as the differences are unsigned. Totals of 1000 and 1400 with
// stolen ticks of 10 and 30 give 5 percent; equal totals give 0.
double steal_percent(const cpu_ticks& from, const cpu_ticks& to)
{
    const unsigned long long total = to.total - from.total;
    return total ? 100.0 * double(to.stolen - from.stolen) / double(total) : 0;
}

double rss_mb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The value is in kB, so "VmRSS: 20480 kB" gives 20. A process that has gone has no such line
    // and gives 0.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

bool profile_wanted()
{
    const char* v = std::getenv("BENCH_PROFILE");
    return v && std::strcmp(v, "1") == 0;
}

std::string profile(pid_t pid, const std::function<void()>& load)
{
    testsupport::PeerProcess perf("bench-perf");
    const std::string data = perf.path("perf.data");
    // In this case load is not run at all, so a caller cannot count on its side effects.
    if (!perf.start({"perf", "record", "-q", "-o", data, "-p", std::to_string(pid)}, "perf.log"))
        return "no profile: perf is not installed (linux-perf)\n";
    load();
    // perf is stopped before the report starts, so that the recording is complete when it is read.
    perf.stop();
    testsupport::PeerProcess report("bench-perf-report");
    // sed strips trailing blanks and dashes and drops the empty lines, so head keeps 15 lines with
    // content.
    report.start({"sh", "-c",
                  "perf report -q --no-children --stdio --sort dso,symbol -g none -i '" + data +
                      "' 2>/dev/null | sed -e 's/[ -]*$//' -e '/^$/d' | head -15"},
                 "report.log");
    report.wait(std::chrono::seconds(120));
    return report.log().empty() ? "no profile: perf recorded nothing (" + perf.log() + ")\n" : report.log();
}

// Both figures are rates: 3000 against 1000 gives 3.00x, which meets a goal of 2. A peer figure of
// zero or less gives ratio 0, so a failed peer run cannot meet a positive goal.
bool report_ratio(const char* what, double ours, double peer, double goal)
{
    const double ratio = peer > 0 ? ours / peer : 0;
    const bool met = ratio >= goal;
    std::printf("goal %-44s %6.2fx (goal %.1fx): %s   [load %s]\n", what, ratio, goal, met ? "met" : "MISSED",
                load_average().c_str());
    // Shows the line at once even when output goes to a pipe or file, where it would otherwise
    // wait in the buffer during the next long run.
    std::fflush(stdout);
    return met;
}

} // namespace station_bench
