// The reader against workbooks written by python3-xlwt and by LibreOffice,
// with python3-xlrd's reading of the same files as the reference.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>

#include <cstdio>
#include <set>

#include "bytes.h"
#include "cfb.h"
#include "support/peer.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

using xlstest::Json;

// Compares the reader's view of .xls files with that of xlrd and with fixed expected values.
// Before the tests start, the environment has a Python script write workbooks, converts them with
// LibreOffice and adds two files edited there; the tests then find these by name in one directory
// for xlwt and one for LibreOffice. Most checks open a book, parse a sheet and turn cells into
// strings with text(), which keeps a missing cell apart from a blank one. Other helpers walk the
// raw records to show that the files contain the structures the tests are about.
class Fixtures : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<testsupport::TempDir>();
        // LibreOffice's output needs a directory of its own because converted files keep the names
        // of their sources.
        lo_dir = dir->path("lo");
        ASSERT_EQ(0, xlstest::run("mkdir -p '" + lo_dir + "'"));
        // Has to run before the conversion and the first edit, which take the script's files as
        // input.
        ASSERT_EQ(0, xlstest::runPython("xlwt_fixtures.py", {dir->path()}));
        std::vector<std::string> inputs;
        for (const char* name : kNames)
            inputs.push_back(dir->path(name));
        std::string diag;
        ASSERT_TRUE(xlstest::libreOfficeConvert(dir->path(), inputs, "xls", lo_dir, &diag)) << diag;
        // Edits a user makes in LibreOffice: a formula filled down (SHRFMLA
        // between a FORMULA and its STRING), a row deleted in a sheet with its
        // own default row height (DIMENSIONS of 1,048,576 rows).
        ASSERT_TRUE(xlstest::libreOfficeRework(dir->path(), dir->path("rows.xls"), libreOfficeFile("filled.xls"),
                                               {0, "G3:G12", "=B3&\"-\"&C3"}, &diag))
            << diag;
        ASSERT_TRUE(writeTallRows(dir->path("tall.xls")));
        // Of six rows, the one with index 2 is deleted after C1:C4 is filled, which leaves rows 0
        // to 4.
        ASSERT_TRUE(xlstest::libreOfficeRework(dir->path(), dir->path("tall.xls"), libreOfficeFile("deleted.xls"),
                                               {0, "C1:C4", "=A1&\"-\"&B1", 2}, &diag))
            << diag;
    }
    void TearDown() override { dir.reset(); }

    static std::string libreOfficeFile(const std::string& name) { return lo_dir + "/" + name; }
    static bool writeTallRows(const std::string& path)
    {
        xls::Workbook book;
        xls::Worksheet* sheet = book.addSheet("Rows");
        sheet->setDefaultRowHeight(30);
        for (int r = 0; r < 6; ++r)
            sheet->label(r, 0, "text " + std::to_string(r)) && sheet->number(r, 1, r);
        return book.dump(path);
    }

    static constexpr const char* kNames[] = {"numbers.xls", "rows.xls", "strings.xls"};
    // These exist only in the LibreOffice directory, so they go with libreOfficeFile and not with
    // xlwtFile.
    static constexpr const char* kEdited[] = {"filled.xls", "deleted.xls"};
    static inline std::unique_ptr<testsupport::TempDir> dir;
    static inline std::string lo_dir;
};

::testing::Environment* const fixtures = ::testing::AddGlobalTestEnvironment(new Fixtures);

std::string xlwtFile(const std::string& name)
{
    return Fixtures::dir->path(name);
}
std::string libreOfficeFile(const std::string& name)
{
    return Fixtures::libreOfficeFile(name);
}

// A failure is recorded but does not stop the test, as a fatal assertion cannot be used in a
// function that returns a value. Callers assert on the pointer before they use it.
std::unique_ptr<xls::WorkBook> openBook(const std::string& path)
{
    std::string error;
    auto book = xls::WorkBook::open(path, "UTF-8", &error);
    EXPECT_TRUE(book) << path << ": " << error;
    return book;
}

