// A DSP segment made as the main application makes it, attached by
// voipbridge's code, for the tests of the rings and the media nodes.
#pragma once

#include "virtual_dsp.h"
#include "voipbridge_global.h"

#include <dsp_shm/dsp_ring.h>
#include <dsp_shm/dsp_shm_layout.h>
#include <syskit/shm_common.h>
#include <testsupport/temp_dir.h>

#include <string>

namespace dsptest {

struct PoolLengths {
    int32_t main = 4096, sub = 1024, third = 1024, recMain = 512, recSub = 512, dec = 2048;
};

class Segment {
public:
    // Creates the segment, sets its ring lengths and attaches it; ok() says
    // whether all of it worked.
    explicit Segment(const PoolLengths& lengths = PoolLengths());
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    bool ok() const { return m_creator != nullptr && m_attached; }
    const dsp_shm_cfg& cfg() const { return m_cfg; }
    // The main application's view of the segment (its own mapping).
    unsigned char* creator() const { return m_creator; }
    dsp_net_pool& net(int stream) const;
    unsigned char* netArea(int stream) const;
    uint32_t netPoolLen(int stream) const;
    dsp_dec_share_buff& dec() const;
    unsigned char* decArea() const;
    // Ring lengths as configured, indexes at 0.
    void reset() const;
    // One RTP packet into a network ring, as the media side writes it.
    bool put(int stream, const std::string& packet) const;
    // The next decoder ring entry (its packet), empty when none; channel out.
    std::string take(unsigned char* channel = nullptr) const;

private:
    testsupport::TempDir m_dir{"dsp-segment"};
    dsp_shm_cfg m_cfg{};
    INT32 m_id = -1;
    unsigned char* m_creator = nullptr;
    bool m_attached = false;
};

// An RTP packet: version 2, payload type (with the marker in its top bit),
// sequence number, then len - 12 bytes of fill.
std::string rtp(uint8_t typeAndMarker, uint16_t seq, size_t len, char fill = 'p');

} // namespace dsptest
