// Electronic zoom of one pane: the mouse wheel zooms the live picture in and
// out around the last mouse position, a drag pans the zoomed picture. Nothing
// is painted here; the streaming library shows only the display region. All
// calls come from the user-interface thread.
#pragma once

#include <cstdint>

#include "MouseDrawBase.h"
#include "TravenetDso.h"

class CEZoomManager : public CMouseDrawBase {
public:
    void Draw(HDC dc, int width, int height) override;
    int MouseDown(const POINT* point, int width, int height) override;
    int MouseUp(const POINT* point, int width, int height) override;
    // Every mouse move, button held or not; pans while zoomed.
    int MouseDrag(const POINT* point, int width, int height) override;
    // amount: the wheel message's high word as unsigned; below 1200 zooms in.
    virtual void MouseWheel(const POINT* point, unsigned width, unsigned height, unsigned amount);

    // Switching off shows the whole picture again.
    void EnableZoom(bool on);
    void SetPort(int32_t playHandle) { m_iPort = playHandle; }
    bool IsZoomed() const { return m_bZoomed != 0; }
    RECT CurrentRegion() const { return m_rcCur; }

private:
    void ZoomIn(float l, float r, float t, float b, unsigned width, unsigned height);
    void ZoomOut(float l, float r, float t, float b, unsigned width, unsigned height);
    void Apply(const RECT& region);

    CTravenetDso m_dso;
    POINT m_ptDownAtUp = {0, 0};
    POINT m_ptUp = {0, 0};
    uint8_t m_bButtonDown = 0;
    POINT m_ptDown = {0, 0};
    uint8_t m_bZoomed = 0;
    uint8_t m_bEnabled = 0;
    RECT m_rcNew = {0, 0, 0, 0};
    POINT m_ptCur = {0, 0};
    POINT m_ptLast = {0, 0};
    int32_t m_iPort = -1;
    int32_t m_iPicWidth = 0;
    int32_t m_iPicHeight = 0;
    uint8_t m_bMoved = 0;
    RECT m_rcCur = {0, 0, 0, 0};
};
