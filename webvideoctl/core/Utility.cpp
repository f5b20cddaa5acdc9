/*
 * Stateless helpers for numbers, text and path checks. The path checks build on one another:
 * IsInsideFolder requires IsPlainAbsolutePath, which puts each component through IsPlainFileName,
 * which in turn refuses device names. They look only at the characters and do not ask the file
 * system, so a path need not exist to pass.
 */
#include "Utility.h"

#include <cctype>
#include <vector>

#include "XmlNode.h"

float ClampToUnit(float x)
{
    if (x < 0.000001f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x;
}

int32_t NearestInt(float x)
{
    // 2.5 gives 3000, then 3; 2.4 gives 2900, then 2.9, cut to 2. Negative input is cut towards
    // zero, so -1.2 gives 0.
    volatile float scaled = x * 1000.0f + 500.0f; // keep single precision at every step
    volatile float result = scaled * 0.001f;
    return int32_t(result);
}

char* ToLowerCase(char* text)
{
    if (!text)
        return nullptr;
    for (char* p = text; *p; ++p) {
        // The character functions are undefined for negative values, which a signed char holds for
        // bytes above 127.
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isupper(c))
            *p = static_cast<char>(std::tolower(c));
    }
    return text;
}

void SetBoolText(XMLNode& element, int flag)
{
    element.setText(flag ? "true" : "false");
}

void WriteDebugLog(const char*, ...) {}

namespace {

// The names Windows opens as devices in every folder, compared upper-cased;
// the superscript digits in the system code page (1252) and in UTF-8.
const char* const kDeviceNames[] = {
    "CON",         "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$",
    "COM\xB9",     "COM\xB2",     "COM\xB3",     "LPT\xB9",     "LPT\xB2",     "LPT\xB3",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

// Whether the name stands for a device in every folder: its part before the
// first "." and trailing spaces.
bool IsDeviceName(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    // "nul .txt" leaves "nul" here. For a stem of spaces only, npos + 1 wraps to 0 and the whole
    // stem is erased.
    stem.erase(stem.find_last_not_of(' ') + 1);
    for (char& c : stem)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : kDeviceNames)
        if (stem == device)
            return true;
    // The length test keeps "COM10" an ordinary name, while "COM1" is a device.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Path characters that Windows takes as the same: ASCII letters in either
// case, and the two separators.
char Folded(char c)
{
    if (c == '/')
        return '\\';
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

bool IsPlainFileName(const std::string& name)
{
    // Two dots are refused anywhere, so "a..b" fails as well as "..".
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos &&
           !IsDeviceName(name);
}

bool IsPlainAbsolutePath(const std::string& path)
{
    if (path.size() < 3 || !IsAsciiLetter(path[0]) || path[1] != ':' || !IsSeparator(path[2]))
        return false;
    for (size_t start = 3; start < path.size();) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string name = path.substr(start, end - start);
        // An empty name comes from a doubled separator. One trailing separator passes because
        // start then equals the size and the loop ends; "C:\" alone never enters it.
        if (name.empty() || name == "." || !IsPlainFileName(name))
            return false;
        start = end + 1;
    }
    return true;
}

bool IsInsideFolder(const std::string& path, const std::string& folder)
{
    size_t length = folder.size();
    while (length > 0 && IsSeparator(folder[length - 1]))
        --length;
    // The size test comes first so that path[length] is in range and something follows the
    // separator. With folder "C:\data" the length is 7, so "C:\database\x" fails because its
    // character 7 is "b".
    if (length == 0 || path.size() <= length + 1 || !IsPlainAbsolutePath(path) || !IsSeparator(path[length]))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (Folded(path[i]) != Folded(folder[i]))
            return false;
    return true;
}

std::string FromZeroedBuffer(size_t size, const std::function<void(char*)>& fill)
{
    std::vector<char> buffer(size + 1, '\0');
    fill(buffer.data());
    // The fill function may use all `size` bytes but no more than the extra one; the text ends at
    // the first zero byte.
    buffer[size] = '\0';
    return buffer.data();
}
