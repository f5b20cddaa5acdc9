#include <telengine/client/sip_driver.h>

#include <telengine/ClientChannel.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/sip/dialog.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sstream>
#include <string>

namespace TelEngine {

SipDriver* SipDriver::s_driver = nullptr;

// ---- CallSender --------------------------------------------------------

int CallSender::send(const void* data, unsigned len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sender ? m_sender->send(data, len) : -1;
}

int CallSender::socket() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sender ? m_sender->socket() : -1;
}

void CallSender::bind(RtpSender* sender)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sender = sender;
}

void CallSender::release(RtpSender* sender)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sender && m_sender.pointer() == sender)
        m_sender = nullptr;
}

CallSender& CallSender::audio()
{
    static CallSender* s = new CallSender; // never destroyed: media threads may outlive main()
    return *s;
}

CallSender& CallSender::video()
{
    static CallSender* s = new CallSender;
    return *s;
}

namespace {

// The engine's error name for a SIP failure, as call reasons carry it.
const char* failureText(int code)
{
    switch (code) {
    case 404:
    case 604: return "noroute";
    case 403: return "forbidden";
    case 408: return "timeout";
    case 480: return "offline";
    case 486:
    case 600: return "busy";
    case 487: return "cancelled";
    case 488:
    case 606: return "nomedia";
    case 603: return "rejected";
    default: return "failure";
    }
}

// The SIP code for a drop reason: a number in it, else by name.
int dropCode(const String& reason)
{
    int code = reason.toInteger(0);
    if (code >= 300 && code <= 699)
        return code;
    if (reason == "busy")
        return 486;
    if (reason == "noanswer" || reason == "offline")
        return 480;
    return 603;
}

String uriOf(const String& headerValue)
{
    URI uri(headerValue);
    String out("sip:");
    if (!uri.getUser().null())
        out << uri.getUser() << "@";
    out << uri.getHost();
    if (uri.getPort())
        out << ":" << uri.getPort();
    return out;
}

String tagOf(const SIPMessage* msg, const char* header)
{
    const NamedString* tag = msg->getParam(header, "tag");
    return tag ? String(*tag) : String();
}

// The SDP of a message, or false when it has none that parses.
bool sdpOf(const SIPMessage* msg, SdpSession& out)
{
    MimeBody* body = msg && msg->body ? msg->body->getFirst("application/sdp") : nullptr;
    if (!body)
        return false;
    const DataBlock& data = body->getBody();
    return parseSdp(reinterpret_cast<const char*>(data.data()), data.length(), out);
}

// The call's extra data (s_res_sdp_info) of a type other than SDP travels as
// a body part of its own beside the SDP; of type SDP, or none, it is written
// as SDP session lines (localSettings).
bool extraIsSdpLines(const String& type)
{
    return type.null() || (type &= "application/sdp");
}

void setSdp(SIPMessage* msg, const SdpSession& sdp)
{
    std::string text = buildSdp(sdp);
    MimeBody* sdpBody = new MimeSdpBody("application/sdp", text.data(), int(text.size()));
    String type, info;
    {
        Lock lock(Engine::settingsMutex());
        type = Engine::s_res_sdp_type;
        info = Engine::s_res_sdp_info;
    }
    if (extraIsSdpLines(type) || info.null()) {
        msg->setBody(sdpBody);
        return;
    }
    MimeMultipartBody* body = new MimeMultipartBody("mixed");
    body->appendPart(sdpBody);
    body->appendPart(new MimeStringBody(type, info.c_str(), int(info.length())));
    msg->setBody(body);
}

// The call's media settings, as the client last wrote them.
SdpSettings localSettings(const String& fallbackAddr, int audioPort, int videoPort)
{
    SdpSettings s;
    Lock lock(Engine::settingsMutex());
    s.localAddr = Engine::s_localAddr.null() ? fallbackAddr.c_str() : Engine::s_localAddr.c_str();
    s.audioFormat = Engine::s_audio_format.c_str();
    s.videoFormat = Engine::s_video_format.c_str();
    if (extraIsSdpLines(Engine::s_res_sdp_type))
        s.extra = Engine::s_res_sdp_info.c_str();
    s.audioPort = audioPort;
    s.videoPort = videoPort;
    return s;
}

// Whether an answer to offer can accept some stream: an INVITE offering none
// of our formats is refused (488) rather than answered with every stream off.
bool acceptsSomeStream(const SdpSession& offer)
{
    SdpSettings probe = localSettings(String("0.0.0.0"), 1, 1);
    for (const SdpMedia& m : makeAnswer(offer, probe, 0, 0).media) {
        if (m.port)
            return true;
    }
    return false;
}

// The digit an INFO body carries: application/dtmf-relay ("Signal=5" on a
// line of its own) or application/dtmf (the digit alone), as a key
// (0-9, *, #, A-D) or an event number. 0 when the body says nothing else
// that is a digit; known tells whether the type is one of the two.
char infoDigit(const MimeBody* body, bool& known)
{
    known = false;
    if (!body)
        return 0;
    const DataBlock& data = body->getBody();
    std::string text(reinterpret_cast<const char*>(data.data()), data.length());
    std::string value;
    if (body->getType() &= "application/dtmf-relay") {
        known = true;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            size_t eq = line.find('=');
            String key(line.substr(0, eq).c_str());
            if (eq != std::string::npos && (key.trimBlanks() &= "Signal")) {
                value = line.substr(eq + 1);
                break;
            }
        }
    } else if (body->getType() &= "application/dtmf") {
        known = true;
        value = text;
    } else
        return 0;
    const char* blanks = " \t\r\n";
    size_t first = value.find_first_not_of(blanks);
    value =
        first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(blanks) - first + 1);
    if (value.size() == 1 && std::strchr("0123456789*#ABCDabcd", value[0]))
        return char(std::toupper(static_cast<unsigned char>(value[0])));
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return rtpEventTone(std::atoi(value.c_str()));
}

