// The overlay painter's fish-eye boxes: placing, selecting, picking and
// dragging them, and their GDI painting.
#include <cstdint>

#include "OverlayDrawer.h"

namespace {

const int kBoxSize = 32; // pane pixels
const int kHalfBox = kBoxSize / 2;
const int kDefaultWidth = 352, kDefaultHeight = 288;
const int32_t kSequenceWrap = 0xFFFFFF;
const COLORREF kRed = RGB(255, 0, 0);
const BYTE kBoxAlpha = 50; // the yellow's opacity out of 255

bool IsBoxId(int id)
{
    return id >= 1 && id <= 9;
}

void DefaultSize(int& width, int& height)
{
    // not needed
    if (width < 1 || height < 1)
        width = kDefaultWidth, height = kDefaultHeight;
}

// Keeps half a box from every edge of the pane.
void ClampCentre(float& x, float& y, int width, int height)
{
    DefaultSize(width, height);
    // In a pane 320 wide, hx is 16 / 320 = 0.05, so x stays within 0.05 to 0.95.
    const float hx = float(kHalfBox) / float(width), hy = float(kHalfBox) / float(height);
    if (x < hx)
        x = hx;
    else if (x > 1.0f - hx)
        x = 1.0f - hx;
    if (y < hy)
        y = hy;
    else if (y > 1.0f - hy)
        y = 1.0f - hy;
}

// Skips 0 on wrapping, since CFishBoxList::SetBox takes a trace of 0 as no number and keeps the
// stored one: 0xFFFFFF is followed by 1.
int32_t NextTrace(int32_t value)
{
    return (value == kSequenceWrap ? 0 : value) + 1;
}

// Here 0 is a real number and -1 means none, so a box without one starts at 0, and 0xFFFFFF wraps
// to 0.
int32_t NextPoint(int32_t value)
{
    return value == kSequenceWrap ? 0 : value + 1;
}

// A font size scaled to the target, or as it is for a target of 1.
int ScaledFontSize(int size, int target, int pane)
{
    // Multiplies before dividing, as the integer quotient alone would lose the ratio: 20 for a
    // target of 432 on a pane of 288 gives 30.
    return target == 1 || pane == 0 ? size : size * target / pane;
}

} // namespace

std::list<FishBoxInfo> COverlayDrawer::SnapshotFishBoxes()
{
    // The list is copied under the lock, so callers can walk the copy and store boxes meanwhile
    // without disturbing their iterators.
    CAutoLock lock(m_lock);
    return m_fishBoxes.GetBoxes();
}

void COverlayDrawer::StoreFishBox(const FishBoxInfo& box)
{
    CAutoLock lock(m_lock);
    m_fishBoxes.SetBox(box);
}

// Applies `change` to a copy of the first box with this id, with the lock released, and stores the
// copy. Returns false for an id outside 1 to 9 or one not in the list; `change` is then not
// called.
bool COverlayDrawer::UpdateFishBox(int id, const std::function<void(FishBoxInfo&)>& change)
{
    if (!IsBoxId(id))
        return false;
    for (FishBoxInfo box : SnapshotFishBoxes()) {
        if (box.id != id)
            continue;
        change(box);
        StoreFishBox(box);
        return true;
    }
    return false;
}

void COverlayDrawer::AddOneFishEyeBox(int id, float x, float y, float zoom, bool shown, int width, int height,
                                      bool clamp)
{
    // A new FishBoxInfo carries trace 0 and point -1, so adding an id again replaces its position,
    // zoom and size but keeps the sequence numbers already stored.
    FishBoxInfo box;
    box.id = id > 0 ? id : 0;
    box.shown = shown ? 1 : 0;
    box.x = x, box.y = y, box.zoom = zoom;
    if (clamp)
        ClampCentre(box.x, box.y, width, height);
    StoreFishBox(box);
}

// Shows the box of this id and hides the others, unlike ShowFishBox, which leaves them as they
// are. Every box is also clamped to the pane and given the list's resolution.
void COverlayDrawer::SelectFishBox(int id, int width, int height)
{
    int32_t resolutionWidth, resolutionHeight;
    {
        CAutoLock lock(m_lock);
        resolutionWidth = m_fishBoxes.GetResolutionWidth();
        resolutionHeight = m_fishBoxes.GetResolutionHeight();
    }
    for (FishBoxInfo box : SnapshotFishBoxes()) {
        if (box.id == id)
            m_currentBox = box;
        ClampCentre(box.x, box.y, width, height);
        box.shown = box.id == id ? 1 : 0;
        box.width = resolutionWidth, box.height = resolutionHeight;
        StoreFishBox(box);
    }
}

