// DeviceList/import: workbooks written by python3-xlwt (and re-saved by
// LibreOffice) into rows of a real System V segment.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "roomdev_fixture.h"
#include "support/peer.h"

namespace {

using namespace roomdevtest;
using xlstest::Json;

using xlstest::jsonCell;
using xlstest::jsonInt;

// Gives nine characters, a letter and eight digits: 1 becomes A00000001. Different numbers give
// different serials, which matters because the import refuses a serial that it has already stored.
std::string serial(int i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "A%08d", i);
    return buf;
}

std::string address(int i)
{
    return "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
}

// A row of the nine-column layouts.
std::vector<std::string> stationRow(const char* type, int i, int floor, int number, const char* mask)
{
    // The "#" prefix makes floor and number real number cells, so the import has to cope with
    // numeric cells here, while the other columns are text.
    return {type,       serial(i), "abcd1234",  "Reg!pass9", "#" + std::to_string(floor), "#" + std::to_string(number),
            address(i), mask,      "10.0.0.254"};
}

std::vector<std::string> indoorRow(int i, int floor, int room)
{
    return stationRow("Indoor Station", i, floor, room, "255.255.255.0");
}

// The mask differs from the indoor rows' mask, so StoredRows can tell that a stored mask came from
// the door row itself.
std::vector<std::string> doorRow(int i, int floor, int number)
{
    return stationRow("Door Station", i, floor, number, "255.255.0.0");
}

// Has no floor or number cell; StoredRows expects both fields to be 0 for such a row.
std::vector<std::string> decoderRow(int i)
{
    return {"Decoder Station", serial(i), "abcd1234", "Reg!pass9", address(i), "255.255.255.0", "10.0.0.254"};
}

// The room value is floor * 100 + room, so 1203 stands for floor 12, room 3.
std::vector<std::string> cnIndoorRow(int i, int room)
{
    return {"室内机",   serial(i),       "abcd1234",  "Reg!pass9", "#" + std::to_string(room),
            address(i), "255.255.255.0", "10.0.0.254"};
}

std::vector<std::string> cnDoorRow(int i, int floor, int number)
{
    return stationRow("门口机", i, floor, number, "255.255.255.0");
}

SheetSpec goodIndoor()
{
    return sheet("Indoor Station", enIndoorHeader(), {indoorRow(1, 1, 101), indoorRow(2, 2, 201)});
}
// Serial 3 continues after the indoor rows' 1 and 2, so the two sheets can share a workbook
// without a duplicate. Floor -1 covers a negative floor, which the door layout accepts.
SheetSpec goodDoor()
{
    return sheet("Door Station", enDoorHeader(), {doorRow(3, -1, 1)});
}
// The rows decode to floor 12 with rooms 3 and 4.
SheetSpec goodCnIndoor()
{
    return sheet("室内机", cnIndoorHeader(), {cnIndoorRow(1, 1203), cnIndoorRow(2, 1204)});
}
SheetSpec goodCnDoor()
{
    return sheet("门口机", cnDoorHeader(), {cnDoorRow(3, 2, 5)});
}

// Serials start at 100 and room numbers at 1, with no repeats of either, so a large sheet is not
// refused for duplicates. The remainder keeps floors within 0 to 999: row 999 is on floor 999, and
// row 1000 is back on floor 0.
SheetRows manyIndoorRows(int n)
{
    SheetRows rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(indoorRow(100 + i, i % 1000, i + 1));
    return rows;
}

// Serials from 5000 stay clear of the indoor rows' serials, and the remainder keeps door numbers
// within 1 to 99. With 100 rows the last one gets number 1 again, but the workbook built from it
// is expected to be refused for its size before a row is counted.
SheetRows manyDoorRows(int n)
{
    SheetRows rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(doorRow(5000 + i, 1, i % 99 + 1));
    return rows;
}

