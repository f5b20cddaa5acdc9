// Panorama zoom and pan of a fish-eye pane: the displayed part of the
// panorama as a region in thousandths of the picture, zoomed by the wheel
// around the third of the picture under the mouse and panned vertically by a
// drag; the render window keeps the displayed part's aspect ratio.
#include <algorithm>
#include <cstdint>

#include "PlayWindow.h"
#include "Utility.h"

namespace {

const float kTwoPi = 6.2831852f;
const float kDisplayLimitWidth = 3000.0f, kDisplayLimitHeight = 2250.0f;
const int32_t kWhole = 1000; // the region's unit: thousandths
const int32_t kSnap = 10;

// Brings a width and height pair to a ratio, rounding to whole pixels.
void AdjustToRatio(float& width, float& height, float ratio)
{
    // Between 0.25 and 4 the height is kept and the width follows; beyond those bounds the width
    // is kept. From 3000 by 2250, a ratio of 16:9 gives 4000 by 2250, while a ratio of 4 gives
    // 3000 by 750. A zero or negative ratio changes nothing.
    if (ratio > 1.0f && ratio < 4.0f)
        width = float(NearestInt(ratio * height));
    else if (ratio >= 4.0f)
        height = float(NearestInt(width / ratio));
    else if (ratio >= 0.25f && ratio < 1.0f)
        width = float(NearestInt(ratio * height));
    else if (ratio > 0.0f && ratio < 0.25f)
        height = float(NearestInt(width / ratio));
}

float Clamp(float value, float low, float high)
{
    return value < low ? low : value > high ? high : value;
}

} // namespace

// Takes the source height in height and replaces both arguments with the size for the view type;
// an unlisted view type leaves them as they came. Below the fixed steps the height is scaled by
// 1.9625: 1000 gives 1962 by 1103 for view type 1 and 3924 by 551 for view type 2.
void CPlayWindow::FishEyePictureSize(int& width, int& height) const
{
    // A negative height is no picture.
    const int h = height < 0 ? 0 : height;
    switch (m_iFECViewType) {
    case 1:
        if (h >= 3072) {
            width = 4096, height = 2304;
        } else if (h >= 2048) {
            width = 3072, height = 1728;
        } else if (h >= 1536) {
            width = 2048, height = 1152;
        } else {
            width = int(float(h) * 1.9625f);
            height = width * 9 / 16;
        }
        break;
    case 2:
        if (h >= 2048) {
            width = 6144, height = 864;
        } else if (h > 1536) {
            width = 4096, height = 576;
        } else {
            const int w = int(float(h) * 1.9625f);
            width = 2 * w;
            height = w * 9 / 16 / 2;
        }
        break;
    case 4:
        width = h;
        height = int(int64_t(h) * 9 / 16);
        break;
    default: break;
    }
}

bool CPlayWindow::IsWideScanView() const
{
    const int viewType = m_iFECViewType;
    return viewType == 1 || (viewType == 2 && m_iPlaceType != 1 && m_iFishWndType == 1);
}

bool CPlayWindow::IsZoomedPanorama() const
{
    const int viewType = m_iFECViewType;
    return IsFishEyeMode() && m_iCorrectionType == 1 && m_pFishEyeOwner && m_pFishEyeOwner->GetFishPaneCount() == 1 &&
           (viewType == 1 || (viewType == 2 && m_iPlaceType != 1));
}

void CPlayWindow::GetFishDisplayRegion(int32_t region[4]) const
{
    for (int i = 0; i < 4; ++i)
        region[i] = m_stFishDisplayRect[i];
}

