// The on-screen-text model and its OSD document, and the fish-eye box list.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "FishBoxList.h"
#include "LastError.h"
#include "OsdConfig.h"

namespace {

// Wraps the given elements in the XML declaration and an OSD root, so a test spells out only the
// children it cares about. The body goes in as it is, without escaping, so markup characters in a
// value must already be escaped by the caller.
std::string Osd(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD>" + body + "</OSD>";
}

// Steps an iterator instead of indexing, so it works for whatever container the model uses. There
// is no bounds check: the tests compare the list size before they ask for an element.
const OSDOverlayInfo& At(const COSDConfig& c, size_t i)
{
    auto it = c.GetOverlays().begin();
    std::advance(it, i);
    return *it;
}

// Three parses run on the same object because the point is what survives from one document to the
// next: overlays are replaced as a whole, while the resolution changes only when a document gives
// a usable one.
TEST(OsdConfig, DocumentWithOnlyOsdEmptiesTheListAndKeepsTheResolution)
{
    COSDConfig c;
    ASSERT_EQ(0, c.ParseXml(Osd("<videoResolutionWidth>1920</videoResolutionWidth><videoResolutionHeight>1080"
                                "</videoResolutionHeight><channelNameOverlay><enabled>true</enabled>"
                                "</channelNameOverlay>")
                                .c_str()));
    EXPECT_EQ(1u, c.GetOverlays().size());
    EXPECT_EQ(1920, At(c, 0).resolutionWidth);
    // An empty root is a valid document, so the result is 0 and not a parse failure.
    ASSERT_EQ(0, c.ParseXml(Osd("").c_str()));
    EXPECT_TRUE(c.GetOverlays().empty());
    EXPECT_EQ(1920, c.GetResolutionWidth());
    EXPECT_EQ(1080, c.GetResolutionHeight());
    // Only the width is checked after this parse. The height of 1 is positive, and the test leaves
    // open whether it is taken.
    ASSERT_EQ(0, c.ParseXml(Osd("<videoResolutionWidth>0</videoResolutionWidth><videoResolutionHeight>1"
                                "</videoResolutionHeight>")
                                .c_str()));
    EXPECT_EQ(1920, c.GetResolutionWidth()); // a resolution must be positive
}

TEST(OsdConfig, BadDocuments)
{
    COSDConfig c;
    // Puts one overlay in the list first. Without it, the empty list expected after the broken
    // document would prove nothing.
    ASSERT_EQ(0, c.ParseXml(Osd("<channelNameOverlay/>").c_str()));
    // Clears the old code, so the value read below must come from the failed parse.
    SetPluginLastError(0);
    EXPECT_EQ(-1, c.ParseXml("<OSD><broken"));
    EXPECT_EQ(PLUGIN_ERR_XML_PARSE, GetPluginLastError());
    EXPECT_TRUE(c.GetOverlays().empty());
    // Well-formed XML with the wrong root has its own error code, which lets a caller tell it from
    // text that is no XML.
    EXPECT_EQ(-1, c.ParseXml("<?xml version=\"1.0\"?><Other/>"));
    EXPECT_EQ(PLUGIN_ERR_XML_ELEMENT, GetPluginLastError());
    // A null document counts as nothing to do and answers 0, unlike the two bad documents above.
    EXPECT_EQ(0, c.ParseXml(nullptr));
}

struct PlacementCase {
    const char* body; // children of one TextOverlay
    int32_t x, y;
    // The expected minMoveValue after parsing, which is the grid the position was snapped to. It
    // differs from the document's value when that one is zero or negative.
    int32_t step;
};

// Coordinates snap toward zero to a multiple of the step: 100 becomes 96 and -20 becomes -16, not
// -32. A step of 0 or -4 falls back to 16, while a step of 10 is kept and turns 25 into 20.
TEST(OsdConfig, PositionsSnapAndAlign)
{
    // Alignment 1 forces x to 0 and keeps y. Alignment 2 ignores the given x and reckons 16 units
    // for each character: ten characters give 704 - 160 = 544, while 46 characters would need 736
    // and are held at 0. Alignment 7 puts both coordinates at 0.
    const PlacementCase cases[] = {
        {"<positionX>100</positionX><positionY>40</positionY>", 96, 32, 16},
        {"<positionX>-20</positionX><positionY>-40</positionY>", -16, -32, 16},
        {"<minMoveValue>0</minMoveValue><positionX>100</positionX><positionY>10</positionY>", 96, 0, 16},
        {"<minMoveValue>-4</minMoveValue><positionX>17</positionX><positionY>17</positionY>", 16, 16, 16},
        {"<minMoveValue>10</minMoveValue><positionX>17</positionX><positionY>25</positionY>", 10, 20, 10},
        {"<alignment>1</alignment><positionX>300</positionX><positionY>64</positionY>", 0, 64, 16},
        {"<displayText>0123456789</displayText><alignment>2</alignment><positionX>3</positionX>"
         "<positionY>64</positionY>",
         544, 64, 16},
        {"<displayText>0123456789012345678901234567890123456789012345</displayText><alignment>2</alignment>"
         "<positionX>3</positionX><positionY>64</positionY>",
         0, 64, 16},
        {"<alignment>7</alignment><positionX>300</positionX><positionY>64</positionY>", 0, 0, 16},
        {"<positionX>300</positionX>", 0, 0, 16}, // both coordinates are needed
    };
    for (const PlacementCase& pc : cases) {
        // A new model for each case keeps the default width of 704, on which the right-aligned
        // results depend.
        COSDConfig c;
        ASSERT_EQ(0, c.ParseXml(Osd(std::string("<TextOverlayList><TextOverlay>") + pc.body +
                                    "</TextOverlay></TextOverlayList>")
                                    .c_str()));
        ASSERT_EQ(1u, c.GetOverlays().size()) << pc.body;
        EXPECT_EQ(pc.x, At(c, 0).positionX) << pc.body;
        EXPECT_EQ(pc.y, At(c, 0).positionY) << pc.body;
        EXPECT_EQ(pc.step, At(c, 0).minMoveValue) << pc.body;
    }
}

TEST(OsdConfig, FlagsReadExactly)
{
    COSDConfig c;
    // The values 12HOUR and TRUE are in the wrong case on purpose: the comparison is
    // case-sensitive, so both count as not given.
    ASSERT_EQ(0, c.ParseXml(Osd("<DateTimeOverlay><enabled>0</enabled><Type>4</Type><clockType>12HOUR</clockType>"
                                "<displayWeek>TRUE</displayWeek></DateTimeOverlay><channelNameOverlay>"
                                "<ChannelName>Gate</ChannelName></channelNameOverlay>")
                                .c_str()));
    ASSERT_EQ(2u, c.GetOverlays().size());
    const OSDOverlayInfo& dt = At(c, 0);
    EXPECT_EQ(OSD_DATETIME, dt.kind);
    EXPECT_EQ(1, dt.enabled); // anything but "false" enables
    EXPECT_EQ(4, dt.dateFormatType);
    EXPECT_EQ(1, dt.clockType);     // only "12hour" is the twelve-hour clock
    EXPECT_EQ(0, dt.displayWeek);   // only "true" shows the weekday
    // Ten characters of date, one space and eight of time make 19. A weekday or an AM/PM suffix
    // would make the text longer, so the length also shows that neither was added.
    EXPECT_EQ(19u, dt.text.size()); // "%d-%m-%Y %H:%M:%S"
    const OSDOverlayInfo& name = At(c, 1);
    EXPECT_EQ(0, name.enabled); // no enabled element: disabled
    EXPECT_EQ("Gate", name.text);
}

// The third entry reuses id 1. It takes over the first entry's place with all its values, so the
// list stays at two and the order on screen does not change.
TEST(OsdConfig, SameIdReplacesInPlace)
{
    COSDConfig c;
    ASSERT_EQ(0, c.ParseXml(Osd("<TextOverlayList><TextOverlay><id>1</id><displayText>one</displayText>"
                                "</TextOverlay><TextOverlay><id>2</id><displayText>two</displayText></TextOverlay>"
                                "<TextOverlay><id>1</id><displayText>uno</displayText><enabled>true</enabled>"
                                "</TextOverlay></TextOverlayList>")
                                .c_str()));
    ASSERT_EQ(2u, c.GetOverlays().size());
    EXPECT_EQ("uno", At(c, 0).text);
    // The first entry with this id had no enabled element, so the 1 can only come from the
    // replacement.
    EXPECT_EQ(1, At(c, 0).enabled);
    EXPECT_EQ("two", At(c, 1).text);
}

TEST(OsdConfig, WrittenDocument)
{
    COSDConfig c;
    OSDOverlayInfo text;
    text.kind = OSD_TEXT, text.id = 3, text.enabled = 1, text.text = "a<b", text.positionX = 32, text.alignment = 2;
    c.SetOverlay(text);
    OSDOverlayInfo dt;
    // The value 0x100 is not zero, yet displayWeek is written as false below. A plain test for
    // non-zero would write true.
    dt.kind = OSD_DATETIME, dt.dateFormatType = 2, dt.clockType = 1, dt.displayWeek = 0x100, dt.positionY = 16;
    c.SetOverlay(dt);
    OSDOverlayInfo name;
    name.kind = OSD_CHANNEL_NAME, name.enabled = 1;
    c.SetOverlay(name);
    // The whole text is compared, so element order is part of the contract: enabled follows the id
    // in a text overlay but comes after displayWeek in the date/time one. The less-than sign is
    // escaped, and an empty channel name becomes a self-closed element.
    EXPECT_STREQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD><videoResolutionWidth>704</videoResolutionWidth>"
                 "<videoResolutionHeight>576</videoResolutionHeight><TextOverlayList><TextOverlay><id>3</id>"
                 "<enabled>true</enabled><displayText>a&lt;b</displayText><positionX>32</positionX>"
                 "<positionY>0</positionY><alignment>2</alignment><minMoveValue>16</minMoveValue></TextOverlay>"
                 "</TextOverlayList><DateTimeOverlay><Type>2</Type><clockType>24hour</clockType>"
                 "<displayWeek>false</displayWeek><enabled>false</enabled><positionX>0</positionX>"
                 "<positionY>16</positionY><minMoveValue>16</minMoveValue></DateTimeOverlay><channelNameOverlay>"
                 "<enabled>true</enabled><ChannelName/><positionX>0</positionX><positionY>0</positionY>"
                 "<minMoveValue>16</minMoveValue></channelNameOverlay></OSD>",
                 c.BuildXml());
    // Read back: date/time, channel name, then the free texts; a right-aligned
    // text is placed at the right edge again.
    const std::string written = c.BuildXml();
    COSDConfig again;
    ASSERT_EQ(0, again.ParseXml(written.c_str()));
    ASSERT_EQ(3u, again.GetOverlays().size());
    EXPECT_EQ(OSD_DATETIME, At(again, 0).kind);
    EXPECT_EQ(OSD_CHANNEL_NAME, At(again, 1).kind);
    EXPECT_EQ("a<b", At(again, 2).text);
    // Three characters of 16 units give 704 - 48 = 656. The 32 that was written as positionX is
    // dropped when the text is read back.
    EXPECT_EQ(704 - 16 * 3, At(again, 2).positionX);
}

