// The rule documents read and written back: SnapLineList, SnapPolygonList,
// SnapPointList and SearchRegionInfo, with hostile ones. Every document the
// lists write is read again by an independent reader (libxml2 natively;
// xmllint over the saved files under Wine).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "LastError.h"
#include "SearchRegionInfo.h"
#include "SnapLineList.h"
#include "SnapPointManager.h"
#include "SnapPolygonList.h"
#include "SnapText.h"

#ifdef _WIN32
#include "test_paths.h"
#endif
#ifdef WVC_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xpath.h>
#endif

namespace {

#ifdef WVC_HAVE_LIBXML2
// What libxml2 finds at the XPath expression (its string value), or "<not XML>".
std::string IndependentRead(const std::string& document, const std::string& expression)
{
    // The length is passed along with the bytes, so the parser does not depend on a terminating
    // zero. XML_PARSE_NONET keeps it from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(document.data(), int(document.size()), "rule.xml", nullptr, XML_PARSE_NONET);
    if (!doc)
        return "<not XML>";
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    // Wrapping the expression in string() brings a count, a node set and plain text all back in
    // stringval: count(...) arrives as "2", a node set as the text of its first node. A path that
    // matches nothing gives "", the same as an empty element, so use count() to prove that
    // something is absent. The temporary holding the expression lives until the call returns.
    xmlXPathObjectPtr value =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(("string(" + expression + ")").c_str()), context);
    // An expression that cannot be evaluated yields a null value and reads as "". The text is
    // copied here because the next lines free the memory it points to.
    std::string text = value && value->stringval ? reinterpret_cast<const char*>(value->stringval) : "";
    xmlXPathFreeObject(value);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return text;
}
#endif

// Under Wine the documents go to a folder that xmllint reads once the run is over.
void SaveForXmllint(const std::string& name, const std::string& document)
{
    // Without the variable nothing is written, so an ordinary run leaves no files behind.
    const char* folder = std::getenv("WVC_RULE_DOCS");
    if (!folder)
        return;
#ifdef _WIN32
    // Binary mode keeps the bytes exactly as the list wrote them, with no newline translation. The
    // temporary stream closes at the end of the statement, so the file is complete on return. The
    // folder has to exist already, since a stream does not create one, and a failed open goes
    // unreported.
    std::ofstream(WinPath(folder) + "\\" + name + ".xml", std::ios::binary) << document;
#else
    std::ofstream(std::string(folder) + "/" + name + ".xml", std::ios::binary) << document;
#endif
}

// Picks the class that ReadAndWrite runs a table row through.
enum class Doc {
    Lines,
    Polygons,
    Points
};

// Pages send their documents with the XML declaration.
std::string Declared(const char* xml)
{
    // Only the first five characters are compared, so a text that already starts with a
    // declaration passes through unchanged and does not get a second one, which would make it
    // malformed.
    return std::strncmp(xml, "<?xml", 5) == 0 ? xml : std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + xml;
}

// Reads the text into a fresh list of the kind; the document it writes back.
struct ReadBack {
    // In the table, 0 means the document was taken and -1 that it was refused.
    int result;
    std::string written;
};

// Unlike ReadAndWrite, this reads into a list the caller keeps, so a test can send several
// documents to one list and watch what accumulates. The declared copy lasts until ParseXml
// returns.
template <class List> int Parse(List& list, const std::string& xml)
{
    return list.ParseXml(Declared(xml.c_str()).c_str());
}

// Removal takes the same kind of document as reading; the shapes in it name what is to go.
int Remove(CSnapPolygonList& shapes, const std::string& xml)
{
    return shapes.RemoveByXml(Declared(xml.c_str()).c_str());
}

// Each call starts from an empty list, so a second reading holds nothing left over from the first.
// The list is written even when parsing failed, which is how the tests get at the document of a
// refused input.
ReadBack ReadAndWrite(Doc kind, const char* text)
{
    // This named string owns the text that xml points to, so it has to stay alive across the whole
    // switch.
    const std::string document = Declared(text);
    const char* xml = document.c_str();
    switch (kind) {
    case Doc::Lines: {
        CSnapLineList list;
        int r = list.ParseXml(xml);
        return {r, list.BuildXml()};
    }
    case Doc::Polygons: {
        CSnapPolygonList list;
        int r = list.ParseXml(xml);
        return {r, list.BuildXml()};
    }
    case Doc::Points: {
        CSnapPointManager points;
        int r = points.ParseXml(xml);
        return {r, points.BuildXml()};
    }
    }
    // Reached only for a value outside the three kinds; it gives result 0 and an empty text, which
    // is no XML document.
    return {};
}

