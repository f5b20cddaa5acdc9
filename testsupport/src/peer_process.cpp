#include <testsupport/peer_process.h>
#include <testsupport/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Spawn attributes: a process group of its own, so that stop() reaches the
// workers a peer forks, and every signal at its default (a test that ignores
// SIGPIPE must not hand that on).
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;

    SpawnSetup(const std::string& dir, const std::string& log)
    {
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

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
    SpawnSetup setup(dir(), m_log);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data()) != 0)
        return false;
    m_pid = pid;
    return true;
}

bool PeerProcess::running()
{
    return m_pid > 0 && !ended(m_pid);
}

int PeerProcess::wait(std::chrono::nanoseconds within)
{
    if (m_pid <= 0 || !waitUntil([this] { return ended(m_pid); }, within))
        return -1;
    // Workers the peer left behind go with it.
    ::kill(-m_pid, SIGKILL);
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
