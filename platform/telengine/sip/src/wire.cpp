/*
 * Turns one datagram into a Parsed whose views point into the caller's buffer, so that buffer must
 * outlive the result. parse() runs in two passes: the first cuts the head into lines with
 * lineEnd(), checks the start line and records the headers with their kind; the second uses those
 * kinds to check the mandatory headers and to size the body. Lookup tables built at start-up serve
 * the name checks, and word-wise scans find line ends and separators. The list and parameter
 * helpers all rest on findTopLevel(), which knows quotes and angle brackets.
 */
#include "wire.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace TelEngine {
namespace SipWire {

namespace {

inline char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One flag for each byte value: ASCII letters, digits and the ten marks below are token
// characters. The slash is not among them, so a method can't look like "SIP/2.0".
struct TokenTable {
    bool chars[256] = {};
    TokenTable()
    {
        for (int c = 0; c < 256; c++)
            chars[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char* p = "-.!%*_+`'~"; *p; ++p)
            chars[(unsigned char)*p] = true;
    }
};
const TokenTable s_token;

inline bool isTokenChar(char c)
{
    return s_token.chars[(unsigned char)c];
}

bool isToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Reads an unsigned decimal number that fills the whole view.
bool readNumber(std::string_view s, unsigned long long limit, unsigned long long& out)
{
    // The length cap only bounds leading zeros; the value itself is bounded by limit.
    if (s.empty() || s.size() > 20)
        return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        v = v * 10 + unsigned(c - '0');
        // Checked after each digit, so v can't grow far enough to overflow with the small limits
        // used here. With limit 255, "256" goes 2, 25, 256 and is refused, while "0070" gives 70.
        if (v > limit)
            return false;
    }
    out = v;
    return true;
}

struct Compact {
    char letter;
    const char* name;
};
const Compact s_compact[] = {
    {'a', "Accept-Contact"},
    {'b', "Referred-By"},
    {'c', "Content-Type"},
    {'d', "Request-Disposition"},
    {'e', "Content-Encoding"},
    {'f', "From"},
    {'i', "Call-ID"},
    {'j', "Reject-Contact"},
    {'k', "Supported"},
    {'l', "Content-Length"},
    {'m', "Contact"},
    {'n', "Identity-Info"},
    {'o', "Event"},
    {'r', "Refer-To"},
    {'s', "Subject"},
    {'t', "To"},
    {'u', "Allow-Events"},
    {'v', "Via"},
    {'x', "Session-Expires"},
    {'y', "Identity"},
};

struct Kind {
    const char* name;
    unsigned kind;
    // Computed from name, so it must stay declared after it: members are initialised in
    // declaration order.
    size_t len = std::strlen(name);
};
// Names must be in lower case and begin with a letter, because KindChains indexes by name[0] - 'a'
// and headerKind() lowers only the name it is asked about. A header not listed here has kind 0.
const Kind s_kinds[] = {
    {"via", KindList | KindVia},
    {"route", KindList},
    {"record-route", KindList},
    {"contact", KindList},
    {"from", KindFrom},
    {"to", KindTo},
    {"call-id", KindPlain | KindCallId},
    {"cseq", KindPlain | KindCSeq},
    {"content-length", KindPlain | KindLength},
    {"content-type", KindType},
    {"max-forwards", KindPlain | KindMaxForwards},
    {"www-authenticate", KindAuth},
    {"proxy-authenticate", KindAuth},
    {"authorization", KindAuth},
    {"proxy-authorization", KindAuth},
    {"user-agent", KindPlain},
    {"server", KindPlain},
    {"subject", KindPlain},
    {"date", KindPlain},
    {"expires", KindPlain},
    {"min-expires", KindPlain},
    {"allow", KindPlain},
    {"supported", KindPlain},
    {"require", KindPlain},
    {"proxy-require", KindPlain},
    {"unsupported", KindPlain},
    {"organization", KindPlain},
    {"priority", KindPlain},
    {"rseq", KindPlain},
    {"rack", KindPlain},
    {"timestamp", KindPlain},
    {"warning", KindPlain},
    {"mime-version", KindPlain},
    {"content-encoding", KindPlain},
    {"content-language", KindPlain},
    {"allow-events", KindPlain},
    {"in-reply-to", KindPlain},
    {"authentication-info", KindPlain},
};

// s_kinds chained by first letter, so that a lookup compares only the names
// that begin like the one asked for.
struct KindChains {
    static constexpr int kCount = int(sizeof(s_kinds) / sizeof(s_kinds[0]));
    int first[26];
    int next[kCount];
    KindChains()
    {
        for (int& f : first)
            f = -1;
        // Filling from the back leaves each chain in table order: for 'c' it starts at "contact",
        // then "call-id", then "cseq". An index of -1 ends a chain.
        for (int i = kCount - 1; i >= 0; i--) {
            int letter = s_kinds[i].name[0] - 'a';
            next[i] = first[letter];
            first[letter] = i;
        }
    }
};
// Reads s_kinds while it is built, so it must stay defined below that table.
const KindChains s_kindChains;

constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;

// The word scans below take the lowest byte of a loaded word as the first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word scans need little-endian loads");

inline uint64_t loadWord(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The high bit of each byte of w that is c. Bits above the lowest one set
// may be wrong, the lowest one marks the first such byte exactly.
inline uint64_t bytesEqual(uint64_t w, char c)
{
    // The xor turns bytes equal to c into zero. Subtracting one from a zero byte borrows and sets
    // its high bit, and ~x drops bytes whose high bit was set already. The borrow can also mark a
    // 0x01 byte just above: searching for ':' in ":;" marks both, but the lower mark is right.
    uint64_t x = w ^ (kOnes * (unsigned char)c);
    return (x - kOnes) & ~x & kHighs;
}

// The same for bytes below limit (at most 0x80).
inline uint64_t bytesBelow(uint64_t w, unsigned char limit)
{
    // ~w drops bytes of 0x80 and up, so UTF-8 text is not taken for control bytes.
    return (w - kOnes * limit) & ~w & kHighs;
}

// Offset in its word of the byte that the lowest bit of mask marks.
inline size_t firstMarked(uint64_t mask)
{
    // A mark is bit 7 of its byte: for the third byte that is bit 23, and 23 / 8 gives offset 2.
    // The mask must not be zero, for which the builtin is undefined.
    return size_t(__builtin_ctzll(mask)) / 8;
}

// Offset of the first byte at or after i that is a, b, c or d (n when none),
// sixteen or eight bytes at a time.
inline size_t skipWords(const char* s, size_t i, size_t n, char a, char b, char c, char d)
{
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    // Needs i <= n, or the unsigned difference would wrap and the load would run past the text.
    for (; n - i >= 16; i += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                   _mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, vd)));
        // The mask has one bit for each byte, so its lowest set bit is the offset itself, with no
        // division.
        if (int m = _mm_movemask_epi8(hit))
            return i + size_t(__builtin_ctz(unsigned(m)));
    }