// One row of the table. The name also serves as the test's name and as the saved file's name, so
// it must be unique and hold only letters, digits and underscores.
struct DocumentCase {
    const char* name;
    Doc kind;
    const char* xml;
    int result;
    // A 0 here skips the check even for a refused document, as in the snap point rows.
    int32_t lastError;  // checked when result is -1
    bool readsBackSame; // the written document, read and written again, is the same text
    // Values are compared as text, so a number needs its six decimals: "0.4" would not match
    // "0.400000". They are checked only in builds with libxml2.
    std::vector<std::pair<const char*, const char*>> found; // XPath -> value in the written document
};

// The table is a static inside a function because the suite is registered during static
// initialisation; built on the first call, it is ready whatever the order of the other
// initialisers.
const std::vector<DocumentCase>& Cases()
{
    // Worked numbers for the derived values: the counting line runs from x 0.2 to 0.6, so a
    // CountWidth of 1.0 is cut to 0.4, while -0.1 is kept and puts its mark at 0.2 - 0.1 = 0.1. A
    // parking mark adds its width and one picture width to the start: 0.1 + 0.1 + 1 = 1.2, and for
    // -0.05 it is 0.1 - 0.05 + 1 = 1.05. Ids too large for an int stop at 2147483647. Too many
    // points or parking widths empty the shape instead of being cut to the limit.
    static const std::vector<DocumentCase> cases = {
        // Counting line wider than itself: the width is the line length, the
        // marks stand at the far end.
        {"counting_line",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>3</id><LineTypeEx>4</LineTypeEx><StartPos><x>0.2</x><y>0.5</y></StartPos>"
         "<EndPos><x>0.6</x><y>0.5</y></EndPos><CountWidth>1.0</CountWidth><PDCShowMark>t</PDCShowMark>"
         "<color><r>300</r></color></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"/SnapLineList/SnapLine/CountWidth", "0.400000"},
          {"/SnapLineList/SnapLine/Demarcation/Sp_x", "0.200000"},
          {"/SnapLineList/SnapLine/Demarcation/Ep_x", "0.600000"},
          {"/SnapLineList/SnapLine/PDCShowMark", "true"},
          {"/SnapLineList/SnapLine/color/r", "255"},
          {"/SnapLineList/SnapLine/color/g", "0"}}},
        {"break_line_arrows",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>1</id><LineTypeEx>2</LineTypeEx><LineSelected>tru</LineSelected>"
         "<BreakLine><isClosed>true</isClosed><pointList><point><x>0.1</x><y>0.1</y></point>"
         "<point><x>0.5</x><y>0.1</y></point><point><x>0.5</x><y>0.6</y></point></pointList>"
         "<isShowArrow>true</isShowArrow></BreakLine></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"count(/SnapLineList/SnapLine/BreakLine/BLArrowList/BLArrow)", "2"},
          {"count(/SnapLineList/SnapLine/BreakLine/pointList/point)", "3"},
          {"/SnapLineList/SnapLine/LineSelected", "true"},
          {"/SnapLineList/SnapLine/BreakLine/BLArrowList/BLArrow[1]/Ep_y", "0.050000"}}},
        // Widths are written sorted; x carries a whole picture width, so the
        // written list does not read back.
        {"parking_line",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>2</id><LineTypeEx>5</LineTypeEx><StartPos><x>0.1</x><y>0.5</y></StartPos>"
         "<EndPos><x>0.9</x><y>0.5</y></EndPos><ParkingPointList><parkingWidth>0.3</parkingWidth>"
         "<parkingWidth>0.1</parkingWidth></ParkingPointList></SnapLine></SnapLineList>",
         0,
         0,
         false,
         {{"/SnapLineList/SnapLine/ParkingPointList/ParkingPoint[1]/PN_Width", "0.100000"},
          {"/SnapLineList/SnapLine/ParkingPointList/ParkingPoint[1]/PN_Point/PN_X", "1.200000"},
          {"/SnapLineList/SnapLine/ParkingPointList/ParkingPoint[2]/PN_Width", "0.300000"}}},
        {"label_and_markup",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>4</id><Tips>Zone &lt;A&gt; &amp; gr\xC3\xBCn</Tips><StartPos><x>0.2</x>"
         "<y>0.3</y></StartPos><EndPos><x>1.5</x><y>0.5</y></EndPos></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"/SnapLineList/SnapLine/Tips", "Zone <A> & gr\xC3\xBCn"}, {"/SnapLineList/SnapLine/EndPos/x", "0.999990"}}},
        {"line_without_id",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>0</id></SnapLine><SnapLine/></SnapLineList>",
         0,
         0,
         true,
         {{"count(/SnapLineList/SnapLine)", "0"}}},
        {"lines_not_xml", Doc::Lines, "<SnapLineList><SnapLine>", -1, PLUGIN_ERR_XML_PARSE, true, {}},
        {"lines_other_root", Doc::Lines, "<SnapPolygonList/>", -1, PLUGIN_ERR_XML_ELEMENT, true, {}},
        // A page's PointNumMax beyond the record: the record's 20 points bound
        // it, so the 21st of 30 points empties the line instead of writing past it.
        {"break_line_point_max_beyond_record",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>5</id><LineTypeEx>2</LineTypeEx><BreakLine><PointNumMax>1000</PointNumMax>"
         "<pointList><point><x>0.1</x><y>0.1</y></point><point/><point/><point/><point/><point/><point/><point/>"
         "<point/><point/><point/><point/><point/><point/><point/><point/><point/><point/><point/><point/><point/>"
         "<point/><point/><point/><point/><point/><point/><point/><point/><point/></pointList></BreakLine>"
         "</SnapLine></SnapLineList>",
         0,
         0,
         false, // read back, a break line without points is the selected one
         {{"count(/SnapLineList/SnapLine/BreakLine/pointList/point)", "0"},
          {"/SnapLineList/SnapLine/BreakLine/isClosed", "false"}}},
        // Numbers that are none or not finite read as 0; points outside the
        // picture are kept as they came.
        {"line_hostile_numbers",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>99999999999</id><LineTypeEx>2</LineTypeEx><BreakLine><pointList>"
         "<point><x>nan</x><y>inf</y></point><point><x>-5</x><y>1e30</y></point><point><x>abc</x><y>0x10</y></point>"
         "</pointList></BreakLine></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"/SnapLineList/SnapLine/id", "2147483647"},
          {"/SnapLineList/SnapLine/BreakLine/pointList/point[1]/x", "0.000000"},
          {"/SnapLineList/SnapLine/BreakLine/pointList/point[2]/x", "-5.000000"},
          {"/SnapLineList/SnapLine/BreakLine/pointList/point[2]/y", "1000000015047466219876688855040.000000"},
          {"/SnapLineList/SnapLine/BreakLine/pointList/point[3]/y", "0.000000"}}},
        // PointNumMax 0 takes no point; a negative one, compared as unsigned,
        // limits nothing but the record.
        {"break_line_point_max_zero",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>5</id><LineTypeEx>2</LineTypeEx><BreakLine><PointNumMax>0</PointNumMax>"
         "<pointList><point><x>0.1</x><y>0.1</y></point><point><x>0.2</x><y>0.2</y></point></pointList></BreakLine>"
         "</SnapLine></SnapLineList>",
         0,
         0,
         false,
         {{"count(/SnapLineList/SnapLine/BreakLine/pointList/point)", "0"}}},
        {"break_line_point_max_negative",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>5</id><LineTypeEx>2</LineTypeEx><BreakLine><PointNumMax>-3</PointNumMax>"
         "<pointList><point><x>0.1</x><y>0.1</y></point><point><x>0.2</x><y>0.2</y></point>"
         "<point><x>0.3</x><y>0.1</y></point></pointList></BreakLine></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"count(/SnapLineList/SnapLine/BreakLine/pointList/point)", "3"},
          {"/SnapLineList/SnapLine/BreakLine/isClosed", "false"}}},
        // Negative widths are kept: the counting mark and the parking mark
        // stand before the line's first end.
        {"negative_count_width",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>4</id><LineTypeEx>4</LineTypeEx><StartPos><x>0.2</x><y>0.5</y></StartPos>"
         "<EndPos><x>0.6</x><y>0.5</y></EndPos><CountWidth>-0.1</CountWidth></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"/SnapLineList/SnapLine/CountWidth", "-0.100000"}, {"/SnapLineList/SnapLine/Demarcation/Ep_x", "0.100000"}}},
        {"negative_parking_width",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>6</id><LineTypeEx>5</LineTypeEx><StartPos><x>0.1</x><y>0.5</y></StartPos>"
         "<EndPos><x>0.9</x><y>0.5</y></EndPos><ParkingPointList><parkingWidth>-0.05</parkingWidth>"
         "</ParkingPointList></SnapLine></SnapLineList>",
         0,
         0,
         false, // the reader takes parkingWidth, the writer writes ParkingPoint
         {{"/SnapLineList/SnapLine/ParkingPointList/ParkingPoint/PN_Width", "-0.050000"},
          {"/SnapLineList/SnapLine/ParkingPointList/ParkingPoint/PN_Point/PN_X", "1.050000"}}},
        {"eleventh_parking_width",
         Doc::Lines,
         "<SnapLineList><SnapLine><id>6</id><LineTypeEx>5</LineTypeEx><StartPos><x>0.1</x><y>0.5</y></StartPos>"
         "<EndPos><x>0.9</x><y>0.5</y></EndPos><ParkingPointList><parkingWidth>0.1</parkingWidth>"
         "<parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth>"
         "<parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth>"
         "<parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth><parkingWidth>0.1</parkingWidth>"
         "<parkingWidth>0.1</parkingWidth></ParkingPointList></SnapLine></SnapLineList>",
         0,
         0,
         true,
         {{"count(/SnapLineList/SnapLine/ParkingPointList/ParkingPoint)", "0"}}},

        // The reader adds the closing point; the writer leaves it out.
        {"closed_polygon",
         Doc::Polygons,
         "<SnapPolygonList><SnapPolygon><id>7</id><polygonType>1</polygonType><isClosed>true</isClosed>"
         "<TipsPos>7</TipsPos><pointList><point><x>0.1</x><y>0.1</y></point><point><x>0.5</x><y>0.1</y></point>"
         "<point><x>0.5</x><y>0.5</y></point></pointList></SnapPolygon></SnapPolygonList>",
         0,
         0,
         true,
         {{"count(/SnapPolygonList/SnapPolygon/pointList/point)", "3"},
          {"/SnapPolygonList/SnapPolygon/isClosed", "true"},
          {"/SnapPolygonList/SnapPolygon/TipsPos", "0"},
          {"/SnapPolygonList/SnapPolygon/autoClose", "true"}}},
        {"polygon_min_closed_refuses",
         Doc::Polygons,
         "<SnapPolygonList><SnapPolygon><id>8</id><MinClosed>5</MinClosed><isClosed>true</isClosed><pointList>"
         "<point><x>0.1</x><y>0.1</y></point><point><x>0.5</x><y>0.1</y></point><point><x>0.5</x><y>0.5</y></point>"
         "</pointList></SnapPolygon></SnapPolygonList>",
         0,
         0,
         true,
         {{"count(/SnapPolygonList/SnapPolygon/pointList/point)", "0"},
          {"/SnapPolygonList/SnapPolygon/isClosed", "false"}}},
        // PointNumMax beyond the record is held to 21: the 21st point, far
        // from the first, is refused and the shape emptied.
        {"polygon_point_max_beyond_record",
         Doc::Polygons,
         "<SnapPolygonList><SnapPolygon><id>9</id><PointNumMax>500</PointNumMax><pointList>"
         "<point><x>0.01</x><y>0.1</y></point><point><x>0.05</x><y>0.1</y></point><point><x>0.1</x><y>0.1</y></point>"
         "<point><x>0.15</x><y>0.1</y></point><point><x>0.2</x><y>0.1</y></point><point><x>0.25</x><y>0.1</y></point>"
         "<point><x>0.3</x><y>0.1</y></point><point><x>0.35</x><y>0.1</y></point><point><x>0.4</x><y>0.1</y></point>"
         "<point><x>0.45</x><y>0.1</y></point><point><x>0.5</x><y>0.1</y></point><point><x>0.55</x><y>0.1</y></point>"
         "<point><x>0.6</x><y>0.1</y></point><point><x>0.65</x><y>0.1</y></point><point><x>0.7</x><y>0.1</y></point>"
         "<point><x>0.75</x><y>0.1</y></point><point><x>0.8</x><y>0.1</y></point><point><x>0.85</x><y>0.1</y></point>"
         "<point><x>0.9</x><y>0.1</y></point><point><x>0.9</x><y>0.5</y></point><point><x>0.9</x><y>0.9</y></point>"
         "<point><x>0.5</x><y>0.9</y></point><point><x>0.1</x><y>0.9</y></point></pointList></SnapPolygon>"
         "</SnapPolygonList>",
         0,
         0,
         true,
         {{"count(/SnapPolygonList/SnapPolygon/pointList/point)", "0"}}},
        // Stored as they came; the polygon writer holds its points in 0..1.
        {"polygon_hostile_coordinates",
         Doc::Polygons,
         "<SnapPolygonList><SnapPolygon><id>10</id><pointList><point><x>-1e40</x><y>NaN</y></point>"
         "<point><x>7</x><y>0.5</y></point></pointList></SnapPolygon></SnapPolygonList>",
         0,
         0,
         true,
         {{"/SnapPolygonList/SnapPolygon/pointList/point[1]/x", "0.000000"},
          {"/SnapPolygonList/SnapPolygon/pointList/point[2]/x", "1.000000"}}},
        {"polygons_not_xml",
         Doc::Polygons,
         "<SnapPolygonList><a></b></SnapPolygonList>",
         -1,
         PLUGIN_ERR_XML_PARSE,
         true,
         {}},
        {"polygons_other_root", Doc::Polygons, "<SnapLineList/>", -1, PLUGIN_ERR_XML_ELEMENT, true, {}},

        {"snap_points",
         Doc::Points,
         "<SnapPointList><mode>0</mode><maxPointNum>0</maxPointNum><SnapPoint><id>4</id><type>1</type>"
         "<color><r>10</r><g>20</g><b>30</b></color><position><positionX>0.25</positionX>"
         "<positionY>0.75</positionY></position></SnapPoint><SnapPoint><id>5</id><position>"
         "<positionX>2</positionX></position></SnapPoint></SnapPointList>",
         0,
         0,
         true,
         {{"count(/SnapPointList/SnapPoint)", "2"},
          {"/SnapPointList/SnapPoint[1]/color/g", "20"},
          {"/SnapPointList/SnapPoint[2]/type", "2"},
          {"/SnapPointList/SnapPoint[2]/color/b", "255"},
          {"/SnapPointList/SnapPoint[2]/position/positionX", "2.000000"},
          {"/SnapPointList/SnapPoint[2]/position/positionY", "0.750000"}}},
        {"snap_points_template_only",
         Doc::Points,
         "<SnapPointList><mode>1</mode><SnapPoint><id>1</id><type>1</type></SnapPoint><SnapPoint/></SnapPointList>",
         0,
         0,
         true,
         {{"count(/SnapPointList/SnapPoint)", "0"}, {"/SnapPointList/mode", "1"}}},
        {"snap_points_without_mode", Doc::Points, "<SnapPointList><SnapPoint/></SnapPointList>", -1, 0, true, {}},
        {"snap_points_not_xml", Doc::Points, "<<", -1, 0, true, {}},
    };
    return cases;
}

class RuleDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(RuleDocuments, ReadWrittenAndReadBack)
{
    const DocumentCase& c = GetParam();
    // The last error is kept outside the lists, so a code left by an earlier row could otherwise
    // pass for this one's.
    SetPluginLastError(0);
    ReadBack first = ReadAndWrite(c.kind, c.xml);
    // A wrong result ends the row here, because the checks below would then be looking at a
    // document from a different outcome.
    ASSERT_EQ(first.result, c.result);
    // Successful rows are not checked for an error code: a list may record one and still return 0,
    // as it does for a polygon without a pointList.
    if (c.result == -1 && c.lastError != 0) {
        EXPECT_EQ(GetPluginLastError(), c.lastError);
    }
    SaveForXmllint(c.name, first.written);
#ifdef WVC_HAVE_LIBXML2
    // For a well-formed document "/" gives all its text joined together, so the marker shows up
    // only if parsing failed. This covers refused inputs too: after a failed read the list must
    // still write valid XML.
    EXPECT_NE(IndependentRead(first.written, "/"), "<not XML>") << first.written;
    // These checks do not stop the test, so one run reports every path that differs.
    for (const auto& [expression, value] : c.found)
        EXPECT_EQ(IndependentRead(first.written, expression), value) << expression << "\n" << first.written;
#endif
    // Whatever a list writes, its own reader must accept, even after a refused input. The text
    // "<<" gives -1 the first time, but the document then written by the empty point list has to
    // read with 0.
    ReadBack second = ReadAndWrite(c.kind, first.written.c_str());
    EXPECT_EQ(second.result, 0);
    // A false flag only drops the comparison; it does not demand that the two texts differ.
    if (c.readsBackSame) {
        EXPECT_EQ(second.written, first.written);
    }
}