TEST(OsdConfig, TimeFormats)
{
    struct Case {
        int32_t type, clock, week;
        size_t dashAt; // where the first '-' stands: 4 year first, 2 otherwise
        bool meridiem;
    };
    // Types 0 and 2 put the year first, types 1, 3 and 5 do not. Clock 0 adds AM or PM, clock 1 is
    // the 24-hour form.
    const Case cases[] = {
        {0, 1, 0, 4, false}, {2, 0, 0, 4, true}, {1, 1, 0, 2, false}, {3, 0, 1, 2, true}, {5, 1, 1, 2, false}};
    for (const Case& k : cases) {
        OSDOverlayInfo o;
        o.dateFormatType = k.type, o.clockType = k.clock, o.displayWeek = k.week;
        const std::string text = o.FormatDateTime();
        EXPECT_EQ(k.dashAt, text.find('-')) << text;
        // Either suffix is accepted, so the result does not depend on the hour at which the test
        // runs.
        EXPECT_EQ(k.meridiem, text.find(" AM") != std::string::npos || text.find(" PM") != std::string::npos) << text;
        // The space after "day" means the weekday must be followed by more text; a name at the
        // very end would not be found.
        const bool weekday = text.find("day ") != std::string::npos; // English weekday names end in "day"
        EXPECT_EQ(k.week != 0, weekday) << text;
    }
}

