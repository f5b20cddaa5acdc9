/*
 * Converts between bytes and Base64 text, three bytes against four characters at a time, through a
 * 24-bit group. Both directions check the output size themselves: the encoder once before it
 * writes, the decoder before each group. A decoder failure can therefore leave the bytes of
 * earlier groups in the output area.
 */
#include "utilkit/utilkit.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int utkBase64Encode(const unsigned char* in, int inLen, char* out, int outSize)
{
    if (!out || inLen < 0 || (inLen > 0 && !in))
        return -1;
    // Four characters for each started group of three bytes: 16 bytes give 18 / 3 * 4 = 24
    // characters, and the terminator makes it 25.
    const long textLen = (static_cast<long>(inLen) + 2) / 3 * 4;
    if (textLen + 1 > outSize)
        return -1;
    char* p = out;
    for (int i = 0; i < inLen; i += 3) {
        const int left = inLen - i;
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        if (left > 1)
            group |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (left > 2)
            group |= in[i + 2];
        *p++ = kAlphabet[(group >> 18) & 63];
        *p++ = kAlphabet[(group >> 12) & 63];
        *p++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *p++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    *p = '\0';
    return static_cast<int>(textLen);
}

int utkBase64Decode(const char* in, int inLen, unsigned char* out, int outSize)
{
    if (!in || !out || inLen < 0 || inLen % 4 != 0)
        return -1;
    int written = 0;
    for (int i = 0; i < inLen; i += 4) {
        // Only the last group may end in "=" or "==".
        int pad = 0;
        if (i + 4 == inLen && in[i + 3] == '=')
            pad = in[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding positions count as zero bits. A '=' anywhere else reaches sextet(), which
            // gives -1, so "Zm=v" is refused.
            const int v = k < 4 - pad ? sextet(in[i + k]) : 0;
            if (v < 0)
                return -1;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        // One '=' leaves two bytes and two leave one: "Zg==" yields the single byte 'f'.
        const int bytes = 3 - pad;
        if (written + bytes > outSize)
            return -1;
        out[written++] = static_cast<unsigned char>(group >> 16);
        if (bytes > 1)
            out[written++] = static_cast<unsigned char>(group >> 8);
        if (bytes > 2)
            out[written++] = static_cast<unsigned char>(group);
    }
    return written;
}
