// voipbridge's attach of the DSP shared memory.
#ifndef VOIPBRIDGE_VIRTUAL_DSP_H
#define VOIPBRIDGE_VIRTUAL_DSP_H

#include "voipbridge_global.h"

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

#endif
