// Where the SIP endpoint hands the calls their work: new INVITEs, the
// events of the calls' transactions and the requests inside their dialogs,
// and the engine's "call.execute" for the "sip/" prefix.
#ifndef SIPREGSRV_SIP_CALL_DISPATCH_H
#define SIPREGSRV_SIP_CALL_DISPATCH_H

#include "sipregsrv/sip_call_host.h"

#include <telengine/Message.h>
#include <telengine/sip/sip.h>

namespace SIPS {

class YateSIPConnection;

class SipCalls {
public:
    // An event of the endpoint's loop. True when the calls answered it and
    // the caller is only to delete it; false when the stack is to go on with
    // it (SIPEngine::processEvent), which it must for every message to send.
    static bool handleEvent(SipCallHost& host, TelEngine::SIPEvent* ev);
    // Places a call to dest for "call.execute".
    static bool execute(SipCallHost& host, TelEngine::Message& msg, const TelEngine::String& dest);
    // The call of that dialog (a BYE, INFO, REFER or re-INVITE of it), referenced; null when none.
    static YateSIPConnection* findByDialog(SipCallHost& host, const TelEngine::SIPDialog& dialog);

private:
    static bool incomingInvite(SipCallHost& host, TelEngine::SIPEvent* ev, TelEngine::SIPTransaction* tr);
    static bool inDialog(SipCallHost& host, TelEngine::SIPTransaction* tr, const TelEngine::SIPMessage* msg);
    // The call whose INVITE or re-INVITE tr is, referenced; null when none.
    static YateSIPConnection* findByTransaction(SipCallHost& host, const TelEngine::SIPTransaction* tr);
    // The call whose open INVITE the CANCEL cancels, referenced.
    static YateSIPConnection* findCancelled(SipCallHost& host, const TelEngine::SIPMessage* cancel);
};

} // namespace SIPS

#endif
