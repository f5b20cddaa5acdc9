/*
 * Turns mouse events on a pane into edits of the region model. While the button is up, MouseDragEx
 * works out which handle of the selected region lies under the pointer; MouseDown relies on that
 * result to grab the region or search for another. While the button is down, MouseDragEx either
 * changes the grabbed region or grows a new shape, which MouseUp finishes and adds. Pane y grows
 * downward and region y upward, so each conversion between them includes a flip. Changes to the
 * model are made under m_lock, which the helpers take themselves.
 */
#include "RegionDrawer.h"

#include <algorithm>

namespace {

// Measured in region units, not pixels: in a space 704 wide shown on 352 pixels, 6 units are 3
// pixels.
const int32_t kHandleTolerance = 6;

// lo <= v < hi and the like, both sides as unsigned 32-bit values: a bound
// that falls below 0 matches no point.
bool AtMost(int32_t a, int32_t b)
{
    return uint32_t(a) <= uint32_t(b);
}
bool Below(int32_t a, int32_t b)
{
    return uint32_t(a) < uint32_t(b);
}

// (b - a) x (p - a) >= 0: p lies on the left of, or on, the directed line a->b.
bool LeftOfOrOn(const RegionPoint& a, const RegionPoint& b, const RegionPoint& p)
{
    // Widened to 64 bits before multiplying, since coordinates may reach 16777216 and their
    // products exceed 32 bits. For a (0,0), b (10,0), p (5,3) the result is 10 * 3 - 0 * 5 = 30,
    // so p is on the left.
    return int64_t(b.x - a.x) * (p.y - a.y) - int64_t(b.y - a.y) * (p.x - a.x) >= 0;
}

// Pane pixels of region coordinates a document gave: far outside the pane
// they saturate instead of overflowing the conversion.
LONG ToPixel(double v)
{
    const double limit = 1 << 24;
    // The clamp comes before the cast, because converting a double outside the range of LONG is
    // undefined.
    return LONG(v < -limit ? -limit : v > limit ? limit : v);
}

bool IsRectangleMode(int32_t displayMode)
{
    // Transparent regions count as rectangles as well; only quadrilaterals have corners that move
    // independently.
    return displayMode != REGION_DISPLAY_QUADRILATERAL;
}

// The three directed lines a moved quadrilateral corner must keep on its left.
struct CornerLines {
    // Each pair holds the start and end point index of one line.
    int lines[3][2];
};
// For each corner these are the two edges that do not touch it and the diagonal between its
// neighbours, which together keep the outline convex and counter-clockwise. With P1 (10,0) and P3
// (0,10), moving P0 to (6,6) gives -10 * 6 - 10 * -4 = -20 for the line P1 to P3, so the move is
// refused.
const CornerLines kCornerLines[4] = {
    {{{1, 3}, {2, 3}, {1, 2}}}, // P0
    {{{3, 0}, {2, 0}, {2, 3}}}, // P1
    {{{3, 0}, {3, 1}, {0, 1}}}, // P2
    {{{0, 2}, {1, 2}, {0, 1}}}, // P3
};

} // namespace

int32_t CRegionDrawer::SpaceWidth() const
{
    // The model's size pair is rows then columns in grid mode but width then height otherwise, so
    // the two swap here: 18 rows by 22 columns is a space 22 wide and 18 high.
    return m_regions.IsGridMode() ? m_regions.ColumnsOrHeight() : m_regions.RowsOrWidth();
}

int32_t CRegionDrawer::SpaceHeight() const
{
    return m_regions.IsGridMode() ? m_regions.RowsOrWidth() : m_regions.ColumnsOrHeight();
}

bool CRegionDrawer::HasGrid() const
{
    return m_regions.RowsOrWidth() > 0 && m_regions.ColumnsOrHeight() > 0;
}

RegionPoint CRegionDrawer::PaneToRegion(int x, int y, int width, int height) const
{
    // Guards the divisions below. The y result is only scaled, not flipped; callers flip it before
    // or after. That also lets DragGrabbed convert distances with this method.
    if (width <= 0 || height <= 0)
        return {0, 0};
    if (!m_regions.IsGridMode())
        return {int32_t(double(x) * SpaceWidth() / width), int32_t(double(y) * SpaceHeight() / height)};
    // A grid without rows or columns has no lines to go to.
    if (!HasGrid())
        return {0, 0};
    auto nearestLine = [](int v, double step) {
        const int32_t m = int32_t(v / step);
        return (m + 1) * step - v < v - m * step ? m + 1 : m;
    };
    return {nearestLine(x, double(width) / SpaceWidth()), nearestLine(y, double(height) / SpaceHeight())};
}

