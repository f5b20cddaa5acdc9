// The process's list of plugins (internal).
#pragma once

#include <mutex>
#include <vector>

namespace TelEngine {

class Plugin;

struct Plugins {
    static void add(Plugin* plugin);
    static void remove(Plugin* plugin);
    static void initializeAll();

private:
    static std::mutex& lock();
    static std::vector<Plugin*>& list();
};

} // namespace TelEngine
