// Numeric and small text helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "Utility.h"
#include "XmlNode.h"

TEST(Utility, ClampToUnit)
{
    // The smallest input is positive yet must give exactly 0, so values very close to zero snap to
    // it. EXPECT_EQ compares floats bit for bit here, which works because 0.25 and 1 are exact in
    // binary.
    EXPECT_EQ(0.0f, ClampToUnit(0.0000005f));
    EXPECT_EQ(0.0f, ClampToUnit(-3.0f));
    EXPECT_EQ(1.0f, ClampToUnit(1.5f));
    EXPECT_EQ(0.25f, ClampToUnit(0.25f));
    EXPECT_EQ(1.0f, ClampToUnit(1.0f));
}

TEST(Utility, NearestIntRoundsHalvesUp)
{
    // Adding 0.5 and truncating explains these rows: 2.5 becomes 3.0 and gives 3, while 2.4
    // becomes 2.9 and gives 2.
    EXPECT_EQ(3, NearestInt(2.5f));
    EXPECT_EQ(2, NearestInt(2.4f));
    EXPECT_EQ(0, NearestInt(0.0f));
    EXPECT_EQ(100, NearestInt(99.6f));
    EXPECT_EQ(0, NearestInt(-0.4f)); // truncation toward zero of 0.1
}

TEST(Utility, ToLowerCaseInPlace)
{
    char url[] = "RTSP://Camera.LOCAL/Live";
    // This compares addresses, not text: the same buffer must come back. The function writes into
    // it, so the URL is a char array and not a pointer to a literal.
    EXPECT_EQ(url, ToLowerCase(url));
    EXPECT_STREQ("rtsp://camera.local/live", url);
    EXPECT_EQ(nullptr, ToLowerCase(nullptr));
}

TEST(Utility, SetBoolText)
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode e = doc.addChild("Enable");
    // A nonzero number other than 1 counts as true. The later call must replace this text, not add
    // a second one.
    SetBoolText(e, 7);
    EXPECT_STREQ("true", e.getText());
    SetBoolText(e, 0);
    EXPECT_STREQ("false", e.getText());
}

TEST(Utility, PlainFileNamesStayInTheirFolder)
{
    // A device name is judged by the part before the first dot, with trailing blanks dropped, so
    // "Aux  .log" is refused. Longer names such as COM10 pass. Two dots in a row are refused even
    // inside a name, and an empty name passes.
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
        // Superscript digits, in the system code page and in UTF-8.
        {"COM\xB9", false},
        {"lpt\xB3.txt", false},
        {"COM\xC2\xB2.jpg", false},
        {"COM\xB4", true},
        {"CONIN$", false},
        {"conout$.log", false},
        {"CONIN", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << '"' << c.name << '"';
}

TEST(Utility, PlainAbsolutePathsReadAsTheyAre)
{
    // A plain path needs a drive letter, a colon and a separator. Either slash works and one
    // trailing separator is allowed, but empty, "." and ".." parts are refused, and so is a device
    // name as a part.
    const struct {
        const char* path;
        bool plain;
    } cases[] = {
        {"D:\\", true},
        {"D:\\rec", true},
        {"c:/media/rec/", true},
        {"C:\\Users\\someone\\Kyva IPC\\RecordFiles", true},
        {"", false},
        {"rec", false},
        {"..\\rec", false},
        {"D:rec", false}, // relative to the drive's current folder
        {"\\rec", false}, // relative to the current drive
        {"D:\\rec\\..\\..\\Windows", false},
        {"D:\\rec\\.\\x", false},
        {"D:\\rec\\\\x", false},
        {"D:\\rec:stream", false},
        {"\\\\host\\share\\rec", false},
        {"//host/share/rec", false},
        {"\\\\?\\C:\\rec", false},
        {"\\\\.\\COM1", false},
        {"C:\\rec\\NUL", false},
        {"1:\\rec", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainAbsolutePath(c.path)) << '"' << c.path << '"';
}

TEST(Utility, InsideAFolderOnlyBelowIt)
{
    // The folder must match up to a separator, so D:\record is not inside D:\rec although the text
    // begins alike. Case and slash direction don't matter, and a relative folder contains nothing.
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"D:\\rec\\2026-12-19\\door.mp4", "D:\\rec", true},
        {"d:/REC/door.mp4", "D:\\rec\\", true},
        {"D:\\rec\\door.mp4", "D:\\", true},
        {"D:\\rec", "D:\\rec", false},
        {"D:\\rec\\", "D:\\rec", false},
        {"D:\\record\\door.mp4", "D:\\rec", false},
        {"D:\\rec\\..\\secret.txt", "D:\\rec", false},
        {"D:\\rec\\door.mp4:stream", "D:\\rec", false},
        {"D:\\rec\\door.mp4", "", false},
        {"rec\\door.mp4", "rec", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, IsInsideFolder(c.path, c.folder)) << '"' << c.path << "\" in \"" << c.folder << '"';
}
