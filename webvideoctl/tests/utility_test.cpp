// Numeric and small text helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "Utility.h"
#include "XmlNode.h"

TEST(Utility, ClampToUnit)
{
    EXPECT_EQ(0.0f, ClampToUnit(0.0000005f));
    EXPECT_EQ(0.0f, ClampToUnit(-3.0f));
    EXPECT_EQ(1.0f, ClampToUnit(1.5f));
    EXPECT_EQ(0.25f, ClampToUnit(0.25f));
    EXPECT_EQ(1.0f, ClampToUnit(1.0f));
}

TEST(Utility, NearestIntRoundsHalvesUp)
{
    EXPECT_EQ(3, NearestInt(2.5f));
    EXPECT_EQ(2, NearestInt(2.4f));
    EXPECT_EQ(0, NearestInt(0.0f));
    EXPECT_EQ(100, NearestInt(99.6f));
    EXPECT_EQ(0, NearestInt(-0.4f)); // truncation toward zero of 0.1
}

TEST(Utility, ToLowerCaseInPlace)
{
    char url[] = "RTSP://Camera.LOCAL/Live";
    EXPECT_EQ(url, ToLowerCase(url));
    EXPECT_STREQ("rtsp://camera.local/live", url);
    EXPECT_EQ(nullptr, ToLowerCase(nullptr));
}

TEST(Utility, SetBoolText)
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode e = doc.addChild("Enable");
    SetBoolText(e, 7);
    EXPECT_STREQ("true", e.getText());
    SetBoolText(e, 0);
    EXPECT_STREQ("false", e.getText());
}

TEST(Utility, PlainFileNamesStayInTheirFolder)
{
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"", true},
        {"clip.mp4", true},
        {"2026 12 19 door.jpg", true},
        {"a.b.c", true},
        {"CONSOLE.txt", true},
        {"COM10", true},
        {"..", false},
        {"..\\x.mp4", false},
        {"a..b", false},
        {"sub\\x.mp4", false},
        {"sub/x.mp4", false},
        {"C:x.mp4", false},
        {"x.mp4:stream", false},
        {"\\\\host\\share", false},
        {"CON", false},
        {"nul.txt", false},
        {"Aux  .log", false},
        {"com1", false},
        {"LPT9.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << '"' << c.name << '"';
}
