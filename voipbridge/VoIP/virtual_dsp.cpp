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

std::atomic<unsigned char*> g_base{nullptr};

uint32_t read_word(const unsigned char* at)
{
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

void set_net_pool(size_t descriptor, const unsigned char* pool, const char* what)
{
    write_address(descriptor + DSP_NET_POOL_ADDR, pool);
    DSP_LOG(RT_ERROR, "net %s pool[%d] addr:%p, len:%d\n", what, 0, static_cast<const void*>(pool),
            int(read_word(g_base.load() + descriptor + DSP_NET_POOL_LEN)));
}

} // namespace

int64_t vdif_segment_size(const dsp_shm_cfg& cfg)
{
    const int32_t lengths[] = {cfg.mainLen, cfg.subLen, cfg.thirdLen, cfg.recMainLen, cfg.recSubLen, cfg.decBuffLen};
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
    unsigned char* pools = base + DSP_SHM_HEADER_SIZE;
    init_dsp_net_pool(cfg.mainLen, cfg.subLen, cfg.thirdLen, pools);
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
    if (mainLen <= 0 || subLen <= 0 || !area || !g_base) {
        DSP_LOG(SYS_ERROR, "invalid net pool info\n");
        return;
    }
    set_net_pool(DSP_NET_POOL_MAIN, area, "main");
    set_net_pool(DSP_NET_POOL_SUB, area + mainLen, "sub");
    if (thirdLen > 0)
        set_net_pool(DSP_NET_POOL_THIRD, area + mainLen + subLen, "Thr");
}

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
    DSP_LOG(RT_ERROR, "dec pool[%d] addr:%p, len:%d\n", 0, static_cast<void*>(area),
            int(read_word(g_base.load() + DSP_DEC_SHARE_BUFF + DSP_DEC_LEN)));
}