#endif
    for (; n - i >= 8; i += 8) {
        uint64_t w = loadWord(s + i);
        // A false mark lies above a true one in its own mask, so the lowest bit of the four
        // combined is still exact.
        uint64_t m = bytesEqual(w, a) | bytesEqual(w, b) | bytesEqual(w, c) | bytesEqual(w, d);
        if (m)
            return i + firstMarked(m);
    }
    // Fewer than eight bytes are left here, and loading a whole word would read past the end.
    while (i < n && s[i] != a && s[i] != b && s[i] != c && s[i] != d)
        i++;
    return i;
}

// The first byte at or after p below 0x20 (the tab included) or 0x7f; end when none.
const char* controlOrTab(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    for (; end - p >= 16; p += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The unsigned minimum with 0x1f leaves a byte unchanged just when it is 0x1f or less.
        // SSE2's own byte ordering compares are signed and would count bytes from 0x80 up as
        // small.
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(w, below), w), _mm_cmpeq_epi8(w, del));
        if (int m = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(m));
    }
#endif
    for (; end - p >= 8; p += 8) {
        uint64_t w = loadWord(p);
        uint64_t m = bytesBelow(w, 0x20) | bytesEqual(w, 0x7f);
        if (m)
            return p + firstMarked(m);
    }
    while (p < end && (unsigned char)*p >= 0x20 && *p != 0x7f)
        p++;
    return p;
}

