// The handlers of the requests the endpoint serves itself: REGISTER, MESSAGE
// and the methods left to the engine's handlers.
#ifndef SIPREGSRV_SIPS_SIP_REQUESTS_H
#define SIPREGSRV_SIPS_SIP_REQUESTS_H

#include <telengine/sip/sip.h>

namespace sips {

class SipServerEndpoint;

// Answers a new REGISTER transaction.
void register_request(TelEngine::SIPTransaction* trans);
// Answers a new MESSAGE transaction, or hands it to a relay that answers it
// with the target's answer.
void message_request(TelEngine::SIPTransaction* trans);
// Any other request: true when answered or challenged here, false to leave
// it to the stack's default answer.
bool generic_request(TelEngine::SIPTransaction* trans);

} // namespace sips

#endif
