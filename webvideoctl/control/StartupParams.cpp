/*
 * Turns the object tag's play mode and colour text into the numbers the control works with. Two
 * constant tables carry the data: play-mode texts by index, and colours with their key and
 * default. A new object starts from the default colours, and ParseColors then overwrites only the
 * colours it can read, so a caller that loads a second text must call ResetColors first to lose
 * the earlier ones.
 */
#include "StartupParams.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The position is the play-mode index ("fisheye" is 7), so reordering changes what a number means.
const char* const kPlayModes[kPlayModeCount] = {
    "normal",     "motiondetect", "tamperdetect", "privacymask", "textoverlay",
    "osdsetting", "snapdraw",     "fisheye",      "linedetect",  "fielddetect",
};

struct ColorKey {
    const char* key; // null: the colour has no key
    uint32_t defaultValue;
};

// Positions match the colors array. Entry 11 has no key, so ParseColors leaves it alone.
const ColorKey kColors[kColorCount] = {
    {"plugin-background", 0x201C17},     {"sub-background", 0x343434},      {"sub-border", 0x201C17},
    {"sub-border-select", 0x00CCFF},     {"bar-background", 0x303030},      {"bar-title-background", 0x000000},
    {"bar-record-background", 0x000000}, {"bar-cur-time", 0xFFFFFF},        {"bar-scale-time", 0x808080},
    {"bar-mouse-time", 0xE8E8E8},        {"bar-midline", 0x00CCFF},         {nullptr, 0x00FFFF},
    {"bar-scaleline", 0x4E4E4E},         {"bar-schedule-record", 0xEC7D63}, {"bar-manual-record", 0x05C7F7},
    {"bar-alarm-record", 0x7E47F8},      {"bar-command-record", 0x9BB851},
};

// A pair without a hexadecimal digit reads as 0, and so does a negative one,
// which would not fit its byte.
uint32_t HexPair(const char* p)
{
    char pair[3] = {p[0], p[1], 0};
    const unsigned long value = std::strtoul(pair, nullptr, 16);
    return value <= 0xFF ? uint32_t(value) : 0;
}

} // namespace

const char* PlayModeText(int32_t index)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    return (index >= 0 && size_t(index) < kPlayModeCount) ? kPlayModes[index] : "";
}

int32_t FindPlayMode(const char* text)
{
    if (!text)
        return -1;
    for (size_t i = 0; i < kPlayModeCount; ++i)
        if (std::strcmp(kPlayModes[i], text) == 0)
            return int32_t(i);
    return -1;
}

CStartupParams::CStartupParams()
{
    ResetColors();
}

void CStartupParams::ResetColors()
{
    for (size_t i = 0; i < kColorCount; ++i)
        colors[i] = kColors[i].defaultValue;
}

void CStartupParams::ParseColors(const char* text)
{
    if (!text)
        return;
    for (size_t i = 0; i < kColorCount; ++i) {
        if (!kColors[i].key)
            continue;
        const char* found = std::strstr(text, kColors[i].key);
        if (!found)
            continue;
        const char* value = found + std::strlen(kColors[i].key);
        if (*value != ':')
            continue;
        ++value;
        // The value runs to the next ";" or the end of the text. Requiring six characters keeps
        // the three pairs inside it; further characters are ignored.
        size_t length = std::strcspn(value, ";");
        if (length < 6)
            continue;
        // Red comes first in the text but lowest in the number: "FFCC00" gives 0xFF + 0xCC * 256 +
        // 0 = 0x00CCFF.
        colors[i] = HexPair(value) + HexPair(value + 2) * 256 + HexPair(value + 4) * 65536;
    }
}