// The public address of a local port as the client's STUN lookup finds it.
bool publicAddress(int localPort, const char* kind, String& addr, int& port)
{
    Client* client = Client::s_client;
    if (!client)
        return false;
    char text[64] = {0};
    int mapped = 0;
    int result = client->getstunInfo(localPort, text, &mapped, int(sizeof(text)), kind);
    if (result < 0 || mapped <= 0 || !std::strcmp(text, "0.0.0.0"))
        return false;
    addr = text;
    port = mapped;
    return true;
}

} // namespace

// ---- SipChannel --------------------------------------------------------

class SipChannel : public Channel {
public:
    SipChannel(SipDriver* driver, bool outgoing) : Channel(driver, nullptr, outgoing), m_agent(driver->agent())
    {
        initChan();
    }
    ~SipChannel() override { dropTransaction(); }

    // Read by the agent's thread while the call is being set up on another.
    String callId()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_callId;
    }
    bool placeCall(const String& uri, const NamedList& params);
    bool takeInvite(SIPTransaction* trans, const SIPMessage* invite);
    bool dialogEvent(SIPEvent* event);
    // Whether a request the far end sent belongs to this call: its INVITE,
    // or the dialog's Call-ID and both tags (a CANCEL before the answer has no To tag).
    bool inDialog(SIPTransaction* trans, const SIPMessage* request);
    // Whether a message of that Call-ID is this call's: by the far end's tag
    // for its requests, by ours for the answers to ours.
    bool ownsTags(const SIPTransaction* trans, const SIPMessage* msg);
    // A copy of this call's INVITE that reached us by another path (RFC 3261 8.2.2.2).
    bool isMergedInvite(const SIPTransaction* trans, const SIPMessage* request);

    bool msgRinging(Message& msg) override;
    bool msgAnswered(Message& msg) override;
    bool msgDrop(Message& msg, const char* reason) override;
    void* getObject(const String& name) const override
    {
        return name == "SipChannel" ? const_cast<SipChannel*>(this) : Channel::getObject(name);
    }

protected:
    void disconnected(bool final, const char* reason) override;
    void destroyed() override;

