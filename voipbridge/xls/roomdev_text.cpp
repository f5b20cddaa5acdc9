// Text conversion of the room device list: GB2312 and UTF-8 to the writer's
// wide text, and the cells of the import's error report.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "roomdev_internal.h"

// Converts GB2312 and UTF-8 text to wide text with one UTF-16 unit per element, and writes it into
// worksheet cells. GB2312 text is first escaped for markup and turned into UTF-8 by code_convert,
// then goes through convertUtf8; text that is UTF-8 already enters at makeUTF8ToUnicode and is not
// escaped. Conversion failures do not always stop the caller: the units made before a bad byte are
// kept and used. xlsWorksheetFill also shortens printed decimals before it converts them. The one
// state kept between calls is the last layout text of each thread.
int charToEntityRefer(const char* source, int source_len, char* target, int target_size)
{
    if (!source || !target || source_len < 0 || target_size < 0) {
        printf("the charToEntityRefer input error\n");
        return -1;
    }
    memset(target, 0, size_t(target_size));
    int out = 0;
    // Working byte by byte is enough for GB2312: both bytes of a Chinese character have the high
    // bit set, so neither can match the ASCII cases. An ampersand is escaped wherever it stands,
    // so text that is already escaped is escaped again.
    for (int i = 0; i < source_len && out < target_size; ++i) {
        const char* entity = nullptr;
        switch (source[i]) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '%': entity = "&#37;"; break;
        case '\'': entity = "&apos;"; break;
        case '"': entity = "&quot;"; break;
        default: break;
        }
        int len = entity ? int(strlen(entity)) : 0;
        // For "a<b" the entity takes positions 1 to 4 and b lands at 5. An entity that would not
        // fit is replaced by the plain character.
        if (entity && out + len < target_size) {
            memcpy(target + out, entity, size_t(len));
            out += len;
        } else {
            target[out++] = source[i];
        }
    }
    return 0;
}

int code_convert(const char* source, int source_len, char* target, int target_size)
{
    // At most 511 source bytes are accepted, and the target must be smaller than
    // kConvertBufferSize. The callers below size the target at four times the text plus one, so
    // that second limit bounds their text length too. A refusal leaves the target untouched.
    if (!source || !target || source_len < 0 || target_size >= int(kConvertBufferSize) || source_len >= 512) {
        printf("the charToEntityRefer input error inbuflen == %d, outbuflen==%d\n", source_len, target_size);
        return -1;
    }
    char escaped[kConvertBufferSize] = {};
    charToEntityRefer(source, source_len, escaped, int(kConvertBufferSize));
    // iconv_open takes the target encoding first and the source encoding second.
    iconv_t cd = iconv_open("UTF-8//IGNORE", "GB2312//TRANSLIT");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        printf("code_convert: iconv_open coded character sets name error !!!!");
        return -1;
    }
    // iconv writes no terminator; the zeros put here end the text when the output does not fill
    // the target.
    memset(target, 0, size_t(target_size));
    char* in = escaped;
    size_t in_left = strlen(escaped);
    char* out = target;
    size_t out_left = size_t(target_size);
    errno = 0;
    size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    // With //IGNORE glibc converts what it can and then reports EILSEQ: only
    // input left unconverted is a failure.
    if (rc == size_t(-1) && (in_left > 0 || errno != EILSEQ)) {
        // The message is printed before iconv_close, which may change errno.
        printf("code_convert: iconv error %s !!!!\n", strerror(errno));
        iconv_close(cd);
        return -1;
    }
    iconv_close(cd);
    return 0;
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kSurrogateHighStart = 0xD800;
constexpr uint32_t kSurrogateLowEnd = 0xDFFF;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kMaxUtf16 = 0x10FFFF;

