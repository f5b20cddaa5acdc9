#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace peers {

int freeUdpPort()
{
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(sock);
    return ntohs(addr.sin_port);
}

Process::Process()
{
    char dirTemplate[] = "/tmp/client_peer.XXXXXX";
    if (::mkdtemp(dirTemplate))
        m_dir = dirTemplate;
}

Process::~Process()
{
    stop();
    if (!m_dir.empty())
        std::system(("rm -rf '" + m_dir + "'").c_str());
}

std::string Process::write(const std::string& name, const std::string& text) const
{
    std::string path = m_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

bool Process::start(const std::vector<std::string>& argv, const std::string& log)
{
    stop();
    m_log = m_dir + "/" + log;
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        if (::chdir(m_dir.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    m_pid = pid;
    return true;
}

bool Process::running()
{
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

int Process::wait(int timeoutMs)
{
    for (int waited = 0; m_pid > 0; waited += 10) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited >= timeoutMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void Process::stop()
{
    if (m_pid <= 0)
        return;
    // The peer runs in a process group of its own (kamailio forks workers).
    ::kill(-m_pid, SIGTERM);
    if (wait(3000) < 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

std::string Process::log() const
{
    std::ifstream in(m_log);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

const char* const kRegistrarConfig = R"cfg(#!KAMAILIO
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

request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (is_method("REGISTER")) {
        if ($fU == "1001") $var(pw) = "door-secret";
        else if ($fU == "1002") $var(pw) = "other-secret";
        else { sl_send_reply("403", "Forbidden"); exit; }
        if (!pv_auth_check("$fd", "$var(pw)", "0", "1")) {
            auth_challenge("$fd", "1");
            exit;
        }
        consume_credentials();
        if (!save("location")) sl_reply_error();
        exit;
    }
    if (has_totag()) {
        if (!t_relay()) sl_reply_error();
        exit;
    }
    if (is_method("ACK")) { t_relay(); exit; }
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    if (!t_relay()) sl_reply_error();
}
)cfg";

bool answersOptions(int port)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t len = sizeof(local);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len);
    std::string lp = std::to_string(ntohs(local.sin_port));
    std::string req = "OPTIONS sip:127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:" + lp + ";branch=z9hG4bKprobe" + lp + "\r\n"
                      "From: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\n"
                      "Call-ID: probe" + lp + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 5\r\nContent-Length: 0\r\n\r\n";
    timeval tv{0, 200000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::sendto(sock, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char buf[2048];
    bool ok = ::recv(sock, buf, sizeof(buf), 0) > 0;
    ::close(sock);
    return ok;
}

} // namespace

bool Registrar::start()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeUdpPort();
        std::string cfg = kRegistrarConfig;
        cfg.replace(cfg.find("@PORT@"), 6, std::to_string(m_port));
        std::string path = m_proc.write("kamailio.cfg", cfg);
        if (!m_proc.start({"kamailio", "-DD", "-E", "-f", path, "-w", m_proc.dir(), "-Y", m_proc.dir(),
                           "-P", m_proc.dir() + "/kamailio.pid", "-m", "32", "-M", "8"},
                          "kamailio.log"))
            return false;
        for (int i = 0; i < 50; ++i) {
            if (answersOptions(m_port))
                return true;
            if (!m_proc.running())
                break;
        }
        m_proc.stop();
    }
    return false;
}

} // namespace peers
