/*
 * Converts between document text and numbers or flags without depending on the user's locale. The
 * readers accept null and fall back to 0 rather than report an error, so callers that must tell a
 * missing value from a zero have to test the text first.
 */
#include "SnapText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int ReadDecimal(const char* text)
{
    if (!text)
        return 0;
    while (IsSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Stops at 2147483648, one above the largest int, so that -2147483648 can still be formed,
        // and long digit runs cannot overflow the 64-bit value. A positive result is trimmed
        // below.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    return int(value);
}

float ReadNumber(const char* text)
{
    if (!text)
        return 0.0f;
    while (IsSpace(*text))
        ++text;
    // from_chars does not accept a leading plus sign.
    if (*text == '+')
        ++text;
    double value = 0.0;
    // from_chars reads the C locale's form only, whatever setlocale said.
    auto result = std::from_chars(text, text + std::strlen(text), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return 0.0f;
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0.0f;
    // A finite double can still exceed float: 1e39 gives 0.
    if (std::fabs(value) > double(std::numeric_limits<float>::max()))
        return 0.0f;
    return float(value);
}

std::string FormatNumber(float value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return "0.000000";
    return std::string(text, result.ptr);
}

int ReadBoolText(const char* text)
{
    if (!text || !*text)
        return 0;
    size_t n = std::strlen(text);
    // The length test rejects longer texts such as "truest".
    return n <= 4 && std::strncmp(text, "true", n) == 0 ? 1 : 0;
}