// Gives the number of bytes that follow a lead byte. A stray continuation byte such as 0x85 also
// gives 0 and is left for isLegalUtf8 to refuse; so are the long forms with 4 or 5 trailing bytes.
int trailingBytes(uint8_t lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// What the UTF-8 marker bits add up to once the bytes are summed with shifts, indexed by the
// trailing byte count. For one trailing byte that is (0xC0 << 6) + 0x80 = 0x3080. The bytes C3 A9
// sum to 0x3169, and taking off 0x3080 leaves 0xE9.
const uint32_t kOffsets[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL, 0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Checks one sequence from its last byte back to the lead, each case falling into the next shorter
// one. The caller must have made sure that length bytes are there to read.
bool isLegalUtf8(const uint8_t* source, int length)
{
    if (length > 4) {
        printf("ERR, isLegalUTF8 1: length=%d\n", length);
        return false;
    }
    const uint8_t* p = source + length;
    uint8_t a;
    switch (length) {
    case 4:
        if ((a = *--p) < 0x80 || a > 0xBF) {
            printf("ERR, isLegalUTF8 4: length=%d, a=%x\n", length, a);
            return false;
        }
        [[fallthrough]];
    case 3:
        if ((a = *--p) < 0x80 || a > 0xBF) {
            printf("ERR, isLegalUTF8 3: length=%d, a=%x\n", length, a);
            return false;
        }
        [[fallthrough]];
    case 2:
        a = *--p;
        if (a > 0xBF) {
            printf("ERR, isLegalUTF8 2: length=%d, a=%x\n", length, a);
            return false;
        }
        // The second byte has narrower limits after some leads. E0 9F BF would be U+07FF spelled
        // in three bytes instead of two, ED A0 80 would be the surrogate U+D800, F0 8F BF BF would
        // be U+FFFF in four bytes, and F4 90 80 80 would be U+110000, past the last code point.
        switch (*source) {
        case 0xE0:
            if (a < 0xA0) {
                printf("ERR, isLegalUTF8 1: source=%x, a=%x\n", *source, a);
                return false;
            }
            break;
        case 0xED:
            if (a > 0x9F) {
                printf("ERR, isLegalUTF8 2: source=%x, a=%x\n", *source, a);
                return false;
            }
            break;
        case 0xF0:
            if (a < 0x90) {
                printf("ERR, isLegalUTF8 3: source=%x, a=%x\n", *source, a);
                return false;
            }
            break;
        case 0xF4:
            if (a > 0x8F) {
                printf("ERR, isLegalUTF8 4: source=%x, a=%x\n", *source, a);
                return false;
            }
            break;
        default:
            if (a < 0x80) {
                printf("ERR, isLegalUTF8 5: source=%x, a=%x\n", *source, a);
                return false;
            }
        }
        [[fallthrough]];
    case 1:
        // Reached for each length through the fall-through. 0x80 to 0xBF cannot start a character,
        // and C0 and C1 could only start a two-byte spelling of ASCII.
        if (*source >= 0x80 && *source < 0xC2) {
            printf("ERR, isLegalUTF8: source=%x\n", *source);
            return false;
        }
        break;
    default: return false;
    }
    if (*source > 0xF4) {
        printf("ERR, isLegalUTF8: source=%x\n", *source);
        return false;
    }
    return true;
}

} // namespace

namespace {

// The converter proper; *written counts the units made, also before a failure.
int convertUtf8(const char* source_text, uint16_t* target, size_t target_bytes, int flags, size_t* written)
{
    if (!source_text || !target) {
        printf("ERR, Utf8_To_Utf16: source=%p, targetStart=%p\n", static_cast<const void*>(source_text),
               static_cast<void*>(target));
        *written = 0;
        return 4;
    }
    const uint8_t* source = reinterpret_cast<const uint8_t*>(source_text);
    const uint8_t* end = source + strlen(source_text);
    uint16_t* out = target;
    // The size comes in bytes; an odd last byte is not used.
    uint16_t* out_end = target + target_bytes / 2;
    // Each exit after this point goes through here, so the count is right for partial results as
    // well. Codes: 0 done, 1 input ends inside a character, 2 target full, 3 illegal sequence; the
    // null check above returns 4.
    auto finish = [&](int rc) {
        *written = size_t(out - target);
        return rc;
    };
    while (source < end) {
        int extra = trailingBytes(*source);
        // A character takes extra + 1 bytes. With a three-byte lead and two bytes left, 2 >= 2
        // stops here, which keeps the legality check and the decoding inside the text.
        if (extra >= end - source) {
            printf("ERR, Utf8_To_Utf16----sourceExhausted: source=%p, extraBytesToRead=%d, sourceEnd=%p\n",
                   static_cast<const void*>(source), extra, static_cast<const void*>(end));
            return finish(1);
        }
        if (!isLegalUtf8(source, extra + 1)) {
            printf("ERR, Utf8_To_Utf16----isLegalUTF8 return FALSE: source=%p, extraBytesToRead=%d\n",
                   static_cast<const void*>(source), extra);
            return finish(3);
        }
        const uint8_t* start = source;
        uint32_t ch = 0;
        for (int i = 0; i <= extra; ++i) {
            ch += *source++;
            if (i < extra)
                ch <<= 6;
        }
        ch -= kOffsets[extra];
        // Tested only when there is another character to store, so a text that fills the target
        // exactly still returns 0.
        if (out >= out_end) {
            printf("ERR, Utf8_To_Utf16----target >= targetEnd: source=%p, extraBytesToRead=%d\n",
                   static_cast<const void*>(start), extra);
            return finish(2);
        }
        if (ch <= kMaxBmp) {
            if (ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd) {
                if (flags == 0) {
                    printf("ERR, Utf8_To_Utf16----ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_LOW_END: source=%p, "
                           "extraBytesToRead=%d\n",
                           static_cast<const void*>(start), extra);
                    return finish(3);
                }
                *out++ = uint16_t(kReplacement);
            } else {
                *out++ = uint16_t(ch);
            }
        } else if (ch > kMaxUtf16) {
            if (flags == 0) {
                printf("ERR, Utf8_To_Utf16----ch > UNI_MAX_UTF16: source=%p, extraBytesToRead=%d\n",
                       static_cast<const void*>(start), extra);
                return finish(3);
            }
            *out++ = uint16_t(kReplacement);
        } else {
            // Both halves of a pair must fit before either is written; otherwise the output could
            // end in a lone surrogate.
            if (out + 1 >= out_end) {
                printf("ERR, Utf8_To_Utf16----target + 1 >= targetEnd: source=%p, extraBytesToRead=%d\n",
                       static_cast<const void*>(start), extra);
                return finish(2);
            }
            // U+1F600 becomes 0xF600 here; its upper ten bits 0x3D give D83D and its lower ten
            // bits 0x200 give DE00.
            ch -= 0x10000;
            *out++ = uint16_t((ch >> 10) + kSurrogateHighStart);
            *out++ = uint16_t((ch & 0x3FF) + 0xDC00);
        }
    }
    return finish(0);
}

} // namespace

// No terminator is written and the number of units is not reported, so the caller has to find the
// end by other means.
int Utf8_To_Utf16(const char* source, uint16_t* target, size_t target_bytes, int flags)
{
    size_t written = 0;
    return convertUtf8(source, target, target_bytes, flags, &written);
}

int makeUTF8ToUnicode(const char* text, wchar_t* out, size_t count)
{
    uint16_t units[kWideTextSize];
    size_t made = 0;
    convertUtf8(text, units, sizeof units, 0, &made); // the units made before a failure stay
    // Bounded by what was made, by the caller's room and by the local buffer. A null or empty text
    // makes 0 units and gives an empty string when count is above 0.
    size_t n = std::min({made, count, kWideTextSize});
    // Units are copied one to one, so a character outside the basic plane takes two elements even
    // where wchar_t has 32 bits.
    for (size_t i = 0; i < n; ++i)
        out[i] = wchar_t(units[i]);
    // The terminator is written only if an element is left for it; a count above kWideTextSize
    // guarantees one.
    if (n < count)
        out[n] = 0;
    return 0;
}

int makeGB2312ToUnicode(const char* text, int length, wchar_t* out, size_t count)
{
    // Zero-filled, so a text that code_convert refuses at its argument check goes on as an empty
    // string. Ten bytes of text get a buffer of 41.
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[size_t(length) * 4 + 1]());
    if (!utf8)
        return -1;
    code_convert(text, length, utf8.get(), length * 4 + 1);
    RD_LOG(DEBUG_INFO, " content %s, strlen(content) %d\n", utf8.get(), int(strlen(utf8.get())));
    return makeUTF8ToUnicode(utf8.get(), out, count);
}