// A sheet whose parse fails is still returned, with the failure recorded; null is the one result a
// caller must stop on.
std::unique_ptr<xls::WorkSheet> parsedSheet(const xls::WorkBook& book, size_t index)
{
    auto sheet = book.workSheet(index);
    EXPECT_TRUE(sheet);
    if (sheet) {
        EXPECT_TRUE(sheet->parse()) << sheet->error();
    }
    return sheet;
}

std::string text(const xls::WorkSheet& sheet, uint32_t row, uint32_t col)
{
    const xls::Cell* c = sheet.cell(row, col);
    if (!c)
        return "<none>";
    return c->str() ? c->str() : "<blank>";
}

// The workbook stream of a file.
std::vector<uint8_t> workbookStream(const std::string& path)
{
    std::string bytes = xlstest::readFile(path);
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(xls::detail::readCompoundStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                u"Workbook", stream, &error))
        << error;
    return stream;
}

// Record ids found in a workbook file's stream.
std::set<uint16_t> recordIds(const std::string& path)
{
    std::vector<uint8_t> stream = workbookStream(path);
    std::set<uint16_t> ids;
    // Steps from header to header, 4 bytes plus the body length, so ids are not picked up from
    // inside bodies. The set drops repeats.
    for (size_t pos = 0; pos + 4 <= stream.size(); pos += 4 + xls::detail::le16(&stream[pos + 2]))
        ids.insert(xls::detail::le16(&stream[pos]));
    return ids;
}

// The row count of the first sheet's DIMENSIONS record.
uint32_t dimensionsRows(const std::string& path)
{
    std::vector<uint8_t> stream = workbookStream(path);
    // The first DIMENSIONS in the stream belongs to the first sheet. Its row bound is at 8, after
    // the 4-byte header and the 4-byte first row. Without such a record the result is 0, which
    // fails the check for more than 65536.
    for (size_t pos = 0; pos + 4 <= stream.size(); pos += 4 + xls::detail::le16(&stream[pos + 2]))
        if (xls::detail::le16(&stream[pos]) == 0x0200 && pos + 16 <= stream.size())
            return xls::detail::le32(&stream[pos + 8]);
    return 0;
}

// Every cell that xlrd sees reads the same through our reader: strings as
// stored, numbers as "%lf", blanks without text.
void expectSameAsXlrd(const std::string& path)
{
    std::string diag;
    // The comparison runs from xlrd's cells to ours; a cell that only our reader reports is not
    // noticed, apart from its effect on the row count.
    Json ref = xlstest::xlrdDump(path, &diag);
    ASSERT_TRUE(ref) << diag;
    auto book = openBook(path);
    ASSERT_TRUE(book);
    cJSON* sheets = cJSON_GetObjectItem(ref.get(), "sheets");
    ASSERT_EQ(size_t(cJSON_GetArraySize(sheets)), book->sheetCount());
    for (int s = 0; s < cJSON_GetArraySize(sheets); ++s) {
        cJSON* ref_sheet = cJSON_GetArrayItem(sheets, s);
        SCOPED_TRACE(path + " sheet " + std::to_string(s));
        EXPECT_EQ(cJSON_GetObjectItem(ref_sheet, "name")->valuestring, book->sheet(s).name);
        auto sheet = parsedSheet(*book, s);
        ASSERT_TRUE(sheet);
        // nrows is a count and lastRow() an index: 5 rows end at index 4.
        EXPECT_EQ(cJSON_GetObjectItem(ref_sheet, "nrows")->valueint, sheet->lastRow() + 1);
        cJSON* cell;
        cJSON_ArrayForEach(cell, cJSON_GetObjectItem(ref_sheet, "cells"))
        {
            int row = cJSON_GetObjectItem(cell, "row")->valueint;
            int col = cJSON_GetObjectItem(cell, "col")->valueint;
            int type = cJSON_GetObjectItem(cell, "type")->valueint;
            cJSON* value = cJSON_GetObjectItem(cell, "value");
            std::string expected;
            // The largest double prints as 309 digits, a point and six decimals, 317 characters
            // with a sign, so it fits.
            char buf[512];
            switch (type) {
            case 1: expected = value->valuestring; break;                                             // text
            case 2: std::snprintf(buf, sizeof buf, "%lf", value->valuedouble), expected = buf; break; // number
            case 4: expected = value->valuedouble != 0 ? "TRUE" : "FALSE"; break;                     // boolean
            case 6: expected = "<blank>"; break;
            // Dates, errors and other types are skipped: continue leaves the switch and goes on
            // with the next cell of the loop.
            default: continue;
            }
            EXPECT_EQ(expected, text(*sheet, row, col)) << "cell " << row << "," << col;
        }
    }
}

