// SIP wire format: splitting of a datagram into start line, header lines and
// body, with the syntax checks a message must pass before the stack uses it.
// Works on views into the caller's buffer; only std types.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TelEngine {
namespace SipWire {

// Largest datagram the stack accepts (the UDP payload limit).
constexpr size_t MaxMessage = 65507;
// Most header lines one message may carry.
constexpr size_t MaxHeaders = 512;

enum class Error {
    None = 0,
    Empty,         // nothing but line breaks
    Binary,        // NUL or other control bytes in the head
    TooLarge,      // over MaxMessage or MaxHeaders
    StartLine,     // malformed request or status line
    Version,       // not a SIP/x.y version text
    HeaderSyntax,  // a header line without a valid name and colon
    NoHeaderEnd,   // the empty line after the headers is missing
    ContentLength, // unreadable, repeated with other values, or beyond the data
    MissingHeader, // Via, From, To, Call-ID or CSeq missing
    CSeq,          // CSeq number or method invalid
    MaxForwards,   // Max-Forwards not a number of 0..255
};

const char* errorText(Error e);

// What the stack needs to know of a header name, compact forms included.
enum HeaderKind : unsigned {
    KindList = 1,  // comma-separated values are separate header lines
    KindPlain = 2, // no ';' parameters
    KindAuth = 4,  // authentication parameters after a scheme
    KindVia = 8,
    KindFrom = 16,
    KindTo = 32,
    KindCallId = 64,
    KindCSeq = 128,
    KindLength = 256,
    KindType = 512,
    KindMaxForwards = 1024,
};
unsigned headerKind(std::string_view name);

struct Header {
    std::string_view name; // as received (compact forms kept)
    std::string_view raw;  // value as received, may hold folded line breaks
    unsigned kind;         // headerKind() of the name
    bool folded;           // raw spans continuation lines
    // The value unfolded and trimmed (views raw unless folded).
    std::string_view value(std::string& scratch) const;
};

struct Parsed {
    bool answer = false;
    std::string_view method; // request method, or the CSeq method of an answer
    std::string_view uri;
    std::string_view version;
    std::string_view reason;
    int code = 0;
    unsigned long cseq = 0;
    std::vector<Header> headers;
    std::string_view body;
    Error error = Error::None;
};

// Parses one datagram. Leading line breaks (keep-alives) are skipped.
// Returns false and sets out.error when the message must be refused.
bool parse(const char* buf, size_t len, Parsed& out);

// Header value with folded lines and surrounding blanks turned into single
// spaces / trimmed.
std::string unfold(std::string_view raw);
// The same, without copying when the value is not folded: the result views
// raw, or scratch when the value had to be rebuilt.
std::string_view unfold(std::string_view raw, std::string& scratch);

// Full header name of a compact form (one letter), or the name itself.
std::string_view fullName(std::string_view name);
// Header names equal without regard to case, compact forms included.
bool sameName(std::string_view a, std::string_view b);
bool equalNoCase(std::string_view a, std::string_view b);

// Headers whose comma-separated values are separate header lines.
bool isListHeader(std::string_view name);
// Headers whose value has no ';' parameters of its own.
bool isPlainHeader(std::string_view name);
// Authentication headers (comma-separated parameters after a scheme).
bool isAuthHeader(std::string_view name);

// Offset of sep at or after offs, outside quotes and angle brackets; npos when none.
size_t findTopLevel(std::string_view str, char sep, size_t offs = 0);
// Splits at commas outside quotes and angle brackets; pieces trimmed.
void splitList(std::string_view value, std::vector<std::string_view>& out);

struct Param {
    std::string_view name;
    std::string_view value;
    bool hasValue = false;
};
std::string_view trim(std::string_view s);

// One piece of a parameter list: "name", "name=value", names and values trimmed.
Param readParam(std::string_view piece);

// Calls each(Param) for the parameters of "p1=v1;p2" (or "a=b, c=d" with sep
// ','), split at sep outside quotes and <>; empty pieces are skipped.
template <class Each> void forEachParam(std::string_view list, char sep, Each&& each)
{
    for (size_t start = 0;;) {
        size_t rel = findTopLevel(list.substr(start), sep);
        size_t stop = rel == std::string_view::npos ? list.size() : start + rel;
        std::string_view piece = trim(list.substr(start, stop - start));
        // A parameter without a name is kept, so that no text is lost.
        if (!piece.empty())
            each(readParam(piece));
        if (rel == std::string_view::npos)
            return;
        start = stop + 1;
    }
}

} // namespace SipWire
} // namespace TelEngine
