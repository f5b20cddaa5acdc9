// Plugins that receive engine messages through relays.
#pragma once

#include <telengine/MessageHandler.h>
#include <telengine/Mutex.h>
#include <telengine/ObjList.h>
#include <telengine/Plugin.h>

namespace TelEngine {

// A plugin with a (recursive) mutex and message relays identified by RelayID.
// The relays call received() on the engine's threads until they are removed.
// While the engine runs, destroy a module with destruct(), which removes them
// before any destructor runs; a module deleted directly removes them first
// thing in its most derived destructor (uninstallRelays()), since each
// destructor on the way to ~Module takes away state and overrides they use.
class Module : public Plugin, public Mutex, public MessageReceiver {
public:
    enum RelayID {
        Status = 1,   // engine.status
        Timer,        // engine.timer
        Halt,         // engine.halt
        Route,        // call.route
        Execute,      // call.execute
        Drop,         // call.drop
        Masquerade,   // chan.masquerade
        Ringing,      // call.ringing
        Answered,     // call.answered
        Progress,     // call.progress
        Update,       // call.update
        Tone,         // chan.dtmf
        Text,         // chan.text
        Private = 100 // first id free for a module's own relays
    };

    Module(const char* name, const char* type = nullptr, bool earlyInit = false);
    ~Module() override;

    using Plugin::name;
    const String& type() const { return m_type; }
    // Installs a relay of id for the message; false when that id is already relayed.
    bool installRelay(int id, const char* name, unsigned priority = 100);
    // Installs a relay for one of the standard ids, under its standard message name.
    bool installRelay(int id, unsigned priority = 100);
    bool relayInstalled(int id) const;
    // Standard message name of a RelayID, or null.
    static const char* messageName(int id);

    // Status: appends the module's status; the rest is left to derived modules.
    bool received(Message& msg, int id) override;
    // Removes the relays, then deletes the module.
    void destruct() override;

protected:
    // Removes every relay and returns once no other thread is inside one.
    void uninstallRelays();
    // Adds "name=...,type=..." and the module's own status to the answer.
    virtual void statusModule(String& str);
    virtual void statusParams(String& str) {}

private:
    String m_type;
    ObjList m_relays;
};

} // namespace TelEngine
