/*
 * Keeps a process-wide list of plugins, which their constructors join and their destructors leave,
 * and initializes the listed plugins on request. A mutex guards the list.
 */
#include <telengine/Plugin.h>
#include "Plugins.h"

namespace TelEngine {

Plugin::Plugin(const char* name, bool earlyInit) : m_name(name), m_early(earlyInit)
{
    debugName(m_name.c_str());
    // The derived constructor hasn't run yet, so only the pointer may be stored at this point.
    Plugins::add(this);
}

Plugin::~Plugin()
{
    Plugins::remove(this);
}

void* Plugin::getObject(const String& name) const
{
    if (name == "Plugin")
        return const_cast<Plugin*>(this);
    return GenObject::getObject(name);
}

std::mutex& Plugins::lock()
{
    // Made on first use and never deleted, so static plugins can register before main() and leave
    // at exit whatever the order of static objects.
    static std::mutex* s_lock = new std::mutex;
    return *s_lock;
}

std::vector<Plugin*>& Plugins::list()
{
    static std::vector<Plugin*>* s_list = new std::vector<Plugin*>;
    return *s_list;
}

void Plugins::add(Plugin* plugin)
{
    std::lock_guard<std::mutex> guard(lock());
    list().push_back(plugin);
}

void Plugins::remove(Plugin* plugin)
{
    std::lock_guard<std::mutex> guard(lock());
    auto& l = list();
    for (auto it = l.begin(); it != l.end(); ++it) {
        if (*it == plugin) {
            l.erase(it);
            break;
        }
    }
}

void Plugins::initializeAll()
{
    // Early plugins first, each group in the order they were made known.
    for (int early = 1; early >= 0; --early) {
        // Working from a copy leaves the lock free during initialize(), so a plugin can create or
        // delete others there without deadlock. The copy is taken anew for the second pass, which
        // therefore includes ordinary plugins that early ones created.
        std::vector<Plugin*> copy;
        {
            std::lock_guard<std::mutex> guard(lock());
            copy = list();
        }
        for (Plugin* p : copy) {
            if (p->earlyInit() != (early != 0))
                continue;
            bool present;
            {
                std::lock_guard<std::mutex> guard(lock());
                present = false;
                for (Plugin* q : list())
                    present = present || q == p;
            }
            if (present)
                p->initialize();
        }
    }
}

} // namespace TelEngine
