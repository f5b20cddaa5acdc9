// Workbooks from the writer, opened by python3-xlrd (formatting included),
// by LibreOffice (converted to CSV) and by our own reader.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>

#include "support/peer.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

using xlstest::Json;
using xlstest::jsonCell;

// Builds one workbook that uses the writer's features, saves it, and has three readers check the
// result: xlrd for layout, formats and values, LibreOffice through CSV export, and our own reader.
// The file is written once for the suite and the tests work from its path, so the expected numbers
// in them must change together with buildSample. The small functions at the top shorten access to
// the JSON dump. A last test, without the shared file, checks what the writer refuses.
int num(cJSON* o, const char* key)
{
    return xlstest::jsonInt(o, key);
}
std::string str(cJSON* o, const char* key)
{
    return xlstest::jsonText(o, key);
}
cJSON* findCell(cJSON* sheet, int row, int col)
{
    return jsonCell(sheet, row, col);
}

// A workbook with every feature of the writer, and what readers must see.
void buildSample(xls::Workbook& book)
{
    book.setTabBarWidth(4000);
    xls::Font* bold = book.addFont("Bold14");
    // Font heights are in twentieths of a point: 280 is 14 points, and 240 below is 12.
    bold->setHeight(280);
    bold->setBold(true);
    xls::Font* red = book.addFont("Red12");
    red->setHeight(240);
    red->setColour(xls::kColourRed);

    xls::Format* title = book.addFormat(bold);
    title->setHAlign(xls::HAlign::Centre);
    title->setVAlign(xls::VAlign::Centre);
    title->setWrap(true);
    xls::Format* boxed = book.addFormat(red);
    boxed->setHAlign(xls::HAlign::Right);
    for (xls::Side s : {xls::Side::Left, xls::Side::Right, xls::Side::Top, xls::Side::Bottom})
        boxed->setBorder(s, xls::Border::Thin);
    boxed->setFill(xls::Fill::Solid);
    boxed->setFillColour(xls::kColourGrey25);

    xls::Worksheet* first = book.addSheet("Indoor Station");
    ASSERT_TRUE(first);
    first->setDefaultColWidth(18);
    first->setDefaultRowHeight(30);
    // Covers columns 0 to 8 of row 0. Only its first cell gets a value, so our reader finds no
    // cell at column 1.
    first->merge(0, 0, 0, 8);
    // The unit differs from the default height above: 5000 is stored as it stands, in twentieths
    // of a point, while the default of 30 points reads back as 600.
    first->setRowHeight(0, 5000);
    first->label(0, 0, "line one\nline two", title);
    first->label(1, 0, "Serial", boxed);
    first->number(1, 1, 1203, boxed);
    first->number(1, 2, -7, nullptr);
    first->number(1, 3, 2.5, nullptr);
    // Too large for a signed 32-bit integer, so it shows whether the value survives as a double.
    first->number(1, 4, 3000000000.0, nullptr);
    first->blank(1, 5, boxed);
    first->label(1, 8, "a & <b>", nullptr);
    // Rows 2 to 1399, with the long text in row 1400 after them, make the 1401 rows that the
    // readers must count.
    for (int r = 2; r < 1400; ++r)
        first->label(r, 0, "row text " + std::to_string(r));
    // Longer than the 8224 bytes of one BIFF8 record, so the writer has to split the text.
    first->label(1400, 0, std::string(10000, 'y'));

    // Code points with a closing 0 keep the wide text independent of the encoding the compiler
    // assumes for the source.
    const wchar_t name[] = {0x5BA4, 0x5185, 0x673A, 0}; // 室内机
    xls::Worksheet* second = book.addSheetWide(name);
    ASSERT_TRUE(second);
    const wchar_t cell[] = {0x95E8, 0x53E3, 0x673A, 0}; // 门口机
    second->labelWide(0, 0, cell, title);
}

