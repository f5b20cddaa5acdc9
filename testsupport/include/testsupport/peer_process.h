// A program a test runs beside itself: started in a temporary folder of its
// own with its output kept in a log file, and ended with the test however the
// test ends (a SIGKILL or a timeout included).
#pragma once

#include <testsupport/temp_dir.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class PeerProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Makes the folder, /tmp/NAME.XXXXXX.
    explicit PeerProcess(const std::string& name = "peer");
    // Ends the peer as stop() does and removes the folder.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& dir() const { return m_dir.path(); }
    std::string path(const std::string& name) const { return m_dir.path(name); }
    // Writes a file into the folder; its path.
    std::string write(const std::string& name, const std::string& text) const { return m_dir.write(name, text); }

    // Runs argv (argv[0] looked up in PATH) in the folder, in a process group
    // of its own, stdin from /dev/null and stdout and stderr into the log file
    // `log` of the folder (emptied first), every signal at its default, with `env`
    // added to the test's environment. A peer still running is stopped
    // first. False when it could not be started. A watcher process of its
    // own kills the peer's group once the test has ended.
    bool start(const std::vector<std::string>& argv, const std::string& log = "peer.log",
               const Environment& env = Environment());
    bool running();
    // Waits for the peer to end by itself: its exit status (128 + the signal
    // when a signal ended it), -1 when it still runs after `within`.
    int wait(std::chrono::nanoseconds within);
    // SIGTERM to the peer's group, SIGKILL when it has not ended after
    // `grace`; reaped. Its exit status as wait() gives it, -1 when none ran.
    int stop(std::chrono::nanoseconds grace = std::chrono::seconds(5));

    const std::string& logPath() const { return m_log; }
    std::string log() const;
    pid_t pid() const { return m_pid; }

private:
    void endWatcher();

    TempDir m_dir;
    std::string m_log;
    pid_t m_pid = -1;
    pid_t m_watcher = -1;
    int m_lifeline = -1; // the write end of the watcher's pipe, held by the test alone
};

} // namespace testsupport