private:
    void answerOffer(SIPTransaction* trans, const SIPMessage* request);
    void clientAnswer(const SIPMessage* answer, int code);
    void serverRequest(SIPTransaction* trans, const SIPMessage* request);
    bool openStreams(int audioPort, int videoPort);
    void publishSenders();
    void startMedia(const SdpSession& remote, bool outgoing);
    void stopMedia();
    void reportDtmf(char tone, const char* detected, const String& from);
    // Whether a digit is new: one key sent both as INFO and as an RFC 2833
    // event is reported once.
    bool firstReportOf(char tone, bool info);
    void answerReinvite(SIPTransaction* trans, const SIPMessage* request);
    // Sends to the far end's media address and port of remote.
    void followRemote(const SdpSession& remote);
    const SdpFormat* agreedEvents(const SdpMedia& remoteAudio) const;
    // What an answer to a re-offer is built from: the addresses and ports we announced.
    SdpSettings announcedSettings() const;
    void sendInDialog(const char* method);
    void sendCancel();
    void ended(const char* reason);
    void dropTransaction();

    SipAgent& m_agent;
    std::mutex m_lock;
    String m_callId;
    String m_localUri, m_localTag, m_remoteUri, m_remoteTag;
    String m_user;
    // Remote target, route set and CSeq of the call's own requests.
    SIPDialogPath m_path;
    SIPTransaction* m_invite = nullptr; // referenced while the INVITE is pending
    SIPMessage* m_request = nullptr;    // the INVITE (sent or received), referenced
    SdpSession m_localSdp;
    SdpSession m_remoteSdp;
    RefPointer<RtpStream> m_audio;
    RefPointer<RtpStream> m_video;
    bool m_established = false;
    bool m_over = false;
    // The INVITE came without SDP: the 200 offers, the ACK answers.
    bool m_delayedOffer = false;
    int m_dropCode = 0;
    // The digit last reported, which way it came and when.
    std::mutex m_dtmfLock;
    char m_lastTone = 0;
    bool m_lastToneByInfo = false;
    uint64_t m_lastToneAt = 0;
};

bool SipChannel::openStreams(int audioPort, int videoPort)
{
    const String& addr = m_request && m_request->getParty() ? m_request->getParty()->getLocalAddr() : String::empty();
    RtpStream* audio = new RtpStream("audio");
    m_audio = audio;
    audio->deref();
    if (!m_audio->bind(addr.null() ? "0.0.0.0" : addr.c_str(), audioPort))
        return false;
    // Read from the start, so STUN answers on these sockets reach the STUN client.
    m_audio->start();
    if (videoPort > 0) {
        RtpStream* video = new RtpStream("video");
        m_video = video;
        video->deref();
        if (!m_video->bind(addr.null() ? "0.0.0.0" : addr.c_str(), videoPort))
            return false;
        m_video->start();
    }
    return true;
}

void SipChannel::publishSenders()
{
    CallSender::audio().bind(m_audio ? m_audio->sender() : nullptr);
    CallSender::video().bind(m_video ? m_video->sender() : nullptr);
    if (Client* client = Client::s_client) {
        client->m_audioSender = &CallSender::audio();
        client->m_videoSender = &CallSender::video();
    }
}

bool SipChannel::placeCall(const String& uri, const NamedList& params)
{
    SipAccountSettings acc;
    String line = params.getValue("account", params.getValue("line"));
    bool known = m_agent.findAccount(line, acc);
    SIPMessage* invite = new SIPMessage("INVITE", uri);
    if (!m_agent.buildParty(invite)) {
        invite->deref();
        return false;
    }
    m_user = known ? acc.number : URI(line).getUser();
    m_localUri = known ? acc.account() : uriOf(line);
    m_remoteUri = uri;
    m_path.setTarget(uri);
    {
        // The driver's look-ups read the dialog's identity from the agent's thread.
        std::lock_guard<std::mutex> lock(m_lock);
        m_localTag = SIPEngine::randomId();
        m_callId = SIPEngine::randomId(12);
    }
    invite->addHeader("From", ("<" + m_localUri + ">;tag=" + m_localTag).c_str());
    invite->addHeader("To", ("<" + uri + ">").c_str());
    invite->addHeader("Call-ID", m_callId);
    invite->addHeader("CSeq", String(m_path.nextCSeq()) + " INVITE");
    if (known)
        invite->setAutoAuth(acc.user.null() ? acc.number : acc.user, acc.password);
    m_request = invite;
    int audioPort = Engine::s_audioPort, videoPort = Engine::s_videoPort;
    if (!openStreams(audioPort > 0 ? audioPort : 0, videoPort))
        return false;
    publishSenders();
    SdpSettings local =
        localSettings(invite->getParty()->getLocalAddr(), m_audio->localPort(), m_video ? m_video->localPort() : 0);
    // Behind a NAT the far end must be given the public addresses.
    String mappedAddr;
    int mappedPort = 0;
    if (publicAddress(m_audio->localPort(), "audio", mappedAddr, mappedPort)) {
        local.localAddr = mappedAddr.c_str();
        local.audioPort = mappedPort;
        if (m_video && publicAddress(m_video->localPort(), "video", mappedAddr, mappedPort) &&
            local.localAddr == mappedAddr.c_str())
            local.videoPort = mappedPort;
    }
    if (publicAddress(m_agent.port(), "sipCmd", mappedAddr, mappedPort))
        invite->addHeader("Contact", ("<sip:" + m_user + "@" + mappedAddr + ":" + String(mappedPort) + ">").c_str());
    m_localSdp = makeOffer(local, SIPEngine::now() / 1000, 1);
    setSdp(invite, m_localSdp);
    invite->complete(&m_agent, m_user);
    {
        // The answer may come before addMessage returns: it must find m_invite set.
        std::lock_guard<std::mutex> lock(m_lock);
        SIPTransaction* trans = m_agent.addMessage(invite);
        if (!trans || !trans->ref())
            return false;
        m_invite = trans;
    }
    status("calling");
    return true;
}

