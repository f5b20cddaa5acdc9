// A block of bytes.
#pragma once

#include <cstdint>
#include <vector>
#include <telengine/GenObject.h>

namespace TelEngine {

// Owned, resizable binary data (media packets, message bodies).
class DataBlock : public GenObject {
public:
    DataBlock() = default;
    DataBlock(const void* value, unsigned len) { assign(value, len); }
    explicit DataBlock(unsigned len) : m_data(len, 0) {}

    // Pointer to the bytes; null when empty.
    uint8_t* data() { return m_data.empty() ? nullptr : m_data.data(); }
    const uint8_t* data() const { return m_data.empty() ? nullptr : m_data.data(); }
    unsigned length() const { return (unsigned)m_data.size(); }
    bool null() const { return m_data.empty(); }
    uint8_t at(unsigned offs, uint8_t defvalue = 0) const { return offs < m_data.size() ? m_data[offs] : defvalue; }

    DataBlock& assign(const void* value, unsigned len);
    DataBlock& append(const void* value, unsigned len);
    DataBlock& append(const DataBlock& value) { return append(value.data(), value.length()); }
    DataBlock& operator+=(const DataBlock& value) { return append(value); }
    // Removes len bytes from the front.
    void cut(unsigned len);
    void resize(unsigned len) { m_data.resize(len, 0); }
    void clear() { m_data.clear(); }
    bool operator==(const DataBlock& other) const { return m_data == other.m_data; }

private:
    std::vector<uint8_t> m_data;
};

} // namespace TelEngine
