// Helpers of sipregsrv's tests: temporary folders, the sqlite3 command-line
// tool and other outside programs, and the fixture database file.
#pragma once

#include <testsupport/peer_process.h>
#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A folder of its own for each test, removed at the end; file() names a file in it.
class temp_dir : public testsupport::TempDir {
public:
    temp_dir() : TempDir("sipregsrv-test") {}
    std::string file(const std::string& name) const { return path(name); }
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
// It waits out a lock that sipregsrv holds on the file instead of failing at once.
inline std::string sqlite_cli(const std::string& db, const std::string& sql)
{
    return run_command("sqlite3 -batch -cmd '.timeout 30000' '" + db + "'", sql);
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

// The row of an imported device with its stored password.
inline std::string imported_device_row(const std::string& user, const std::string& stored)
{
    return "INSERT INTO imported_dev_info (reg_name, reg_password) VALUES ('" + user + "', '" + stored + "');";
}

// Waits up to `seconds` for the peer's output to hold `text`.
inline bool wait_for_output(const testsupport::PeerProcess& peer, const std::string& text, int seconds)
{
    return testsupport::waitUntil([&] { return peer.log().find(text) != std::string::npos; },
                                  std::chrono::seconds(seconds));
}

// Stops a program of the station the test started. It must end as SIGTERM
// ends it, which in a LeakSanitizer build also says its leak check passed.
inline void expect_clean_stop(testsupport::PeerProcess& program)
{
    const int status = program.stop(std::chrono::seconds(30));
    const std::string log = program.log();
    EXPECT_EQ(128 + SIGTERM, status) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
}

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
