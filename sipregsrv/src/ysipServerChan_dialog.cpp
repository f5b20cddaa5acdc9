// The call leg's dialog: events of its INVITE transaction, hang-up with
// CANCEL and BYE, requests inside the dialog and their digest check,
// CANCEL and BYE from the far end, and re-INVITEs in both directions.
#include "sipregsrv/ysipServerChan.h"

#include "sipregsrv/sip_call_codes.h"
#include "sipregsrv/sip_line.h"
#include "sips_log.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>

using namespace TelEngine;

namespace SIPS {

namespace {

bool hasSdp(const SIPMessage* msg)
{
    return msg && msg->body && msg->body->getFirst("application/sdp");
}

// Cuts the transaction's link to the leg before giving up the reference, so later events no longer
// lead back to it. The caller's pointer is set to null, and a null one is accepted. Callers hold
// the driver's mutex.
void releaseTransaction(SIPTransaction*& tr)
{
    if (!tr)
        return;
    tr->setUserData(nullptr);
    tr->deref();
    tr = nullptr;
}

} // namespace

// Takes the events of both transactions a leg can hold. m_tr is the INVITE that set up the call
// and is handled here; m_tr2 is a re-INVITE and goes to processTransaction2(). Events of a
// transaction already let go are ignored.
void YateSIPConnection::process(SIPEvent* ev)
{
    SIPTransaction* tr = ev->getTransaction();
    const SIPMessage* msg = ev->getMessage();
    {
        Lock lock(driverMutex());
        if (tr == m_tr2 && tr) {
            // Dropped first, because the re-INVITE handling takes the mutex where it needs it and
            // may end in a disconnect.
            lock.drop();
            processTransaction2(ev, msg, tr->getResponseCode());
            return;
        }
        if (tr != m_tr || !tr)
            return;
        // Each event refreshes the dialog from the newest message. On an outgoing call this is how
        // the far end's tag, which arrives with its answer, reaches createDlgMsg().
        m_dialog = *tr->recentMessage();
    }
    bool active = ev->isActive();
    bool received = msg && !msg->isOutgoing();
    if (received && msg->isAnswer() && msg->code >= 300) {
        // A failure answer has closed the INVITE: there is nothing left to cancel and no dialog to
        // end, so both flags go down before hangup() looks at them.
        m_cancel = false;
        m_byebye = false;
        m_reason = msg->reason;
        m_reasonCode = msg->code;
        hangup();
        return;
    }
    if (active && received) {
        const String natAddr = takeRemoteMedia(msg);
        // The route set is taken once, from the first answer between 101 and 299 that yields one,
        // and later answers do not change it. A leg of a received INVITE may already have its
        // routes from the constructor.
        if (!m_routes && msg->isAnswer() && msg->code > 100 && msg->code < 300)
            m_routes = msg->getRoutes();
        if (msg->isAnswer())
            detectLocalAddress(msg);
        if (msg->isAnswer() && msg->code >= 200) {
            m_cancel = false;
            {
                Lock lock(driverMutex());
                const SIPMessage* latest = m_tr ? m_tr->latestMessage() : nullptr;
                // The stack acknowledges the 200 itself. The ACK's URI is the address for further
                // requests, and the transaction is let go because holding it would make
                // doReInvite() refuse with 491 and keep a pending update waiting.
                if (latest && latest->isACK()) {
                    m_uri = latest->uri;
                    releaseTransaction(m_tr);
                }
            }
            m_reason.clear();
            m_reasonCode = 0;
            // A scratch message that only brings the base class to the answered state. The peer
            // learns of the answer from reportAnswered(), with the media and headers of the real
            // one.
            Message answered("call.answered");
            Channel::msgAnswered(answered);
            m_state = Established;
            reportAnswered(msg, natAddr);
            // The first INVITE may be gone by now, so an update requested during call setup can
            // start.
            startPendingUpdate();
            return;
        }
        if (msg->isAnswer() && m_state != Established) {
            // checkProvisional() decides two separate things from the answer and the last RSeq:
            // whether it needs a PRACK, and whether it should be reported at all.
            ProvisionalCheck check = checkProvisional(msg, m_sip.sipEngine()->isReliable1xx(), m_lastRseq);
            if (check.prack)
                sendPrack(msg, check.rseq);
            // Once a 180 has set the state to Ringing, further provisional answers are reported
            // only with multiRinging on. The PRACK above is sent either way.
            if (check.process && (m_state == Incoming || m_state == Outgoing || m_sip.callSettings().multiRinging))
                reportProvisional(msg, natAddr);
        }
        // With raw SDP answers the RTP is started by the caller's ACK, provided the media has
        // reached MediaStarted.
        if (msg->isACK() && m_sip.rawSdpAnswers() && m_mediaStatus == MediaStarted)
            startRtp();
        return;
    }
    if (active)
        return;
    {
        // An inactive event means the transaction is over, so the leg's reference goes before the
        // outcome is judged.
        Lock lock(driverMutex());
        releaseTransaction(m_tr);
    }
    if (m_state == Established) {
        // A 408 on an incoming INVITE of an established call means the 200 was sent but no ACK
        // came. The call is hung up unless the settings tell the leg to ignore that.
        if (tr->getResponseCode() == 408 && !m_sip.callSettings().ignoreMissingAck && tr->isIncoming()) {
            m_reason = "Not received ACK";
            m_reasonCode = 408;
            hangup();
        } else
            startPendingUpdate();
        return;
    }
    SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, "SIP dialog is not established\n");
    m_reason = "offline";
    m_reasonCode = 404;
    hangup();
}

