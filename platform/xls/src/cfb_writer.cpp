/*
 * Builds a version 3 compound file in one pass: the header, the stream's sectors, one directory
 * sector, then the FAT. Sector counts are settled first, since the header has to name where the
 * directory and the FAT begin. The FAT is written last and must list the sectors in that same
 * order.
 */
#include "bytes.h"
#include "cfb.h"

namespace xls::detail {
namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;
constexpr uint32_t kHeaderDifatCount = 109;
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Writes one slot of exactly 128 bytes. The name may have at most 31 characters, which leaves room
// for its closing zero in the 64-byte field.
void writeDirEntry(ByteWriter& w, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start,
                   uint32_t size)
{
    for (char16_t c : name)
        w.u16(uint16_t(c));
    w.zeros(64 - 2 * name.size());
    // The length counts bytes with the closing zero, so "Workbook" gives 18; an unused slot has 0.
    w.u16(name.empty() ? 0 : uint16_t(2 * (name.size() + 1)));
    w.u8(type);
    w.u8(1); // black node
    w.u32(kNoStream);
    w.u32(kNoStream);
    w.u32(child);
    w.zeros(16 + 4 + 8 + 8); // class id, state bits, creation and modification times
    w.u32(start);
    w.u32(size);
    w.u32(0);
}

} // namespace

bool buildCompoundFile(const std::u16string& name, std::vector<uint8_t> stream, std::vector<uint8_t>& image,
                       std::string* error)
{
    if (name.empty() || name.size() > 31) {
        if (error)
            *error = "compound file: bad stream name";
        return false;
    }
    if (stream.size() > 0x7FFFFFFF) {
        if (error)
            *error = "compound file: stream too large";
        return false;
    }
    // The padded length is also what the directory records, because a smaller recorded size would
    // send a reader to mini sectors that do not exist here.
    if (stream.size() < kMiniCutoff)
        stream.resize(kMiniCutoff, 0);
    const uint32_t stream_size = uint32_t(stream.size());
    uint32_t stream_sectors = uint32_t((stream.size() + kSectorSize - 1) / kSectorSize);
    uint32_t dir_sectors = 1;
    uint32_t fat_sectors = 1;
    // The FAT must also map its own sectors, so adding one raises the need as well. A stream of
    // 100,000 bytes has 196 sectors: one FAT sector maps 128 of the 198 needed, two map 256 and
    // cover 199.
    while (fat_sectors * kEntriesPerFatSector < stream_sectors + dir_sectors + fat_sectors)
        ++fat_sectors;
    // The header lists at most 109 FAT sectors and no DIFAT chain is written. That allows 13952
    // sectors in total, or 7,087,104 bytes of stream.
    if (fat_sectors > kHeaderDifatCount) {
        if (error)
            *error = "compound file: stream too large";
        return false;
    }
    uint32_t dir_start = stream_sectors;
    uint32_t fat_start = dir_start + dir_sectors;

    ByteWriter w;
    w.bytes().reserve(size_t(stream_sectors + dir_sectors + fat_sectors + 1) * kSectorSize);
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    w.raw(signature, 8);
    w.zeros(16);   // class id
    w.u16(0x003E); // minor version
    w.u16(0x0003); // major version: 512-byte sectors
    w.u16(0xFFFE); // byte order
    w.u16(9);      // sector shift
    w.u16(6);      // mini sector shift
    w.zeros(6);
    w.u32(0); // directory sectors (not used in version 3)
    w.u32(fat_sectors);
    w.u32(dir_start);
    w.u32(0); // transaction signature
    w.u32(kMiniCutoff);
    w.u32(kEndOfChain); // no mini FAT
    w.u32(0);
    w.u32(kEndOfChain); // no DIFAT sectors
    w.u32(0);
    // The 109 entries bring the header from 76 to exactly 512 bytes.
    for (uint32_t i = 0; i < kHeaderDifatCount; ++i)
        w.u32(i < fat_sectors ? fat_start + i : kFreeSector);

    w.raw(stream.data(), stream.size());
    w.zeros(size_t(stream_sectors) * kSectorSize - stream.size());

    // The root's child is slot 1, the stream. The root has no start sector and size 0 because
    // there is no mini stream.
    writeDirEntry(w, u"Root Entry", 5, 1, kEndOfChain, 0);
    writeDirEntry(w, name, 2, kNoStream, 0, stream_size);
    // Two unused slots fill the directory sector: 4 * 128 = 512.
    writeDirEntry(w, u"", 0, kNoStream, 0, 0);
    writeDirEntry(w, u"", 0, kNoStream, 0, 0);

    // For a stream of 8 sectors the entries are 1 to 7, an end marker, an end marker for the
    // directory, one FAT mark and 118 free entries.
    uint32_t entry = 0;
    for (uint32_t i = 0; i + 1 < stream_sectors; ++i, ++entry)
        w.u32(i + 1);
    w.u32(kEndOfChain);
    ++entry;
    w.u32(kEndOfChain); // directory
    ++entry;
    for (uint32_t i = 0; i < fat_sectors; ++i, ++entry)
        w.u32(kFatSector);
    for (; entry < fat_sectors * kEntriesPerFatSector; ++entry)
        w.u32(kFreeSector);

    // Only success changes image; the early returns leave it untouched.
    image.swap(w.bytes());
    return true;
}

} // namespace xls::detail
