// Helpers of sipregsrv's tests: temporary folders, the sqlite3 command-line
// tool and other outside programs, and the fixture database file.
#ifndef SIPREGSRV_TESTS_TEST_SUPPORT_H
#define SIPREGSRV_TESTS_TEST_SUPPORT_H

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

// A folder of its own for each test, removed at the end.
class temp_dir {
public:
    temp_dir()
    {
        char tmpl[] = "/tmp/sipregsrv-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        m_path = made ? made : "";
    }
    ~temp_dir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command with `input` on its standard input; its standard output and exit status.
inline std::string run_command(const std::string& command, const std::string& input, int* status = nullptr)
{
    char out_tmpl[] = "/tmp/sipregsrv-out-XXXXXX";
    const int fd = mkstemp(out_tmpl);
    if (fd >= 0)
        close(fd);
    FILE* p = popen((command + " > '" + out_tmpl + "'").c_str(), "w");
    if (!p)
        return "";
    std::fwrite(input.data(), 1, input.size(), p);
    const int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::string out;
    if (FILE* f = std::fopen(out_tmpl, "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            out.append(chunk, n);
        std::fclose(f);
    }
    unlink(out_tmpl);
    return out;
}

// The sqlite3 command-line tool on a database file.
inline std::string sqlite_cli(const std::string& db, const std::string& sql)
{
    return run_command("sqlite3 -batch '" + db + "'", sql);
}

// The shared database file as the main application lays it out.
inline const char* shared_db_schema()
{
    return "CREATE TABLE reg_user (id INTEGER PRIMARY KEY, user_name TEXT, user_ip TEXT, user_port INTEGER,"
           " reg_time TEXT, expire_time TEXT, dev_type int, floor_num int, protocol_version int DEFAULT 0,"
           " dev_serial TEXT, dev_mac TEXT, lock_num int, devName TEXT);\n"
           "CREATE TABLE imported_dev_info (channel_id int, cfg_port int, cfg_stat int, indoor_type int,"
           " indoor_num int, indoor_floor int, device_sn TEXT, login_name TEXT, login_password TEXT,"
           " cfg_ipaddr TEXT, cfg_submask TEXT, cfg_gateway TEXT, reg_name TEXT, reg_password TEXT);\n";
}

// A program run as a child of the test, its output in a log file; ended with the test.
class child_process {
public:
    child_process(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::string& log_path)
        : m_log(log_path)
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // Asked to end first, so that it can release what it holds.
    ~child_process()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGTERM);
            if (wait_exit(3) == -1) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // The exit status, or -1 when the process still runs after `seconds`.
    int wait_exit(int seconds)
    {
        for (int i = 0; i <= seconds * 20; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (i < seconds * 20)
                usleep(50 * 1000);
        }
        return -1;
    }

    std::string output() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool wait_for_output(const std::string& text, int seconds) const
    {
        return wait_until([&] { return output().find(text) != std::string::npos; }, seconds);
    }

    static bool wait_until(const std::function<bool()>& ready, int seconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (ready())
                return true;
            usleep(50 * 1000);
        }
        return ready();
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_exited = false;
};

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

#endif
