// Every test program gets a user profile folder of its own before any static
// object reads USERPROFILE, so programs running side by side never share
// localconfig.xml. The folder is named by the program and emptied of its
// settings file at start, so each run begins from a first start.
#include <windows.h>

#include <string>

namespace {

struct PrivateProfile {
    PrivateProfile()
    {
        char program[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, program, sizeof program - 1);
        std::string name = program;
        name = name.substr(name.find_last_of("\\/") + 1);
        char temp[MAX_PATH] = {};
        GetTempPathA(sizeof temp, temp);
        const std::string folder = std::string(temp) + "wvc-profile-" + name;
        CreateDirectoryA(folder.c_str(), nullptr);
        DeleteFileA((folder + "\\webvideoctl\\localconfig.xml").c_str());
        SetEnvironmentVariableA("USERPROFILE", folder.c_str());
    }
};

// Runs before the default-priority constructors of the libraries' singletons.
PrivateProfile g_profile __attribute__((init_priority(101)));

} // namespace
