/*
 * Turns wheel steps and drags into a source rectangle, in picture pixels, that the streaming
 * library displays. Mouse moves record the position the next wheel step zooms around; a wheel step
 * computes a new rectangle from the one in force, and Apply sends it and records whether the pane
 * is zoomed. A drag shifts the recorded rectangle without changing its size. The picture size is
 * asked for again before each use, and zooming or panning stops while it is not positive.
 */
#include "EZoomManager.h"

#include <cmath>

namespace {

// The wheel's signed step arrives as an unsigned word: one notch forward is 120, one notch back is
// -120 and reads as 65416.
const unsigned kWheelOutAmount = 1200;
const float kInStep = 0.1f;
const float kOutStep = 0.15f;

// The product of two floats is exact in double; the zoom steps round it up.
long CeilProduct(float a, float b)
{
    return long(std::ceil(double(a) * double(b)));
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

void CEZoomManager::Draw(HDC, int, int) {}

int CEZoomManager::MouseDown(const POINT* point, int, int)
{
    m_ptDown = *point;
    m_ptLast = *point;
    m_bMoved = 0;
    m_bButtonDown = 1;
    return 0;
}

int CEZoomManager::MouseUp(const POINT* point, int, int)
{
    m_bButtonDown = 0;
    m_bMoved = 0;
    m_ptUp = *point;
    m_ptDownAtUp = m_ptDown;
    return 0;
}

// Null as the region brings back the whole picture. m_rcCur keeps its old value, so m_bZoomed, not
// the rectangle, tells whether a region is in force.
void CEZoomManager::EnableZoom(bool on)
{
    m_bEnabled = on ? 1 : 0;
    if (!on) {
        m_dso.SetDisplayRegion(m_iPort, 0, nullptr, nullptr, 1);
        m_bZoomed = 0;
    }
}

int CEZoomManager::MouseDrag(const POINT* point, int width, int height)
{
    m_bMoved = 1;
    // A coordinate outside the pane is replaced by the one of the last pan or press, for each axis
    // on its own.
    const LONG x = point->x >= 0 && point->x < width ? point->x : m_ptLast.x;
    const LONG y = point->y >= 0 && point->y <= height ? point->y : m_ptLast.y;
    m_ptCur = {x, y};
    if (!m_bButtonDown)
        return 0;
    m_dso.GetPictureSize(m_iPort, &m_iPicWidth, &m_iPicHeight);
    if (!m_bEnabled || !m_bZoomed || m_iPicWidth <= 0 || m_iPicHeight <= 0)
        return 0;
    // Dragging the picture to the right shows more of its left side.
    const LONG dx = m_ptLast.x - x, dy = m_ptLast.y - y;
    m_ptLast = {x, y};
    const LONG w = m_rcCur.right - m_rcCur.left, h = m_rcCur.bottom - m_rcCur.top;
    // Moves the region by the mouse distance, one picture pixel for each pane pixel. At an edge it
    // is pushed back with its size kept: 100 to 500 moved by 200 in a picture 600 wide becomes 200
    // to 600.
    RECT r = {m_rcCur.left + dx, m_rcCur.top + dy, m_rcCur.right + dx, m_rcCur.bottom + dy};
    if (r.left < 0)
        r.left = 0, r.right = w;
    else if (r.right > m_iPicWidth)
        r.right = m_iPicWidth, r.left = m_iPicWidth - w;
    if (r.top < 0)
        r.top = 0, r.bottom = h;
    if (r.bottom > m_iPicHeight)
        r.bottom = m_iPicHeight, r.top = m_iPicHeight - h;
    m_dso.SetDisplayRegion(m_iPort, 0, &r, nullptr, 1);
    m_rcCur = r;
    return 0;
}

void CEZoomManager::MouseWheel(const POINT*, unsigned width, unsigned height, unsigned amount)
{
    m_dso.GetPictureSize(m_iPort, &m_iPicWidth, &m_iPicHeight);
    // No area or no picture: no factor to zoom by.
    if (width == 0 || height == 0 || m_iPicWidth <= 0 || m_iPicHeight <= 0)
        return;
    const float px = float(m_ptCur.x), py = float(m_ptCur.y);
    const float w = float(width), h = float(height);
    if (amount < kWheelOutAmount) {
        // The step is split between the sides in proportion to the pointer's distance from each,
        // which keeps the picture point under the pointer nearly in place.
        ZoomIn(kInStep * px, kInStep * (w - px), kInStep * py, kInStep * (h - py), width, height);
    } else if (m_bZoomed) {
        ZoomOut(kOutStep * px, kOutStep * (w - px), kOutStep * py, kOutStep * (h - py), width, height);
    } else {
        return;
    }
    Apply(m_rcNew);
}

void CEZoomManager::ZoomIn(float l, float r, float t, float b, unsigned width, unsigned height)
{
    if (!m_bZoomed) {
        const float sx = float(m_iPicWidth) / float(width), sy = float(m_iPicHeight) / float(height);
        m_rcNew = {CeilProduct(sx, l), CeilProduct(sy, t), m_iPicWidth - CeilProduct(sx, r),
                   m_iPicHeight - CeilProduct(sy, b)};
        return;
    }
    const float sx = float(m_rcCur.right - m_rcCur.left) / float(width);
    const float sy = float(m_rcCur.bottom - m_rcCur.top) / float(height);
    m_rcNew = {m_rcCur.left + CeilProduct(sx, l), m_rcCur.top + CeilProduct(sy, t), m_rcCur.right - CeilProduct(sx, r),
               m_rcCur.bottom - CeilProduct(sy, b)};
    // A step that would leave no picture keeps the width or height.
    if (m_rcNew.right - m_rcNew.left <= 0)
        m_rcNew.left = m_rcCur.left, m_rcNew.right = m_rcCur.right;
    if (m_rcNew.bottom - m_rcNew.top <= 0)
        m_rcNew.top = m_rcCur.top, m_rcNew.bottom = m_rcCur.bottom;
}

// Widens by 15 percent and cuts at the picture's edges. From 25 to 925 in the example of ZoomIn
// the sides reach -9 and 1027, cut to 0 and 1000, the full width again.
void CEZoomManager::ZoomOut(float l, float r, float t, float b, unsigned width, unsigned height)
{
    const float sx = float(m_rcCur.right - m_rcCur.left) / float(width);
    const float sy = float(m_rcCur.bottom - m_rcCur.top) / float(height);
    const long left = m_rcCur.left - CeilProduct(sx, l), right = m_rcCur.right + CeilProduct(sx, r);
    const long top = m_rcCur.top - CeilProduct(sy, t), bottom = m_rcCur.bottom + CeilProduct(sy, b);
    m_rcNew = {left < 0 ? 0 : left, top < 0 ? 0 : top, right > m_iPicWidth ? m_iPicWidth : right,
               bottom > m_iPicHeight ? m_iPicHeight : bottom};
}

// A region equal to the whole picture ends the zoom, so further steps outward do nothing. A region
// already in force is not sent again.
void CEZoomManager::Apply(const RECT& region)
{
    const RECT whole = {0, 0, m_iPicWidth, m_iPicHeight};
    if (SameRect(region, whole)) {
        m_dso.SetDisplayRegion(m_iPort, 0, nullptr, nullptr, 1);
        m_bZoomed = 0;
        m_rcCur = region;
    } else if (!m_bZoomed || !SameRect(region, m_rcCur)) {
        // Unzoomed, the region kept from before the zoom was switched off is not in force.
        RECT source = region;
        m_dso.SetDisplayRegion(m_iPort, 0, &source, nullptr, 1);
        m_rcCur = region;
        m_bZoomed = 1;
    }
}
