// What a fish-eye pane asks of its main window: the boxes of the selected
// fish-eye pane follow the views it steers, and its PTZ reports reach the page.
#pragma once

#include <cstdint>

// A fish-eye pane's PTZ report.
struct FishPtzRecord {
    int32_t infoType; // 0 drag, 1 wheel zoom
    float pos2X, pos2Y, posX, posY;
    int32_t zoomCmd, tracSequence, pointSequence;
};
static_assert(sizeof(FishPtzRecord) == 32, "fish-eye PTZ report");

class IFishEyeOwner {
public:
    virtual void MoveFECBox(int boxId, float x, float y) = 0;
    virtual void SetFECBoxZoom(int boxId, float zoom) = 0;
    virtual int SetFECCurBoxPos(const float pos[2]) = 0;
    virtual void FireFishPtzInfo(int id, int viewKind, const FishPtzRecord& report) = 0;
    // Shown fish-eye panes of the layout.
    virtual int GetFishPaneCount() const = 0;
    // The fish-eye window mode (0..21).
    virtual int GetFishWndMode() const = 0;
    // The view type of a pane, -1 for none.
    virtual int GetPaneViewType(int pane) const = 0;

protected:
    ~IFishEyeOwner() = default;
};
