// voipbridge's attach of the DSP shared memory.
#ifndef VOIPBRIDGE_VIRTUAL_DSP_H
#define VOIPBRIDGE_VIRTUAL_DSP_H

#include "voipbridge_global.h"

#include <dsp_shm/dsp_shm_layout.h>

#include <cstdint>

// Attaches the segment that the configuration names and writes where the
// pools lie into its header: 0, or -1.
int32_t vdif_virtual_dsp_init();
// The attached segment, or null.
unsigned char* vdif_get_virtual_dsp();
// The segment's size for a configuration, or -1 when the lengths are negative
// or add up beyond what a segment can hold.
int64_t vdif_segment_size(const dsp_shm_cfg& cfg);

void init_dsp_net_pool(int32_t mainLen, int32_t subLen, int32_t thirdLen, unsigned char* area);
void init_dsp_rec_pool(int32_t recMainLen, int32_t recSubLen, unsigned char* area);
void init_dsp_dec_pool(int32_t decBuffLen, unsigned char* area);

// The descriptor of a network ring: stream 1 main, 2 sub, 3 third; channel
// 0 or 1. Null when not attached or out of range.
dsp_net_pool* vdif_get_net_pool(uint8_t stream, uint8_t channel);
// The decoder ring's descriptor (channel 0 only), or null.
dsp_dec_share_buff* vdif_get_dec_share_buff(uint8_t channel);
// Where the attach put the pool of a descriptor and how long it is; false
// for a descriptor the attach set no pool for. The address words of the
// header are not read back: the main application may change them.
bool vdif_net_pool_area(const dsp_net_pool* pool, unsigned char** area, uint32_t* len);
bool vdif_dec_pool_area(unsigned char** area, uint32_t* len);

// A network ring reader's read index before it has found its place in the
// ring: the next read starts at the ring's write index.
constexpr uint32_t VDIF_READ_UNSYNCED = 0xFFFFFFFFu;

// The payload type (low 7 bits of the second byte); 0, or -1 for a null packet.
int32_t vdif_parse_rtp_payload(const unsigned char* packet, int32_t len, uint8_t* type);
// Takes the next packet at *readIdx of a network ring into buf (at least
// 1500 bytes): its length, or -1 when there is none or the entry was bad
// (the index then moves to the ring's write index).
int32_t vdif_get_rtp_packet(dsp_net_pool* pool, uint32_t* readIdx, unsigned char* buf, uint32_t bufLen);
// Writes one whole entry into the decoder ring, waiting up to about 1.2 s
// for room: 0, or -1 when it was dropped.
int32_t write_data_to_dec_share_buff(const unsigned char* entry, uint32_t n);
// Frames a received RTP packet for the decoder by its payload type (PCMU
// and PCMA as audio with the marker bit set, 96 as video) and writes it: 0
// (also for a payload type that is not decoded), or -1.
int32_t vdif_dec_rtp_packet(const unsigned char* packet, int32_t len);

#endif