TEST(FishBoxList, SequenceNumbersStayUnlessGiven)
{
    CFishBoxList list;
    FishBoxInfo a;
    a.id = 1, a.traceSequence = 3, a.pointSequence = 7, a.x = 0.1f;
    list.SetBox(a);
    // The second box shows that a later SetBox for id 1 updates that box and adds none: the count
    // stays at two, and id 1 stays in front.
    FishBoxInfo b;
    b.id = 2;
    list.SetBox(b);
    FishBoxInfo move;
    move.id = 1, move.x = 0.6f, move.shown = 1, move.zoom = 0.8f; // trace 0, point -1: no numbers
    list.SetBox(move);
    ASSERT_EQ(2u, list.GetBoxes().size());
    const FishBoxInfo& first = list.GetBoxes().front();
    EXPECT_FLOAT_EQ(0.6f, first.x);
    EXPECT_EQ(1, first.shown);
    EXPECT_FLOAT_EQ(0.8f, first.zoom);
    EXPECT_EQ(3, first.traceSequence);
    EXPECT_EQ(7, first.pointSequence);
    // The same box is sent again with a trace number but still without a point number. Each number
    // is judged by itself, so the trace becomes 5 while the point stays 7.
    move.traceSequence = 5;
    list.SetBox(move);
    EXPECT_EQ(5, list.GetBoxes().front().traceSequence);
    EXPECT_EQ(7, list.GetBoxes().front().pointSequence);
    list.Clear();
    EXPECT_TRUE(list.GetBoxes().empty());
    // No resolution was ever set here, so 704 is the default width, and it is still there after
    // Clear.
    EXPECT_EQ(704, list.GetResolutionWidth());
}

} // namespace