// Line end at or after p (CRLF or a bare LF): returns the position of the
// line break and sets next to the following line (end when there is none).
// Null when the line holds a control byte (the tab is allowed).
const char* lineEnd(const char* p, const char* end, const char*& next)
{
    const char* q = controlOrTab(p, end);
    // Tabs stop the scan like other control bytes, so the search is resumed behind each one.
    while (q < end && *q == '\t')
        q = controlOrTab(q + 1, end);
    if (q == end) {
        next = end;
        return end;
    }
    if (*q == '\n') {
        next = q + 1;
        return q;
    }
    // A CR counts only together with its LF; alone, or as the last byte of the data, it falls
    // through to the null return.
    if (*q == '\r' && q + 1 < end && q[1] == '\n') {
        next = q + 2;
        return q;
    }
    return nullptr;
}

bool parseStartLine(std::string_view line, Parsed& out)
{
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos)
        return false;
    std::string_view first = line.substr(0, sp1);
    std::string_view rest = line.substr(sp1 + 1);
    auto validVersion = [](std::string_view v) {
        if (v.size() < 7 || !equalNoCase(v.substr(0, 4), "SIP/"))
            return false;
        // The text between "SIP/" and the end must be digits around one dot with something on both
        // sides: "SIP/2.0" passes, while "SIP/.20", "SIP/20." and "SIP/2.0.1" don't.
        size_t dot = v.find('.', 4);
        if (dot == std::string_view::npos || dot == 4 || dot + 1 == v.size())
            return false;
        for (size_t i = 4; i < v.size(); i++)
            if (i != dot && !isDigit(v[i]))
                return false;
        return true;
    };
    // The first word decides between a status line and a request line.
    if (first.size() >= 4 && equalNoCase(first.substr(0, 4), "SIP/")) {
        if (!validVersion(first)) {
            // Set before returning, because fail() in parse() keeps an error that is already there
            // and would otherwise report StartLine.
            out.error = Error::Version;
            return false;
        }
        out.answer = true;
        out.version = first;
        if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]))
            return false;
        // The reason may be missing, but a code must end after three digits: "200" and "200 OK"
        // pass, "2000" and "200OK" don't.
        if (rest.size() > 3 && rest[3] != ' ')
            return false;
        out.code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
        if (out.code < 100)
            return false;
        out.reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
        return true;
    }
    size_t sp2 = rest.find(' ');
    if (sp2 == std::string_view::npos)
        return false;
    out.method = first;
    out.uri = rest.substr(0, sp2);
    // Takes all that follows the second space, so a trailing blank or a further word makes the
    // version check fail.
    out.version = rest.substr(sp2 + 1);
    if (!isToken(out.method) || out.uri.empty() || out.uri.find(':') == std::string_view::npos)
        return false;
    // A space can't occur here after the split, but a tab can.
    for (char c : out.uri)
        if (isBlank(c))
            return false;
    if (!validVersion(out.version)) {
        out.error = Error::Version;
        return false;
    }
    return true;
}

// Something besides blanks, line breaks and (when given) list commas.
bool hasValue(std::string_view raw, char listSep)
{
    // With listSep 0 nothing more is skipped, since a NUL in the head has already been refused by
    // lineEnd().
    for (char c : raw)
        if (!isBlank(c) && c != '\r' && c != '\n' && c != listSep)
            return true;
    return false;
}

