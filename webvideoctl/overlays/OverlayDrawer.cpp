/*
 * Converts between pane pixels, picture coordinates and fractions, lets the mouse drag on-screen
 * texts, and paints them with GDI. A press copies the hit record and notes where the drag began;
 * each move works out a new position from that start and stores the copy back under the lock,
 * where the next paint finds it. Painting holds the same lock throughout and hands frames and
 * texts to the label cache.
 */
#include "OverlayDrawer.h"

#include <cstdint>

namespace {

const int kCharWidth = 16; // picture pixels per byte of a label's text
const int kLabelHeight = 32;
const COLORREF kRed = RGB(255, 0, 0);

// Unsigned 32-bit arithmetic, multiplication first, division truncating.
LONG Scale(LONG value, int multiplier, int divisor)
{
    // An empty pane gives 0 instead of a division by zero.
    if (divisor == 0)
        return 0;
    // Scale(101, 352, 704) is 35552 / 704 = 50. A negative value wraps: -1 with 704 / 352 gives
    // 12201609, which the range tests in MouseDrag turn down.
    return LONG(uint32_t(multiplier) * uint32_t(value) / uint32_t(divisor));
}

} // namespace

std::list<OSDOverlayInfo> COverlayDrawer::SnapshotOverlays()
{
    // The copy is made under the lock, so the caller can walk it without holding the lock.
    CAutoLock lock(m_lock);
    return m_osd.GetOverlays();
}

const char* COverlayDrawer::GetOSDXml()
{
    CAutoLock lock(m_lock);
    return m_osd.BuildXml();
}

int COverlayDrawer::SetOSDXml(const char* xml)
{
    CAutoLock lock(m_lock);
    return m_osd.ParseXml(xml);
}

int COverlayDrawer::ClearTextOverlays()
{
    CAutoLock lock(m_lock);
    m_osd.Clear();
    return 0;
}

void COverlayDrawer::PaneToPicture(POINT& out, const POINT* in, int width, int height)
{
    out.x = Scale(in->x, m_osd.GetResolutionWidth(), width);
    out.y = Scale(in->y, m_osd.GetResolutionHeight(), height);
}

void COverlayDrawer::PictureToPane(POINT& out, const POINT* in, int width, int height)
{
    out.x = Scale(in->x, width, m_osd.GetResolutionWidth());
    out.y = Scale(in->y, height, m_osd.GetResolutionHeight());
}

void COverlayDrawer::PictureRectToPane(RECT& out, const int rect[4], int width, int height)
{
    out.left = Scale(rect[0], width, m_osd.GetResolutionWidth());
    out.top = Scale(rect[1], height, m_osd.GetResolutionHeight());
    // The far edges are scaled as positions, not as sizes, so boxes that touch in the picture also
    // touch in the pane.
    out.right = Scale(rect[0] + rect[2], width, m_osd.GetResolutionWidth());
    out.bottom = Scale(rect[1] + rect[3], height, m_osd.GetResolutionHeight());
}

void COverlayDrawer::PaneToFraction(float out[2], const POINT* in, int width, int height)
{
    out[0] = width ? float(in->x) / float(width) : 0.0f;
    out[1] = height ? float(in->y) / float(height) : 0.0f;
}

void COverlayDrawer::FractionToPane(POINT& out, const float in[2], int width, int height)
{
    out.x = LONG(float(width) * in[0]);
    out.y = LONG(float(height) * in[1]);
}

void COverlayDrawer::FishBoxToPaneRect(RECT& out, const float box[4], int targetWidth, int targetHeight, int width,
                                       int height)
{
    float bw = box[2], bh = box[3];
    float w = float(width), h = float(height);
    // With a usable target size, the box shrinks or grows with it: a 100-pixel box centred at 0.5
    // in a 400-pixel pane becomes 50 wide on a 200-pixel target, from 75 to 125. Otherwise the
    // pane's own size is used.
    if (targetWidth != 1 && targetHeight != 1 && width && height) {
        bw = bw * float(targetWidth) / float(width);
        bh = bh * float(targetHeight) / float(height);
        w = float(targetWidth), h = float(targetHeight);
    }
    const float cx = w * box[0], cy = h * box[1];
    out.left = LONG(cx - bw / 2), out.top = LONG(cy - bh / 2);
    out.right = LONG(cx + bw / 2), out.bottom = LONG(cy + bh / 2);
}

int COverlayDrawer::MouseDown(const POINT* point, int width, int height)
{
    // Cleared first, so a press that hits nothing leaves no drag under way.
    m_bOverlayDragging = 0;
    POINT p;
    PaneToPicture(p, point, width, height);
    for (const OSDOverlayInfo& o : SnapshotOverlays()) {
        const LONG right = o.positionX + kCharWidth * LONG(o.text.size());
        // The left edge counts as a hit; the right, top and bottom edges do not. Three bytes at x
        // 32 cover 32 to 79.
        if (!(o.positionX <= p.x && p.x < right && o.positionY < p.y && p.y < o.positionY + kLabelHeight))
            continue;
        m_currentOverlay = o;
        m_bOverlayDragging = 1;
        m_pressPoint = *point;
        // The text's corner is kept in pane pixels, the unit of the mouse movement added to it in
        // MouseDrag.
        const POINT anchor = {o.positionX, o.positionY};
        PictureToPane(m_dragOrigin, &anchor, width, height);
        return 1;
    }
    return 0;
}

