// The start-up parameters of the control from its object tag: window and
// control type, play mode, border and the colour block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kPlayModeCount = 10;
constexpr size_t kColorCount = 17;

// Play-mode texts by index ("normal" is 0).
const char* PlayModeText(int32_t index);
// Exact, case-sensitive; -1 for a text not in the table.
int32_t FindPlayMode(const char* text);

class CStartupParams {
public:
    CStartupParams();

    // Sets the colours named in a "key:rrggbb;key:rrggbb" text; every colour
    // not given well keeps its default. A null text changes nothing.
    void ParseColors(const char* text);
    void ResetColors();

    int32_t wndtype = 1;
    int32_t activextype = 1;
    int32_t playModeIndex = 0;
    uint32_t needborder = 1;
    uint32_t colors[kColorCount]; // 0x00BBGGRR
};