bool SipChannel::takeInvite(SIPTransaction* trans, const SIPMessage* invite)
{
    if (!trans->ref())
        return false;
    {
        // The driver's look-ups read the dialog's identity from the agent's thread.
        std::lock_guard<std::mutex> lock(m_lock);
        m_invite = trans;
        m_request = const_cast<SIPMessage*>(invite);
        m_request->ref();
        m_callId = invite->getHeaderValue("Call-ID");
        m_remoteTag = tagOf(invite, "From");
        m_localTag = SIPEngine::randomId();
    }
    m_remoteUri = uriOf(invite->getHeaderValue("From"));
    m_path.setTarget(uriOf(invite->getHeaderValue("From")));
    m_path.establish(*invite);
    m_localUri = uriOf(invite->getHeaderValue("To"));
    m_user = URI(invite->uri).getUser();
    trans->setDialogTag(m_localTag);
    m_delayedOffer = !sdpOf(invite, m_remoteSdp);
    {
        Lock lock(Engine::settingsMutex());
        formatNames(m_remoteSdp.find("audio"), Engine::calledAudioType);
        formatNames(m_remoteSdp.find("video"), Engine::calledVideoType);
    }
    status("incoming");
    return true;
}

void SipChannel::dropTransaction()
{
    if (m_invite)
        m_invite->deref();
    m_invite = nullptr;
    if (m_request)
        m_request->deref();
    m_request = nullptr;
}

bool SipChannel::msgRinging(Message& msg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (isOutgoing() || !m_invite || m_established)
        return Channel::msgRinging(msg);
    SIPMessage* ring = new SIPMessage(m_request, 180);
    ring->complete(&m_agent, m_user, nullptr, m_localTag);
    m_invite->setResponse(ring);
    ring->deref();
    return Channel::msgRinging(msg);
}

bool SipChannel::msgAnswered(Message& msg)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (isOutgoing() || !m_invite || m_established)
            return Channel::msgAnswered(msg);
        answerOffer(m_invite, m_request);
        m_established = true;
    }
    startMedia(m_remoteSdp, false);
    return Channel::msgAnswered(msg);
}

// Answers an INVITE with our SDP (built once, kept for re-INVITEs).
void SipChannel::answerOffer(SIPTransaction* trans, const SIPMessage* request)
{
    if (!m_audio) {
        int audioPort = Engine::s_audioPort, videoPort = Engine::s_videoPort;
        openStreams(audioPort > 0 ? audioPort : 0, videoPort);
        SdpSettings local = localSettings(request->getParty() ? request->getParty()->getLocalAddr() : String(),
                                          m_audio ? m_audio->localPort() : 0, m_video ? m_video->localPort() : 0);
        m_localSdp = m_delayedOffer ? makeOffer(local, SIPEngine::now() / 1000, 1)
                                    : makeAnswer(m_remoteSdp, local, SIPEngine::now() / 1000, 1);
    }
    SIPMessage* ok = new SIPMessage(request, 200);
    ok->complete(&m_agent, m_user, nullptr, m_localTag);
    setSdp(ok, m_localSdp);
    trans->setResponse(ok);
    ok->deref();
}

bool SipChannel::msgDrop(Message& msg, const char* reason)
{
    m_dropCode = dropCode(msg.getValue("reason", msg.getValue("error")));
    return Channel::msgDrop(msg, reason);
}

void SipChannel::disconnected(bool final, const char* reason)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_over) {
        m_over = true;
        if (m_established)
            sendInDialog("BYE");
        else if (isOutgoing())
            sendCancel();
        else if (m_invite)
            m_invite->setResponse(m_dropCode ? m_dropCode : dropCode(String(reason)));
    }
    lock.unlock();
    stopMedia();
    Channel::disconnected(final, reason);
}