// The generator replaces the running index with the row's name, giving for example
// Table/RuleDocuments.ReadWrittenAndReadBack/counting_line, so a single row can be chosen with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, RuleDocuments, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.name; });

TEST(RuleDocumentLists, ReadingTwiceKeepsOneCopyAtTheEnd)
{
    CSnapLineList lines;
    ASSERT_EQ(Parse(lines, "<SnapLineList><SnapLine><id>1</id></SnapLine><SnapLine><id>2</id></SnapLine>"
                           "<SnapLine><id>2</id><LineTypeEx>4</LineTypeEx></SnapLine></SnapLineList>"),
              0);
    ASSERT_EQ(Parse(lines, "<SnapLineList><SnapLine><id>1</id></SnapLine></SnapLineList>"), 0);
    std::vector<std::pair<int, int>> order;
    for (const SnapLineInfo& l : lines.GetLineListCopy())
        order.push_back({l.iId, l.iLineTypeEx});
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2, -1}, {2, 4}, {1, -1}}));
}

TEST(RuleDocumentLists, OneUnfinishedBreakLineAtATime)
{
    const auto openBreakLine = [](int id) {
        return "<SnapLineList><SnapLine><id>" + std::to_string(id) +
               "</id><LineTypeEx>2</LineTypeEx><BreakLine/></SnapLine></SnapLineList>";
    };
    CSnapLineList lines;
    Parse(lines, openBreakLine(1).c_str());
    Parse(lines, openBreakLine(2).c_str());
    ASSERT_EQ(lines.GetLineListCopy().size(), 1u);
    EXPECT_EQ(lines.GetLineListCopy().front().iId, 1);
    EXPECT_EQ(lines.GetLineListCopy().front().bLineSelected, 1); // no pointList: selected, no points
}

