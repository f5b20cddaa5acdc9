/*
 * Runs real SIP and STUN programs as child processes on loopback and reports whether each became
 * usable. The registrar, the STUN server and the softphone share one pattern: a lambda handed to
 * startOnFreePorts picks ports, launches the process, waits for a sign of life and returns Ready,
 * Taken or Failed. The lambda stores ports in members, so they name the ports of the latest try
 * and mean nothing before start() has succeeded. A softphone needs a running registrar, because
 * its own start waits for a 200 OK in its log.
 */
#include "peers.h"

#include <stun/stun.h>
#include <testsupport/free_port.h>
#include <testsupport/wait.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>

namespace peers {

using testsupport::freePort;
using testsupport::PeerProcess;
using testsupport::PortTry;
using testsupport::saysPortTaken;
using testsupport::startOnFreePorts;
using testsupport::Transport;
using testsupport::waitUntil;

namespace {

// Starting a peer takes long on a loaded machine; this only bounds a peer that never gets ready.
constexpr std::chrono::seconds kStartDeadline(60);

// What both kamailio configurations share: modules, the users' passwords and
// the registrar.
const char* const kKamailioCommon = R"cfg(#!KAMAILIO
debug=2
log_stderror=yes
fork=yes
children=1
disable_tcp=yes
auto_aliases=no
listen=udp:127.0.0.1:@PORT@
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 2)
modparam("registrar", "max_expires", 3600)
modparam("registrar", "gruu_enabled", 1)

route[PASSWORD] {
    if ($fU == "1001") $var(pw) = "door-secret";
    else if ($fU == "1002") $var(pw) = "other-secret";
    else if ($fU == "1003") $var(pw) = "third-secret";
    else { sl_send_reply("403", "Forbidden"); exit; }
}

route[REGISTRAR] {
    route(PASSWORD);
    if (!pv_auth_check("$fd", "$var(pw)", "0", "1")) {
        auth_challenge("$fd", "1");
        exit;
    }
    consume_credentials();
    if (!save("location")) sl_reply_error();
    exit;
}
)cfg";

// REGISTER never falls through, as every path in the shared REGISTRAR route ends in exit. Requests
// with a To tag belong to a dialog and already carry the address to reach, so they are relayed
// before the location lookup that new requests need.
const char* const kRegistrarRoutes = R"cfg(
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (is_method("REGISTER")) route(REGISTRAR);
    if (has_totag()) {
        if (!t_relay()) sl_reply_error();
        exit;
    }
    if (is_method("ACK")) { t_relay(); exit; }
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    if (!t_relay()) sl_reply_error();
}
)cfg";

// INVITE is record-routed here, so later requests of the call come back through the proxy and take
// the loose_route branch. ACK and CANCEL are relayed only when they match a transaction the proxy
// knows. A MESSAGE outside a dialog without valid credentials gets a challenge and stops; with
// them, consume_credentials strips the header before relaying.
const char* const kRoutingProxyRoutes = R"cfg(
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (is_method("REGISTER")) route(REGISTRAR);
    if (has_totag()) {
        if (loose_route()) {
            # A GRUU names a registered instance: the location gives its contact.
            if ($ru =~ ";gr=") lookup("location");
            if (!t_relay()) sl_reply_error();
            exit;
        }
        if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
        sl_send_reply("404", "Not Here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("MESSAGE")) {
        route(PASSWORD);
        if (!pv_proxy_authenticate("$fd", "$var(pw)", "0")) {
            proxy_challenge("$fd", "1");
            exit;
        }
        consume_credentials();
    }
    if (is_method("INVITE")) record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    if (!t_relay()) sl_reply_error();
}
)cfg";