void SipChannel::destroyed()
{
    stopMedia();
    Channel::destroyed();
}

void SipChannel::sendInDialog(const char* method)
{
    SIPDialog id;
    id = m_callId;
    id.localURI = m_localUri;
    id.localTag = m_localTag;
    id.remoteURI = m_remoteUri;
    id.remoteTag = m_remoteTag;
    String nextHop;
    SIPMessage* req = m_path.request(method, id, nextHop);
    if (m_agent.buildParty(req, nextHop)) {
        req->complete(&m_agent, m_user);
        m_agent.addMessage(req);
    }
    req->deref();
}

void SipChannel::sendCancel()
{
    if (!m_request || !m_invite || !m_invite->isActive())
        return;
    SIPMessage* cancel = new SIPMessage("CANCEL", m_request->uri);
    cancel->copyHeader(m_request, "Via");
    cancel->copyHeader(m_request, "From");
    cancel->copyHeader(m_request, "To");
    cancel->copyHeader(m_request, "Call-ID");
    cancel->addHeader("CSeq", String(m_request->getCSeq()) + " CANCEL");
    cancel->setParty(m_request->getParty());
    cancel->complete(&m_agent, m_user);
    m_agent.addMessage(cancel);
    cancel->deref();
}

void SipChannel::startMedia(const SdpSession& remote, bool outgoing)
{
    const SdpMedia* audio = remote.find("audio");
    if (!audio || !audio->port || !m_audio)
        return;
    String remoteIp = remote.mediaAddr(*audio).c_str();
    const SdpFormat* codec = audio->codecs().empty() ? nullptr : audio->codecs().front();
    Message rtp("chan.rtp");
    complete(rtp, true);
    rtp.addParam("call_status", outgoing ? "outgoing" : "incoming");
    rtp.addParam("remoteip", remoteIp);
    rtp.addParam("remoteport", String(audio->port));
    rtp.addParam("format", codec ? codec->name.c_str() : "");
    rtp.addParam("media", "audio");
    Engine::dispatch(rtp);

    followRemote(remote);
    setSource(m_audio, "audio");
    const SdpMedia* video = remote.find("video");
    if (video && video->port && m_video)
        setSource(m_video, "video");
    publishSenders();
}

// The far end's telephone-event that the offer and answer agreed on: an
// offer may list one per clock rate, and the answer kept one of them.
const SdpFormat* SipChannel::agreedEvents(const SdpMedia& remoteAudio) const
{
    const SdpMedia* ours = m_localSdp.find("audio");
    const SdpFormat* kept = ours ? ours->find("telephone-event") : nullptr;
    const SdpFormat* first = nullptr;
    for (const SdpFormat& f : remoteAudio.formats) {
        if (::strcasecmp(f.name.c_str(), "telephone-event") != 0)
            continue;
        if (kept && f.payload == kept->payload && f.rate == kept->rate)
            return &f;
        if (!first)
            first = &f;
    }
    return first;
}

void SipChannel::followRemote(const SdpSession& remote)
{
    const SdpMedia* audio = remote.find("audio");
    if (audio && audio->port && m_audio) {
        String remoteIp = remote.mediaAddr(*audio).c_str();
        m_audio->setRemote(remoteIp, audio->port);
        if (const SdpFormat* events = agreedEvents(*audio)) {
            String from = remoteIp + ":" + String(audio->port);
            m_audio->setEventPayload(events->payload, [this, from](char tone) { reportDtmf(tone, "rfc2833", from); });
        }
    }
    const SdpMedia* video = remote.find("video");
    if (video && video->port && m_video)
        m_video->setRemote(remote.mediaAddr(*video).c_str(), video->port);
}

void SipChannel::stopMedia()
{
    RefPointer<RtpStream> audio, video;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        audio = m_audio;
        video = m_video;
    }
    if (audio) {
        audio->stop();
        CallSender::audio().release(audio->sender());
    }
    if (video) {
        video->stop();
        CallSender::video().release(video->sender());
    }
}

bool SipChannel::firstReportOf(char tone, bool info)
{
    // A key's INFO and its RFC 2833 event reach us within moments of each
    // other: the first is reported, the copy that comes the other way dropped.
    constexpr uint64_t kSameKeyUsec = 1000000;
    std::lock_guard<std::mutex> lock(m_dtmfLock);
    uint64_t now = SIPEngine::now();
    bool copy = m_lastTone == tone && m_lastToneByInfo != info && now - m_lastToneAt < kSameKeyUsec;
    if (!copy) {
        m_lastTone = tone;
        m_lastToneByInfo = info;
        m_lastToneAt = now;
    }
    return !copy;
}

