// The SIP driver of the client ("sip/"): calls to and from SIP peers over
// the client's SipAgent, each with its RTP streams.
#pragma once

#include <telengine/Client.h>
#include <telengine/Driver.h>
#include <telengine/client/rtp.h>
#include <telengine/client/sdp.h>
#include <telengine/client/sip_agent.h>

#include <mutex>

namespace TelEngine {

// What the client's media source hands packets to: one per kind of media
// for the life of the process, so a pointer the client read stays valid;
// it forwards to the sender of the call whose media is open, and refuses
// once that call has released it.
class CallSender : public PacketSender {
public:
    int send(const void* data, unsigned len) override;
    int socket() const override;
    void bind(RtpSender* sender);
    // Unbinds when sender is the bound one.
    void release(RtpSender* sender);

    static CallSender& audio();
    static CallSender& video();

private:
    mutable std::mutex m_mutex;
    RefPointer<RtpSender> m_sender;
};

class SipChannel;

class SipDriver : public Driver {
public:
    explicit SipDriver(SipAgent& agent);
    ~SipDriver() override;
    static SipDriver* s_driver;

    void initialize() override { setup(); }
    bool msgExecute(Message& msg, String& dest) override;
    SipAgent& agent() { return m_agent; }

private:
    friend class SipChannel;
    // An event of a call's dialog; true when it was one.
    bool dialogEvent(SIPEvent* event);
    // The call a message of trans belongs to (referenced), null when none.
    SipChannel* findCall(const SIPTransaction* trans, const SIPMessage* msg);
    void incomingInvite(SIPTransaction* trans, const SIPMessage* msg);

    SipAgent& m_agent;
};

} // namespace TelEngine
