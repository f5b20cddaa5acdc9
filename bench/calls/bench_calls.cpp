// Calls from a sipp UAC through a server to a sipp UAS on loopback
// (INVITE with a digest challenge, 180, 200, ACK, BYE), at rising rates
// until calls fail: sipregsrv's call channel, and in the same run kamailio
// as a stateful proxy with one worker (tm + rr, the same challenge), as
// installed and with its tlsf allocator. Each rate is held for a minute,
// past every transaction timer, and a failed call anywhere in it fails the
// rate. For each server the highest rate without a failed call, the calls
// per CPU-second of the server's processes and the 99th percentile of the
// set-up time (first INVITE to 200) at that rate; sipregsrv's memory before
// the calls, after them and a minute after them; the ratio against the goal,
// kamailio-tlsf's figure at sipregsrv's own rate beside it, and where
// sipregsrv's time goes when the goal is missed (or BENCH_PROFILE=1).
#include <station_bench.h>

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using station_bench::server;
using station_bench::udp_up;
using testsupport::PeerProcess;

const char* const kCaller = "10010101301";
const char* const kCallee = "10010101302";
const char* const kCallerPassword = "pw01301";
const char* const kCalleePassword = "pw01302";

// The main application on a bus of the benchmark's own: start parameters
// and the usable form of each stored password.
sips_init_param g_param{};
int main_app(char* payload, int* len, unsigned int load_type)
{
    if (load_type == SIPS_LOAD_GET_INIT_PARAM) {
        std::memcpy(payload, &g_param, sizeof(g_param));
        *len = sizeof(g_param);
        return 0;
    }
    if (load_type == SIPS_LOAD_GET_REG_PASSWORD) {
        const std::string stored(payload, size_t(*len));
        const char* usable = stored == "s01301" ? kCallerPassword : stored == "s01302" ? kCalleePassword : nullptr;
        if (!usable)
            return 1;
        *len = int(std::strlen(usable));
        std::memcpy(payload, usable, size_t(*len));
        return 0;
    }
    return 1;
}

// One message a scenario sends, in the <send> element given.
std::string send(const char* element, const std::string& message)
{
    return std::string(element) + "<![CDATA[\n" + message + "\n]]></send>\n";
}

const char* const kNoBody = "Content-Length: 0\n";
const char* const kOffer = "Content-Type: application/sdp\nContent-Length: [len]\n\nSDP\n";

// A request: its start line, then the dialog's headers (From user, To tag
// and CSeq differ), then the headers given, Max-Forwards and the body.
std::string request(const std::string& start, const char* from_user, const char* to_tag, const std::string& cseq,
                    const std::string& headers, const char* body)
{
    return start +
           " SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:" + from_user +
           "@[remote_ip]>;tag=[call_number]\nTo: <sip:[service]@[remote_ip]>" + to_tag +
           "\nCall-ID: [call_id]\nCSeq: " + cseq + "\n" + headers + "Max-Forwards: 70\n" + body;
}

// A response carrying the request's dialog headers back.
std::string response(const char* status, const char* to_tag, const std::string& headers, const char* body)
{
    return std::string("SIP/2.0 ") + status + "\n[last_Via:]\n[last_From:]\n[last_To:]" + to_tag +
           "\n[last_Call-ID:]\n[last_CSeq:]\n" + headers + body;
}

std::string scenario(const char* name, const std::string& steps)
{
    return std::string("<?xml version=\"1.0\"?>\n<scenario name=\"") + name + "\">\n" + steps + "</scenario>\n";
}

// The callee registers from the UAS's own port so its binding is the UAS.
std::string register_scenario()
{
    const auto register_request = [](const char* cseq, const char* credentials) {
        return send(
            "<send retrans=\"500\">",
            request("REGISTER sip:[remote_ip]:[remote_port]", "[service]", "", cseq,
                    std::string("Contact: <sip:[service]@[local_ip]:[local_port]>\n") + credentials + "Expires: 3600\n",
                    kNoBody));
    };
    return scenario("register", register_request("1 REGISTER", "") + "<recv response=\"401\" auth=\"true\"/>\n" +
                                    register_request("2 REGISTER", "[authentication]\n") +
                                    "<recv response=\"200\"/>\n");
}

