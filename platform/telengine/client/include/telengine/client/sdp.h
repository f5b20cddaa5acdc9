// SDP of the client's calls (RFC 4566 subset): offers built from the
// call's settings, answers to offers, and the parts of a peer's SDP the
// client reads (media addresses, ports, formats, version).
#pragma once

#include <telengine/String.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TelEngine {

struct SdpFormat {
    int payload = -1;
    std::string name; // encoding name as in rtpmap ("PCMU", "telephone-event")
    int rate = 0;
    std::string fmtp;
};

struct SdpMedia {
    std::string type; // "audio", "video"
    int port = 0;     // 0: the stream is refused
    std::string proto = "RTP/AVP";
    std::string addr; // media-level connection address, empty when none
    std::vector<SdpFormat> formats;
    // "sendrecv", "sendonly", "recvonly" or "inactive"; empty when the
    // stream gives none (the session's, else sendrecv).
    std::string direction;

    const SdpFormat* find(const char* name) const;
    // Formats other than telephone-event, in the order given.
    std::vector<const SdpFormat*> codecs() const;
};

struct SdpSession {
    uint64_t id = 0;
    uint64_t version = 0;
    std::string addr;      // session-level connection address
    std::string direction; // session-level direction attribute, empty when none
    std::vector<SdpMedia> media;
    std::vector<std::string> extra; // further session lines, written as given

    const SdpMedia* find(const char* type) const;
    // The connection address of a media stream (its own or the session's).
    const std::string& mediaAddr(const SdpMedia& m) const;
    // The direction of a media stream (its own, the session's, else sendrecv).
    std::string mediaDirection(const SdpMedia& m) const;
};

// What the station offers or accepts for a call.
struct SdpSettings {
    std::string localAddr;
    int audioPort = 0;
    int videoPort = 0;       // 0: no video
    std::string audioFormat; // preferred audio format ("PCMU", "PCMA"; also "mulaw", "alaw")
    std::string videoFormat; // video format ("H264")
    std::string extra;       // extra session lines, separated by line breaks
};

constexpr int kTelephoneEventPayload = 101;
constexpr int kVideoPayload = 96;

// Parses an SDP body; false (and out unchanged) when it is malformed.
bool parseSdp(const char* text, size_t len, SdpSession& out);
std::string buildSdp(const SdpSession& sdp);

// An offer: audio (preferred format first, then PCMU and PCMA, then
// telephone-event) and, with a video port, video.
SdpSession makeOffer(const SdpSettings& local, uint64_t id, uint64_t version);
// The answer to offer (RFC 3264): the formats of ours it offers (with its
// payload numbers, preferred first), telephone-event only at the clock rate
// of the chosen audio codec, each stream's direction mirrored, streams with
// none in common refused (port 0).
SdpSession makeAnswer(const SdpSession& offer, const SdpSettings& local, uint64_t id, uint64_t version);

// Writes up to 8 format names of m (16 bytes each, NUL-padded) into names;
// none for a refused stream (port 0).
void formatNames(const SdpMedia* m, char (&names)[128]);
// The same names as one comma-separated text.
String formatList(const SdpMedia* m);

} // namespace TelEngine
