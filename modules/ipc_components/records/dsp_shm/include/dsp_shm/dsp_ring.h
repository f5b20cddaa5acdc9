// The byte rings of the DSP segment as both sides see them: index words
// shared between processes, copies that wrap at a ring's end, and the two
// entry framings. Indexes and lengths come from another process, so each
// one is checked against the ring before it is used.
#ifndef DSP_SHM_DSP_RING_H
#define DSP_SHM_DSP_RING_H

#include <dsp_shm/dsp_shm_layout.h>

#include <cstdint>
#include <cstring>

// A network ring entry: 2 bytes not read, the entry length (host order, the
// header included), then one RTP packet.
constexpr uint32_t DSP_NET_ENTRY_HEADER = 4;
// A decoder ring entry: '$', the channel, the packet length high byte first.
constexpr uint32_t DSP_DEC_ENTRY_HEADER = 4;
constexpr unsigned char DSP_DEC_MAGIC = 0x24;
constexpr unsigned char DSP_DEC_AUDIO_CHANNEL = 2;
constexpr unsigned char DSP_DEC_VIDEO_CHANNEL = 0;
constexpr uint32_t DSP_RTP_HEADER = 12;
constexpr uint32_t DSP_RTP_MAX = 1500;

namespace dsp_ring {

// The other process publishes an index only after the bytes it covers.
inline uint32_t load(const uint32_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

inline void store(uint32_t& word, uint32_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

// The ring length a descriptor gives, or 0 when it is 0 or runs past the
// pool that was set aside for it.
inline uint32_t checked_length(const uint32_t& word, uint32_t pool_len)
{
    const uint32_t len = load(word);
    return len <= pool_len ? len : 0;
}

// Bytes from index from forward to index to; both below length.
inline uint32_t distance(uint32_t from, uint32_t to, uint32_t length)
{
    return to >= from ? to - from : length - from + to;
}

// n bytes into the ring at index at, going on at its start; n <= length.
inline void copy_in(unsigned char* ring, uint32_t length, uint32_t at, const void* src, uint32_t n)
{
    const uint32_t first = length - at < n ? length - at : n;
    memcpy(ring + at, src, first);
    memcpy(ring, static_cast<const unsigned char*>(src) + first, n - first);
}

inline void copy_out(const unsigned char* ring, uint32_t length, uint32_t at, void* dst, uint32_t n)
{
    const uint32_t first = length - at < n ? length - at : n;
    memcpy(dst, ring + at, first);
    memcpy(static_cast<unsigned char*>(dst) + first, ring, n - first);
}

// The media side's write of one RTP packet into a network ring of pool_len
// bytes at area. Nobody waits for readers: a reader that falls a whole ring
// behind loses what was overwritten. False, with nothing written, when the
// ring or the packet is unusable, or when the packet would leave less than
// an entry header before the ring's end (readers take headers in one
// piece; entries and rings of a multiple of 4 bytes never meet that).
inline bool put_net_packet(dsp_net_pool& pool, unsigned char* area, uint32_t pool_len, const void* rtp, uint32_t n)
{
    const uint32_t length = checked_length(pool.length, pool_len);
    const uint32_t at = load(pool.writeIdx);
    const uint32_t entry = n + DSP_NET_ENTRY_HEADER;
    if (n < DSP_RTP_HEADER || n > DSP_RTP_MAX || entry >= length || at >= length || length - at < DSP_NET_ENTRY_HEADER)
        return false;
    const uint32_t next = (at + entry) % length;
    if (length - next < DSP_NET_ENTRY_HEADER)
        return false;
    unsigned char header[DSP_NET_ENTRY_HEADER] = {0, 0, 0, 0};
    const uint16_t word = uint16_t(entry);
    memcpy(header + 2, &word, sizeof word);
    memcpy(area + at, header, sizeof header);
    copy_in(area, length, (at + DSP_NET_ENTRY_HEADER) % length, rtp, n);
    store(pool.writeIdx, next);
    return true;
}

enum class Take {
    Empty,
    Packet,
    Skipped
};

// The DSP side's read of one decoder ring entry into out (capacity bytes):
// Packet with its channel and length; Empty; or Skipped when the indexes or
// the entry were unusable: the read index then moves past everything
// written, unless the ring length or the write index is itself unusable.
inline Take take_dec_entry(dsp_dec_share_buff& buf, const unsigned char* area, uint32_t pool_len, unsigned char* out,
                           uint32_t capacity, unsigned char& channel, uint32_t& n)
{
    const uint32_t length = checked_length(buf.length, pool_len);
    const uint32_t w = load(buf.writeIdx);
    const uint32_t r = load(buf.readIdx);
    if (!length || w >= length)
        return Take::Skipped;
    if (r >= length) {
        store(buf.readIdx, w);
        return Take::Skipped;
    }
    const uint32_t queued = distance(r, w, length);
    if (queued == 0)
        return Take::Empty;
    unsigned char header[DSP_DEC_ENTRY_HEADER];
    if (queued < sizeof header) {
        store(buf.readIdx, w);
        return Take::Skipped;
    }
    copy_out(area, length, r, header, sizeof header);
    const uint32_t len = uint32_t(header[2]) << 8 | header[3];
    if (header[0] != DSP_DEC_MAGIC || len < DSP_RTP_HEADER || len > queued - sizeof header || len > capacity) {
        store(buf.readIdx, w);
        return Take::Skipped;
    }
    copy_out(area, length, (r + sizeof header) % length, out, len);
    channel = header[1];
    n = len;
    store(buf.readIdx, (r + sizeof header + len) % length);
    return Take::Packet;
}

} // namespace dsp_ring

#endif
