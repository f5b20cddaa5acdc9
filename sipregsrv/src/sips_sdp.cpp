/*
 * Turns SDP into a list of NetMedia objects and such a list into engine message parameters. For
 * each usable m line parseSdpMedia gathers the a lines below it, resolves payload numbers to codec
 * names through the two tables and the settings, and updates the matching entry of the old list or
 * creates a new one. Reused entries leave the old list, so the two lists do not share an object.
 * RTP messages can later refine an entry, and putMediaParams writes the list out.
 */
#include "sipregsrv/sips_sdp.h"

#include "sipregsrv/sips_sip_driver.h"
#include "sipregsrv/sips_sip_settings.h"

#include <telengine/DataNode.h>
#include <telengine/Debug.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace TelEngine;

namespace sips {

// A lookup by number takes the first entry with that value, so the order counts: 98 gives ilbc and
// 96 gives amr, not ilbc20 or amr-o. The null entry ends the table.
const TokenDict SIP_PAYLOAD_TABLE[] = {
    {"mulaw", 0},         {"alaw", 8},          {"gsm", 3},    {"lpc10", 7},      {"slin", 11},        {"g726", 2},
    {"g722", 9},          {"g723", 4},          {"g728", 15},  {"g729", 18},      {"ilbc", 98},        {"ilbc20", 98},
    {"ilbc30", 98},       {"amr", 96},          {"amr-o", 96}, {"amr/16000", 99}, {"amr-o/16000", 99}, {"speex", 102},
    {"speex/16000", 103}, {"speex/32000", 104}, {"h261", 31},  {"h263", 34},      {"mpv", 32},         {nullptr, 0},
};

// scanPayload compares these as prefixes and takes the first hit, so PCMU/8000/1 still finds
// PCMU/8000 and yields 0.
const TokenDict SIP_RTPMAP_TABLE[] = {
    {"PCMU/8000", 0},     {"PCMA/8000", 8},     {"GSM/8000", 3},    {"LPC/8000", 7},      {"L16/8000", 11},
    {"G726-32/8000", 2},  {"G722/8000", 9},     {"G723/8000", 4},   {"G728/8000", 15},    {"G729/8000", 18},
    {"G729A/8000", 18},   {"ILBC/8000", 98},    {"AMR/8000", 96},   {"AMR-WB/16000", 99}, {"SPEEX/8000", 102},
    {"SPEEX/16000", 103}, {"SPEEX/32000", 104}, {"H261/90000", 31}, {"H263/90000", 34},   {"MPV/90000", 32},
    {nullptr, 0},
};

namespace {

String firstFormat(const String& formats)
{
    const int comma = formats.find(',');
    return comma < 0 ? formats : formats.substr(0, comma);
}

String portText(int port)
{
    // A negative port means none and becomes empty text, while 0 is kept as a port.
    String text;
    if (port >= 0)
        text << port;
    return text;
}

// The leading decimal number of text (after blanks); -1 when there is none.
int leadingNumber(const char*& text)
{
    while (*text == ' ')
        ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    long n = 0;
    // The bound keeps the result at 9999999 or below, so it fits an int.
    while (std::isdigit(static_cast<unsigned char>(*text)) && n < 1000000)
        n = n * 10 + (*text++ - '0');
    return int(n);
}

// The word at text (up to a blank); text moves past it and the blanks after it.
String nextWord(const char*& text)
{
    while (*text == ' ')
        ++text;
    const char* start = text;
    while (*text && *text != ' ')
        ++text;
    String word(start, int(text - start));
    while (*text == ' ')
        ++text;
    return word;
}

// Case is ignored but the spelling listed here is stored, so rtp/avp becomes RTP/AVP. An unknown
// transport is left as it was.
bool normaliseTransport(String& trans)
{
    for (const char* rtp : {"RTP/AVP", "RTP/SAVP", "RTP/AVPF", "RTP/SAVPF"}) {
        if (strcasecmp(trans.c_str(), rtp) == 0) {
            trans = rtp;
            return true;
        }
    }
    for (const char* other : {"udptl", "tcp"}) {
        if (strcasecmp(trans.c_str(), other) == 0) {
            trans = other;
            return true;
        }
    }
    return false;
}

// The "a" lines of one "m" line.
struct MediaAttributes {
    std::vector<const NamedString*> lines;
};

// What the "a" lines say about one payload number.
struct PayloadInfo {
    String name;
    // Stays -1 unless an rtpmap line names a known codec. It then differs from the payload number,
    // and the caller records a mapping.
    int tableNumber = -1;
    int mode = 0;
    // This flag and the next have no default; parseSdpMedia sets both from the settings before the
    // scan.
    bool annexB;
    bool amrOctet;
    bool telephoneEvent = false;
};

// "<payload> rest" with that payload: the rest; null otherwise.
const char* forPayload(const String& value, const char* prefix, int payload)
{
    if (!value.startsWith(prefix))
        return nullptr;
    const char* p = value.c_str() + std::strlen(prefix);
    // Whole numbers are compared, so payload 9 does not match rtpmap:97.
    if (leadingNumber(p) != payload)
        return nullptr;
    while (*p == ' ')
        ++p;
    return p;
}

// Walks all attribute lines once per payload and fills info from those that carry its number.
// ptime belongs to the whole medium, so it is passed by reference and kept across payloads. extra
// is null from the second payload on, since the other attributes would otherwise be collected
// again.
void scanPayload(const MediaAttributes& attrs, int payload, int& ptime, PayloadInfo& info, NamedList* extra)
{
    for (const NamedString* line : attrs.lines) {
        const String& value = *line;
        if (value.startsWith("ptime:")) {
            const char* p = value.c_str() + 6;
            ptime = leadingNumber(p);
        } else if (const char* map = forPayload(value, "rtpmap:", payload)) {
            String enc(map);
            enc.trimBlanks().toUpper();
            if (enc.startsWith("G729B/")) {
                info.annexB = true;
            } else if (enc.startsWith("TELEPHONE-EVENT/")) {
                info.telephoneEvent = true;
            } else {
                // An rtpmap line overrules the name found by number: if its codec is unknown, the
                // name stays empty and the caller drops the payload.
                info.name.clear();
                for (const TokenDict* t = SIP_RTPMAP_TABLE; t->token; ++t) {
                    if (strncasecmp(enc.c_str(), t->token, std::strlen(t->token)) == 0) {
                        info.tableNumber = t->value;
                        info.name = lookup(t->value, SIP_PAYLOAD_TABLE, "");
                        break;
                    }
                }
            }
        } else if (const char* fmtp = forPayload(value, "fmtp:", payload)) {
            String params(fmtp);
            if (int at = params.find("mode="); at >= 0) {
                const char* p = params.c_str() + at + 5;
                info.mode = leadingNumber(p);
            }
            // An explicit value replaces the default from the settings, so annexb=no switches it
            // off.
            if (int at = params.find("annexb="); at >= 0)
                info.annexB =
                    String(params.substr(at + 7)).startsWith("yes") || String(params.substr(at + 7)).startsWith("true");
            if (int at = params.find("octet-align="); at >= 0)
                info.amrOctet = std::atoi(params.c_str() + at + 12) != 0;
        } else if (extra && !value.startsWith("rtpmap:") && !value.startsWith("fmtp:")) {
            const int colon = value.find(':');
            if (colon > 0)
                extra->addParam(value.substr(0, colon), value.substr(colon + 1));
            else
                extra->addParam(value, nullptr);
        }
    }
}

// Must run after scanPayload, which supplies mode and ptime. For ilbc a forced name wins, then 20,
// then 30, then the default, so mode 30 with ptime 20 gives ilbc20.
void applyNameRules(PayloadInfo& info, int ptime)
{
    const sip_channel_settings& s = sip_settings();
    if (info.name == "ilbc") {
        if (!s.ilbc_forced.empty())
            info.name = s.ilbc_forced.c_str();
        else if (info.mode == 20 || ptime == 20)
            info.name = "ilbc20";
        else if (info.mode == 30 || ptime == 30)
            info.name = "ilbc30";
        else
            info.name = s.ilbc_default.c_str();
    }
    if (info.name == "amr" && info.amrOctet)
        info.name = "amr-o";
}

// Removes the entry without deleting it, so ownership passes to the caller and a second m line of
// the same type cannot get the same object.
NetMedia* takeMedia(ObjList* oldMedia, const String& type)
{
    if (!oldMedia)
        return nullptr;
    return static_cast<NetMedia*>(oldMedia->remove(type, false));
}

} // namespace

String sdpText(const MimeBody* body)
{
    const MimeBody* sdp = body ? body->getFirst("application/sdp") : nullptr;
    if (!sdp)
        return String();
    const DataBlock& data = sdp->getBody();
    return String(reinterpret_cast<const char*>(data.data()), int(data.length()));
}

// The caller owns the returned body.
MimeSdpBody* sdpBody(const char* text)
{
    return new MimeSdpBody("application/sdp", text, -1);
}

// With codecs_default off no format passes, whatever the translators can convert.
bool formatAccepted(const String& name)
{
    return sip_settings().codecs_default && DataTranslator::canConvert(name);
}

// Members are initialised in the order of their declaration, so m_formats has to be declared ahead
// of m_format, which is cut from it: alaw,mulaw gives alaw.
NetMedia::NetMedia(const char* media, const char* transport, const char* formats, int rport, int lport)
    : NamedList(media), m_audio(String(media) == "audio"), m_transport(transport), m_formats(formats),
      m_format(firstFormat(m_formats)), m_rPort(portText(rport)), m_lPort(portText(lport))
{
    if (!m_audio)
        m_suffix << "_" << media;
}

void NetMedia::rfc2833(int payload)
{
    m_rfc2833.clear();
    if (payload >= 0)
        m_rfc2833 << payload;
    else
        m_rfc2833 = "false";
}

// Tells whether anything changed. A negative port leaves the stored one alone.
bool NetMedia::updateFromSdp(const String& formats, int rport, int lport)
{
    bool changed = false;
    if (m_formats != formats) {
        // A single format that the current list lacks is refused. With alaw,mulaw stored, g729 is
        // ignored, alaw narrows the list, and g729,gsm replaces it. The ports are still updated
        // after a refusal.
        if (formats.find(',') < 0 && !m_formats.null() && m_formats.find(formats) < 0) {
            Debug(SipServerDriver::self(), DebugAll, "Not changing to '%s' from '%s' [%p]", formats.c_str(),
                  m_formats.c_str(), this);
        } else {
            m_formats = formats;
            m_format = firstFormat(m_formats);
            changed = true;
        }
    }
    const String rp = portText(rport);
    if (rport >= 0 && rp != m_rPort) {
        m_rPort = rp;
        changed = true;
    }
    const String lp = portText(lport);
    if (lport >= 0 && lp != m_lPort) {
        m_lPort = lp;
        changed = true;
    }
    return changed;
}

void NetMedia::updateFromRtp(const Message& msg, bool pickFormat)
{
    // An absent parameter keeps the current value.
    m_id = msg.getValue("rtpid", m_id);
    m_lPort = msg.getValue("localport", m_lPort);
    if (!pickFormat)
        return;
    const String* fmt = msg.getParam("format");
    if (!fmt)
        return;
    m_format = *fmt;
    // Once there is a positive remote port, the list shrinks to the format in use: alaw,mulaw
    // started with alaw becomes alaw.
    if (m_formats != m_format && msg.getIntValue("remoteport") > 0) {
        Debug(SipServerDriver::self(), DebugInfo, "Choosing started '%s' format '%s' [%p]", c_str(), fmt->c_str(),
              this);
        m_formats = m_format;
    }
}

// With append, earlier values of the same name are kept; otherwise the value is replaced. A null
// name or value changes nothing, not even the modified flag.
void NetMedia::setParameter(const char* name, const char* value, bool append)
{
    if (!name || !value)
        return;
    if (append)
        addParam(name, value);
    else
        setParam(name, value);
    m_modified = true;
}

// Returns a new list for the caller to release with deleteMediaList, or null when no m line is
// usable. Entries reused from oldMedia move into the result; the others stay in oldMedia.
ObjList* parseSdpMedia(const MimeSdpBody& sdp, String& addr, ObjList* oldMedia)
{
    if (const NamedString* c = sdp.getLine("c")) {
        String text(*c);
        if (text.startsWith("IN IP4")) {
            text = text.substr(6);
            text.trimBlanks();
            addr = text == "0.0.0.0" ? String() : text;
        }
    }
    const sip_channel_settings& s = sip_settings();
    ObjList* list = nullptr;
    for (const NamedString* m = sdp.getLine("m"); m; m = sdp.getNextLine(m)) {
        const char* p = m->c_str();
        const String type = nextWord(p);
        const int port = leadingNumber(p);
        String trans = nextWord(p);
        if (type.null() || port < 0 || trans.null())
            continue;
        if (!normaliseTransport(trans)) {
            Debug(SipServerDriver::self(), DebugWarn, "Unknown SDP transport '%s' for media '%s'", trans.c_str(),
                  type.c_str());
            continue;
        }
        MediaAttributes attrs;
        // Starts behind this m line and stops at the next, so a medium gets only its own
        // attributes.
        for (ObjList* l = sdp.lines().find(m)->skipNext(); l; l = l->skipNext()) {
            const NamedString* line = static_cast<const NamedString*>(l->get());
            if (line->name() == "m")
                break;
            if (line->name() == "a")
                attrs.lines.push_back(line);
        }
        String formats, aside, mappings;
        NamedList extra("");
        int ptime = 0;
        int telephoneEvent = -1;
        bool first = true;
        for (int payload = leadingNumber(p); payload >= 0; payload = leadingNumber(p)) {
            PayloadInfo info;
            info.annexB = s.g729_annexb;
            info.amrOctet = s.amr_octet;
            info.name = lookup(payload, SIP_PAYLOAD_TABLE, "");
            scanPayload(attrs, payload, ptime, info, first ? &extra : nullptr);
            first = false;
            // A telephone event is not a codec: its number goes to rfc2833 and stays out of
            // formats.
            if (info.telephoneEvent) {
                telephoneEvent = payload;
                continue;
            }
            applyNameRules(info, ptime);
            if (info.name.null() || !formatAccepted(info.name))
                continue;
            if (!formats.null())
                formats << ",";
            formats << info.name;
            // Records numbers that differ from the table. With no forced name, rtpmap:97 iLBC/8000
            // and mode=30 add ilbc30=97, while rtpmap:8 PCMA/8000 adds nothing.
            if (payload != info.tableNumber) {
                if (!mappings.null())
                    mappings << ",";
                mappings << info.name << "=" << payload;
            }
            // Held back until the loop ends so that g729b comes last: g729 and alaw give
            // g729,alaw,g729b. The leading comma fits because g729 is already in formats.
            if (info.name == "g729" && info.annexB)
                aside << ",g729b";
        }
        formats << aside;
        NetMedia* media = takeMedia(oldMedia, type);
        const bool fresh = !media;
        if (media)
            media->updateFromSdp(formats, port);
        else
            media = new NetMedia(type, trans, formats, port);
        for (ObjList* l = extra.paramList().skipNull(); l; l = l->skipNext()) {
            const NamedString* param = static_cast<const NamedString*>(l->get());
            // A new entry keeps repeated attributes, while a reused one has its old values
            // overwritten.
            media->setParameter(param->name(), param->c_str(), fresh);
        }
        // setParameter has just set the flag, but values read from the SDP are not to count as a
        // modification.
        media->setModified(false);
        if (!mappings.null())
            media->mappings(mappings);
        media->rfc2833(telephoneEvent);
        if (!list)
            list = new ObjList;
        list->append(media);
    }
    return list;
}

// Entries that takeMedia moved to another list are no longer in this one and survive.
void deleteMediaList(ObjList* media)
{
    if (!media)
        return;
    media->clear();
    delete media;
}

// Audio uses plain names such as formats; video gets formats_video, and its attributes start with
// sdp_video_. A null list adds nothing.
void putMediaParams(NamedList& msg, const ObjList* media, bool putPort)
{
    for (ObjList* l = media ? media->skipNull() : nullptr; l; l = l->skipNext()) {
        const NetMedia* m = static_cast<const NetMedia*>(l->get());
        const String& sfx = m->suffix();
        msg.addParam("media" + sfx, "yes");
        msg.addParam("formats" + sfx, m->formats());
        msg.addParam("transport" + sfx, m->transport());
        if (!m->mappings().null())
            msg.addParam("rtp_mapping" + sfx, m->mappings());
        // This name has no suffix, so other media must not write it.
        if (m->isAudio())
            msg.addParam("rtp_rfc2833", m->rfc2833());
        if (putPort)
            msg.addParam("rtp_port" + sfx, m->remotePort());
        for (ObjList* p = m->paramList().skipNull(); p; p = p->skipNext()) {
            const NamedString* param = static_cast<const NamedString*>(p->get());
            msg.addParam("sdp" + sfx + "_" + param->name(), *param);
        }
    }
}

bool isPrivateAddress(const char* host)
{
    if (!host)
        return false;
    const String h(host);
    if (h.startsWith("192.168.") || h.startsWith("169.254.") || h.startsWith("10."))
        return true;
    if (!h.startsWith("172."))
        return false;
    const char* p = host + 4;
    const int second = leadingNumber(p);
    return second >= 16 && second <= 31 && *p == '.';
}

} // namespace sips
