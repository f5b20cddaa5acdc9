// REGISTER load from sipp on loopback against sipregsrv and, in the same
// run, kamailio as a plain in-memory registrar with one worker: renewals of
// 1000 registered users and new registrations. For each server and load the
// highest rate sustained without a failed REGISTER, the REGISTERs per
// CPU-second of the server's processes and the 99th percentile of the
// answer time at that rate; then the ratios against the goals, and where
// sipregsrv's time goes when one is missed (or BENCH_PROFILE=1).
#include <station_bench.h>

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using station_bench::server;
using testsupport::PeerProcess;

constexpr int kUsers = 1000;

// The main application on a bus of the benchmark's own: start parameters.
sips_init_param g_param{};
int main_app(char* payload, int* len, unsigned int load_type)
{
    if (load_type != SIPS_LOAD_GET_INIT_PARAM)
        return 1;
    std::memcpy(payload, &g_param, sizeof(g_param));
    *len = sizeof(g_param);
    return 0;
}

std::string user_name(int i, int generation)
{
    char name[16];
    std::snprintf(name, sizeof(name), "100101%03d%02d", 1 + (i / 90 + generation * 12) % 996, 1 + i % 90);
    return name;
}

std::string users_csv(int generation)
{
    std::string csv = "SEQUENTIAL\n";
    for (int i = 0; i < kUsers; ++i)
        csv += user_name(i, generation) + ";\n";
    return csv;
}

// One REGISTER per call, answered 200, with its answer time measured;
// EXPIRES is filled in.
const char* const kScenario = R"(<?xml version="1.0"?>
<scenario name="register">
<send retrans="500" start_rtd="1"><![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@[remote_ip]>;tag=[call_number]
To: <sip:[field0]@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[field0]@[local_ip]:[local_port]>
Expires: EXPIRES
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200" rtd="1"/>
</scenario>
)";

struct run_result {
    bool ok = false;
    double per_cpu_s = 0;
    double p99_ms = 0;
    // Of the CPUs the bench runs on, taken by the host during the run.
    double steal_pct = 0;
};

std::string scenario(int expires)
{
    std::string text = kScenario;
    text.replace(text.find("EXPIRES"), 7, std::to_string(expires));
    return text;
}

// `calls` REGISTERs at `rate` per second to 127.0.0.1:port from local_port;
// expires 0 removes the registrations.
run_result run_load(int port, pid_t server_group, int generation, int rate, int calls, int local_port,
                    int expires = 600)
{
    PeerProcess sipp("bench-registrar-sipp");
    const double cpu0 = station_bench::cpu_seconds_of_group(server_group);
    const station_bench::cpu_ticks ticks0 = station_bench::cpu_ticks_now();
    testsupport::SippRun run(sipp.write("register.xml", scenario(expires)), "127.0.0.1:" + std::to_string(port));
    run.calls = calls;
    run.timeout = std::chrono::seconds(60);
    run.traceMessages = false;
    // sipp's default 10 ms timer and socket buffers cap the rate it can offer.
    run.extra = {"-inf",
                 sipp.write("users.csv", users_csv(generation)),
                 "-r",
                 std::to_string(rate),
                 "-l",
                 "5000",
                 "-timer_resol",
                 "1",
                 "-buff_size",
                 "4194304",
                 "-recv_timeout",
                 "5000",
                 "-trace_rtt",
                 "-rtt_freq",
                 "1"};
    sipp.start(testsupport::sippCommand(run, uint16_t(local_port), sipp.dir()), "sipp.log");
    const int rc = sipp.wait(std::chrono::seconds(90));
    run_result r;
    const double cpu = station_bench::cpu_seconds_of_group(server_group) - cpu0;
    r.steal_pct = station_bench::steal_percent(ticks0, station_bench::cpu_ticks_now());
    r.p99_ms = station_bench::p99_rtt_ms(sipp.dir());
    // Sustained: every REGISTER answered 200, and nearly all before the
    // client's first retransmission (T1).
    r.ok = rc == 0 && r.p99_ms < 500;
    r.per_cpu_s = cpu > 0 ? calls / cpu : 0;
    return r;
}

struct best_result {
    int rate = 0;
    run_result at;
};