// A missing pointList sets the last error but does not refuse the document: the result is 0 and
// the shape is stored without points. Callers that rely on the result alone will not notice.
// Adding the next polygon then clears the pointless shape away.
TEST(RuleDocumentLists, PolygonWithoutPointListIsStoredEmptyAndDroppedNext)
{
    CSnapPolygonList shapes;
    // Cleared first so that the code checked below can only come from this parse.
    SetPluginLastError(0);
    ASSERT_EQ(Parse(shapes, "<SnapPolygonList><SnapPolygon><id>3</id></SnapPolygon></SnapPolygonList>"), 0);
    EXPECT_EQ(GetPluginLastError(), PLUGIN_ERR_XML_ELEMENT);
    ASSERT_EQ(shapes.GetPolygonListCopy().size(), 1u);
    SnapPolygonInfo other;
    other.iId = 4;
    // With a point count of 1 this shape is not an empty one, so it stays while shape 3 goes.
    other.iPointNum = 1;
    shapes.AddPolygon(other);
    ASSERT_EQ(shapes.GetPolygonListCopy().size(), 1u);
    EXPECT_EQ(shapes.GetPolygonListCopy().front().iId, 4);
}

// A shape is identified by kind and id together: here a shape of kind 0 and one of kind 1 share id
// 5 and are both kept. Selecting, reading the selection and removing by document all have to name
// the kind.
TEST(RuleDocumentLists, SelectionAndRemovalByKind)
{
    CSnapPolygonList shapes;
    ASSERT_EQ(Parse(shapes, "<SnapPolygonList>"
                            "<SnapPolygon><id>5</id><polygonType>0</polygonType><pointList><point><x>0.1</x>"
                            "<y>0.1</y></point></pointList></SnapPolygon>"
                            "<SnapPolygon><id>5</id><polygonType>1</polygonType><pointList><point><x>0.2</x>"
                            "<y>0.2</y></point></pointList></SnapPolygon></SnapPolygonList>"),
              0);
    EXPECT_EQ(shapes.SelectPolygon(0, 5), 0);
    EXPECT_EQ(shapes.SelectPolygon(1, 5), 0); // clears the rectangle's selection too
    // With nothing of the kind selected, the returned shape has id 0, so 0 stands for no
    // selection.
    EXPECT_EQ(shapes.GetSelectedPolygon(0).iId, 0);
    EXPECT_EQ(shapes.GetSelectedPolygon(1).iId, 5);
    // An id that is not held is refused with -1, and so is the pair of kind 3 and id -1 on the
    // next line.
    EXPECT_EQ(shapes.SelectPolygon(1, 6), -1);
    EXPECT_EQ(shapes.SelectPolygon(3, -1), -1);
    // Selected once more, so the removal below does not hinge on what the two refused calls did to
    // the selection.
    EXPECT_EQ(shapes.SelectPolygon(1, 5), 0);
    // Takes away the kind 0 shape and leaves its namesake of kind 1, which is still selected for
    // the next step.
    EXPECT_EQ(Remove(shapes, "<SnapPolygonList><SnapPolygon><id>5</id><polygonType>0</polygonType>"
                             "</SnapPolygon></SnapPolygonList>"),
              0);
    // Returns the id of the removed shape. Both shapes had id 5, so it is the empty list on the
    // next line that proves nothing was left over.
    EXPECT_EQ(shapes.RemoveSelectedPolygon(), 5);
    EXPECT_TRUE(shapes.GetPolygonListCopy().empty());
}