// Resets the zoom to the whole picture. FECZoomRegion measures its next step against the sizes
// stored here, so they must match the current video rectangle and picture when zooming begins.
void CPlayWindow::FECZoomInit()
{
    // -1 means no third has been picked yet. GetZoomRegion then gets column -1 and row 0, and both
    // keep the near edge.
    m_iLastQuadrant = -1;
    const int border = IsFullScreen() || IsFillParent() ? 0 : m_iBorderWidth;
    int width, height;
    ClientSize(width, height);
    m_iWndWidthOld = width - 2 * border;
    m_iWndHeightOld = height - 2 * border;
    m_fFishDisplayWndWidth = float(m_videoRect.right - m_videoRect.left);
    m_fFishDisplayWndHeight = float(m_videoRect.bottom - m_videoRect.top);
    m_stFishDisplayRect[0] = m_stFishDisplayRect[1] = 0;
    m_stFishDisplayRect[2] = m_stFishDisplayRect[3] = kWhole;
    m_fResolutionWidth = float(m_iOriginWidth);
    m_fResolutionHeight = float(m_iOriginHeight);
}

// Numbers the thirds of the picture row by row from 0 to 8. In a 900 by 600 rectangle the point
// 450, 500 lies in column 1 and row 2, which gives 7. The point -1, -1 stands for a resize and
// repeats the last answer.
int CPlayWindow::GetZoomQuadrant(POINT point)
{
    if (point.x == -1 && point.y == -1)
        return m_iLastQuadrant;
    const float w = float(m_videoRect.right - m_videoRect.left), h = float(m_videoRect.bottom - m_videoRect.top);
    const int a = NearestInt(w / 3.0f), c = NearestInt(2.0f * w / 3.0f);
    const int b = NearestInt(h / 3.0f), d = NearestInt(2.0f * h / 3.0f);
    const int column = point.x <= a ? 0 : point.x <= c ? 1 : 2;
    const int row = point.y <= b ? 0 : point.y <= d ? 1 : 2;
    return 3 * row + column;
}

// Places a window of width by height picture pixels inside the picture and returns it in
// thousandths. The window must not exceed the picture, since shifting it back from one edge relies
// on room at the other.
void CPlayWindow::GetZoomRegion(int32_t region[4], POINT point, int width, int height, float offsetX, float offsetY)
{
    const int q = GetZoomQuadrant(point);
    m_iLastQuadrant = q;
    // One axis: keep the near edge for the first part, move by the offset
    // for the middle one, keep the far edge for the last.
    const auto axis = [](int part, int size, int32_t nearEdge, int32_t farEdge, int window, float offset, int32_t& low,
                         int32_t& high) {
        int l, r;
        // The far edge stays put and the near edge follows from the window's size. If that runs
        // past 0, the window is moved, not cut, so its size survives.
        if (part == 2) {
            r = int(int64_t(size) * farEdge / kWhole);
            if (r > size)
                r = size;
            l = r - window;
            if (l < 0)
                l = 0, r = window;
        } else {
            // With a size of 2000, a near edge of 100 thousandths, a window of 1000 and an offset
            // of 50, the middle part runs from 200 + 50 = 250 to 1250, which becomes 125 to 625
            // thousandths.
            l = int(int64_t(size) * nearEdge / kWhole) + (part == 1 ? int(offset) : 0);
            if (l < 0)
                l = 0;
            r = l + window;
            if (r > size)
                r = size, l = size - window;
        }
        low = NearestInt(float(l) * float(kWhole) / float(size));
        high = NearestInt(float(r) * float(kWhole) / float(size));
        if (low < 0)
            low = 0;
        if (high > kWhole)
            high = kWhole;
    };
    axis(q % 3, m_iOriginWidth, m_stFishDisplayRect[0], m_stFishDisplayRect[2], width, offsetX, region[0], region[2]);
    axis(q / 3, m_iOriginHeight, m_stFishDisplayRect[1], m_stFishDisplayRect[3], height, offsetY, region[1], region[3]);
}

int CPlayWindow::SendDisplayRegion()
{
    return FEC_SetDisplayRegion(0, 0, m_stFishDisplayRect, 0, 1);
}

