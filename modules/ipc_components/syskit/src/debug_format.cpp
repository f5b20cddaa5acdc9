// Formatting of a debug line's message: the conversions the log's callers use, done
// without vsnprintf's stream set-up, and vsnprintf for everything else.
#include "debug_format.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>

namespace {

// Output cut at a capacity as vsnprintf cuts it. Past the capacity the format is
// still walked, so that a conversion left to vsnprintf is found anywhere in it.
class CutText {
public:
    CutText(char* out, size_t capacity) : out_(out), cap_(capacity) {}
    size_t stored() const { return len_; }
    void put(const char* s, size_t n)
    {
        const size_t take = std::min(n, cap_ - len_);
        memcpy(out_ + len_, s, take);
        len_ += take;
    }
    void fill(char c, size_t n)
    {
        const size_t take = std::min(n, cap_ - len_);
        if (take == 0)
            return;
        memset(out_ + len_, c, take);
        len_ += take;
    }
    // Where n more characters go when they all fit, else null; advance() takes them.
    char* spare(size_t n) { return cap_ - len_ >= n ? out_ + len_ : nullptr; }
    void advance(size_t n) { len_ += n; }

private:
    char* out_;
    size_t cap_;
    size_t len_ = 0;
};

enum class Length {
    Char,
    Short,
    Int,
    Long,
    LongLong,
    Size
};

// One conversion: the flags "-" and "0", a width of digits, a length modifier.
struct Conversion {
    bool leftAligned = false;
    bool zeroPadded = false;
    size_t width = 0;
    Length length = Length::Int;
    char type = 0;
};

// A wider field is left to vsnprintf, which also answers a width past INT_MAX.
constexpr size_t kMaxWidthDigits = 4;

Length length_at(const char*& p)
{
    switch (*p) {
    case 'h': return *++p == 'h' ? (++p, Length::Char) : Length::Short;
    case 'l': return *++p == 'l' ? (++p, Length::LongLong) : Length::Long;
    case 'z': ++p; return Length::Size;
    default: return Length::Int;
    }
}

// Reads the conversion after a '%'; false for one that is left to vsnprintf
// (other flags, '*', a precision, other length modifiers or types).
bool read_conversion(const char*& p, Conversion& c)
{
    for (;; ++p) {
        if (*p == '-')
            c.leftAligned = true;
        else if (*p == '0')
            c.zeroPadded = true;
        else
            break;
    }
    for (size_t digits = 0; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > kMaxWidthDigits)
            return false;
        c.width = c.width * 10 + static_cast<size_t>(*p - '0');
    }
    const char* lengthStart = p;
    c.length = length_at(p);
    const bool lengthGiven = p != lengthStart;
    c.type = *p;
    if (!c.type)
        return false;
    ++p;
    switch (c.type) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': return true;
    case 'c':
    case 's': return !c.zeroPadded && !lengthGiven;
    case '%': return !c.leftAligned && !c.zeroPadded && c.width == 0 && !lengthGiven;
    default: return false;
    }
}

// The digits of a value in base 10 or 16.
struct Digits {
    unsigned long long value;
    bool hex;
    const char* hexChars;

    size_t count() const
    {
        if (hex)
            return value ? (64 - static_cast<size_t>(__builtin_clzll(value)) + 3) / 4 : 1;
        size_t n = 1;
        for (unsigned long long v = value; v >= 10; v /= 10)
            ++n;
        return n;
    }
    // Writes count() digits that end at end.
    void writeBefore(char* end) const
    {
        unsigned long long v = value;
        if (hex) {
            do {
                *--end = hexChars[v & 0xF];
                v >>= 4;
            } while (v);
            return;
        }
        do {
            *--end = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
    }
};

void put_padded(CutText& text, const Conversion& c, const char* s, size_t n)
{
    const size_t pad = c.width > n ? c.width - n : 0;
    if (!c.leftAligned)
        text.fill(' ', pad);
    text.put(s, n);
    if (c.leftAligned)
        text.fill(' ', pad);
}

void put_integer(CutText& text, const Conversion& c, bool negative, unsigned long long magnitude)
{
    const Digits digits{magnitude, c.type == 'x' || c.type == 'X',
                        c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef"};
    const size_t n = digits.count();
    const size_t length = n + (negative ? 1 : 0);
    if (c.width <= length) {
        if (char* to = text.spare(length)) { // the common case: straight into the line
            if (negative)
                *to = '-';
            digits.writeBefore(to + length);
            text.advance(length);
            return;
        }
    }
    char number[24];
    number[0] = '-';
    digits.writeBefore(number + length);
    if (c.zeroPadded && !c.leftAligned) { // the zeros go between the sign and the digits
        text.put(number, length - n);
        text.fill('0', c.width > length ? c.width - length : 0);
        text.put(number + length - n, n);
        return;
    }
    put_padded(text, c, number, length);
}

long long signed_argument(Length length, va_list* ap)
{
    switch (length) {
    case Length::Char: return static_cast<signed char>(va_arg(*ap, int));
    case Length::Short: return static_cast<short>(va_arg(*ap, int));
    case Length::Int: return va_arg(*ap, int);
    case Length::Long: return va_arg(*ap, long);
    case Length::LongLong: return va_arg(*ap, long long);
    case Length::Size: return va_arg(*ap, ssize_t);
    }
    return 0;
}

unsigned long long unsigned_argument(Length length, va_list* ap)
{
    switch (length) {
    case Length::Char: return static_cast<unsigned char>(va_arg(*ap, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(*ap, unsigned));
    case Length::Int: return va_arg(*ap, unsigned);
    case Length::Long: return va_arg(*ap, unsigned long);
    case Length::LongLong: return va_arg(*ap, unsigned long long);
    case Length::Size: return va_arg(*ap, size_t);
    }
    return 0;
}

// The whole format into text; false as soon as it meets what vsnprintf has to do.
bool format_plain(CutText& text, const char* format, va_list* ap)
{
    const char* p = format;
    for (;;) {
        const char* percent = strchrnul(p, '%');
        text.put(p, static_cast<size_t>(percent - p));
        if (!*percent)
            return true;
        p = percent + 1;
        Conversion c;
        if (!read_conversion(p, c))
            return false;
        switch (c.type) {
        case '%': text.put("%", 1); break;
        case 'c': {
            const char ch = static_cast<char>(va_arg(*ap, int));
            put_padded(text, c, &ch, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(*ap, const char*);
            if (!s)
                return false; // vsnprintf's "(null)" and its rules
            put_padded(text, c, s, strlen(s));
            break;
        }
        case 'd':
        case 'i': {
            const long long v = signed_argument(c.length, ap);
            const unsigned long long magnitude =
                v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            put_integer(text, c, v < 0, magnitude);
            break;
        }
        default: put_integer(text, c, false, unsigned_argument(c.length, ap)); break;
        }
    }
}

} // namespace

size_t decimal_text(unsigned long long v, char* out)
{
    const Digits digits{v, false, nullptr};
    const size_t n = digits.count();
    digits.writeBefore(out + n);
    return n;
}

void format_message(char* out, size_t room, const char* format, va_list ap)
{
    CutText text(out, room - 1);
    va_list args;
    va_copy(args, ap);
    const bool plain = format_plain(text, format, &args);
    va_end(args);
    if (plain) {
        memset(out + text.stored(), 0, room - text.stored());
        return;
    }
    memset(out, 0, room);
    vsnprintf(out, room, format, ap);
}
