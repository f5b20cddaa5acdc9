// The device's media side for the two-process ring test: writes numbered
// RTP packets into the main network ring and checks that each comes back
// through the decoder ring whole and in order. It keeps no more unread
// bytes in the network ring than the ring holds, so nothing is overwritten.
//   dsp_ring_peer SHM_PATH ATTR MAIN SUB THIRD REC_MAIN REC_SUB DEC COUNT
// Exit status 0 when every packet came back as sent.
#include <dsp_shm/dsp_ring.h>
#include <dsp_shm/dsp_shm_layout.h>

#include <syskit/shm_common.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

uint8_t typeOf(uint32_t i)
{
    const uint8_t types[] = {0x80, 8, 96, 0x80 | 96};
    return types[i % 4];
}

// Multiples of 4, so no entry leaves a header cut at the ring's end.
uint32_t sizeOf(uint32_t i)
{
    return 16 + 4 * (i * 37 % 298);
}

void fill(uint32_t i, unsigned char* p)
{
    const uint32_t n = sizeOf(i);
    p[0] = 0x80;
    p[1] = typeOf(i);
    p[2] = uint8_t(i >> 8);
    p[3] = uint8_t(i);
    for (uint32_t k = 4; k < n; ++k)
        p[k] = uint8_t(i * 7 + k);
}

// What the decoder must get for packet i: PCMU and PCMA marked, video as sent.
void expected(uint32_t i, unsigned char* p)
{
    fill(i, p);
    if ((p[1] & 0x7f) != 96)
        p[1] |= 0x80;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 10) {
        fprintf(stderr, "usage: dsp_ring_peer SHM_PATH ATTR MAIN SUB THIRD REC_MAIN REC_SUB DEC COUNT\n");
        return 2;
    }
    uint32_t lengths[6];
    for (int k = 0; k < 6; ++k)
        lengths[k] = uint32_t(strtoul(argv[3 + k], nullptr, 10));
    const uint32_t count = uint32_t(strtoul(argv[9], nullptr, 10));
    size_t size = DSP_SHM_HEADER_SIZE;
    for (uint32_t len : lengths)
        size += len;
    void* addr = nullptr;
    INT32 id = -1;
    if (connect_shm_addr(generate_key_id(argv[1], atoi(argv[2])), INT32(size), &addr, &id) != 0) {
        fprintf(stderr, "no segment\n");
        return 2;
    }
    auto* base = static_cast<unsigned char*>(addr);
    auto& net = *reinterpret_cast<dsp_net_pool*>(base + DSP_NET_POOL_MAIN);
    auto& dec = *reinterpret_cast<dsp_dec_share_buff*>(base + DSP_DEC_SHARE_BUFF);
    unsigned char* netArea = base + DSP_SHM_HEADER_SIZE;
    unsigned char* decArea = netArea + lengths[0] + lengths[1] + lengths[2] + lengths[3] + lengths[4];

    uint32_t sent = 0, received = 0, inFlight = 0;
    unsigned char out[DSP_RTP_MAX], in[DSP_RTP_MAX], want[DSP_RTP_MAX];
    while (received < count) {
        bool busy = false;
        if (sent < count && inFlight + sizeOf(sent) + DSP_NET_ENTRY_HEADER < lengths[0]) {
            fill(sent, out);
            if (!dsp_ring::put_net_packet(net, netArea, lengths[0], out, sizeOf(sent))) {
                fprintf(stderr, "packet %u not written\n", sent);
                return 1;
            }
            inFlight += sizeOf(sent) + DSP_NET_ENTRY_HEADER;
            ++sent;
            busy = true;
        }
        unsigned char channel = 0;
        uint32_t n = 0;
        switch (dsp_ring::take_dec_entry(dec, decArea, lengths[5], in, sizeof in, channel, n)) {
        case dsp_ring::Take::Empty: break;
        case dsp_ring::Take::Skipped: fprintf(stderr, "bad decoder entry after %u packets\n", received); return 1;
        case dsp_ring::Take::Packet:
            expected(received, want);
            if (n != sizeOf(received) ||
                std::string(reinterpret_cast<char*>(in), n) != std::string(reinterpret_cast<char*>(want), n)) {
                fprintf(stderr, "packet %u came back changed (%u bytes)\n", received, n);
                return 1;
            }
            if (channel != ((want[1] & 0x7f) == 96 ? DSP_DEC_VIDEO_CHANNEL : DSP_DEC_AUDIO_CHANNEL)) {
                fprintf(stderr, "packet %u on channel %u\n", received, channel);
                return 1;
            }
            inFlight -= n + DSP_NET_ENTRY_HEADER;
            ++received;
            busy = true;
            break;
        }
        if (!busy)
            usleep(20);
    }
    printf("ok %u\n", received);
    disconnect_shm_addr(addr);
    return 0;
}
