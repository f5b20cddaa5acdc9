// The call leg's media: the far end's SDP parsed into the call's media
// list, RTP sessions asked of the engine ("chan.rtp"), the SDP the call
// builds from its media or forwards from its peer, the media parameters of
// its engine messages, and SIP-T ISUP bodies.
#include "sipregsrv/ysipServerChan.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Time.h>

#include <cstring>
#include <vector>

using namespace TelEngine;
using sips::NetMedia;

namespace SIPS {

namespace {

// Gives null for a missing body as well as for a body with no SDP in it, so callers need one
// check. getFirst finds the SDP on its own or inside a multipart body.
const MimeSdpBody* sdpPart(const MimeBody* body)
{
    const MimeBody* sdp = body ? body->getFirst("application/sdp") : nullptr;
    return sdp ? static_cast<const MimeSdpBody*>(sdp->getObject("MimeSdpBody")) : nullptr;
}

NetMedia* mediaAt(const ObjList* l)
{
    return static_cast<NetMedia*>(l->get());
}

// The payload number a mapping list ("name=number,...") gives a format; -1 when none.
int mappedPayload(const String& mappings, const String& format)
{
    // Walks the list entry by entry. With "alaw=8,ilbc30=98" and format "ilbc30", the first entry
    // is passed over and the second gives 98.
    for (const char* p = mappings.c_str(); *p;) {
        const char* end = std::strchr(p, ',');
        String entry(p, end ? int(end - p) : -1);
        const int eq = entry.find('=');
        // An entry with no "=" or with nothing before it is skipped. A number that does not parse
        // gives -1, the same as no mapping.
        if (eq > 0 && entry.substr(0, eq) == format)
            return String(entry.substr(eq + 1)).toInteger(-1, 10);
        if (!end)
            break;
        p = end + 1;
    }
    return -1;
}

// The "m" line and attributes of one media; false when no format is offered.
bool describeMedia(MimeSdpBody& sdp, const NetMedia& media, bool rfc2833)
{
    // An empty format list falls back to the single current format, and for audio then to alaw and
    // mulaw. Other media with neither end up not offered.
    String formats = media.formats();
    if (formats.null())
        formats = media.format();
    if (formats.null() && media.isAudio())
        formats = "alaw,mulaw";
    String line = media;
    // A media with no local port yet is written with port 0, which in SDP marks a stream as not in
    // use.
    line << " " << (media.localPort().null() ? String("0") : media.localPort()) << " " << media.transport();
    std::vector<String> attrs;
    int ptime = 0;
    bool offered = false;
    // The added commas make the search match whole names. For "g729,g729b" the text searched is
    // ",g729,g729b,", so annexB is true.
    const bool annexB = ("," + formats + ",").find(",g729b,") >= 0;
    for (const char* p = formats.c_str(); *p;) {
        const char* end = std::strchr(p, ',');
        const String format(p, end ? int(end - p) : -1);
        // The position moves on before any of the continue statements below, so a skipped format
        // can't stall the loop.
        p = end ? end + 1 : p + std::strlen(p);
        // The iLBC frame length becomes the format's fmtp mode and also the ptime of the whole
        // media. If both variants are listed, the later one sets ptime.
        int mode = 0;
        if (format == "ilbc20")
            ptime = mode = 20;
        else if (format == "ilbc30")
            ptime = mode = 30;
        else if (format == "g729b")
            continue;
        const int tableNumber = lookup(format.c_str(), sips::SIP_PAYLOAD_TABLE, -1);
        // A number from the media's own mappings wins over the table's, so the SDP keeps the
        // numbering the mappings carry. A format with neither number is left out.
        int payload = mappedPayload(media.mappings(), format);
        if (payload < 0)
            payload = tableNumber;
        if (payload < 0)
            continue;
        // The rtpmap text is looked up under the table's number even when a mapping changes the
        // payload. If "ilbc30" is mapped to 120, the line says 120 but the codec name comes from
        // the table entry. Only a format the payload table lacks is looked up by its mapped
        // number.
        const char* map = lookup(tableNumber >= 0 ? tableNumber : payload, sips::SIP_RTPMAP_TABLE);
        if (!map || !sips::formatAccepted(format))
            continue;
        offered = true;
        line << " " << payload;
        String pt(payload);
        attrs.push_back("rtpmap:" + pt + " " + map);
        if (mode)
            attrs.push_back("fmtp:" + pt + " mode=" + String(mode));
        // g729b gets no payload of its own: the loop skips it, and its presence in the list shows
        // up here as annexb=yes on g729.
        if (format == "g729")
            attrs.push_back("fmtp:" + pt + " annexb=" + (annexB ? "yes" : "no"));
        else if (format == "amr")
            attrs.push_back("fmtp:" + pt + " octet-align=0");
        else if (format == "amr-o")
            attrs.push_back("fmtp:" + pt + " octet-align=1");
    }
    // Nothing has been added to the SDP up to here, so returning false leaves the body as it was
    // and the caller can go on with the next media.
    if (!offered)
        return false;
    if (rfc2833 && media.isAudio()) {
        // The telephone-event payload is the media's own number, or 101 when that is unset,
        // negative or not a number. It is added after the offered check, so events alone do not
        // make a media valid.
        int event = media.rfc2833().toInteger(-1, 10);
        if (event < 0)
            event = 101;
        line << " " << event;
        attrs.push_back("rtpmap:" + String(event) + " telephone-event/8000");
    }
    if (ptime)
        attrs.push_back("ptime:" + String(ptime));
    // The "m" line has to go in before its attributes, because SDP ties each "a" line to the "m"
    // line above it.
    sdp.addLine("m", line.c_str());
    for (const ObjList* l = media.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        String attr = param->name();
        // A parameter with no value becomes a bare attribute, such as "sendonly"; one with a value
        // is written as "name:value".
        if (!param->null())
            attr << ":" << *param;
        sdp.addLine("a", attr.c_str());
    }
    for (const String& attr : attrs)
        sdp.addLine("a", attr.c_str());
    return true;
}

// The stream's direction (hold) is an SDP attribute the media writer puts
// as "sdp_<attribute>"; SDP built from a peer's parameters keeps it.
bool isDirection(const String& attr)
{
    return attr == "sendrecv" || attr == "sendonly" || attr == "recvonly" || attr == "inactive";
}

// Extra SDP attributes for a media from the parameters named prefix + name.
void takeSdpParams(NetMedia& media, const NamedList& msg, const String& prefix, bool directionOnly)
{
    for (const ObjList* l = msg.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        // The length test drops a parameter whose name is just the prefix, which would give an
        // attribute with no name.
        if (!param->name().startsWith(prefix.c_str()) || param->name().length() <= prefix.length())
            continue;
        const String attr = param->name().substr(int(prefix.length()));
        if (!directionOnly || isDirection(attr))
            media.setParameter(attr.c_str(), param->c_str(), false);
    }
}

// A parameter named prefix (audio) or prefix + "_" + media name: its
// suffix ("" or "_" + name); false for any other name.
bool mediaSuffix(const NamedString& param, const char* prefix, String& suffix)
{
    if (!param.name().startsWith(prefix))
        return false;
    // For the prefix "media", the name "media" gives "", "media_video" gives "_video", and
    // "mediatype" or "media_" is refused. The suffix is written even when the result is false, so
    // use it only after true.
    suffix = param.name().substr(int(std::strlen(prefix)));
    return suffix.null() || (suffix[0] == '_' && suffix.length() > 1);
}

// The reverse of the suffix rule: "" gives "audio" and "_video" gives "video".
String mediaName(const String& suffix)
{
    return suffix.null() ? String("audio") : suffix.substr(1);
}

// Keeps a message's name and user data across a dispatch under another name.
class Renamed {
public:
    // Copies the name and takes its own reference on the user data, so the data outlives a handler
    // that replaces it in the message. If ref() fails the object is already being destroyed, and
    // null is kept instead.
    Renamed(Message& msg, const char* name) : m_msg(msg), m_name(msg), m_data(msg.userData())
    {
        if (m_data && !m_data->ref())
            m_data = nullptr;
        m_msg = name;
    }
    // Runs when the scope ends, on any way out. The message gets its data back before the
    // reference held here is dropped; the other order could free the object too early.
    ~Renamed()
    {
        m_msg = m_name.c_str();
        m_msg.userData(m_data);
        if (m_data)
            m_data->deref();
    }
    // A copy would restore the message twice and drop the one reference twice.
    Renamed(const Renamed&) = delete;
    Renamed& operator=(const Renamed&) = delete;

private:
    Message& m_msg;
    String m_name;
    RefObject* m_data;
};

} // namespace

ObjList* YateSIPConnection::parseSdp(const MimeBody* body, String& addr, bool update)
{
    const MimeSdpBody* sdp = sdpPart(body);
    if (!sdp)
        return nullptr;
    // The lock covers m_rtpMedia, which an update hands to the parser as the list to start from.
    Lock lock(driverMutex());
    return sips::parseSdpMedia(*sdp, addr, update ? m_rtpMedia : nullptr);
}

// Swaps a private SDP address for the host the signalling uses, but only with NAT handling on and
// a public host. The caller's addr is changed in place and the old private address is returned; an
// empty result means that addr was left alone.
String YateSIPConnection::natAddress(String& addr) const
{
    if (!m_sip.callSettings().nat || !sips::isPrivateAddress(addr) || !sips::isPublicAddress(m_host))
        return String();
    Debug(this, DebugAll, "RTP NAT detected: private '%s' public '%s'", addr.c_str(), m_host.c_str());
    String nat = addr;
    addr = m_host;
    return nat;
}

String YateSIPConnection::takeRemoteMedia(const SIPMessage* sip)
{
    String addr;
    ObjList* media = parseSdp(sip ? sip->body : nullptr, addr, true);
    // A message without SDP leaves the stored address, media and raw text untouched.
    if (!media)
        return String();
    String nat = natAddress(addr);
    Lock lock(driverMutex());
    // Address, raw SDP and media list change under one lock, so offerMedia, which takes the same
    // lock, can't mix old and new values. setMedia locks again inside, so the driver mutex must
    // allow nested locking by one thread.
    m_rtpAddr = addr;
    m_remoteSdp = sips::sdpText(sip->body);
    setMedia(media);
    return nat;
}

void YateSIPConnection::offerMedia(Message& msg) const
{
    // Hands the peer what takeRemoteMedia stored: address, media parameters and raw SDP, marked as
    // open to forwarding. With no media list the message is left unchanged.
    Lock lock(driverMutex());
    if (!m_rtpMedia)
        return;
    msg.setParam("rtp_forward", "true");
    msg.setParam("rtp_addr", m_rtpAddr.c_str());
    sips::putMediaParams(msg, m_rtpMedia, true);
    msg.setParam("sdp_raw", m_remoteSdp.c_str());
}

void YateSIPConnection::setMedia(ObjList* media)
{
    Lock lock(driverMutex());
    // The caller may pass back the list already in place; going on would free the list still in
    // use.
    if (media == m_rtpMedia)
        return;
    ObjList* old = m_rtpMedia;
    // The new list is put in place before the comparison because findMedia searches m_rtpMedia.
    // This method takes ownership of the new list and frees the old one.
    m_rtpMedia = media;
    for (const ObjList* l = old ? old->skipNull() : nullptr; l; l = l->skipNext()) {
        const NetMedia* was = mediaAt(l);
        const NetMedia* now = findMedia(*was);
        // A media that is gone, or whose formats, transport or remote port differ, loses its
        // endpoint so that stale RTP does not go on. Entries a caller has moved out of the old
        // list beforehand are not seen here and keep theirs.
        if (!now || now->formats() != was->formats() || now->transport() != was->transport() ||
            now->remotePort() != was->remotePort())
            clearEndpoint(*was);
    }
    sips::deleteMediaList(old);
}

NetMedia* YateSIPConnection::findMedia(const String& name) const
{
    ObjList* l = m_rtpMedia ? m_rtpMedia->find(name) : nullptr;
    return l ? mediaAt(l) : nullptr;
}

// Asks the engine for an RTP session for one media. With start, the far end's port, format and
// payloads go along; without it, only the addresses and transport do, as for an offer whose answer
// is still to come. With pick, the reply also becomes the call's local media state. A missing
// media, an empty address or an unhandled message gives false.
bool YateSIPConnection::dispatchRtp(NetMedia* media, const char* addr, bool start, bool pick)
{
    if (!media || TelEngine::null(addr))
        return false;
    Message m("chan.rtp");
    complete(m, true);
    m.userData(this);
    m.addParam("media", media->c_str());
    m.addParam("transport", media->transport().c_str());
    m.addParam("direction", "bidir");
    if (!m_rtpLocalAddr.null())
        m.addParam("localip", m_rtpLocalAddr.c_str());
    m.addParam("remoteip", addr);
    if (start) {
        m.addParam("remoteport", media->remotePort().c_str());
        m.addParam("format", media->format().c_str());
        // The payload is sent only if the mappings name the current format; otherwise the
        // parameter is left out.
        const int payload = mappedPayload(media->mappings(), media->format());
        if (payload >= 0)
            m.addParam("payload", String(payload).c_str());
        m.addParam("evpayload", media->rfc2833().c_str());
    }
    for (const ObjList* l = media->paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        m.addParam("sdp_" + param->name(), param->c_str());
    }
    if (!Engine::dispatch(m))
        return false;
    media->updateFromRtp(m, pick);
    if (pick) {
        // Once a local session is picked, the call stops forwarding RTP, and createForwardedSDP
        // returns null from then on. The local address stays as it was if the reply has none.
        m_rtpForward = false;
        m_rtpLocalAddr = m.getValue("localip", m_rtpLocalAddr.c_str());
        m_mediaStatus = MediaStarted;
        // Reply parameters such as "osdp_sendonly" become attributes of the media, which
        // describeMedia later writes as "a" lines.
        String prefix = m.getValue("osdp-prefix", "osdp");
        takeSdpParams(*media, m, prefix + "_", false);
    }
    return true;
}

bool YateSIPConnection::startRtp()
{
    Lock lock(driverMutex());
    bool ok = true;
    // The dispatch stands before "&& ok" so that the remaining media are still started after one
    // fails. An empty list counts as success.
    for (const ObjList* l = m_rtpMedia ? m_rtpMedia->skipNull() : nullptr; l; l = l->skipNext())
        ok = dispatchRtp(mediaAt(l), m_rtpAddr, true, false) && ok;
    return ok;
}

MimeSdpBody* YateSIPConnection::createSDP(const char* addr, const ObjList* media)
{
    Lock lock(driverMutex());
    // A caller may pass a list that is not yet the call's own, as createForwardedSDP does; without
    // one, the call's media are used.
    if (!media)
        media = m_rtpMedia;
    if (!media)
        return nullptr;
    // The session number is set once from the clock and the version rises with each SDP built,
    // which tells the far end that the description is new. Starting at 1000, the origin reads
    // "1000 1000", then "1000 1001".
    if (!m_sdpSession)
        m_sdpSession = m_sdpVersion = int(Time::secNow());
    else
        ++m_sdpVersion;
    const bool known = !TelEngine::null(addr);
    MimeSdpBody* sdp = new MimeSdpBody;
    sdp->addLine("v", "0");
    String origin;
    origin << "FUMF_O " << m_sdpSession << " " << m_sdpVersion << " IN IP4 " << (known ? addr : m_host.c_str());
    sdp->addLine("o", origin.c_str());
    sdp->addLine("s", "SIP Call");
    String conn("IN IP4 ");
    conn << (known ? addr : "0.0.0.0");
    sdp->addLine("c", conn.c_str());
    sdp->addLine("t", "0 0");
    for (const ObjList* l = media->skipNull(); l; l = l->skipNext()) {
        const NetMedia* m = mediaAt(l);
        if (!describeMedia(*sdp, *m, m_rfc2833))
            Debug(this, DebugInfo, "No formats for '%s', excluding from SDP [%p]", m->c_str(), this);
    }
    return sdp;
}

MimeSdpBody* YateSIPConnection::createRtpSDP(bool start)
{
    Lock lock(driverMutex());
    // No remote address means there is nowhere to send media, so no session is requested and the
    // SDP goes out with the hold address.
    if (m_rtpAddr.null()) {
        m_mediaStatus = MediaMuted;
        return createSDP(nullptr);
    }
    for (ObjList* l = m_rtpMedia ? m_rtpMedia->skipNull() : nullptr; l;) {
        NetMedia* m = mediaAt(l);
        if (dispatchRtp(m, m_rtpAddr, start, true)) {
            l = l->skipNext();
            continue;
        }
        Debug(this, DebugInfo, "Removing failed media '%s' format '%s' from offer [%p]", m->c_str(),
              m->format().c_str(), this);
        // remove() deletes the entry and moves the next one into this same list node, so the loop
        // stays on l and only skips empty nodes. Stepping on here would miss a media.
        l->remove();
        l = l->skipNull();
    }
    if (!m_rtpMedia || !m_rtpMedia->skipNull())
        return nullptr;
    // A configured external address is announced in place of the local one. It is read after the
    // loop because dispatchRtp may have just set m_rtpLocalAddr.
    return createSDP(m_externalAddr.null() ? m_rtpLocalAddr : m_externalAddr);
}

MimeSdpBody* YateSIPConnection::createProvisionalSDP(Message& msg)
{
    // While the call still forwards RTP, the peer's SDP is the only choice; a null from it does
    // not fall back to a local session.
    if (m_rtpForward)
        return createForwardedSDP(msg, true);
    RefPointer<CallEndpoint> peer;
    {
        Lock lock(CallEndpoint::commonMutex());
        // The peer pointer is read under the common mutex, and the reference keeps the peer alive
        // after the lock is released.
        peer = getPeer();
    }
    // Early media needs a peer with an audio source and a known remote address, and "earlymedia"
    // set to false turns it off.
    if (!peer || !peer->getSource("audio") || !msg.getBoolValue("earlymedia", true) || m_rtpAddr.null())
        return nullptr;
    // Formats must change before createRtpSDP, which sends them to the engine and then writes them
    // in the SDP.
    if (m_sip.callSettings().changeFormats1xx)
        updateFormats(msg);
    return createRtpSDP(true);
}

MimeSdpBody* YateSIPConnection::createOfferSDP(const char* addr, Message& msg)
{
    Lock lock(driverMutex());
    const SipCallSettings& cfg = m_sip.callSettings();
    const String osdp = msg.getValue("osdp-prefix", "osdp");
    ObjList* list = nullptr;
    bool named = false;
    for (const ObjList* l = msg.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        String suffix;
        if (!mediaSuffix(*param, "media", suffix))
            continue;
        // Set even for a media that is switched off. With "media=no" alone, the default audio
        // below is not added, the list stays null, and setMedia drops the media the call had.
        named = true;
        const bool audio = suffix.null();
        // A value that is not a boolean counts as on for audio and off for the others.
        if (!param->toBoolean(audio))
            continue;
        String formats = msg.getValue("formats" + suffix);
        if (audio && formats.null())
            formats = cfg.audioFormats;
        if (formats.null())
            continue;
        const String name = mediaName(suffix);
        // Taken out of the old list without being deleted, so the same object moves to the new
        // list. setMedia then doesn't find it among the old entries and leaves its endpoint
        // running.
        NetMedia* media = m_rtpMedia ? static_cast<NetMedia*>(m_rtpMedia->remove(name, false)) : nullptr;
        if (media)
            media->updateFromSdp(formats);
        else
            media = new NetMedia(name, msg.getValue("transport" + suffix, "RTP/AVP"), formats);
        takeSdpParams(*media, msg, osdp + suffix + "_", false);
        if (!list)
            list = new ObjList;
        list->append(media);
    }
    if (!named) {
        list = new ObjList;
        list->append(new NetMedia("audio", "RTP/AVP", msg.getValue("formats", cfg.audioFormats)));
    }
    setMedia(list);
    if (!m_rtpMedia)
        return nullptr;
    // The remote port is not known yet, so start is false. Unlike createRtpSDP, which drops a
    // failed media, one failure here gives up the whole offer.
    for (const ObjList* l = m_rtpMedia->skipNull(); l; l = l->skipNext())
        if (!dispatchRtp(mediaAt(l), addr, false, true))
            return nullptr;
    return createSDP(m_externalAddr.null() ? m_rtpLocalAddr : m_externalAddr);
}

MimeSdpBody* YateSIPConnection::createForwardedSDP(Message& msg, bool update)
{
    const String forward = msg.getValue("rtp_forward");
    // The request is cleared before any check and comes back as "accepted" only when an SDP is
    // returned, so the peer can tell whether forwarding was taken up.
    msg.clearParam("rtp_forward");
    Lock lock(driverMutex());
    if (!m_rtpForward || !forward.toBoolean())
        return nullptr;
    const char* raw = msg.getValue("sdp_raw");
    // Raw SDP is passed on unparsed and the media list stays as it is. The flag stays set, so
    // later calls forward raw text too, and addSdpParams starts to send the far end's raw SDP
    // back.
    if (!TelEngine::null(raw) && (m_sdpForward || m_sip.callSettings().forwardSdp)) {
        m_sdpForward = true;
        msg.setParam("rtp_forward", "accepted");
        return sips::sdpBody(raw);
    }
    const String addr = msg.getValue("rtp_addr");
    if (addr.null())
        return nullptr;
    const String osdp = msg.getValue("osdp-prefix", "osdp");
    ObjList* list = nullptr;
    for (const ObjList* l = msg.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        String suffix;
        if (!mediaSuffix(*param, "rtp_port", suffix))
            continue;
        const int port = param->toInteger(0, 10);
        const bool audio = suffix.null();
        const String* formats = msg.getParam("formats" + suffix);
        // A media needs a nonzero port and a formats parameter. "rtp_port_video=5006" with
        // "formats_video" still needs "media_video" to be true, while audio is on unless "media"
        // turns it off.
        if (!port || !formats || !msg.getBoolValue("media" + suffix, audio))
            continue;
        const String name = mediaName(suffix);
        // Only an update may take entries from the call's own list; otherwise new ones are made,
        // and they are freed once the SDP is written.
        NetMedia* media = update && m_rtpMedia ? static_cast<NetMedia*>(m_rtpMedia->remove(name, false)) : nullptr;
        if (media)
            media->updateFromSdp(*formats, -1, port);
        else
            media = new NetMedia(name, msg.getValue("transport" + suffix, "RTP/AVP"), *formats, -1, port);
        takeSdpParams(*media, msg, osdp + suffix + "_", false);
        // Only direction attributes are taken here, since "sdp_" is also the start of unrelated
        // names such as "sdp_raw".
        takeSdpParams(*media, msg, "sdp" + suffix + "_", true);
        media->mappings(msg.getValue("rtp_mapping" + suffix));
        if (audio)
            media->rfc2833(msg.getIntValue("rtp_rfc2833", -1));
        if (!list)
            list = new ObjList;
        list->append(media);
    }
    if (!list)
        return nullptr;
    MimeSdpBody* sdp = createSDP(addr, list);
    // On update the list becomes the call's own through setMedia; otherwise it is freed here. Both
    // happen after createSDP has read it.
    if (update) {
        m_rtpLocalAddr = addr;
        setMedia(list);
    } else
        sips::deleteMediaList(list);
    if (sdp)
        msg.setParam("rtp_forward", "accepted");
    return sdp;
}

// Returns true only when the forwarding parameters were added. False does not mean an unchanged
// message, because the plain media parameters go in before the later checks.
bool YateSIPConnection::addRtpParams(Message& msg, const String& natAddr, const MimeBody* body)
{
    Lock lock(driverMutex());
    if (!m_rtpMedia || m_rtpAddr.null())
        return false;
    sips::putMediaParams(msg, m_rtpMedia, false);
    // If RTP runs locally, the sessions are started again with the far end's current address, and
    // success means that nothing needs forwarding.
    if (m_mediaStatus == MediaStarted && startRtp())
        return false;
    if (!m_rtpForward)
        return false;
    if (!natAddr.null())
        msg.addParam("rtp_nat_addr", natAddr.c_str());
    msg.addParam("rtp_forward", "yes");
    msg.addParam("rtp_addr", m_rtpAddr.c_str());
    for (const ObjList* l = m_rtpMedia->skipNull(); l; l = l->skipNext()) {
        const NetMedia* m = mediaAt(l);
        msg.addParam("rtp_port" + m->suffix(), m->remotePort().c_str());
        if (m->isAudio())
            msg.setParam("rtp_rfc2833", m->rfc2833().c_str());
    }
    // When raw SDP forwarding is in use, this adds the body's text beside the separate address and
    // port parameters.
    addSdpParams(msg, body);
    return true;
}

bool YateSIPConnection::addSdpParams(Message& msg, const MimeBody* body)
{
    const MimeSdpBody* sdp = sdpPart(body);
    if (!sdp || !m_sdpForward)
        return false;
    // setParam replaces an existing value, so the "yes" that addRtpParams has already added is not
    // doubled.
    msg.setParam("rtp_forward", "yes");
    msg.setParam("sdp_raw", sips::sdpText(sdp).c_str());
    return true;
}

void YateSIPConnection::updateFormats(const Message& msg)
{
    Lock lock(driverMutex());
    if (!m_rtpMedia)
        return;
    for (const ObjList* l = msg.paramList().skipNull(); l; l = l->skipNext()) {
        const NamedString* param = static_cast<const NamedString*>(l->get());
        String suffix;
        if (!mediaSuffix(*param, "formats", suffix))
            continue;
        // Formats for a media the call doesn't have are ignored; this adds no media to the list.
        NetMedia* media = findMedia(mediaName(suffix));
        if (media && media->updateFromSdp(*param))
            Debug(this, DebugInfo, "Formats for '%s' changed to '%s'", media->c_str(), media->formats().c_str());
    }
}

bool YateSIPConnection::decodeIsupBody(Message& msg, const MimeBody* body)
{
    const MimeBody* isup = m_sip.callSettings().isup && body ? body->getFirst("application/isup") : nullptr;
    if (!isup)
        return false;
    bool ok;
    {
        // The call's own message is dispatched under another name, so what the decoder adds lands
        // directly in it. The inner block ends the renaming before the method returns.
        Renamed renamed(msg, "isup.decode");
        msg.addParam("message-prefix", "isup.");
        static const char* const s_bodyParams[][2] = {{"version", "isup.protocol-type"},
                                                      {"base", "isup.protocol-basetype"}};
        for (const auto& p : s_bodyParams) {
            const NamedString* value = isup->getParam(p[0]);
            if (!value)
                continue;
            // Quotes, outer blanks and capitals are removed, so a quoted "ITU" is passed on as
            // itu. A value that is empty after this is left out.
            String text = MimeHeaderLine::unquote(*value);
            text.trimBlanks().toLower();
            if (!text.null())
                msg.addParam(p[1], text.c_str());
        }
        // The parameter owns the data block, so clearing "rawdata" below also frees the copy of
        // the body.
        msg.addParam(new NamedPointer("rawdata", new DataBlock(isup->getBody()), "isup"));
        ok = Engine::dispatch(msg);
        if (!ok) {
            Debug(this, DebugInfo, "%s failed error='%s' [%p]", msg.c_str(), msg.getValue("error", ""), this);
            msg.clearParam("error");
        }
        msg.clearParam("rawdata");
    }
    return ok;
}

// Takes over the SDP body, which may be null, and returns it alone, ISUP alone, or both in one
// multipart. The caller must use the returned pointer from then on.
MimeBody* YateSIPConnection::buildIsupBody(Message& msg, MimeBody* sdp)
{
    const String prefix = msg.getValue("message-prefix", "isup.");
    if (!m_sip.callSettings().isup || !msg.hasParam(prefix + "message-type"))
        return sdp;
    MimeBody* isup = nullptr;
    {
        Renamed renamed(msg, "isup.encode");
        const bool ok = Engine::dispatch(msg);
        const NamedString* raw = msg.getParam("rawdata");
        const NamedPointer* pointer = raw ? static_cast<const NamedPointer*>(raw->getObject("NamedPointer")) : nullptr;
        // "rawdata" may be a plain string or carry another kind of object; either gives null here
        // and is handled as a failed encode.
        const DataBlock* data = pointer ? dynamic_cast<const DataBlock*>(pointer->userData()) : nullptr;
        if (ok && data && data->length()) {
            isup = new MimeBinaryBody("application/isup", reinterpret_cast<const char*>(data->data()),
                                      int(data->length()));
            isup->setParam("version", msg.getValue(prefix + "protocol-type"));
            if (const char* base = msg.getValue(prefix + "protocol-basetype"))
                isup->setParam("base", base);
            MimeHeaderLine* disposition = new MimeHeaderLine("Content-Disposition", "signal");
            // Optional handling lets a receiver that does not understand ISUP ignore this part and
            // still process the request.
            disposition->setParam("handling", "optional");
            isup->appendHdr(disposition);
        } else {
            Debug(this, DebugInfo, "%s failed error='%s' [%p]", msg.c_str(), msg.getValue("error", ""), this);
            msg.clearParam("error");
        }
    }
    // A failed encode does not stop the call's message: it goes on with the SDP alone, or with no
    // body if there was none.
    if (!isup)
        return sdp;
    if (!sdp)
        return isup;
    MimeMultipartBody* both = new MimeMultipartBody("mixed");
    both->appendPart(sdp);
    both->appendPart(isup);
    return both;
}

} // namespace SIPS
