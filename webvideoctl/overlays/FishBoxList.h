// The fish-eye boxes of a pane (ids 1 to 9) with their sequence numbers.
// Guarded by the overlay painter's lock; no lock of its own.
#pragma once

#include <cstdint>
#include <list>

struct FishBoxInfo {
    int32_t id = 0;
    uint8_t shown = 0;
    float x = 0.0f, y = 0.0f; // centre, fractions of the pane
    float zoom = 0.5f;
    int32_t width = 704, height = 576;
    int32_t traceSequence = 0;  // 0: carries no number of its own
    int32_t pointSequence = -1; // -1: carries no number of its own
};

class CFishBoxList {
public:
    // Overwrites the first box of the id in place, keeping its sequence numbers
    // where `box` carries none; appends a box of a new id.
    void SetBox(const FishBoxInfo& box);
    void Clear() { m_boxes.clear(); }

    const std::list<FishBoxInfo>& GetBoxes() const { return m_boxes; }
    int32_t GetResolutionWidth() const { return m_iResolutionWidth; }
    int32_t GetResolutionHeight() const { return m_iResolutionHeight; }

private:
    std::list<FishBoxInfo> m_boxes;
    int32_t m_iResolutionWidth = 704;
    int32_t m_iResolutionHeight = 576;
};
