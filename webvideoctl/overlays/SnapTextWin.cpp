// Windows builds: labels are held in the system's ANSI code page.
#include <windows.h>

#include <string>

#include "SnapText.h"

namespace {

// Goes through UTF-16, asking for the size before each conversion. The length -1 makes both sizes
// include the terminating zero, which the resize drops at the end. out is assigned only on
// success.
bool Convert(const char* text, UINT from, DWORD fromFlags, UINT to, std::string* out)
{
    if (!*text) {
        out->clear();
        return true;
    }
    int wide = MultiByteToWideChar(from, fromFlags, text, -1, nullptr, 0);
    if (wide <= 0)
        return false;
    std::wstring buffer(size_t(wide), L'\0');
    if (MultiByteToWideChar(from, fromFlags, text, -1, &buffer[0], wide) <= 0)
        return false;
    int bytes = WideCharToMultiByte(to, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    std::string result(size_t(bytes), '\0');
    if (WideCharToMultiByte(to, 0, buffer.c_str(), -1, &result[0], bytes, nullptr, nullptr) <= 0)
        return false;
    result.resize(size_t(bytes) - 1);
    *out = std::move(result);
    return true;
}

} // namespace

std::string TipsToUtf8(const std::string& ansi)
{
    std::string utf8;
    // A failed conversion yields an empty label.
    return Convert(ansi.c_str(), CP_ACP, 0, CP_UTF8, &utf8) ? utf8 : std::string();
}

bool TipsFromUtf8(const char* utf8, std::string* ansi)
{
    if (!utf8) {
        ansi->clear();
        return true;
    }
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced, which leaves the
    // label untouched.
    return Convert(utf8, CP_UTF8, MB_ERR_INVALID_CHARS, CP_ACP, ansi);
}