void SipChannel::reportDtmf(char tone, const char* detected, const String& from)
{
    if (!firstReportOf(tone, !std::strcmp(detected, "sipInfo")))
        return;
    Message* m = new Message("chan.masquerade");
    m->addParam("id", id());
    m->addParam("message", "chan.dtmf");
    m->addParam("text", String(tone));
    m->addParam("detected", detected);
    m->addParam("sipaddr", from);
    Engine::enqueue(m);
}

// Called on the agent's thread with the call's lock free.
void SipChannel::ended(const char* reason)
{
    Engine::s_chanIsDiscon = 1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_over = true;
    }
    // Queued behind what the call reported before (its answer, its ringing),
    // so the client hears of the end last.
    Message* drop = new Message("call.drop");
    drop->addParam("id", id());
    drop->addParam("reason", reason);
    Engine::enqueue(drop);
}

void SipChannel::clientAnswer(const SIPMessage* answer, int code)
{
    if (code < 200) {
        if (code > 100) {
            SdpSession early;
            if (sdpOf(answer, early)) {
                Lock lock(Engine::settingsMutex());
                formatNames(early.find("audio"), Engine::callerAudioType);
                formatNames(early.find("video"), Engine::callerVideoType);
            }
            Engine::enqueue(message(code == 180 ? "call.ringing" : "call.progress"));
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A repeat with credentials went out with a higher CSeq than the first INVITE.
        if (m_invite)
            m_path.sent(m_invite->initialMessage()->getCSeq());
        dropTransaction();
        if (m_over)
            return;
    }
    if (code >= 300 || !answer) {
        String reason = code ? String(failureText(code)) + "-" + String(code) : String("noconn");
        if (!answer)
            reason = "noconn";
        if (Channel* peer = static_cast<Channel*>(getPeer() ? getPeer()->getObject("Channel") : nullptr)) {
            Message info("chan.disconnected");
            info.addParam("code", String(code));
            peer->callRejected(answer ? failureText(code) : "noconn", answer ? answer->reason.c_str() : nullptr,
                               answer ? &info : nullptr);
        }
        ended(reason);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_established = true;
        m_remoteTag = tagOf(answer, "To");
        m_path.establish(*answer);
        sdpOf(answer, m_remoteSdp);
    }
    {
        Lock lock(Engine::settingsMutex());
        formatNames(m_remoteSdp.find("audio"), Engine::callerAudioType);
        formatNames(m_remoteSdp.find("video"), Engine::callerVideoType);
        const SdpMedia* audio = m_remoteSdp.find("audio");
        Engine::s_sdpIp = audio ? m_remoteSdp.mediaAddr(*audio).c_str() : m_remoteSdp.addr.c_str();
        Engine::s_version = String((long long)m_remoteSdp.version);
    }
    Engine::s_reportType = code;
    startMedia(m_remoteSdp, true);
    // The client reads the answer's formats when it takes the answer: a
    // ringing report served before it must not have taken them instead.
    Message* answered = message("call.answered");
    answered->addParam("caller_audio_types", formatList(m_remoteSdp.find("audio")));
    answered->addParam("caller_video_types", formatList(m_remoteSdp.find("video")));
    Engine::enqueue(answered);
}

// In-dialog requests and a CANCEL of the INVITE.
void SipChannel::serverRequest(SIPTransaction* trans, const SIPMessage* request)
{
    const String& method = request->method;
    if (method == "ACK") {
        SdpSession answer;
        bool delayed;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            delayed = m_delayedOffer && m_established && sdpOf(request, answer);
            if (delayed) {
                m_delayedOffer = false;
                m_remoteSdp = answer;
            }
        }
        if (delayed)
            startMedia(answer, false);
        return;
    }
    if (method == "BYE") {
        trans->setResponse(200);
        ended("hangup");
        return;
    }
    if (method == "CANCEL") {
        trans->setResponse(200);
        {
            // After the final answer a CANCEL changes nothing.
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_established || m_over || !m_invite)
                return;
            m_invite->setResponse(487);
        }
        ended("cancelled");
        return;
    }
    if (method == "INFO") {
        // A body of another type is not ours to read (415); one of ours that
        // names no digit is malformed (400) and reaches nobody.
        bool known = false;
        char tone = infoDigit(request->body, known);
        trans->setResponse(tone ? 200 : (known ? 400 : 415));
        if (tone)
            reportDtmf(tone, "sipInfo", m_remoteUri);
        return;
    }
    if (method == "INVITE")
        answerReinvite(trans, request);
}