// Learns the address the far end sees this station at, from the received parameter of the answer's
// Via. It applies only to a call on a line with detection on and no address known yet;
// answerRefresh() then prefers this address in its SDP.
void YateSIPConnection::detectLocalAddress(const SIPMessage* answer)
{
    SipLineInfo line;
    if (!m_externalAddr.null() || m_line.null() || !SipLines::info(m_line, line) || !line.detect)
        return;
    const String& received = answer->getParamValue("Via", "received");
    if (received.null())
        return;
    m_externalAddr = received;
    Debug(this, DebugAll, "Detected local address '%s' [%p]", m_externalAddr.c_str(), this);
}

// Turns a provisional answer into a message for the peer: 180 becomes call.ringing and the rest
// call.progress, with reason "forwarded" for 181 and "queued" for 182. Only 180 changes the state,
// which process() uses to hold back later ones.
void YateSIPConnection::reportProvisional(const SIPMessage* msg, const String& natAddr)
{
    const char* name = "call.progress";
    const char* reason = nullptr;
    switch (msg->code) {
    case 180:
        status("ringing");
        m_state = Ringing;
        name = "call.ringing";
        break;
    case 181:
        status("progressing");
        reason = "forwarded";
        break;
    case 182:
        status("progressing");
        reason = "queued";
        break;
    case 183: status("progressing"); break;
    default: break;
    }
    Message* m = sipMessage(name, msg);
    if (reason)
        m->addParam("reason", reason);
    decodeIsupBody(*m, msg->body);
    addRtpParams(*m, natAddr, msg->body);
    // With no remote RTP address there is nothing to listen to yet, and the peer is told so.
    if (m_rtpAddr.null())
        m->addParam("earlymedia", "false");
    Engine::enqueue(m);
}

void YateSIPConnection::reportAnswered(const SIPMessage* msg, const String& natAddr)
{
    Message* m = sipMessage("call.answered", msg);
    decodeIsupBody(*m, msg->body);
    addRtpParams(*m, natAddr, msg->body);
    // In raw mode the peer needs the SDP text itself, so it is added when addRtpParams() has not
    // already done so.
    if (m_sip.rawSdpAnswers() && hasSdp(msg) && !m->hasParam("sdp_raw")) {
        m->setParam("rtp_forward", "yes");
        m->setParam("sdp_raw", sips::sdpText(msg->body).c_str());
    }
    Engine::enqueue(m);
}

