// Detection-region documents: each of the five kinds read and written back in
// the form it came in (every written document also read by libxml2), the grid
// map's digits, and hostile documents refused.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "LastError.h"
#include "RegionConfig.h"

namespace {

// Writes the points in the order given and checks nothing, so a case can pass three points or a
// coordinate far out of range. The same helper builds both input and expected output, so a change
// to its element names or order moves the two together.
std::string Coordinates(const std::vector<std::pair<int, int>>& points)
{
    // The list carries no attributes. Expected documents embed this text and are compared
    // character by character, so added white space or a version attribute here would fail every
    // case that holds a region.
    std::string out = "<RegionCoordinatesList>";
    for (const auto& p : points)
        out += "<RegionCoordinates><positionX>" + std::to_string(p.first) + "</positionX><positionY>" +
               std::to_string(p.second) + "</positionY></RegionCoordinates>";
    return out + "</RegionCoordinatesList>";
}

// The corners start at the lowest x and y and go round through (110, 20), (110, 220) and (10,
// 220). This is also the order in which a shelter region comes back from BuildXml, whatever order
// it was read in.
const std::string kRect = Coordinates({{10, 20}, {110, 20}, {110, 220}, {10, 220}});
// The same rectangle, its corners given in another order.
const std::string kRectShuffled = Coordinates({{110, 220}, {10, 20}, {10, 220}, {110, 20}});
// No side is level or upright, so reducing it to its bounding rectangle, 5 to 300 by 5 to 400,
// would change it. That makes it show that quadrilateral mode keeps the corners as they are.
const std::string kQuad = Coordinates({{5, 5}, {300, 40}, {280, 400}, {20, 350}});
// The same corners as kRect in the model's own form. The cases read the text and compare with this
// value, so the two must change together; the same holds for kQuad and kQuadRegion.
const DetectionRegion kRectRegion = {{{10, 20}, {110, 20}, {110, 220}, {10, 220}}};
const DetectionRegion kQuadRegion = {{{5, 5}, {300, 40}, {280, 400}, {20, 350}}};
// Every written document starts with this declaration, while several inputs leave it out: the
// reader does not need it, the writer adds it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// One input document with the state expected after reading it and the text expected from writing
// it back. The state is listed apart from the text so that a wrong default shows up as a named
// field rather than only as a difference in a long string.
struct DocumentCase {
    const char* label;
    std::string input;
    // Follows from the root element and decides the form written back, including which elements
    // each region gets: a motion region has sensitivity and threshold, a tamper region sensitivity
    // alone, a privacy region neither.
    int32_t kind;
    // Tells how the next two numbers are to be read: rows and columns when true, width and height
    // in pixels when false.
    bool gridMode;
    // In the cases outside grid mode a missing size reads as 704 by 576, or 704 by 480 for the
    // tamper document marked ntsc. A size that is present is kept even if senseless, such as -5 or
    // 0.
    int32_t rowsOrWidth, columnsOrHeight;
    // Where the element is missing, detection, motion and move documents read as transparent,
    // tamper and privacy documents as shelter.
    int32_t displayMode;
    // -1 means that no limit was given. It is written as 4294967295, the same 32 bits printed
    // unsigned. Motion, tamper and privacy documents bring fixed limits of 8, 1 and 4 without
    // naming them, and a given 0 stays 0.
    int32_t limit;
    // Regions that survive reading, in document order. Duplicates are kept, as the two equal
    // privacy masks show; a region without four corners leaves no entry.
    std::vector<DetectionRegion> regions;
    // Compared as exact text, so element order, attributes and filled-in defaults are all fixed by
    // it.
    std::string written; // BuildXml right after reading
};

// Most inputs differ on purpose from what is written back: they omit elements to bring out the
// defaults, or carry values that the writer replaces. A new case needs its own label, since the
// label becomes the test's name.
std::vector<DocumentCase> DocumentCases()
{
    // Points that are easy to miss below. Lowercase ntsc is not recognised in a detection
    // document, which is written back as PAL, but it is in a tamper document, which keeps its
    // text. In the motion document the unknown extra element survives, while the region list is
    // rebuilt at the end with id 1 and sensitivity 50 in place of 7 and 90. In the move document a
    // row of 22 cells takes six hexadecimal digits, 24 bits with two unused, so 18 rows make 108
    // digits: the 12 spelled out plus 96 zeros.
    return {
        {"DetectionRegionInfoQuadrilaterals",
         kDecl +
             "<DetectionRegionInfo><videoFormat>PAL</videoFormat><RegionType>roi</RegionType><ROI>"
             "<HorizontalResolution>1920</HorizontalResolution><VerticalResolution>1080</VerticalResolution>"
             "</ROI><DisplayMode>quadrilateral</DisplayMode><MaxRegionNum>4</MaxRegionNum>"
             "<DetectionRegionList><DetectionRegion>" +
             kQuad + "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>",
         REGION_DOC_DETECTION,
         false,
         1920,
         1080,
         REGION_DISPLAY_QUADRILATERAL,
         4,
         {kQuadRegion},
         kDecl +
             "<DetectionRegionInfo><videoFormat>PAL</videoFormat><RegionType>roi</RegionType><ROI>"
             "<HorizontalResolution>1920</HorizontalResolution><VerticalResolution>1080</VerticalResolution>"
             "</ROI><DisplayMode>quadrilateral</DisplayMode><MaxRegionNum>4</MaxRegionNum>"
             "<DetectionRegionList><DetectionRegion>" +
             kQuad + "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>"},
        // Shelter regions read as their bounding rectangle, P0 bottom-left;
        // only the exact "NTSC" counts here, and a region of three points is skipped.
        {"DetectionRegionInfoShelterNtscLowercase",
         "<DetectionRegionInfo><videoFormat>ntsc</videoFormat><DisplayMode>shelter</DisplayMode>"
         "<DetectionRegionList><DetectionRegion>" +
             kRectShuffled + "</DetectionRegion><DetectionRegion>" + Coordinates({{1, 1}, {2, 2}, {3, 3}}) +
             "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>",
         REGION_DOC_DETECTION,
         false,
         704,
         576,
         REGION_DISPLAY_SHELTER,
         -1,
         {kRectRegion},
         kDecl +
             "<DetectionRegionInfo><videoFormat>PAL</videoFormat><RegionType>roi</RegionType><ROI>"
             "<HorizontalResolution>704</HorizontalResolution><VerticalResolution>576</VerticalResolution>"
             "</ROI><DisplayMode>shelter</DisplayMode><MaxRegionNum>4294967295</MaxRegionNum>"
             "<DetectionRegionList><DetectionRegion>" +
             kRect + "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>"},
        {"DetectionRegionInfoGrid",
         "<DetectionRegionInfo><videoFormat>NTSC</videoFormat><RegionType>grid</RegionType><Grid>"
         "<rowGranularity>15</rowGranularity><columnGranularity>20</columnGranularity></Grid>"
         "<MaxRegionNum>0</MaxRegionNum></DetectionRegionInfo>",
         REGION_DOC_DETECTION,
         true,
         15,
         20,
         REGION_DISPLAY_TRANSPARENT,
         0,
         {},
         kDecl + "<DetectionRegionInfo><videoFormat>NTSC</videoFormat><RegionType>grid</RegionType><Grid>"
                 "<rowGranularity>15</rowGranularity><columnGranularity>20</columnGranularity></Grid>"
                 "<DisplayMode>transparent</DisplayMode><MaxRegionNum>0</MaxRegionNum>"
                 "<DetectionRegionList/></DetectionRegionInfo>"},
        // Sizes are kept as the document gives them, even where nothing can be
        // drawn; an element without text keeps the default.
        {"DetectionRegionInfoSizesAsGiven",
         "<DetectionRegionInfo><RegionType>roi</RegionType><ROI><HorizontalResolution>-5</HorizontalResolution>"
         "<VerticalResolution/></ROI></DetectionRegionInfo>",
         REGION_DOC_DETECTION,
         false,
         -5,
         576,
         REGION_DISPLAY_TRANSPARENT,
         -1,
         {},
         kDecl + "<DetectionRegionInfo><videoFormat>PAL</videoFormat><RegionType>roi</RegionType><ROI>"
                 "<HorizontalResolution>-5</HorizontalResolution><VerticalResolution>576</VerticalResolution>"
                 "</ROI><DisplayMode>transparent</DisplayMode><MaxRegionNum>4294967295</MaxRegionNum>"
                 "<DetectionRegionList/></DetectionRegionInfo>"},
        {"DetectionRegionInfoGridSizesAsGiven",
         "<DetectionRegionInfo><RegionType>grid</RegionType><Grid><rowGranularity>40</rowGranularity>"
         "<columnGranularity>0</columnGranularity></Grid></DetectionRegionInfo>",
         REGION_DOC_DETECTION,
         true,
         40,
         0,
         REGION_DISPLAY_TRANSPARENT,
         -1,
         {},
         kDecl + "<DetectionRegionInfo><videoFormat>PAL</videoFormat><RegionType>grid</RegionType><Grid>"
                 "<rowGranularity>40</rowGranularity><columnGranularity>0</columnGranularity></Grid>"
                 "<DisplayMode>transparent</DisplayMode><MaxRegionNum>4294967295</MaxRegionNum>"
                 "<DetectionRegionList/></DetectionRegionInfo>"},
        // The device's own values are not carried over into the new region list.
        {"MotionDetection",
         kDecl +
             "<MotionDetection version=\"2.0\"><enabled>true</enabled><Grid><rowGranularity>18</rowGranularity>"
             "<columnGranularity>22</columnGranularity></Grid><MotionDetectionRegionList>"
             "<MotionDetectionRegion><id>7</id><sensitivityLevel>90</sensitivityLevel>" +
             kRect + "</MotionDetectionRegion></MotionDetectionRegionList><extra a=\"b\">x</extra></MotionDetection>",
         REGION_DOC_MOTION,
         true,
         18,
         22,
         REGION_DISPLAY_TRANSPARENT,
         8,
         {kRectRegion},
         kDecl +
             "<MotionDetection version=\"2.0\"><enabled>true</enabled><Grid><rowGranularity>18</rowGranularity>"
             "<columnGranularity>22</columnGranularity></Grid><extra a=\"b\">x</extra>"
             "<MotionDetectionRegionList version=\"1.0\"><MotionDetectionRegion version=\"1.0\"><id>1</id>"
             "<enabled>true</enabled><maskEnabled>false</maskEnabled><sensitivityLevel>50</sensitivityLevel>"
             "<detectionThreshold>50</detectionThreshold>" +
             kRect + "</MotionDetectionRegion></MotionDetectionRegionList></MotionDetection>"},
        {"TamperDetectionNtscLowercase",
         "<TamperDetectionChannel><videoFormat>ntsc</videoFormat><TamperDetectionRegionList>"
         "<TamperDetectionRegion>" +
             kRect + "</TamperDetectionRegion></TamperDetectionRegionList></TamperDetectionChannel>",
         REGION_DOC_TAMPER,
         false,
         704,
         480,
         REGION_DISPLAY_SHELTER,
         1,
         {kRectRegion},
         kDecl +
             "<TamperDetectionChannel><videoFormat>ntsc</videoFormat><TamperDetectionRegionList version=\"1.0\">"
             "<TamperDetectionRegion version=\"1.0\"><id>1</id><enabled>true</enabled>"
             "<sensitivityLevel>50</sensitivityLevel>" +
             kRect + "</TamperDetectionRegion></TamperDetectionRegionList></TamperDetectionChannel>"},
        {"PrivacyMask",
         "<PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion>" + kRect + "</PrivacyMaskRegion><PrivacyMaskRegion>" +
             kRect + "</PrivacyMaskRegion></PrivacyMaskRegionList></PrivacyMask>",
         REGION_DOC_PRIVACY,
         false,
         704,
         576,
         REGION_DISPLAY_SHELTER,
         4,
         {kRectRegion, kRectRegion},
         kDecl +
             "<PrivacyMask><PrivacyMaskRegionList version=\"1.0\"><PrivacyMaskRegion version=\"1.0\"><id>1</id>"
             "<enabled>true</enabled>" +
             kRect + "</PrivacyMaskRegion><PrivacyMaskRegion version=\"1.0\"><id>2</id><enabled>true</enabled>" +
             kRect + "</PrivacyMaskRegion></PrivacyMaskRegionList></PrivacyMask>"},
        // Rows of 22 columns: f00000 is the first four cells, 00000c the last two.
        {"MoveDetectionGrid",
         "<MoveDetection><videoFormat>NTSC</videoFormat><Grid><rowGranularity>18</rowGranularity>"
         "<columnGranularity>22</columnGranularity></Grid><gridMap>f0000000000c" +
             std::string(96, '0') + "</gridMap></MoveDetection>",
         REGION_DOC_MOVE_GRID,
         true,
         18,
         22,
         REGION_DISPLAY_TRANSPARENT,
         -1,
         {},
         kDecl +
             "<MoveDetection><videoFormat>NTSC</videoFormat><RegionType>grid</RegionType><Grid>"
             "<rowGranularity>18</rowGranularity><columnGranularity>22</columnGranularity></Grid>"
             "<DisplayMode>transparent</DisplayMode><gridMap>f0000000000c" +
             std::string(96, '0') + "</gridMap></MoveDetection>"},
    };
}

class RegionDocuments : public ::testing::TestWithParam<DocumentCase> {};

// Goes once round the loop: read, compare the state, write, let a second parser judge the text,
// then read that text into a fresh object and write it again.
TEST_P(RegionDocuments, ReadAndWrittenBackInTheirForm)
{
    const DocumentCase& c = GetParam();
    CRegionConfig config;
    // Stops the case on failure, since the comparisons below would only repeat the same fault many
    // times over.
    ASSERT_EQ(config.ParseXml(c.input.c_str()), 0);
    EXPECT_EQ(config.Kind(), c.kind);
    EXPECT_EQ(config.IsGridMode(), c.gridMode);
    EXPECT_EQ(config.RowsOrWidth(), c.rowsOrWidth);
    EXPECT_EQ(config.ColumnsOrHeight(), c.columnsOrHeight);
    EXPECT_EQ(config.DisplayMode(), c.displayMode);
    EXPECT_EQ(config.m_iRegionCountLimit, c.limit);
    EXPECT_EQ(config.Regions(), c.regions);
    // The copy supplies the length that xmlReadMemory needs and is used again below for the second
    // reading and the final comparison.
    const std::string written = config.BuildXml();
    EXPECT_EQ(written, c.written);
    // An independent parser catches text that only this project's own reader would accept.
    // XML_PARSE_NONET keeps libxml2 off the network, the file name only labels its messages, and
    // the null encoding lets the declaration decide.
    xmlDocPtr doc = xmlReadMemory(written.data(), int(written.size()), "region.xml", nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << "libxml2 refused " << written;
    // xmlFreeDoc accepts null, so the check above can be an EXPECT and the test goes on after a
    // refusal.
    xmlFreeDoc(doc);
    // What was written reads back the same.
    CRegionConfig again;
    // A second object, so that nothing left in the first can stand in for something missing from
    // the written text.
    ASSERT_EQ(again.ParseXml(written.c_str()), 0);
    EXPECT_EQ(again.Regions(), c.regions);
    // The first writing may normalise the document, as it does for motion regions; the second must
    // change nothing more.
    EXPECT_EQ(std::string(again.BuildXml()), written);
}

// GoogleTest builds test names from the labels, which must therefore be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FiveKinds, RegionDocuments, ::testing::ValuesIn(DocumentCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// An untouched object reports a size of 0 by 0. The 704 by 576 default appears only once a
// document has been read, so the two starting states must not be merged.
TEST(RegionConfig, WritesAnEmptyDetectionDocumentBeforeAnyRead)
{
    CRegionConfig config;
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(config.BuildXml(),
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><DetectionRegionInfo><videoFormat>PAL</videoFormat>"
                 "<RegionType>roi</RegionType><ROI><HorizontalResolution>0</HorizontalResolution>"
                 "<VerticalResolution>0</VerticalResolution></ROI><DisplayMode>transparent</DisplayMode>"
                 "<MaxRegionNum>4294967295</MaxRegionNum><DetectionRegionList/></DetectionRegionInfo>");
}

// Each digit covers four cells with its highest bit leftmost: f sets four in a row, and a, binary
// 1010, sets the first and third of its group.
TEST(RegionConfig, GridMapDigitsAndSizes)
{
    struct Case {
        const char* label;
        const char* grid; // inner text of <Grid>
        const char* map;
        // Expected after reading, not as given: 20 rows fall back to 18 and -3 columns to 22, yet
        // 0 rows are accepted as 0.
        int32_t rows, columns;
        // Needs eight entries, because the loop below indexes it without a check. They stand for
        // two digits of the map. With 0 rows every cell reads as 0 although the map holds an f.
        std::vector<int32_t> firstRowCells; // cells 0..7 of row 0
    };
    const Case cases[] = {
        // A capital digit counts as 0, a lowercase one as its value.
        {"CapitalIsZero", "", "Aa", 18, 22, {0, 0, 0, 0, 1, 0, 1, 0}},
        {"RowsAboveTheGridKeepTheDefault",
         "<rowGranularity>20</rowGranularity><columnGranularity>22</columnGranularity>",
         "f",
         18,
         22,
         {1, 1, 1, 1, 0, 0, 0, 0}},
        {"NoRows",
         "<rowGranularity>0</rowGranularity><columnGranularity>22</columnGranularity>",
         "f",
         0,
         22,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"NegativeColumnsKeepTheDefault",
         "<rowGranularity>18</rowGranularity><columnGranularity>-3</columnGranularity>",
         "ff",
         18,
         22,
         {1, 1, 1, 1, 1, 1, 1, 1}},
        // A short map is not read past its end.
        {"EmptyMapReadsAsZero", "", "", 18, 22, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new object for each case, so cells set by an earlier map cannot show through where a
        // later map is shorter.
        CRegionConfig config;
        const std::string doc =
            std::string("<MoveDetection><Grid>") + c.grid + "</Grid><gridMap>" + c.map + "</gridMap></MoveDetection>";
        ASSERT_EQ(config.ParseXml(doc.c_str()), 0);
        EXPECT_EQ(config.RowsOrWidth(), c.rows);
        EXPECT_EQ(config.ColumnsOrHeight(), c.columns);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(config.Cell(0, j), c.firstRowCells[size_t(j)]) << "column " << j;
    }
}

// Regions can arrive through the editor's calls as well as from a document. These calls ignore
// what does not fit and report nothing, so the test can only look at the count and the list
// afterwards.
TEST(RegionConfig, LimitsOfTheEditor)
{
    CRegionConfig config;
    // A limit of 0 forbids regions altogether; it must not be mistaken for the -1 that stands for
    // no limit.
    ASSERT_EQ(config.ParseXml("<DetectionRegionInfo><MaxRegionNum>0</MaxRegionNum></DetectionRegionInfo>"), 0);
    config.AddRegion(kRectRegion);
    EXPECT_EQ(config.RegionCount(), 0u);
    // The same object is read again: the limit of 0 must give way to the privacy mask's 4.
    ASSERT_EQ(config.ParseXml("<PrivacyMask><PrivacyMaskRegionList/></PrivacyMask>"), 0);
    // Six attempts against a limit of four: the last two are dropped and the first four stay.
    for (int i = 0; i < 6; ++i)
        config.AddRegion(kRectRegion);
    EXPECT_EQ(config.RegionCount(), 4u);
    // Positions count from 1, so 4 is the last of the four regions. Counting from 0 would put it
    // past the end and leave the old rectangle there.
    config.SetRegion(kQuadRegion, 4);
    config.SetRegion(kQuadRegion, 5); // beyond the list: nothing
    EXPECT_EQ(config.Regions().back(), kQuadRegion);
    // Without a limit the model still holds no more than its capacity.
    ASSERT_EQ(config.ParseXml("<DetectionRegionInfo/>"), 0);
    // Five attempts more than the capacity, so the loop runs into the ceiling and past it.
    for (int i = 0; i < CRegionConfig::MAX_REGIONS + 5; ++i)
        config.AddRegion(kRectRegion);
    EXPECT_EQ(config.RegionCount(), unsigned(CRegionConfig::MAX_REGIONS));
}

// Goes far beyond the fixed limits of the other document kinds. With no MaxRegionNum only the
// model's capacity applies, and both reading and writing must carry all 100 regions; only the
// counts are compared.
TEST(RegionConfig, ManyRegionsAreReadAndWrittenBack)
{
    std::string document = "<DetectionRegionInfo><DetectionRegionList>";
    for (int i = 0; i < 100; ++i)
        document += "<DetectionRegion>" + kRect + "</DetectionRegion>";
    document += "</DetectionRegionList></DetectionRegionInfo>";
    CRegionConfig config;
    ASSERT_EQ(config.ParseXml(document.c_str()), 0);
    EXPECT_EQ(config.RegionCount(), 100u);
    CRegionConfig again;
    ASSERT_EQ(again.ParseXml(config.BuildXml()), 0);
    EXPECT_EQ(again.RegionCount(), 100u);
}

// Every case starts from an object that already holds a region, so the test sees what a refusal
// does to existing state as well as the error code.
TEST(RegionConfig, HostileDocumentsAreRefused)
{
    std::string tooMany = "<DetectionRegionInfo><DetectionRegionList>";
    // The loop includes its upper bound and so adds MAX_REGIONS + 1 regions. The reader refuses
    // such a document as a whole, unlike AddRegion, which keeps what fits.
    for (int i = 0; i <= CRegionConfig::MAX_REGIONS; ++i)
        tooMany += "<DetectionRegion>" + kRect + "</DetectionRegion>";
    tooMany += "</DetectionRegionList></DetectionRegionInfo>";
    struct Case {
        const char* label;
        std::string text;
        // Text that is not well-formed XML gives the parse error; well-formed XML with a wrong
        // root, too many regions or a coordinate out of range gives the element error.
        int32_t error;
    };
    // The coordinate 2147483647 still fits a signed 32-bit integer, so it has to be refused for
    // its size and not for failing to convert.
    const Case cases[] = {
        {"NotXml", "<<<", PLUGIN_ERR_XML_PARSE},
        {"Truncated", "<PrivacyMask><PrivacyMaskRegionList>", PLUGIN_ERR_XML_PARSE},
        {"UnknownRoot", "<Regions/>", PLUGIN_ERR_XML_ELEMENT},
        // Root names are exact.
        {"RootOfOtherCase", "<privacymask/>", PLUGIN_ERR_XML_ELEMENT},
        {"MoreRegionsThanTheModelHolds", tooMany, PLUGIN_ERR_XML_ELEMENT},
        {"CoordinateBeyondTheRange",
         "<PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion>" +
             Coordinates({{0, 0}, {2147483647, 0}, {1, 1}, {0, 1}}) +
             "</PrivacyMaskRegion></PrivacyMaskRegionList>"
             "</PrivacyMask>",
         PLUGIN_ERR_XML_ELEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CRegionConfig config;
        // Leaves one region and the privacy kind behind. Without them the two checks after the
        // refusal could pass on an object that had never been filled.
        ASSERT_EQ(config.ParseXml(("<PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion>" + kRect +
                                   "</PrivacyMaskRegion></PrivacyMaskRegionList></PrivacyMask>")
                                      .c_str()),
                  0);
        // Clears the code of the previous case, which several cases share and which would
        // otherwise satisfy the check even if this refusal set none.
        SetPluginLastError(0);
        EXPECT_EQ(config.ParseXml(c.text.c_str()), -1);
        EXPECT_EQ(GetPluginLastError(), c.error);
        // A failed read leaves the regions removed and the kind as it was.
        EXPECT_EQ(config.RegionCount(), 0u);
        // The case with too many regions has a valid root of another kind, so the kind may only
        // change once the whole document has been accepted.
        EXPECT_EQ(config.Kind(), REGION_DOC_PRIVACY);
    }
}

// A null document is a request to clear: it returns 0, not the -1 of a refused text.
TEST(RegionConfig, NullClearsRegionsAndCells)
{
    CRegionConfig config;
    ASSERT_EQ(config.ParseXml("<MoveDetection><gridMap>ffffff</gridMap></MoveDetection>"), 0);
    // Shows that the cell was set, without which the zero after the null read would prove nothing.
    EXPECT_EQ(config.Cell(0, 0), 1);
    EXPECT_EQ(config.ParseXml(nullptr), 0);
    EXPECT_EQ(config.Cell(0, 0), 0);
}

} // namespace