RegionPoint CRegionDrawer::RegionToPane(const RegionPoint& p, int width, int height) const
{
    if (width == 0 || height == 0 || SpaceWidth() <= 0 || SpaceHeight() <= 0)
        return {0, 0};
    // The flip to downward y happens here: in a space 576 high on a pane of 288 pixels, y 144
    // becomes 288 - 72 = 216.
    return {ToPixel(double(p.x) * width / SpaceWidth()), ToPixel(height - double(p.y) * height / SpaceHeight())};
}

RECT CRegionDrawer::RegionRectToPane(const RegionPoint& topLeft, const RegionPoint& bottomRight, int width,
                                     int height) const
{
    RECT rect = {0, 0, 0, 0};
    if (SpaceWidth() <= 0 || SpaceHeight() <= 0)
        return rect;
    const double sx = double(width) / SpaceWidth(), sy = double(height) / SpaceHeight();
    rect.left = ToPixel(topLeft.x * sx);
    rect.top = ToPixel(height - topLeft.y * sy);
    rect.right = ToPixel(bottomRight.x * sx);
    rect.bottom = ToPixel(height - bottomRight.y * sy);
    if (m_regions.IsGridMode()) {
        rect.right = std::min<LONG>(rect.right, width - 1);
        rect.top = std::max<LONG>(rect.top, 0);
        rect.bottom = std::min<LONG>(rect.bottom, height - 1);
    }
    return rect;
}

DetectionRegion CRegionDrawer::PaneRectToRegion(const RECT& r, int width, int height) const
{
    // Corners follow the P0 to P3 order. The y values are flipped before scaling: on a pane 288
    // high with a space of 576, a bottom edge at pixel 200 becomes 88 and then 176.
    return {{PaneToRegion(r.left, height - r.bottom, width, height),
             PaneToRegion(r.right, height - r.bottom, width, height),
             PaneToRegion(r.right, height - r.top, width, height),
             PaneToRegion(r.left, height - r.top, width, height)}};
}

int CRegionDrawer::HandleAt(const RegionPoint& q, const DetectionRegion& region) const
{
    const RegionPoint* p = region.pt;
    const int32_t t = kHandleTolerance;
    const int32_t mt = (p[3].x + p[2].x) / 2, ml = (p[3].y + p[0].y) / 2, mr = (p[1].y + p[2].y) / 2;
    const int32_t X = q.x, Y = q.y;
    const int32_t mode = m_regions.DisplayMode();
    // Transparent regions have no sizing handles and go straight to the inside test.
    if (mode == REGION_DISPLAY_SHELTER || mode == REGION_DISPLAY_QUADRILATERAL) {
        struct Test {
            int handle;
            bool hit;
        };
        const Test tests[] = {
            {REGION_HANDLE_TOP_LEFT,
             AtMost(p[3].x - t, X) && Below(X, p[3].x + t) && Below(p[3].y - t, Y) && AtMost(Y, p[3].y + t)},
            {REGION_HANDLE_TOP,
             AtMost(mt - t, X) && AtMost(X, mt + t) && Below(p[3].y - t, Y) && AtMost(Y, p[3].y + t)},
            {REGION_HANDLE_TOP_RIGHT,
             Below(p[2].x - t, X) && AtMost(X, p[2].x + t) && Below(p[2].y - t, Y) && AtMost(Y, p[2].y + t)},
            {REGION_HANDLE_LEFT,
             AtMost(p[3].x - t, X) && Below(X, p[3].x + t) && AtMost(ml - t, Y) && AtMost(Y, ml + t)},
            {REGION_HANDLE_RIGHT,
             Below(p[2].x - t, X) && AtMost(X, p[2].x + t) && AtMost(mr - t, Y) && AtMost(Y, mr + t)},
            {REGION_HANDLE_BOTTOM_LEFT,
             AtMost(p[0].x - t, X) && Below(X, p[0].x + t) && AtMost(p[0].y - t, Y) && Below(Y, p[0].y + t)},
            {REGION_HANDLE_BOTTOM,
             AtMost(mt - t, X) && AtMost(X, mt + t) && AtMost(p[1].y - t, Y) && Below(Y, p[1].y + t)},
            {REGION_HANDLE_BOTTOM_RIGHT,
             Below(p[1].x - t, X) && AtMost(X, p[1].x + t) && AtMost(p[1].y - t, Y) && Below(Y, p[1].y + t)},
        };
        // The first hit wins, so the table's order decides where the handles of a small region
        // overlap.
        for (const Test& test : tests)
            if (test.hit)
                return test.handle;
    }
    if (mode == REGION_DISPLAY_QUADRILATERAL) {
        // With the points counter-clockwise, the inside is the area to the left of all four edges,
        // borders included.
        for (int k = 0; k < 4; ++k)
            if (!LeftOfOrOn(p[k], p[(k + 1) % 4], q))
                return REGION_HANDLE_NONE;
        return REGION_HANDLE_INSIDE;
    }
    return p[3].x <= X && X <= p[1].x && p[1].y <= Y && Y <= p[3].y ? REGION_HANDLE_INSIDE : REGION_HANDLE_NONE;
}

