/*
 * Text class over std::string that adds conversions, searching, splitting, formatting and stored
 * regular-expression matches. Methods that alter the text call changed() afterwards, the point
 * where URI parses its parts again, so a new mutator must do the same. matches() keeps offsets and
 * lengths rather than copies; matchString() and replaceMatches() then cut from the present text,
 * so they belong before the next edit. Text that can't be read in full as a number or boolean
 * gives the caller's default.
 */
#include <telengine/String.h>
#include <telengine/ObjList.h>
#include <telengine/Regexp.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace TelEngine {

namespace {
// Ten slots cover indexes 0 to 9, which are those replaceMatches() can name with one digit.
constexpr int MaxMatches = 10;

const char* const s_true[] = {"true", "yes", "on", "enable", "t", "1", nullptr};
const char* const s_false[] = {"false", "no", "off", "disable", "f", "0", nullptr};

// Exact, case-sensitive comparison against a table closed by a null pointer, so "Yes" is in
// neither table.
bool inTable(const char* value, const char* const* table)
{
    for (; *table; ++table)
        if (!strcmp(value, *table))
            return true;
    return false;
}

bool isBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

struct String::Matches {
    int count = 0;
    int offset[MaxMatches];
    int length[MaxMatches];
};

// Built in place: assigning to an empty std::string takes its slower replace path.
String::String(const char* value, int len)
    : m_str(value ? std::string(value, len < 0 ? strlen(value) : (size_t)len) : std::string())
{}

String::String(int value) : m_str(std::to_string(value)) {}
String::String(unsigned value) : m_str(std::to_string(value)) {}
String::String(long long value) : m_str(std::to_string(value)) {}

String::~String()
{
    delete m_matches;
}

const String& String::empty()
{
    static const String s_empty;
    return s_empty;
}

String& String::operator=(const String& value)
{
    if (this != &value) {
        m_str = value.m_str;
        changed();
    }
    return *this;
}

String& String::operator=(String&& value) noexcept
{
    if (this != &value) {
        m_str = std::move(value.m_str);
        changed();
    }
    return *this;
}

String& String::operator=(const char* value)
{
    return assign(value);
}

char String::at(int index) const
{
    if (index < 0 || (unsigned)index >= m_str.size())
        return 0;
    return m_str[index];
}

// A negative len means up to the terminating NUL. Text that lies inside this string's own buffer
// goes through a temporary, since value would otherwise point into storage being rewritten;
// assigning c_str() + 2 of "abcd" thus gives "cd".
String& String::assign(const char* value, int len)
{
    if (!value)
        m_str.clear();
    else if (value < m_str.data() || value > m_str.data() + m_str.size())
        m_str.assign(value, len < 0 ? strlen(value) : (size_t)len);
    else
        m_str = std::string(value, len < 0 ? strlen(value) : (size_t)len);
    changed();
    return *this;
}

String& String::assign(char value, unsigned repeat)
{
    m_str.assign(repeat, value);
    changed();
    return *this;
}

String& String::append(const char* value, int len)
{
    if (value && len) {
        m_str.append(value, len < 0 ? strlen(value) : (size_t)len);
        changed();
    }
    return *this;
}

// Puts the separator in only when there is text before it: "a" with "b" and "," gives "a,b", an
// empty string gives just "b". With force, a null value still adds the separator, giving "a,".
String& String::append(const char* value, const char* separator, bool force)
{
    if (TelEngine::null(value) && !force)
        return *this;
    if (!m_str.empty() && separator)
        m_str.append(separator);
    if (value)
        m_str.append(value);
    changed();
    return *this;
}

String& String::clear()
{
    if (!m_str.empty()) {
        m_str.clear();
        changed();
    }
    return *this;
}

String& String::operator+=(char value)
{
    m_str.push_back(value);
    changed();
    return *this;
}

String& String::operator+=(int value)
{
    return append(std::to_string(value).c_str());
}

String& String::operator+=(unsigned value)
{
    return append(std::to_string(value).c_str());
}

String& String::operator+=(long long value)
{
    return append(std::to_string(value).c_str());
}

// Drops everything through the first occurrence of skip: "a=b=c" >> "=" leaves "b=c". Without an
// occurrence the text stays as it is.
String& String::operator>>(const char* skip)
{
    if (!TelEngine::null(skip)) {
        size_t pos = m_str.find(skip);
        if (pos != std::string::npos) {
            m_str.erase(0, pos + strlen(skip));
            changed();
        }
    }
    return *this;
}

// The whole text must be one number, with blanks allowed around it: " 12 " gives 12, while "12x",
// blank text and values beyond 64 bits give defvalue.
long long String::toInt64(long long defvalue, int base) const
{
    const char* s = m_str.c_str();
    while (isBreak(*s))
        ++s;
    if (!*s)
        return defvalue;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(s, &end, base);
    if (end == s || errno == ERANGE)
        return defvalue;
    while (isBreak(*end))
        ++end;
    return *end ? defvalue : v;
}

int String::toInteger(int defvalue, int base) const
{
    long long v = toInt64(defvalue, base);
    // Compared as 64 bits before narrowing: 3000000000 exceeds INT32_MAX and gives defvalue
    // instead of wrapping to a negative number.
    if (v > INT32_MAX || v < INT32_MIN)
        return defvalue;
    return (int)v;
}

double String::toDouble(double defvalue) const
{
    const char* s = m_str.c_str();
    char* end = nullptr;
    double v = strtod(s, &end);
    if (end == s)
        return defvalue;
    while (isBreak(*end))
        ++end;
    return *end ? defvalue : v;
}

bool String::toBoolean(bool defvalue) const
{
    if (inTable(c_str(), s_true))
        return true;
    if (inTable(c_str(), s_false))
        return false;
    return defvalue;
}

bool String::isBoolean() const
{
    return inTable(c_str(), s_true) || inTable(c_str(), s_false);
}

String& String::toUpper()
{
    // toupper() takes only EOF or unsigned char values, so a negative char must be cast first.
    for (char& c : m_str)
        c = (char)toupper((unsigned char)c);
    changed();
    return *this;
}

String& String::toLower()
{
    for (char& c : m_str)
        c = (char)tolower((unsigned char)c);
    changed();
    return *this;
}

String& String::trimBlanks()
{
    size_t b = 0, e = m_str.size();
    while (b < e && isBreak(m_str[b]))
        ++b;
    while (e > b && isBreak(m_str[e - 1]))
        --e;
    if (b || e != m_str.size()) {
        // The tail goes first because e counts from the old start: for " ab " b is 1 and e is 3.
        m_str.erase(e).erase(0, b);
        changed();
    }
    return *this;
}

// A negative offset counts from the end and stops at the start: in "abcdef" -2 gives "ef" and -9
// becomes -3, then 0. A negative or too long len takes the rest.
String String::substr(int offs, int len) const
{
    int size = (int)m_str.size();
    if (offs < 0) {
        offs += size;
        if (offs < 0)
            offs = 0;
    }
    if (offs >= size)
        return String();
    if (len < 0 || offs + len > size)
        len = size - offs;
    return String(m_str.c_str() + offs, len);
}

bool String::operator==(const char* value) const
{
    if (!value)
        return m_str.empty();
    return !strcmp(m_str.c_str(), value);
}

// Compares without regard to case and changes nothing, despite the operator's form; null equals
// empty text.
bool String::operator&=(const char* value) const
{
    if (!value)
        return m_str.empty();
    return !strcasecmp(m_str.c_str(), value);
}

int String::find(char what, unsigned offs) const
{
    size_t p = m_str.find(what, offs);
    return p == std::string::npos ? -1 : (int)p;
}

int String::find(const char* what, unsigned offs) const
{
    if (TelEngine::null(what))
        return -1;
    size_t p = m_str.find(what, offs);
    return p == std::string::npos ? -1 : (int)p;
}

int String::rfind(char what) const
{
    size_t p = m_str.rfind(what);
    return p == std::string::npos ? -1 : (int)p;
}

// With wordBreak the prefix must be followed by a blank or the end of the text: "call" fits "call
// me" and "call" but not "caller".
bool String::startsWith(const char* what, bool wordBreak, bool caseInsensitive) const
{
    if (TelEngine::null(what))
        return false;
    size_t l = strlen(what);
    if (l > m_str.size())
        return false;
    if (wordBreak && l < m_str.size() && !isBreak(m_str[l]))
        return false;
    return caseInsensitive ? !strncasecmp(m_str.c_str(), what, l) : !strncmp(m_str.c_str(), what, l);
}

bool String::endsWith(const char* what, bool wordBreak, bool caseInsensitive) const
{
    if (TelEngine::null(what))
        return false;
    size_t l = strlen(what);
    if (l > m_str.size())
        return false;
    size_t start = m_str.size() - l;
    if (wordBreak && start > 0 && !isBreak(m_str[start - 1]))
        return false;
    const char* s = m_str.c_str() + start;
    return caseInsensitive ? !strcasecmp(s, what) : !strcmp(s, what);
}

bool String::startSkip(const char* what, bool wordBreak, bool caseInsensitive)
{
    if (!startsWith(what, wordBreak, caseInsensitive))
        return false;
    size_t l = strlen(what);
    // Blanks after the prefix go too, but only with wordBreak: "call me" becomes "me".
    while (wordBreak && l < m_str.size() && isBreak(m_str[l]))
        ++l;
    m_str.erase(0, l);
    changed();
    return true;
}

// Returns a new list that the caller must dispose of. "a,,b" gives "a", "", "b" with emptyOK and
// "a", "b" without; empty text gives one empty item or none.
ObjList* String::split(char separator, bool emptyOK) const
{
    ObjList* list = new ObjList;
    size_t start = 0;
    for (;;) {
        size_t p = m_str.find(separator, start);
        size_t end = p == std::string::npos ? m_str.size() : p;
        if (emptyOK || end > start)
            list->append(new String(m_str.c_str() + start, (int)(end - start)));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return list;
}

void String::clearMatches()
{
    delete m_matches;
    m_matches = nullptr;
}

bool String::matches(const Regexp& rex)
{
    if (!m_matches)
        m_matches = new Matches;
    m_matches->count = rex.execute(c_str(), m_matches->offset, m_matches->length, MaxMatches);
    return m_matches->count > 0;
}

int String::matchCount() const
{
    return m_matches ? m_matches->count : 0;
}

int String::matchOffset(int index) const
{
    if (!m_matches || index < 0 || index >= m_matches->count)
        return -1;
    return m_matches->offset[index];
}

int String::matchLength(int index) const
{
    if (!m_matches || index < 0 || index >= m_matches->count)
        return 0;
    // A negative stored length becomes 0, as substr() would read it as the whole rest of the text.
    return m_matches->length[index] < 0 ? 0 : m_matches->length[index];
}

String String::matchString(int index) const
{
    int offs = matchOffset(index);
    if (offs < 0 || (unsigned)offs > m_str.size())
        return String();
    return substr(offs, matchLength(index));
}

// A backslash with a digit inserts that match, or nothing when the index is past the count; two
// backslashes give one. Any other backslash, also one at the very end, is copied as it stands.
String String::replaceMatches(const String& templ) const
{
    String out;
    const char* t = templ.c_str();
    while (*t) {
        if (t[0] == '\\' && t[1] >= '0' && t[1] <= '9') {
            out += matchString(t[1] - '0');
            t += 2;
        } else if (t[0] == '\\' && t[1] == '\\') {
            out += '\\';
            t += 2;
        } else {
            out += *t++;
        }
    }
    return out;
}

String& String::printf(const char* format, ...)
{
    va_list va;
    va_start(va, format);
    // Measuring uses up a va_list, so the first pass works on a copy and the second on the
    // original.
    va_list copy;
    va_copy(copy, va);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n >= 0) {
        // One extra byte holds the NUL that vsnprintf writes, and resize() drops it again. The
        // separate buffer keeps arguments that point into this string readable until formatting is
        // done.
        std::string buf((size_t)n + 1, '\0');
        vsnprintf(&buf[0], buf.size(), format, va);
        buf.resize((size_t)n);
        m_str = std::move(buf);
    } else {
        m_str.clear();
    }
    va_end(va);
    changed();
    return *this;
}

uint32_t String::hash(const char* value)
{
    // FNV-1a
    uint32_t h = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)c_safe(value); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

void* String::getObject(const String& name) const
{
    if (name == "String")
        return const_cast<String*>(this);
    return GenObject::getObject(name);
}

namespace {
// The two texts in one buffer of the right size.
String joined(const char* a, size_t alen, const char* b, size_t blen)
{
    std::string s;
    s.reserve(alen + blen);
    s.append(a, alen).append(b, blen);
    return String(std::move(s));
}
} // namespace

String operator+(const String& a, const String& b)
{
    return joined(a.c_str(), a.length(), b.c_str(), b.length());
}

String operator+(const String& a, const char* b)
{
    b = c_safe(b);
    return joined(a.c_str(), a.length(), b, strlen(b));
}

String operator+(const char* a, const String& b)
{
    a = c_safe(a);
    return joined(a, strlen(a), b.c_str(), b.length());
}

// Appends into the temporary's own buffer, so a chain such as a + b + c doesn't build a new text
// at each step.
String operator+(String&& a, const String& b)
{
    a += b;
    return std::move(a);
}

String operator+(String&& a, const char* b)
{
    a += b;
    return std::move(a);
}

} // namespace TelEngine