// Maps file names to contents. Most of the faulty workbooks differ from a good one in a single
// point, so the status that StatusCodes expects can be traced to that point. A new workbook needs
// an entry here and a line in that table.
std::map<std::string, BookSpec> books()
{
    std::map<std::string, BookSpec> b;
    b["good_en.xls"] = {goodIndoor(), goodDoor()};
    b["good_cn.xls"] = {goodCnIndoor(), goodCnDoor()};
    b["good_decoder.xls"] = {goodIndoor(), goodDoor(), sheet("Decoder Station", enDecoderHeader(), {decoderRow(4)})};
    b["door_first.xls"] = {goodDoor(), goodIndoor()};
    // A station with decoder support reads a third Chinese sheet when there is
    // one; it must be named like the indoor or the door sheet, which no writer
    // allows (names are unique), so such a workbook is refused.
    b["cn_third_unknown.xls"] = {goodCnIndoor(), goodCnDoor(), sheet("解码器", cnDoorHeader(), {cnDoorRow(4, 3, 6)})};
    b["cn_third_long.xls"] = {goodCnIndoor(), goodCnDoor(),
                              sheet("解码器", cnDoorHeader(), {cnDoorRow(4, 3, 6), cnDoorRow(5, 3, 7)})};

    // Dropping the column titles leaves a sheet of two rows, note and title, which is expected to
    // end in status 3.
    SheetRows header_short = enIndoorHeader();
    header_short.pop_back();
    b["two_rows.xls"] = {SheetSpec{"Indoor Station", header_short}, goodDoor()};
    b["one_sheet.xls"] = {goodIndoor()};
    b["unknown_name.xls"] = {goodIndoor(), sheet("Doors", enDoorHeader(), {doorRow(3, 1, 1)})};
    // The column title row is the one header row with more than 8 cells. The data row is cut as
    // well, since a single nine-cell row would keep the sheet nine columns wide.
    SheetRows eight = enIndoorHeader();
    for (auto& r : eight)
        if (r.size() > 8)
            r.resize(8);
    auto eight_row = indoorRow(1, 1, 101);
    eight_row.resize(8);
    b["eight_columns.xls"] = {sheet("Indoor Station", eight, {eight_row}), goodDoor()};
    SheetRows no_note = enIndoorHeader();
    // "~" leaves the cell out altogether, which is different from a blank cell. The import is
    // expected to count the two data rows and store none.
    no_note[0] = {"~"};
    b["no_note.xls"] = {sheet("Indoor Station", no_note, {indoorRow(1, 1, 101)}), goodDoor()};
    SheetRows long_note = enIndoorHeader();
    long_note[0] = {std::string(1024, 'n')};
    b["long_note.xls"] = {sheet("Indoor Station", long_note, {indoorRow(1, 1, 101)}), goodDoor()};
    auto short_row = indoorRow(2, 2, 201);
    // Seven cells leave out mask and gateway, while the row above keeps the sheet nine columns
    // wide. The expected result is status 1 with 3 rows counted and 1 stored, so the row before
    // the broken one stays in the segment.
    short_row.resize(7);
    b["short_row.xls"] = {sheet("Indoor Station", enIndoorHeader(), {indoorRow(1, 1, 101), short_row}), goodDoor()};
    // Three header rows and 1000 data rows make the 1003 in the name, the largest indoor sheet
    // accepted here. One more data row, in the next workbook, turns the result into status 6.
    b["indoor_1003.xls"] = {sheet("Indoor Station", enIndoorHeader(), manyIndoorRows(1000)),
                            sheet("Door Station", enDoorHeader(), {})};
    b["indoor_1004.xls"] = {sheet("Indoor Station", enIndoorHeader(), manyIndoorRows(1001)), goodDoor()};
    // 100 doors below three header rows make 103 sheet rows, which is too many for a door sheet
    // although the same number of indoor rows would pass.
    b["door_103.xls"] = {goodIndoor(), sheet("Door Station", enDoorHeader(), manyDoorRows(100))};

    // Refused cells: each row below breaks one rule; the report marks them.
    SheetRows bad_title = enIndoorHeader();
    // Replaces the sheet title in row 1. The import still goes on to the data rows and marks this
    // cell in the report.
    bad_title[1] = {"Indoor List"};
    auto blank_cell = indoorRow(5, 1, 105);
    // Column 7 is the IP mask; "" writes a cell that exists but is blank.
    blank_cell[7] = "";
    auto bad_ip = indoorRow(6, 1, 106);
    bad_ip[6] = "10.0.0.255";
    auto example = indoorRow(7, 1, 107);
    // The placeholder serial is refused in mixed letter case too; the validator tests use the
    // opposite case pattern.
    example[1] = "XxXxXxXxX";
    b["refused.xls"] = {
        sheet("Indoor Station", bad_title,
              {indoorRow(1, 1, 101), blank_cell, bad_ip, example, indoorRow(1, 3, 301) /* same serial */,
               indoorRow(8, 9, 101) /* same room */, indoorRow(9, 1, 109)}),
        goodDoor()};
    return b;
}

