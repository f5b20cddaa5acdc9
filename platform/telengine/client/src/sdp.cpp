/*
 * Turns SDP text into an SdpSession and back, and settles streams and codecs between an offer and
 * the local settings. parseSdp reads line by line, where an m= line opens a stream that later c=
 * and a= lines fill in. makeOffer and makeAnswer build a session from SdpSettings; the answer
 * reuses the format entries of the offer, so the other side's payload numbers hold. buildSdp
 * writes a session as text, and formatNames and formatList list the codecs of one stream. Calls
 * share no state beyond constant tables.
 */
#include <telengine/client/sdp.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <strings.h>

namespace TelEngine {
namespace {

struct StaticFormat {
    int payload;
    const char* name;
    int rate;
};

// These payload numbers have a fixed meaning in RTP, so an m= line may list them without an
// rtpmap. staticFormat looks up by number, namedFormat by name.
const StaticFormat kStaticFormats[] = {
    {0, "PCMU", 8000}, {3, "GSM", 8000}, {4, "G723", 8000}, {8, "PCMA", 8000}, {9, "G722", 8000}, {18, "G729", 8000},
};

// Used when the configured audio format is not in the table above.
constexpr int kDynamicAudioPayload = 97;
// Fallback codecs in order of preference, placed after the configured one by audioPreference.
const char* const kAudioCodecs[] = {"PCMU", "PCMA"};
constexpr const char* kTelephoneEvent = "telephone-event";

bool sameName(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// The encoding name of an engine format name ("mulaw" is PCMU).
std::string encodingName(const std::string& format)
{
    if (sameName(format, "mulaw"))
        return "PCMU";
    if (sameName(format, "alaw"))
        return "PCMA";
    return format;
}

// A number outside the table keeps name and rate at their defaults until an rtpmap line supplies
// them through parseAttribute.
SdpFormat staticFormat(int payload)
{
    SdpFormat f;
    f.payload = payload;
    for (const StaticFormat& s : kStaticFormats) {
        if (s.payload == payload) {
            f.name = s.name;
            f.rate = s.rate;
        }
    }
    return f;
}

// A name found in the table takes its fixed number and dynamicPayload is ignored: "pcma" gives
// payload 8 whatever was passed.
SdpFormat namedFormat(const std::string& name, int dynamicPayload)
{
    for (const StaticFormat& s : kStaticFormats) {
        if (sameName(name, s.name))
            return staticFormat(s.payload);
    }
    SdpFormat f;
    f.payload = dynamicPayload;
    f.name = name;
    f.rate = sameName(name, kTelephoneEvent) ? 8000 : 90000;
    // Events 0 to 15 are the DTMF digits and 16 is the hook flash.
    if (sameName(name, kTelephoneEvent))
        f.fmtp = "0-16";
    return f;
}

// The whole text must be a number within min and max: "5060x" fails because parsing stops at the
// x. On failure out is left alone.
bool parseNumber(const std::string& text, long min, long max, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // An overflowing number needs no errno check, since strtol clamps it to the limits of long,
    // which lie outside the ranges used here.
    if (*end || value < min || value > max)
        return false;
    out = value;
    return true;
}

bool parseUnsigned64(const std::string& text, uint64_t& out)
{
    // Digits are checked first because strtoull would accept a minus sign and wrap the value
    // round.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// "IN IP4 addr" of a c= line.
bool parseConnection(const std::string& value, std::string& addr)
{
    std::vector<std::string> w = words(value);
    if (w.size() < 3 || w[0] != "IN" || (w[1] != "IP4" && w[1] != "IP6"))
        return false;
    // A multicast address may carry "/ttl"; only the part before the slash is kept. Without a
    // slash, find gives npos and substr takes the whole word.
    addr = w[2].substr(0, w[2].find('/'));
    return true;
}

// Needs type, port, protocol and at least one payload number. "audio 4000/2 RTP/AVP 0 8" gives
// port 4000 with PCMU and PCMA. A failure can leave m half filled, so the caller must discard it.
bool parseMediaLine(const std::string& value, SdpMedia& m)
{
    std::vector<std::string> w = words(value);
    long port;
    if (w.size() < 4 || !parseNumber(w[1].substr(0, w[1].find('/')), 0, 65535, port))
        return false;
    m.type = w[0];
    m.port = int(port);
    m.proto = w[2];
    for (size_t i = 3; i < w.size(); ++i) {
        long payload;
        if (!parseNumber(w[i], 0, 127, payload))
            return false;
        m.formats.push_back(staticFormat(int(payload)));
    }
    return true;
}

// The pointer leads into m.formats and is valid only until that vector changes.
SdpFormat* findPayload(SdpMedia& m, int payload)
{
    for (SdpFormat& f : m.formats) {
        if (f.payload == payload)
            return &f;
    }
    return nullptr;
}

bool isDirection(const std::string& value)
{
    return value == "sendrecv" || value == "sendonly" || value == "recvonly" || value == "inactive";
}

// The direction an answer gives a stream offered with direction.
std::string mirrored(const std::string& direction)
{
    // "sendrecv" and "inactive" are their own mirror and pass through unchanged.
    if (direction == "sendonly")
        return "recvonly";
    if (direction == "recvonly")
        return "sendonly";
    return direction;
}

// a=rtpmap:PT name/rate[/channels], a=fmtp:PT params and the direction
bool parseAttribute(const std::string& value, SdpMedia& m)
{
    if (isDirection(value)) {
        m.direction = value;
        return true;
    }
    bool rtpmap = value.compare(0, 7, "rtpmap:") == 0;
    bool fmtp = value.compare(0, 5, "fmtp:") == 0;
    // Unknown attributes are accepted and ignored, so they do not fail the parse.
    if (!rtpmap && !fmtp)
        return true;
    size_t start = rtpmap ? 7 : 5;
    // For "rtpmap:97 H264/90000" start is 7 and the space is at 9, which gives payload 97 and
    // leaves "H264/90000" as the rest.
    size_t space = value.find(' ', start);
    long payload;
    if (space == std::string::npos || !parseNumber(value.substr(start, space - start), 0, 127, payload))
        return false;
    SdpFormat* f = findPayload(m, int(payload));
    // An attribute for a payload that the m= line did not list is skipped, not treated as an
    // error.
    if (!f)
        return true;
    std::string rest = value.substr(space + 1);
    if (fmtp) {
        f->fmtp = rest;
        return true;
    }
    size_t slash = rest.find('/');
    long rate = 0;
    if (slash == std::string::npos || rest.empty() || slash == 0)
        return false;
    std::string rateText = rest.substr(slash + 1);
    // The rate ends at a second slash: "opus/48000/2" gives 48000 and the channel count is
    // dropped.
    if (!parseNumber(rateText.substr(0, rateText.find('/')), 1, 10000000, rate))
        return false;
    f->name = rest.substr(0, slash);
    f->rate = int(rate);
    return true;
}

// The first entry with a name wins, so the order of calls sets the order of preference. Nameless
// formats are dropped.
void addFormat(SdpMedia& m, const SdpFormat& f)
{
    if (!f.name.empty() && !m.find(f.name.c_str()))
        m.formats.push_back(f);
}

} // namespace

// Gives the first match regardless of case. The pointer leads into formats and does not outlive
// it.
const SdpFormat* SdpMedia::find(const char* name) const
{
    for (const SdpFormat& f : formats) {
        if (sameName(f.name, name))
            return &f;
    }
    return nullptr;
}

// Everything but telephone-event counts as a codec, payloads without a known name included. The
// pointers are valid while formats is unchanged.
std::vector<const SdpFormat*> SdpMedia::codecs() const
{
    std::vector<const SdpFormat*> out;
    for (const SdpFormat& f : formats) {
        if (!sameName(f.name, kTelephoneEvent))
            out.push_back(&f);
    }
    return out;
}

const SdpMedia* SdpSession::find(const char* type) const
{
    for (const SdpMedia& m : media) {
        if (m.type == type)
            return &m;
    }
    return nullptr;
}

// A stream's own c= address overrides the session's. The result refers into the session or m, so
// it must not outlive them.
const std::string& SdpSession::mediaAddr(const SdpMedia& m) const
{
    return m.addr.empty() ? addr : m.addr;
}

// The stream's direction goes before the session's; with neither, SDP's default "sendrecv"
// applies.
std::string SdpSession::mediaDirection(const SdpMedia& m) const
{
    if (!m.direction.empty())
        return m.direction;
    return direction.empty() ? std::string("sendrecv") : direction;
}

// Returns false on a malformed line it understands or without "v=0"; line types it does not use
// are skipped. out is written only on success, because the work is done in a local session.
bool parseSdp(const char* text, size_t len, SdpSession& out)
{
    if (!text)
        return false;
    SdpSession sdp;
    std::istringstream in(std::string(text, len));
    bool sawVersion = false;
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed, so removing the carriage return lets both line endings
        // through.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.size() < 2 || line[1] != '=')
            return false;
        std::string value = line.substr(2);
        // Null until the first m= line, which is how c= and a= lines are told apart as session or
        // stream lines. The 'm' case must use media.back() instead, since emplace_back can move
        // the vector and leave m dangling.
        SdpMedia* m = sdp.media.empty() ? nullptr : &sdp.media.back();
        switch (line[0]) {
        case 'v': sawVersion = value == "0"; break;
        case 'o': {
            std::vector<std::string> w = words(value);
            // The o= line has six fields, of which only the session id and version are kept.
            if (w.size() < 6 || !parseUnsigned64(w[1], sdp.id) || !parseUnsigned64(w[2], sdp.version))
                return false;
            break;
        }
        case 'c':
            if (!parseConnection(value, m ? m->addr : sdp.addr))
                return false;
            break;
        case 'm':
            sdp.media.emplace_back();
            if (!parseMediaLine(value, sdp.media.back()))
                return false;
            break;
        case 'a':
            if (m && !parseAttribute(value, *m))
                return false;
            // At session level the direction is the one attribute kept; mediaDirection falls back
            // to it.
            if (!m && isDirection(value))
                sdp.direction = value;
            break;
        default: break;
        }
    }
    if (!sawVersion)
        return false;
    out = std::move(sdp);
    return true;
}

std::string buildSdp(const SdpSession& sdp)
{
    std::ostringstream out;
    out << "v=0\r\n"
        << "o=- " << sdp.id << ' ' << sdp.version << " IN IP4 " << sdp.addr << "\r\n"
        << "s=-\r\n"
        << "c=IN IP4 " << sdp.addr << "\r\n"
        << "t=0 0\r\n";
    // These must stay before the first m= line, or a reader would take them as part of a stream.
    for (const std::string& line : sdp.extra)
        out << line << "\r\n";
    for (const SdpMedia& m : sdp.media) {
        out << "m=" << m.type << ' ' << m.port << ' ' << m.proto;
        for (const SdpFormat& f : m.formats)
            out << ' ' << f.payload;
        out << "\r\n";
        // A stream at the session's address needs no c= line of its own.
        if (!m.addr.empty() && m.addr != sdp.addr)
            out << "c=IN IP4 " << m.addr << "\r\n";
        for (const SdpFormat& f : m.formats) {
            out << "a=rtpmap:" << f.payload << ' ' << f.name << '/' << f.rate << "\r\n";
            if (!f.fmtp.empty())
                out << "a=fmtp:" << f.payload << ' ' << f.fmtp << "\r\n";
        }
        // A stream with port 0 is refused or switched off, so no direction is written for it.
        if (m.port)
            out << "a=" << (m.direction.empty() ? "sendrecv" : m.direction) << "\r\n";
    }
    return out.str();
}

namespace {

// Splits the text into lines and strips their endings, since buildSdp adds its own. Lines not of
// the form "x=value" are dropped.
void addExtra(SdpSession& sdp, const std::string& extra)
{
    std::istringstream in(extra);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line[1] == '=')
            sdp.extra.push_back(line);
    }
}

SdpSession emptySession(const SdpSettings& local, uint64_t id, uint64_t version)
{
    SdpSession sdp;
    sdp.id = id;
    sdp.version = version;
    sdp.addr = local.localAddr;
    addExtra(sdp, local.extra);
    return sdp;
}

// Audio names of ours, preferred first.
std::vector<std::string> audioPreference(const SdpSettings& local)
{
    // The configured format comes first and is not repeated: "alaw" gives PCMA, PCMU; "g722" gives
    // g722, PCMU, PCMA; an empty setting gives PCMU, PCMA.
    std::vector<std::string> names;
    if (!local.audioFormat.empty())
        names.push_back(encodingName(local.audioFormat));
    for (const char* codec : kAudioCodecs) {
        if (names.empty() || !sameName(names.front(), codec))
            names.push_back(codec);
    }
    return names;
}

std::string videoName(const SdpSettings& local)
{
    return local.videoFormat.empty() ? std::string("H264") : local.videoFormat;
}

} // namespace