// INVITE, the challenge answered, then ACK and BYE along the route set the
// server recorded (none for a back-to-back agent); sipregsrv challenges the
// BYE as well.
std::string uac_scenario()
{
    const char* const retrans = "<send retrans=\"500\">";
    const auto invite = [](const char* element, const char* cseq, const char* credentials) {
        return send(element,
                    request("INVITE sip:[service]@[remote_ip]:[remote_port]", "CALLER", "", cseq,
                            std::string("Contact: <sip:CALLER@[local_ip]:[local_port]>\n") + credentials, kOffer));
    };
    const auto in_dialog = [](const char* element, const char* start, const char* cseq, const char* headers) {
        return send(element, request(start, "CALLER", "[peer_tag_param]", cseq, headers, kNoBody));
    };
    return scenario("uac", invite("<send retrans=\"500\" start_rtd=\"1\">", "1 INVITE", "") +
                               "<recv response=\"100\" optional=\"true\"/>\n"
                               "<recv response=\"401\" optional=\"true\" auth=\"true\" next=\"ack_challenge\"/>\n"
                               "<recv response=\"407\" auth=\"true\"/>\n"
                               "<label id=\"ack_challenge\"/>\n" +
                               in_dialog("<send>", "ACK sip:[service]@[remote_ip]:[remote_port]", "1 ACK", "") +
                               invite(retrans, "2 INVITE", "[authentication]\n") +
                               "<recv response=\"100\" optional=\"true\"/>\n"
                               "<recv response=\"180\" optional=\"true\"/>\n"
                               "<recv response=\"200\" rtd=\"1\" rrs=\"true\"/>\n" +
                               in_dialog("<send>", "ACK [next_url]", "2 ACK", "[routes]\n") +
                               in_dialog(retrans, "BYE [next_url]", "3 BYE", "[routes]\n") +
                               "<recv response=\"200\" optional=\"true\" next=\"ended\"/>\n"
                               "<recv response=\"401\" auth=\"true\"/>\n" +
                               in_dialog(retrans, "BYE [next_url]", "4 BYE", "[routes]\n[authentication]\n") +
                               "<recv response=\"200\"/>\n"
                               "<label id=\"ended\"/>\n");
}

// Answers every call and keeps the route set for its 200.
std::string uas_scenario()
{
    const char* const answer_headers = "[last_Record-Route:]\nContact: <sip:[local_ip]:[local_port]>\n";
    return scenario(
        "uas", "<recv request=\"INVITE\" rrs=\"true\"/>\n" +
                   send("<send>", response("180 Ringing", ";tag=[call_number]", answer_headers, kNoBody)) +
                   send("<send retrans=\"500\">", response("200 OK", ";tag=[call_number]", answer_headers, kOffer)) +
                   "<recv request=\"ACK\"/>\n"
                   "<recv request=\"BYE\"/>\n" +
                   send("<send>", response("200 OK", "", "", kNoBody)));
}