SdpSettings SipChannel::announcedSettings() const
{
    SdpSettings local = localSettings(String(m_localSdp.addr.c_str()), m_audio ? m_audio->localPort() : 0,
                                      m_video ? m_video->localPort() : 0);
    local.localAddr = m_localSdp.addr;
    for (const SdpMedia& m : m_localSdp.media) {
        if (m.port && m.type == "audio")
            local.audioPort = m.port;
        else if (m.port && m.type == "video")
            local.videoPort = m.port;
    }
    local.extra.clear();
    for (const std::string& line : m_localSdp.extra)
        local.extra += line + "\n";
    return local;
}

// A re-INVITE (RFC 3264 8): a new offer gets a new answer, whose version
// rises only when it differs from the last one; the far end's new media
// address is followed, and its Contact refreshes the remote target. Without
// an offer, the session as we have it is offered again.
void SipChannel::answerReinvite(SIPTransaction* trans, const SIPMessage* request)
{
    SdpSession offer;
    bool reoffered = sdpOf(request, offer);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (reoffered) {
            if (!acceptsSomeStream(offer)) {
                trans->setResponse(488);
                return;
            }
            SdpSession answer = makeAnswer(offer, announcedSettings(), m_localSdp.id, m_localSdp.version);
            if (buildSdp(answer) != buildSdp(m_localSdp)) {
                answer.version = m_localSdp.version + 1;
                m_localSdp = answer;
            }
            m_remoteSdp = offer;
        }
        m_path.refreshTarget(*request);
        SIPMessage* ok = new SIPMessage(request, 200);
        ok->complete(&m_agent, m_user, nullptr, m_localTag);
        setSdp(ok, m_localSdp);
        trans->setResponse(ok);
        ok->deref();
    }
    if (reoffered)
        followRemote(offer);
}

bool SipChannel::ownsTags(const SIPTransaction* trans, const SIPMessage* msg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (trans == m_invite)
        return true;
    if (!msg)
        return false;
    const String& fromTag = tagOf(msg, "From");
    return trans->isOutgoing() ? fromTag == m_localTag : fromTag == m_remoteTag;
}

bool SipChannel::isMergedInvite(const SIPTransaction* trans, const SIPMessage* request)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return isIncoming() && m_request && trans != m_invite && request->method == "INVITE" &&
           tagOf(request, "To").null() && tagOf(request, "From") == m_remoteTag &&
           request->getCSeq() == m_request->getCSeq();
}

bool SipChannel::inDialog(SIPTransaction* trans, const SIPMessage* request)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (trans == m_invite)
        return true;
    const String& toTag = tagOf(request, "To");
    if (tagOf(request, "From") != m_remoteTag)
        return false;
    if (request->method == "CANCEL")
        return isIncoming() && (toTag.null() || toTag == m_localTag);
    return !m_remoteTag.null() && toTag == m_localTag;
}

bool SipChannel::dialogEvent(SIPEvent* event)
{
    SIPTransaction* trans = event->getTransaction();
    const SIPMessage* msg = event->getMessage();
    if (trans->isIncoming() && !msg && event->getState() == SIPTransaction::Cleared &&
        trans->getResponseCode() == 408) {
        // The ACK of our 200 never came: the call ends with a BYE.
        bool unacked;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            unacked = trans == m_invite && m_established && !m_over;
            if (unacked)
                sendInDialog("BYE");
        }
        if (unacked) {
            Debug(this, DebugMild, "No ACK for the 200 of '%s'", m_callId.c_str());
            ended("timeout");
        }
        return true;
    }
    if (trans->isOutgoing()) {
        bool mine;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            mine = trans == m_invite;
        }
        if (!mine)
            return true; // answers to our BYE, CANCEL: nothing to do
        if (msg)
            clientAnswer(msg, msg->code);
        else if (event->getState() == SIPTransaction::Cleared)
            clientAnswer(nullptr, trans->getResponseCode());
        return true;
    }
    if (msg && !msg->isAnswer() && (event->getState() == SIPTransaction::Trying || msg->isACK()))
        serverRequest(trans, msg);
    return true;
}

