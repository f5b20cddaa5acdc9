// Modules that own call channels.
#pragma once

#include <telengine/Channel.h>
#include <telengine/Module.h>
#include <telengine/Regexp.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace TelEngine {

// A module whose channels are named by its prefix ("sip/"). setup() installs
// the relays that route call messages to them: "call.execute" for the prefix
// goes to msgExecute(); "call.drop", "chan.masquerade" by the channel's "id";
// "call.progress", "call.ringing", "call.answered", "call.update",
// "chan.dtmf" and "chan.text" by "targetid" (else "peerid"); "engine.timer"
// checks every channel's timers and "engine.halt" drops every channel.
// The channel list is guarded by the driver's mutex (lock the driver).
class Driver : public Module {
public:
    Driver(const char* name, const char* type = nullptr);
    ~Driver() override;

    const String& prefix() const { return m_prefix; }
    // The channels (Channel*, not owned); lock the driver around any use.
    const ObjList& channels() const { return m_chans; }
    // The channel with that id, or null; call with the driver locked.
    Channel* find(const String& id) const;
    // The first listed channel whose indexKey() was key when it was listed
    // and that match accepts, or null; call with the driver locked.
    Channel* findByKey(const String& key, const std::function<bool(Channel*)>& match) const;
    // False while the engine exits or the driver is full (or, with routers,
    // when too many calls are being routed).
    bool canAccept(bool routers = true);
    // True when line names a line of this driver.
    virtual bool hasLine(const String& line) const { return false; }
    // Places an outgoing call to dest (the "callto" text after the prefix).
    virtual bool msgExecute(Message& msg, String& dest) = 0;
    // Drops every channel with the message's "reason".
    void dropAll(Message& msg);
    unsigned nextid() { return ++m_nextid; }
    // Debug filter: with one set, only items (addresses) it matches are logged.
    void setFilter(const char* regexp);
    bool filterDebug(const String& item) const;
    int maxChans() const { return m_maxchans; }
    void maxChans(int count) { m_maxchans = count; }

    bool received(Message& msg, int id) override;
    // Sets the prefix (default name + "/") and installs the relays;
    // minimal installs only execute, drop, timer, halt and status.
    virtual void setup(const char* prefix = nullptr, bool minimal = false);

protected:
    void statusParams(String& str) override;

private:
    friend class Channel;
    void appendChan(Channel* chan);
    bool removeChan(Channel* chan);
    // The channel with that id, referenced; null when none.
    Channel* findRef(const String& id);
    String m_prefix;
    // The filter has a lock of its own: each new channel reads it, and the
    // driver's is the call list's.
    mutable Mutex m_filterMutex{false, "DriverFilter"};
    Regexp m_filter;
    ObjList m_chans;
    // The last node of m_chans and each channel's node, so that listing and
    // leaving the list cost the same with thousands of calls as with one.
    ObjList* m_chansTail = &m_chans;
    std::unordered_map<const Channel*, ObjList*> m_nodes;
    std::unordered_map<std::string, Channel*> m_byId;
    std::unordered_multimap<std::string, Channel*> m_byKey;
    std::atomic<unsigned> m_nextid{0};
    std::atomic<int> m_maxchans{0};
};

} // namespace TelEngine
