#include "Utility.h"

#include <cctype>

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
    volatile float scaled = x * 1000.0f + 500.0f; // keep single precision at every step
    volatile float result = scaled * 0.001f;
    return int32_t(result);
}

char* ToLowerCase(char* text)
{
    if (!text)
        return nullptr;
    for (char* p = text; *p; ++p) {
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

// Whether the name stands for a device in every folder: its part before the
// first "." and trailing spaces.
bool IsDeviceName(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    stem.erase(stem.find_last_not_of(' ') + 1);
    for (char& c : stem)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

} // namespace

bool IsPlainFileName(const std::string& name)
{
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos &&
           !IsDeviceName(name);
}