// A list with an element that holds nothing ("a, , b", "a,", ", b").
bool hasEmptyElement(std::string_view raw)
{
    bool content = false, quoted = false;
    for (char c : raw) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            // In "a, , b" the first comma closes an element with content and clears the flag, so
            // the second finds it empty. The return after the loop does the same for the last
            // element, which also makes an empty value count as empty.
            if (!content)
                return true;
            content = false;
        } else if (!isBlank(c) && c != '\r' && c != '\n') {
            content = true;
        }
    }
    return !content;
}

// From and To need an address before their parameters.
bool hasAddress(std::string_view raw)
{
    std::string_view v = trim(raw);
    // A value such as ";tag=x" has parameters but no address.
    return !v.empty() && v[0] != ';';
}

bool fail(Parsed& out, Error e)
{
    // The first error wins, so a precise one set deeper down survives the general one of the
    // caller.
    if (out.error == Error::None)
        out.error = e;
    return false;
}

} // namespace

const char* errorText(Error e)
{
    switch (e) {
    case Error::None: return "no error";
    case Error::Empty: return "empty message";
    case Error::Binary: return "control bytes in message head";
    case Error::TooLarge: return "message too large";
    case Error::StartLine: return "malformed start line";
    case Error::Version: return "bad SIP version";
    case Error::HeaderSyntax: return "malformed header line";
    case Error::NoHeaderEnd: return "no end of headers";
    case Error::ContentLength: return "bad Content-Length";
    case Error::MissingHeader: return "mandatory header missing";
    case Error::CSeq: return "bad CSeq";
    case Error::MaxForwards: return "bad Max-Forwards";
    }
    // Reached only for a value outside the enum. With no default label above, a compiler can warn
    // when a new error lacks its text.
    return "unknown error";
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only ASCII letters are folded, independent of the locale.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view fullName(std::string_view name)
{
    // The result views either the argument or a string literal, so it stays valid as long as the
    // argument's text does. "v" and "V" give "Via"; a letter not in the table comes back as it is.
    if (name.size() != 1)
        return name;
    char c = lower(name[0]);
    for (const Compact& e : s_compact)
        if (e.letter == c)
            return e.name;
    return name;
}

bool sameName(std::string_view a, std::string_view b)
{
    return equalNoCase(fullName(a), fullName(b));
}

unsigned headerKind(std::string_view name)
{
    name = fullName(name);
    // Longer names can't match, as the longest in s_kinds has 19 characters. A table entry of more
    // than 24 would need this bound raised.
    if (name.empty() || name.size() > 24)
        return 0;
    char letter = lower(name[0]);
    // A token may begin with a digit or a mark, which would index outside the 26 chains.
    if (letter < 'a' || letter > 'z')
        return 0;
    for (int i = s_kindChains.first[letter - 'a']; i >= 0; i = s_kindChains.next[i]) {
        const Kind& k = s_kinds[i];
        if (name.size() != k.len)
            continue;
        // The table's names are in lower case.
        size_t at = 0;
        while (at < k.len && lower(name[at]) == k.name[at])
            at++;
        if (at == k.len)
            return k.kind;
    }
    return 0;
}

bool isListHeader(std::string_view name)
{
    return headerKind(name) & KindList;
}
bool isPlainHeader(std::string_view name)
{
    return headerKind(name) & KindPlain;
}
bool isAuthHeader(std::string_view name)
{
    return headerKind(name) & KindAuth;
}

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (isBlank(s[b]) || s[b] == '\r' || s[b] == '\n'))
        b++;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n'))
        e--;
    return s.substr(b, e - b);
}

std::string_view Header::value(std::string& scratch) const
{
    // The view may lie in scratch, so it is valid only until scratch is used again.
    return folded ? unfold(raw, scratch) : trim(raw);
}

std::string unfold(std::string_view raw)
{
    std::string scratch;
    // Copied into a string of its own, because the view may point into the local scratch.
    return std::string(unfold(raw, scratch));
}

