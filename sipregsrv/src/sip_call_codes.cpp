/*
 * Translates between the engine's words and SIP's: error names and status codes, DTMF signals and
 * their INFO bodies, tone methods, Reason headers and provisional answers. The functions keep no
 * state, so what depends on the call, such as the last RSeq or the default tone method, comes in
 * as an argument.
 */
#include "sipregsrv/sip_call_codes.h"

#include <telengine/Debug.h>
#include <telengine/TokenDict.h>

#include <cstring>

using namespace TelEngine;

namespace SIPS {

namespace {

// Searched from the top: a name maps to its first code and a code to its first name.
const TokenDict s_errors[] = {
    {"incomplete", 484}, {"noroute", 404},    {"Request Timeout", 408}, {"noroute", 604},   {"noconn", 503},
    {"noauth", 401},     {"nomedia", 415},    {"nocall", 481},          {"busy", 486},      {"busy", 600},
    {"noanswer", 487},   {"rejected", 406},   {"rejected", 606},        {"forbidden", 403}, {"Decline", 603},
    {"offline", 404},    {"congestion", 480}, {"failure", 500},         {"pending", 491},   {"looping", 483},
    {"loop", 482},       {nullptr, 0},
};

// Indexed by signal number, 0 to 16; the limits in dtmfChar() and dtmfSignal() must change
// together with its length.
const char s_dtmfChars[] = "0123456789*#ABCDF";

// Only signals that are not written as digits need an entry; dtmfSignal() reads the others as
// decimal numbers.
const TokenDict s_dtmfTokens[] = {
    {"*", 10}, {"#", 11}, {"A", 12}, {"B", 13}, {"C", 14}, {"D", 15}, {nullptr, 0},
};

String bodyText(const MimeBody& body)
{
    // The length is passed along because body data need not end in a null byte.
    const DataBlock& data = body.getBody();
    return String(reinterpret_cast<const char*>(data.data()), int(data.length()));
}

// The first line of a dtmf-relay body that reads "Signal=..." (any case); the
// bytes are read, so a part of a multipart body counts like a whole body.
int relaySignal(const MimeBody& body)
{
    String text = bodyText(body);
    unsigned start = 0;
    while (start < text.length()) {
        int end = text.find('\n', start);
        // With "Signal=5\nDuration=160", end is 8, the line is "Signal=5" and substr(7) leaves
        // "5", so the result is 5. A last line without a newline gives end -1 and runs to the end
        // of the text. The first Signal line decides, even if its value is no valid signal.
        String line = text.substr(int(start), end < 0 ? -1 : end - int(start));
        start = end < 0 ? text.length() : unsigned(end) + 1;
        String upper = line;
        upper.toUpper();
        if (upper.startsWith("SIGNAL="))
            return dtmfSignal(line.substr(7).trimBlanks());
    }
    return -1;
}

} // namespace

// A null or empty error gives defcode. For names listed twice the upper entry counts: "busy" gives
// 486, not 600, and "noroute" 404, not 604.
int sipCodeOf(const char* error, int defcode)
{
    return (error && *error) ? lookup(error, s_errors, defcode) : defcode;
}

const char* sipErrorOf(int code, const char* defname)
{
    return lookup(code, s_errors, defname);
}

const char* sipPhraseOf(int code, const char* defphrase)
{
    return lookup(code, SIPResponses, defphrase);
}

char dtmfChar(int index)
{
    return (index >= 0 && index <= 16) ? s_dtmfChars[index] : 0;
}

// "*" gives 10 and "D" 15 from the table, "16" gives 16 as a number; "17" and empty text give -1.
int dtmfSignal(const String& value)
{
    if (value.null())
        return -1;
    int signal = lookup(value.c_str(), s_dtmfTokens, -1);
    if (signal < 0)
        signal = value.toInteger(-1, 10);
    return (signal >= 0 && signal <= 16) ? signal : -1;
}

// True tells that the body is of a DTMF type, not that the signal is good: signal can still be -1,
// so callers must test both. On false signal is left as it was.
bool dtmfOfInfoBody(const MimeBody* body, int& signal)
{
    if (!body)
        return false;
    if (const MimeBody* relay = body->getFirst("application/dtmf-relay")) {
        signal = relaySignal(*relay);
        return true;
    }
    if (const MimeBody* plain = body->getFirst("application/dtmf")) {
        signal = dtmfSignal(bodyText(*plain));
        return true;
    }
    return false;
}

// A method named by the message wins over the defaults; with none recognised, infoDefault comes
// before inbandDefault, and RFC 2833 is what remains.
ToneRoute toneRoute(const String& method, bool infoDefault, bool inbandDefault)
{
    if (method == "info" || method == "sip-info")
        return ToneRoute::Info;
    if (method == "rfc2833")
        return ToneRoute::Rfc2833;
    if (method == "inband")
        return ToneRoute::RtpInband;
    if (infoDefault)
        return ToneRoute::Info;
    return inbandDefault ? ToneRoute::RtpInband : ToneRoute::Rfc2833;
}

int progressCode(const String& reason)
{
    if (reason == "forwarded")
        return 181;
    if (reason == "queued")
        return 182;
    return 183;
}

MimeHeaderLine* reasonHeader(int cause, const String& text)
{
    MimeHeaderLine* line = new MimeHeaderLine("Reason", "SIP");
    if (cause > 0)
        line->setParam("cause", String(cause).c_str());
    line->setParam("text", MimeHeaderLine::quote(text, true).c_str());
    return line;
}

// Code 486 goes out as cause=486, while 200 or 487 leaves only the text, since reasonHeader()
// omits a cause of 0.
MimeHeaderLine* byeReasonHeader(int code, const String& reason)
{
    if (reason.null())
        return nullptr;
    return reasonHeader((code >= 300 && code != 487) ? code : 0, reason);
}

// A plain 100 or a final answer is not processed. With lastRseq 5, an RSeq of 5 is a repeat and is
// dropped, as is 4, while 6 is processed, acknowledged by PRACK and returned in rseq for the
// caller to remember. Without RSeq or CSeq, or with reliable1xx off, the answer is processed
// without a PRACK.
ProvisionalCheck checkProvisional(const SIPMessage* answer, bool reliable1xx, int lastRseq)
{
    ProvisionalCheck check;
    if (!answer || answer->code < 101 || answer->code > 199)
        return check;
    const MimeHeaderLine* rseq = answer->getHeader("RSeq");
    if (!reliable1xx || !rseq || !answer->getHeader("CSeq")) {
        check.process = true;
        return check;
    }
    int value = rseq->toInteger(0, 10);
    if (value <= lastRseq) {
        if (value < lastRseq)
            Debug(DebugMild, "Not sending PRACK for RSeq %d < %d", value, lastRseq);
        return check;
    }
    check.process = check.prack = true;
    check.rseq = value;
    return check;
}

// From "Bob <sip:5@h>;x=1" this takes "sip:5@h"; a value without a closed pair of brackets comes
// back whole.
String bracketedUri(const String& value)
{
    int open = value.find('<');
    if (open >= 0) {
        int close = value.find('>', unsigned(open + 1));
        if (close > open)
            return value.substr(open + 1, close - open - 1);
    }
    return value;
}

} // namespace SIPS
