/*
 * Builds a shared memory segment keyed on a temporary directory, lets voipbridge attach to it, and
 * then plays the other process through a second mapping. The constructor fills voipbridge's global
 * configuration, creates the segment, sets the descriptors and attaches, in that order. The
 * accessors compute addresses from the creator's mapping and the saved lengths, and put() and
 * take() use them to act as the media side.
 */
#include "dsp_segment.h"

#include <syskit/shm_common.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace dsptest {

namespace {

// Indexed by stream - 1, so callers must pass streams 1 to 3.
constexpr size_t k_descriptors[] = {DSP_NET_POOL_MAIN, DSP_NET_POOL_SUB, DSP_NET_POOL_THIRD};

} // namespace

Segment::Segment(const PoolLengths& lengths)
{
    // Any early return leaves m_creator null, which makes ok() false.
    if (m_dir.path().empty())
        return;
    voipbridge_global_init();
    dsp_shm_cfg& cfg = get_voipbridge_global()->dspShmCfg;
    snprintf(cfg.shmPath, sizeof cfg.shmPath, "%s", m_dir.path().c_str());
    cfg.shmAttr = 31;
    cfg.mainLen = lengths.main;
    cfg.subLen = lengths.sub;
    cfg.thirdLen = lengths.third;
    cfg.recMainLen = lengths.recMain;
    cfg.recSubLen = lengths.recSub;
    cfg.decBuffLen = lengths.dec;
    m_cfg = cfg;
    const key_t key = generate_key_id(cfg.shmPath, cfg.shmAttr);
    void* addr = nullptr;
    if (key == key_t(-1) || create_new_shm_addr(key, INT32(vdif_segment_size(cfg)), &addr, &m_id) != 0)
        return;
    m_creator = static_cast<unsigned char*>(addr);
    // Voipbridge must find valid ring lengths when it attaches, so the descriptors are filled
    // first.
    reset();
    m_attached = vdif_virtual_dsp_init() == 0;
}

Segment::~Segment()
{
    if (m_creator)
        disconnect_shm_addr(m_creator);
    // voipbridge's mapping stays: a media thread of the process may still read it.
    if (m_id >= 0)
        destroy_shm(m_id);
}

dsp_net_pool& Segment::net(int stream) const
{
    return *reinterpret_cast<dsp_net_pool*>(m_creator + k_descriptors[stream - 1]);
}

unsigned char* Segment::netArea(int stream) const
{
    unsigned char* area = m_creator + DSP_SHM_HEADER_SIZE;
    if (stream > 1)
        area += m_cfg.mainLen;
    if (stream > 2)
        area += m_cfg.subLen;
    return area;
}

uint32_t Segment::netPoolLen(int stream) const
{
    const int32_t lengths[] = {m_cfg.mainLen, m_cfg.subLen, m_cfg.thirdLen};
    return uint32_t(lengths[stream - 1]);
}

dsp_dec_share_buff& Segment::dec() const
{
    return *reinterpret_cast<dsp_dec_share_buff*>(m_creator + DSP_DEC_SHARE_BUFF);
}

unsigned char* Segment::decArea() const
{
    // The decoder area follows three network and two recording pools. With the default lengths it
    // starts 7168 bytes after the header.
    return netArea(3) + m_cfg.thirdLen + m_cfg.recMainLen + m_cfg.recSubLen;
}

void Segment::reset() const
{
    for (int stream = 1; stream <= 3; ++stream) {
        net(stream).length = netPoolLen(stream);
        net(stream).writeIdx = 0;
    }
    dec().length = uint32_t(m_cfg.decBuffLen);
    dec().writeIdx = 0;
    dec().readIdx = 0;
}

bool Segment::put(int stream, const std::string& packet) const
{
    return dsp_ring::put_net_packet(net(stream), netArea(stream), netPoolLen(stream), packet.data(),
                                    uint32_t(packet.size()));
}

std::string Segment::take(unsigned char* channel) const
{
    // An entry's length field has 16 bits, so 65536 bytes hold any packet it can announce.
    unsigned char packet[65536];
    unsigned char ch = 0xff;
    uint32_t n = 0;
    // A skipped entry gives an empty string just like an empty ring, so callers cannot tell them
    // apart.
    if (dsp_ring::take_dec_entry(dec(), decArea(), uint32_t(m_cfg.decBuffLen), packet, sizeof packet, ch, n) !=
        dsp_ring::Take::Packet)
        return std::string();
    if (channel)
        *channel = ch;
    return std::string(reinterpret_cast<char*>(packet), n);
}

std::string rtp(uint8_t typeAndMarker, uint16_t seq, size_t len, char fill)
{
    std::string p(len, fill);
    p[0] = char(0x80);
    p[1] = char(typeAndMarker);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    return p;
}

} // namespace dsptest