// The directory with the workbooks and the segment are shared by the tests of the suite, so a test
// must not depend on rows or a report left by another. Tests go through run() or, when they need
// to alter the request, through request().
class Import : public ::testing::Test {
protected:
    // Runs once for the suite, since making the workbooks means starting Python and LibreOffice.
    // The directory comes first because the segment's key is derived from its path.
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir();
        // 1001 rows leave one spare row beyond the 1000 that the largest accepted workbook stores.
        segment = new Segment(dir->path(), 1001);
        ASSERT_TRUE(writeBooks(books(), dir->path()));
        ASSERT_EQ(0, xlstest::run("mkdir -p '" + dir->path("lo") + "'"));
        std::string diag;
        // Converting xls to xls gives files with the same content but written by another program,
        // so the reader is not tested against xlwt's output alone.
        ASSERT_TRUE(xlstest::libreOfficeConvert(dir->path(), {dir->path("good_en.xls"), dir->path("good_cn.xls")},
                                                "xls", dir->path("lo"), &diag))
            << diag;
    }
    static void TearDownTestSuite()
    {
        delete segment;
        delete dir;
    }
    // Zeroed rows keep an earlier test's import from passing for the result of this one.
    void SetUp() override { segment->clear(); }

    // Builds a request that is valid for the shared segment. snprintf cuts a path that is too long
    // without an error, so the temporary directory's path has to stay short.
    devicelist_import_req request(const std::string& book)
    {
        devicelist_import_req req{};
        snprintf(req.import_path, sizeof req.import_path, "%s", dir->path(book).c_str());
        snprintf(req.report_path, sizeof req.report_path, "%s", report().c_str());
        req.shm_key = segment->key();
        req.shm_len = segment->length();
        return req;
    }
    std::string report() const { return dir->path("report.xls"); }

    // The import returns the status and puts the counts into res through the pointer. The returned
    // status is then stored in res as well, so callers find all three numbers in one place.
    devicelist_import_res run(const std::string& book, const roomdev_station& station)
    {
        devicelist_import_req req = request(book);
        devicelist_import_res res{};
        res.status_code = saveDBFromRoomDevExcel(&req, &res, &station);
        return res;
    }

    static inline testsupport::TempDir* dir = nullptr;
    static inline Segment* segment = nullptr;
};

// Each line names a workbook, a station and the expected status, rows counted and rows stored.
// refused.xls shows the difference between the counts: 7 indoor rows and 1 door row make 8, of
// which 2 indoor rows and the door are stored. Failures found before the rows are counted have 0
// in both.
TEST_F(Import, StatusCodes)
{
    struct {
        const char* book;
        roomdev_station station;
        int status;
        int total;
        int stored;
    } cases[] = {
        {"good_en.xls", englishStation(), 0, 3, 3},
        {"door_first.xls", englishStation(), 0, 3, 3},
        {"good_cn.xls", chineseStation(), 0, 3, 3},
        {"good_cn.xls", chineseStation(1), 0, 3, 3}, // the Chinese layout has no decoder sheet
        {"lo/good_cn.xls", chineseStation(1), 0, 3, 3},
        {"cn_third_unknown.xls", chineseStation(1), 1, 0, 0},
        {"cn_third_long.xls", chineseStation(1), 6, 0, 0}, // at most one row below the headers
        {"cn_third_unknown.xls", chineseStation(0), 0, 3, 3},
        {"good_decoder.xls", englishStation(1), 0, 4, 4},
        {"good_decoder.xls", englishStation(0), 0, 3, 3},
        {"lo/good_en.xls", englishStation(), 0, 3, 3},
        {"lo/good_cn.xls", chineseStation(), 0, 3, 3},
        {"indoor_1003.xls", englishStation(), 0, 1000, 1000},
        {"refused.xls", englishStation(), 5, 8, 3},
        {"good_en.xls", chineseStation(), 1, 0, 0}, // English sheet names on a Chinese station
        {"good_en.xls",
         [] {
             // An unknown language is expected to fail later than a wrong sheet name: the 3 rows
             // are counted here, while the English workbook on a Chinese station gives 0.
             auto s = englishStation();
             s.language = 3;
             return s;
         }(),
         1, 3, 0},
        {"unknown_name.xls", englishStation(), 1, 0, 0},
        {"no_note.xls", englishStation(), 1, 2, 0},
        {"long_note.xls", englishStation(), 1, 2, 0},
        {"short_row.xls", englishStation(), 1, 3, 1},
        {"one_sheet.xls", englishStation(), 2, 0, 0},
        {"good_en.xls", englishStation(1), 2, 0, 0}, // no decoder sheet
        {"two_rows.xls", englishStation(), 3, 0, 0},
        {"eight_columns.xls", englishStation(), 3, 0, 0},
        {"missing.xls", englishStation(), 4, 0, 0},
        {"books.json", englishStation(), 4, 0, 0},
        {"indoor_1004.xls", englishStation(), 6, 0, 0},
        {"door_103.xls", englishStation(), 6, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.book);
        // SetUp runs once per test, not once per line of the table, so the rows have to be cleared
        // here too.
        segment->clear();
        devicelist_import_res res = run(c.book, c.station);
        EXPECT_EQ(c.status, res.status_code);
        EXPECT_EQ(c.total, res.total_num);
        EXPECT_EQ(c.stored, res.succ_num);
        // The report must exist when the status is 5 and must be absent for the other codes.
        EXPECT_EQ(c.status == 5, access(report().c_str(), F_OK) == 0);
        // Removed after the check so that the next case cannot find this one's report.
        unlink(report().c_str());
    }
}