void COverlayDrawer::ShowFishBox(int id, int width, int height)
{
    UpdateFishBox(id, [&](FishBoxInfo& box) {
        ClampCentre(box.x, box.y, width, height);
        box.shown = 1;
        box.width = 704, box.height = 576;
    });
}

void COverlayDrawer::SetFishBoxZoom(int id, float zoom)
{
    UpdateFishBox(id, [&](FishBoxInfo& box) {
        box.zoom = zoom;
        box.width = 704, box.height = 576;
    });
}

void COverlayDrawer::MoveFishBox(int id, const float pos[2], int width, int height)
{
    UpdateFishBox(id, [&](FishBoxInfo& box) {
        box.x = pos[0], box.y = pos[1];
        ClampCentre(box.x, box.y, width, height);
    });
}

void COverlayDrawer::SetFishBoxPos(int id, const float pos[2], float zoom, int width, int height)
{
    UpdateFishBox(id, [&](FishBoxInfo& box) {
        box.x = pos[0], box.y = pos[1];
        ClampCentre(box.x, box.y, width, height);
        box.zoom = zoom;
    });
}

float COverlayDrawer::GetFishBoxZoom(int id)
{
    if (IsBoxId(id))
        for (const FishBoxInfo& box : SnapshotFishBoxes())
            if (box.id == id)
                return box.zoom;
    return 0.5f;
}

void COverlayDrawer::GetFishBoxPos(int id, float pos[2])
{
    pos[0] = pos[1] = 0.0f;
    if (IsBoxId(id))
        for (const FishBoxInfo& box : SnapshotFishBoxes())
            if (box.id == id) {
                pos[0] = box.x, pos[1] = box.y;
                return;
            }
}

int COverlayDrawer::ClearFishBoxes()
{
    CAutoLock lock(m_lock);
    m_fishBoxes.Clear();
    return 0;
}

// Looks for a shown box under the point and, on a hit, returns 1 and opens a drag, which
// GetDragFishBoxPos, DragCurFishBox and StepFishBoxSequence require. An earlier drag ends first,
// even when nothing is hit.
int COverlayDrawer::PickFishBox(const POINT* point, int width, int height)
{
    m_bBoxDragging = 0;
    if (width <= 0 || height <= 0)
        return 0;
    float p[2];
    PaneToFraction(p, point, width, height);
    const float hx = float(kHalfBox) / float(width), hy = float(kHalfBox) / float(height);
    const std::list<FishBoxInfo> boxes = SnapshotFishBoxes();
    // Boxes are painted from the front of the list, so going backwards finds the topmost of
    // overlapping ones first.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        const FishBoxInfo& box = *it;
        if (box.shown != 1 || !(box.x - hx < p[0] && p[0] < box.x + hx && box.y - hy < p[1] && p[1] < box.y + hy))
            continue;
        m_currentBox = box;
        m_bBoxDragging = 1;
        m_pressPoint = *point;
        const float centre[2] = {box.x, box.y};
        FractionToPane(m_dragOrigin, centre, width, height);
        return 1;
    }
    return 0;
}

void COverlayDrawer::GetDragFishBoxPos(float pos[2], const POINT* point, int width, int height)
{
    pos[0] = pos[1] = 0.0f;
    if (!m_bBoxDragging)
        return;
    // Moves the centre by the pointer's travel since the press, so a box grabbed off centre does
    // not jump: origin 100, press 105 and pointer 125 give 120. The result is not clamped here;
    // DragCurFishBox does that.
    const POINT moved = {m_dragOrigin.x + point->x - m_pressPoint.x, m_dragOrigin.y + point->y - m_pressPoint.y};
    PaneToFraction(pos, &moved, width, height);
}

void COverlayDrawer::DragCurFishBox(const float pos[2], int width, int height)
{
    if (!m_bBoxDragging)
        return;
    m_currentBox.x = pos[0], m_currentBox.y = pos[1];
    ClampCentre(m_currentBox.x, m_currentBox.y, width, height);
    // A number of -1 becomes 0 here, so SetBox stores it instead of keeping the old one.
    m_currentBox.pointSequence = NextPoint(m_currentBox.pointSequence);
    StoreFishBox(m_currentBox);
}

void COverlayDrawer::SetCurFishBoxPos(const float pos[2], int width, int height)
{
    m_currentBox.x = pos[0], m_currentBox.y = pos[1];
    ClampCentre(m_currentBox.x, m_currentBox.y, width, height);
    StoreFishBox(m_currentBox);
}