class WriterPeers : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The workbook object is gone when they start, so what
    // they see comes from the file alone.
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir();
        xls::Workbook book;
        buildSample(book);
        std::string error;
        ASSERT_TRUE(book.dump(dir->path("sample.xls"), &error)) << error;
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string path() { return dir->path("sample.xls"); }
    static inline testsupport::TempDir* dir = nullptr;
};

TEST_F(WriterPeers, XlrdSeesLayoutFormatsAndValues)
{
    std::string diag;
    Json dump = xlstest::xlrdDump(path(), &diag);
    ASSERT_TRUE(dump) << diag;
    cJSON* sheets = cJSON_GetObjectItem(dump.get(), "sheets");
    ASSERT_EQ(2, cJSON_GetArraySize(sheets));
    cJSON* s = cJSON_GetArrayItem(sheets, 0);
    EXPECT_EQ("Indoor Station", str(s, "name"));
    EXPECT_EQ("室内机", str(cJSON_GetArrayItem(sheets, 1), "name"));
    EXPECT_EQ(18, num(s, "defcolwidth"));
    EXPECT_EQ(600, num(s, "default_row_height"));
    EXPECT_EQ(1401, num(s, "nrows"));
    cJSON* merged = cJSON_GetObjectItem(s, "merged");
    ASSERT_EQ(1, cJSON_GetArraySize(merged));
    cJSON* m = cJSON_GetArrayItem(merged, 0);
    // xlrd gives a merged range as row start, row end, column start, column end, with the ends
    // exclusive: 0, 1, 0, 9 for columns 0 to 8.
    EXPECT_EQ(0, cJSON_GetArrayItem(m, 0)->valueint);
    EXPECT_EQ(1, cJSON_GetArrayItem(m, 1)->valueint);
    EXPECT_EQ(0, cJSON_GetArrayItem(m, 2)->valueint);
    EXPECT_EQ(9, cJSON_GetArrayItem(m, 3)->valueint);
    // The heights are keyed by row number as text, since JSON keys are strings.
    EXPECT_EQ(5000, cJSON_GetObjectItem(cJSON_GetObjectItem(s, "heights"), "0")->valueint);

    cJSON* note = findCell(s, 0, 0);
    ASSERT_TRUE(note);
    EXPECT_EQ("line one\nline two", str(note, "value"));
    EXPECT_EQ("Bold14", str(note, "font"));
    EXPECT_EQ(280, num(note, "height"));
    // 700 is the weight that setBold(true) must give. The codes after it are 2 for centred
    // horizontally and 1 for centred vertically.
    EXPECT_EQ(700, num(note, "weight"));
    EXPECT_EQ(2, num(note, "halign"));
    EXPECT_EQ(1, num(note, "valign"));
    EXPECT_EQ(1, num(note, "wrap"));
    EXPECT_EQ(0, num(note, "fill"));

    cJSON* boxed = findCell(s, 1, 1);
    ASSERT_TRUE(boxed);
    EXPECT_EQ(2, num(boxed, "type")); // number
    EXPECT_EQ(1203, num(boxed, "value"));
    EXPECT_EQ("Red12", str(boxed, "font"));
    EXPECT_EQ(10, num(boxed, "colour"));
    EXPECT_EQ(3, num(boxed, "halign"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(1, cJSON_GetArrayItem(cJSON_GetObjectItem(boxed, "borders"), i)->valueint);
    EXPECT_EQ(1, num(boxed, "fill"));
    EXPECT_EQ(22, num(boxed, "fill_colour"));

    cJSON* blank = findCell(s, 1, 5);
    ASSERT_TRUE(blank);
    EXPECT_EQ(6, num(blank, "type")); // blank with its format
    EXPECT_EQ(22, num(blank, "fill_colour"));
    EXPECT_EQ(-7, num(findCell(s, 1, 2), "value"));
    // Compared as doubles because an int holds neither 2.5 nor, at 32 bits, 3000000000.
    EXPECT_DOUBLE_EQ(2.5, cJSON_GetObjectItem(findCell(s, 1, 3), "value")->valuedouble);
    EXPECT_DOUBLE_EQ(3e9, cJSON_GetObjectItem(findCell(s, 1, 4), "value")->valuedouble);
    EXPECT_EQ("a & <b>", str(findCell(s, 1, 8), "value"));
    EXPECT_EQ(std::string(10000, 'y'), str(findCell(s, 1400, 0), "value"));
    EXPECT_EQ("门口机", str(findCell(cJSON_GetArrayItem(sheets, 1), 0, 0), "value"));
}

TEST_F(WriterPeers, LibreOfficeReadsEverySheet)
{
    std::string diag;
    ASSERT_TRUE(xlstest::libreOfficeConvert(dir->path(), {path()}, "csv", dir->path(), &diag)) << diag;
    auto first = xlstest::parseCsv(xlstest::readFile(dir->path("sample-Indoor Station.csv")));
    // The line break inside the first cell must stay within its quoted field; taken as a row end
    // it would give 1402 rows.
    ASSERT_EQ(1401u, first.size());
    EXPECT_EQ("line one\nline two", first[0][0]);
    // Column 8 is read below, so a shorter row has to stop the test before the index runs out of
    // range.
    ASSERT_GE(first[1].size(), 9u);
    EXPECT_EQ("Serial", first[1][0]);
    EXPECT_EQ("1203", first[1][1]);
    EXPECT_EQ("-7", first[1][2]);
    EXPECT_EQ("2.5", first[1][3]);
    EXPECT_EQ("3000000000", first[1][4]);
    EXPECT_EQ("", first[1][5]);
    EXPECT_EQ("a & <b>", first[1][8]);
    EXPECT_EQ("row text 1399", first[1399][0]);
    EXPECT_EQ(std::string(10000, 'y'), first[1400][0]);
    auto second = xlstest::parseCsv(xlstest::readFile(dir->path("sample-室内机.csv")));
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ("门口机", second[0][0]);
}

TEST_F(WriterPeers, OurReaderReadsItBack)
{
    std::string error;
    auto book = xls::WorkBook::open(path(), "UTF-8", &error);
    ASSERT_TRUE(book) << error;
    auto sheet = book->workSheet(0);
    ASSERT_TRUE(sheet->parse()) << sheet->error();
    EXPECT_EQ(1400, sheet->lastRow());
    // One past column 8, which holds the last cell of row 1.
    EXPECT_EQ(9, sheet->lastCol());
    EXPECT_STREQ("1203.000000", sheet->cell(1, 1)->str());
    // The cell exists for its format but has no text, unlike the missing cell checked next.
    EXPECT_EQ(nullptr, sheet->cell(1, 5)->str());
    EXPECT_EQ(nullptr, sheet->cell(0, 1)); // the note row holds one cell
}

TEST(WriterRules, RefusedNamesCellsAndPaths)
{
    xls::Workbook book;
    EXPECT_TRUE(book.addSheet("Door Station"));
    EXPECT_FALSE(book.addSheet("door station")); // names compare without case
    EXPECT_FALSE(book.addSheet(""));
    EXPECT_FALSE(book.addSheet(std::string(32, 'a')));
    EXPECT_FALSE(book.addSheet("a/b"));
    // 31 characters is the longest name accepted; the 32 tried above are one too many.
    xls::Worksheet* s = book.addSheet(std::string(31, 'a'));
    ASSERT_TRUE(s);
    // Rows end at index 65535 and columns at 255, so these are the first values outside. The merge
    // after them ends before it starts.
    EXPECT_FALSE(s->label(65536, 0, "x"));
    EXPECT_FALSE(s->number(0, 256, 1));
    EXPECT_FALSE(s->merge(2, 0, 1, 0));
    std::string error;
    EXPECT_FALSE(book.dump("/nonexistent-dir/out.xls", &error));
    // The message must name the path, so that a user can tell which file could not be written.
    EXPECT_NE(std::string::npos, error.find("/nonexistent-dir/out.xls"));
}

} // namespace
