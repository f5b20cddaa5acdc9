// The call leg: its two constructions and what the engine's call messages
// make it answer or send (ringing, progress, answer, tones, texts, drops,
// routing outcomes).
#include "sipregsrv/ysipServerChan.h"

#include "sipregsrv/sip_call_codes.h"
#include "sipregsrv/sip_line.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>

#include <cstring>

using namespace TelEngine;

namespace SIPS {

namespace {

// Call-Info purposes and the parameters that carry their URIs.
const char* const s_callInfo[][2] = {
    {"caller_info_uri", "info"}, {"caller_icon_uri", "icon"}, {"caller_card_uri", "card"}};

// The parameter a received Call-Info header's purpose names; null for another purpose.
const char* callInfoParam(const MimeHeaderLine& info)
{
    // A header without a purpose counts as "info", so a bare Call-Info fills caller_info_uri,
    // while purpose=icon fills caller_icon_uri. A purpose outside the table gives null and the
    // caller adds no parameter.
    const NamedString* purpose = info.getParam("purpose");
    for (const auto& entry : s_callInfo)
        if (purpose ? *purpose == entry[1] : String("info") == entry[1])
            return entry[0];
    return nullptr;
}

} // namespace

// Builds the leg of a received INVITE. Nothing is answered here: the call.preroute message is
// filled and kept in m_route until takeRoute() hands it out. m_authBye starts true, so INFO and
// BYE go through checkUser() until callAccept() says otherwise.
YateSIPConnection::YateSIPConnection(SipCallHost& sip, SIPEvent* ev, SIPTransaction* tr, const SipLineMatch* line,
                                     const String& authUser, int authAge)
    : Channel(sip.sipDriver(), nullptr, false), m_sip(sip), m_tr(tr), m_state(Incoming), m_authBye(true),
      m_inband(sip.callSettings().dtmfInband), m_info(sip.callSettings().dtmfInfo),
      m_rfc2833(sip.callSettings().rfc2833)
{
    const SipCallSettings& cfg = m_sip.callSettings();
    Debug(this, DebugMax, "[SIP Server]SIPConnection::SIPConnection(%p,%p) [%p]", ev, tr, this);
    // This reference belongs to the leg. It keeps the transaction alive for later answers and is
    // given back when the transaction is released.
    m_tr->ref();
    const SIPMessage* invite = tr->initialMessage();
    m_routes = invite->getRoutes();
    m_callid = tr->getCallID();
    // The dialog's tags and URIs come from the INVITE; createDlgMsg() writes them into From and To
    // of each later request.
    m_dialog = *invite;
    // Has to run before ip_host and ip_port are added below, since it sets m_host and m_port.
    takeParty(invite->getParty());
    // Until the call is answered the far end is addressed by its From URI; msgAnswered() replaces
    // it with the Contact when the INVITE has one.
    m_uri = invite->getHeaderValue("From");
    {
        Lock lock(driverMutex());
        m_tr->setUserData(owner());
    }

    Message* m = message("call.preroute");
    decodeIsupBody(*m, invite->body);
    URI requestUri(invite->uri);
    m->addParam("caller", m_uri.getUser().c_str());
    m_called = requestUri.getUser();
    m->addParam("called", m_called.c_str());
    if (!m_uri.getDescription().null())
        m->addParam("callername", m_uri.getDescription().c_str());
    if (const MimeHeaderLine* info = invite->getHeader("Call-Info"))
        if (const char* name = callInfoParam(*info))
            m->addParam(name, info->c_str());
    // The identity comes from one source. On a matched line the line's user is taken and the
    // digest result is not looked at; checkUser() later accepts requests of such a leg because
    // m_line is set.
    if (line) {
        m_user = line->user;
        m_externalAddr = line->local;
        m_line = line->name;
        m->addParam("username", m_user.c_str());
        m->addParam("in_line", m_line.c_str());
    } else {
        // An age from 0 to 9 makes the digest user the caller. With age 12 the name goes out as
        // expired_user, m_user stays empty and xsip_nonce_age is still added; with a negative age
        // none of the three parameters is set.
        if (authAge >= 0 && authAge < 10) {
            m_user = authUser;
            m->addParam("username", m_user.c_str());
        } else if (authAge >= 10)
            m->addParam("expired_user", authUser.c_str());
        if (authAge >= 0)
            m->addParam("xsip_nonce_age", String(authAge).c_str());
    }
    int hops = invite->getHeaderValue("Max-Forwards").toInteger(cfg.maxForwards, 10);
    // The hop count is capped by the setting, then lowered by one for this server. With
    // maxForwards 20, a received 70 gives 19, a received 5 gives 4, and a missing header falls
    // back to 20 and gives 19.
    m->addParam("antiloop", String((hops < cfg.maxForwards ? hops : cfg.maxForwards) - 1).c_str());
    m->addParam("ip_host", m_host.c_str());
    m->addParam("ip_port", String(m_port).c_str());
    m->addParam("sip_uri", invite->uri.c_str());
    m->addParam("sip_from", m_uri.c_str());
    m->addParam("sip_to", invite->getHeaderValue("To").c_str());
    m->addParam("sip_callid", m_callid.c_str());
    m->addParam("device", invite->getHeaderValue("User-Agent").c_str());
    sips::sipHeadersToParams(*m, invite);
    m_rtpLocalAddr = cfg.rtpLocalIp;
    // Fills m_rtpMedia and m_rtpAddr from the INVITE's body, so the test that follows tells
    // whether the caller offered usable media. An INVITE without it is routed with no RTP
    // parameters.
    String natAddr = takeRemoteMedia(invite);
    if (m_rtpMedia) {
        // Forwarding is only on offer at this point. callRouted() withdraws it unless the routed
        // message has rtp_forward true, and callAccept() withdraws it unless the value has become
        // "accepted".
        m_rtpForward = true;
        if (!natAddr.null())
            m->addParam("rtp_nat_addr", natAddr.c_str());
        m->addParam("rtp_addr", m_rtpAddr.c_str());
        sips::putMediaParams(*m, m_rtpMedia, true);
        if (cfg.forwardSdp)
            m->addParam("sdp_raw", sips::sdpText(invite->body).c_str());
        m->addParam("rtp_forward", "true");
    }
    // The leg owns the message from here. If takeRoute() is not called, destroyed() deletes it.
    m_route = m;

    if (Engine::heard("chan.startup")) {
        Message* s = message("chan.startup");
        s->setParam("caller", m_uri.getUser().c_str());
        s->setParam("called", m_called.c_str());
        if (!m_user.null())
            s->setParam("username", m_user.c_str());
        Engine::enqueue(s);
    }
    // Comes last because it enters the channel in the driver's list, where other threads can find
    // it; the fields must be set by then.
    initChan();
}

// Builds the leg of a call going out and prepares its INVITE, which is left in m_invite. When no
// party can be made, or the route leads back here, m_invite stays null: the leg exists,
// hasInvite() is false, sendInvite() fails, and msg and m_reason carry the cause.
YateSIPConnection::YateSIPConnection(SipCallHost& sip, Message& msg, const String& dest, const char* id)
    : Channel(sip.sipDriver(), nullptr, true), m_sip(sip), m_cancel(true), m_state(Outgoing)
{
    const SipCallSettings& cfg = m_sip.callSettings();
    Debug(this, DebugMax, "[SIP Server]SIPConnection::SIPConnection(%p,'%s') [%p]", &msg, dest.c_str(), this);
    targetid(id);
    // Each of these parameters overrides the configured default for this one call.
    m_inband = msg.getBoolValue("dtmfinband", cfg.dtmfInband);
    m_info = msg.getBoolValue("dtmfinfo", cfg.dtmfInfo);
    m_rfc2833 = msg.getBoolValue("rfc2833", cfg.rfc2833);
    m_rtpForward = msg.getBoolValue("rtp_forward", false);
    m_user = msg.getValue("user");
    m_line = msg.getValue("line");

    SipLineInfo line;
    // A line name that SipLines does not know is kept in m_line, but the call is then built like
    // one without a line.
    bool onLine = !m_line.null() && SipLines::info(m_line, line);
    String uri = dest;
    if (onLine) {
        if (dest.find('@') < 0) {
            uri = dest.startsWith("sip:") ? String() : String("sip:");
            uri << dest << "@" << (line.domain.null() ? line.registrar : line.domain);
        }
        m_externalAddr = line.localAddr;
    }
    m_uri = uri;

    SIPMessage* m = new SIPMessage("INVITE", m_uri.c_str());
    if (!m_sip.makeParty(m, msg.getValue("host"), msg.getIntValue("port", 0),
                         onLine ? SipLines::find(m_line) : nullptr)) {
        Debug(this, DebugWarn, "Could not create party for '%s' [%p]", m_uri.c_str(), this);
        // The INVITE was not handed to anyone, so this gives up its one reference. initChan()
        // still runs below, since the leg has to be a regular channel even though the call cannot
        // start.
        m->deref();
        m_reason = "Invalid address: ";
        m_reason << m_uri;
        msg.setParam("reason", m_reason.c_str());
        initChan();
        return;
    }
    if (const SIPParty* party = m->getParty())
        if (m_sip.isOwnSocket(party->getPartyAddr(), party->getPartyPort())) {
            // The route points back at this server: sent, the INVITE would
            // come in again as a new call, challenged by the server itself.
            Debug(this, DebugWarn, "Call to '%s' loops back to this server [%p]", m_uri.c_str(), this);
            m->deref();
            // The code is kept on the leg for its hang-up, while msg gets the matching error name
            // for whoever asked for the call.
            m_reasonCode = 482;
            m_reason = sipPhraseOf(482, "Loop Detected");
            msg.setParam("error", sipErrorOf(482));
            msg.setParam("reason", m_reason.c_str());
            initChan();
            return;
        }
    // An antiloop value set by an incoming leg was already lowered by that leg's constructor, so
    // it goes out unchanged: received 5, stored 4, sent 4.
    m->addHeader("Max-Forwards", String(msg.getIntValue("antiloop", cfg.maxForwards)).c_str());
    sips::paramsToSipHeaders(m, msg, "osip_");

    String caller = msg.getValue("caller", onLine ? line.user.c_str() : nullptr);
    String display = msg.getValue("callername", onLine ? line.description.c_str() : nullptr);
    String callerAddr;
    // When the caller has an address of its own in callerAddress(), that address becomes the host
    // part of From, ahead of any domain from the message or the line.
    if (!caller.null() && m_sip.callerAddress(caller, callerAddr))
        m->complete(m_sip.sipEngine(), caller.c_str(), callerAddr.c_str());
    else {
        // An empty caller becomes "anonymous" if the parameter was given or the call uses a line.
        // With neither, null is passed and complete() settles the user part itself.
        const char* user = msg.hasParam("caller") || onLine ? (caller.null() ? "anonymous" : caller.c_str()) : nullptr;
        String domain = msg.getValue(
            "domain", onLine ? (line.domain.null() ? line.registrar.c_str() : line.domain.c_str()) : nullptr);
        m->complete(m_sip.sipEngine(), user, domain.null() ? nullptr : domain.c_str());
    }
    if (!display.null()) {
        MimeHeaderLine* from = const_cast<MimeHeaderLine*>(m->getHeader("From"));
        String value = MimeHeaderLine::quote(display, true);
        value << " " << *from;
        *from = value.c_str();
    }
    if (const char* calledName = msg.getValue("calledname")) {
        MimeHeaderLine* to = const_cast<MimeHeaderLine*>(m->getHeader("To"));
        String value = MimeHeaderLine::quote(calledName, true);
        value << " " << *to;
        *to = value.c_str();
    }
    if (m_sip.sipEngine()->isReliable1xx())
        m->addHeader("Supported", "100rel");
    takeParty(m->getParty());
    // Copied after complete(), when From, To and Call-ID are in place; an earlier copy would leave
    // the dialog without its URIs.
    m_dialog = *m;
    // The reverse of callInfoParam(): each parameter present in the message yields a Call-Info
    // header of its own with the matching purpose.
    for (const auto& info : s_callInfo) {
        if (const char* value = msg.getValue(info[0])) {
            MimeHeaderLine* h = new MimeHeaderLine("Call-Info", value);
            h->setParam("purpose", info[1]);
            m->addHeader(h);
        }
    }
    m_rtpLocalAddr = cfg.rtpLocalIp;
    // Media handed over by the other party is preferred. When the message yields no such SDP, the
    // leg makes an offer of its own.
    MimeBody* sdp = createForwardedSDP(msg, true);
    if (!sdp)
        sdp = createOfferSDP(m_host, msg);
    // buildIsupBody() receives the SDP and returns the body to send, so the SDP is not set on the
    // message separately. With no body at all the INVITE goes out without one.
    if (MimeBody* body = buildIsupBody(msg, sdp))
        m->setBody(body);

    // Sent by sendInvite() once the call is connected to its caller.
    m_invite = m;
    m_callid = m->getHeaderValue("Call-ID");
    setMaxcall(msg);

    if (Engine::heard("chan.startup")) {
        Message* s = message("chan.startup", &msg);
        s->setParam("caller", caller.c_str());
        s->setParam("called", dest.c_str());
        s->setParam("billid", msg.getValue("billid"));
        s->setParam("username", msg.getValue("username"));
        s->setParam("calledfull", m_uri.getUser().c_str());
        Engine::enqueue(s);
    }
    initChan();
}

YateSIPConnection::~YateSIPConnection()
{
    Debug(this, DebugMax, "[SIP Server]SIPConnection::~SIPConnection() [%p]", this);
    setMedia(nullptr);
}

void YateSIPConnection::destroyed()
{
    // Must run first, because a BYE built by hangup() still needs the routes and dialog data
    // released below. If the leg was hung up earlier this returns at once, and clearTransaction()
    // then covers whatever transaction is left.
    hangup();
    clearTransaction();
    delete m_route;
    m_route = nullptr;
    if (m_routes) {
        m_routes->clear();
        delete m_routes;
        m_routes = nullptr;
    }
    Channel::destroyed();
}

void YateSIPConnection::takeParty(const SIPParty* party)
{
    if (party) {
        m_host = party->getPartyAddr();
        m_port = party->getPartyPort();
    }
    String addr = m_host;
    addr << ":" << m_port;
    address(addr.c_str());
    filterDebug(addr);
}

// Passes ownership to the caller, who must dispatch or delete the message. A second call returns
// null, and destroyed() then has nothing to delete.
Message* YateSIPConnection::takeRoute()
{
    Message* m = m_route;
    m_route = nullptr;
    return m;
}

// True both for an INVITE that is built but unsent and for one whose transaction is held. Once the
// transaction is released after the ACK this turns false, although the call goes on.
bool YateSIPConnection::hasInvite() const
{
    Lock lock(driverMutex());
    return m_tr || m_invite;
}

bool YateSIPConnection::sendInvite()
{
    // The endpoint thread looks for the transaction's owner under this lock.
    Lock lock(driverMutex());
    if (!m_invite)
        return false;
    m_tr = m_sip.sipEngine()->addMessage(m_invite);
    // The leg's reference ends here whether or not the engine made a transaction, so a failed send
    // cannot be tried again with the same message.
    m_invite->deref();
    m_invite = nullptr;
    if (!m_tr)
        return false;
    // Takes the leg's own reference, as the incoming constructor does, so releaseTransaction() can
    // treat both kinds alike.
    m_tr->ref();
    m_tr->setUserData(owner());
    return true;
}

void* YateSIPConnection::getObject(const String& name) const
{
    if (name == "YateSIPConnection")
        return const_cast<YateSIPConnection*>(this);
    return Channel::getObject(name);
}

// The driver itself is the mutex, so one lock is shared by the legs of that driver. It is
// recursive, which lets methods here lock it again when their caller already holds it.
Mutex* YateSIPConnection::driverMutex() const
{
    return driver();
}

// Tells whether a received INVITE can still be answered. The test relies on the order of the state
// values: a final answer moves the transaction past Process. Callers hold the driver's mutex, so
// the result stays true until they have sent their answer.
bool YateSIPConnection::inviteOpen() const
{
    return m_tr && m_tr->isIncoming() && m_tr->getState() >= SIPTransaction::Trying &&
           m_tr->getState() <= SIPTransaction::Process;
}

// Takes over the body in every case: it goes into the answer, or is destroyed when the INVITE is
// no longer open. The osip_ parameters of the message become headers of the answer.
bool YateSIPConnection::answerInvite(int code, const Message& msg, MimeBody* body)
{
    if (!inviteOpen()) {
        TelEngine::destruct(body);
        return false;
    }
    SIPMessage* answer = new SIPMessage(m_tr->initialMessage(), code);
    sips::paramsToSipHeaders(answer, msg, "osip_");
    if (body)
        answer->setBody(body);
    bool sent = m_tr->setResponse(answer);
    answer->deref();
    return sent;
}

Message* YateSIPConnection::sipMessage(const char* name, const SIPMessage* sip)
{
    Message* m = message(name);
    if (sip)
        sips::sipHeadersToParams(*m, sip);
    return m;
}

bool YateSIPConnection::msgProgress(Message& msg)
{
    Channel::msgProgress(msg);
    // Held across the test and the answer, so that a CANCEL on another thread cannot finish the
    // INVITE in between. The SDP is built only if the INVITE is open.
    Lock lock(driverMutex());
    if (inviteOpen())
        answerInvite(progressCode(msg.getValue("reason")), msg, buildIsupBody(msg, createProvisionalSDP(msg)));
    return true;
}

bool YateSIPConnection::msgRinging(Message& msg)
{
    Channel::msgRinging(msg);
    Lock lock(driverMutex());
    if (inviteOpen())
        answerInvite(180, msg, buildIsupBody(msg, createProvisionalSDP(msg)));
    return true;
}

// Covers two cases: an open INVITE gets its 200 with SDP, and an established call whose new peer
// brings raw SDP gets a re-INVITE. In other cases only the leg's state is updated.
bool YateSIPConnection::msgAnswered(Message& msg)
{
    Lock lock(driverMutex());
    if (inviteOpen()) {
        updateFormats(msg);
        MimeBody* sdp = nullptr;
        // In raw mode the peer's SDP text is the sole source for the answer. Otherwise forwarded
        // media is tried first and the leg's own RTP second, which ends forwarding for this leg.
        if (m_sip.rawSdpAnswers()) {
            if (const char* raw = msg.getValue("sdp_raw"))
                if (*raw) {
                    sdp = sips::sdpBody(raw);
                    m_sdpForward = true;
                }
        } else {
            sdp = createForwardedSDP(msg, true);
            if (!sdp) {
                m_rtpForward = false;
                sdp = createRtpSDP(msg.getBoolValue("rtp_start", m_sip.callSettings().rtpStart));
            }
        }
        if (!sdp) {
            // The 200 answers the caller's offer, or makes the offer of a call
            // that came without one: without SDP the caller would be left
            // without media, so the call is refused instead.
            m_reasonCode = 488;
            m_reason = sipPhraseOf(488, "Not Acceptable Here");
            // Sends the refusal: clearTransaction() answers with m_reasonCode when it is 300 or
            // more, so the code and reason have to be set before this call.
            clearTransaction();
            lock.drop();
            Debug(this, DebugWarn, "Answer without SDP to an offer, refused with 488 [%p]", this);
            disconnect("nomedia");
            return true;
        }
        const String& contact = m_tr->initialMessage()->getHeaderValue("Contact");
        // Later requests in the dialog, such as BYE and INFO, are addressed to the caller's
        // Contact instead of the From URI.
        if (!contact.null())
            m_uri = bracketedUri(contact);
        answerInvite(200, msg, buildIsupBody(msg, sdp));
    } else if (m_state == Established && !TelEngine::null(msg.getValue("sdp_raw")) && !m_tr2) {
        // A new peer answered (a transfer): the far end gets its media by re-INVITE.
        msg.setParam("rtp_forward", "true");
        reInvite(msg);
    }
    // Drops a cause left by an earlier step, which hangup() would otherwise report as the reason
    // this answered call ended.
    m_reason.clear();
    m_reasonCode = 0;
    Channel::msgAnswered(msg);
    m_state = Established;
    return true;
}

// Sends tones as INFO requests or leaves them to the RTP session, as toneRoute() decides from the
// requested method and the leg's settings. True means the tone was dealt with here; false lets the
// message travel on.
bool YateSIPConnection::msgTone(Message& msg, const char* tone)
{
    if (TelEngine::null(tone))
        return false;
    const ToneRoute route = toneRoute(msg.getValue("method"), m_info, m_inband);
    if (route != ToneRoute::Info) {
        // RTP tones are the RTP session's: the message goes on to it.
        String rtpId;
        {
            Lock lock(driverMutex());
            const sips::NetMedia* audio = m_mediaStatus == MediaStarted ? findMedia("audio") : nullptr;
            if (!audio)
                return false;
            // The id is copied while the mutex is held, since a re-INVITE may replace the media
            // list once it is released.
            rtpId = audio->id();
        }
        // If the inband tone cannot be played, the message is redirected to the audio session like
        // any other RTP tone.
        if (route == ToneRoute::RtpInband && dtmfInband(tone))
            return true;
        msg.setParam("targetid", rtpId.c_str());
        return false;
    }
    // Each character becomes a separate INFO, so "12" sends two requests. Characters that match
    // none of the indexes 0 to 16 of dtmfChar() are skipped and the rest still go out.
    for (const char* c = tone; *c; ++c) {
        int index = -1;
        for (int i = 0; i <= 16; ++i) {
            if (dtmfChar(i) == *c)
                index = i;
        }
        if (index < 0)
            continue;
        SIPMessage* info = createDlgMsg("INFO");
        if (!info)
            continue;
        sips::paramsToSipHeaders(info, msg, "osip_");
        String text("Signal=");
        text << *c << "\r\n";
        info->setBody(new MimeStringBody("application/dtmf-relay", text.c_str()));
        sendInDialog(info);
    }
    return true;
}

bool YateSIPConnection::msgText(Message& msg, const char* text)
{
    if (TelEngine::null(text))
        return false;
    SIPMessage* m = createDlgMsg("MESSAGE");
    if (!m)
        return false;
    sips::paramsToSipHeaders(m, msg, "osip_");
    m->setBody(new MimeStringBody("text/plain", text));
    sendInDialog(m);
    return true;
}

bool YateSIPConnection::msgDrop(Message& msg, const char* reason)
{
    if (!Channel::msgDrop(msg, reason))
        return false;
    int code = sipCodeOf(reason, 0);
    // Records a cause only if the reason maps to a final failure code. A reason without a code
    // gives 0 and leaves the earlier cause untouched.
    if (code >= 300) {
        m_reasonCode = code;
        m_reason = sipPhraseOf(code, reason);
    }
    return true;
}

void YateSIPConnection::disconnected(bool final, const char* reason)
{
    Debug(this, DebugMax, "SIPConnection::disconnected() '%s' [%p]", c_safe(reason), this);
    // The peer this leg handed over by REFER left it for the new party: the
    // dialog stands, for the NOTIFY of the outcome and the far end's own BYE.
    if (final && m_referring && !TelEngine::null(reason) && !std::strcmp(reason, "transfer"))
        return;
    if (!TelEngine::null(reason)) {
        // A reason that maps to a code is stored with that code's phrase. One without a code keeps
        // its own text and gets 487, so an unanswered INVITE is still closed with a final answer.
        int code = sipCodeOf(reason, 0);
        if (code) {
            m_reasonCode = code;
            m_reason = sipPhraseOf(code, reason);
        } else {
            m_reason = reason;
            m_reasonCode = 487;
        }
    }
    Channel::disconnected(final, reason);
    // A leg left for good ends its dialog now, not when the last reference
    // to it goes: a message or thread still holding it must not keep the far
    // end in a call nobody is in.
    if (final)
        hangup();
}

bool YateSIPConnection::callRouted(Message& msg)
{
    // Routing can withdraw forwarding but cannot switch it on: a leg that had no media to offer
    // stays without it.
    if (m_rtpForward && !msg.getBoolValue("rtp_forward"))
        m_rtpForward = false;
    m_rfc2833 = msg.getBoolValue("rfc2833", m_rfc2833);
    Channel::callRouted(msg);
    Lock lock(driverMutex());
    if (!inviteOpen())
        return true;
    const String& route = msg.retValue();
    if (route.startsWith("sip/") && route.length() > 4 && msg.getBoolValue("redirect")) {
        Debug(this, DebugMax, "SIPConnection redirecting to '%s' [%p]", route.c_str() + 4, this);
        String contact;
        if (const char* name = msg.getValue("calledname"))
            if (*name)
                contact << MimeHeaderLine::quote(name, true) << " ";
        contact << "<" << route.substr(4) << ">";
        SIPMessage* answer = new SIPMessage(m_tr->initialMessage(), 302);
        answer->addHeader("Contact", contact.c_str());
        m_tr->setResponse(answer);
        answer->deref();
        // The 302 ends the INVITE, so there is no dialog for a BYE. Returning false afterwards
        // stops the routing of this call.
        m_byebye = false;
        m_reason = "Redirected";
        m_reasonCode = 302;
        status("redirected");
        return false;
    }
    updateFormats(msg);
    if (msg.getBoolValue("progress", m_sip.callSettings().progress))
        m_tr->setResponse(183);
    return true;
}

void YateSIPConnection::callAccept(Message& msg)
{
    m_user = msg.getValue("username");
    // Acceptance can switch the check of INFO and BYE off, not on again.
    if (m_authBye)
        m_authBye = msg.getBoolValue("xsip_auth_bye", true);
    if (m_rtpForward && String(msg.getValue("rtp_forward")) != "accepted")
        m_rtpForward = false;
    Channel::callAccept(msg);
    Lock lock(driverMutex());
    // Marks a re-INVITE as wanted. While the first INVITE is still held startPendingUpdate()
    // returns without doing anything, and process() calls it again after the transaction has been
    // released.
    if (m_reInviting == ReinviteNone && !m_rtpForward && !isAnswered() && msg.getBoolValue("autoreinvite", false)) {
        m_reInviting = ReinvitePending;
        startPendingUpdate();
    }
}

void YateSIPConnection::callRejected(const char* error, const char* reason, const Message* msg)
{
    Channel::callRejected(error, reason, msg);
    // An error name without a SIP code is answered with 500.
    int code = sipCodeOf(error, 500);
    Lock lock(driverMutex());
    if (inviteOpen()) {
        // A 401 is useful to the caller only with a challenge in it, so it goes through
        // requestAuth(); other codes are plain answers.
        if (code == 401)
            m_tr->requestAuth(m_sip.callSettings().realm, "", false, false, true);
        else
            m_tr->setResponse(code, reason);
    }
    m_reason = reason;
    m_reasonCode = code;
}

void YateSIPConnection::statusParams(String& str)
{
    Channel::statusParams(str);
    if (!m_line.null())
        str << ",line=" << m_line;
    if (!m_user.null())
        str << ",user=" << m_user;
    // Raw SDP forwarding is named first because a leg can have both flags set, and just one
    // forward value is shown.
    if (m_sdpForward)
        str << ",forward=sdp";
    else if (m_rtpForward)
        str << ",forward=rtp";
    str << ",inviting=" << (hasInvite() ? "true" : "false");
}

void YateSIPConnection::doInfo(SIPTransaction* t)
{
    // checkUser() has already answered with a challenge when it returns false, so nothing more may
    // be sent on this transaction.
    if (m_authBye && !checkUser(t))
        return;
    int signal = -1;
    const SIPMessage* info = t->initialMessage();
    // Two outcomes differ here: a body that is not a tone is refused with 415, while a tone body
    // with a negative signal is accepted with 200 but produces no message.
    if (!dtmfOfInfoBody(info->body, signal)) {
        t->setResponse(415);
        return;
    }
    t->setResponse(200);
    if (signal < 0)
        return;
    Message* m = message("chan.dtmf");
    sips::sipHeadersToParams(*m, info);
    m->addParam("text", String(dtmfChar(signal)).c_str());
    m->addParam("detected", "sip-info");
    m->addParam("method", "info");
    // Handed on at once, like the re-INVITEs and BYEs of the dialog, so that
    // the peer sends them in the order they came; a queued digit could
    // follow a later re-INVITE or be lost to a BYE.
    String peer = getPeerId();
    if (!peer.null())
        m->setParam("targetid", peer.c_str());
    Engine::dispatch(m);
    // dispatch() leaves the message with its caller, unlike enqueue(), so it is deleted here.
    delete m;
}

} // namespace SIPS
