// The DSP segment's header names each pool by an address word: the pool's
// address in voipbridge, whole on the 32-bit device, its low 32 bits here.
#include "virtual_dsp.h"
#include "voipbridge_global.h"

#include <dsp_shm/dsp_shm_layout.h>
#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <syskit/shm_common.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// Copies the bytes, so the offset need not be aligned for a 32-bit read.
uint32_t word_at(const unsigned char* base, size_t offset)
{
    uint32_t v;
    memcpy(&v, base + offset, sizeof v);
    return v;
}

// With 64-bit pointers only the low half is kept: 0x7f1234567000 becomes 0x34567000, the form in
// which word_at returns it.
uintptr_t as_stored(const unsigned char* pool)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(pool);
    return sizeof(void*) == sizeof(uint32_t) ? address : address & 0xFFFFFFFFu;
}

// The fixture creates the segment, and the test then lets vdif_virtual_dsp_init attach to it,
// which gives two mappings of the same memory.
class DspHeader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        voipbridge_global_init();
        dsp_shm_cfg& cfg = get_voipbridge_global()->dspShmCfg;
        snprintf(cfg.shmPath, sizeof cfg.shmPath, "%s", m_dir.path().c_str());
        cfg.shmAttr = 77;
        // Every length is different, so a pool placed by the wrong length shows up as a wrong
        // address.
        cfg.mainLen = 8192;
        cfg.subLen = 4096;
        cfg.thirdLen = 2048;
        cfg.recMainLen = 1024;
        cfg.recSubLen = 512;
        cfg.decBuffLen = 256;
        m_cfg = cfg;
        const key_t key = generate_key_id(cfg.shmPath, cfg.shmAttr);
        ASSERT_NE(key, key_t(-1));
        void* addr = nullptr;
        ASSERT_EQ(create_new_shm_addr(key, INT32(vdif_segment_size(cfg)), &addr, &m_id), 0);
        m_creator = static_cast<unsigned char*>(addr);
    }

    void TearDown() override
    {
        // Both mappings are detached before the segment is destroyed. The checks let this run
        // after a SetUp that stopped halfway, when m_id is still -1 or m_creator null.
        if (vdif_get_virtual_dsp())
            disconnect_shm_addr(vdif_get_virtual_dsp());
        if (m_creator)
            disconnect_shm_addr(m_creator);
        if (m_id >= 0)
            destroy_shm(m_id);
    }

    testsupport::TempDir m_dir{"dsp-header"};
    dsp_shm_cfg m_cfg{};
    INT32 m_id = -1;
    unsigned char* m_creator = nullptr;
};

TEST_F(DspHeader, EveryPoolWordHoldsThePoolsAddress)
{
    ASSERT_EQ(vdif_virtual_dsp_init(), 0);
    const unsigned char* base = vdif_get_virtual_dsp();
    ASSERT_NE(base, nullptr);
    // The pools follow the header without gaps. With the lengths above they start 0, 8192, 12288,
    // 14336, 15360 and 15872 bytes after it.
    const unsigned char* main = base + DSP_SHM_HEADER_SIZE;
    const unsigned char* sub = main + m_cfg.mainLen;
    const unsigned char* third = sub + m_cfg.subLen;
    const unsigned char* recMain = third + m_cfg.thirdLen;
    const unsigned char* recSub = recMain + m_cfg.recMainLen;
    const unsigned char* dec = recSub + m_cfg.recSubLen;
    const struct {
        const char* name;
        size_t offset;
        const unsigned char* pool;
    } cases[] = {
        {"net main", DSP_NET_POOL_MAIN + DSP_NET_POOL_ADDR, main},
        {"net sub", DSP_NET_POOL_SUB + DSP_NET_POOL_ADDR, sub},
        {"net third", DSP_NET_POOL_THIRD + DSP_NET_POOL_ADDR, third},
        {"record main", DSP_REC_MAIN_POOL, recMain},
        {"record sub", DSP_REC_SUB_POOL, recSub},
        {"decoder", DSP_DEC_SHARE_BUFF + DSP_DEC_ADDR, dec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The word is read through the creator's mapping, but the expected address belongs to the
        // mapping returned by vdif_get_virtual_dsp. An address taken from the creator's side would
        // therefore not match.
        EXPECT_EQ(uintptr_t(word_at(m_creator, c.offset)), as_stored(c.pool));
    }
}

} // namespace
