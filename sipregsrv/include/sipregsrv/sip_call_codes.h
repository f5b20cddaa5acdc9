// What the call channel's SIP side and the engine side tell each other in
// words: error names and SIP codes, DTMF signals, provisional codes, the
// Reason header of a BYE or CANCEL, and which provisional answers count.
#ifndef SIPREGSRV_SIP_CALL_CODES_H
#define SIPREGSRV_SIP_CALL_CODES_H

#include <telengine/String.h>
#include <telengine/sip/sip.h>

namespace SIPS {

// The SIP code of an engine error name (the first the table gives), or defcode.
int sipCodeOf(const char* error, int defcode);
// The engine error name of a SIP code (the first the table gives), or defname.
const char* sipErrorOf(int code, const char* defname = nullptr);
// The reason phrase of a SIP code, or defphrase when the stack knows none.
const char* sipPhraseOf(int code, const char* defphrase = nullptr);

// The 17 DTMF characters "0123456789*#ABCDF" by index; 0 outside 0..16.
char dtmfChar(int index);
// A received signal value: "*", "#", "A".."D" or a decimal number; -1 when
// it names no DTMF character.
int dtmfSignal(const TelEngine::String& value);
// The signal an INFO body carries: application/dtmf-relay ("Signal=" line)
// or application/dtmf, also as parts of a multipart body. -1 for a body of
// those types without a usable signal; false when the body is of neither type.
bool dtmfOfInfoBody(const TelEngine::MimeBody* body, int& signal);

// How a tone is sent when the tone's message names method.
enum class ToneRoute {
    Info,      // SIP INFO, one per character
    Rfc2833,   // RTP telephone events
    RtpInband, // RTP, generated into the audio when a tone source takes it
};
ToneRoute toneRoute(const TelEngine::String& method, bool infoDefault, bool inbandDefault);

// The provisional code for a call.progress whose "reason" is reason.
int progressCode(const TelEngine::String& reason);

// A Reason header "SIP;cause=N;text=\"...\"": the cause only when given.
TelEngine::MimeHeaderLine* reasonHeader(int cause, const TelEngine::String& text);
// The Reason of a BYE: cause only for a code of 300 or more other than 487;
// null without a reason text.
TelEngine::MimeHeaderLine* byeReasonHeader(int code, const TelEngine::String& reason);

// Reliable provisional answers: whether a received 1xx is to be processed,
// and whether it asks for a PRACK (then rseq is its RSeq).
struct ProvisionalCheck {
    bool process = false;
    bool prack = false;
    int rseq = 0;
};
ProvisionalCheck checkProvisional(const TelEngine::SIPMessage* answer, bool reliable1xx, int lastRseq);

// The text between '<' and '>' of a header value of that form, else the whole value.
TelEngine::String bracketedUri(const TelEngine::String& value);

} // namespace SIPS

#endif
