// The client's driver.
#pragma once

#include <telengine/ClientChannel.h>
#include <telengine/Driver.h>

#include <atomic>

namespace TelEngine {

// The driver of the client's calls ("client/"): it takes the calls that no
// other module routes ("call.route" at low priority), creates an incoming
// ClientChannel for each "call.execute" to it and keeps the active call.
class ClientDriver : public Driver {
public:
    ClientDriver();
    ~ClientDriver() override;

    // The driver while one exists, read from any thread: published once it is
    // constructed, cleared before it is destroyed. Programs keep theirs to the
    // end of the process; tests delete theirs only after the engine stopped.
    static std::atomic<ClientDriver*> s_driver;
    // The media device the client's calls attach ("alsa/default" by default).
    static String s_device;

    void initialize() override { setup(); }
    void setup(const char* prefix = nullptr, bool minimal = false) override;
    bool msgExecute(Message& msg, String& dest) override;
    bool received(Message& msg, int id) override;

    String activeId() const;
    void setActive(const String& id);
    // The channel with that id (the active one when empty), referenced; null when none.
    ClientChannel* findChan(const String& id = String());

private:
    String m_activeId;
};

} // namespace TelEngine
