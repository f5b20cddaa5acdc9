#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

// The test's environment with `env` put over it, as "NAME=value" texts.
std::vector<std::string> mergedEnvironment(const PeerProcess::Environment& env)
{
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& setting : env) {
            const std::string& name = setting.first;
            replaced = replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        }
        if (!replaced)
            merged.emplace_back(*e);
    }
    for (const auto& setting : env)
        merged.push_back(setting.first + "=" + setting.second);
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// What a child of the test becomes: `argv` run in `dir`, in a process group
// of its own (so that stop() reaches the workers a peer forks), `input` as
// stdin (/dev/null when -1), stdout and stderr into `output`, every signal at
// its default (a test that ignores SIGPIPE must not hand that on).
struct Launch {
    char* const* argv;
    char* const* envp;
    const char* dir;
    int input;
    const char* output;
    // Where the child writes its group, as a line of text, before its exec; -1: nowhere.
    int groupTo;
};

// The calling process's pid as a line of text on fd, without allocating.
bool writePidLine(int fd)
{
    char text[24];
    char* end = text + sizeof(text);
    char* digit = end;
    *--digit = '\n';
    for (pid_t n = ::getpid(); n > 0; n /= 10)
        *--digit = char('0' + n % 10);
    return ::write(fd, digit, size_t(end - digit)) == end - digit;
}

// Between fork and exec only async-signal-safe calls: the test may run other threads.
[[noreturn]] void becomeLaunched(const Launch& launch, int errorPipe)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &byDefault, nullptr);
    const int input = launch.input >= 0 ? launch.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open(launch.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    sigset_t none;
    sigemptyset(&none);
    // SIGPIPE is still blocked here: a watcher that is gone fails the write.
    if (::setpgid(0, 0) == 0 && (launch.groupTo < 0 || writePidLine(launch.groupTo)) && input >= 0 && output >= 0 &&
        ::dup2(input, 0) == 0 && ::dup2(output, 1) == 1 && ::dup2(output, 2) == 2 && ::chdir(launch.dir) == 0 &&
        ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0)
        ::execvpe(launch.argv[0], launch.argv, launch.envp);
    const int error = errno;
    (void)!::write(errorPipe, &error, sizeof(error));
    ::_exit(127);
}

// The child's pid once it has run its exec, -1 when it could not (then reaped).
pid_t launch(const Launch& what)
{
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return -1;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeLaunched(what, errorPipe[1]);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errorPipe[1]);
    int error = 0;
    ssize_t got;
    while ((got = ::read(errorPipe[0], &error, sizeof(error))) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);
    if (pid > 0 && got != 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Reads the peer's group from stdin, then waits for the end of stdin: the
// test's end, however it comes, as the test alone holds the pipe's write end.
const char* const kWatcherScript = "read group; read end; [ -n \"$group\" ] && kill -s KILL -- \"-$group\"";

// Whether the child has ended, leaving it unreaped so its process group stays ours.
bool ended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, pid_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

} // namespace

PeerProcess::PeerProcess(const std::string& name) : m_dir(name) {}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& log, const Environment& env)
{
    stop();
    if (dir().empty() || argv.empty())
        return false;
    m_log = path(log);
    std::vector<std::string> args = argv;
    std::vector<std::string> envTexts = mergedEnvironment(env);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(envTexts);
    std::vector<std::string> watcherArgs = {"/bin/sh", "-c", kWatcherScript};
    std::vector<char*> watcherArgp = pointers(watcherArgs);

    // The watcher runs before the peer exists, and the peer names its group to
    // it before its exec, while its copy of the write end still keeps the
    // watcher waiting: a test killed at any moment leaves no peer unwatched.
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        return false;
    m_lifeline = lifeline[1];
    m_watcher = launch({watcherArgp.data(), environ, "/", lifeline[0], "/dev/null", -1});
    ::close(lifeline[0]);
    if (m_watcher > 0)
        m_pid = launch({argp.data(), envp.data(), dir().c_str(), -1, m_log.c_str(), m_lifeline});
    if (m_pid > 0)
        return true;
    endWatcher();
    return false;
}

void PeerProcess::endWatcher()
{
    if (m_watcher > 0) {
        ::kill(m_watcher, SIGKILL);
        ::waitpid(m_watcher, nullptr, 0);
        m_watcher = -1;
    }
    if (m_lifeline >= 0) {
        ::close(m_lifeline);
        m_lifeline = -1;
    }
}

bool PeerProcess::running()
{
    return m_pid > 0 && !ended(m_pid);
}

int PeerProcess::wait(std::chrono::nanoseconds within)
{
    if (m_pid <= 0 || !waitUntil([this] { return ended(m_pid); }, within))
        return -1;
    // Workers the peer left behind go with it; the watcher too, before the
    // peer is reaped and its group's number can be given to another.
    ::kill(-m_pid, SIGKILL);
    endWatcher();
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int PeerProcess::stop(std::chrono::nanoseconds grace)
{
    if (m_pid <= 0)
        return -1;
    ::kill(-m_pid, SIGTERM);
    int status = wait(grace);
    if (status < 0) {
        ::kill(-m_pid, SIGKILL);
        status = wait(std::chrono::hours(1));
    }
    return status;
}

std::string PeerProcess::log() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testsupport