int CRegionDrawer::MouseDragEx(const POINT* point, int width, int height)
{
    POINT p = *point;
    // Each axis falls back to its last position within the pane by itself, so a pointer that
    // leaves sideways still moves the shape up and down.
    if (p.x >= 0 && p.x < width)
        m_lastPoint.x = p.x;
    else
        p.x = m_lastPoint.x;
    if (p.y >= 0 && p.y <= height)
        m_lastPoint.y = p.y;
    else
        p.y = m_lastPoint.y;

    if (!m_bButtonDown) {
        m_iHandle = REGION_HANDLE_NONE;
        // Only the selected region offers handles, and in grid mode there are none to find.
        if (m_regions.m_uiCurPosIn == 0 || m_regions.IsGridMode())
            return m_iHandle;
        DetectionRegion selected;
        RegionPoint q;
        {
            CAutoLock lock(m_lock);
            // The selection can be one past the end while a new shape has not become a region, so
            // it is checked before it is used as an index.
            if (m_regions.m_uiCurPosIn > m_regions.RegionCount())
                return m_iHandle;
            selected = m_regions.Regions()[m_regions.m_uiCurPosIn - 1];
            q = PaneToRegion(p.x, p.y, width, height);
            q.y = SpaceHeight() - q.y;
        }
        m_iHandle = HandleAt(q, selected);
        return m_iHandle;
    }
    // A grabbed region takes priority over drawing, and it can be moved even while drawing is
    // disabled.
    if (m_bGrabbed) {
        DragGrabbed(p, width, height);
        return m_iHandle;
    }
    if (!m_bDrawEnabled)
        return m_iHandle;
    if (!m_bShaping) {
        CAutoLock lock(m_lock);
        // The one region a single-region document allows is replaced by the new one.
        if (m_regions.RegionCount() >= uint32_t(m_regions.m_iRegionCountLimit) && m_regions.m_iRegionCountLimit == 1)
            m_regions.ClearRegions();
        m_bShaping = 1;
        // Selects the place the new region will take once FinishShape adds it: with 3 regions
        // present, that is 4.
        m_regions.m_uiCurPosIn = m_regions.RegionCount() + 1;
    }
    GrowShape(p, width, height);
    return m_iHandle;
}

