// The handlers of the requests the endpoint serves itself: REGISTER, MESSAGE
// and the methods left to the engine's handlers.
#ifndef SIPREGSRV_SIPS_SIP_REQUESTS_H
#define SIPREGSRV_SIPS_SIP_REQUESTS_H

#include <telengine/sip/sip.h>

namespace sips {

class SipServerEndpoint;

// Answers a new REGISTER transaction. A registration to store waits for
// the next flush: its 200 leaves once the registration is committed.
void register_request(TelEngine::SIPTransaction* trans);
// Stores the registrations taken since the last flush in one transaction
// and answers them (endpoint thread; called when the stack is idle); true
// when it answered any.
bool flush_registrations();
// Answers a new MESSAGE transaction, or hands it to a relay that answers it
// with the target's answer.
void message_request(TelEngine::SIPTransaction* trans);
// Any other request: true when answered or challenged here, false to leave
// it to the stack's default answer.
bool generic_request(TelEngine::SIPTransaction* trans);

} // namespace sips

#endif
