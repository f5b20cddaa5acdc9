/*
 * Makes a uniquely named folder under /tmp, reads and writes files in it, and removes it with its
 * content on destruction. A failed mkdtemp leaves the path empty, and the destructor then removes
 * nothing.
 */
#include <testsupport/temp_dir.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const std::string& name)
{
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    if (m_path.empty())
        return;
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    std::string file = path(name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return file;
}

std::string TempDir::read(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace testsupport
