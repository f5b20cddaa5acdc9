/*
 * Runs linphonec through a shell, feeds it console lines through a FIFO and learns what it does by
 * polling its console and debug logs. start() repeats launch() while a port was lost; launch()
 * writes the configuration, starts the phone, waits for its SIP bind, switches sound to files and,
 * with an account, waits for registration. After that the actions are lines written by command(),
 * whose true means only that the line was written. The effect has to be awaited with the wait
 * methods, which search the logs from their beginning unless an offset is given.
 */
#include <testsupport/free_port.h>
#include <testsupport/linphone.h>
#include <testsupport/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Starting takes long on a loaded machine; this only bounds a phone that never gets ready.
constexpr std::chrono::seconds kStartDeadline(60);

std::string configText(const Linphone::Options& options, uint16_t sipPort, uint16_t audioPort)
{
    // The two settings are always opposites, so a digit goes out one way only: Info writes
    // use_info=1 and use_rfc2833=0.
    const bool info = options.dtmf == Linphone::Dtmf::Info;
    std::ostringstream cfg;
    cfg << "[sip]\nsip_port=" << sipPort << "\nsip_tcp_port=0\nsip_tls_port=0\nbind_address=127.0.0.1\n"
        << "use_info=" << info << "\nuse_rfc2833=" << !info << "\n"
        << (options.user.empty() ? "" : "default_proxy=0\n")
        // Media on loopback too, and in the SDP it offers.
        << "[rtp]\naudio_rtp_port=" << audioPort << "\nbind_address=127.0.0.1\n"
        << "[sound]\nechocancellation=0\n";
    if (!options.user.empty()) {
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(options.registrarPort);
        cfg << "[proxy_0]\nreg_identity=sip:" << options.user << "@127.0.0.1\n"
            << "reg_proxy=<" << proxy
            << ">\n"
            // Every request of the account goes through the proxy, chat included.
            << "reg_route=<" << proxy << ";lr>\n"
            << "reg_expires=60\nreg_sendregister=1\npublish=0\n"
            << "[auth_info_0]\nusername=" << options.user << "\npasswd=" << options.password << "\ndomain=127.0.0.1\n";
    }
    return cfg.str();
}

} // namespace

Linphone::Linphone(const std::string& name) : m_proc(name) {}

Linphone::~Linphone()
{
    stop();
}

bool Linphone::start(const Options& options)
{
    m_options = options;
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool lostPort = false;
        if (launch(options, lostPort))
            return true;
        // Another process may have taken its port between freePort() and its bind.
        stop();
        // Any other failure would only repeat itself, so a new try is made just for a lost port.
        if (!lostPort)
            return false;
    }
    return false;
}

bool Linphone::launch(const Options& options, bool& lostPort)
{
    m_sipPort = freePort(Transport::Udp);
    m_audioPort = freePort(Transport::Udp);
    // lostPort stays false on this path, so start() gives up when no port can be had.
    if (m_sipPort == 0 || m_audioPort == 0)
        return false;
    // Written anew on each try, since the ports in it change.
    const std::string config = m_proc.write("linphonerc", configText(options, m_sipPort, m_audioPort));
    // Its call history and chat database; it does not listen without them.
    ::mkdir(m_proc.path(".local").c_str(), 0700);
    ::mkdir(m_proc.path(".local/share").c_str(), 0700);
    ::mkdir(m_proc.path(".local/share/linphone").c_str(), 0700);

    // Its console reads a FIFO that stays open here, so no command ends its input.
    const std::string input = m_proc.path("input");
    ::unlink(input.c_str());
    // A FIFO left by an earlier start would make this fail, hence the unlink before it.
    if (::mkfifo(input.c_str(), 0600) != 0)
        return false;
    // Opening for both reading and writing does not block while the phone is not yet there to
    // read, and this write end keeps it from seeing end of input between commands.
    m_input = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
    if (m_input < 0)
        return false;
    // exec puts the phone in the shell's place, so signals and the exit status belong to linphonec
    // itself. stdbuf makes it write line by line; into a file, its output would otherwise sit in a
    // buffer where waitFor() cannot see it.
    std::string line = "exec stdbuf -oL -eL linphonec -c '" + config + "' -d 6 -l '" + m_proc.path("debug.log") + "'";
    if (options.autoAnswer)
        line += " -a";
    line += " < '" + input + "'";
    if (!m_proc.start({"sh", "-c", line}, "console.log", {{"HOME", m_proc.dir()}}))
        return false;

    // It logs its bind, and a failed one right after it.
    const auto bound = [&] {
        // A failed bind ends the wait as well and is handed to start() through lostPort. For
        // success the log line and the bound port must both be there, as the port alone could be
        // held by another process.
        const std::string log = debugLog();
        lostPort = log.find("bind() failed") != std::string::npos;
        return lostPort ||
               (log.find("Creating listening point") != std::string::npos && portInUse(m_sipPort, Transport::Udp));
    };
    // A phone that dies early ends the wait too, so the full 60 s pass only for one that hangs.
    if (!waitUntil([&] { return bound() || !running(); }, kStartDeadline) || !running() || lostPort)
        return false;
    if (!command("soundcard use files") || !command("play " + options.play) || !command("record " + recordPath()))
        return false;
    // Registration gets a deadline of its own, counted from here.
    return options.user.empty() || waitRegistered(kStartDeadline);
}

