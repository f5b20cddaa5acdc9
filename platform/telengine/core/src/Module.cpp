/*
 * Connects a module to engine messages through relays, each identified by a number. installRelay()
 * finds the message name for an id, records the relay in m_relays and installs it in the engine;
 * received() answers status requests. The relays belong to the module, which uninstalls and
 * deletes them before it goes away.
 */
#include <telengine/Module.h>
#include <telengine/Engine.h>
#include <telengine/TokenDict.h>

#include <vector>

namespace TelEngine {

namespace {
// Read from id to name by messageName(); the null entry ends the table.
const TokenDict s_messages[] = {
    {"engine.status", Module::Status},
    {"engine.timer", Module::Timer},
    {"engine.halt", Module::Halt},
    {"call.route", Module::Route},
    {"call.execute", Module::Execute},
    {"call.drop", Module::Drop},
    {"chan.masquerade", Module::Masquerade},
    {"call.ringing", Module::Ringing},
    {"call.answered", Module::Answered},
    {"call.progress", Module::Progress},
    {"call.update", Module::Update},
    {"chan.dtmf", Module::Tone},
    {"chan.text", Module::Text},
    {nullptr, 0},
};
} // namespace

Module::Module(const char* name, const char* type, bool earlyInit)
    : Plugin(name, earlyInit), Mutex(true, name), m_type(type)
{}

Module::~Module()
{
    uninstallRelays();
}

// The relays go while the derived parts of the object still exist, so none can call into a
// half-destroyed module. The destructor's own call then finds the list empty.
void Module::destruct()
{
    uninstallRelays();
    Plugin::destruct();
}

void Module::uninstallRelays()
{
    // Taken out under the lock, removed without it: uninstall waits for a relay
    // running on another thread, and that relay may be waiting for this lock.
    std::vector<MessageRelay*> relays;
    {
        Lock lock(this);
        while (ObjList* l = m_relays.skipNull()) {
            relays.push_back(static_cast<MessageRelay*>(l->get()));
            // Unlinks without destroying: the relay is still installed and is deleted further
            // down.
            l->remove(false);
        }
    }
    for (MessageRelay* relay : relays) {
        Engine::uninstall(relay);
        delete relay;
    }
}

const char* Module::messageName(int id)
{
    return lookup(id, s_messages);
}

bool Module::relayInstalled(int id) const
{
    for (ObjList* l = m_relays.skipNull(); l; l = l->skipNext())
        if (static_cast<MessageRelay*>(l->get())->id() == id)
            return true;
    return false;
}

bool Module::installRelay(int id, const char* name, unsigned priority)
{
    if (TelEngine::null(name))
        return false;
    // Covers both the test and the append, so two threads can't add the same id twice. A second
    // relay for an id is refused even if its message name differs.
    Lock lock(this);
    if (relayInstalled(id))
        return false;
    MessageRelay* relay = new MessageRelay(name, this, id, priority, this->name().c_str());
    m_relays.append(relay);
    Engine::install(relay);
    return true;
}

bool Module::installRelay(int id, unsigned priority)
{
    return installRelay(id, messageName(id), priority);
}

// A status request without a "module" parameter gets this module's line but returns false, leaving
// it unclaimed. One that names this module returns true, and one that names another is left
// untouched.
bool Module::received(Message& msg, int id)
{
    if (id != Status)
        return false;
    const String& target = msg["module"];
    if (!target.null() && target != name())
        return false;
    String& ret = msg.retValue();
    statusModule(ret);
    ret << "\r\n";
    return !target.null();
}

// With an empty str, name "abc", type "misc" and statusParams() writing "count=3", the result is
// "name=abc,type=misc;count=3".
void Module::statusModule(String& str)
{
    str.append("name=", ";");
    str << name();
    if (!m_type.null())
        str << ",type=" << m_type;
    String params;
    statusParams(params);
    if (!params.null())
        str << ";" << params;
}

} // namespace TelEngine