std::string_view unfold(std::string_view raw, std::string& scratch)
{
    raw = trim(raw);
    bool folded = false;
    for (char c : raw)
        if (c == '\r' || c == '\n') {
            folded = true;
            break;
        }
    // An unfolded value keeps its inner blanks as they are; only a folded one gets them reduced.
    if (!folded)
        return raw;
    std::string& out = scratch;
    out.clear();
    out.reserve(raw.size());
    bool blank = false;
    for (char c : raw) {
        if (isBlank(c) || c == '\r' || c == '\n') {
            // A run of blanks and breaks is only remembered and becomes one space before the next
            // character, so "a", CRLF, two spaces and "b" give "a b". This holds inside quotes
            // too.
            blank = true;
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

size_t findTopLevel(std::string_view str, char sep, size_t offs)
{
    const char* s = str.data();
    const size_t n = str.size();
    int angle = 0;
    // The scan starts at 0 even with a larger offs, because quotes and brackets opened before offs
    // decide whether a separator behind it counts. In the text "A, B" <sip:x>, c with its quotes,
    // the comma found is at offset 14, not the quoted one at 2.
    for (size_t i = 0; i < n; i++) {
        i = skipWords(s, i, n, sep, '"', '<', '>');
        if (i == n)
            break;
        char c = s[i];
        if (c == sep && !angle && i >= offs)
            return i;
        if (c == '<')
            angle++;
        else if (c == '>') {
            // A stray '>' must not make the depth negative, or later separators would be missed.
            if (angle > 0)
                angle--;
        } else if (c == '"') {
            // A quoted string: up to its closing quote, escapes skipped.
            for (i++; i < n; i++) {
                // Only two characters matter inside quotes; the quote is passed again to fill the
                // other places.
                i = skipWords(s, i, n, '"', '\\', '"', '"');
                if (i == n || s[i] == '"')
                    break;
                // Steps over the escaped character, so \" doesn't close the string. After a
                // backslash at the very end i passes n, and the loop conditions stop before
                // another scan.
                if (s[i] == '\\')
                    i++;
            }
        }
    }
    return std::string_view::npos;
}

void splitList(std::string_view value, std::vector<std::string_view>& out)
{
    for (size_t start = 0;;) {
        size_t rel = findTopLevel(value.substr(start), ',');
        size_t stop = rel == std::string_view::npos ? value.size() : start + rel;
        std::string_view piece = trim(value.substr(start, stop - start));
        // Pieces are appended to what out already holds, and empty ones are dropped: "a, ,b" adds
        // two.
        if (!piece.empty())
            out.push_back(piece);
        if (rel == std::string_view::npos)
            return;
        // After a trailing comma this equals value.size(), which substr() still accepts and
        // answers with an empty view.
        start = stop + 1;
    }
}

Param readParam(std::string_view piece)
{
    Param p;
    // Split at the first '=', so a value may hold more of them. hasValue tells "a=" from "a", as
    // both have an empty value.
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
        p.name = piece;
    else {
        p.name = trim(piece.substr(0, eq));
        p.value = trim(piece.substr(eq + 1));
        p.hasValue = true;
    }
    return p;
}

bool parse(const char* buf, size_t len, Parsed& out)
{
    // A Parsed used again keeps the room of its header list.
    std::vector<Header> headers = std::move(out.headers);
    headers.clear();
    // Resets the error and all views of an earlier message; fail() would otherwise keep the old
    // error.
    out = Parsed();
    out.headers = std::move(headers);
    if (!buf)
        return fail(out, Error::Empty);
    if (len > MaxMessage)
        return fail(out, Error::TooLarge);
    const char* p = buf;
    const char* end = buf + len;
    while (p < end && (*p == '\r' || *p == '\n'))
        p++;
    if (p == end)
        return fail(out, Error::Empty);

    const char* next = nullptr;
    const char* le = lineEnd(p, end, next);
    if (!le)
        return fail(out, Error::Binary);
    if (!parseStartLine(std::string_view(p, size_t(le - p)), out))
        return fail(out, Error::StartLine);

    bool headEnded = false;
    const char* bodyStart = end;
    out.headers.reserve(16);
    p = next;
    while (p < end) {
        le = lineEnd(p, end, next);
        if (!le)
            return fail(out, Error::Binary);
        if (le == p && le < end) {
            headEnded = true;
            bodyStart = next;
            break;
        }
        if (isBlank(*p)) {
            if (out.headers.empty())
                return fail(out, Error::HeaderSyntax);
            Header& h = out.headers.back();
            // Header lines lie one after the other in the buffer, so the value grows by moving its
            // end to that of this line. It then contains the line break, which value() removes
            // later.
            h.raw = std::string_view(h.raw.data(), size_t(le - h.raw.data()));
            h.folded = true;
            p = next;
            continue;
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(le - p)));
        if (!colon)
            return fail(out, Error::HeaderSyntax);
        std::string_view name(p, size_t(colon - p));
        // Blanks before the colon are allowed: "Via : x" has the name "Via".
        while (!name.empty() && isBlank(name.back()))
            name.remove_suffix(1);
        if (!isToken(name))
            return fail(out, Error::HeaderSyntax);
        if (out.headers.size() >= MaxHeaders)
            return fail(out, Error::TooLarge);
        out.headers.push_back({name, std::string_view(colon + 1, size_t(le - colon - 1)), headerKind(name), false});
        p = next;
    }
    if (!headEnded)
        return fail(out, Error::NoHeaderEnd);

    size_t avail = size_t(end - bodyStart);
    bool haveLength = false;
    unsigned long long length = 0;
    bool via = false, from = false, to = false, callid = false, cseq = false;
    std::string scratch;
    for (const Header& h : out.headers) {
        unsigned kind = h.kind;
        if (kind & KindLength) {
            unsigned long long v;
            // A repeated length is accepted when it is the same number, so 10 and 10 pass, but 10
            // and 12 don't.
            if (!readNumber(h.value(scratch), MaxMessage, v) || (haveLength && v != length))
                return fail(out, Error::ContentLength);
            haveLength = true;
            length = v;
        } else if (kind & KindVia) {
            // An empty hop would be written back as an empty Via.
            if (hasEmptyElement(h.raw))
                return fail(out, Error::HeaderSyntax);
            via = true;
        } else if (kind & KindFrom)
            from = from || hasAddress(h.raw);
        else if (kind & KindTo)
            to = to || hasAddress(h.raw);
        else if (kind & KindCallId)
            callid = callid || hasValue(h.raw, 0);
        else if (kind & KindMaxForwards) {
            unsigned long long v;
            if (!readNumber(h.value(scratch), 255, v))
                return fail(out, Error::MaxForwards);
        } else if (kind & KindCSeq) {
            // A second CSeq is refused even if it is equal to the first.
            if (cseq)
                return fail(out, Error::CSeq);
            cseq = true;
            std::string_view v = h.value(scratch);
            size_t sp = 0;
            // For "20 INVITE" sp stops at 2, giving the number 20 and the method INVITE.
            // "20INVITE" fails for want of a blank, "20" for want of a method.
            while (sp < v.size() && isDigit(v[sp]))
                sp++;
            unsigned long long num;
            if (!readNumber(v.substr(0, sp), 0x7fffffffULL, num))
                return fail(out, Error::CSeq);
            std::string_view meth = trim(v.substr(sp));
            if (sp == v.size() || !isBlank(v[sp]) || !isToken(meth))
                return fail(out, Error::CSeq);
            if (out.answer)
                out.method = h.raw.substr(h.raw.rfind(meth), meth.size());
            else if (meth != out.method)
                return fail(out, Error::CSeq);
            out.cseq = (unsigned long)num;
        }
    }
    if (!(via && from && to && callid && cseq))
        return fail(out, Error::MissingHeader);
    if (haveLength) {
        // With 10 bytes behind the head, a length of 12 is refused, while 4 leaves the last six
        // out of the body. Without the header the body runs to the end of the data.
        if (length > avail)
            return fail(out, Error::ContentLength);
        avail = size_t(length);
    }
    out.body = std::string_view(bodyStart, avail);
    return true;
}

} // namespace SipWire
} // namespace TelEngine
