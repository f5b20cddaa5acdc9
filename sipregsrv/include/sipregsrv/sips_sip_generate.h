// MESSAGE requests the channel sends of its own: relays of a device's
// MESSAGE to another device (the target's answer goes back to the sender)
// and the communication-settings pushes to the door stations.
#ifndef SIPREGSRV_SIPS_SIP_GENERATE_H
#define SIPREGSRV_SIPS_SIP_GENERATE_H

#include "sipregsrv/sips_sip_endpoint.h"

namespace sips {

// Follows one request the channel started; lives until the endpoint thread
// releases it (its transaction cleared, or no transaction left).
class SipMessageSender : public TelEngine::GenObject, public SipTransactionOwner {
public:
    // Sends MESSAGE from fromUser to toUser at address ("host" or
    // "host:port", 5060 without a port); null when it cannot be sent. Only
    // the endpoint thread may use the answer: the sender may be gone as soon
    // as another thread gets it.
    static SipMessageSender* send_message(const char* fromUser, const char* toUser, const char* address,
                                          const char* contentType, const char* body);
    ~SipMessageSender() override;

    // The received MESSAGE to answer with the target's answer (endpoint thread).
    void setWaiting(TelEngine::SIPTransaction* trans);

    bool processEvent(TelEngine::SIPEvent* event) override;
    bool finished(const TelEngine::SIPEvent* event) const override;
    void release() override { delete this; }

private:
    SipMessageSender() = default;
    // Hands the request to the stack; false when it was refused.
    bool start(TelEngine::SIPMessage* request);
    void dropTransactions();
    void answerWaiting(const TelEngine::SIPMessage* answer);

    TelEngine::SIPTransaction* m_trans = nullptr;
    TelEngine::SIPTransaction* m_waiting = nullptr;
    int m_code = 0;
};

// The push of a CommInfo document to a door station (any thread); 0 when sent.
int push_comm_info(const char* from, const char* toUser, const char* toIp, int toPort, const char* body);

} // namespace sips

#endif
