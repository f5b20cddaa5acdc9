// The call leg of the SIP server channel: one INVITE dialog between the
// station and a SIP device, turned into the engine's channel messages and
// back. Each side's SDP is parsed into the call's media and passed to the
// peer as media parameters ("rtp_addr", "rtp_port", "formats"...) and, while
// SDP is forwarded, as it is ("sdp_raw").
#ifndef SIPREGSRV_YSIPSERVERCHAN_H
#define SIPREGSRV_YSIPSERVERCHAN_H

#include "sipregsrv/sip_call_host.h"
#include "sipregsrv/sip_line.h"
#include "sipregsrv/sips_sdp.h"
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
    enum MediaStatus {
        MediaMissing = 0,
        MediaStarted = 1,
        MediaMuted = 2,
    };

    // A received INVITE that came in on line (null: on none), or whose
    // digest check gave authUser with a nonce of authAge seconds (negative:
    // none); the caller takes takeRoute() and starts routing it.
    YateSIPConnection(SipCallHost& host, TelEngine::SIPEvent* ev, TelEngine::SIPTransaction* tr,
                      const SipLineMatch* line, const TelEngine::String& authUser, int authAge);
    // A call the engine places ("call.execute" for "sip/" + dest).
    YateSIPConnection(SipCallHost& host, TelEngine::Message& msg, const TelEngine::String& dest, const char* id);
    ~YateSIPConnection() override;

    // The "call.preroute" built for an incoming call, handed over once.
    TelEngine::Message* takeRoute();
    // The INVITE is ready or went out (outgoing), or is still open.
    bool hasInvite() const;
    // Sends the INVITE of a call the engine places. Its answers are the
    // caller's business, so it goes out only once the call is connected to
    // the caller; false when it could not be sent or the call ended first.
    bool sendInvite();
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
    // The far end's media as an offer to forward: "rtp_forward", "rtp_addr",
    // the media parameters and its SDP as it is ("sdp_raw"); nothing while
    // its media are unknown.
    void offerMedia(TelEngine::Message& msg) const;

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
    // Answers the open INVITE with code, the message's "osip_" headers and
    // body (taken); false when the INVITE is answered or gone.
    bool answerInvite(int code, const TelEngine::Message& msg, TelEngine::MimeBody* body);
    bool inviteOpen() const;
    // natAddr: the private SDP address of the answer behind NAT, else empty.
    void reportProvisional(const TelEngine::SIPMessage* msg, const TelEngine::String& natAddr);
    void reportAnswered(const TelEngine::SIPMessage* msg, const TelEngine::String& natAddr);
    // A line that detects its address takes it from an answer's Via "received".
    void detectLocalAddress(const TelEngine::SIPMessage* answer);
    // A re-INVITE without SDP.
    void answerRefresh(TelEngine::SIPTransaction* t);
    // A new message about this call carrying the SIP headers of sip.
    TelEngine::Message* sipMessage(const char* name, const TelEngine::SIPMessage* sip);
    bool reInvite(TelEngine::Message& msg);
    void processOwnReInvite(const TelEngine::SIPMessage* answer);

    // Media and SDP (ysipServerChan_media.cpp).
    // The far end's SDP in body parsed into addr and a media list (the
    // current media updated when update is set); null without SDP media.
    TelEngine::ObjList* parseSdp(const TelEngine::MimeBody* body, TelEngine::String& addr, bool update);
    // A private SDP address of a public party behind NAT: the party's
    // address takes its place; answers the SDP address, else empty.
    TelEngine::String natAddress(TelEngine::String& addr) const;
    // The SDP of a received message taken as the far end's media.
    TelEngine::String takeRemoteMedia(const TelEngine::SIPMessage* sip);
    void setMedia(TelEngine::ObjList* media);
    sips::NetMedia* findMedia(const TelEngine::String& name) const;
    bool dispatchRtp(sips::NetMedia* media, const char* addr, bool start, bool pick);
    bool startRtp();
    TelEngine::MimeSdpBody* createSDP(const char* addr, const TelEngine::ObjList* media = nullptr);
    TelEngine::MimeSdpBody* createRtpSDP(bool start);
    TelEngine::MimeSdpBody* createProvisionalSDP(TelEngine::Message& msg);
    TelEngine::MimeSdpBody* createOfferSDP(const char* addr, TelEngine::Message& msg);
    TelEngine::MimeSdpBody* createForwardedSDP(TelEngine::Message& msg, bool update);
    bool addRtpParams(TelEngine::Message& msg, const TelEngine::String& natAddr, const TelEngine::MimeBody* body);
    bool addSdpParams(TelEngine::Message& msg, const TelEngine::MimeBody* body);
    void updateFormats(const TelEngine::Message& msg);
    bool decodeIsupBody(TelEngine::Message& msg, const TelEngine::MimeBody* body);
    // The SDP wrapped with the ISUP body the message asks for (both may be null).
    TelEngine::MimeBody* buildIsupBody(TelEngine::Message& msg, TelEngine::MimeBody* sdp);
    void startPendingUpdate();
    TelEngine::Mutex* driverMutex() const;
    // What the call's transactions carry as user data.
    void* owner() { return static_cast<sips::SipTransactionOwner*>(this); }

    SipCallHost& m_sip;
    TelEngine::SIPTransaction* m_tr = nullptr;
    // The INVITE of a placed call until sendInvite().
    TelEngine::SIPMessage* m_invite = nullptr;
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
    // The far end's RTP address and media, and the local RTP address.
    TelEngine::String m_rtpAddr;
    TelEngine::String m_rtpLocalAddr;
    TelEngine::ObjList* m_rtpMedia = nullptr;
    // The far end's last SDP, as it sent it.
    TelEngine::String m_remoteSdp;
    int m_mediaStatus = MediaMissing;
    // Origin of the SDP the call builds.
    int m_sdpSession = 0;
    int m_sdpVersion = 0;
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
