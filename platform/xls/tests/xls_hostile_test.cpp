// Damaged, truncated and hostile workbooks: refused with an error, never a crash.
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>

#include <functional>
#include <random>

#include "bytes.h"
#include "cfb.h"
#include "support/peer.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xls::detail::le16;
using xls::detail::le32;

// Feeds damaged .xls images to the reader and checks that it refuses them with a message or, for
// cuts and random changes, that it returns at all. One group damages the bytes of a compound file
// that the writer built in memory, the other the records of a workbook stream taken from a file
// that LibreOffice edited, which imageOf then wraps in a new container. Both go through
// readsWhole, which opens the image, parses the sheets and touches their texts. The LibreOffice
// stream is made once before the tests and shared, so each case works on a copy.
constexpr size_t kSector = 512;

// With 300 rows the stream runs over many 512-byte sectors, so FAT entries 0, 1 and 2 all belong
// to it. Rows 0 to 299 and columns 0 to 2 are also the extent that the DIMENSIONS test expects
// back.
Bytes sampleImage()
{
    xls::Workbook book;
    xls::Worksheet* s = book.addSheet("Indoor Station");
    for (int r = 0; r < 300; ++r) {
        s->label(r, 0, "text " + std::to_string(r));
        s->number(r, 1, r);
        s->blank(r, 2);
    }
    book.addSheet("Door Station")->label(0, 0, "x");
    Bytes image;
    EXPECT_TRUE(book.build(image));
    return image;
}

// Low byte first: 200 becomes C8 00 00 00. The range is not checked, so at + 3 must lie inside the
// vector.
void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Our writer lays the workbook stream out from sector 0 on, in one run.
size_t streamOffset()
{
    return kSector;
}
size_t fatOffset(const Bytes& b)
{
    // The header holds the number of the first FAT sector at 0x4C. The + 1 steps over the header
    // itself: sector 20 lies at file offset 21 * 512 = 10752.
    return (le32(&b[0x4C]) + 1) * kSector;
}
size_t dirOffset(const Bytes& b)
{
    return (le32(&b[0x30]) + 1) * kSector;
}

// File offset of the first record with this id at or after the stream position.
size_t findRecord(const Bytes& b, uint16_t id, size_t from = 0)
{
    // The walk counts in stream positions but returns a file offset, so a caller that searches on
    // from a hit subtracts kSector first.
    size_t pos = from;
    while (pos + 4 <= b.size() - streamOffset()) {
        const uint8_t* p = &b[streamOffset() + pos];
        if (le16(p) == id)
            return streamOffset() + pos;
        // A record is a 2-byte id, a 2-byte body length and the body, so a body of 8 bytes moves
        // pos on by 12.
        pos += 4 + le16(p + 2);
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
}

// Opens the image and parses every sheet; false when anything was refused.
bool readsWhole(const Bytes& image, std::string* error)
{
    auto book = xls::WorkBook::openMemory(image.data(), image.size(), "UTF-8", error);
    if (!book)
        return false;
    bool all = true;
    for (size_t i = 0; i < book->sheetCount(); ++i) {
        auto sheet = book->workSheet(i);
        if (!sheet->parse()) {
            *error = sheet->error();
            // The other sheets are still parsed after a refusal; the message kept is that of the
            // last sheet refused.
            all = false;
            continue;
        }
        // lastRow() is the last index but lastCol() is one past it, hence <= and <.
        for (int32_t r = 0; r <= sheet->lastRow(); ++r)
            for (int32_t c = 0; c < sheet->lastCol(); ++c)
                if (const xls::Cell* cell = sheet->cell(r, c); cell && cell->str())
                    (void)*cell->str();
    }
    return all;
}

// The damage edits its argument in place and may shorten it. The argument is a whole file image in
// some tests and a bare workbook stream in others, so offsets are not interchangeable.
struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
};