// Points behave differently from lines: a document read twice is stored twice, 3 + 3 = 6, with the
// repeated ids kept.
TEST(RuleDocumentLists, SnapPointsAddUpAndTakeNextIds)
{
    CSnapPointManager points;
    const char* three = "<SnapPointList><mode>0</mode><SnapPoint><id>1</id></SnapPoint><SnapPoint><id>7</id>"
                        "</SnapPoint><SnapPoint><id>2</id></SnapPoint></SnapPointList>";
    ASSERT_EQ(Parse(points, three), 0);
    ASSERT_EQ(Parse(points, three), 0);
    EXPECT_EQ(points.GetPointListCopy().size(), 6u);
    // The new id is one above the highest held: 7 + 1 = 8. It is neither one above the last
    // point's id (2 + 1 = 3) nor one above the count (6 + 1 = 7).
    points.AddPoint(1, {0.5f, 0.5f}, {1, 2, 3});
    EXPECT_EQ(points.GetPointListCopy().back().iId, 8);
    EXPECT_FALSE(points.PlacePoint({0.1f, 0.1f})); // mode 0: the mouse places nothing
    EXPECT_EQ(points.GetPointListCopy().size(), 7u);

    // Mode 1 takes the first point held as the template: start from none.
    points.Clear();
    // In mode 1 the point in the document only supplies type and colour for points placed later.
    // It is not stored itself, so the list stays empty after a successful read.
    ASSERT_EQ(Parse(points, "<SnapPointList><mode>1</mode><SnapPoint><type>1</type><color><r>9</r><g>8</g>"
                            "<b>7</b></color></SnapPoint></SnapPointList>"),
              0);
    EXPECT_TRUE(points.GetPointListCopy().empty());
    // The second placement takes over from the first, so a single point remains, at x 0.6 instead
    // of 0.3. It has id 1 and carries the template's type and red value.
    points.PlacePoint({0.3f, 0.4f});
    points.PlacePoint({0.6f, 0.7f});
    const std::list<SnapPointInfo> placed = points.GetPointListCopy();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed.front().iId, 1);
    EXPECT_EQ(placed.front().iType, 1);
    EXPECT_EQ(placed.front().iColorR, 9);
    EXPECT_FLOAT_EQ(placed.front().stPos.fX, 0.6f);
}

