// Damaged, truncated and hostile workbooks: refused with an error, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "bytes.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xls::detail::le16;
using xls::detail::le32;

constexpr size_t kSector = 512;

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
    return (le32(&b[0x4C]) + 1) * kSector;
}
size_t dirOffset(const Bytes& b)
{
    return (le32(&b[0x30]) + 1) * kSector;
}

// File offset of the first record with this id at or after the stream position.
size_t findRecord(const Bytes& b, uint16_t id, size_t from = 0)
{
    size_t pos = from;
    while (pos + 4 <= b.size() - streamOffset()) {
        const uint8_t* p = &b[streamOffset() + pos];
        if (le16(p) == id)
            return streamOffset() + pos;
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
            all = false;
            continue;
        }
        for (int32_t r = 0; r <= sheet->lastRow(); ++r)
            for (int32_t c = 0; c < sheet->lastCol(); ++c)
                if (const xls::Cell* cell = sheet->cell(r, c); cell && cell->str())
                    (void)*cell->str();
    }
    return all;
}

struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
};

TEST(HostileWorkbooks, EachDamageIsRefusedWithAnError)
{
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
        {"huge dimensions", [](Bytes& b) { put32(b, findRecord(b, 0x0200) + 8, 0x7FFFFFFF); }},
        {"too many columns",
         [](Bytes& b) {
             size_t at = findRecord(b, 0x0200) + 14;
             b[at] = 0xFF, b[at + 1] = 0xFF;
         }},
        {"sheet offset outside the stream", [](Bytes& b) { put32(b, findRecord(b, 0x0085) + 4, 0x7FFFFFFF); }},
        {"sheet offset into the globals", [](Bytes& b) { put32(b, findRecord(b, 0x0085) + 4, 20); }},
        {"shared-string index out of range",
         [](Bytes& b) { put32(b, findRecord(b, 0x00FD, findRecord(b, 0x0200) - kSector) + 10, 99999); }},
        {"record longer than the stream",
         [](Bytes& b) {
             size_t at = findRecord(b, 0x00FC) + 2;
             b[at] = 0xFF, b[at + 1] = 0xFF;
             put32(b, dirOffset(b) + 128 + 0x78, uint32_t(findRecord(b, 0x00FC) - kSector + 200));
         }},
    };
    for (const Case& c : cases) {
        Bytes image = sampleImage();
        c.damage(image);
        std::string error;
        EXPECT_FALSE(readsWhole(image, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(HostileWorkbooks, EveryTruncationIsHandled)
{
    const Bytes whole = sampleImage();
    std::string error;
    ASSERT_TRUE(readsWhole(whole, &error)) << error;
    for (size_t len = 0; len < whole.size(); len += 61) {
        Bytes cut(whole.begin(), whole.begin() + len);
        readsWhole(cut, &error); // must come back, whatever it says
    }
}

TEST(HostileWorkbooks, RandomDamageIsHandled)
{
    const Bytes whole = sampleImage();
    std::mt19937 rng(20261218);
    for (int round = 0; round < 3000; ++round) {
        Bytes image = whole;
        int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i)
            image[rng() % image.size()] ^= uint8_t(1 + rng() % 255);
        std::string error;
        readsWhole(image, &error);
    }
}

} // namespace