// A scenario with the caller's number and its one audio offer filled in.
std::string scenario_of(std::string text)
{
    const std::pair<std::string, std::string> fills[] = {
        {"CALLER", kCaller},
        {"SDP\n", "v=0\no=- 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\n"
                  "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    };
    for (const auto& [key, value] : fills)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// sipp on the scenario towards the server, with the digest credentials: a
// run until stopped unless the caller sets calls and a deadline.
testsupport::SippRun sipp_run(PeerProcess& sipp, const std::string& scenario, int server_port, const char* user,
                              const char* password)
{
    testsupport::SippRun run(sipp.write("scenario.xml", scenario), "127.0.0.1:" + std::to_string(server_port));
    run.calls = 0;
    run.timeout = std::chrono::seconds(0);
    run.traceMessages = false;
    run.extra = {"-s", kCallee, "-au", user, "-ap", password};
    return run;
}

// The start of the unexpected messages sipp kept in dir.
std::string first_errors(const std::string& dir)
{
    std::ifstream in(dir + "/errors.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.substr(0, 3000);
}

// Seconds each rate is held.
constexpr int kHoldS = 60;
// Seconds after the calls sipregsrv's memory is looked at again.
constexpr int kLaterS = 60;

struct step_result {
    bool ok = false;
    double per_cpu_s = 0;
    double p99_ms = 0;
    // Of the CPUs the bench runs on, taken by the host during the step.
    double steal_pct = 0;
};

step_result run_calls(const server& s, int rate, int calls)
{
    PeerProcess uac("bench-calls-uac");
    testsupport::SippRun run = sipp_run(uac, scenario_of(uac_scenario()), s.port, kCaller, kCallerPassword);
    run.calls = calls;
    run.timeout = std::chrono::seconds(150);
    run.extra.insert(run.extra.end(),
                     {"-trace_rtt", "-rtt_freq", "1", "-recv_timeout", "5000", "-timer_resol", "1", "-buff_size",
                      "4194304", "-r", std::to_string(rate), "-l", std::to_string(rate * 4 + 100)});
    const double cpu0 = station_bench::cpu_seconds_of_group(s.group);
    const station_bench::cpu_ticks ticks0 = station_bench::cpu_ticks_now();
    uac.start(testsupport::sippCommand(run, testsupport::freePort(), uac.dir()), "sipp.log");
    const int rc = uac.wait(std::chrono::seconds(180));
    const double cpu = station_bench::cpu_seconds_of_group(s.group) - cpu0;
    step_result r;
    r.steal_pct = station_bench::steal_percent(ticks0, station_bench::cpu_ticks_now());
    r.p99_ms = station_bench::p99_rtt_ms(uac.dir());
    // Sustained: every call set up and ended, nearly all set up before the
    // client's first retransmission.
    r.ok = rc == 0 && r.p99_ms < 500;
    r.per_cpu_s = cpu > 0 ? calls / cpu : 0;
    if (getenv("BENCH_CALLS_VERBOSE"))
        std::fprintf(stderr, "%s %d/s: rc %d, %.0f calls per CPU-second, p99 %.2f ms\n%s\n", s.name, rate, rc,
                     r.per_cpu_s, r.p99_ms, r.ok ? "" : first_errors(uac.dir()).c_str());
    return r;
}

struct best_result {
    int rate = 0;
    size_t step = 0;
    step_result at;
    // Every rate held, for a comparison at another server's rate.
    std::map<int, step_result> held;
};

constexpr int kRates[] = {50, 100, 200, 400, 800, 1600, 3200, 6400};

// Rates double from 50/s. A server starts at the step given (a minute at a
// rate vouches for the lower ones) and goes down when that one fails.
best_result measure(const server& s, size_t first_step)
{
    best_result best;
    bool going_down = false;
    for (size_t step = first_step;;) {
        const step_result r = run_calls(s, kRates[step], kRates[step] * kHoldS);
        if (r.ok) {
            best.rate = kRates[step];
            best.step = step;
            best.at = r;
            best.held[kRates[step]] = r;
            if (going_down || ++step == std::size(kRates))
                break;
            continue;
        }
        // A host that takes much of the CPUs' time fails a rate by itself.
        std::printf("%-15s %6d calls/s   failed: set-up p99 %.2f ms, steal %.0f %%\n", s.name, kRates[step], r.p99_ms,
                    r.steal_pct);
        if (best.rate || step == 0)
            break;
        --step;
        going_down = true;
    }
    std::printf("%-15s %6d calls/s   %7.0f calls per CPU-second   set-up p99 %7.2f ms   [load %s, steal %.0f %%]\n",
                s.name, best.rate, best.at.per_cpu_s, best.at.p99_ms, station_bench::load_average().c_str(),
                best.at.steal_pct);
    std::fflush(stdout);
    return best;
}

// A stateful proxy that challenges the INVITE and relays within the dialog.
const char* const kKamailioRoute = R"(loadmodule "rr.so"
loadmodule "auth.so"
loadmodule "pv.so"
loadmodule "textops.so"
loadmodule "siputils.so"
modparam("auth", "nonce_count", 0)
request_route {
    if (has_totag()) {
        if (loose_route()) {
            t_relay();
            exit;
        }
        if (is_method("ACK")) {
            t_check_trans();
            exit;
        }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) {
        t_relay();
        exit;
    }
    if (is_method("INVITE")) {
        if (!pv_proxy_authenticate("$fd", "CALLER_PASSWORD", "0")) {
            proxy_challenge("$fd", "0");
            exit;
        }
        consume_credentials();
        record_route();
        $du = "sip:127.0.0.1:UAS_PORT";
        t_relay();
        exit;
    }
    sl_send_reply("404", "Not here");
}
)";

void fill(std::string& text, const std::string& key, const std::string& value)
{
    text.replace(text.find(key), key.size(), value);
}

} // namespace

int main()
{
    PeerProcess station("bench-calls-sips");
    const std::string db = station.path("dorin.bin");
    if (!station_bench::set_up_main_app(
            "calls", &main_app, db,
            "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('10010101301', 's01301');"
            "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('10010101302', 's01302');"))
        return 1;

    const int sips_port = testsupport::freePort();
    g_param = station_bench::station_param(sips_port, testsupport::freePort());
    std::strcpy(g_param.device_id.own_number, "10010100000");
    station.start(
        {SIPREGSRV_BIN}, "sipregsrv.log",
        {{"SIPS_DB_PATH", db}, {"SIPS_CIPHER_IV", "000102030405060708090a0b0c0d0e0f"}, {"SIPS_ETH_IF", "lo"}});
    if (!udp_up(sips_port)) {
        std::fprintf(stderr, "bench_calls: sipregsrv did not start\n%s\n", station.log().c_str());
        return 1;
    }

    // The callee's UAS for sipregsrv, registered from its own port first.
    const int uas_port = testsupport::freePort();
    PeerProcess registration("bench-calls-register");
    testsupport::SippRun reg = sipp_run(registration, register_scenario(), sips_port, kCallee, kCalleePassword);
    reg.calls = 1;
    reg.timeout = std::chrono::seconds(20);
    registration.start(testsupport::sippCommand(reg, uint16_t(uas_port), registration.dir()), "sipp.log");
    if (registration.wait(std::chrono::seconds(30)) != 0) {
        std::fprintf(stderr, "bench_calls: the callee did not register\n%s\n%s\n", registration.log().c_str(),
                     station.log().substr(0, 20000).c_str());
        return 1;
    }
    PeerProcess station_uas("bench-calls-uas");
    station_uas.start(testsupport::sippCommand(
                          sipp_run(station_uas, scenario_of(uas_scenario()), sips_port, kCallee, kCalleePassword),
                          uint16_t(uas_port), station_uas.dir()),
                      "sipp.log");

    std::printf("calls on loopback: sipp UAC -> server -> sipp UAS, INVITE (digest) / 180 / 200 / ACK / BYE\n"
                "(highest rate without a failed call; set-up times at sipp's 1 ms resolution)\n");
    const double rss_start = station_bench::rss_mb(station.pid());
    if (const char* hold = getenv("BENCH_CALLS_HOLD")) {
        // sipregsrv alone at one rate for a minute, to profile it from outside.
        const int rate = std::max(1, std::atoi(hold));
        const step_result r = run_calls({"sipregsrv", sips_port, station.pid()}, rate, rate * kHoldS);
        std::printf("sipregsrv at %d calls/s (pid %d): %s, %.0f calls per CPU-second, set-up p99 %.2f ms, "
                    "steal %.0f %%, memory %.1f -> %.1f MB\n",
                    rate, int(station.pid()), r.ok ? "held" : "FAILED", r.per_cpu_s, r.p99_ms, r.steal_pct, rss_start,
                    station_bench::rss_mb(station.pid()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(kLaterS));
        std::printf("sipregsrv memory %d s later: %.1f MB\n", kLaterS, station_bench::rss_mb(station.pid()));
        return r.ok ? 0 : 1;
    }
    const best_result ours = measure({"sipregsrv", sips_port, station.pid()}, 0);
    const double rss_storm = station_bench::rss_mb(station.pid());
    // Sampled a minute after the calls, while kamailio is measured.
    std::future<double> rss_later = std::async(std::launch::async, [pid = station.pid()] {
        std::this_thread::sleep_for(std::chrono::seconds(kLaterS));
        return station_bench::rss_mb(pid);
    });
    // kamailio's callee starts once sipregsrv is measured: an idle sipp beside it takes CPU from it.
    const int kam_port = testsupport::freePort();
    const int kam_uas_port = testsupport::freePort();
    PeerProcess kamailio_uas("bench-calls-kamailio-uas");
    kamailio_uas.start(testsupport::sippCommand(
                           sipp_run(kamailio_uas, scenario_of(uas_scenario()), kam_port, kCallee, kCalleePassword),
                           uint16_t(kam_uas_port), kamailio_uas.dir()),
                       "sipp.log");
    std::string cfg = station_bench::kamailio_cfg(kam_port, kKamailioRoute);
    fill(cfg, "UAS_PORT", std::to_string(kam_uas_port));
    fill(cfg, "CALLER_PASSWORD", kCallerPassword);
    PeerProcess kamailio("bench-calls-kamailio");
    const std::string cfg_path = kamailio.write("kamailio.cfg", cfg);
    best_result kam_tlsf;
    for (const bool tlsf : {false, true}) {
        std::vector<std::string> argv = station_bench::kamailio_argv(cfg_path, kamailio.dir());
        if (tlsf)
            argv.insert(argv.end(), {"-x", "tlsf"});
        kamailio.start(argv, "kamailio.log");
        if (!udp_up(kam_port)) {
            std::fprintf(stderr, "bench_calls: kamailio did not start\n%s\n", kamailio.log().c_str());
            return 1;
        }
        // From sipregsrv's rate up, so both are also seen at the same rate.
        const best_result r =
            measure({tlsf ? "kamailio-tlsf" : "kamailio", kam_port, kamailio.pid()}, ours.rate ? ours.step : 3);
        if (tlsf)
            kam_tlsf = r;
        kamailio.stop();
    }

    std::printf("sipregsrv memory: %.1f MB before the calls, %.1f MB after them, %.1f MB %d s later\n", rss_start,
                rss_storm, rss_later.get(), kLaterS);
    bool met = station_bench::report_ratio("calls per CPU-second (kamailio-tlsf)", ours.at.per_cpu_s,
                                           kam_tlsf.at.per_cpu_s, 1.0);
    if (const auto same = kam_tlsf.held.find(ours.rate); same != kam_tlsf.held.end() && same->second.per_cpu_s > 0)
        std::printf("at sipregsrv's rate (%d/s, not the goal): kamailio-tlsf %.0f calls per CPU-second, "
                    "sipregsrv %.2fx of it\n",
                    ours.rate, same->second.per_cpu_s, ours.at.per_cpu_s / same->second.per_cpu_s);
    const bool p99_ok = ours.rate > 0 && ours.at.p99_ms <= std::max(kam_tlsf.at.p99_ms, 1.0);
    std::printf("goal %-44s %6.2f vs %.2f ms: %s\n", "set-up p99 no worse", ours.at.p99_ms, kam_tlsf.at.p99_ms,
                p99_ok ? "met" : "MISSED");
    met = met && p99_ok;
    if (!met || station_bench::profile_wanted()) {
        const int rate = std::max(ours.rate, 100);
        std::printf("where sipregsrv's time goes at %d calls/s (perf, self time):\n%s", rate,
                    station_bench::profile(station.pid(), [&] {
                        run_calls({"sipregsrv", sips_port, station.pid()}, rate, rate * 20);
                    }).c_str());
    }
    return 0;
}
