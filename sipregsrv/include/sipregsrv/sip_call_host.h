// What the calls and lines of the SIP server channel need of it: the SIP
// stack, transport parties, the "sip" driver whose mutex guards calls and
// lines, and the channel settings in force.
#ifndef SIPREGSRV_SIP_CALL_HOST_H
#define SIPREGSRV_SIP_CALL_HOST_H

#include <telengine/Driver.h>
#include <telengine/String.h>
#include <telengine/sip/sip.h>
#include <telengine/sip/socket.h>

namespace SIPS {

class YateSIPLine;

// The channel settings the calls read; the defaults are the values in force.
struct SipCallSettings {
    TelEngine::String realm = "FUMF_O";
    int maxForwards = 20;
    bool nat = false;
    bool progress = false;
    bool dtmfInband = false;
    bool dtmfInfo = false;
    bool rfc2833 = true;
    bool forwardSdp = true;
    TelEngine::String rtpLocalIp;
    bool rtpStart = false;
    bool multiRinging = false;
    bool refreshNoSdp = true;
    bool ignoreMissingAck = false;
    // [sip-t] isup: SIP-T ISUP bodies are decoded and built.
    bool isup = true;
    // [hacks] 1xx_change_formats: provisional answers may change the formats.
    bool changeFormats1xx = true;
    // Offered when a call names no audio formats.
    TelEngine::String audioFormats = "mulaw,alaw";
};

class SipCallHost {
public:
    virtual TelEngine::SIPEngine* sipEngine() = 0;
    // The driver the calls are channels of.
    virtual TelEngine::Driver* sipDriver() = 0;
    // Gives msg a transport party towards host:port, or towards its request
    // URI when host is empty, and the line's credentials when a line is
    // given; false when no party can be had.
    virtual bool makeParty(TelEngine::SIPMessage* msg, const TelEngine::String& host, int port,
                           const YateSIPLine* line) = 0;
    // The socket keep-alives of lines go out on; null while there is none.
    virtual TelEngine::Socket* sipSocket() = 0;
    virtual const SipCallSettings& callSettings() const = 0;
    // The registered address of the device registered as caller, for the
    // From of the calls it places through the station; false when it is
    // not registered or is the station itself.
    virtual bool callerAddress(const TelEngine::String& caller, TelEngine::String& addr) = 0;
    // Whether a request to host:port would come back to the station's own
    // SIP socket.
    virtual bool isOwnSocket(const TelEngine::String& host, int port) = 0;
    // Answers carry the far end's SDP text as it is (the station's mode
    // hook answers 0, as it always does on the device).
    virtual bool rawSdpAnswers() { return true; }

protected:
    ~SipCallHost() = default;
};

// Whether a datagram to host:port reaches a socket bound to boundAddr and
// boundPort (boundAddr empty when it is bound to every address).
bool reachesSocket(const TelEngine::String& host, int port, const TelEngine::String& boundAddr, int boundPort);

} // namespace SIPS

#endif
