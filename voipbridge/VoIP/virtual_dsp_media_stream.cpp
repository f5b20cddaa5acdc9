// RTP packets through the DSP segment: out of a network ring for the call,
// into the decoder ring from the call. The segment is written by another
// process, so no index or length from it is used before it is checked.
#include "virtual_dsp.h"

#include <dsp_shm/dsp_ring.h>

#include <syskit/dev_debug.h>

#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#define DSP_LOG(level, ...) DEV_DEBUG((level), MOD_HW_DSP, __VA_ARGS__)

namespace {

constexpr uint8_t k_pcmu = 0;
constexpr uint8_t k_pcma = 8;
constexpr uint8_t k_video = 96;
constexpr int k_room_waits = 1200;

// Serialises the audio and the video consumer's entries; never destroyed,
// as media threads may still write while the process ends.
pthread_mutex_t g_dec_mutex = PTHREAD_MUTEX_INITIALIZER;

// Leaves a reader that finds its ring unusable waiting for the ring to be
// usable again, with one log line for the whole episode.
int32_t unusable_ring(uint32_t* readIdx, uint32_t length, uint32_t poolLen, uint32_t w)
{
    if (*readIdx != VDIF_READ_UNSYNCED)
        DSP_LOG(RT_ERROR, "net ring unusable: len:%u pool:%u write idx:%u\n", length, poolLen, w);
    *readIdx = VDIF_READ_UNSYNCED;
    return -1;
}

// Skips everything unread after a bad entry.
int32_t skip_entry(uint32_t* readIdx, uint32_t w, const char* why, uint32_t entryLen)
{
    DSP_LOG(RT_ERROR, "bad net ring entry (%s), len:%u read idx:%u write idx:%u\n", why, entryLen, *readIdx, w);
    *readIdx = w;
    return -1;
}

} // namespace

int32_t vdif_parse_rtp_payload(const unsigned char* packet, int32_t, uint8_t* type)
{
    if (!packet) {
        DSP_LOG(RT_ERROR, "invalid rtp buffer\n");
        return -1;
    }
    *type = packet[1] & 0x7f;
    return 0;
}

int32_t vdif_get_rtp_packet(dsp_net_pool* pool, uint32_t* readIdx, unsigned char* buf, uint32_t bufLen)
{
    unsigned char* area = nullptr;
    uint32_t poolLen = 0;
    if (!readIdx || !buf || bufLen < DSP_RTP_MAX || !pool || !vdif_net_pool_area(pool, &area, &poolLen)) {
        DSP_LOG(RT_ERROR, "params err\n");
        return -1;
    }
    const uint32_t length = dsp_ring::checked_length(pool->length, poolLen);
    const uint32_t w = dsp_ring::load(pool->writeIdx);
    const uint32_t r = *readIdx;
    if (length == 0 || w >= length)
        return unusable_ring(readIdx, length, poolLen, w);
    if (r >= length) {
        if (r != VDIF_READ_UNSYNCED)
            DSP_LOG(RT_ERROR, "read idx:%u past the ring of %u bytes\n", r, length);
        *readIdx = w;
        return -1;
    }
    if (w == r) {
        DSP_LOG(DEBUG_INFO, "no new dsp data found\n");
        return -1;
    }
    const uint32_t queued = dsp_ring::distance(r, w, length);
    if (length - r < DSP_NET_ENTRY_HEADER || queued < DSP_NET_ENTRY_HEADER)
        return skip_entry(readIdx, w, "header cut", queued);
    uint16_t entryLen;
    memcpy(&entryLen, area + r + 2, sizeof entryLen);
    const uint16_t packetLen = uint16_t(entryLen - DSP_NET_ENTRY_HEADER);
    if (packetLen > DSP_RTP_MAX) {
        DSP_LOG(RT_ERROR, "rtpPacketLen is too big,rtpPacketLen=%d,read idx:%p,write idx:%p\n", packetLen,
                static_cast<void*>(area + r), static_cast<void*>(area + w));
        *readIdx = w;
        return -1;
    }
    if (packetLen < DSP_RTP_HEADER)
        return skip_entry(readIdx, w, "shorter than an RTP header", entryLen);
    if (entryLen > queued)
        return skip_entry(readIdx, w, "past the write index", entryLen);
    // The DSP marks every PCMU packet; the far end must not see each as a talk spurt.
    unsigned char& second = area[(r + DSP_NET_ENTRY_HEADER + 1) % length];
    if ((second & 0x7f) == k_pcmu)
        second &= 0x7f;
    dsp_ring::copy_out(area, length, (r + DSP_NET_ENTRY_HEADER) % length, buf, packetLen);
    *readIdx = (r + entryLen) % length;
    return packetLen;
}