// Acknowledges a reliable provisional answer. The RAck joins its RSeq and CSeq: RSeq 5 on "1
// INVITE" gives "5 1 INVITE". The number is remembered only once the request could be built, and
// checkProvisional() gets it with the next answer.
void YateSIPConnection::sendPrack(const SIPMessage* answer, int rseq)
{
    SIPMessage* prack = createDlgMsg("PRACK", bracketedUri(answer->getHeaderValue("Contact")).c_str());
    if (!prack)
        return;
    m_lastRseq = rseq;
    String rack(rseq);
    rack << " " << answer->getHeaderValue("CSeq");
    prack->addHeader("RAck", rack.c_str());
    sendInDialog(prack);
}

// Ends the leg once, whoever asks first: failure, BYE, disconnect or destruction. It reports
// chan.hangup, closes the open transactions with a CANCEL or a final answer, sends a BYE if an
// answered dialog still stands, and then leaves the peer.
void YateSIPConnection::hangup()
{
    if (m_hungup)
        return;
    // Set before anything else, because the disconnect() below comes back here through
    // disconnected().
    m_hungup = true;
    Debug(this, DebugMax, "[SIP Server]SIPConnection::hangup() state=%d trans=%p error='%s' code=%d reason='%s' [%p]",
          m_state, m_tr, c_safe(sipErrorOf(m_reasonCode)), m_reasonCode, m_reason.c_str(), this);
    if (Engine::heard("chan.hangup")) {
        Message* m = message("chan.hangup");
        if (!m_reason.null())
            m->setParam("reason", m_reason.c_str());
        Engine::enqueue(m);
    }
    switch (m_state) {
    case Cleared: clearTransaction(); return;
    case Incoming:
        if (m_tr) {
            // A call that ends before it is answered (CANCEL, BYE of an early
            // dialog, refusal) takes its final answer here and leaves its peer,
            // so no half of it stays behind.
            clearTransaction();
            m_state = Cleared;
            disconnect(sipErrorOf(m_reasonCode, m_reason.c_str()));
            return;
        }
        break;
    case Outgoing:
    case Ringing:
        // m_cancel is lowered by any final answer, so a CANCEL goes out only while the far end
        // still has to decide. It must precede clearTransaction(), which releases the INVITE it is
        // copied from.
        if (m_cancel && hasInvite())
            sendCancel();
        break;
    default: break;
    }
    // Only an answered INVITE makes a dialog for a BYE to end; one never
    // answered ends with its CANCEL or its final answer.
    if (m_state != Established)
        m_byebye = false;
    // Runs before the BYE test because it lowers m_byebye when the far end just received a final
    // failure answer instead.
    clearTransaction();
    m_state = Cleared;
    if (m_byebye) {
        m_byebye = false;
        if (SIPMessage* bye = createDlgMsg("BYE")) {
            if (MimeHeaderLine* reason = byeReasonHeader(m_reasonCode, m_reason))
                bye->addHeader(reason);
            sendInDialog(bye);
        }
    }
    disconnect(sipErrorOf(m_reasonCode, m_reason.c_str()));
}

// Withdraws the sent INVITE. An INVITE still waiting in m_invite has no transaction, so nothing is
// sent and clearTransaction() simply discards it.
void YateSIPConnection::sendCancel()
{
    SIPMessage* cancel = nullptr;
    {
        Lock lock(driverMutex());
        if (!m_tr)
            return;
        const SIPMessage* invite = m_tr->initialMessage();
        cancel = new SIPMessage("CANCEL", m_uri.c_str());
        if (!m_sip.makeParty(cancel, m_host, m_port, nullptr)) {
            Debug(this, DebugWarn, "Could not create party for '%s:%d' [%p]", m_host.c_str(), m_port, this);
            cancel->deref();
            return;
        }
        // The far end matches a CANCEL to its INVITE by these values, so they are copied and not
        // made anew. Only the method in CSeq differs: 7 INVITE is cancelled by 7 CANCEL.
        cancel->uri = invite->uri;
        cancel->copyHeader(invite, "Via");
        cancel->copyHeader(invite, "From");
        cancel->copyHeader(invite, "To");
        cancel->copyHeader(invite, "Call-ID");
        String cseq(invite->getCSeq());
        cseq << " CANCEL";
        cancel->addHeader("CSeq", cseq.c_str());
        // Tells the other phones of a group that the call was taken, so they need not show it as
        // missed.
        if (m_reason == "pickup")
            cancel->addHeader(reasonHeader(200, "Call completed elsewhere"));
    }
    m_sip.sipEngine()->addMessage(cancel);
    cancel->deref();
}