TEST(HostileWorkbooks, EachDamageIsRefusedWithAnError)
{
    // dirOffset(b) + 128 is the second directory entry, the workbook's, with the stream size at
    // 0x78. FAT entry n sits at 4 * n: writing 1 into entry 2 makes the chain run 0, 1, 2, 1, 2
    // without end, while 0xFFFFFFFE in entry 1 ends it after 1024 bytes, short of the size in the
    // directory.
    const Case cases[] = {
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"shorter than a header", [](Bytes& b) { b.resize(300); }},
        {"not a compound file", [](Bytes& b) { b[0] = 'P'; }},
        {"bad sector size", [](Bytes& b) { b[0x1E] = 20; }},
        {"FAT larger than the file", [](Bytes& b) { put32(b, 0x2C, 0xFFFFFFFF); }},
        {"FAT sector outside the file", [](Bytes& b) { put32(b, 0x4C, 0x00FFFFFF); }},
        {"directory outside the file", [](Bytes& b) { put32(b, 0x30, 0x7FFFFFF0); }},
        {"loop in the stream's chain", [](Bytes& b) { put32(b, fatOffset(b) + 4 * 2, 1); }},
        {"chain ends too early", [](Bytes& b) { put32(b, fatOffset(b) + 4 * 1, 0xFFFFFFFE); }},
        {"free sector inside the chain", [](Bytes& b) { put32(b, fatOffset(b), 0xFFFFFFFF); }},
        {"loop in the directory chain", [](Bytes& b) { put32(b, fatOffset(b) + 4 * le32(&b[0x30]), le32(&b[0x30])); }},
        {"stream larger than the file", [](Bytes& b) { put32(b, dirOffset(b) + 128 + 0x78, 0xFFFFFF00); }},
        {"small stream without a mini stream", [](Bytes& b) { put32(b, dirOffset(b) + 128 + 0x78, 100); }},
        {"DIFAT count beyond the file",
         [](Bytes& b) {
             put32(b, 0x2C, 200);
             put32(b, 0x48, 0xFFFFFFFF);
         }},
        {"no workbook stream", [](Bytes& b) { b[dirOffset(b) + 128] = 'X'; }},
        {"not BIFF8", [](Bytes& b) { b[streamOffset() + 4] = 0x00, b[streamOffset() + 5] = 0x05; }},
        {"encrypted", [](Bytes& b) { b[findRecord(b, 0x0042)] = 0x2F; }},
        {"huge shared-string count", [](Bytes& b) { put32(b, findRecord(b, 0x00FC) + 8, 0x7FFFFFFF); }},
        {"sheet offset outside the stream", [](Bytes& b) { put32(b, findRecord(b, 0x0085) + 4, 0x7FFFFFFF); }},
        {"sheet offset into the globals", [](Bytes& b) { put32(b, findRecord(b, 0x0085) + 4, 20); }},
        {"shared-string index out of range",
         [](Bytes& b) { put32(b, findRecord(b, 0x00FD, findRecord(b, 0x0200) - kSector) + 10, 99999); }},
        {"record longer than the stream",
         [](Bytes& b) {
             // The second search for the same record still works after its length is overwritten,
             // since findRecord compares the id before it steps over the body.
             size_t at = findRecord(b, 0x00FC) + 2;
             b[at] = 0xFF, b[at + 1] = 0xFF;
             put32(b, dirOffset(b) + 128 + 0x78, uint32_t(findRecord(b, 0x00FC) - kSector + 200));
         }},
    };
    for (const Case& c : cases) {
        // A new image and an empty error for each case keep damages from adding up and tie the
        // message to this case.
        Bytes image = sampleImage();
        c.damage(image);
        std::string error;
        EXPECT_FALSE(readsWhole(image, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// Reads every `step`-th prefix of the image: each must come back, whatever it says.
void readEveryTruncation(const Bytes& whole, size_t step)
{
    std::string error;
    for (size_t len = 0; len < whole.size(); len += step) {
        // The result is ignored because only a crash or a hang counts as failure here. The copy
        // ends exactly at the cut, and the first one is empty.
        Bytes cut(whole.begin(), whole.begin() + long(len));
        readsWhole(cut, &error);
    }
}

// Reads `rounds` copies of the image with 1 to 8 random bytes changed each.
void readRandomDamage(const Bytes& whole, uint32_t seed, int rounds)
{
    std::mt19937 rng(seed);
    std::string error;
    for (int round = 0; round < rounds; ++round) {
        Bytes image = whole;
        int flips = 1 + int(rng() % 8);
        // The XOR value is 1 to 255, never 0, so each step changes the byte it hits. The fixed
        // seed repeats the same damage for the same image.
        for (int i = 0; i < flips; ++i)
            image[rng() % image.size()] ^= uint8_t(1 + rng() % 255);
        readsWhole(image, &error);
    }
}

TEST(HostileWorkbooks, EveryTruncationIsHandled)
{
    const Bytes whole = sampleImage();
    std::string error;
    // The undamaged image must read first, or the cuts would show nothing about truncation.
    ASSERT_TRUE(readsWhole(whole, &error)) << error;
    readEveryTruncation(whole, 61);
}

TEST(HostileWorkbooks, RandomDamageIsHandled)
{
    readRandomDamage(sampleImage(), 20261218, 3000);
}

// DIMENSIONS beyond the format's limits bound nothing: the cells give the extent.
TEST(HostileWorkbooks, DimensionsBeyondTheLimitsAreIgnored)
{
    const Case cases[] = {
        {"huge row count", [](Bytes& b) { put32(b, findRecord(b, 0x0200) + 8, 0x7FFFFFFF); }},
        {"too many columns",
         [](Bytes& b) {
             // Past the 4-byte record header come two 4-byte row bounds and the 2-byte first
             // column, so the column bound is at 4 + 8 + 2 = 14.
             size_t at = findRecord(b, 0x0200) + 14;
             b[at] = 0xFF, b[at + 1] = 0xFF;
         }},
    };
    for (const Case& c : cases) {
        Bytes image = sampleImage();
        c.damage(image);
        std::string error;
        auto book = xls::WorkBook::openMemory(image.data(), image.size(), "UTF-8", &error);
        ASSERT_TRUE(book) << c.name << ": " << error;
        auto sheet = book->workSheet(0);
        ASSERT_TRUE(sheet->parse()) << c.name << ": " << sheet->error();
        EXPECT_EQ(299, sheet->lastRow()) << c.name;
        EXPECT_EQ(3, sheet->lastCol()) << c.name;
    }
}

// A workbook as LibreOffice saves it after a formula was filled down and a row
// deleted (SHRFMLA, STRING, a DIMENSIONS of 1,048,576 rows), made at start.
class LibreOfficeBook : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<testsupport::TempDir>();
        xls::Workbook book;
        xls::Worksheet* sheet = book.addSheet("Rows");
        sheet->setDefaultRowHeight(30);
        for (int r = 0; r < 40; ++r)
            sheet->label(r, 0, "text " + std::to_string(r)) && sheet->number(r, 1, r);
        ASSERT_TRUE(book.dump(dir->path("source.xls")));
        std::string diag;
        // Fills C1:C30, then deletes the row with index 5, the sixth one.
        ASSERT_TRUE(xlstest::libreOfficeRework(dir->path(), dir->path("source.xls"), dir->path("edited.xls"),
                                               {0, "C1:C30", "=A1&\"-\"&B1", 5}, &diag))
            << diag;
        std::string bytes = xlstest::readFile(dir->path("edited.xls"));
        ASSERT_TRUE(xls::detail::readCompoundStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                    u"Workbook", stream, &diag))
            << diag;
    }
    void TearDown() override { dir.reset(); }

    static inline std::unique_ptr<testsupport::TempDir> dir;
    static inline Bytes stream; // the workbook stream LibreOffice wrote
};