// The region type is set as a number and written as a word, and the numbers do not follow the
// order of the table below. Points are held to the picture's 0..1 range in the written document.
TEST(RuleDocumentLists, SearchRegionDocument)
{
    struct Case {
        int type;
        const char* name;
    };
    for (const Case& c : {Case{2, "traversePlaneDetection"}, Case{4, "FieldDetection"}, Case{3, "motionDetection"}}) {
        // A new region for each type keeps the count at two points; a shared one would carry over
        // those of the round before.
        CSearchRegionInfo region;
        region.SetRegionType(c.type);
        region.AddPoint({1.0f, 0.25f});
        // Both values sit at an edge: 5e-7 is too small for six decimals and comes out as
        // 0.000000, and 1.5 comes out as 1.000000.
        region.AddPoint({5e-7f, 1.5f});
        const std::string xml = region.BuildXml();
        SaveForXmllint(std::string("search_region_") + c.name, xml);
#ifdef WVC_HAVE_LIBXML2
        EXPECT_EQ(IndependentRead(xml, "/SearchRegionInfo/RegionType"), c.name);
        // The double slash finds the points at whatever depth they stand. XPath counts from 1, so
        // [1] and [2] below are the points in the order they were added.
        EXPECT_EQ(IndependentRead(xml, "count(//RegionCoordinates)"), "2");
        EXPECT_EQ(IndependentRead(xml, "//RegionCoordinates[1]/positionX"), "1.000000");
        EXPECT_EQ(IndependentRead(xml, "//RegionCoordinates[2]/positionX"), "0.000000");
        EXPECT_EQ(IndependentRead(xml, "//RegionCoordinates[2]/positionY"), "1.000000");
#endif
    }
}

