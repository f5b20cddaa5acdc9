#include "Utility.h"

#include <cctype>

#include "XmlNode.h"

float ClampToUnit(float x)
{
    if (x < 0.000001f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}

int32_t NearestInt(float x)
{
    volatile float scaled = x * 1000.0f + 500.0f;  // keep single precision at every step
    volatile float result = scaled * 0.001f;
    return int32_t(result);
}

char* ToLowerCase(char* text)
{
    if (!text) return nullptr;
    for (char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isupper(c)) *p = static_cast<char>(std::tolower(c));
    }
    return text;
}

void SetBoolText(XMLNode& element, int flag) { element.setText(flag ? "true" : "false"); }

void WriteDebugLog(const char*, ...) {}
