// The device's media side in the simulator: feeds a network ring of the DSP
// segment with the station's RTP at a real pace and drains the decoder ring
// into files, as the DSP would. Driven by the "media" section of the
// configuration; runs while the segment exists.
#ifndef MAINAPP_SIM_MEDIA_SIDE_H
#define MAINAPP_SIM_MEDIA_SIDE_H

#include <cstdint>

namespace sim {

// The segment as the simulator made it: its base and the six pool lengths
// (main, sub, third, record main, record sub, decoder).
struct DspSegment {
    unsigned char* base;
    uint32_t lengths[6];
};

// Starts the feeding and draining threads; false with a message when the
// "media" section asks for something that cannot be had.
bool start_media_side(const DspSegment& segment);
void stop_media_side();

} // namespace sim

#endif