void CRegionDrawer::DragGrabbed(const POINT& point, int width, int height)
{
    // The distance is taken from the press point and applied to the region as it was when grabbed,
    // so rounding does not add up over many mouse steps.
    RegionPoint d = PaneToRegion(point.x - m_pressPoint.x, point.y - m_pressPoint.y, width, height);
    // Dragging up gives a negative pane distance but must raise region y.
    d.y = -d.y;
    DetectionRegion r = m_grabbed;
    RegionPoint* p = r.pt;
    const bool rect = IsRectangleMode(m_regions.DisplayMode());
    int movedCorner = -1;
    auto move = [&](int k) {
        p[k].x += d.x;
        p[k].y += d.y;
    };
    switch (m_iHandle) {
    case REGION_HANDLE_LEFT:
        // Edge handles act on rectangles only; on a quadrilateral they leave the region as it was
        // grabbed.
        if (rect)
            p[0].x += d.x, p[3].x += d.x;
        break;
    case REGION_HANDLE_RIGHT:
        if (rect)
            p[1].x += d.x, p[2].x += d.x;
        break;
    case REGION_HANDLE_TOP:
        if (rect)
            p[2].y += d.y, p[3].y += d.y;
        break;
    case REGION_HANDLE_BOTTOM:
        if (rect)
            p[0].y += d.y, p[1].y += d.y;
        break;
    case REGION_HANDLE_TOP_LEFT:
        move(movedCorner = 3);
        // The two neighbouring corners follow on the axis they share with the moved one, which
        // keeps the region a rectangle. The other corner cases do the same.
        if (rect)
            p[0].x = p[3].x, p[2].y = p[3].y;
        break;
    case REGION_HANDLE_BOTTOM_LEFT:
        move(movedCorner = 0);
        if (rect)
            p[3].x = p[0].x, p[1].y = p[0].y;
        break;
    case REGION_HANDLE_TOP_RIGHT:
        move(movedCorner = 2);
        if (rect)
            p[1].x = p[2].x, p[3].y = p[2].y;
        break;
    case REGION_HANDLE_BOTTOM_RIGHT:
        move(movedCorner = 1);
        if (rect)
            p[2].x = p[1].x, p[0].y = p[1].y;
        break;
    case REGION_HANDLE_INSIDE:
        for (int k = 0; k < 4; ++k)
            move(k);
        break;
    // Without a handle there is nothing to move, as after a press that has just selected another
    // region.
    default: return;
    }
    // A quadrilateral corner that would cross a line of its neighbours goes back.
    if (!rect && movedCorner >= 0) {
        for (const auto& line : kCornerLines[movedCorner].lines)
            if (!LeftOfOrOn(p[line[0]], p[line[1]], p[movedCorner])) {
                p[movedCorner].x -= d.x;
                p[movedCorner].y -= d.y;
            }
    }
    // A step that would leave the picture keeps the previous step on that axis.
    const int32_t w = SpaceWidth(), h = SpaceHeight();
    // All four x values go back together, so the region is not distorted. In a space 704 wide, a
    // region from 600 to 700 dragged by 10 would reach 710; it keeps its previous x while y still
    // follows the pointer.
    if (std::any_of(std::begin(r.pt), std::end(r.pt), [w](const RegionPoint& q) { return q.x < 0 || q.x > w; }))
        for (int k = 0; k < 4; ++k)
            p[k].x = m_working.pt[k].x;
    if (std::any_of(std::begin(r.pt), std::end(r.pt), [h](const RegionPoint& q) { return q.y < 0 || q.y > h; }))
        for (int k = 0; k < 4; ++k)
            p[k].y = m_working.pt[k].y;
    // A rectangle dragged flat or past its opposite side is not accepted; the model keeps the last
    // step that was.
    if (rect && (p[0].x >= p[2].x || p[0].y >= p[2].y))
        return;
    CAutoLock lock(m_lock);
    // The accepted step becomes the fallback for the next one, and the model is updated during the
    // drag, not at its end.
    m_working = r;
    m_regions.SetRegion(r, m_regions.m_uiCurPosIn);
}

void CRegionDrawer::GrowShape(const POINT& point, int width, int height)
{
    CAutoLock lock(m_lock);
    // Sorted by minimum and maximum, so the shape comes out the same whichever direction it is
    // drawn in.
    m_shapeRect = {std::min(m_pressPoint.x, point.x), std::min(m_pressPoint.y, point.y),
                   std::max(m_pressPoint.x, point.x), std::max(m_pressPoint.y, point.y)};
    m_working = PaneRectToRegion(m_shapeRect, width, height);
    // For this kind the cells are the content that gets written back, so they are marked while the
    // shape grows.
    if (m_regions.Kind() == REGION_DOC_MOVE_GRID)
        MarkCells(m_working);
    m_bWorkingValid = 1;
}

void CRegionDrawer::MarkCells(const DetectionRegion& shape)
{
    const int32_t rows = std::min<int32_t>(m_regions.RowsOrWidth(), CRegionConfig::GRID_ROWS);
    const int32_t columns = std::min<int32_t>(m_regions.ColumnsOrHeight(), CRegionConfig::GRID_COLUMNS);
    const int32_t nr = m_regions.RowsOrWidth();
    // Row 0 is the top of the picture, region y grows upward.
    for (int32_t i = std::max(0, nr - shape.pt[2].y); i < std::min(rows, nr - shape.pt[0].y); ++i)
        for (int32_t j = std::max(0, shape.pt[0].x); j < std::min(columns, shape.pt[2].x); ++j)
            m_regions.SetCell(i, j, 1);
}

void CRegionDrawer::FinishShape()
{
    CAutoLock lock(m_lock);
    // A shape without width or height, such as a slight movement within one grid line, adds
    // nothing, and the last existing region is selected instead.
    if (m_working.pt[0].x != m_working.pt[2].x && m_working.pt[0].y != m_working.pt[2].y)
        m_regions.AddRegion(m_working);
    else
        m_regions.m_uiCurPosIn = m_regions.RegionCount();
    m_working = {};
    m_bWorkingValid = 0;
    m_bShaping = 0;
}

