/*
 * Gives tests their file locations, temporary folders and a capture of standard output. Locations
 * come from environment variables holding Unix paths, which are turned into paths on drive Z. The
 * capture writes to a file in a fresh temporary folder and reads it back once output is restored.
 */
#include "test_paths.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset.
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

} // namespace

std::string WinPath(const std::string& unixPath)
{
    // "/a/b" becomes "Z:\a\b".
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string StandinFolder(const char* variant)
{
    return WinPath(Env("WVC_STANDIN_DIR") + "/" + variant);
}
std::string TestDataFile(const char* name)
{
    return WinPath(Env("WVC_TEST_DATA") + "/" + name);
}
std::string TestBinaryFile(const char* name)
{
    return WinPath(Env("WVC_TEST_BINARY") + "/" + name);
}

std::string MakeTempFolder()
{
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    static unsigned counter = 0;
    for (;;) {
        char path[MAX_PATH];
        std::snprintf(path, sizeof path, "%swvc-%lu-%u-%lu", base, GetCurrentProcessId(), counter++, GetTickCount());
        if (CreateDirectoryA(path, nullptr))
            return path;
        // A name already taken is retried with the next counter value; other errors would repeat,
        // so they throw.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a temp folder");
    }
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

StdoutCapture::StdoutCapture() : m_path(MakeTempFolder() + "\\stdout.txt")
{
    // Text buffered earlier must reach the old output before descriptor 1 is redirected.
    std::fflush(stdout);
    m_saved = _dup(1);
    int fd = _open(m_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(fd, 1);
    _close(fd);
}

StdoutCapture::~StdoutCapture()
{
    Text();
}

std::string StdoutCapture::Text()
{
    // The first call ends the capture; later calls, including the destructor's, only read the file
    // again.
    if (m_saved >= 0) {
        std::fflush(stdout);
        _dup2(m_saved, 1);
        _close(m_saved);
        m_saved = -1;
    }
    return ReadWholeFile(m_path);
}