void COverlayDrawer::StepFishBoxSequence(int action, int kind, int value)
{
    if (!m_bBoxDragging)
        return;
    if (action == 2)
        m_currentBox.traceSequence = NextTrace(m_currentBox.traceSequence);
    switch (kind) {
    case 0: m_currentBox.pointSequence = 0; break;
    case 1: m_currentBox.pointSequence = value; break;
    case 2: m_currentBox.pointSequence = NextPoint(m_currentBox.pointSequence); break;
    default: break;
    }
    StoreFishBox(m_currentBox);
}

void COverlayDrawer::GetCurFishBoxPos(float pos[2]) const
{
    pos[0] = m_currentBox.x, pos[1] = m_currentBox.y;
}

// Rebases m_dragOrigin, to which GetDragFishBoxPos adds the pointer's travel, on the current box's
// centre; m_pressPoint stays as it is.
void COverlayDrawer::SyncCurFishBoxPos(int width, int height)
{
    const float centre[2] = {m_currentBox.x, m_currentBox.y};
    FractionToPane(m_dragOrigin, centre, width, height);
}

// ---- painting ---------------------------------------------------------------------

HFONT COverlayDrawer_GDI::NumberFontOf(NumberFont& cached, int height, int width)
{
    if (cached.font && cached.height == height && cached.width == width)
        return cached.font;
    if (cached.font)
        DeleteObject(cached.font);
    cached.font = CreateFontA(height, width, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DECORATIVE, nullptr);
    cached.height = height, cached.width = width;
    return cached.font;
}

HBITMAP COverlayDrawer_GDI::CreateYellowPixel()
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits)
        *static_cast<uint32_t*>(bits) = 0x00FFFF00; // red and green full, no blue
    return bitmap;
}

void COverlayDrawer_GDI::DrawFishBoxes(HDC dc, int targetWidth, int targetHeight, int width, int height)
{
    // Held for the whole painting, as `boxes` refers to the live list rather than a copy.
    CAutoLock lock(m_lock);
    const std::list<FishBoxInfo>& boxes = m_fishBoxes.GetBoxes();
    if (boxes.empty())
        return;
    const bool unscaled = targetWidth == 1 && targetHeight == 1;
    HFONT font = NumberFontOf(m_boxFont, unscaled ? 20 : ScaledFontSize(20, targetHeight, height),
                              unscaled ? 10 : ScaledFontSize(10, targetWidth, width));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldFont = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, kRed);
    // The last 0 ignores the source's alpha byte; the constant 50 of 255 alone mixes in about a
    // fifth of the source.
    const BLENDFUNCTION blend = {AC_SRC_OVER, 0, kBoxAlpha, 0};
    // Comes after the font, mode and colour are set, because CLabelCache checks them here and
    // draws without its cache if they do not suit.
    m_boxLabels.BeginPaint(dc);
    for (const FishBoxInfo& box : boxes) {
        if (!box.shown)
            continue;
        const float shape[4] = {box.x, box.y, float(kBoxSize), float(kBoxSize)};
        RECT rect;
        FishBoxToPaneRect(rect, shape, targetWidth, targetHeight, width, height);
        if (m_hYellowDC && rect.right > rect.left && rect.bottom > rect.top)
            AlphaBlend(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, m_hYellowDC, 0, 0, 1, 1,
                       blend);
        char number[16];
        wsprintfA(number, "%d", box.id);
        m_boxLabels.DrawLabel(dc, number, rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    // Drops the cached labels that no box used in this pass, such as those of boxes now hidden.
    m_boxLabels.EndPaint();
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBrush);
}

// Paints a single red number in the pane's top left corner, without the yellow or the label cache;
// the id need not be in the list.
void COverlayDrawer_GDI::DrawFishBoxNumber(HDC dc, int targetWidth, int targetHeight, int width, int height, int id)
{
    if (!IsBoxId(id) || width <= 0 || height <= 0)
        return;
    CAutoLock lock(m_lock);
    const bool unscaled = targetWidth == 1;
    HFONT font = NumberFontOf(m_markFont, unscaled ? 30 : ScaledFontSize(30, targetHeight, height),
                              unscaled ? 20 : ScaledFontSize(20, targetWidth, width));
    HGDIOBJ oldFont = SelectObject(dc, font);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, kRed);
    // The centre lies 16 pixels from the left and top edges, so the 32-pixel box starts at the
    // corner.
    const float shape[4] = {float(kHalfBox) / float(width), float(kHalfBox) / float(height), float(kBoxSize),
                            float(kBoxSize)};
    RECT rect;
    FishBoxToPaneRect(rect, shape, targetWidth, targetHeight, width, height);
    char number[16];
    wsprintfA(number, "%d", id);
    DrawTextA(dc, number, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}