// The import runs under zh_CN.UTF-8 (the test set-up builds it into LOCPATH)
// and leaves the process in the locale it found.
TEST_F(Import, RunsUnderTheChineseLocale)
{
    // Copied into a string because later setlocale calls may overwrite the buffer that the
    // returned pointer refers to.
    const std::string before = setlocale(LC_ALL, nullptr);
    // This probe already switches the process when it succeeds, so the loop sets the starting
    // locale itself.
    if (!setlocale(LC_ALL, "zh_CN.UTF-8"))
        GTEST_SKIP() << "zh_CN.UTF-8 could not be built into LOCPATH";
    // Two different starting locales show that the import restores the one it found and does not
    // simply fall back to C.
    for (const char* kept : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(kept);
        ASSERT_TRUE(setlocale(LC_ALL, kept));
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, run("good_cn.xls", chineseStation()).status_code);
        EXPECT_EQ(0, run("good_en.xls", englishStation()).status_code);
        const std::string log = testing::internal::GetCapturedStdout();
        const std::string line = std::string("locale zh_CN.UTF-8, origin ") + kept + ", errno 0";
        size_t first = log.find(line);
        EXPECT_NE(std::string::npos, first) << log;
        // Two imports ran, so the line must appear twice. If the first search failed, npos + 1
        // wraps to 0 and the second search just starts at the beginning again.
        EXPECT_NE(std::string::npos, log.find(line, first + 1)) << "English workbooks too";
        EXPECT_STREQ(kept, setlocale(LC_ALL, nullptr));
    }
    setlocale(LC_ALL, before.c_str());
}