// Sends one OPTIONS request and takes any reply as a yes, even an error such as 404, since only
// the peer's ability to answer matters here.
bool answersOptions(int port)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays zero, so bind lets the system choose one.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    // Reads back the port the system chose. The Via header must name it, and it also sets the
    // branch and Call-ID of this probe apart from those sent from other ports.
    socklen_t len = sizeof(local);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len);
    std::string lp = std::to_string(ntohs(local.sin_port));
    std::string req = "OPTIONS sip:127.0.0.1:" + std::to_string(port) +
                      " SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:" +
                      lp + ";branch=z9hG4bKprobe" + lp +
                      "\r\n"
                      "From: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\n"
                      "Call-ID: probe" +
                      lp + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 5\r\nContent-Length: 0\r\n\r\n";
    // A silent port costs 200 ms per probe, after which recv fails and the caller can look again
    // at the process and its deadline.
    timeval tv{0, 200000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::sendto(sock, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char buf[2048];
    bool ok = ::recv(sock, buf, sizeof(buf), 0) > 0;
    ::close(sock);
    return ok;
}

// How a try to start `proc` came out: a peer that did not get ready is
// stopped, and has lost its port when its log says so.
PortTry outcome(PeerProcess& proc, bool ready)
{
    if (ready)
        return PortTry::Ready;
    // The process is stopped before the result is returned, because a retry starts the same
    // PeerProcess again.
    proc.stop();
    return saysPortTaken(proc.log()) ? PortTry::Taken : PortTry::Failed;
}

} // namespace

bool Registrar::start()
{
    return startOnFreePorts([&] {
        m_port = freePort(Transport::Udp);
        std::string cfg = std::string(kKamailioCommon) + (m_routingProxy ? kRoutingProxyRoutes : kRegistrarRoutes);
        // The placeholder is 6 characters long and stands once in the common part. Without it find
        // would give npos and replace would throw.
        cfg.replace(cfg.find("@PORT@"), 6, std::to_string(m_port));
        std::string path = m_proc.write("kamailio.cfg", cfg);
        // Working directory, runtime directory and pid file all lie in the process's own folder,
        // so several instances can run side by side.
        if (!m_proc.start({"kamailio", "-DD", "-E", "-f", path, "-w", m_proc.dir(), "-Y", m_proc.dir(), "-P",
                           m_proc.dir() + "/kamailio.pid", "-m", "32", "-M", "8"},
                          "kamailio.log"))
            return PortTry::Failed;
        // The wait also ends when the process exits, so a failed launch doesn't use up the 60 s.
        // That is why running() is asked again afterwards: a wait ended by an exit, or by a reply
        // from some other program on the port, must not count as ready.
        return outcome(m_proc, waitUntil([&] { return answersOptions(m_port) || !m_proc.running(); }, kStartDeadline) &&
                                   m_proc.running());
    });
}

bool StunServer::start()
{
    return startOnFreePorts([&] {
        // coturn listens on TCP as well as UDP.
        m_port = freePort(Transport::UdpAndTcp);
        if (!m_proc.start({"turnserver", "-n", "--stun-only", "--listening-ip=127.0.0.1",
                           "--listening-port=" + std::to_string(m_port), "--no-tls", "--no-dtls", "--no-cli",
                           "--log-file=stdout", "--simple-log", "--pidfile=" + m_proc.dir() + "/turn.pid",
                           "--db=" + m_proc.dir() + "/turndb"},
                          "turnserver.log"))
            return PortTry::Failed;
        // The binding request is repeated until the start deadline, so a single attempt gets only
        // 200 ms.
        stun::BindOptions quick;
        quick.timeoutMs = 200;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(uint16_t(m_port));
        sockaddr_in mapped{};
        return outcome(
            m_proc,
            waitUntil([&] { return stun::bindingRequest(-1, 0, server, mapped, quick) == 0 || !m_proc.running(); },
                      kStartDeadline) &&
                m_proc.running());
    });
}

