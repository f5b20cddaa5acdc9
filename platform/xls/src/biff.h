// BIFF8 record ids and the record cursor shared by the reader's parts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xls::detail {

enum RecordId : uint16_t {
    kRecFormula = 0x0006,
    kRecEof = 0x000A,
    kRecFilePass = 0x002F,
    kRecFont = 0x0031,
    kRecWindow1 = 0x003D,
    kRecContinue = 0x003C,
    kRecCodePage = 0x0042,
    kRecDefColWidth = 0x0055,
    kRecBoundSheet = 0x0085,
    kRecMulRk = 0x00BD,
    kRecMulBlank = 0x00BE,
    kRecRString = 0x00D6,
    kRecXf = 0x00E0,
    kRecMergedCells = 0x00E5,
    kRecSst = 0x00FC,
    kRecLabelSst = 0x00FD,
    kRecExtSst = 0x00FF,
    kRecDimensions = 0x0200,
    kRecBlank = 0x0201,
    kRecNumber = 0x0203,
    kRecLabel = 0x0204,
    kRecBoolErr = 0x0205,
    kRecString = 0x0207,
    kRecRow = 0x0208,
    kRecArray = 0x0221,
    kRecTable = 0x0236,
    kRecDefaultRowHeight = 0x0225,
    kRecWindow2 = 0x023E,
    kRecRk = 0x027E,
    kRecStyle = 0x0293,
    kRecShrFmla = 0x04BC,
    kRecBof = 0x0809,
};

constexpr uint16_t kBiff8Version = 0x0600;
// A BIFF8 sheet's bounds: 16-bit row indexes, 8-bit column indexes.
constexpr uint32_t kMaxRows = 65536;
constexpr uint32_t kMaxCols = 256;
constexpr size_t kMaxRecordData = 8224;

// The data of one record with the CONTINUE records that follow it.
struct Record {
    uint16_t id = 0;
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    const uint8_t* data() const { return parts.front().first; }
    size_t size() const { return parts.front().second; }
};

class RecordCursor {
public:
    RecordCursor(const std::vector<uint8_t>& stream, size_t pos) : s_(stream), pos_(pos) {}
    // Next record; false at a truncated record or the end of the stream.
    bool next(Record& rec);

private:
    const std::vector<uint8_t>& s_;
    size_t pos_;
};

// Sequential reads over a record and its continuations. Character data that
// crosses into a continuation starts there with a new option byte.
class PartReader {
public:
    explicit PartReader(const Record& rec) : parts_(rec.parts) {}
    bool atEnd();
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool skip(size_t n);
    // A string with a length field of len_bytes (1 or 2), as UTF-16 units.
    bool unicodeString(size_t len_bytes, std::vector<uint16_t>& units);

private:
    bool nextPart();
    const std::vector<std::pair<const uint8_t*, size_t>>& parts_;
    size_t part_ = 0;
    size_t off_ = 0;
};

} // namespace xls::detail
