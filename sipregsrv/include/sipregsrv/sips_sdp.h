// Media descriptions of the SIP server channel's calls: the payload tables,
// the parsing of a received SDP body and the writing of media into engine
// message parameters. The call channel is their user.
#ifndef SIPREGSRV_SIPS_SDP_H
#define SIPREGSRV_SIPS_SDP_H

#include <telengine/Message.h>
#include <telengine/NamedList.h>
#include <telengine/ObjList.h>
#include <telengine/TokenDict.h>
#include <telengine/sip/mime.h>

namespace sips {

// Format name -> RTP payload number (lookup by number finds the first row).
extern const TelEngine::TokenDict SIP_PAYLOAD_TABLE[];
// SDP encoding name -> RTP payload number.
extern const TelEngine::TokenDict SIP_RTPMAP_TABLE[];

// One media stream; the list's name is the media type, its parameters the
// stream's extra SDP attributes.
class NetMedia : public TelEngine::NamedList {
public:
    // A port below 0 leaves that port empty.
    NetMedia(const char* media, const char* transport, const char* formats, int rport = -1, int lport = -1);

    bool isAudio() const { return m_audio; }
    bool isModified() const { return m_modified; }
    void setModified(bool modified = true) { m_modified = modified; }
    const TelEngine::String& suffix() const { return m_suffix; }
    const TelEngine::String& transport() const { return m_transport; }
    const TelEngine::String& formats() const { return m_formats; }
    const TelEngine::String& format() const { return m_format; }
    const TelEngine::String& id() const { return m_id; }
    const TelEngine::String& remotePort() const { return m_rPort; }
    const TelEngine::String& localPort() const { return m_lPort; }
    const TelEngine::String& mappings() const { return m_mappings; }
    void mappings(const char* text) { m_mappings = text; }
    const TelEngine::String& rfc2833() const { return m_rfc2833; }
    void rfc2833(int payload);

    // A later SDP's formats and ports (a port below 0 is kept); true when changed.
    bool updateFromSdp(const TelEngine::String& formats, int rport = -1, int lport = -1);
    // The RTP module's answer ("rtpid", "localport", "format", "remoteport").
    void updateFromRtp(const TelEngine::Message& msg, bool pickFormat);
    void setParameter(const char* name, const char* value, bool append);

private:
    bool m_audio;
    bool m_modified = false;
    TelEngine::String m_suffix;
    TelEngine::String m_transport;
    TelEngine::String m_formats;
    TelEngine::String m_format;
    TelEngine::String m_id;
    TelEngine::String m_rPort;
    TelEngine::String m_lPort;
    TelEngine::String m_mappings;
    TelEngine::String m_rfc2833 = "false";
};

// The media of an SDP body (null when it has none); addr takes the
// connection address. Media of oldMedia that reappear are moved out of it
// and updated.
TelEngine::ObjList* parseSdpMedia(const TelEngine::MimeSdpBody& sdp, TelEngine::String& addr,
                                  TelEngine::ObjList* oldMedia = nullptr);
// Destroys a list parseSdpMedia gave, with its media.
void deleteMediaList(TelEngine::ObjList* media);
// "media", "formats", "transport", "rtp_mapping", "rtp_rfc2833", "rtp_port"
// and "sdp_<attribute>" of every media (with its suffix).
void putMediaParams(TelEngine::NamedList& msg, const TelEngine::ObjList* media, bool putPort);

// The SDP of a body (a multipart body's first SDP part): its text, empty when none.
TelEngine::String sdpText(const TelEngine::MimeBody* body);
// An SDP body of that text, sent as it is.
TelEngine::MimeSdpBody* sdpBody(const char* text);

// Whether a format is taken from and offered in SDP ([codecs]).
bool formatAccepted(const TelEngine::String& name);

bool isPrivateAddress(const char* host);
inline bool isPublicAddress(const char* host)
{
    return !isPrivateAddress(host);
}

} // namespace sips

#endif