TEST(ReaderAgainstXlwt, EveryCellMatchesXlrd)
{
    for (const char* name : Fixtures::kNames)
        expectSameAsXlrd(xlwtFile(name));
}

TEST(ReaderAgainstLibreOffice, EveryCellMatchesXlrd)
{
    for (const char* name : Fixtures::kNames)
        expectSameAsXlrd(libreOfficeFile(name));
}

// Covers the records that plain conversion need not produce: a shared formula with its STRING, and
// a row bound far beyond the cells.
TEST(ReaderAgainstLibreOffice, EditedFilesMatchXlrd)
{
    for (const char* name : Fixtures::kEdited)
        expectSameAsXlrd(libreOfficeFile(name));
}

TEST(ReaderAgainstLibreOffice, FilledFormulaKeepsItsText)
{
    auto book = openBook(libreOfficeFile("filled.xls"));
    ASSERT_TRUE(book);
    auto sheet = parsedSheet(*book, 0);
    ASSERT_TRUE(sheet);
    // G3 is row 2, column 6, and joins B3 and C3 of its own row. The last filled cell, G12, is row
    // 11.
    EXPECT_EQ("Q00000002-2", text(*sheet, 2, 6)); // its STRING follows the SHRFMLA
    EXPECT_EQ("Q00000011-11", text(*sheet, 11, 6));
    EXPECT_EQ("<none>", text(*sheet, 12, 6)); // beyond its row's cells
}

TEST(ReaderAgainstLibreOffice, SheetExtentComesFromItsCells)
{
    auto book = openBook(libreOfficeFile("deleted.xls"));
    ASSERT_TRUE(book);
    auto sheet = parsedSheet(*book, 0);
    ASSERT_TRUE(sheet);
    // The extent is 4 and 3 although the file's DIMENSIONS claims more than 65536 rows. Old row 3
    // has moved up to index 2, and the formulas still join the cells of their own rows.
    EXPECT_EQ(4, sheet->lastRow());
    EXPECT_EQ(3, sheet->lastCol());
    EXPECT_EQ("text 3", text(*sheet, 2, 0));
    EXPECT_EQ("text 1-1", text(*sheet, 1, 2));
    EXPECT_EQ("<none>", text(*sheet, 5, 0));
}

// Guards the other tests: if LibreOffice stopped writing these records, they could pass without
// reaching the code they are meant for.
TEST(ReaderAgainstLibreOffice, FilesUseTheRecordsUnderTest)
{
    std::set<uint16_t> filled = recordIds(libreOfficeFile("filled.xls"));
    EXPECT_TRUE(filled.count(0x04BC)); // SHRFMLA
    EXPECT_TRUE(filled.count(0x0207)); // STRING
    EXPECT_GT(dimensionsRows(libreOfficeFile("deleted.xls")), 65536u);
    std::set<uint16_t> ids = recordIds(libreOfficeFile("strings.xls"));
    EXPECT_TRUE(ids.count(0x00FC));                                       // SST
    EXPECT_TRUE(ids.count(0x003C));                                       // CONTINUE
    EXPECT_TRUE(ids.count(0x00BD));                                       // MULRK
    EXPECT_TRUE(recordIds(libreOfficeFile("numbers.xls")).count(0x00BE)); // MULBLANK
}