void CRegionDrawer::Grab(unsigned index)
{
    CAutoLock lock(m_lock);
    // Index 0 means that nothing was hit. Nothing is grabbed then, and a following drag can start
    // a new shape.
    if (index < 1 || index > m_regions.RegionCount())
        return;
    m_regions.m_uiCurPosIn = index;
    // Two copies with different roles: m_grabbed stays the starting point for the whole drag,
    // while m_working holds the last accepted step.
    m_grabbed = m_working = m_regions.Regions()[index - 1];
    m_bGrabbed = 1;
}

int CRegionDrawer::MouseDown(const POINT* point, int width, int height)
{
    // A shape still open at this point had no button release; it is finished before the new press
    // begins.
    if (m_bShaping) {
        FinishShape();
    } else if (!m_regions.IsGridMode()) {
        if (m_iHandle == REGION_HANDLE_NONE) {
            RegionPoint q;
            unsigned hit = 0;
            {
                CAutoLock lock(m_lock);
                // Deselects first, so a press outside every region leaves none selected.
                m_regions.m_uiCurPosIn = 0;
                q = PaneToRegion(point->x, point->y, width, height);
                q.y = SpaceHeight() - q.y;
                const auto& regions = m_regions.Regions();
                for (unsigned i = 0; i < regions.size() && !hit; ++i) {
                    const RegionPoint* p = regions[i].pt;
                    // Tests the box between P0 and P2, and the loop ends at the first hit, so
                    // among overlapping regions the one with the lowest index is chosen.
                    if (p[0].x <= q.x && q.x <= p[2].x && p[0].y <= q.y && q.y <= p[2].y)
                        hit = i + 1;
                }
            }
            // The handle is still none, so this press selects the region without moving it. Its
            // handles are found by the next move with the button up.
            Grab(hit);
        } else {
            Grab(m_regions.m_uiCurPosIn);
        }
    }
    m_bButtonDown = 1;
    // The press point anchors both new shapes and drag distances; the last point starts there too,
    // so an early move outside the pane has a position to fall back on.
    m_pressPoint = m_lastPoint = *point;
    return 0;
}

int CRegionDrawer::MouseUp(const POINT*, int, int)
{
    if (m_bShaping) {
        FinishShape();
    } else if (!m_regions.IsGridMode()) {
        m_bGrabbed = 0;
        m_grabbed = {};
    }
    {
        CAutoLock lock(m_lock);
        // AddRegion refuses a shape at the limit, which leaves the selection one past the end: 5
        // with 4 regions goes back to 4.
        m_regions.m_uiCurPosIn = std::min(m_regions.m_uiCurPosIn, m_regions.RegionCount());
    }
    m_bButtonDown = 0;
    return 0;
}

int CRegionDrawer::MouseDrag(const POINT*, int, int)
{
    return 0;
}

const char* CRegionDrawer::GetRegionXml()
{
    // An unfinished shape is completed first so that it appears in the document. This comes before
    // the lock because MouseUp takes it itself.
    if (m_bShaping) {
        const POINT last = m_lastPoint;
        MouseUp(&last, 1, 1);
    }
    CAutoLock lock(m_lock);
    // The returned text belongs to the model and is no longer covered by the lock once this
    // returns.
    return m_regions.BuildXml();
}

int CRegionDrawer::SetRegionXml(const char* xml)
{
    CAutoLock lock(m_lock);
    return m_regions.ParseXml(xml);
}

int CRegionDrawer::ClearRegion()
{
    CAutoLock lock(m_lock);
    m_regions.ClearRegions();
    m_bWorkingValid = 0;
    // Ends a drag in progress, which would otherwise go on computing steps for a region that is
    // gone.
    m_bGrabbed = 0;
    return 0;
}

int CRegionDrawer::SetDrawStatus(uint8_t enable)
{
    m_bDrawEnabled = enable;
    // Forgets the last handle, so the next press searches for a region afresh.
    m_iHandle = REGION_HANDLE_NONE;
    return 0;
}

void CRegionDrawer::FillGrid()
{
    CAutoLock lock(m_lock);
    // Only this kind writes its cells back; the others carry region lists.
    if (m_regions.Kind() != REGION_DOC_MOVE_GRID)
        return;
    for (int i = 0; i < m_regions.RowsOrWidth() && i < CRegionConfig::GRID_ROWS; ++i)
        for (int j = 0; j < m_regions.ColumnsOrHeight() && j < CRegionConfig::GRID_COLUMNS; ++j)
            m_regions.SetCell(i, j, 1);
}
