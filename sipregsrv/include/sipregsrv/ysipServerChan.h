// The call leg of the SIP server channel: one INVITE dialog between the
// station and a SIP device, turned into the engine's channel messages and
// back. The calls relay each side's SDP to the other as it is ("sdp_raw").
#ifndef SIPREGSRV_YSIPSERVERCHAN_H
#define SIPREGSRV_YSIPSERVERCHAN_H

#include "sipregsrv/sip_call_host.h"
#include "sipregsrv/sips_sip_endpoint.h"

#include <telengine/Channel.h>
#include <telengine/Message.h>
#include <telengine/sip/sip.h>

#include <atomic>

namespace SIPS {

class YateSIPConnection : public TelEngine::Channel, public sips::SipTransactionOwner {
public:
    enum State {
        Incoming = 0,
        Outgoing = 1,
        Ringing = 2,
        Established = 3,
        Cleared = 4,
    };
    enum Reinvite {
        ReinviteNone = 0,
        ReinvitePending = 1,
        ReinviteRequest = 2,
    };

    // A received INVITE whose digest check gave authUser with a nonce of
    // authAge seconds (negative: none); the caller takes takeRoute() and
    // starts routing it.
    YateSIPConnection(SipCallHost& host, TelEngine::SIPEvent* ev, TelEngine::SIPTransaction* tr,
                      const TelEngine::String& authUser, int authAge);
    // A call the engine places ("call.execute" for "sip/" + dest).
    YateSIPConnection(SipCallHost& host, TelEngine::Message& msg, const TelEngine::String& dest, const char* id);
    ~YateSIPConnection() override;

    // The "call.preroute" built for an incoming call, handed over once.
    TelEngine::Message* takeRoute();
    // The INVITE went out (outgoing) or is still open.
    bool hasInvite() const;
    int state() const { return m_state; }
    const TelEngine::String& callid() const { return m_callid; }
    // The driver files the call by its Call-ID, for the look-ups of its dialog.
    TelEngine::String indexKey() const override { return m_callid; }
    const TelEngine::SIPDialog& dialog() const { return m_dialog; }
    const TelEngine::String& line() const { return m_line; }
    // Events of the INVITE and re-INVITE transactions.
    void process(TelEngine::SIPEvent* ev);
    // The endpoint hands the events of the call's transactions here; the
    // stack then goes on with each (it sends what is to be sent).
    bool processEvent(TelEngine::SIPEvent* ev) override
    {
        process(ev);
        return false;
    }
    bool hold() override { return ref(); }
    void unhold() override { deref(); }
    void release() override {}
    // In-dialog requests the endpoint matched to this call.
    void doBye(TelEngine::SIPTransaction* t);
    void doCancel(TelEngine::SIPTransaction* t);
    void doInfo(TelEngine::SIPTransaction* t);
    void doRefer(TelEngine::SIPTransaction* t);
    void doReInvite(TelEngine::SIPTransaction* t);
    // A transfer thread has sent its NOTIFY.
    void referDone() { m_referring = false; }
    // The far end's last SDP, as it sent it.
    TelEngine::String remoteSdp() const;

    bool msgProgress(TelEngine::Message& msg) override;
    bool msgRinging(TelEngine::Message& msg) override;
    bool msgAnswered(TelEngine::Message& msg) override;
    bool msgTone(TelEngine::Message& msg, const char* tone) override;
    bool msgText(TelEngine::Message& msg, const char* text) override;
    bool msgDrop(TelEngine::Message& msg, const char* reason) override;
    bool msgUpdate(TelEngine::Message& msg) override;
    bool callRouted(TelEngine::Message& msg) override;
    void callAccept(TelEngine::Message& msg) override;
    void callRejected(const char* error, const char* reason = nullptr,
                      const TelEngine::Message* msg = nullptr) override;
    void statusParams(TelEngine::String& str) override;
    void* getObject(const TelEngine::String& name) const override;

protected:
    void disconnected(bool final, const char* reason) override;
    void destroyed() override;

private:
    // The far end's SIP address: the channel's address and debug filter.
    void takeParty(const TelEngine::SIPParty* party);
    void hangup();
    void clearTransaction();
    void detachTransaction2();
    void processTransaction2(TelEngine::SIPEvent* ev, const TelEngine::SIPMessage* msg, int code);
    bool checkUser(TelEngine::SIPTransaction* t, bool refuse = true);
    TelEngine::SIPMessage* createDlgMsg(const char* method, const char* uri = nullptr);
    bool sendInDialog(TelEngine::SIPMessage* msg);
    void sendCancel();
    void sendPrack(const TelEngine::SIPMessage* answer, int rseq);
    // Answers the open INVITE; false when it is answered or gone.
    bool answerInvite(TelEngine::SIPMessage* answer);
    bool inviteOpen() const;
    void reportProvisional(const TelEngine::SIPMessage* msg);
    void reportAnswered(const TelEngine::SIPMessage* msg);
    // A new message about this call carrying the SIP headers of sip.
    TelEngine::Message* sipMessage(const char* name, const TelEngine::SIPMessage* sip);
    // The body of an answer to the peer's offer: its "sdp_raw", else null.
    TelEngine::MimeBody* forwardedSdp(TelEngine::Message& msg);
    void takeRemoteSdp(const TelEngine::SIPMessage* sip);
    bool reInvite(TelEngine::Message& msg);
    void startPendingUpdate();
    TelEngine::Mutex* driverMutex() const;
    // What the call's transactions carry as user data.
    void* owner() { return static_cast<sips::SipTransactionOwner*>(this); }

    SipCallHost& m_sip;
    TelEngine::SIPTransaction* m_tr = nullptr;
    TelEngine::SIPTransaction* m_tr2 = nullptr;
    bool m_hungup = false;
    bool m_byebye = true;
    bool m_cancel = false;
    int m_state;
    TelEngine::String m_reason = "Request Terminated";
    int m_reasonCode = 487;
    TelEngine::String m_callid;
    TelEngine::SIPDialog m_dialog;
    TelEngine::URI m_uri;
    TelEngine::String m_externalAddr;
    bool m_rtpForward = false;
    bool m_sdpForward = false;
    // The far end's last SDP, as received: what is forwarded to the peer.
    TelEngine::String m_remoteSdp;
    TelEngine::String m_host;
    TelEngine::String m_user;
    TelEngine::String m_line;
    int m_port = 0;
    TelEngine::Message* m_route = nullptr;
    TelEngine::ObjList* m_routes = nullptr;
    bool m_authBye = false;
    bool m_inband;
    bool m_info;
    // Set by the endpoint thread, cleared by the transfer thread.
    std::atomic<bool> m_referring{false};
    int m_reInviting = ReinviteNone;
    int m_lastRseq = 0;
    bool m_rfc2833;
    TelEngine::String m_called;
};

} // namespace SIPS

#endif