// Lets go of everything the leg has open: an unsent INVITE, the call's own transaction and a
// re-INVITE. Received ones get a final answer first, so the far end is not left waiting.
void YateSIPConnection::clearTransaction()
{
    Lock lock(driverMutex());
    TelEngine::destruct(m_invite);
    if (m_tr) {
        m_tr->setUserData(nullptr);
        // setResponse() succeeds only if no final answer was sent before. Then the refusal ends
        // the call and the BYE is dropped; after an earlier 200 it fails and the BYE stays due.
        // Without a code of 300 or more the answer is 487 Request Terminated.
        if (m_tr->isIncoming() && m_tr->setResponse(m_reasonCode >= 300 ? m_reasonCode : 487,
                                                    m_reason.null() ? "Request Terminated" : m_reason.c_str()))
            m_byebye = false;
        releaseTransaction(m_tr);
    }
    if (m_tr2) {
        m_tr2->setUserData(nullptr);
        if (m_tr2->isIncoming())
            m_tr2->setResponse(487);
        releaseTransaction(m_tr2);
    }
}

// Builds a request inside the dialog, addressed to the given URI or else to m_uri. The caller owns
// the result and passes it to sendInDialog() or releases it; null means no party could be made for
// the far end.
SIPMessage* YateSIPConnection::createDlgMsg(const char* method, const char* uri)
{
    Lock lock(driverMutex());
    SIPMessage* m = new SIPMessage(method, TelEngine::null(uri) ? m_uri.c_str() : uri);
    m->addRoutes(m_routes);
    if (!m_sip.makeParty(m, m_host, m_port, nullptr)) {
        Debug(this, DebugWarn, "Could not create party for '%s:%d' [%p]", m_host.c_str(), m_port, this);
        m->deref();
        return nullptr;
    }
    m->addHeader("Call-ID", m_callid.c_str());
    // A tag the dialog does not have yet is taken from the INVITE transaction, if that is still
    // held.
    String localTag = m_dialog.localTag;
    if (localTag.null() && m_tr)
        localTag = m_tr->getDialogTag();
    String remoteTag = m_dialog.remoteTag;
    if (remoteTag.null() && m_tr)
        remoteTag = m_tr->getDialogTag();
    MimeHeaderLine* from = new MimeHeaderLine("From", "<" + m_dialog.localURI + ">");
    from->setParam("tag", localTag.c_str());
    m->addHeader(from);
    MimeHeaderLine* to = new MimeHeaderLine("To", "<" + m_dialog.remoteURI + ">");
    to->setParam("tag", remoteTag.c_str());
    m->addHeader(to);
    return m;
}

// Uses up the caller's reference whether or not the message could be sent, so the message must not
// be touched afterwards. The result tells whether the engine made a transaction for it.
bool YateSIPConnection::sendInDialog(SIPMessage* msg)
{
    msg->complete(m_sip.sipEngine());
    bool sent = m_sip.sipEngine()->addMessage(msg) != nullptr;
    msg->deref();
    return sent;
}

// Checks that a request comes from the user who placed the call. A leg without a user, or one on a
// line, passes without a digest. Otherwise the name must match with an age from 0 to 10: the right
// user with age 12 fails. With refuse set, a failure has already been answered with a challenge.
bool YateSIPConnection::checkUser(SIPTransaction* t, bool refuse)
{
    if (m_user.null() || !m_line.null())
        return true;
    String user;
    int age = t->authUser(user);
    if (age >= 0 && age <= 10 && user == m_user)
        return true;
    if (refuse)
        t->requestAuth(m_sip.callSettings().realm, "", age >= 0, false, true);
    return false;
}

void YateSIPConnection::doCancel(SIPTransaction* t)
{
    // With no INVITE left to cancel the answer is 481, and an established call is not disturbed.
    if (!hasInvite()) {
        t->setResponse(481);
        return;
    }
    // Two answers are due: this 200 is for the CANCEL itself, and clearTransaction() then closes
    // the INVITE.
    t->setResponse(200);
    m_byebye = false;
    clearTransaction();
    disconnect("Cancelled");
}

