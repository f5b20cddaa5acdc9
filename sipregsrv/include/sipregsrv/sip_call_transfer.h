// Blind transfers: a REFER inside a call hands the call's peer to a new
// destination, routed and placed on a "SIP Transfer" thread that then
// reports the outcome with a NOTIFY.
#ifndef SIPREGSRV_SIP_CALL_TRANSFER_H
#define SIPREGSRV_SIP_CALL_TRANSFER_H

#include <telengine/Driver.h>
#include <telengine/Message.h>
#include <telengine/Thread.h>
#include <telengine/sip/sip.h>

namespace SIPS {

// 0 when the REFER may go on, else the code that refuses it: 400 without a
// Refer-To, 501 when the Refer-To carries header parameters (Replaces...).
int referRefusal(const TelEngine::SIPMessage& refer);

// The "call.route" for the transferred peer, from the REFER's To, Refer-To
// and Referred-By.
TelEngine::Message* transferRoute(const TelEngine::SIPMessage& refer, const TelEngine::String& peerId,
                                  const TelEngine::String& billid, const TelEngine::String& user);

// Where the NOTIFY goes: the REFER's Contact, else the call's remote URI.
TelEngine::String notifyTarget(const TelEngine::SIPMessage& refer, const TelEngine::String& remoteUri);

// Adds the REFER's event headers to the NOTIFY that reports on it.
void completeNotify(TelEngine::SIPMessage& notify, const TelEngine::SIPMessage& refer);

class YateSIPRefer : public TelEngine::Thread {
public:
    // msg and notify are owned from now on; sipDriver finds the transferor.
    YateSIPRefer(const TelEngine::String& transferorID, const TelEngine::String& transferredID,
                 TelEngine::Driver* transferredDrv, TelEngine::Message* msg, TelEngine::SIPMessage* notify,
                 TelEngine::SIPEngine* engine, TelEngine::Driver* sipDriver);
    ~YateSIPRefer() override;

    // Routes and places the new call; false when the transfer failed.
    bool route();

protected:
    void run() override;
    void cleanup() override;

private:
    TelEngine::String m_transferorID;
    TelEngine::String m_transferredID;
    TelEngine::Driver* m_transferredDrv;
    TelEngine::Message* m_msg;
    TelEngine::SIPMessage* m_sipNotify;
    TelEngine::SIPEngine* m_engine;
    TelEngine::Driver* m_sipDriver;
};

} // namespace SIPS

#endif
