/*
 * Checks CStartupParams and its play mode lookups against literal values. The first test reads a
 * fresh object, the second maps texts to indices and back, and the third feeds colour texts to
 * ParseColors and looks at one colour per case. The colours are stored with red in the lowest
 * byte, so the expected values read backwards compared with the text.
 */
#include <gtest/gtest.h>

#include "StartupParams.h"

namespace {

TEST(StartupParams, DefaultsWithoutParameters)
{
    CStartupParams p;
    EXPECT_EQ(p.activextype, 1);
    EXPECT_EQ(p.wndtype, 1);
    EXPECT_EQ(p.needborder, 1u);
    EXPECT_EQ(p.playModeIndex, 0);
    // kColorCount sizes the array: a smaller count would not compile, and a larger one would leave
    // the extra colours expected as 0.
    const uint32_t expected[kColorCount] = {0x201C17, 0x343434, 0x201C17, 0x00CCFF, 0x303030, 0x000000,
                                            0x000000, 0xFFFFFF, 0x808080, 0xE8E8E8, 0x00CCFF, 0x00FFFF,
                                            0x4E4E4E, 0xEC7D63, 0x05C7F7, 0x7E47F8, 0x9BB851};
    for (size_t i = 0; i < kColorCount; ++i)
        EXPECT_EQ(p.colors[i], expected[i]) << "colour " << i + 1;
}

TEST(StartupParams, PlayModesMatchExactly)
{
    const struct {
        const char* text;
        int32_t index;
    } cases[] = {
        {"normal", 0}, {"motiondetect", 1}, {"fisheye", 7}, {"fielddetect", 9}, {"Fisheye", -1},
        {"", -1},      {"normal ", -1},     {nullptr, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPlayMode(c.text), c.index) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(PlayModeText(8), "linedetect");
    // An index past the last mode gives an empty text, not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(PlayModeText(10), "");
}

TEST(StartupParams, ColorTexts)
{
    const struct {
        const char* text;
        size_t colour; // 0-based
        uint32_t value;
    } cases[] = {
        // The first "sub-border" is followed by "-": sub-border keeps its default.
        {"sub-border-select:ff0000;sub-border:00ff00", 3, 0x0000FF},
        {"sub-border-select:ff0000;sub-border:00ff00", 2, 0x201C17},
        {"bar-midline:fc0", 10, 0x00CCFF},         // too short
        {"bar-midline:", 10, 0x00CCFF},            // empty
        {"bar-midline=ffffff", 10, 0x00CCFF},      // no ":"
        {"plugin-background:102030", 0, 0x302010}, // red + green * 256 + blue * 65536
        {"x;bar-cur-time:0a0b0c;bar-mouse-time:aabbccdd", 7, 0x0C0B0A},
        {"x;bar-cur-time:0a0b0c;bar-mouse-time:aabbccdd", 9, 0xCCBBAA},
        {"bar-alarm-record:zz00ff", 15, 0xFF0000}, // a pair without digits reads as 0
        {"bar-alarm-record:-100ff", 15, 0xFF0000}, // a negative pair too: no carry into the next colour
        {"BAR-MIDLINE:ffffff", 10, 0x00CCFF},      // keys are case-sensitive
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so that a colour set by an earlier text cannot pass for a
        // kept default.
        CStartupParams p;
        p.ParseColors(c.text);
        EXPECT_EQ(p.colors[c.colour], c.value) << c.text << " colour " << c.colour + 1;
    }
    CStartupParams p;
    p.ParseColors(nullptr);
    EXPECT_EQ(p.colors[0], 0x201C17u);
}

} // namespace
