// The DSP shared-memory segment that the main application owns: a fixed
// header, then the main, sub, third, record main, record sub and decoder
// pools back to back. Offsets from the segment start; words are 32-bit.
#ifndef DSP_SHM_DSP_SHM_LAYOUT_H
#define DSP_SHM_DSP_SHM_LAYOUT_H

#include <cstddef>
#include <cstdint>

constexpr size_t DSP_SHM_HEADER_SIZE = 386168;

constexpr size_t DSP_BOARD_TYPE = 12;
// Record pools, channel 0: address word and, 12 bytes on, the length word.
constexpr size_t DSP_REC_MAIN_POOL = 313580;
constexpr size_t DSP_REC_SUB_POOL = 336316;
constexpr size_t DSP_REC_POOL_LEN = 12;
// dsp_net_pool descriptors, 80 bytes each, channels 0 to 3 per stream.
constexpr size_t DSP_NET_POOL_MAIN = 381784;
constexpr size_t DSP_NET_POOL_SUB = 382104;
constexpr size_t DSP_NET_POOL_THIRD = 382424;
constexpr size_t DSP_NET_POOL_SIZE = 80;
constexpr size_t DSP_NET_POOL_ADDR = 4;
constexpr size_t DSP_NET_POOL_WRITE = 8;
constexpr size_t DSP_NET_POOL_LEN = 20;
// dsp_dec_share_buff of channel 0, 36 bytes.
constexpr size_t DSP_DEC_SHARE_BUFF = 382744;
constexpr size_t DSP_DEC_ADDR = 0;
constexpr size_t DSP_DEC_LEN = 8;
constexpr size_t DSP_DEC_WRITE = 12;
constexpr size_t DSP_DEC_READ = 16;

static_assert(DSP_NET_POOL_SUB == DSP_NET_POOL_MAIN + 4 * DSP_NET_POOL_SIZE &&
                  DSP_NET_POOL_THIRD == DSP_NET_POOL_SUB + 4 * DSP_NET_POOL_SIZE &&
                  DSP_DEC_SHARE_BUFF == DSP_NET_POOL_THIRD + 4 * DSP_NET_POOL_SIZE &&
                  DSP_DEC_SHARE_BUFF + 36 <= DSP_SHM_HEADER_SIZE,
              "DSP header layout");
// One network ring's descriptor: the media side writes RTP packets into the
// pool and moves the write index; each reader keeps its own read index.
struct dsp_net_pool {
    uint32_t unused0;
    uint32_t addr;     // the pool's address in voipbridge (low 32 bits)
    uint32_t writeIdx; // byte offset of the next entry
    uint8_t unused12[8];
    uint32_t length; // ring length in bytes
    uint8_t unused24[56];
};
static_assert(sizeof(dsp_net_pool) == DSP_NET_POOL_SIZE && offsetof(dsp_net_pool, addr) == DSP_NET_POOL_ADDR &&
                  offsetof(dsp_net_pool, writeIdx) == DSP_NET_POOL_WRITE &&
                  offsetof(dsp_net_pool, length) == DSP_NET_POOL_LEN,
              "dsp_net_pool layout");

// The decoder ring's descriptor: voipbridge writes, the DSP side reads.
struct dsp_dec_share_buff {
    uint32_t addr; // the pool's address in voipbridge (low 32 bits)
    uint8_t unused4[4];
    uint32_t length; // ring length in bytes
    uint32_t writeIdx;
    uint32_t readIdx;
    uint8_t unused20[16];
};
static_assert(sizeof(dsp_dec_share_buff) == 36 && offsetof(dsp_dec_share_buff, addr) == DSP_DEC_ADDR &&
                  offsetof(dsp_dec_share_buff, length) == DSP_DEC_LEN &&
                  offsetof(dsp_dec_share_buff, writeIdx) == DSP_DEC_WRITE &&
                  offsetof(dsp_dec_share_buff, readIdx) == DSP_DEC_READ,
              "dsp_dec_share_buff layout");
static_assert(DSP_NET_POOL_MAIN % alignof(dsp_net_pool) == 0 && DSP_DEC_SHARE_BUFF % alignof(dsp_dec_share_buff) == 0,
              "descriptors are aligned in the page-aligned segment");

static_assert(DSP_REC_SUB_POOL == DSP_REC_MAIN_POOL + 4 * 5684, "record pool descriptors");

#endif