TEST(ReaderCellSemantics, NumbersBlanksAndShortRows)
{
    // The same expectations hold for the xlwt file and its LibreOffice conversion; the trace names
    // the file that failed.
    for (const std::string& path : {xlwtFile("numbers.xls"), libreOfficeFile("numbers.xls")}) {
        SCOPED_TRACE(path);
        auto book = openBook(path);
        ASSERT_TRUE(book);
        ASSERT_EQ(2u, book->sheetCount());
        EXPECT_EQ("Numbers", book->sheet(0).name);
        EXPECT_EQ("室内机", book->sheet(1).name);
        auto sheet = parsedSheet(*book, 0);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(5, sheet->lastRow());
        // One past the last column, so the formatted blank in column 5 counts towards the extent
        // and column 6 has no cell.
        EXPECT_EQ(6, sheet->lastCol());
        EXPECT_EQ("101.000000", text(*sheet, 1, 0));
        EXPECT_EQ("-2.500000", text(*sheet, 1, 1));
        EXPECT_EQ("123456789.000000", text(*sheet, 1, 2));
        EXPECT_EQ("0.100000", text(*sheet, 1, 3));
        EXPECT_EQ("<blank>", text(*sheet, 1, 5)); // formatted blank
        EXPECT_EQ("short row", text(*sheet, 2, 0));
        EXPECT_EQ("<none>", text(*sheet, 2, 1)); // beyond its row's cells
        EXPECT_EQ("<none>", text(*sheet, 6, 0)); // beyond the last row
        EXPECT_EQ("<none>", text(*sheet, 1, 6)); // beyond the last column
        EXPECT_EQ("TRUE", text(*sheet, 4, 0));
        // xlwt stores no formula result; LibreOffice stores the one it computed.
        if (path == libreOfficeFile("numbers.xls")) {
            EXPECT_EQ("3.000000", text(*sheet, 4, 1));
        }
        EXPECT_EQ("<blank>", text(*sheet, 4, 5));
        EXPECT_EQ("merged", text(*sheet, 5, 0));
        auto chinese = parsedSheet(*book, 1);
        ASSERT_TRUE(chinese);
        EXPECT_EQ("门口机列表", text(*chinese, 0, 0));
        // The book has sheets 0 and 1; an index past them gives null.
        EXPECT_FALSE(book->workSheet(2));
    }
}

TEST(ReaderCellSemantics, ManyRowsAndLongStrings)
{
    for (const std::string& path : {xlwtFile("rows.xls"), libreOfficeFile("rows.xls")}) {
        auto book = openBook(path);
        ASSERT_TRUE(book);
        auto sheet = parsedSheet(*book, 0);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(1204, sheet->lastRow());
        EXPECT_EQ("Q00001204", text(*sheet, 1204, 1));
        EXPECT_EQ("房间1203", text(*sheet, 1203, 4));
    }
    for (const std::string& path : {xlwtFile("strings.xls"), libreOfficeFile("strings.xls")}) {
        auto book = openBook(path);
        ASSERT_TRUE(book);
        auto sheet = parsedSheet(*book, 0);
        ASSERT_TRUE(sheet);
        // 9000 characters exceed the 8224 bytes that one BIFF8 record can hold, so the text has to
        // be joined across a CONTINUE.
        EXPECT_EQ(std::string(9000, 'x'), text(*sheet, 400, 0));
        std::string wide;
        // 5000 characters take 10000 bytes as UTF-16 in the file, again more than one record, and
        // 15000 bytes as the UTF-8 compared here.
        for (int i = 0; i < 5000; ++i)
            wide += "长";
        EXPECT_EQ(wide, text(*sheet, 401, 0));
    }
}

} // namespace