void YateSIPConnection::doBye(SIPTransaction* t)
{
    if (m_authBye && !checkUser(t))
        return;
    const SIPMessage* bye = t->initialMessage();
    // The far end's own words, if given, replace the stored reason, which hangup() reports in
    // chan.hangup.
    if (const NamedString* text = bye->getParam("Reason", "text"))
        m_reason = MimeHeaderLine::unquote(*text);
    t->setResponse(200);
    // The far end has ended the dialog, so hangup() must not send a BYE back.
    m_byebye = false;
    hangup();
}

// Answers a re-INVITE in one of three ways: as a refresh when it has no SDP, by asking the peer
// when media is forwarded, or directly when the leg runs its own RTP. The digest check applies
// here whatever m_authBye says.
void YateSIPConnection::doReInvite(SIPTransaction* t)
{
    if (!checkUser(t))
        return;
    const SIPMessage* invite = t->initialMessage();
    Lock lock(driverMutex());
    // Only one INVITE may be open in the dialog, in either direction. The 491 asks the far end to
    // try again later.
    if (m_tr || m_tr2) {
        t->setResponse(491);
        return;
    }
    if (!hasSdp(invite)) {
        // Released first because answerRefresh() takes the mutex itself.
        lock.drop();
        answerRefresh(t);
        return;
    }
    // Raw SDP passed on once makes the call a forwarded one, whatever the
    // media of its first offer were.
    if (m_rtpForward || m_sdpForward) {
        String addr;
        ObjList* media = parseSdp(invite->body, addr, false);
        if (!media) {
            t->setResponse(488);
            return;
        }
        String natAddr = natAddress(addr);
        Debug(this, DebugMax, "reINVITE RTP addr '%s'", addr.c_str());
        Message m("call.update");
        complete(m);
        m.userData(this);
        m.addParam("operation", "request");
        sips::sipHeadersToParams(m, invite);
        m.addParam("rtp_forward", "yes");
        m.addParam("rtp_addr", addr.c_str());
        if (!natAddr.null())
            m.addParam("rtp_nat_addr", natAddr.c_str());
        sips::putMediaParams(m, media, true);
        sips::deleteMediaList(media);
        if (m_sdpForward)
            m.addParam("sdp_raw", sips::sdpText(invite->body).c_str());
        // Set before the dispatch, since the peer may call msgUpdate() on this same thread, and
        // that looks for the re-INVITE in m_tr2.
        m_tr2 = t;
        m_tr2->ref();
        m_tr2->setUserData(owner());
        lock.drop();
        // The peer answers the re-INVITE through msgUpdate(), on this thread or later.
        if (Engine::dispatch(m))
            return;
        {
            Lock relock(driverMutex());
            // The handler may have finished the transaction and even let a new one start, so it is
            // released only if it is still the one held.
            if (m_tr2 == t)
                releaseTransaction(m_tr2);
        }
        t->setResponse(sipCodeOf(m.getValue("error"), 488), m.getValue("reason"));
        return;
    }
    // The leg has no media running that a new offer could change.
    if (m_mediaStatus == MediaMissing) {
        t->setResponse(488);
        return;
    }
    String addr;
    ObjList* media = parseSdp(invite->body, addr, true);
    if (!media) {
        t->setResponse(488);
        return;
    }
    natAddress(addr);
    // A new far address makes the present RTP endpoint useless, so it is cleared and
    // createRtpSDP() sets one up for the new address. With the same address the endpoint is kept.
    if (addr != m_rtpAddr) {
        m_rtpAddr = addr;
        Debug(this, DebugMax, "New RTP addr '%s'", m_rtpAddr.c_str());
        clearEndpoint();
    }
    setMedia(media);
    m_mediaStatus = MediaMissing;
    m_rtpLocalAddr = m_sip.callSettings().rtpLocalIp;
    SIPMessage* answer = new SIPMessage(invite, 200);
    answer->setBody(createRtpSDP(true));
    t->setResponse(answer);
    answer->deref();
    Message* m = message("call.update");
    // The peer is only informed: the re-INVITE has been answered already, which is why mandatory
    // is false. The mute value is read after createRtpSDP() and so shows the resulting media
    // state.
    m->addParam("operation", "notify");
    m->addParam("mandatory", "false");
    m->addParam("mute", m_mediaStatus == MediaStarted ? "false" : "true");
    sips::putMediaParams(*m, m_rtpMedia, true);
    Engine::enqueue(m);
}

