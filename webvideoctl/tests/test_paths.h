// Paths of the Windows tests: the stand-ins' folders and the test data, given
// by the test's environment as Unix paths and seen through Wine's Z: drive.
#pragma once

#include <string>

// "/a/b" as "Z:\a\b".
std::string WinPath(const std::string& unixPath);
// The folder of one stand-in streaming library build: "full", "partial", "initfail".
std::string StandinFolder(const char* variant);
std::string TestDataFile(const char* name);
std::string TestBinaryFile(const char* name);
// A new empty folder of its own below the Windows temp folder.
std::string MakeTempFolder();
std::string ReadWholeFile(const std::string& path);

// Captures what the process writes to standard output between construction
// and Text().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Text();

private:
    std::string m_path;
    int m_saved = -1;
};
