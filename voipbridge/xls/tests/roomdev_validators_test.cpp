// The room device list's field validators and text conversion, case by case.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "roomdev_internal.h"

namespace {

// The serial Q12345678 is the station's own, which a serial column must refuse. The defaults give
// an English station whose door rows get type 1.
roomdev_station station(int32_t language = kRoomDevLanguageEnglish, int32_t device_type = 1)
{
    roomdev_station s{};
    s.language = language;
    s.deviceType = device_type;
    strcpy(s.prodno, "Q12345678");
    return s;
}

// Number cells reach the validator as text with six decimals, so 5 arrives as "5.000000". A
// fraction is accepted when it is exactly six zeros, which is why "5.0" and "5.500000" fail. A
// lone "-" reads as 0, and nine digits are one too many.
TEST(VerifyRoomInfoInt, Cases)
{
    struct {
        const char* text;
        int rc;
        int value;
    } cases[] = {
        {"5", 0, 5},
        {"5.000000", 0, 5},
        {"-2.000000", 0, -2},
        {"-", 0, 0},
        {"12345678", 0, 12345678},
        {"5.500000", -1, 0},
        {"5.0", -1, 0},
        {"5.00000a", -1, 0},
        {"1.2.3", -1, 0},
        {"a5", -1, 0},
        {"5-", -1, 0},
        {"", -1, 0},
        {"123456789", -1, 0},
        {"12345678901234567", -1, 0}, // longer than 16
        {".000000", -1, 0},
        {"5.", -1, 0},
        // The fraction is the first word after the dot, as "%16[^.].%16s" reads it.
        {"5. 000000", 0, 5},
        {"5.000000 x", 0, 5},
    };
    for (const auto& c : cases) {
        // -99 is not an expected value in the table, so a success that leaves the output unset is
        // noticed.
        int value = -99;
        EXPECT_EQ(c.rc, verifyRoomInfoInt(c.text, strlen(c.text), &value)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    int v;
    EXPECT_EQ(-1, verifyRoomInfoInt(nullptr, 0, &v));
}

// A whole number with six zero decimals loses them, while other text with a dot stays as it is.
// Without a dot, 33 characters are too many; with one, the 39 characters of the fifth case pass
// unchanged.
TEST(VerifyRoomInfoString, Cases)
{
    struct {
        const char* text;
        int rc;
        const char* out;
    } cases[] = {
        {"Q12345678", 0, "Q12345678"},
        {"123456789.000000", 0, "123456789"}, // a serial typed as a number
        {"3.140000", 0, "3.140000"},
        {"abc.def", 0, "abc.def"},
        {"123456789012345678901234567890123.00000", 0, "123456789012345678901234567890123.00000"},
        {"室内", -1, ""},
        {"123456789012345678901234567890123", -1, ""},        // 33 characters
        {"1234567890123456789012345678901234567890", -1, ""}, // 40
    };
    for (const auto& c : cases) {
        // Forty bytes hold the longest accepted text, 39 characters, and its terminator.
        char out[40] = {};
        EXPECT_EQ(c.rc, verifyRoomInfoString(c.text, strlen(c.text), out, sizeof out)) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(c.out, out) << c.text;
        }
    }
}

// With the user name "admin", a password equal to the name or to its reverse scores level 0, but
// one that contains either inside a longer text is refused. Otherwise the level grows with the mix
// of characters: digits alone give 0, digits with one letter case 1, letters with a symbol or with
// both cases 2, and three kinds 3. "aB1" has three kinds but is too short and gets 0.
TEST(CheckPasswordLevel, Cases)
{
    struct {
        const char* password;
        int rc;
        int level;
    } cases[] = {
        {"admin", 0, 0},    {"nimda", 0, 0},    {"xadminx12", -1, 0}, {"12nimda34", -1, 0}, {"12345678", 0, 0},
        {"abcd1234", 0, 1}, {"ABCD1234", 0, 1}, {"abcd!efg", 0, 2},   {"abcdEFGH", 0, 2},   {"abC12345", 0, 3},
        {"aB1!aB1!", 0, 3}, {"aB1", 0, 0},      {"", 0, 0},
    };
    for (const auto& c : cases) {
        // -1 is no level in the table, so a success that does not set the level fails the
        // comparison.
        int level = -1;
        EXPECT_EQ(c.rc, check_get_passwd_level("admin", c.password, &level)) << c.password;
        if (c.rc == 0) {
            EXPECT_EQ(c.level, level) << c.password;
        }
    }
}

// A lawful address has four plain decimal parts, a first part from 1 to 223 other than 127, and a
// last part that is neither 0 nor 255. Spaces and trailing characters are refused.
TEST(AddressRules, HostAddresses)
{
    struct {
        const char* text;
        int lawful;
    } cases[] = {
        {"10.0.0.1", 1},
        {"192.168.1.254", 1},
        {"223.1.1.1", 1},
        {"10.0.0.255", 0}, // the same host rule on every
                           // sheet
        {"10.0.0.0", 0},
        {"127.0.0.1", 0},
        {"0.1.2.3", 0},
        {"224.0.0.1", 0},
        {"10.0.0", 0},
        {"10.0.0.1.2", 0},
        {"10.0.0.256", 0},
        {" 10.0.0.1", 0},
        {"10.0. 0.1", 0},
        {"10.0.0.1x", 0},
        {"", 0},
    };
    // Each address is tried with six kinds, and the answer must be the same for all of them.
    for (const auto& c : cases)
        for (int kind : {0, 1, 5, 6, 7, 8})
            EXPECT_EQ(c.lawful, is_ipaddr_lawful(c.text, kind)) << c.text;
    EXPECT_EQ(0, is_ipaddr_lawful(nullptr, 6));
}

TEST(AddressRules, Masks)
{
    struct {
        const char* text;
        int valid;
    } cases[] = {{"255.255.255.0", 1}, {"255.255.255.255", 1}, {"128.0.0.0", 1},    {"255.255.254.0", 1},
                 {"255.0.255.0", 0},   {"0.0.0.0", 0},         {"0.255.255.255", 0}};
    for (const auto& c : cases) {
        in_addr a;
        // inet_pton stores the address in network byte order, and it is passed on without ntohl,
        // so is_mask_valid has to expect that order.
        ASSERT_EQ(1, inet_pton(AF_INET, c.text, &a));
        EXPECT_EQ(c.valid, is_mask_valid(a.s_addr)) << c.text;
    }
}

// One call of verifyColumn and its expected result. The layouts are held by address, so the layout
// functions must return references to objects that outlive the table.
struct ColumnCase {
    const SheetLayout* layout;
    int col;
    const char* text;
    int rc;
};

// Checks cell values, with the title flag false. The rule depends on the layout as well as the
// column: column 4 is the floor on an English indoor sheet, the IP address on a decoder sheet and
// the combined room number on a Chinese indoor sheet. There 1203 passes, but 1200 and 100 fail
// because their last two digits give room 0. A "-" counts as 0, so it passes for an English indoor
// floor and fails for a Chinese door, which refuses 0. Column 9 lies past the last one.
TEST(ColumnTests, ValueMode)
{
    const roomdev_station st = station();
    const ColumnCase cases[] = {
        {&enIndoorLayout(), 0, "Indoor Station", 0},
        {&enIndoorLayout(), 0, "Door Station", -1},
        {&enDoorLayout(), 0, "Door Station", 0},
        {&enDecoderLayout(), 0, "Decoder Station", 0},
        {&enIndoorLayout(), 1, "A1234567B", 0},
        {&enIndoorLayout(), 1, "123456789.000000", 0},
        {&enIndoorLayout(), 1, "A1234567-", -1},
        {&enIndoorLayout(), 1, "A12345678B", -1},
        {&enIndoorLayout(), 1, "xXxXxXxXx", -1},
        {&enIndoorLayout(), 1, "q12345678", -1}, // the station's own
        {&enIndoorLayout(), 1, "序列号", -1},
        {&enIndoorLayout(), 2, "abcd1234", 0},
        {&enIndoorLayout(), 2, "12345678", -1},
        {&enIndoorLayout(), 2, "abcdefgh12345678x", -1}, // 17 characters
        {&enIndoorLayout(), 3, "xadmin123", -1},
        {&enIndoorLayout(), 3, "Abc!defgh", 0},
        {&enIndoorLayout(), 4, "999.000000", 0},
        {&enIndoorLayout(), 4, "1000", -1},
        {&enIndoorLayout(), 4, "-", 0},
        {&enDoorLayout(), 4, "-10", 0},
        {&enDoorLayout(), 4, "-11", -1},
        {&cnDoorLayout(), 4, "-", -1},
        {&cnDoorLayout(), 4, "0", -1},
        {&cnDoorLayout(), 4, "3", 0},
        {&enIndoorLayout(), 5, "9999", 0},
        {&enIndoorLayout(), 5, "0", -1},
        {&enDoorLayout(), 5, "100", -1},
        {&enDoorLayout(), 5, "5.500000", -1},
        {&cnIndoorLayout(), 4, "1203", 0},
        {&cnIndoorLayout(), 4, "1200", -1},
        {&cnIndoorLayout(), 4, "100", -1},
        {&cnIndoorLayout(), 4, "100000", -1},
        {&enIndoorLayout(), 6, "10.0.0.2", 0},
        {&enIndoorLayout(), 6, "0.0.0.0", -1},
        {&enDecoderLayout(), 4, "10.0.0.255", -1},
        {&cnIndoorLayout(), 5, "10.0.0.255", -1},
        {&enIndoorLayout(), 7, "255.255.255.0", 0},
        {&enIndoorLayout(), 7, "255.0.255.0", -1},
        {&enIndoorLayout(), 7, "255.255.255", -1},
        {&enIndoorLayout(), 8, "10.0.0.1", 0},
        {&enIndoorLayout(), 9, "x", -1},
    };
    for (const ColumnCase& c : cases) {
        // A fresh row for each case keeps values written by an earlier one from affecting the
        // result.
        room_dev_row row{};
        EXPECT_EQ(c.rc, verifyColumn(*c.layout, c.col, c.text, &row, false, st))
            << c.layout->log_prefix << " col " << c.col << " " << c.text;
    }
}

// Passes one row through several calls, as an import does cell by cell: a call fills the fields of
// its own column.
TEST(ColumnTests, FieldsFilled)
{
    room_dev_row row{};
    const roomdev_station main_door = station(kRoomDevLanguageEnglish, 5);
    ASSERT_EQ(0, verifyColumn(enDoorLayout(), 0, "Door Station", &row, false, main_door));
    // The type comes from the station, not from the cell: the same "Door Station" text gives 5
    // here and 1 below.
    EXPECT_EQ(5, row.indoor_type);
    ASSERT_EQ(0, verifyColumn(enDoorLayout(), 0, "Door Station", &row, false, station()));
    EXPECT_EQ(1, row.indoor_type);
    ASSERT_EQ(0, verifyColumn(cnIndoorLayout(), 4, "1203.000000", &row, false, station()));
    // The zero decimals are dropped first, then 1203 splits into 12 and 3.
    EXPECT_EQ(12, row.indoor_floor);
    EXPECT_EQ(3, row.indoor_num);
    ASSERT_EQ(0, verifyColumn(enIndoorLayout(), 1, "123456789.000000", &row, false, station()));
    EXPECT_STREQ("123456789", row.device_sn);
    ASSERT_EQ(0, verifyColumn(enIndoorLayout(), 2, "abcd1234", &row, false, station()));
    EXPECT_STREQ("abcd1234", row.login_password);
    ASSERT_EQ(0, verifyColumn(enIndoorLayout(), 6, "192.168.100.200", &row, false, station()));
    EXPECT_STREQ("192.168.100.200", row.cfg_ipaddr);
}

// With the title flag true, the text must equal the column's title in that layout, letter case
// included. "No." and "Room No." are therefore not interchangeable between door and indoor sheets,
// nor are the two Chinese password titles.
TEST(ColumnTests, TitleMode)
{
    const roomdev_station st = station();
    const ColumnCase cases[] = {
        {&enIndoorLayout(), 5, "Room No.", 0},
        {&enIndoorLayout(), 5, "No.", -1},
        {&enDoorLayout(), 5, "No.", 0},
        {&enDoorLayout(), 5, "Room No.", -1},
        {&enDecoderLayout(), 4, "IP Address", 0},
        {&enIndoorLayout(), 2, "Admin Password", 0},
        {&cnIndoorLayout(), 2, "室内机激活密码", 0},
        {&cnDoorLayout(), 2, "从门口机激活密码", 0},
        {&cnDoorLayout(), 2, "室内机激活密码", -1},
        {&cnIndoorLayout(), 7, "网关IP", 0},
        {&enIndoorLayout(), 0, "device type", -1},
    };
    for (const ColumnCase& c : cases) {
        room_dev_row row{};
        EXPECT_EQ(c.rc, verifyColumn(*c.layout, c.col, c.text, &row, true, st)) << c.col << " " << c.text;
    }
}

TEST(TextConversion, EscapingAndLimits)
{
    char target[64];
    // The 8 is the length of the source text; the percent sign is escaped too, as a numeric
    // reference.
    ASSERT_EQ(0, charToEntityRefer("a<b>&'\"%", 8, target, sizeof target));
    EXPECT_STREQ("a&lt;b&gt;&amp;&apos;&quot;&#37;", target);
    char small[16] = {};
    // With a limit of 6, the first "&" takes 5 bytes as "&amp;" and leaves one, so the second is
    // copied bare. The buffer is larger than the limit and zeroed, which leaves room for the
    // string's end.
    ASSERT_EQ(0, charToEntityRefer("&&", 2, small, 6)); // the second does not fit
    EXPECT_STREQ("&amp;&", small);

    std::string source(511, 'a');
    // 2045 bytes are 511 * 4 + 1: four bytes of output for each input byte, and the terminator.
    std::vector<char> out(2045, 0);
    EXPECT_EQ(0, code_convert(source.c_str(), 511, out.data(), int(out.size())));
    EXPECT_EQ(source, std::string(out.data()));
    source.push_back('a');
    // 512 bytes are refused although the output would have room for this plain text, so the limit
    // is on the input.
    EXPECT_EQ(-1, code_convert(source.c_str(), 512, out.data(), int(out.size())));
    // The input is GBK, and the result is both converted and escaped.
    EXPECT_EQ("室内机 &amp; x", gbToUtf8("\xca\xd2\xc4\xda\xbb\xfa & x"));
}

// Pins down the return codes: 0 for success, 1 for a sequence cut off at the end, 2 for too little
// room, 3 for an illegal sequence and 4 for null input.
TEST(TextConversion, Utf8ToUtf16)
{
    uint16_t units[8] = {};
    EXPECT_EQ(0, Utf8_To_Utf16("A\xe5\xae\xa4", units, sizeof units, 0));
    EXPECT_EQ(0x41, units[0]);
    EXPECT_EQ(0x5BA4, units[1]);
    EXPECT_EQ(0, Utf8_To_Utf16("\xf0\x9f\x98\x80", units, sizeof units, 0)); // surrogate pair
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800, and its lower
    // ten, 0x200, to 0xDC00.
    EXPECT_EQ(0xD83D, units[0]);
    EXPECT_EQ(0xDE00, units[1]);
    EXPECT_EQ(1, Utf8_To_Utf16("a\xe5\xae", units, sizeof units, 0));
    // These two bytes are an overlong form of the zero character, which UTF-8 does not allow.
    EXPECT_EQ(3, Utf8_To_Utf16("\xc0\x80", units, sizeof units, 0));
    EXPECT_EQ(3, Utf8_To_Utf16("\xed\xa0\x80", units, sizeof units, 0)); // encoded surrogate
    // The size is in bytes: 8 bytes hold four units, so five letters do not fit.
    EXPECT_EQ(2, Utf8_To_Utf16("abcde", units, 8, 0));
    EXPECT_EQ(4, Utf8_To_Utf16(nullptr, units, 8, 0));

    wchar_t wide[8] = {};
    // The literal is split because "\xff" followed directly by B would be read as one longer hex
    // escape. The size passed here is the number of wchar_t elements.
    makeUTF8ToUnicode("A\xe5\xae\xa4\xff"
                      "B",
                      wide, 8); // stops at the illegal byte
    EXPECT_EQ(L'A', wide[0]);
    EXPECT_EQ(wchar_t(0x5BA4), wide[1]);
    EXPECT_EQ(0, wide[2]);
}

// Text printed with six decimals is shortened to the number a user would have typed, while "007",
// "1.2.3" and "x.500000" do not have that form and stay as they are.
TEST(TextConversion, ReportCellsShortenPrintedNumbers)
{
    struct {
        const char* in;
        const char* written;
    } cases[] = {{"101.000000", "101"}, {"-2.500000", "-2.5"}, {"3.140000", "3.14"},
                 {"007", "007"},        {"1.2.3", "1.2.3"},    {"x.500000", "x.500000"}};
    for (const auto& c : cases) {
        xls::Workbook book;
        xls::Worksheet* sheet = book.addSheet("s");
        xls::Format* xf = book.addFormat();
        ASSERT_EQ(0, xlsWorksheetFill(sheet, 0, 0, c.in, xf));
        std::vector<uint8_t> image;
        ASSERT_TRUE(book.build(image));
        // Looks for the text in the raw bytes of the finished workbook, so no reader is needed.
        std::string bytes(image.begin(), image.end());
        EXPECT_NE(std::string::npos, bytes.find(c.written)) << c.in;
        // When input and written text are equal, the search for the input would rightly find it,
        // so the check is left out.
        if (strcmp(c.in, c.written) != 0) {
            EXPECT_EQ(std::string::npos, bytes.find(c.in)) << c.in;
        }
    }
    xls::Workbook book;
    // Without a format the cell is refused.
    EXPECT_EQ(-1, xlsWorksheetFill(book.addSheet("s"), 0, 0, "x", nullptr));
}

} // namespace
