/*
 * Edits a byte buffer held in a vector: replace, add at the end, remove from the front.
 */
#include <telengine/DataBlock.h>

#include <cstring>

namespace TelEngine {

DataBlock& DataBlock::assign(const void* value, unsigned len)
{
    // A null value with a length gives that many zero bytes; a zero length empties the block.
    if (!value || !len) {
        m_data.assign(len, 0);
        return *this;
    }
    const uint8_t* p = static_cast<const uint8_t*>(value);
    m_data.assign(p, p + len);
    return *this;
}

DataBlock& DataBlock::append(const void* value, unsigned len)
{
    if (value && len) {
        const uint8_t* p = static_cast<const uint8_t*>(value);
        m_data.insert(m_data.end(), p, p + len);
    }
    return *this;
}

void DataBlock::cut(unsigned len)
{
    // Cutting more than there is just empties the block.
    if (len >= m_data.size())
        m_data.clear();
    else
        m_data.erase(m_data.begin(), m_data.begin() + len);
}

} // namespace TelEngine
