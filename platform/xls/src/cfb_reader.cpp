/*
 * Reads one named stream out of a compound file held in memory. Image::load() checks the header,
 * then builds the sector table, then the directory, in that order because each step needs the one
 * before. readStream() picks regular or mini sectors by the stream's size, and both paths use
 * walk() to turn a start sector into a checked list. The image is borrowed, not copied, and must
 * outlive the Image object. Failures go through fail(), which passes the reason to the caller's
 * error string.
 */
#include <algorithm>

#include "bytes.h"
#include "cfb.h"

namespace xls::detail {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kHeaderDifatCount = 109;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// One directory slot; start is a regular or a mini sector number depending on size, as
// readStream() decides.
struct DirEntry {
    std::u16string name;
    uint8_t type = 0;
    uint32_t start = 0;
    uint64_t size = 0;
};

// Folds a to z only; other letters must match exactly.
char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool sameName(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

class Image {
public:
    Image(const uint8_t* data, size_t size, std::string* error) : data_(data), size_(size), error_(error) {}

    bool load() { return parseHeader() && loadFat() && loadDirectory(); }

    // Searches the slots in directory order without following the tree links, so the first stream
    // with the name wins wherever it is stored. The type test passes over storages and unused
    // slots. The pointer is into dir_ and lives as long as this object.
    const DirEntry* find(const std::u16string& name) const
    {
        for (const DirEntry& e : dir_)
            if (e.type == kTypeStream && sameName(e.name, name))
                return &e;
        return nullptr;
    }

    bool readStream(const DirEntry& e, std::vector<uint8_t>& out)
    {
        // The cutoff comes from the header. With a cutoff of 4096, a stream of 4095 bytes is in
        // mini sectors and one of 4096 is in regular ones.
        if (e.size < mini_cutoff_)
            return readMini(e.start, e.size, out);
        return readRegular(e.start, e.size, out);
    }

private:
    bool fail(const char* why)
    {
        // hasCompoundStream() passes no error string, so null is allowed here.
        if (error_)
            *error_ = why;
        return false;
    }

    // Reads the fields the later steps depend on and bounds the table counts by the number of
    // sectors, so loadFat() can size its vectors from them.
    bool parseHeader()
    {
        if (size_ < 512 || !std::equal(kSignature, kSignature + 8, data_))
            return fail("not an OLE2 compound file");
        const uint8_t* h = data_;
        if (le16(h + 0x1C) != 0xFFFE)
            return fail("compound file: bad byte order mark");
        uint16_t shift = le16(h + 0x1E);
        if (shift != 9 && shift != 12)
            return fail("compound file: unsupported sector size");
        if (le16(h + 0x20) != 6)
            return fail("compound file: unsupported mini sector size");
        // A shift of 9 gives 512-byte sectors and 12 gives 4096. The header fills the first
        // sector-sized block, so sector 0 starts at sector_size_.
        sector_size_ = 1u << shift;
        major_ = le16(h + 0x1A);
        if (size_ <= sector_size_)
            return fail("compound file: truncated (no sectors)");
        // Counts sectors after the header, including a partial last one: 1025 bytes with 512-byte
        // sectors give 1024 / 512 = 2.
        sectors_ = uint32_t((size_ - sector_size_ + sector_size_ - 1) / sector_size_);
        fat_count_ = le32(h + 0x2C);
        first_dir_ = le32(h + 0x30);
        mini_cutoff_ = le32(h + 0x38);
        first_mini_fat_ = le32(h + 0x3C);
        mini_fat_count_ = le32(h + 0x40);
        first_difat_ = le32(h + 0x44);
        difat_count_ = le32(h + 0x48);
        if (fat_count_ == 0 || fat_count_ > sectors_)
            return fail("compound file: FAT size does not fit the file");
        if (difat_count_ > sectors_ || mini_fat_count_ > sectors_)
            return fail("compound file: table size does not fit the file");
        return true;
    }

    // Copies sector `id` (zero-padded when the file ends inside it).
    void copySector(uint32_t id, uint8_t* to) const
    {
        // The id must be below sectors_. That keeps off inside the image, so size_ - off cannot
        // wrap. The added one skips the header block.
        size_t off = size_t(id + 1) * sector_size_;
        size_t n = std::min<size_t>(sector_size_, size_ - off);
        std::memcpy(to, data_ + off, n);
        std::memset(to + n, 0, sector_size_ - n);
    }

    // Builds fat_, where the entry at a sector's number holds the number of the next sector in its
    // chain. The FAT's own sectors are listed first in the header and, past 109 of them, in a
    // chain of DIFAT sectors.
    bool loadFat()
    {
        std::vector<uint32_t> fat_sectors;
        fat_sectors.reserve(fat_count_);
        for (uint32_t i = 0; i < kHeaderDifatCount && fat_sectors.size() < fat_count_; ++i)
            fat_sectors.push_back(le32(data_ + 0x4C + 4 * i));
        std::vector<uint8_t> sector(sector_size_);
        std::vector<bool> seen(sectors_, false);
        // The last word of a DIFAT sector links to the next one, which leaves 127 entries in a
        // 512-byte sector. A FAT of 240 sectors takes 109 from the header, 127 from the first
        // DIFAT sector and 4 from a second.
        uint32_t per_difat = sector_size_ / 4 - 1;
        uint32_t next = first_difat_;
        for (uint32_t n = 0; fat_sectors.size() < fat_count_; ++n) {
            // Checked before next is used as an index; an end marker is also above sectors_ and so
            // counts as a break while entries are still owed.
            if (n >= difat_count_ || next >= sectors_)
                return fail("compound file: DIFAT chain is broken");
            if (seen[next])
                return fail("compound file: loop in DIFAT chain");
            seen[next] = true;
            copySector(next, sector.data());
            for (uint32_t i = 0; i < per_difat && fat_sectors.size() < fat_count_; ++i)
                fat_sectors.push_back(le32(&sector[4 * i]));
            next = le32(&sector[4 * per_difat]);
        }
        uint32_t per_sector = sector_size_ / 4;
        fat_.resize(size_t(fat_count_) * per_sector);
        for (uint32_t k = 0; k < fat_count_; ++k) {
            if (fat_sectors[k] >= sectors_)
                return fail("compound file: FAT sector outside the file");
            copySector(fat_sectors[k], sector.data());
            // With 128 entries per sector, the link of sector 300 is entry 44 of the third FAT
            // sector: 2 * 128 + 44.
            for (uint32_t i = 0; i < per_sector; ++i)
                fat_[size_t(k) * per_sector + i] = le32(&sector[4 * i]);
        }
        return true;
    }

    // Follows a chain in `table` from `start` for `count` entries (all of it
    // when count is 0), each below `limit`, refusing loops and breaks.
    bool walk(const std::vector<uint32_t>& table, uint32_t limit, uint32_t start, size_t count,
              std::vector<uint32_t>& chain)
    {
        chain.clear();
        std::vector<bool> seen(limit, false);
        uint32_t id = start;
        // With a count, the walk stops once it has enough entries and does not look at the link
        // after the last one, so a longer chain is accepted. Without one, only the end marker
        // stops it.
        while (count == 0 ? id != kEndOfChain : chain.size() < count) {
            // The table can cover fewer ids than limit allows, so both bounds are needed. A chain
            // that ends early fails here too, since the end marker is above the limit.
            if (id >= limit || id >= table.size())
                return fail("compound file: broken sector chain");
            if (seen[id])
                return fail("compound file: loop in sector chain");
            seen[id] = true;
            chain.push_back(id);
            id = table[id];
        }
        return true;
    }

    // Reads whole sectors and trims afterwards: 5000 bytes need 10 sectors of 512, so out grows to
    // 5120 and is cut to 5000.
    bool readRegular(uint32_t start, uint64_t size, std::vector<uint8_t>& out)
    {
        uint64_t need = (size + sector_size_ - 1) / sector_size_;
        if (need > sectors_)
            return fail("compound file: stream larger than the file");
        out.clear();
        // Must return before walk(), where a count of 0 would mean following the chain to its end.
        if (need == 0)
            return true;
        std::vector<uint32_t> chain;
        if (!walk(fat_, sectors_, start, size_t(need), chain))
            return false;
        out.assign(size_t(need) * sector_size_, 0);
        for (size_t i = 0; i < chain.size(); ++i)
            copySector(chain[i], &out[i * sector_size_]);
        out.resize(size_t(size));
        return true;
    }

    // Works like readRegular() but on 64-byte pieces of mini_stream_, chained through mini_fat_. A
    // stream of 100 bytes takes two pieces, 128 bytes, and is trimmed to 100.
    bool readMini(uint32_t start, uint64_t size, std::vector<uint8_t>& out)
    {
        if (!mini_loaded_ && !loadMini())
            return false;
        uint64_t mini_sectors = mini_stream_.size() / kMiniSectorSize;
        uint64_t need = (size + kMiniSectorSize - 1) / kMiniSectorSize;
        if (need > mini_sectors)
            return fail("compound file: stream larger than the mini stream");
        out.clear();
        if (need == 0)
            return true;
        std::vector<uint32_t> chain;
        // The limit is the number of whole pieces in mini_stream_, which keeps the copy below
        // within its bounds.
        if (!walk(mini_fat_, uint32_t(mini_sectors), start, size_t(need), chain))
            return false;
        out.assign(size_t(need) * kMiniSectorSize, 0);
        for (size_t i = 0; i < chain.size(); ++i)
            std::memcpy(&out[i * kMiniSectorSize], &mini_stream_[size_t(chain[i]) * kMiniSectorSize], kMiniSectorSize);
        out.resize(size_t(size));
        return true;
    }

    // Runs when the first small stream is read, so files whose stream is in regular sectors skip
    // this work.
    bool loadMini()
    {
        mini_loaded_ = true;
        std::vector<uint32_t> chain;
        // A count of 0 must not reach walk(), which would take it as "the whole chain". The chain
        // then stays empty, and so does mini_fat_.
        if (mini_fat_count_ > 0 && !walk(fat_, sectors_, first_mini_fat_, mini_fat_count_, chain))
            return false;
        std::vector<uint8_t> sector(sector_size_);
        uint32_t per_sector = sector_size_ / 4;
        mini_fat_.resize(chain.size() * per_sector);
        for (size_t k = 0; k < chain.size(); ++k) {
            copySector(chain[k], sector.data());
            for (uint32_t i = 0; i < per_sector; ++i)
                mini_fat_[k * per_sector + i] = le32(&sector[4 * i]);
        }
        const DirEntry& root = dir_.front();
        // The root entry describes the mini stream, itself stored in regular sectors. Rounding
        // down drops a partial last piece, so each piece counted by readMini() has its full 64
        // bytes.
        uint64_t whole = (root.size / kMiniSectorSize) * kMiniSectorSize;
        return readRegular(root.start, whole, mini_stream_);
    }

    bool loadDirectory()
    {
        std::vector<uint32_t> chain;
        // The directory's length is not taken from the header, so the chain is followed to its end
        // marker.
        if (!walk(fat_, sectors_, first_dir_, 0, chain))
            return false;
        std::vector<uint8_t> sector(sector_size_);
        for (uint32_t id : chain) {
            copySector(id, sector.data());
            for (uint32_t off = 0; off + kDirEntrySize <= sector_size_; off += kDirEntrySize) {
                const uint8_t* e = &sector[off];
                DirEntry entry;
                // The stored length counts bytes, including the closing zero. Capping it at 64
                // keeps the loop inside the name field.
                uint16_t name_bytes = std::min<uint16_t>(le16(e + 0x40), 64);
                for (uint16_t i = 0; i + 1 < name_bytes; i += 2) {
                    char16_t c = char16_t(le16(e + i));
                    if (c == 0)
                        break;
                    entry.name.push_back(c);
                }
                entry.type = e[0x42];
                entry.start = le32(e + 0x74);
                entry.size = le32(e + 0x78);
                // The upper half of the size is used from major version 4 on; for earlier ones it
                // is ignored.
                if (major_ >= 4)
                    entry.size |= uint64_t(le32(e + 0x7C)) << 32;
                dir_.push_back(entry);
            }
        }
        // The first slot must be the root, because loadMini() takes dir_.front() without another
        // check.
        if (dir_.empty() || dir_.front().type != kTypeRoot)
            return fail("compound file: no root entry");
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    std::string* error_;
    uint32_t sector_size_ = 512;
    uint16_t major_ = 3;
    uint32_t sectors_ = 0;
    uint32_t fat_count_ = 0, first_dir_ = 0, mini_cutoff_ = 4096;
    uint32_t first_mini_fat_ = 0, mini_fat_count_ = 0, first_difat_ = 0, difat_count_ = 0;
    std::vector<uint32_t> fat_;
    std::vector<DirEntry> dir_;
    bool mini_loaded_ = false;
    std::vector<uint32_t> mini_fat_;
    std::vector<uint8_t> mini_stream_;
};

} // namespace

bool readCompoundStream(const uint8_t* image, size_t size, const std::u16string& name, std::vector<uint8_t>& out,
                        std::string* error)
{
    Image img(image, size, error);
    if (!img.load())
        return false;
    // The entry belongs to img, so it is used up before img goes out of scope.
    const DirEntry* entry = img.find(name);
    if (!entry) {
        if (error)
            *error = "compound file: no such stream";
        return false;
    }
    return img.readStream(*entry, out);
}

bool hasCompoundStream(const uint8_t* image, size_t size, const std::u16string& name)
{
    // Loads the tables again without an error string, so a message the caller already holds stays
    // as it is.
    Image img(image, size, nullptr);
    return img.load() && img.find(name) != nullptr;
}

} // namespace xls::detail
