// Where the SIP endpoint hands the calls their work: INVITEs, the requests
// inside the calls' dialogs, and the engine's "call.execute" for "sip/".
// The events of a call's own transactions reach it as their owner.
#ifndef SIPREGSRV_SIP_CALL_DISPATCH_H
#define SIPREGSRV_SIP_CALL_DISPATCH_H

#include "sipregsrv/sip_call_host.h"

#include <telengine/Message.h>
#include <telengine/sip/sip.h>

namespace SIPS {

class YateSIPConnection;

class SipCalls {
public:
    // A new INVITE or a re-INVITE; it is answered.
    static void invite(SipCallHost& host, TelEngine::SIPEvent* ev, TelEngine::SIPTransaction* tr);
    // BYE, CANCEL, INFO or REFER; false when no call has the request's dialog.
    static bool inDialog(SipCallHost& host, TelEngine::SIPTransaction* tr);
    // Places a call to dest for "call.execute".
    static bool execute(SipCallHost& host, TelEngine::Message& msg, const TelEngine::String& dest);
    // The call of that dialog (a BYE, INFO, REFER or re-INVITE of it), referenced; null when none.
    static YateSIPConnection* findByDialog(SipCallHost& host, const TelEngine::SIPDialog& dialog);

private:
    static void incomingInvite(SipCallHost& host, TelEngine::SIPEvent* ev, TelEngine::SIPTransaction* tr);
    // The call whose open INVITE the CANCEL cancels, referenced.
    static YateSIPConnection* findCancelled(SipCallHost& host, const TelEngine::SIPMessage* cancel);
};

} // namespace SIPS

#endif