void YateSIPConnection::answerRefresh(SIPTransaction* t)
{
    if (!m_sip.callSettings().refreshNoSdp) {
        t->setResponse(488);
        return;
    }
    // A session refresh: the far end keeps the media it has.
    SIPMessage* answer = new SIPMessage(t->initialMessage(), 200);
    Lock lock(driverMutex());
    // Started media is described with the external address if known, else the local RTP one; muted
    // media is described with no address. With forwarded media, or any other status, the 200 goes
    // out without a body.
    if (!m_rtpForward) {
        if (m_mediaStatus == MediaStarted)
            answer->setBody(createSDP(m_externalAddr.null() ? m_rtpLocalAddr : m_externalAddr));
        else if (m_mediaStatus == MediaMuted)
            answer->setBody(createSDP(nullptr));
    }
    t->setResponse(answer);
    answer->deref();
}

// The peer's side of media updates. "request" asks for a re-INVITE to the far end, "initiate" has
// the leg start an update itself, and "notify" or "reject" settle one that is under way. A refusal
// leaves error and reason in the message for the peer to read.
bool YateSIPConnection::msgUpdate(Message& msg)
{
    String op = msg.getValue("operation");
    if (op.null())
        return false;
    Lock lock(driverMutex());
    if (op == "request") {
        if (m_tr || m_tr2) {
            msg.setParam("error", "pending");
            msg.setParam("reason", "Another INVITE Pending");
            return false;
        }
        return reInvite(msg);
    }
    if (op == "initiate") {
        if (m_reInviting != ReinviteNone) {
            msg.setParam("error", "pending");
            msg.setParam("reason", "Another INVITE Pending");
            return false;
        }
        m_reInviting = ReinvitePending;
        startPendingUpdate();
        return true;
    }
    if (m_tr2) {
        // Only a received re-INVITE that has no final answer yet can be settled by the peer. One
        // sent by this leg waits for the far end instead.
        if (m_tr2->isOutgoing() || m_tr2->getState() > SIPTransaction::Process) {
            msg.setParam("error", "failure");
            msg.setParam("reason", "Incompatible Transaction State");
            return false;
        }
        if (op == "notify") {
            // Kept so that the flag can be put back if the SDP cannot be built from the new
            // setting.
            const bool forwarded = m_rtpForward;
            m_rtpForward = msg.getBoolValue("rtp_forward", m_rtpForward);
            MimeSdpBody* sdp = createForwardedSDP(msg, true);
            if (!sdp) {
                m_rtpForward = forwarded;
                m_tr2->setResponse(500, "Server failed to build the SDP");
                detachTransaction2();
                return false;
            }
            if (forwarded != m_rtpForward)
                Debug(this, DebugAll, "RTP forwarding changed: %s -> %s", forwarded ? "true" : "false",
                      m_rtpForward ? "true" : "false");
            SIPMessage* answer = new SIPMessage(m_tr2->initialMessage(), 200);
            answer->setBody(sdp);
            m_tr2->setResponse(answer);
            answer->deref();
            detachTransaction2();
            return true;
        }
        if (op == "reject") {
            m_tr2->setResponse(sipCodeOf(msg.getValue("error"), 488), msg.getValue("reason"));
            // Frees m_tr2 and gives an update that was waiting behind this re-INVITE its chance to
            // start.
            detachTransaction2();
            return true;
        }
        return false;
    }
    // The peer has reported its media in reply to the request from startPendingUpdate(), so the
    // re-INVITE carrying it can now go to the far end.
    if (op == "notify" && m_reInviting == ReinviteRequest) {
        if (reInvite(msg))
            return true;
        Debug(this, DebugMild, "Failed to start reINVITE, %s: %s [%p]", msg.getValue("error", "unknown"),
              msg.getValue("reason", "No reason"), this);
        return false;
    }
    msg.setParam("error", "nocall");
    return false;
}