// ---- SipDriver ---------------------------------------------------------

SipDriver::SipDriver(SipAgent& agent) : Driver("sip", "varchans"), m_agent(agent)
{
    s_driver = this;
    m_agent.onDialog([this](SIPEvent* event) { return dialogEvent(event); });
}

SipDriver::~SipDriver()
{
    uninstallRelays();
    m_agent.onDialog(nullptr);
    if (s_driver == this)
        s_driver = nullptr;
}

bool SipDriver::msgExecute(Message& msg, String& dest)
{
    Channel* caller = static_cast<Channel*>(msg.userObject("Channel"));
    if (!caller)
        return false;
    if (!dest.startsWith("sip:"))
        dest = "sip:" + dest;
    SipChannel* chan = new SipChannel(this, true);
    Engine::s_chanIsDiscon = 0;
    // Joined to the caller before the INVITE leaves: its answer may come at once.
    chan->targetid(caller->id());
    bool ok = caller->connect(chan, msg.getValue("reason")) && chan->placeCall(dest, msg);
    if (ok) {
        msg.setParam("peerid", chan->id());
        msg.setParam("targetid", chan->id());
    } else
        msg.setParam("error", "noconn");
    chan->deref();
    return ok;
}

SipChannel* SipDriver::findCall(const SIPTransaction* trans, const SIPMessage* msg)
{
    // Calls may share a Call-ID (RFC 3261 12: a dialog is its Call-ID and both tags).
    const String& callId = trans->getCallID();
    SipChannel* found = nullptr;
    Lock lock(this);
    for (ObjList* l = channels().skipNull(); l; l = l->skipNext()) {
        SipChannel* c = static_cast<SipChannel*>(static_cast<Channel*>(l->get())->getObject("SipChannel"));
        if (!c || c->callId() != callId)
            continue;
        if (c->ownsTags(trans, msg)) {
            found = c;
            break;
        }
        if (!found)
            found = c;
    }
    return found && found->ref() ? found : nullptr;
}

void SipDriver::incomingInvite(SIPTransaction* trans, const SIPMessage* msg)
{
    if (!canAccept()) {
        trans->setResponse(480);
        return;
    }
    SdpSession offer;
    if (sdpOf(msg, offer) && !acceptsSomeStream(offer)) {
        trans->setResponse(488);
        return;
    }
    SipChannel* chan = new SipChannel(this, false);
    Engine::s_chanIsDiscon = 0;
    if (!chan->takeInvite(trans, msg)) {
        chan->deref();
        return;
    }
    URI from(msg->getHeaderValue("From"));
    URI to(msg->uri);
    Message* route = chan->message("call.preroute", false, true);
    route->addParam("caller", from.getUser());
    route->addParam("callername", from.getDescription());
    route->addParam("called", to.getUser());
    if (const SIPParty* party = msg->getParty())
        route->addParam("address", party->getPartyAddr() + ":" + String(party->getPartyPort()));
    route->addParam("account", uriOf(msg->getHeaderValue("To")));
    chan->address(route->getValue("address"));
    chan->startRouter(route);
    chan->deref();
}

bool SipDriver::dialogEvent(SIPEvent* event)
{
    SIPTransaction* trans = event->getTransaction();
    const SIPMessage* msg = event->getMessage();
    const bool newInvite = trans->isIncoming() && msg && msg->method == "INVITE" &&
                           event->getState() == SIPTransaction::Trying && tagOf(msg, "To").null();
    SipChannel* chan = findCall(trans, msg);
    if (chan && trans->isIncoming() && msg && !msg->isAnswer() && !chan->inDialog(trans, msg)) {
        // Another caller's INVITE on a Call-ID in use is a call of its own;
        // the same INVITE come again by another path is a loop.
        bool merged = newInvite && chan->isMergedInvite(trans, msg);
        chan->deref();
        if (newInvite && !merged) {
            incomingInvite(trans, msg);
            return true;
        }
        if (!msg->isACK() && event->getState() == SIPTransaction::Trying)
            trans->setResponse(merged ? 482 : 481);
        return true;
    }
    if (chan) {
        bool took = chan->dialogEvent(event);
        chan->deref();
        return took;
    }
    if (newInvite) {
        incomingInvite(trans, msg);
        return true;
    }
    if (trans->isIncoming() && msg && !msg->isACK() && event->getState() == SIPTransaction::Trying) {
        trans->setResponse(481);
        return true;
    }
    return false;
}

} // namespace TelEngine
