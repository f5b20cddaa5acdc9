// A folder of a test's own under /tmp, removed with everything in it when the
// object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // Makes /tmp/NAME.XXXXXX; path() is empty when that failed.
    explicit TempDir(const std::string& name = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file into the folder (binary, replacing one of that name); its path.
    std::string write(const std::string& name, const std::string& text) const;
    // The file's whole content; empty when it cannot be read.
    std::string read(const std::string& name) const;

private:
    std::string m_path;
};

} // namespace testsupport
