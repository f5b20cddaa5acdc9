/*
 * Attaches this process to the shared memory segment of the DSP and hands out pointers into it.
 * vdif_virtual_dsp_init sizes the segment from the configured pool lengths, connects it, and lets
 * the init_dsp_*_pool functions lay the pools back to back behind the header, writing each pool's
 * address into the header. The base pointer and the recorded pool areas are state of the whole
 * file, so the getters fail until init has run. A ring user takes a descriptor from a getter and
 * then asks the area functions for the pool's bounds, which come from this process's configuration
 * and not from the segment.
 */
#include "virtual_dsp.h"

#include <dsp_shm/dsp_shm_layout.h>

#include <syskit/dev_debug.h>
#include <syskit/shm_common.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <climits>

#define DSP_LOG(level, ...) DEV_DEBUG((level), MOD_HW_DSP, __VA_ARGS__)

namespace {

// Null until vdif_virtual_dsp_init has connected the segment. The pool functions write through it,
// so it must be set before they are called.
std::atomic<unsigned char*> g_base{nullptr};

// Where this process put each pool, set at attach before any media thread
// runs: channel 0 of the main, sub and third network rings, and the decoder.
struct PoolArea {
    unsigned char* area = nullptr;
    uint32_t len = 0;
};
PoolArea g_net_areas[3];
PoolArea g_dec_area;

// Header offsets of the channel 0 descriptors, in the order of g_net_areas. Both are indexed by
// stream from 0, while callers of vdif_get_net_pool count streams from 1.
constexpr size_t k_net_descriptors[] = {DSP_NET_POOL_MAIN, DSP_NET_POOL_SUB, DSP_NET_POOL_THIRD};

uint32_t read_word(const unsigned char* at)
{
    // Copying bytes allows a read at any alignment.
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

// An address word of the header holds the low 32 bits of the pool's address
// in this process (the whole address on the 32-bit device).
void write_address(size_t offset, const unsigned char* pool)
{
    uint32_t word = uint32_t(reinterpret_cast<uintptr_t>(pool));
    memcpy(g_base.load() + offset, &word, sizeof word);
}

void set_net_pool(int stream, unsigned char* pool, int32_t len, const char* what)
{
    const size_t descriptor = k_net_descriptors[stream];
    write_address(descriptor + DSP_NET_POOL_ADDR, pool);
    // The bounds are kept on this side because the header word cannot give back a full pointer
    // where addresses are wider than 32 bits.
    g_net_areas[stream] = {pool, uint32_t(len)};
    // The logged length is the header's own word, not len, so a segment that disagrees with the
    // configuration shows in the log.
    DSP_LOG(RT_ERROR, "net %s pool[%d] addr:%p, len:%d\n", what, 0, static_cast<const void*>(pool),
            int(read_word(g_base.load() + descriptor + DSP_NET_POOL_LEN)));
}

} // namespace

int64_t vdif_segment_size(const dsp_shm_cfg& cfg)
{
    const int32_t lengths[] = {cfg.mainLen, cfg.subLen, cfg.thirdLen, cfg.recMainLen, cfg.recSubLen, cfg.decBuffLen};
    // The sum has 64 bits, so six 32-bit lengths cannot overflow it. A total above INT32_MAX is
    // refused because connect_shm_addr gets the size as an INT32.
    int64_t size = DSP_SHM_HEADER_SIZE;
    for (int32_t len : lengths) {
        if (len < 0)
            return -1;
        size += len;
    }
    return size <= INT32_MAX ? size : -1;
}

int32_t vdif_virtual_dsp_init()
{
    voipbridge_global_lock();
    // The settings are copied under the lock and used after its release, so the shared memory
    // calls below do not hold it.
    dsp_shm_cfg cfg = get_voipbridge_global()->dspShmCfg;
    int32_t language = get_voipbridge_global()->language;
    char prodno[sizeof get_voipbridge_global()->prodno];
    memcpy(prodno, get_voipbridge_global()->prodno, sizeof prodno);
    voipbridge_global_unlock();
    prodno[sizeof prodno - 1] = '\0';
    cfg.shmPath[sizeof cfg.shmPath - 1] = '\0';

    DSP_LOG(RT_ERROR, "get language  :%d  no :%s \n", language, prodno);
    DSP_LOG(RT_ERROR, "get shm path :%s attr:%d\n", cfg.shmPath, cfg.shmAttr);
    int64_t size = vdif_segment_size(cfg);
    if (size < 0) {
        DSP_LOG(RT_ERROR, "invalid shm size: negative pool length or more than %d bytes\n", INT32_MAX);
        return -1;
    }
    key_t key = generate_key_id(cfg.shmPath, cfg.shmAttr);
    if (key == key_t(-1)) {
        DSP_LOG(RT_ERROR, "get shm key id failed\n");
        return -1;
    }
    void* addr = nullptr;
    INT32 id = -1;
    if (connect_shm_addr(key, INT32(size), &addr, &id) == -1 || !addr) {
        DSP_LOG(RT_ERROR, "connect shm addr failed\n");
        return -1;
    }
    auto* base = static_cast<unsigned char*>(addr);
    g_base = base;
    // A pool whose length is now zero is not set again below, so without this reset it would keep
    // the area of an earlier attach.
    for (PoolArea& net : g_net_areas)
        net = PoolArea();
    g_dec_area = PoolArea();
    unsigned char* pools = base + DSP_SHM_HEADER_SIZE;
    // A zero length passes the size check, but the pool functions set nothing for it; init still
    // returns 0, and the area functions then report false for that pool.
    init_dsp_net_pool(cfg.mainLen, cfg.subLen, cfg.thirdLen, pools);
    // With main 1000, sub 500, third 0, record main 200 and record sub 100, the records start at
    // pools + 1500 and the decoder pool at pools + 1800.
    unsigned char* records = pools + cfg.mainLen + cfg.subLen + cfg.thirdLen;
    init_dsp_rec_pool(cfg.recMainLen, cfg.recSubLen, records);
    init_dsp_dec_pool(cfg.decBuffLen, records + cfg.recMainLen + cfg.recSubLen);
    return 0;
}

unsigned char* vdif_get_virtual_dsp()
{
    return g_base;
}

void init_dsp_net_pool(int32_t mainLen, int32_t subLen, int32_t thirdLen, unsigned char* area)
{
    // Main and sub are needed together: if either is missing, neither is set. The third ring is
    // optional.
    if (mainLen <= 0 || subLen <= 0 || !area || !g_base) {
        DSP_LOG(SYS_ERROR, "invalid net pool info\n");
        return;
    }
    set_net_pool(0, area, mainLen, "main");
    set_net_pool(1, area + mainLen, subLen, "sub");
    if (thirdLen > 0)
        set_net_pool(2, area + mainLen + subLen, thirdLen, "Thr");
}

// Only the header learns these addresses; unlike the network and decoder pools, no area is
// recorded for a later lookup.
void init_dsp_rec_pool(int32_t recMainLen, int32_t recSubLen, unsigned char* area)
{
    if (recMainLen <= 0 || recSubLen <= 0 || !area || !g_base) {
        DSP_LOG(SYS_ERROR, "invalid rec pool info\n");
        return;
    }
    write_address(DSP_REC_MAIN_POOL, area);
    DSP_LOG(RT_ERROR, "rec main pool[%d] addr:%p, len:%d\n", 0, static_cast<void*>(area),
            int(read_word(g_base.load() + DSP_REC_MAIN_POOL + DSP_REC_POOL_LEN)));
    write_address(DSP_REC_SUB_POOL, area + recMainLen);
    DSP_LOG(RT_ERROR, "rec sub pool[%d] addr:%p, len:%d\n", 0, static_cast<void*>(area + recMainLen),
            int(read_word(g_base.load() + DSP_REC_SUB_POOL + DSP_REC_POOL_LEN)));
}

void init_dsp_dec_pool(int32_t decBuffLen, unsigned char* area)
{
    if (decBuffLen <= 0 || !area || !g_base) {
        DSP_LOG(SYS_ERROR, "invalid dec pool info\n");
        return;
    }
    write_address(DSP_DEC_SHARE_BUFF + DSP_DEC_ADDR, area);
    g_dec_area = {area, uint32_t(decBuffLen)};
    DSP_LOG(RT_ERROR, "dec pool[%d] addr:%p, len:%d\n", 0, static_cast<void*>(area),
            int(read_word(g_base.load() + DSP_DEC_SHARE_BUFF + DSP_DEC_LEN)));
}

dsp_net_pool* vdif_get_net_pool(uint8_t stream, uint8_t channel)
{
    unsigned char* base = g_base;
    if (!base) {
        DSP_LOG(RT_ERROR, "virtual dsp param is null\n");
        return nullptr;
    }
    if (channel > 1) {
        DSP_LOG(RT_ERROR, "invalid net pool channel idx:%d\n", channel);
        return nullptr;
    }
    DSP_LOG(RT_ERROR, "board type :%d\n", int(read_word(base + DSP_BOARD_TYPE)));
    if (stream < 1 || stream > 3) {
        DSP_LOG(RT_ERROR, "net pool stream idx not support:%d\n", stream);
        return nullptr;
    }
    if (stream == 1)
        DSP_LOG(RT_ERROR, "virtual net pool info main,channel[%d]\n", channel);
    else
        DSP_LOG(RT_ERROR, "virtual net pool info sub, channel[%d]\n", channel);
    // The descriptors of one stream lie side by side, so channel 1 is DSP_NET_POOL_SIZE bytes
    // after channel 0.
    return reinterpret_cast<dsp_net_pool*>(base + k_net_descriptors[stream - 1] + DSP_NET_POOL_SIZE * channel);
}

dsp_dec_share_buff* vdif_get_dec_share_buff(uint8_t channel)
{
    unsigned char* base = g_base;
    if (!base) {
        DSP_LOG(RT_ERROR, "virtual dsp param is null\n");
        return nullptr;
    }
    if (channel != 0) {
        DSP_LOG(RT_ERROR, "unsupport dec channel index\n");
        return nullptr;
    }
    return reinterpret_cast<dsp_dec_share_buff*>(base + DSP_DEC_SHARE_BUFF);
}

// Recognises a descriptor by its address. A channel 1 descriptor, or a third ring configured with
// length 0, yields false and leaves the outputs untouched.
bool vdif_net_pool_area(const dsp_net_pool* pool, unsigned char** area, uint32_t* len)
{
    const unsigned char* base = g_base;
    for (int stream = 0; base && pool && stream < 3; ++stream) {
        if (reinterpret_cast<const unsigned char*>(pool) == base + k_net_descriptors[stream] &&
            g_net_areas[stream].area) {
            *area = g_net_areas[stream].area;
            *len = g_net_areas[stream].len;
            return true;
        }
    }
    return false;
}

bool vdif_dec_pool_area(unsigned char** area, uint32_t* len)
{
    if (!g_base || !g_dec_area.area)
        return false;
    *area = g_dec_area.area;
    *len = g_dec_area.len;
    return true;
}