std::string gbToUtf8(const char* gb2312)
{
    int length = int(strlen(gb2312));
    std::vector<char> utf8(size_t(length) * 4 + 1, '\0');
    // A failed conversion gives an empty string, and a part already converted is dropped, unlike
    // in makeGB2312ToUnicode.
    if (code_convert(gb2312, length, utf8.data(), length * 4 + 1) != 0)
        return std::string();
    return std::string(utf8.data(), strnlen(utf8.data(), utf8.size()));
}

const std::string& layoutText(const SheetLayout& layout, const char* text)
{
    // A sheet compares each of its data rows with the same text: the last
    // conversion is kept (GB2312 of ASCII is the same ASCII, so the pointer
    // alone names the result).
    static thread_local const char* last = nullptr;
    static thread_local std::string converted;
    // Only the pointers are compared, so the text must be one whose content does not change, such
    // as a literal; a reused buffer would return the old conversion. The returned reference shows
    // the new text after the next call on this thread with another pointer.
    if (last != text) {
        converted = layout.chinese ? gbToUtf8(text) : std::string(text);
        last = text;
    }
    return converted;
}

bool writeGbLabel(xls::Worksheet* sheet, uint32_t row, uint32_t col, const char* gb2312, const xls::Format* xf)
{
    wchar_t wide[kWideTextSize];
    if (makeGB2312ToUnicode(gb2312, int(strlen(gb2312)), wide, kWideTextSize) != 0)
        return false;
    return sheet->labelWide(row, col, wide, xf);
}