namespace {

// 20 s of a 440 Hz tone, 8 kHz mono 16-bit, as the softphone's microphone.
std::string writeTone(const PeerProcess& proc)
{
    // 160000 samples of 2 bytes give 320000 bytes of sound.
    const uint32_t rate = 8000, samples = rate * 20;
    std::string wav = "RIFF";
    // WAV numbers are little-endian: 8000, or 0x1F40, is written as 40 1F 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav += char(v >> (8 * i));
    };
    auto put16 = [&](uint16_t v) {
        wav += char(v);
        wav += char(v >> 8);
    };
    // The RIFF size leaves out the first 8 bytes: 36 header bytes plus 320000 of data make 320036.
    put32(36 + samples * 2);
    wav += "WAVEfmt ";
    // A 16-byte format chunk: PCM, one channel, 8000 samples and 16000 bytes per second, 2 bytes
    // per sample frame, 16 bits.
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(samples * 2);
    // The product is computed in double, so i / rate is no integer division. Negative samples pass
    // through int16_t first, as converting a negative double straight to unsigned is undefined;
    // -8000 becomes 0xE0C0.
    for (uint32_t i = 0; i < samples; ++i)
        put16(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    return proc.write("tone.wav", wav);
}

} // namespace

bool Softphone::start(int registrarPort, const std::string& user, const std::string& password)
{
    return startOnFreePorts([&] {
        // baresip listens for SIP on TCP as well as UDP.
        int sipPort = freePort(Transport::UdpAndTcp);
        m_ctrlPort = freePort(Transport::Tcp);
        // Clearing the lowest bit makes the port even, as is usual for RTP with RTCP on the odd
        // port above. A free port 40001 gives 40000 and the range 40000-40007.
        m_rtpLow = freePort(Transport::Udp) & ~1;
        std::ostringstream cfg;
        cfg << "sip_listen 127.0.0.1:" << sipPort << "\n"
            << "sip_trans_def udp\n"
            << "net_interface 127.0.0.1\n"
            << "audio_source aufile," << writeTone(m_proc) << "\n"
            << "audio_player aufile," << m_proc.dir() << "/received.wav\n"
            << "audio_alert aufile,/dev/null\n"
            << "rtp_ports " << m_rtpLow << "-" << m_rtpLow + 7 << "\n"
            << "module_path /usr/lib/baresip/modules\n"
            << "module g711.so\nmodule ausine.so\nmodule aufile.so\nmodule ctrl_tcp.so\n"
            // What each call decodes goes to a WAV file in the folder.
            << "module sndfile.so\nsnd_path " << m_proc.dir()
            << "\n"
            // VP8 video from a generated picture, for calls that offer video.
            << "module vp8.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\nvideo_display fakevideo,nil\n"
            << "module_app account.so\nmodule_app menu.so\n"
            << "ctrl_tcp_listen 127.0.0.1:" << m_ctrlPort << "\n";
        m_proc.write("config", cfg.str());
        m_proc.write("accounts", "<sip:" + user + "@127.0.0.1:" + std::to_string(registrarPort) +
                                     ">;auth_pass=" + password + ";answermode=auto;audio_codecs=PCMU,PCMA;regint=60\n");
        // Line-buffered, so the test can follow its log.
        if (!m_proc.start({"stdbuf", "-oL", "-eL", "baresip", "-f", m_proc.dir()}, "baresip.log"))
            return PortTry::Failed;
        // The log is the only sign of readiness used here; 60 s are passed on as 60000 ms.
        return outcome(m_proc, waitLog("200 OK", int(std::chrono::milliseconds(kStartDeadline).count())));
    });
}

bool Softphone::waitLog(const std::string& text, int ms) const
{
    // The whole log is searched at each poll, so text written before the call matches at once.
    // Waiting again for "200 OK" after a successful start returns immediately.
    return waitUntil([&] { return log().find(text) != std::string::npos; }, std::chrono::milliseconds(ms));
}

bool Softphone::command(const std::string& name, const std::string& params)
{
    return testsupport::BaresipControl(m_ctrlPort).command(name, params);
}

bool Sipp::start(const std::string& scenario, const std::vector<std::string>& extra)
{
    testsupport::SippRun run(m_folder + "/" + scenario);
    run.extra = extra;
    return m_sipp.start(run);
}

// The registrar comes first because its port is known only once it runs, and the phone's account
// needs that port. On success why is left as it was.
bool RegisteredSoftphone::start(std::string& why)
{
    if (!registrar.start()) {
        why = registrar.log();
        return false;
    }
    if (!phone.start(registrar.port())) {
        why = phone.log();
        return false;
    }
    return true;
}

} // namespace peers