// Performs one zoom step, or refits the display after a resize when the point is -1, -1. A
// negative step zooms in: the display first grows from the fitted size to the whole pane, then the
// visible part of the picture shrinks. Returns 0 on success or when nothing changes, otherwise -1
// or the library's result.
int CPlayWindow::FECZoomRegion(float step, POINT point)
{
    const int border = IsFullScreen() || IsFillParent() ? 0 : m_iBorderWidth;
    int clientWidth, clientHeight;
    ClientSize(clientWidth, clientHeight);
    const int W = clientWidth - 2 * border, H = clientHeight - 2 * border;
    // A picture or pane without size has no ratio to keep.
    if (W <= 0 || H <= 0 || m_iOriginWidth <= 0 || m_iOriginHeight <= 0)
        return -1;
    const float pictureWidth = float(m_iOriginWidth), pictureHeight = float(m_iOriginHeight);
    const float ratio = pictureWidth / pictureHeight;
    // The largest size of the picture's ratio that fits the pane. A 2000 by 1000 picture in a 1000
    // by 800 pane gives 1000 by 500, so only the height has room to grow.
    float fittedWidth = float(W), fittedHeight = float(H);
    if (double(W) > double(ratio) * H)
        fittedWidth = float(int(double(ratio) * H));
    else
        fittedHeight = float(int(W / double(ratio)));
    AdjustToRatio(fittedWidth, fittedHeight, ratio);
    const bool widthLimited = fittedWidth != float(W);

    float t = m_fFishDisplayWndWidth, v = m_fFishDisplayWndHeight;
    bool adjust = false;
    const bool resize = point.x == -1 && point.y == -1;
    if (resize) {
        if (m_iWndWidthOld <= 0)
            return -1;
        const float scale = float(W) / float(m_iWndWidthOld);
        t *= scale, v *= scale;
        m_iWndWidthOld = W, m_iWndHeightOld = H;
    } else {
        const float g = step * 1000.0f;
        if (NearestInt(t) >= W && NearestInt(v) >= H) {
            adjust = true;
            t -= g, v -= g;
            if (!widthLimited && t < float(W))
                t = float(W) - g;
            else if (widthLimited && v < float(H))
                v = float(H) - g;
        } else if (step > 0.0f && (m_fResolutionWidth < pictureWidth || m_fResolutionHeight < pictureHeight)) {
            // When zooming out with a display smaller than the pane, the hidden part of the
            // picture comes back first and the display size waits.
            adjust = true;
        } else if (!widthLimited) {
            t = float(W);
            v -= g;
            if (v < fittedHeight)
                v = fittedHeight - g;
        } else {
            t -= g;
            v = float(H);
            if (t < fittedWidth)
                t = fittedWidth - g;
        }
    }
    float limitWidth = kDisplayLimitWidth, limitHeight = kDisplayLimitHeight;
    AdjustToRatio(limitWidth, limitHeight, ratio);
    if (t > limitWidth && v > limitHeight)
        return -1;
    float I = m_fResolutionWidth, G2 = m_fResolutionHeight;
    if (adjust) {
        // The step is a share of the whole picture, not of the current view, and the result is
        // capped at the picture: from 2000 wide, a step of -0.1 leaves 1800.
        I = std::min(pictureWidth * step + I, pictureWidth);
        G2 = std::min(pictureHeight * step + G2, pictureHeight);
        AdjustToRatio(I, G2, ratio);
    }
    const float ox = (m_fResolutionWidth - I) * 0.5f, oy = (m_fResolutionHeight - G2) * 0.5f;
    if ((ox < 0.0f && oy > 0.0f) || (ox > 0.0f && oy < 0.0f))
        return -1;
    t = Clamp(t, fittedWidth, float(W));
    v = Clamp(v, fittedHeight, float(H));
    if (t == m_fFishDisplayWndWidth && v == m_fFishDisplayWndHeight && I == m_fResolutionWidth &&
        G2 == m_fResolutionHeight)
        return 0;
    // The zoom window in picture pixels, of the display's aspect.
    if (G2 <= 0.0f || v <= 0.0f || t <= 0.0f)
        return -1;
    // Cuts the visible size to the display's aspect so the picture is not distorted. A 1000 by 600
    // display over 2000 by 1000 pixels is the narrower one, so the width becomes 1000 * 1000 /
    // 600, about 1667.
    const float aspect = t / v, L = I / G2;
    float zoomWidth = I, zoomHeight = G2;
    if (aspect < L)
        zoomWidth = G2 * t / v;
    else if (aspect > L)
        zoomHeight = I * v / t;
    // The conditions are negated so that a NaN is refused as well.
    if (!(zoomWidth > 0.0f && zoomWidth <= I) || !(zoomHeight > 0.0f && zoomHeight <= G2))
        return -1;
    int32_t region[4];
    GetZoomRegion(region, point, int(zoomWidth), int(zoomHeight), ox, oy);
    // If the step left the region as it was, edges close to the picture's border snap to it: 7
    // becomes 0 and 995 becomes 1000.
    if (std::equal(region, region + 4, m_stFishDisplayRect)) {
        if (region[0] < kSnap)
            region[0] = 0;
        if (region[1] < kSnap)
            region[1] = 0;
        if (region[2] > kWhole - kSnap)
            region[2] = kWhole;
        if (region[3] > kWhole - kSnap)
            region[3] = kWhole;
        // After a vertical pan, such an unchanged region is extended to one border on each axis,
        // once until the next pan. A region of 100, 200, 600, 800 becomes 0, 0, 600, 800.
        if (m_bWideScanChanged && !resize) {
            if (region[1] == 0)
                region[3] = kWhole;
            else
                region[1] = 0;
            if (region[0] == 0)
                region[2] = kWhole;
            else
                region[0] = 0;
            m_bWideScanChanged = false;
        }
    }
    std::copy(region, region + 4, m_stFishDisplayRect);
    const int result = SendDisplayRegion();
    if (result == 0) {
        m_fFishDisplayWndWidth = t, m_fFishDisplayWndHeight = v;
        m_fResolutionWidth = I, m_fResolutionHeight = G2;
        LayoutRenderWindow(W, H, t / v, -1);
    }
    return result;
}