best_result measure(const server& s, const char* load, bool renewals)
{
    const int rates[] = {250, 500, 1000, 2000, 4000, 8000, 12000, 16000, 24000, 32000, 48000};
    run_result best;
    int best_rate = 0;
    // Every step has users of its own, new to both servers.
    static int generation = 0;
    for (int rate : rates) {
        ++generation;
        // Renewals come from the address the users registered from.
        const int local_port = testsupport::freePort();
        if (renewals && !run_load(s.port, s.group, generation, 250, kUsers, local_port).ok)
            break;
        const int calls = renewals ? std::max(kUsers, rate * 3) : kUsers;
        const run_result r = run_load(s.port, s.group, generation, rate, calls, local_port);
        // The users go again, so the next step starts from the same count.
        run_load(s.port, s.group, generation, 250, kUsers, local_port, 0);
        if (getenv("BENCH_REGISTRAR_VERBOSE"))
            std::fprintf(stderr, "%s %s %d/s: %s, %.0f per CPU-second, p99 %.2f ms\n", s.name, load, rate,
                         r.ok ? "ok" : "failed", r.per_cpu_s, r.p99_ms);
        if (!r.ok) {
            // A host that takes much of the CPUs' time fails a rate by itself.
            std::printf("%-10s %-18s %8d REGISTER/s   failed: p99 %.2f ms, steal %.0f %%\n", s.name, load, rate,
                        r.p99_ms, r.steal_pct);
            break;
        }
        best = r;
        best_rate = rate;
    }
    std::printf(
        "%-10s %-18s %8d REGISTER/s   %9.0f REGISTER per CPU-second   p99 %7.2f ms   [load %s, steal %.0f %%]\n",
        s.name, load, best_rate, best.per_cpu_s, best.p99_ms, station_bench::load_average().c_str(), best.steal_pct);
    std::fflush(stdout);
    return {best_rate, best};
}

// The goals against kamailio: per CPU-second at least goal times its figure, p99 no worse.
bool judge(const char* what, const best_result& ours, const best_result& kam, double goal)
{
    const std::string label = std::string(what) + " per CPU-second";
    bool met = station_bench::report_ratio(label.c_str(), ours.at.per_cpu_s, kam.at.per_cpu_s, goal);
    const bool p99_ok = ours.rate > 0 && ours.at.p99_ms <= std::max(kam.at.p99_ms, 1.0);
    std::printf("goal %-44s %6.2f vs %.2f ms: %s\n", (std::string(what) + " p99 no worse").c_str(), ours.at.p99_ms,
                kam.at.p99_ms, p99_ok ? "met" : "MISSED");
    return met && p99_ok;
}

// A plain in-memory registrar.
const char* const kKamailioRoute = R"(loadmodule "usrloc.so"
loadmodule "registrar.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (method == "REGISTER") {
        save("location");
        exit;
    }
    sl_send_reply("404", "Not here");
}
)";

} // namespace

int main()
{
    PeerProcess registrar("bench-registrar-sips");
    const std::string db = registrar.path("dorin.bin");
    if (!station_bench::set_up_main_app("registrar", &main_app, db))
        return 1;

    // Version-1 stations that are not imported: no digest, as a plain registrar.
    // The client port is one nobody listens on: sipregsrv sends there.
    const int sips_port = testsupport::freePort();
    g_param = station_bench::station_param(sips_port, testsupport::freePort());
    registrar.start({SIPREGSRV_BIN}, "sipregsrv.log", {{"SIPS_DB_PATH", db}, {"SIPS_ETH_IF", "lo"}});
    if (!station_bench::udp_up(sips_port)) {
        std::fprintf(stderr, "bench_registrar: sipregsrv did not start\n%s\n", registrar.log().c_str());
        return 1;
    }

    PeerProcess kamailio("bench-registrar-kamailio");
    const int kam_port = testsupport::freePort();
    const std::string cfg_path = kamailio.write("kamailio.cfg", station_bench::kamailio_cfg(kam_port, kKamailioRoute));
    const auto start_kamailio = [&] {
        kamailio.start(station_bench::kamailio_argv(cfg_path, kamailio.dir()), "kamailio.log");
        return station_bench::udp_up(kam_port);
    };
    if (!start_kamailio()) {
        std::fprintf(stderr, "bench_registrar: kamailio did not start\n%s\n", kamailio.log().c_str());
        return 1;
    }

    std::printf("REGISTER load on loopback, %d users (highest rate without a failure)\n", kUsers);
    const server servers[] = {
        {"sipregsrv", sips_port, registrar.pid()},
        {"kamailio", kam_port, kamailio.pid()},
    };
    best_result renewals[2], fresh[2];
    for (int i = 0; i < 2; ++i) {
        renewals[i] = measure(servers[i], "renewals", true);
        fresh[i] = measure(servers[i], "new registrations", false);
    }
    const bool met =
        judge("renewals", renewals[0], renewals[1], 1.0) & judge("new durable registrations", fresh[0], fresh[1], 0.5);
    if (!met || station_bench::profile_wanted()) {
        const int rate = std::max(renewals[0].rate, 250);
        const int local_port = testsupport::freePort();
        std::printf("where sipregsrv's time goes in renewals at %d/s (perf, self time):\n%s", rate,
                    station_bench::profile(servers[0].group, [&] {
                        run_load(sips_port, servers[0].group, 900, 250, kUsers, local_port);
                        run_load(sips_port, servers[0].group, 900, rate, std::max(kUsers, rate * 5), local_port);
                    }).c_str());
    }
    return 0;
}
