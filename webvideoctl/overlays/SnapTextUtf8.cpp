// Native builds: the system's code page is UTF-8, so a label passes as it is
// when it is well-formed UTF-8.
#include "SnapText.h"

#include <cstdint>

namespace {

// Decodes each sequence to check its value as well as its shape: C3 A9 gives (0x03 << 6) | 0x29 =
// 0xE9.
bool IsWellFormedUtf8(const unsigned char* s)
{
    while (*s) {
        unsigned char c = *s;
        int follow = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (follow < 0 || (follow == 1 && c < 0xC2))
            return false;
        uint32_t code = follow == 0 ? c : follow == 1 ? (c & 0x1F) : follow == 2 ? (c & 0x0F) : (c & 0x07);
        ++s;
        for (int i = 0; i < follow; ++i, ++s) {
            // The terminating zero fails this test too, so a sequence cut short ends the scan
            // inside the text.
            if ((*s & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*s & 0x3F);
        }
        // Refuses values encoded in more bytes than needed, surrogates, and values above 0x10FFFF.
        if ((follow == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (follow == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
    }
    return true;
}

} // namespace

std::string TipsToUtf8(const std::string& ansi)
{
    return ansi;
}

bool TipsFromUtf8(const char* utf8, std::string* ansi)
{
    if (!utf8) {
        ansi->clear();
        return true;
    }
    if (!IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(utf8)))
        return false;
    *ansi = utf8;
    return true;
}