namespace {

// A number as the reader prints it ("%lf"): digits, one dot, an optional leading minus.
bool isPrintedNumber(const char* s)
{
    int dots = 0, digits = 0;
    for (const char* p = s; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p == '-' && p == s)
            continue;
        else if (*p >= '0' && *p <= '9')
            ++digits;
        else
            return false;
    }
    // Requiring the dot keeps whole-number text such as "1200" away from the zero trimming. Any
    // cell text of this shape counts as a number, wherever it came from.
    return dots == 1 && digits > 0;
}

} // namespace

int xlsWorksheetFill(xls::Worksheet* sheet, uint32_t row, uint32_t col, const char* text, const xls::Format* xf)
{
    if (!sheet || !xf) {
        RD_LOG(RT_ERROR, "input data is NULL.\n");
        return -1;
    }
    if (!text || !*text) {
        // The cell is still written so that it carries its format.
        sheet->blank(row, col, xf);
        return 0;
    }
    char copy[kWideTextSize + 1];
    // Longer text is cut at kWideTextSize bytes. If the cut falls inside a UTF-8 character,
    // convertUtf8 stops there and the characters before it are kept.
    size_t length = strnlen(text, kWideTextSize);
    memcpy(copy, text, length);
    copy[length] = '\0';
    if (isPrintedNumber(copy)) {
        // Integer part, then the fraction up to its last digit other than 0.
        char* dot = strchr(copy, '.');
        // Text with nothing before the dot, such as ".5", is refused and no cell is written.
        if (dot == copy) {
            RD_LOG(RT_ERROR, "sscanf error.\n");
            return -1;
        }
        // "12.500000" loses five zeros and becomes "12.5". In "10.000000" the loop stops right
        // after the dot, then the dot goes as well and "10" is left; zeros of the integer part are
        // not touched.
        char* end = copy + length;
        while (end > dot + 1 && end[-1] == '0')
            --end;
        if (end == dot + 1)
            end = dot;
        *end = '\0';
    }
    // The extra element leaves room for the terminator even when kWideTextSize units are made.
    wchar_t wide[kWideTextSize + 1];
    if (makeUTF8ToUnicode(copy, wide, kWideTextSize + 1) != 0) {
        RD_LOG(RT_ERROR, "makeGB2312ToUnicode error.\n");
        return 1;
    }
    sheet->labelWide(row, col, wide, xf);
    return 0;
}

std::string fieldText(const char* field, size_t width)
{
    // A fixed field that is completely filled has no terminator; the width stops the scan, so a
    // 4-byte field holding ABCD gives four characters.
    return std::string(field, strnlen(field, width));
}
