// The engine's text string.
#pragma once

#include <cstdint>
#include <string>
#include <telengine/GenObject.h>
#include <utility>

namespace TelEngine {

class ObjList;
class Regexp;

// A byte string that is also a GenObject, so it can be listed and named.
// c_str() never returns null; null() tells whether it is empty.
class String : public GenObject {
public:
    String() = default;
    String(const char* value, int len = -1);
    String(const std::string& value) : m_str(value) {}
    String(std::string&& value) noexcept : m_str(std::move(value)) {}
    String(const String& value) : GenObject(), m_str(value.m_str) {}
    String(String&& value) noexcept : GenObject(), m_str(std::move(value.m_str)) {}
    explicit String(char value, unsigned repeat = 1) : m_str(repeat, value) {}
    explicit String(int value);
    explicit String(unsigned value);
    explicit String(long long value);
    explicit String(bool value) : m_str(value ? "true" : "false") {}
    ~String() override;

    String& operator=(const String& value);
    String& operator=(String&& value) noexcept;
    String& operator=(const char* value);
    String& operator=(char value)
    {
        m_str.assign(1, value);
        changed();
        return *this;
    }

    const char* c_str() const { return m_str.c_str(); }
    const char* safe() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }
    unsigned length() const { return (unsigned)m_str.size(); }
    bool null() const { return m_str.empty(); }
    // A string holding nothing, usable as a default return value.
    static const String& empty();

    char at(int index) const;
    char operator[](int index) const { return at(index); }
    operator const char*() const { return m_str.c_str(); }

    String& assign(const char* value, int len = -1);
    String& assign(char value, unsigned repeat = 1);
    String& append(const char* value, int len = -1);
    String& append(const String& value) { return append(value.c_str(), (int)value.length()); }
    // Appends value, putting separator in front of it unless this string is empty.
    String& append(const char* value, const char* separator, bool force = false);
    String& clear();

    String& operator+=(const char* value) { return append(value); }
    String& operator+=(const String& value) { return append(value); }
    String& operator+=(char value);
    String& operator+=(int value);
    String& operator+=(unsigned value);
    String& operator+=(long long value);
    String& operator<<(const char* value) { return append(value); }
    String& operator<<(const String& value) { return append(value); }
    String& operator<<(char value) { return operator+=(value); }
    String& operator<<(int value) { return operator+=(value); }
    String& operator<<(unsigned value) { return operator+=(value); }
    String& operator<<(long long value) { return operator+=(value); }
    String& operator<<(bool value) { return append(value ? "true" : "false"); }
    // Strips a prefix: s >> ":" removes everything up to and including the first ':'.
    String& operator>>(const char* skip);

    // Parses an integer; base 0 picks it from the text ("0x" hex, leading "0" octal).
    // Text that is not a whole number (blanks around it allowed) gives defvalue.
    int toInteger(int defvalue = 0, int base = 0) const;
    long long toInt64(long long defvalue = 0, int base = 0) const;
    double toDouble(double defvalue = 0.0) const;
    // "true", "yes", "on", "enable", "t", "1" and their opposites; anything else gives defvalue.
    bool toBoolean(bool defvalue = false) const;
    bool isBoolean() const;

    String& toUpper();
    String& toLower();
    String& trimBlanks();
    String substr(int offs, int len = -1) const;

    bool operator==(const char* value) const;
    bool operator!=(const char* value) const { return !operator==(value); }
    bool operator==(const String& value) const { return m_str == value.m_str; }
    bool operator!=(const String& value) const { return m_str != value.m_str; }
    bool operator<(const String& value) const { return m_str < value.m_str; }
    bool operator&=(const char* value) const; // equal ignoring case
    bool operator|=(const char* value) const { return !operator&=(value); }

    // Position of the first (or last) occurrence, or -1.
    int find(char what, unsigned offs = 0) const;
    int find(const char* what, unsigned offs = 0) const;
    int rfind(char what) const;
    bool startsWith(const char* what, bool wordBreak = false, bool caseInsensitive = false) const;
    bool endsWith(const char* what, bool wordBreak = false, bool caseInsensitive = false) const;
    // Removes the prefix when present; true when it was there.
    bool startSkip(const char* what, bool wordBreak = true, bool caseInsensitive = false);

    // Splits at separator into a new list of Strings (the caller owns it).
    ObjList* split(char separator, bool emptyOK = true) const;

    // Regular expression match; the match offsets are kept for matchString().
    bool matches(const Regexp& rex);
    bool matches(const char* value) const { return operator==(value); }
    // Text of sub-match index (0 the whole match), after a successful matches().
    String matchString(int index = 0) const;
    int matchOffset(int index = 0) const;
    int matchLength(int index = 0) const;
    int matchCount() const;
    // Replaces \0..\9 in templ by the sub-matches of the last match.
    String replaceMatches(const String& templ) const;

    String& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    uint32_t hash() const { return hash(c_str()); }
    static uint32_t hash(const char* value);

    const String& toString() const override { return *this; }
    void* getObject(const String& name) const override;

protected:
    // Called after every change of the text.
    virtual void changed() {}

private:
    void clearMatches();
    std::string m_str;
    struct Matches;
    Matches* m_matches = nullptr;
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);
// A temporary on the left is extended in place, so a chain of + grows one buffer.
String operator+(String&& a, const String& b);
String operator+(String&& a, const char* b);
inline bool operator==(const char* a, const String& b)
{
    return b == a;
}
inline bool operator!=(const char* a, const String& b)
{
    return b != a;
}

// Null-safe C string helpers.
inline const char* c_safe(const char* str)
{
    return str ? str : "";
}
inline bool null(const char* str)
{
    return !(str && *str);
}

} // namespace TelEngine
