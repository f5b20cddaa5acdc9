#include "wire.h"

#include <cstring>

namespace TelEngine {
namespace SipWire {

namespace {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    return c && std::strchr("-.!%*_+`'~", c) != nullptr;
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
    if (s.empty() || s.size() > 20)
        return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        v = v * 10 + unsigned(c - '0');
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
    {'a', "Accept-Contact"}, {'b', "Referred-By"}, {'c', "Content-Type"},
    {'d', "Request-Disposition"}, {'e', "Content-Encoding"}, {'f', "From"},
    {'i', "Call-ID"}, {'j', "Reject-Contact"}, {'k', "Supported"},
    {'l', "Content-Length"}, {'m', "Contact"}, {'n', "Identity-Info"},
    {'o', "Event"}, {'r', "Refer-To"}, {'s', "Subject"}, {'t', "To"},
    {'u', "Allow-Events"}, {'v', "Via"}, {'x', "Session-Expires"}, {'y', "Identity"},
};

bool inList(std::string_view name, const char* const* list)
{
    name = fullName(name);
    for (; *list; ++list)
        if (equalNoCase(name, *list))
            return true;
    return false;
}

// Line end at or after p: returns the position of the line break and sets
// next to the first byte of the following line; end when there is none.
const char* lineEnd(const char* p, const char* end, const char*& next)
{
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!nl) {
        next = end;
        return end;
    }
    next = nl + 1;
    return (nl > p && nl[-1] == '\r') ? nl - 1 : nl;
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
        size_t dot = v.find('.', 4);
        if (dot == std::string_view::npos || dot == 4 || dot + 1 == v.size())
            return false;
        for (size_t i = 4; i < v.size(); i++)
            if (i != dot && !isDigit(v[i]))
                return false;
        return true;
    };
    if (first.size() >= 4 && equalNoCase(first.substr(0, 4), "SIP/")) {
        if (!validVersion(first)) {
            out.error = Error::Version;
            return false;
        }
        out.answer = true;
        out.version = first;
        if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]))
            return false;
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
    out.version = rest.substr(sp2 + 1);
    if (!isToken(out.method) || out.uri.empty() || out.uri.find(':') == std::string_view::npos)
        return false;
    for (char c : out.uri)
        if (isBlank(c))
            return false;
    if (!validVersion(out.version)) {
        out.error = Error::Version;
        return false;
    }
    return true;
}

