/*
 * Runs sipp on a loopback port and turns its end into a status and a report. start() builds the
 * command line, launches it through m_proc and returns once the port is bound or the process has
 * ended. wait() takes the exit status once and keeps it in m_status, which later waits and the
 * destructor read.
 */
#include <testsupport/free_port.h>
#include <testsupport/sipp.h>
#include <testsupport/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

constexpr auto kBindDeadline = std::chrono::seconds(60);
constexpr auto kEndGrace = std::chrono::seconds(10);
// The same -1 that PeerProcess::wait() gives for a process that has not ended, so its result goes
// into m_status as it is.
constexpr int kRunning = -1;
constexpr int kNotStarted = -2;

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::vector<std::string> sippCommand(const SippRun& run, uint16_t port, const std::string& folder)
{
    std::vector<std::string> argv = {"sipp",       "-sf",         run.scenario,          "-i",
                                     "127.0.0.1",  "-p",          std::to_string(port),  "-nostdin",
                                     "-trace_err", "-error_file", folder + "/errors.log"};
    if (run.calls > 0)
        argv.insert(argv.end(), {"-m", std::to_string(run.calls)});
    if (run.timeout.count() > 0)
        argv.insert(argv.end(), {"-timeout", std::to_string(run.timeout.count()) + "s", "-timeout_error"});
    if (run.traceMessages)
        argv.insert(argv.end(), {"-trace_msg", "-message_file", folder + "/messages.log"});
    argv.insert(argv.end(), run.extra.begin(), run.extra.end());
    if (!run.remote.empty())
        argv.push_back(run.remote);
    return argv;
}

Sipp::Sipp(const std::string& name) : m_proc(name) {}

Sipp::~Sipp()
{
    // Stopped first so that the logs are complete. The status of this stop is not kept: a sipp
    // nobody waited for is not reported as failed.
    m_proc.stop();
    if (m_gaveUp || (m_status != kRunning && m_status != 0))
        std::fprintf(stderr, "sipp failed; what it left in %s:\n%s\n", m_proc.dir().c_str(), report().c_str());
}

std::string Sipp::writeScenario(const std::string& xml, const std::string& name)
{
    return m_proc.write(name, xml);
}

bool Sipp::start(const SippRun& run)
{
    m_timeout = run.timeout;
    // A free port may be taken by another process before sipp binds it: sipp
    // then ends at once, and starts again on another one.
    return startOnFreePorts([&] {
        m_port = run.localPort ? run.localPort : freePort(Transport::Udp);
        m_status = kRunning;
        m_gaveUp = false;
        // The text of an earlier try would be read below as the reason for this one.
        std::remove(m_proc.path("errors.log").c_str());
        if (!m_proc.start(sippCommand(run, m_port, m_proc.dir()), "sipp.log")) {
            m_status = kNotStarted;
            return PortTry::Failed;
        }
        // The end of sipp is looked for too, so a failed bind does not cost the whole deadline.
        waitUntil([&] { return portBoundBy(m_proc.pid(), m_port, Transport::Udp) || !m_proc.running(); },
                  kBindDeadline);
        // A short scenario may have run through already.
        if (m_proc.running() || wait(std::chrono::seconds(0)) == 0)
            return PortTry::Ready;
        // With localPort given, another try would only ask for the same port.
        return !run.localPort && saysPortTaken(readText(m_proc.path("errors.log"))) ? PortTry::Taken : PortTry::Failed;
    });
}

int Sipp::wait()
{
    // A timeout of 2 s waits up to 12 s, so sipp can end by its own timeout first.
    return wait(m_timeout + kEndGrace);
}

int Sipp::wait(std::chrono::nanoseconds within)
{
    if (m_status == kRunning) {
        m_status = m_proc.wait(within);
        m_gaveUp = m_status == kRunning;
    }
    return m_status == kNotStarted ? -1 : m_status;
}

int Sipp::run(const SippRun& run)
{
    return start(run) ? wait() : -1;
}

std::string Sipp::report() const
{
    return m_proc.log() + "--- errors.log\n" + readText(m_proc.path("errors.log")) + "--- messages.log\n" +
           readText(m_proc.path("messages.log"));
}

} // namespace testsupport