// A locale that writes decimal commas changes nothing in the documents.
TEST(RuleDocumentNumbers, CLocaleWhateverTheUserLocale)
{
    const char* comma = nullptr;
    // Locale names differ between systems, so several are tried. setlocale returns null for one
    // that is not installed and leaves the current locale alone, so skipping the test needs no
    // restoring.
    for (const char* name : {"de_DE.UTF-8", "German_Germany.1252", "German"})
        if (std::setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma";
    char probe[16];
    // Plain printf formatting follows the locale, so this shows that the decimal comma is active.
    // Without it the checks below would pass without proving anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << comma; // the locale is really in force
    // Code that formatted with the C library directly would give "0,250000" at this point.
    EXPECT_EQ(FormatNumber(0.25f), "0.250000");
    EXPECT_FLOAT_EQ(ReadNumber("0.75"), 0.75f);
    // Leading blanks and a plus sign are accepted, the exponent is used, and reading stops at the
    // first character that does not belong: 1.5e-1 is 0.15 and "xyz" is ignored.
    EXPECT_FLOAT_EQ(ReadNumber(" +1.5e-1xyz"), 0.15f);
    CSnapPolygonList shapes;
    Parse(shapes, "<SnapPolygonList><SnapPolygon><id>1</id><pointList><point><x>0.125</x><y>0.5</y></point>"
                  "</pointList></SnapPolygon></SnapPolygonList>");
    // Parsing and writing must both happen before the locale is put back, or the comma locale
    // would not be tested on the whole way through a list.
    const std::string xml = shapes.BuildXml();
    // The locale belongs to the whole process, so it is restored before the last check and before
    // other tests run. The checks above do not stop the test, so this line is reached even when
    // one of them fails.
    std::setlocale(LC_ALL, "C");
    // 0.125 is exact in binary, so its six decimals involve no rounding.
    EXPECT_NE(xml.find("<x>0.125000</x>"), std::string::npos) << xml;
}

TEST(RuleDocumentNumbers, DecimalsAndBooleans)
{
    // Reading skips the blank, takes the sign and the digits, and stops at the first letter. Text
    // without digits and a null pointer both give 0, so a caller cannot tell them from a real 0.
    EXPECT_EQ(ReadDecimal(" -12abc"), -12);
    EXPECT_EQ(ReadDecimal("x"), 0);
    // Values out of range stop at the limit of int instead of wrapping round. The smallest int is
    // written as a subtraction because 2147483648 by itself does not fit an int.
    EXPECT_EQ(ReadDecimal("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(ReadDecimal(nullptr), 0);
    // Any beginning of "true" counts as yes, from "t" up to the full word, which is why
    // LineSelected "tru" in the table reads as true.
    for (const char* yes : {"t", "tr", "tru", "true"})
        EXPECT_EQ(ReadBoolText(yes), 1) << yes;
    // The match is case-sensitive and may not run past the word. The empty text is excluded
    // although it too is a beginning of "true", so an empty element reads as false.
    for (const char* no : {"True", "1", "yes", "truer", ""})
        EXPECT_EQ(ReadBoolText(no), 0) << no;
}

} // namespace
