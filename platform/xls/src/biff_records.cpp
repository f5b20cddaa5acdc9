/*
 * Splits a BIFF stream into records and reads values that may run across record borders.
 * RecordCursor::next() gathers a record and its CONTINUE records as parts that point into the
 * stream, so the stream must stay alive and unchanged while a Record is in use. PartReader then
 * walks those parts as one sequence, and its reads step on through nextPart().
 */
#include "biff.h"
#include "bytes.h"

namespace xls::detail {

bool RecordCursor::next(Record& rec)
{
    rec.parts.clear();
    if (pos_ + 4 > s_.size())
        return false;
    rec.id = le16(&s_[pos_]);
    size_t len = le16(&s_[pos_ + 2]);
    if (pos_ + 4 + len > s_.size())
        return false;
    rec.parts.emplace_back(s_.data() + pos_ + 4, len);
    // A record at 100 with 10 data bytes has its data at 104 and the next header at 114.
    pos_ += 4 + len;
    while (pos_ + 4 <= s_.size() && le16(&s_[pos_]) == kRecContinue) {
        len = le16(&s_[pos_ + 2]);
        // A cut-off continuation fails the whole record, so no caller decodes a string whose tail
        // is missing.
        if (pos_ + 4 + len > s_.size())
            return false;
        rec.parts.emplace_back(s_.data() + pos_ + 4, len);
        pos_ += 4 + len;
    }
    return true;
}

// Moves to the nearest part with unread bytes, passing empty ones. The last part is not left even
// when it is used up, so part_ stays a valid index for unicodeString().
bool PartReader::nextPart()
{
    while (part_ < parts_.size() && off_ >= parts_[part_].second) {
        if (part_ + 1 >= parts_.size())
            return false;
        ++part_;
        off_ = 0;
    }
    return part_ < parts_.size();
}

bool PartReader::atEnd()
{
    return !nextPart();
}

bool PartReader::u8(uint8_t& v)
{
    if (!nextPart())
        return false;
    v = parts_[part_].first[off_++];
    return true;
}

bool PartReader::u16(uint16_t& v)
{
    uint8_t a, b;
    if (!u8(a) || !u8(b))
        return false;
    v = uint16_t(a | (b << 8));
    return true;
}

bool PartReader::u32(uint32_t& v)
{
    uint16_t a, b;
    if (!u16(a) || !u16(b))
        return false;
    v = uint32_t(a) | (uint32_t(b) << 16);
    return true;
}

bool PartReader::skip(size_t n)
{
    while (n > 0) {
        if (!nextPart())
            return false;
        size_t step = std::min(n, parts_[part_].second - off_);
        off_ += step;
        n -= step;
    }
    return true;
}

bool PartReader::unicodeString(size_t len_bytes, std::vector<uint16_t>& units)
{
    units.clear();
    uint32_t count = 0;
    if (len_bytes == 1) {
        uint8_t c;
        if (!u8(c))
            return false;
        count = c;
    } else {
        uint16_t c;
        if (!u16(c))
            return false;
        count = c;
    }
    uint8_t flags;
    if (!u8(flags))
        return false;
    uint16_t runs = 0;
    uint32_t ext = 0;
    if ((flags & 0x08) && !u16(runs))
        return false;
    if ((flags & 0x04) && !u32(ext))
        return false;
    bool wide = flags & 0x01;
    units.reserve(count);
    while (units.size() < count) {
        if (off_ >= parts_[part_].second) {
            // Characters go on in the next continuation, behind their own option byte.
            if (part_ + 1 >= parts_.size())
                return false;
            ++part_;
            off_ = 0;
            uint8_t f;
            if (!u8(f))
                return false;
            // The width can change inside a string: its first characters may be single bytes and
            // the rest two-byte units.
            wide = f & 0x01;
            continue;
        }
        const uint8_t* p = parts_[part_].first + off_;
        size_t avail = parts_[part_].second - off_;
        size_t want = count - units.size();
        if (wide) {
            size_t n = std::min(want, avail / 2);
            if (n == 0)
                return false; // half a character before a part ends
            for (size_t i = 0; i < n; ++i)
                units.push_back(le16(p + 2 * i));
            off_ += 2 * n;
        } else {
            size_t n = std::min(want, avail);
            units.insert(units.end(), p, p + n);
            off_ += n;
        }
    }
    // Formatting runs take four bytes each and come after the characters, followed by the extra
    // data. Passing both leaves the reader at the next string, which parseSst() relies on.
    return skip(size_t(runs) * 4) && skip(ext);
}

} // namespace xls::detail
