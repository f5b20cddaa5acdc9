// Call channels of a driver and their routing.
#pragma once

#include <telengine/CallEndpoint.h>
#include <telengine/Debug.h>
#include <telengine/Message.h>
#include <telengine/Mutex.h>

namespace TelEngine {

class Driver;

// A call leg owned by a Driver. A new channel holds two references: its
// creator's (drop it with deref() when done) and its driver's list's, taken
// by initChan() and released by dropChan() when the channel is finally
// disconnected.
//
// Routing (startRouter) runs on a thread of its own: "call.preroute", then
// "call.route"; a route (the return value, not "-" or "error") gives
// callRouted(), then "call.execute" with "callto" = route and this channel as
// user data; handled gives callAccept(), anything else callRejected(error,
// reason) and the end of the channel.
class Channel : public CallEndpoint, public DebugEnabler {
public:
    // id defaults to the driver's prefix followed by a new number.
    explicit Channel(Driver* driver, const char* id = nullptr, bool outgoing = false);
    explicit Channel(Driver& driver, const char* id = nullptr, bool outgoing = false) : Channel(&driver, id, outgoing)
    {}
    ~Channel() override;

    Driver* driver() const { return m_driver; }
    bool isOutgoing() const { return m_outgoing; }
    bool isIncoming() const { return !m_outgoing; }
    bool isAnswered() const { return m_answered; }
    const char* direction() const { return m_outgoing ? "outgoing" : "incoming"; }
    String status() const { return locked(m_status); }
    void status(const char* newstat) { assign(m_status, newstat); }
    String address() const { return locked(m_address); }
    void address(const char* addr) { assign(m_address, addr); }
    String billid() const { return locked(m_billid); }
    void billid(const char* id) { assign(m_billid, id); }
    // The id of the channel this one's call messages go to.
    String targetid() const { return locked(m_targetid); }
    void targetid(const char* id) { assign(m_targetid, id); }

    // A new message about this channel ("id", "module", "status", "address",
    // "targetid", "billid", "peerid"); data makes the channel its user data.
    Message* message(const char* name, bool minimal = false, bool data = false);
    // The same, also copying from original the parameters named in params
    // (comma-separated), or in its own "copyparams" when params is null.
    Message* message(const char* name, const NamedList* original, const char* params = nullptr, bool minimal = false,
                     bool data = false);
    // Fills msg with this channel's standard parameters.
    virtual void complete(Message& msg, bool minimal = false) const;

    // Routes msg (a "call.preroute" message, owned from now on); false when
    // the routing thread could not start (the message is destroyed).
    bool startRouter(Message* msg);
    // Call time limit from the message's "timeout" (milliseconds), none when
    // it has none; or usecFromNow microseconds from now (0 clears it).
    void setMaxcall(const Message& msg);
    void setMaxcall(uint64_t usecFromNow);
    uint64_t maxcall() const { return m_maxcall; }
    // Asks for tone to be generated into the call's audio ("chan.attach"
    // with override "tone/dtmfstr/..."); true when a tone source took it.
    bool dtmfInband(const char* tone);
    // Queues a received DTMF message ("chan.dtmf") towards the peer.
    bool dtmfEnqueue(Message* msg);
    // Turns this channel's debug output on when the driver's filter accepts item.
    void filterDebug(const String& item);
    // Leaves the driver's channel list (once), dropping the list's reference.
    void dropChan();

    virtual bool msgProgress(Message& msg);
    virtual bool msgRinging(Message& msg);
    virtual bool msgAnswered(Message& msg);
    virtual bool msgTone(Message& msg, const char* tone) { return false; }
    virtual bool msgText(Message& msg, const char* text) { return false; }
    // Ends the call with reason (the peer is disconnected).
    virtual bool msgDrop(Message& msg, const char* reason);
    virtual bool msgUpdate(Message& msg) { return false; }
    virtual bool callPrerouted(Message& msg, bool handled);
    virtual bool callRouted(Message& msg);
    virtual void callAccept(Message& msg);
    virtual void callRejected(const char* error, const char* reason = nullptr, const Message* msg = nullptr);
    virtual void callConnect(Message& msg) {}
    // Called with each "engine.timer": ends the call when its time limit passed.
    virtual void checkTimers(Message& msg, const Time& tmr);
    // Appends the channel's status ("id=...,status=...,address=...,peerid=...").
    virtual void statusParams(String& str);
    void* getObject(const String& name) const override;
    // What the driver finds the channel by (Driver::findByKey), read once
    // when it is listed; empty for none.
    virtual String indexKey() const { return String(); }

protected:
    // Joins the driver's list. The most derived constructor calls it last:
    // the driver's relays call into a listed channel from other threads, so
    // the channel must be whole by then.
    void initChan();
    // Final disconnection leaves the driver's list.
    void disconnected(bool final, const char* reason) override;

private:
    // Copy and change of the text fields, which other threads read.
    String locked(const String& field) const;
    void assign(String& field, const char* value);
    Driver* m_driver;
    bool m_outgoing;
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_listed{false};
    // indexKey() as the driver filed it.
    String m_indexKey;
    friend class Driver;
    std::atomic<uint64_t> m_maxcall{0};
    mutable Mutex m_mutex;
    String m_status;
    String m_address;
    String m_billid;
    String m_targetid;
};

} // namespace TelEngine