// Without zh_CN.UTF-8 the import goes on in the locale it found, saying so once.
TEST_F(Import, GoesOnWithoutTheChineseLocale)
{
    testsupport::TempDir empty;
    const char* locpath = getenv("LOCPATH");
    // The value is copied because setenv may invalidate what getenv returned. After that, the
    // pointer serves just to tell an unset variable from an empty one.
    const std::string saved = locpath ? locpath : "";
    // LOCPATH tells glibc where to look for compiled locales; an empty directory there takes
    // zh_CN.UTF-8 away.
    setenv("LOCPATH", empty.path().c_str(), 1);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
        devicelist_import_res res = run("good_cn.xls", chineseStation());
        EXPECT_EQ(0, res.status_code);
        EXPECT_EQ(3, res.succ_num);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string line = "locale zh_CN.UTF-8 is not installed, going on in C";
    size_t first = log.find(line);
    // Passes when the message appears once or not at all and fails on a second occurrence. Two
    // imports in the loop are what make a repeat possible.
    EXPECT_EQ(std::string::npos, first == std::string::npos ? first : log.find(line, first + 1)) << log;
    EXPECT_EQ(std::string::npos, log.find("locale zh_CN.UTF-8, origin")) << log;
    // Relies on the process being in the C locale when the test begins, which is why the locale
    // test above restores what it changed.
    EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
    if (locpath)
        setenv("LOCPATH", saved.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

TEST_F(Import, RefusedRequests)
{
    roomdev_station st = englishStation();
    devicelist_import_req good = request("good_en.xls");
    // Copies the valid request, applies one change and returns the status, so each expectation
    // below tests one field while the others stay valid.
    auto with = [&](auto change) {
        devicelist_import_req req = good;
        change(req);
        devicelist_import_res res{};
        return saveDBFromRoomDevExcel(&req, &res, &st);
    };
    EXPECT_EQ(1, with([](auto& r) { r.import_path[0] = 0; }));
    EXPECT_EQ(1, with([](auto& r) { r.report_path[0] = 0; }));
    EXPECT_EQ(1, with([](auto& r) { r.shm_key = -1; }));
    EXPECT_EQ(1, with([](auto& r) { r.shm_key = 0; }));
    EXPECT_EQ(1, with([](auto& r) { r.shm_len = 0; }));
    EXPECT_EQ(1, with([](auto& r) { r.shm_key += 7777; }));                    // no such segment
    EXPECT_EQ(1, with([&](auto& r) { r.shm_len = segment->length() + 1; }));   // larger than the segment
    // good_en.xls holds two indoor rows and one door row, so room for two is one too few.
    EXPECT_EQ(6, with([](auto& r) { r.shm_len = 2 * sizeof(room_dev_row); })); // three rows do not fit
    devicelist_import_res res{};
    EXPECT_EQ(1, saveDBFromRoomDevExcel(&good, &res, nullptr));

    // An old report goes, even when the import then fails.
    xlstest::writeFile(report(), "old");
    // The import path is set to the report itself. Status 4, the same as for a missing file, shows
    // that the old report is removed before the workbook is opened.
    EXPECT_EQ(4, with([&](auto& r) { snprintf(r.import_path, sizeof r.import_path, "%s", report().c_str()); }));
    EXPECT_NE(0, access(report().c_str(), F_OK));
}

// Checks the stored fields row by row. Rows follow the order indoor, door, decoder, and channel_id
// counts from 1 across the sheets.
TEST_F(Import, StoredRows)
{
    devicelist_import_res res = run("good_decoder.xls", englishStation(1));
    ASSERT_EQ(0, res.status_code);
    const room_dev_row* rows = segment->rows();
    struct {
        int type, floor, num;
        const char* sn;
    } expected[] = {
        {3, 1, 101, "A00000001"}, {3, 2, 201, "A00000002"}, {1, -1, 1, "A00000003"}, {12, 0, 0, "A00000004"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i + 1, rows[i].channel_id);
        // Port, state and the login name below have no column in the workbook; the import fills
        // them in itself.
        EXPECT_EQ(8000, rows[i].cfg_port);
        EXPECT_EQ(1, rows[i].cfg_stat);
        EXPECT_EQ(expected[i].type, rows[i].indoor_type);
        EXPECT_EQ(expected[i].floor, rows[i].indoor_floor);
        EXPECT_EQ(expected[i].num, rows[i].indoor_num);
        EXPECT_STREQ(expected[i].sn, rows[i].device_sn);
        EXPECT_STREQ("admin", rows[i].login_name);
        EXPECT_STREQ("abcd1234", rows[i].login_password);
        EXPECT_STREQ("Reg!pass9", rows[i].reg_password);
        EXPECT_STREQ("10.0.0.254", rows[i].cfg_gateway);
        EXPECT_EQ(0, rows[i].reg_name[0]);
    }
    EXPECT_STREQ("255.255.0.0", rows[2].cfg_submask);
    // Four rows were stored, so the fifth must still be as SetUp cleared it.
    EXPECT_EQ(0, rows[4].channel_id);

    auto main_door = englishStation();
    // The door is at index 2, behind the two indoor rows, and its type must follow the station's.
    // The segment is not cleared in between: this import writes over the rows from the start.
    main_door.deviceType = 5;
    ASSERT_EQ(0, run("good_en.xls", main_door).status_code);
    EXPECT_EQ(5, rows[2].indoor_type);

    ASSERT_EQ(0, run("good_cn.xls", chineseStation()).status_code);
    // 1203 is split into 1203 / 100 = 12 for the floor and 1203 % 100 = 3 for the room. The
    // Chinese door sheet has separate columns, so its 2 and 5 arrive unchanged.
    EXPECT_EQ(12, rows[0].indoor_floor);
    EXPECT_EQ(3, rows[0].indoor_num);
    EXPECT_EQ(2, rows[2].indoor_floor);
    EXPECT_EQ(5, rows[2].indoor_num);
}

// A null cell counts as not marked. A missing cell therefore fails an EXPECT_TRUE but slips
// through an EXPECT_FALSE.
bool isErrorFormat(cJSON* cell)
{
    return cell && jsonInt(cell, "colour") == 10 && jsonInt(cell, "fill") == 1 && jsonInt(cell, "fill_colour") == 22;
}

// Imports refused.xls and reads the report back. Rows and columns count from 0, with note, title
// and column titles in rows 0 to 2, so the seven indoor rows of the workbook are rows 3 to 9.
TEST_F(Import, ReportMarksEachRefusedCell)
{
    devicelist_import_res res = run("refused.xls", englishStation());
    ASSERT_EQ(5, res.status_code);
    std::string diag;
    Json dump = xlstest::xlrdDump(report(), &diag);
    ASSERT_TRUE(dump) << diag;
    cJSON* sheets = cJSON_GetObjectItem(dump.get(), "sheets");
    // The door sheet is part of the report although none of its rows was refused.
    ASSERT_EQ(2, cJSON_GetArraySize(sheets));
    cJSON* indoor = cJSON_GetArrayItem(sheets, 0);
    EXPECT_STREQ("Indoor Station", cJSON_GetObjectItem(indoor, "name")->valuestring);
    EXPECT_STREQ("Door Station", cJSON_GetObjectItem(cJSON_GetArrayItem(sheets, 1), "name")->valuestring);
    EXPECT_EQ(3800, cJSON_GetObjectItem(cJSON_GetObjectItem(indoor, "heights"), "0")->valueint);

    cJSON* title = jsonCell(indoor, 1, 0);
    ASSERT_TRUE(title);
    // A refused cell keeps its original text and changes its format, so the user can see what was
    // wrong.
    EXPECT_STREQ("Indoor List", cJSON_GetObjectItem(title, "value")->valuestring);
    EXPECT_EQ(10, jsonInt(title, "colour"));
    EXPECT_EQ(22, jsonInt(title, "fill_colour"));
    // The title has no border even when marked, while data cells have one, as the accepted serial
    // below shows.
    EXPECT_EQ(0, cJSON_GetArrayItem(cJSON_GetObjectItem(title, "borders"), 0)->valueint);

    cJSON* accepted = jsonCell(indoor, 3, 1);
    ASSERT_TRUE(accepted);
    EXPECT_STREQ("A00000001", cJSON_GetObjectItem(accepted, "value")->valuestring);
    EXPECT_FALSE(isErrorFormat(accepted));
    EXPECT_EQ(1, cJSON_GetArrayItem(cJSON_GetObjectItem(accepted, "borders"), 0)->valueint);
    cJSON* number = jsonCell(indoor, 3, 4);
    ASSERT_TRUE(number);
    EXPECT_STREQ("1", cJSON_GetObjectItem(number, "value")->valuestring); // 1.000000 written as text 1

    EXPECT_TRUE(isErrorFormat(jsonCell(indoor, 4, 7)));  // blank cell
    EXPECT_FALSE(isErrorFormat(jsonCell(indoor, 4, 6))); // the rest of that row
    EXPECT_TRUE(isErrorFormat(jsonCell(indoor, 5, 6)));  // host part 255
    EXPECT_TRUE(isErrorFormat(jsonCell(indoor, 6, 1)));  // example serial
    EXPECT_TRUE(isErrorFormat(jsonCell(indoor, 7, 1)));  // serial already stored
    EXPECT_TRUE(isErrorFormat(jsonCell(indoor, 8, 5)));  // room number on another floor
    // The last row is accepted, so refused rows above it do not stop the import.
    EXPECT_FALSE(isErrorFormat(jsonCell(indoor, 9, 1)));

    // The report imports again under the station's own layout.
    devicelist_import_req again = request("good_en.xls");
    // The import removes the file at the report path before it reads, so the report has to be
    // copied to another name to serve as input.
    snprintf(again.import_path, sizeof again.import_path, "%s", dir->path("report_copy.xls").c_str());
    ASSERT_EQ(0, xlstest::run("cp '" + report() + "' '" + dir->path("report_copy.xls") + "'"));
    roomdev_station st = englishStation();
    devicelist_import_res res2{};
    EXPECT_EQ(5, saveDBFromRoomDevExcel(&again, &res2, &st));
    // The refused values are still in the report, so the second import accepts the same 3 rows and
    // refuses the others again.
    EXPECT_EQ(3, res2.succ_num);
}

// Covers the JSON layer: a body that cannot be used must still get a complete answer, and a good
// one must reach the import.
TEST_F(Import, HandlerAnswers)
{
    roomdev_station st = englishStation();
    char reply[1024] = {};
    roomdev_handle_import("{\"other\": 1}", reply, sizeof reply, &st);
    Json answer(cJSON_Parse(reply));
    ASSERT_TRUE(answer) << reply;
    cJSON* res = cJSON_GetObjectItem(answer.get(), "msgRes");
    EXPECT_EQ(1, jsonInt(res, "status code"));
    EXPECT_EQ(0, jsonInt(res, "total num"));
    EXPECT_EQ(0, jsonInt(res, "succ num"));

    // The paths go into the JSON text without escaping, which works as long as they contain no
    // quote or backslash.
    std::string body = "{\"msgInfo\": {\"import path\": \"" + dir->path("good_en.xls") + "\", \"report path\": \"" +
                       report() + "\", \"shm key\": " + std::to_string(segment->key()) +
                       ", \"shm len\": " + std::to_string(segment->length()) + "}}";
    roomdev_handle_import(body.c_str(), reply, sizeof reply, &st);
    answer.reset(cJSON_Parse(reply));
    // reset freed the first answer and with it the object that res pointed to, so res must be
    // looked up again.
    res = cJSON_GetObjectItem(answer.get(), "msgRes");
    EXPECT_EQ(0, jsonInt(res, "status code"));
    EXPECT_EQ(3, jsonInt(res, "succ num"));
}

// Checks the parser by itself, without a segment or a workbook. The upper-case "IMPORT PATH" shows
// that keys match in any letter case.
TEST(ImportRequest, Parsing)
{
    devicelist_import_req req{};
    EXPECT_EQ(0, parse_devicelist_import_msg(
                     "{\"msgInfo\": {\"IMPORT PATH\": \"/a.xls\", \"report path\": \"/r.xls\", \"shm key\": 5, "
                     "\"shm len\": 272}}",
                     &req));
    EXPECT_STREQ("/a.xls", req.import_path);
    EXPECT_EQ(5, req.shm_key);
    EXPECT_EQ(272, req.shm_len);
    // In order: no JSON at all, msgInfo that is no object, a key given as text, a path given as a
    // number, and a missing length.
    const char* bad[] = {
        "not json",
        "{\"msgInfo\": 1}",
        "{\"msgInfo\": {\"import path\": \"/a\", \"report path\": \"/r\", \"shm key\": \"5\", \"shm len\": 1}}",
        "{\"msgInfo\": {\"import path\": 3, \"report path\": \"/r\", \"shm key\": 5, \"shm len\": 1}}",
        "{\"msgInfo\": {\"import path\": \"/a\", \"report path\": \"/r\", \"shm key\": 5}}",
    };
    for (const char* body : bad) {
        devicelist_import_req r{};
        EXPECT_EQ(-1, parse_devicelist_import_msg(body, &r)) << body;
    }
    // 128 characters are one too many and 127 are accepted below, so the longest path is pinned
    // from both sides.
    std::string path(128, 'p');
    std::string body =
        "{\"msgInfo\": {\"import path\": \"" + path + "\", \"report path\": \"/r\", \"shm key\": 5, \"shm len\": 1}}";
    devicelist_import_req r{};
    EXPECT_EQ(-1, parse_devicelist_import_msg(body.c_str(), &r)); // refused, not cut
    EXPECT_EQ(0, r.import_path[0]);
    path.pop_back();
    body =
        "{\"msgInfo\": {\"import path\": \"" + path + "\", \"report path\": \"/r\", \"shm key\": 5, \"shm len\": 1}}";
    EXPECT_EQ(0, parse_devicelist_import_msg(body.c_str(), &r));
    EXPECT_EQ(path, r.import_path);
}

} // namespace