int32_t write_data_to_dec_share_buff(const unsigned char* entry, uint32_t n)
{
    if (!entry || n == 0) {
        DSP_LOG(RT_ERROR, "invalid rtp packet info\n");
        return -1;
    }
    dsp_dec_share_buff* buf = vdif_get_dec_share_buff(0);
    unsigned char* area = nullptr;
    uint32_t poolLen = 0;
    if (!buf || !vdif_dec_pool_area(&area, &poolLen)) {
        DSP_LOG(RT_ERROR, "decShareBuf is not init\n");
        return -1;
    }
    for (int waits = 0;; ++waits) {
        const uint32_t length = dsp_ring::checked_length(buf->length, poolLen);
        const uint32_t w = dsp_ring::load(buf->writeIdx);
        const uint32_t r = dsp_ring::load(buf->readIdx);
        if (length == 0 || w >= length || r >= length) {
            DSP_LOG(RT_ERROR, "dec ring unusable: len:%u pool:%u w=%u,r=%u\n", length, poolLen, w, r);
            return -1;
        }
        // One byte stays free, so equal indexes keep meaning an empty ring.
        if (n >= length) {
            DSP_LOG(RT_ERROR, "entry of %u bytes never fits the dec ring of %u\n", n, length);
            return -1;
        }
        const uint32_t room = (length + r - w - 1) % length;
        if (room >= n) {
            dsp_ring::copy_in(area, length, w, entry, n);
            dsp_ring::store(buf->writeIdx, (w + n) % length);
            return 0;
        }
        if (waits == k_room_waits) {
            DSP_LOG(RT_ERROR, "dsp buf is not enughf: w=%d,r=%d\n", int(w), int(r));
            return -1;
        }
        usleep(1000);
    }
}

int32_t vdif_dec_rtp_packet(const unsigned char* packet, int32_t len)
{
    if (!packet || len <= 0) {
        DSP_LOG(RT_ERROR, "invalid voip dec param\n");
        return -1;
    }
    // The entry's length field has 16 bits; the decoder parses the header.
    if (len < int32_t(DSP_RTP_HEADER) || len > 0xFFFF) {
        DSP_LOG(RT_ERROR, "rtp packet of %d bytes not decodable\n", int(len));
        return -1;
    }
    uint8_t type = 0;
    if (vdif_parse_rtp_payload(packet, len, &type) != 0) {
        DSP_LOG(RT_ERROR, "get rtp packet payload failed\n");
        return -1;
    }
    unsigned char channel;
    if (type == k_pcmu || type == k_pcma)
        channel = DSP_DEC_AUDIO_CHANNEL;
    else if (type == k_video)
        channel = DSP_DEC_VIDEO_CHANNEL;
    else {
        DSP_LOG(RT_ERROR, "unsupported RTP package type:%d\n", type);
        return 0;
    }
    const uint32_t n = uint32_t(len);
    std::unique_ptr<unsigned char[]> entry(new (std::nothrow) unsigned char[n + DSP_DEC_ENTRY_HEADER]);
    if (!entry) {
        DSP_LOG(RT_ERROR, "not enough space for dec buff\n");
        return -1;
    }
    entry[0] = DSP_DEC_MAGIC;
    entry[1] = channel;
    entry[2] = uint8_t(n >> 8);
    entry[3] = uint8_t(n);
    memcpy(entry.get() + DSP_DEC_ENTRY_HEADER, packet, n);
    // The decoder takes a marked audio packet as the start of its frame.
    if (channel == DSP_DEC_AUDIO_CHANNEL)
        entry[DSP_DEC_ENTRY_HEADER + 1] |= 0x80;
    DSP_LOG(DEBUG_INFO, "Get %d Stream From Remote, Sequence Num is %d,type is %d\n", int(n),
            int(packet[2]) << 8 | packet[3], type);
    pthread_mutex_lock(&g_dec_mutex);
    const int32_t written = write_data_to_dec_share_buff(entry.get(), n + DSP_DEC_ENTRY_HEADER);
    pthread_mutex_unlock(&g_dec_mutex);
    return written;
}