// Audio is always offered, video only with a local video port above 0. With "alaw" configured the
// audio payloads are 8, 0 and then the events.
SdpSession makeOffer(const SdpSettings& local, uint64_t id, uint64_t version)
{
    SdpSession sdp = emptySession(local, id, version);
    SdpMedia audio;
    audio.type = "audio";
    audio.port = local.audioPort;
    for (const std::string& name : audioPreference(local))
        addFormat(audio, namedFormat(name, kDynamicAudioPayload));
    // Added last so that events do not stand before a codec in the preference order.
    addFormat(audio, namedFormat(kTelephoneEvent, kTelephoneEventPayload));
    sdp.media.push_back(audio);
    if (local.videoPort > 0) {
        SdpMedia video;
        video.type = "video";
        video.port = local.videoPort;
        addFormat(video, namedFormat(videoName(local), kVideoPayload));
        sdp.media.push_back(video);
    }
    return sdp;
}

// Gives one stream for each offered stream in the same order, refused ones included, because the
// two sides pair streams by position.
SdpSession makeAnswer(const SdpSession& offer, const SdpSettings& local, uint64_t id, uint64_t version)
{
    SdpSession sdp = emptySession(local, id, version);
    for (const SdpMedia& offered : offer.media) {
        SdpMedia m;
        m.type = offered.type;
        m.proto = offered.proto;
        m.direction = mirrored(offer.mediaDirection(offered));
        std::vector<std::string> names;
        // A stream offered with port 0, or of another type, gets no names here and so ends in the
        // refusal below.
        if (offered.type == "audio" && offered.port) {
            m.port = local.audioPort;
            names = audioPreference(local);
        } else if (offered.type == "video" && offered.port && local.videoPort > 0) {
            m.port = local.videoPort;
            names.push_back(videoName(local));
        }
        for (const std::string& name : names) {
            // The entry is copied from the offer with its payload number and fmtp, but in our
            // order: an offer of 0 8 with PCMA preferred is answered 8 0.
            if (const SdpFormat* f = offered.find(name.c_str()))
                addFormat(m, *f);
        }
        // Events are timed by the audio codec's clock: only those at its rate are of use.
        if (m.type == "audio" && !m.formats.empty()) {
            // The list is walked here because find() would stop at the first telephone-event, and
            // an offer can hold several at different rates.
            for (const SdpFormat& f : offered.formats) {
                if (sameName(f.name, kTelephoneEvent) && f.rate == m.formats.front().rate) {
                    m.formats.push_back(f);
                    break;
                }
            }
        }
        if (m.codecs().empty()) {
            // Refused: port 0 with the first offered format, as RFC 3264 wants.
            m.port = 0;
            m.formats.clear();
            if (!offered.formats.empty())
                m.formats.push_back(offered.formats.front());
        }
        sdp.media.push_back(m);
    }
    return sdp;
}

// Fills eight slots of 16 bytes. Copying at most 15 characters over the zeroed array leaves each
// slot terminated, with longer names cut. A null or refused stream gives all zeros.
void formatNames(const SdpMedia* m, char (&names)[128])
{
    std::memset(names, 0, sizeof(names));
    if (!m || !m->port)
        return;
    std::vector<const SdpFormat*> codecs = m->codecs();
    for (size_t i = 0; i < codecs.size() && i < 8; ++i)
        std::strncpy(names + 16 * i, codecs[i]->name.c_str(), 15);
}

// Joins the slots up to the first empty one, as in "PCMA,PCMU"; a null or refused stream gives an
// empty list.
String formatList(const SdpMedia* m)
{
    char names[128];
    formatNames(m, names);
    String list;
    for (int i = 0; i < 8 && names[16 * i]; ++i) {
        if (i)
            list << ",";
        list << String(names + 16 * i, int(strnlen(names + 16 * i, 16)));
    }
    return list;
}

} // namespace TelEngine