void Linphone::stop()
{
    // "quit" goes out while the FIFO is still open, and the phone has 5 s to leave by itself
    // before m_proc.stop() signals it. Setting m_input to -1 lets stop() be called again and makes
    // later commands return false.
    if (m_input >= 0) {
        if (running() && command("quit"))
            m_proc.wait(std::chrono::seconds(5));
        ::close(m_input);
        m_input = -1;
    }
    m_proc.stop();
}

bool Linphone::command(const std::string& line)
{
    if (m_input < 0)
        return false;
    const std::string text = line + "\n";
    ssize_t sent;
    do
        sent = ::write(m_input, text.data(), text.size());
    while (sent < 0 && errno == EINTR);
    // A line written only in part counts as a failure; it is not continued.
    return sent == ssize_t(text.size());
}

std::string Linphone::uri() const
{
    if (!m_options.user.empty())
        return "sip:" + m_options.user + "@127.0.0.1";
    // The port is the one of the latest launch, so this address is to be asked for after start().
    return "sip:linphone@127.0.0.1:" + std::to_string(m_sipPort);
}

bool Linphone::setDtmf(Dtmf method)
{
    const bool info = method == Dtmf::Info;
    return command(std::string("param sip use_info ") + (info ? "1" : "0")) &&
           command(std::string("param sip use_rfc2833 ") + (info ? "0" : "1"));
}

bool Linphone::chat(const std::string& uri, const std::string& text)
{
    // A line break would end the chat command, and the console would take the rest as a command of
    // its own.
    if (text.find('\n') != std::string::npos)
        return false;
    return command("chat " + uri + " " + text);
}

bool Linphone::waitFor(const std::string& text, std::chrono::nanoseconds within, size_t since) const
{
    return waitUntil(
        [&] {
            const std::string out = output();
            // To wait for something new, take output().size() before the action and pass it as
            // `since`: with 120, a match that starts at offset 80 is ignored.
            return out.size() > since && out.find(text, since) != std::string::npos;
        },
        within);
}

size_t Linphone::count(const std::string& text) const
{
    const std::string out = output();
    size_t n = 0;
    // Goes on behind each match, so overlapping ones count once: "aa" stands twice in "aaaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
        ++n;
    return n;
}

bool Linphone::waitLogged(const std::string& text, std::chrono::nanoseconds within) const
{
    return waitUntil([&] { return debugLog().find(text) != std::string::npos; }, within);
}

bool Linphone::waitRegistered(std::chrono::nanoseconds within) const
{
    // Looks through the whole log, so it stays true after a first success even if the registration
    // is lost later.
    return waitLogged("to [LinphoneRegistrationOk]", within);
}

std::string Linphone::debugLog() const
{
    // A log that does not exist yet reads as empty, so the waits simply look again.
    std::ifstream in(m_proc.path("debug.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testsupport