bool fail(Parsed& out, Error e)
{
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
    return "unknown error";
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view fullName(std::string_view name)
{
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

bool isListHeader(std::string_view name)
{
    static const char* const list[] = {"Via", "Route", "Record-Route", "Contact", nullptr};
    return inList(name, list);
}

bool isPlainHeader(std::string_view name)
{
    static const char* const list[] = {
        "Call-ID", "CSeq", "Content-Length", "Max-Forwards", "User-Agent", "Server",
        "Subject", "Date", "Expires", "Min-Expires", "Allow", "Supported", "Require",
        "Proxy-Require", "Unsupported", "Organization", "Priority", "RSeq", "RAck",
        "Timestamp", "Warning", "MIME-Version", "Content-Encoding", "Content-Language",
        "Allow-Events", "In-Reply-To", "Authentication-Info", nullptr};
    return inList(name, list);
}

bool isAuthHeader(std::string_view name)
{
    static const char* const list[] = {"WWW-Authenticate", "Proxy-Authenticate",
                                       "Authorization", "Proxy-Authorization", nullptr};
    return inList(name, list);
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

std::string unfold(std::string_view raw)
{
    raw = trim(raw);
    if (raw.find_first_of("\r\n") == std::string_view::npos)
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    bool blank = false;
    for (char c : raw) {
        if (isBlank(c) || c == '\r' || c == '\n') {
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

void splitList(std::string_view value, std::vector<std::string_view>& out)
{
    bool quoted = false;
    int angle = 0;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (quoted) {
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<')
            angle++;
        else if (c == '>' && angle > 0)
            angle--;
        else if (c == ',' && !angle) {
            std::string_view piece = trim(value.substr(start, i - start));
            if (!piece.empty())
                out.push_back(piece);
            start = i + 1;
        }
    }
    std::string_view piece = trim(value.substr(start));
    if (!piece.empty())
        out.push_back(piece);
}

void splitParams(std::string_view value, char sep, std::string_view& main, std::vector<Param>& params)
{
    value = trim(value);
    size_t pos = 0;
    if (sep == ',') {
        // Authentication: scheme, then comma-separated parameters.
        size_t sp = 0;
        while (sp < value.size() && !isBlank(value[sp]))
            sp++;
        main = value.substr(0, sp);
        pos = sp;
    }
    bool quoted = false;
    int angle = 0;
    size_t start = pos;
    bool haveMain = (sep == ',');
    auto flush = [&](size_t endPos) {
        std::string_view piece = trim(value.substr(start, endPos - start));
        if (!haveMain) {
            main = piece;
            haveMain = true;
            return;
        }
        if (piece.empty())
            return;
        Param p;
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            p.name = piece;
        else {
            p.name = trim(piece.substr(0, eq));
            p.value = trim(piece.substr(eq + 1));
            p.hasValue = true;
        }
        if (!p.name.empty())
            params.push_back(p);
    };
    for (size_t i = pos; i < value.size(); i++) {
        char c = value[i];
        if (quoted) {
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<')
            angle++;
        else if (c == '>' && angle > 0)
            angle--;
        else if (c == sep && !angle) {
            flush(i);
            start = i + 1;
        }
    }
    flush(value.size());
}

bool parse(const char* buf, size_t len, Parsed& out)
{
    out = Parsed();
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
    for (const char* q = p; q < le; q++)
        if ((unsigned char)*q < 0x20 || *q == 0x7f)
            return fail(out, Error::Binary);
    if (!parseStartLine(std::string_view(p, size_t(le - p)), out))
        return fail(out, Error::StartLine);

    bool headEnded = false;
    const char* bodyStart = end;
    out.headers.reserve(16);
    p = next;
    while (p < end) {
        le = lineEnd(p, end, next);
        if (le == p) {
            headEnded = true;
            bodyStart = next;
            break;
        }
        for (const char* q = p; q < le; q++) {
            unsigned char c = (unsigned char)*q;
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return fail(out, Error::Binary);
        }
        if (isBlank(*p)) {
            if (out.headers.empty())
                return fail(out, Error::HeaderSyntax);
            Header& h = out.headers.back();
            h.raw = std::string_view(h.raw.data(), size_t(le - h.raw.data()));
            p = next;
            continue;
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(le - p)));
        if (!colon)
            return fail(out, Error::HeaderSyntax);
        std::string_view name(p, size_t(colon - p));
        while (!name.empty() && isBlank(name.back()))
            name.remove_suffix(1);
        if (!isToken(name))
            return fail(out, Error::HeaderSyntax);
        if (out.headers.size() >= MaxHeaders)
            return fail(out, Error::TooLarge);
        out.headers.push_back({name, std::string_view(colon + 1, size_t(le - colon - 1))});
        p = next;
    }
    if (!headEnded)
        return fail(out, Error::NoHeaderEnd);

    size_t avail = size_t(end - bodyStart);
    bool haveLength = false;
    unsigned long long length = 0;
    bool via = false, from = false, to = false, callid = false, cseq = false;
    for (const Header& h : out.headers) {
        std::string_view n = fullName(h.name);
        if (equalNoCase(n, "Content-Length")) {
            unsigned long long v;
            if (!readNumber(unfold(h.raw), MaxMessage, v) || (haveLength && v != length))
                return fail(out, Error::ContentLength);
            haveLength = true;
            length = v;
        }
        else if (equalNoCase(n, "Via"))
            via = true;
        else if (equalNoCase(n, "From"))
            from = true;
        else if (equalNoCase(n, "To"))
            to = true;
        else if (equalNoCase(n, "Call-ID"))
            callid = callid || !trim(h.raw).empty();
        else if (equalNoCase(n, "Max-Forwards")) {
            unsigned long long v;
            if (!readNumber(unfold(h.raw), 255, v))
                return fail(out, Error::MaxForwards);
        }
        else if (equalNoCase(n, "CSeq")) {
            if (cseq)
                return fail(out, Error::CSeq);
            cseq = true;
            std::string unfolded = unfold(h.raw);
            std::string_view v = unfolded;
            size_t sp = 0;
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
        if (length > avail)
            return fail(out, Error::ContentLength);
        avail = size_t(length);
    }
    out.body = std::string_view(bodyStart, avail);
    return true;
}

} // namespace SipWire
} // namespace TelEngine