// Sends the far end a re-INVITE with the peer's media. It needs forwarding, asked for by the
// message or already in use. On success m_tr2 holds the transaction and the outcome arrives in
// processTransaction2().
bool YateSIPConnection::reInvite(Message& msg)
{
    Lock lock(driverMutex());
    if (!msg.getBoolValue("rtp_forward", m_rtpForward || m_sdpForward)) {
        msg.setParam("error", "failure");
        msg.setParam("reason", "RTP forwarding is not enabled");
        return false;
    }
    // True when the leg has been running its own RTP up to now. That endpoint is cleared below, so
    // if the SDP then fails the call has no media left and is disconnected; a leg that was already
    // forwarding keeps its call and just returns false.
    const bool hadRtp = !m_rtpForward && !m_sdpForward;
    m_rtpForward = true;
    if (hadRtp)
        clearEndpoint();
    msg.setParam("rtp_forward", "true");
    MimeSdpBody* sdp = createForwardedSDP(msg, false);
    if (!sdp) {
        msg.setParam("error", "failure");
        msg.setParam("reason", "Could not build the SDP");
        if (hadRtp) {
            Debug(this, DebugWarn, "Could not build SDP for reINVITE, hanging up [%p]", this);
            lock.drop();
            disconnect("nomedia");
        }
        return false;
    }
    Debug(this, DebugInfo, "Initiating reINVITE (%s RTP before) [%p]", hadRtp ? "had" : "no", this);
    SIPMessage* m = createDlgMsg("INVITE");
    if (!m) {
        // The SDP has not been attached to a message yet, so it has to be destroyed here. After
        // setBody() it belongs to the message.
        TelEngine::destruct(sdp);
        msg.setParam("error", "failure");
        msg.setParam("reason", "Could not build the reINVITE");
        return false;
    }
    sips::paramsToSipHeaders(m, msg, "osip_");
    m->setBody(sdp);
    m->complete(m_sip.sipEngine());
    m_tr2 = m_sip.sipEngine()->addMessage(m);
    if (m_tr2) {
        // The reference and the owner link mirror sendInvite(), and detachTransaction2() undoes
        // both.
        m_tr2->ref();
        m_tr2->setUserData(owner());
    }
    m->deref();
    return m_tr2 != nullptr;
}

void YateSIPConnection::processTransaction2(SIPEvent* ev, const SIPMessage* msg, int code)
{
    // The transaction ended without a message. If the leg had sent the re-INVITE and no final code
    // was seen, for example 100 only, the peer is told it failed by timeout.
    if (ev->getState() == SIPTransaction::Cleared && !msg) {
        bool outgoing = m_tr2 && m_tr2->isOutgoing();
        detachTransaction2();
        if (outgoing && code < 200) {
            Message* m = message("call.update");
            m->addParam("operation", "reject");
            m->addParam("error", "timeout");
            Engine::enqueue(m);
        }
        return;
    }
    // Only a final answer from the far end matters from here on; provisional answers to a
    // re-INVITE are not reported.
    if (!msg || msg->isOutgoing() || !msg->isAnswer() || msg->code < 200)
        return;
    // Separates updates the leg began itself, checked in processOwnReInvite(), from those the peer
    // requested, whose result is passed to the peer as call.update.
    if (m_reInviting == ReinviteRequest) {
        processOwnReInvite(msg);
        return;
    }
    Message* m = sipMessage("call.update", msg);
    decodeIsupBody(*m, msg->body);
    if (msg->code >= 300) {
        m->addParam("operation", "reject");
        m->addParam("error", sipErrorOf(msg->code, "failure"));
        m->addParam("reason", msg->reason.c_str());
    } else {
        m->addParam("operation", "notify");
        String natAddr;
        if (hasSdp(msg)) {
            natAddr = takeRemoteMedia(msg);
            Lock lock(driverMutex());
            if (m_rtpForward) {
                // An answer without an RTP address counts as muted. The local address and endpoint
                // are cleared too, since the media now runs between the far end and the peer.
                m_mediaStatus = m_rtpAddr.null() ? MediaMuted : MediaMissing;
                m_rtpLocalAddr.clear();
                clearEndpoint();
            }
        }
        if (!addRtpParams(*m, natAddr, msg->body))
            addSdpParams(*m, msg->body);
    }
    // Done before the result is queued, so that a peer reacting to it with another request does
    // not find this re-INVITE still pending.
    detachTransaction2();
    Engine::enqueue(m);
}