int CPlayWindow::UpDateWideScanOffset(POINT point, int width, int height)
{
    if (!IsWideScanView() || width <= 0 || height <= 0 || m_iOriginHeight <= 0)
        return -1;
    TN_FEC_PARAM record = {};
    record.mask = TN_FEC_WIDE_SCAN;
    // A drag across the full width is one full turn, so 100 pixels in a width of 400 add about
    // 1.57 radians.
    record.wideScan = m_fFECWideScanOffset + float(point.x - m_PrePoint.x) / float(width) * kTwoPi;
    const int turned = UpDateFECParam(m_iPlayID, &record);
    const float fy = float(m_PrePoint.y - point.y) * 2000.0f / float(height) * 0.05f;
    const int pictureHeight = m_iOriginHeight;
    const int top = int(int64_t(pictureHeight) * m_stFishDisplayRect[1] / kWhole);
    const int bottom = int(int64_t(pictureHeight) * m_stFishDisplayRect[3] / kWhole);
    if ((top == 0 && fy < 0.0f) || (bottom == pictureHeight && fy > 0.0f))
        return -1;
    int newTop = int(float(top) + fy), newBottom = int(float(bottom) + fy);
    // The region is shifted back, not cut, so its height stays. In a picture 1000 high, 3 to 603
    // with fy at -5 would become -2 to 598 and ends as 0 to 600.
    if (newTop <= 0 && newBottom <= pictureHeight) {
        newTop = 0, newBottom = bottom - top;
    } else if (newBottom > pictureHeight && newTop > 0) {
        newBottom = pictureHeight, newTop = top + pictureHeight - bottom;
    }
    if (!(newTop >= 0 && newTop < newBottom && newBottom <= pictureHeight))
        return -1;
    int panned = 0;
    // Truncation can swallow a small move: a top of 100 with fy at 0.5 stays 100. Nothing is sent
    // if both edges stay.
    if (newTop != top || newBottom != bottom) {
        m_stFishDisplayRect[1] = int32_t(int64_t(newTop) * kWhole / pictureHeight);
        m_stFishDisplayRect[3] = int32_t(int64_t(newBottom) * kWhole / pictureHeight);
        m_bWideScanChanged = true;
        panned = SendDisplayRegion();
    }
    return turned != -1 && panned != -1 ? 0 : -1;
}