::testing::Environment* const libreoffice_book = ::testing::AddGlobalTestEnvironment(new LibreOfficeBook);

// Stream position of the first record with this id at or after the record at `from`.
size_t findInStream(const Bytes& s, uint16_t id, size_t from = 0)
{
    // Returns a position in the stream itself, without the header offset that findRecord adds.
    for (size_t pos = from; pos + 4 <= s.size(); pos += 4 + le16(&s[pos + 2]))
        if (le16(&s[pos]) == id)
            return pos;
    ADD_FAILURE() << "no record " << id;
    return 0;
}

// The container is built anew around the damaged stream, so its sizes and chains fit and the
// refusal has to come from the records.
Bytes imageOf(const Bytes& stream)
{
    Bytes image;
    std::string error;
    EXPECT_TRUE(xls::detail::buildCompoundFile(u"Workbook", stream, image, &error)) << error;
    return image;
}

TEST(HostileLibreOfficeWorkbooks, EachDamageIsRefusedWithAnError)
{
    const Bytes& whole = LibreOfficeBook::stream;
    std::string error;
    ASSERT_TRUE(readsWhole(imageOf(whole), &error)) << error;
    const Case cases[] = {
        {"STRING after SHRFMLA longer than its record",
         [](Bytes& s) {
             // The first two body bytes of STRING are its character count; 0x7FFF claims 32767
             // characters.
             size_t at = findInStream(s, 0x0207, findInStream(s, 0x04BC)) + 4;
             s[at] = 0xFF, s[at + 1] = 0x7F;
         }},
        {"formula cell shorter than a formula",
         [](Bytes& s) {
             size_t at = findInStream(s, 0x0006);
             s[at + 2] = 10, s[at + 3] = 0;
             // Removes body bytes 10 to 26. From a 27-byte body that leaves the 10 now declared,
             // so the next record still starts where the length says.
             s.erase(s.begin() + long(at) + 14, s.begin() + long(at) + 31);
         }},
        {"shared-string index out of range", [](Bytes& s) { put32(s, findInStream(s, 0x00FD) + 10, 0x00FFFFFF); }},
        {"damaged dimensions record",
         [](Bytes& s) {
             // Starting behind the first BOF skips the one of the globals, so the search lands in
             // the first sheet.
             size_t at = findInStream(s, 0x0200, findInStream(s, 0x0809, 4 + le16(&s[2])));
             s[at + 2] = 4;
             s.erase(s.begin() + long(at) + 8, s.begin() + long(at) + 18);
         }},
        {"sheet cut before its EOF", [](Bytes& s) { s.resize(findInStream(s, 0x04BC)); }},
    };
    for (const Case& c : cases) {
        // The damage needs its own copy, as whole refers to the stream that the next test reads
        // too.
        Bytes stream = whole;
        c.damage(stream);
        EXPECT_FALSE(readsWhole(imageOf(stream), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(HostileLibreOfficeWorkbooks, EveryTruncationAndRandomDamageIsHandled)
{
    const Bytes whole = imageOf(LibreOfficeBook::stream);
    readEveryTruncation(whole, 37);
    readRandomDamage(whole, 20261219, 2000);
}

} // namespace