int COverlayDrawer::MouseUp(const POINT*, int, int)
{
    const int dragging = m_bOverlayDragging;
    m_bOverlayDragging = 0;
    return dragging;
}

int COverlayDrawer::MouseDrag(const POINT* point, int width, int height)
{
    if (!m_bOverlayDragging)
        return 0;
    // Measured from the press and not from the last move, so the snapping below does not add up
    // over a drag.
    const POINT moved = {m_dragOrigin.x + point->x - m_pressPoint.x, m_dragOrigin.y + point->y - m_pressPoint.y};
    POINT picture;
    PaneToPicture(picture, &moved, width, height);
    OSDOverlayInfo& o = m_currentOverlay;
    const int32_t step = o.minMoveValue > 0 ? o.minMoveValue : 1;
    const int32_t sx = int32_t(picture.x) / step * step;
    const int32_t sy = int32_t(picture.y) / step * step;
    // The whole label height must fit: at height 576 the lowest position is 544.
    const bool yInRange = sy >= 0 && sy + kLabelHeight <= o.resolutionHeight;
    switch (o.alignment) {
    case 0:
        // The axes are judged apart: past the side border the text still moves up and down, and
        // the move is refused when both are out of range.
        if (sx >= 0 && sx < o.resolutionWidth)
            o.positionX = sx;
        else if (!yInRange)
            return 0;
        break;
    case 1: o.positionX = 0; break;
    case 2: {
        // A right-aligned text keeps its column whatever the mouse does sideways; it is worked out
        // again from the text's length.
        const int32_t right = o.resolutionWidth - kCharWidth * int32_t(o.text.size());
        o.positionX = right < 0 ? 0 : right;
        break;
    }
    default: break;
    }
    if (o.alignment >= 0 && o.alignment <= 2 && yInRange)
        o.positionY = sy;
    // The lock covers just the store; the position was worked out on the picked copy.
    CAutoLock lock(m_lock);
    m_osd.SetOverlay(o);
    return 1;
}

// The brush is declared before the label caches, so it already exists when they are given it.
COverlayDrawer_GDI::COverlayDrawer_GDI()
    : m_hRedBrush(CreateSolidBrush(kRed)), m_hYellowPixel(CreateYellowPixel()),
      m_hYellowDC(CreateCompatibleDC(nullptr)), m_labels(kRed, m_hRedBrush), m_boxLabels(kRed, m_hRedBrush)
{
    if (m_hYellowDC && m_hYellowPixel)
        SelectObject(m_hYellowDC, m_hYellowPixel);
}

COverlayDrawer_GDI::~COverlayDrawer_GDI()
{
    DeleteObject(m_hRedBrush);
    // The DC goes before its bitmap, because GDI does not delete a bitmap still selected into a
    // DC.
    if (m_hYellowDC)
        DeleteDC(m_hYellowDC);
    if (m_hYellowPixel)
        DeleteObject(m_hYellowPixel);
    for (NumberFont* cached : {&m_boxFont, &m_markFont})
        if (cached->font)
            DeleteObject(cached->font);
}

void COverlayDrawer_GDI::Draw(HDC dc, int width, int height)
{
    // Held for the whole paint: FormatDateTime writes into the records, and the label cache relies
    // on this lock.
    CAutoLock lock(m_lock);
    std::list<OSDOverlayInfo>& overlays = m_osd.GetOverlays();
    if (overlays.empty())
        return;
    HGDIOBJ oldBrush = SelectObject(dc, m_hRedBrush);
    // Mode and colour must be set before BeginPaint, which expects them on the DC.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kRed);
    m_labels.BeginPaint(dc);
    for (OSDOverlayInfo& o : overlays) {
        if (!o.enabled || o.text.empty())
            continue;
        // The frame is sized by the stored text, which for the date/time dates from parsing, so it
        // does not change width as the time runs.
        const int box[4] = {o.positionX, o.positionY, kCharWidth * int(o.text.size()), kLabelHeight};
        RECT rect;
        PictureRectToPane(rect, box, width, height);
        m_labels.DrawFrame(dc, rect);
        // An unknown alignment gets its frame but no text.
        if (o.alignment < 0 || o.alignment > 2)
            continue;
        const char* text = o.kind == OSD_DATETIME ? o.FormatDateTime() : o.text.c_str();
        // DT_NOPREFIX paints an ampersand as it is instead of underlining the next character.
        const UINT format = DT_INTERNAL | DT_NOPREFIX | (o.alignment == 2 ? DT_RIGHT : 0);
        m_labels.DrawLabel(dc, text, rect, format);
    }
    m_labels.EndPaint();
    SelectObject(dc, oldBrush);
}
