// Little-endian field access for the file formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace xls::detail {

inline uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift; a plain int would overflow when the top byte is 0x80
    // or more.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline double leDouble(const uint8_t* p)
{
    uint64_t bits = uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
    double d;
    // Copying the bits avoids reading a double through a pointer that may be unaligned.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Growing little-endian byte buffer.
class ByteWriter {
public:
    // Gives direct access to the buffer, so a caller can reserve space or swap the result out.
    std::vector<uint8_t>& bytes() { return bytes_; }
    size_t size() const { return bytes_.size(); }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v)
    {
        size_t at = grow(2);
        put16(at, v);
    }
    void u32(uint32_t v)
    {
        size_t at = grow(4);
        put32(at, v);
    }
    // A record written in place: begin() gives its start, end() sets its length.
    size_t begin(uint16_t id)
    {
        size_t at = size();
        u16(id);
        u16(0);
        return at;
    }
    // The length leaves out the four header bytes: a record begun at 20 with the buffer now at 30
    // gets length 6. It must fit 16 bits.
    void end(size_t at) { put16(at + 2, uint16_t(size() - at - 4)); }
    void f64(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        u32(uint32_t(bits));
        u32(uint32_t(bits >> 32));
    }
    void raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // Overwrites bytes already in the buffer and does not grow it, so at + 1 must be below size().
    void put16(size_t at, uint16_t v)
    {
        bytes_[at] = uint8_t(v);
        bytes_[at + 1] = uint8_t(v >> 8);
    }
    void put32(size_t at, uint32_t v)
    {
        put16(at, uint16_t(v));
        put16(at + 2, uint16_t(v >> 16));
    }

private:
    // Returns the old size, which is where the new bytes start.
    size_t grow(size_t n)
    {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        return at;
    }
    std::vector<uint8_t> bytes_;
};

} // namespace xls::detail
