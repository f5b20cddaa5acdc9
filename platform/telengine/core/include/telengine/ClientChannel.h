// The client's call channels.
#pragma once

#include <telengine/Channel.h>
#include <telengine/TokenDict.h>

namespace TelEngine {

// A call of the client. Every change is reported to the client's
// upLoadCallInfo() with "notify" (a name of s_notification), "chanid" and
// the channel as user data, on the thread that made the change.
// Client parameters: "account" (sip:user@host:port of an outgoing call's
// line), "address" (host:port of the far end), "called" (the number called).
// An incoming channel holds one reference for the client from its startup
// report on; the client releases it (deref) when it is done with the call.
class ClientChannel : public Channel {
public:
    enum Notification {
        Startup = 0,   // the channel exists (incoming: offered to the client)
        Destroyed = 1, // the channel is gone
        Active = 2,    // made the active call
        OnHold = 3,    // the peer left the call
        Noticed = 4,   // the client took notice of an incoming call
        Rejected = 5,  // the call failed with the reason code in reason()
        Routed = 6,
        Accepted = 7,
        Transfer = 8,
        Failed = 9, // the call could not be placed
        Progressing = 10,
        Ringing = 11, // the far end rings
        Answered = 12,
    };
    static const TokenDict s_notification[];

    // An incoming call offered by the peer channel of a "call.execute";
    // after its startup report it rings the caller when Engine::s_isSendRing.
    ClientChannel(Message& msg, const String& peerid);
    // An outgoing call to target (a "driver/..." target or a number to route).
    ClientChannel(const String& target, const NamedList& params);

    // Places the outgoing call; false when no driver took it.
    bool startCall();
    const String& party() const { return m_party; }
    // "account", "address", "called" (and what the call was placed with).
    const NamedList& clientParams() const { return m_clientParams; }
    // The reason the call ended with ("noconn", "busy-486", ...).
    String reason() const;
    bool active() const { return m_active; }
    void setActive(bool active, bool update = true);
    // Attaches (open) or removes the call's media nodes: "chan.attach" with
    // source and consumer ClientDriver::s_device; replace re-attaches.
    void setMedia(bool open = false, bool replace = false);
    // Answers an incoming call.
    void callAnswer(bool setActive = true);
    // The client raises this flag when it takes notice of an incoming call.
    void noticed();
    bool isNoticed() const { return m_noticed; }
    // Reports a change to the client.
    void update(int notification);

    bool msgProgress(Message& msg) override;
    bool msgRinging(Message& msg) override;
    bool msgAnswered(Message& msg) override;
    void callRejected(const char* error, const char* reason = nullptr, const Message* msg = nullptr) override;
    void* getObject(const String& name) const override;

protected:
    void disconnected(bool final, const char* reason) override;
    void destroyed() override;

private:
    String m_party;
    String m_target;
    NamedList m_clientParams;
    String m_reason;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_noticed{false};
};

} // namespace TelEngine