// The answer to a re-INVITE the station started for an update: the far end
// must keep the RTP address and ports the update was made for. The stack
// reports no end of a client INVITE answered 2xx, so the transaction is let
// go with its final answer: kept, it would refuse every later re-INVITE 491.
void YateSIPConnection::processOwnReInvite(const SIPMessage* answer)
{
    if (answer->code >= 300) {
        m_reason = answer->reason;
        m_reasonCode = answer->code;
        hangup();
        return;
    }
    String addr;
    ObjList* media = parseSdp(answer->body, addr, false);
    if (!media) {
        m_reason = "Missing media information";
        m_reasonCode = 415;
        hangup();
        return;
    }
    bool same;
    {
        Lock lock(driverMutex());
        same = addr == m_rtpAddr || (sips::isPrivateAddress(addr) && sips::isPublicAddress(m_host));
        for (const ObjList* l = m_rtpMedia ? m_rtpMedia->skipNull() : nullptr; same && l; l = l->skipNext()) {
            const sips::NetMedia* was = static_cast<const sips::NetMedia*>(l->get());
            const ObjList* now = media->find(*was);
            // Each medium known before is looked up in the answer. Audio moving from port 4000 to
            // 4002 counts as a change and ends the call, while a medium missing from the answer
            // does not.
            same = !now || static_cast<const sips::NetMedia*>(now->get())->remotePort() == was->remotePort();
        }
    }
    if (!same) {
        sips::deleteMediaList(media);
        m_reason = "Media information changed during reINVITE";
        m_reasonCode = 415;
        hangup();
        return;
    }
    // The leg takes over the new list here; on the refused path above it was deleted instead.
    setMedia(media);
    detachTransaction2();
}

// Ends the leg's hold on a re-INVITE and returns its own update cycle to idle if that was the one
// running. An update still marked pending survives this and is tried at once.
void YateSIPConnection::detachTransaction2()
{
    Lock lock(driverMutex());
    if (m_tr2) {
        releaseTransaction(m_tr2);
        if (m_reInviting == ReinviteRequest)
            m_reInviting = ReinviteNone;
    }
    startPendingUpdate();
}

// Starts an update marked ReinvitePending by asking the peer for its media. With an INVITE still
// open it returns and leaves the mark, so the calls made after each transaction ends pick it up
// later. Without a remote address or media list the update is given up.
void YateSIPConnection::startPendingUpdate()
{
    Lock lock(driverMutex());
    if (m_tr || m_tr2 || m_reInviting != ReinvitePending)
        return;
    if (m_rtpAddr.null()) {
        Debug(this, DebugWarn, "Cannot start update, remote RTP address unknown [%p]", this);
        m_reInviting = ReinviteNone;
        return;
    }
    if (!m_rtpMedia) {
        Debug(this, DebugWarn, "Cannot start update, remote media unknown [%p]", this);
        m_reInviting = ReinviteNone;
        return;
    }
    Message m("call.update");
    complete(m);
    m.userData(this);
    m.addParam("operation", "request");
    m.addParam("rtp_forward", "yes");
    m.addParam("rtp_addr", m_rtpAddr.c_str());
    sips::putMediaParams(m, m_rtpMedia, true);
    // Changed before the dispatch, because the peer may reply with "notify" while it runs, and
    // msgUpdate() sends the re-INVITE only in this state.
    m_reInviting = ReinviteRequest;
    // Dispatched with the driver's mutex held: the peer, a call of the same
    // driver, takes it again on this thread, which the recursive mutex allows.
    if (!Engine::dispatch(m)) {
        Debug(this, DebugWarn, "Cannot start update by '%s', %s: %s [%p]", getPeerId().c_str(),
              m.getValue("error", "not supported"), m.getValue("reason", "No reason provided"), this);
        // Back to idle, so that a later "initiate" is not turned away as pending.
        m_reInviting = ReinviteNone;
    }
}

} // namespace SIPS
