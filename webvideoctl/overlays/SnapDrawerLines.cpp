// The line side of the rule drawer: break-line drawing, line picks and moves,
// counting and parking marks, the ruler, the search region, the snap points
// and the people-counting values.
#include <cmath>
#include <cstring>

#include "SnapDrawer.h"
#include "SnapHitTest.h"

namespace {

// Bounds, in fractions of the picture, for points being moved: line ends and single break-line
// points use the kMove pair, a break line moved as a whole the slightly wider kBreak pair, and the
// ruler's left end the kRuler pair.
constexpr float kMoveLow = 0.00001f;
constexpr float kMoveHigh = 0.99999f;
constexpr float kBreakLow = 1e-6f;
constexpr float kBreakHigh = 0.999999f;
constexpr float kRulerLow = 0.001f;
constexpr float kRulerHigh = 0.996f;

// Both bounds are inclusive. A NaN fails the comparisons, so a move that yields one is refused
// like a point outside the picture.
bool InRange(float v, float low, float high)
{
    return v >= low && v <= high;
}

bool InRange(const SnapFloatPoint& p, float low, float high)
{
    return InRange(p.fX, low, high) && InRange(p.fY, low, high);
}

SnapFloatPoint Plus(const SnapFloatPoint& a, float dx, float dy)
{
    return {a.fX + dx, a.fY + dy};
}

// The length is in fractions, not pixels: a line across the full width and one down the full
// height both measure 1, whatever the shape of the picture.
float LengthOf(const SnapLineInfo& line)
{
    float dx = line.stEndPos.fX - line.stStartPos.fX, dy = line.stEndPos.fY - line.stStartPos.fY;
    return std::sqrt(dx * dx + dy * dy);
}

// The length of the picked line a mark slides along; 0 when the drag moves no
// mark (no line picked, no movement, or a line without length).
float MarkTrack(const SnapLineInfo& line, const SnapFloatPoint& d)
{
    if (!line.bLineSelected || line.iId <= 0 || (std::fabs(d.fX) <= 1e-6f && std::fabs(d.fY) <= 1e-6f))
        return 0.0f;
    // The floor of 1e-6 keeps AlongLine from dividing by nearly zero.
    const float length = LengthOf(line);
    return length > 1e-6f ? length : 0.0f;
}

// The drag's movement along the line, from its start towards its end.
float AlongLine(const SnapLineInfo& line, const SnapFloatPoint& d, float length)
{
    // A dot product with the line's direction, so movement across the line counts for nothing. For
    // a line from (0.2, 0.5) to (0.6, 0.5) and a drag of (0.1, 0.3) it is (0.1 * 0.4 + 0.3 * 0) /
    // 0.4 = 0.1.
    return (d.fX * (line.stEndPos.fX - line.stStartPos.fX) + d.fY * (line.stEndPos.fY - line.stStartPos.fY)) / length;
}

} // namespace

// Edits are made on the working copy m_curLine; they reach the painter when the copy is handed to
// the list here.
void CSnapDrawer::StoreCurLine()
{
    CAutoLock hold(m_lock);
    m_lineList.AddLine(m_curLine);
}

// Reads the list's record, not the working copy m_curLine, which GetEditLine returns.
void CSnapDrawer::GetCurSnapLine(SnapLineInfo* out)
{
    CAutoLock hold(m_lock);
    *out = m_lineList.GetSelectedLine();
}

bool CSnapDrawer::HasCurLine()
{
    SnapLineInfo c;
    GetCurSnapLine(&c);
    return c.iLineTypeEx == SNAP_LINE_BREAK && c.iId > 0;
}

const char* CSnapDrawer::GetSnapLineXml()
{
    CAutoLock hold(m_lock);
    return m_lineList.BuildXml();
}

void CSnapDrawer::GetEditLine(SnapLineInfo* out)
{
    *out = m_curLine;
}

int CSnapDrawer::SetSnapLineXml(const char* xml)
{
    // Editing mode is set before parsing, so it also holds after a failed parse unless the list
    // still has an unfinished break line selected.
    m_iEditMode = 1;
    int result;
    {
        CAutoLock hold(m_lock);
        result = m_lineList.ParseXml(xml);
    }
    SnapLineInfo c;
    GetCurSnapLine(&c);
    // An unfinished break line is handed over to be drawn with the mouse.
    if (c.iLineTypeEx == SNAP_LINE_BREAK && c.iId > 0 && !c.bIsClosed) {
        // Mode 0 is what lets AddPointToCurLine accept clicks, and m_curLine is the record it
        // extends; both must be set for drawing to go on.
        m_iEditMode = 0;
        m_curLine = c;
    }
    return result;
}

int CSnapDrawer::ClearSnapLines()
{
    CAutoLock hold(m_lock);
    m_lineList.Clear();
    return 0;
}

void CSnapDrawer::DeselectLines()
{
    // The flag is cleared in the working copy as well as in the list, because MoveCurLine tests
    // the copy and would otherwise go on moving a deselected line.
    m_curLine.bLineSelected = 0;
    m_curLine.iSelCountMark = -1;
    m_lineList.DeselectAll();
}

// True means the click was used up by the line being drawn, even if it only closed it. With room
// for three points, the first two clicks leave the line open; the third stores its point and
// closes it.
bool CSnapDrawer::AddPointToCurLine(const SnapFloatPoint& p)
{
    if (m_iEditMode == 1 || m_curLine.iLineTypeEx != SNAP_LINE_BREAK || m_curLine.bIsClosed || m_curLine.iId <= 0)
        return false;
    SnapLineInfo& line = m_curLine;
    const int n = line.iPointNum, max = line.PointCapacity();
    // Stays true when the line is already full, so such a click closes the line without storing a
    // point.
    bool close = true;
    if (n >= 0 && n < max) {
        line.stPointList[n] = p;
        (n == 0 ? line.stStartPos : line.stEndPos) = p;
        line.iPointNum = n + 1;
        close = line.iPointNum >= max;
    }
    if (close) {
        // Closing ends the drawing: editing mode makes the next click pick lines instead of adding
        // points.
        line.bIsClosed = 1;
        m_bDrawIdle = 1;
        m_iEditMode = 1;
    } else {
        m_bDrawIdle = 0;
    }
    StoreCurLine();
    return true;
}

// Works on the list's selected line and needs at least two points; with fewer it returns false and
// drawing mode stays on. The drawer counts as idle in either case.
bool CSnapDrawer::FinishCurLine()
{
    m_bDrawIdle = 1;
    if (m_iEditMode == 1)
        return false;
    SnapLineInfo c;
    GetCurSnapLine(&c);
    if (c.iLineTypeEx != SNAP_LINE_BREAK || c.bIsClosed || c.iId <= 0 || c.iPointNum <= 1)
        return false;
    m_iEditMode = 1;
    c.bIsClosed = 1;
    c.bLineSelected = 0;
    CAutoLock hold(m_lock);
    m_lineList.AddLine(c);
    return true;
}

// A click first goes to the line being drawn. Otherwise lines are tested in list order and the
// first hit wins. The tests run on a copy of the list, so the lock is not held meanwhile, and the
// picked record goes back through StoreCurLine.
bool CSnapDrawer::MouseDown_Line(const POINT* point, int w, int h)
{
    m_bDragging = 0;
    std::list<SnapLineInfo> lines;
    {
        CAutoLock hold(m_lock);
        lines = m_lineList.GetLineListCopy();
    }
    m_iLineDragKind = -1;
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    if (AddPointToCurLine(p))
        return false;

    for (SnapLineInfo& line : lines) {
        bool countMark = false;
        int parkingMark = -1;
        // A visible mark is tested before its line, since it lies along the line and a press there
        // should resize the mark rather than move the line.
        if (line.iLineTypeEx == SNAP_LINE_COUNTING && line.bPDCShowMark) {
            int m = MarkHitTest(p, w, h, line.stCountLine1);
            line.iSelCountMark = m != -1 ? 0 : -1;
            m_iLineDragKind = m;
            countMark = m != -1;
        } else if (line.iLineTypeEx == SNAP_LINE_PARKING && line.bParkingNoShow) {
            line.iSelParkingMark = -1;
            for (int k = 0; k < line.iParkingNum && k < kParkingMarks; ++k) {
                int m = MarkHitTest(p, w, h, line.stParkingNearLine[k]);
                if (m != -1) {
                    line.iSelParkingMark = k;
                    m_iLineDragKind = m;
                    parkingMark = k;
                    break;
                }
            }
        }
        bool picked = countMark || parkingMark >= 0;
        if (!picked && (line.iLineTypeEx == SNAP_LINE_COUNTING || line.iLineTypeEx == SNAP_LINE_PARKING)) {
            // Their marks missed: the two-point line decides, whatever iEditType says.
            m_iLineDragKind = LineHitTest(line, p, w, h);
            picked = m_iLineDragKind != -1;
        } else if (!picked) {
            int o = LineHitTest(line, p, w, h);
            // Edit type 2 cannot be picked. Type 1 can be moved only as a whole (hit 0), so hits
            // on its ends or points are dropped.
            if (o >= 0 && (line.iEditType == 2 || (o > 0 && line.iEditType == 1)))
                o = -1;
            m_iLineDragKind = o;
            if (o == 3)
                m_iHitPoint = BreakPointHit(line, p);
            picked = o != -1;
        }
        if (!picked)
            continue;
        m_curLine = line;
        m_curLine.bLineSelected = 1;
        // The press position and both ends are kept because a drag is measured from the press, not
        // from the previous mouse message.
        m_stDownPos = p;
        m_bDragging = 1;
        m_stDownStart = line.stStartPos;
        m_stDownEnd = line.stEndPos;
        m_stLastDelta = SnapFloatPoint();
        // Half the width at the press; MoveCountMark doubles it again and adds the drag.
        if (countMark)
            m_fHalfCountWidth = line.fCountWidth * 0.5f;
        if (parkingMark >= 0)
            m_fHalfParkingWidth = line.fParkingWidth[parkingMark] * 0.5f;
        break;
    }
    if (m_iLineDragKind != -1)
        StoreCurLine();
    return m_bDragging != 0;
}

void CSnapDrawer::MouseDrag_Line(const POINT* point, int w, int h)
{
    if (m_iEditMode == 0) {
        // While drawing, a move just updates the end of the rubber band. The lock is needed
        // because painting reads m_ptMove under it.
        CAutoLock hold(m_lock);
        m_ptMove = *point;
        return;
    }
    if (!m_bDragging)
        return;
    SnapFloatPoint c;
    PixelToFraction(&c, point, w, h);
    const SnapFloatPoint d = {c.fX - m_stDownPos.fX, c.fY - m_stDownPos.fY};
    if (m_curLine.iLineTypeEx == SNAP_LINE_COUNTING) {
        // Marks are brought up to date with the line before the drag is applied to them or to the
        // line.
        ComputeCountMarks(m_curLine);
        if (m_curLine.iSelCountMark != -1) {
            MoveCountMark(d);
            return;
        }
    } else if (m_curLine.iLineTypeEx == SNAP_LINE_PARKING) {
        for (int k = 0; k < m_curLine.iParkingNum && k < kParkingMarks; ++k)
            ComputeParkingMarks(m_curLine, k);
        if (m_curLine.iSelParkingMark != -1) {
            MoveParkingMark(d, m_curLine.iSelParkingMark);
            return;
        }
    }
    MoveCurLine(m_iLineDragKind, d.fX, d.fY);
}

void CSnapDrawer::MoveCountMark(const SnapFloatPoint& d)
{
    SnapLineInfo& line = m_curLine;
    const float length = MarkTrack(line, d);
    if (length == 0.0f)
        return;
    const SnapFloatPoint& s = line.stStartPos;
    const SnapFloatPoint& e = line.stEndPos;
    float t = s.fX != e.fX ? AlongLine(line, d, length) : d.fY;
    // The sign is turned for a line drawn right to left, so dragging to the right widens the mark
    // in both cases. From x 0.8 to 0.2, a drag of 0.05 to the right gives t = -0.05 and adds 0.05.
    // On a vertical line, dragging down widens it.
    float u = (s.fX <= e.fX ? t : -t) + 2.0f * m_fHalfCountWidth;
    // The width must stay below the line's length; a refused step leaves the last accepted width
    // in place.
    if (u < 1e-6f || !(u < length))
        return;
    line.fCountWidth = u;
    ComputeCountMarks(line);
    m_lineList.AddLine(line);
}

void CSnapDrawer::MoveParkingMark(const SnapFloatPoint& d, int k)
{
    SnapLineInfo& line = m_curLine;
    const float length = MarkTrack(line, d);
    if (k < 0 || k >= kParkingMarks || length == 0.0f)
        return;
    // Unlike the counting mark, no sign is turned here: movement towards the line's end widens the
    // mark, whichever way the line was drawn.
    float u = AlongLine(line, d, length) + 2.0f * m_fHalfParkingWidth;
    if (u < 1e-6f || !(length > u))
        return;
    line.fParkingWidth[k] = u;
    ComputeParkingMarks(line, k);
    m_lineList.AddLine(line);
}

// dx and dy are the total movement since the press. Ends of two-point lines are set from their
// press positions; break-line points have none saved, so they move by the difference from
// m_stLastDelta. Totals of 0.10 and then 0.13 move them by 0.03 the second time.
int CSnapDrawer::MoveCurLine(int kind, float dx, float dy)
{
    SnapLineInfo& line = m_curLine;
    if (!line.bLineSelected || line.iId < 1 || line.iEditType == 2 || (line.iEditType == 1 && kind > 0))
        return -1;
    if (kind == 1) {
        SnapFloatPoint s = Plus(m_stDownStart, dx, dy);
        if (!InRange(s, kMoveLow, kMoveHigh) || !InRange(m_stDownEnd, kMoveLow, kMoveHigh))
            return -1;
        line.stStartPos = ClampStart(s);
    } else if (kind == 2) {
        SnapFloatPoint e = Plus(m_stDownEnd, dx, dy);
        if (!InRange(m_stDownStart, kMoveLow, kMoveHigh) || !InRange(e, kMoveLow, kMoveHigh))
            return -1;
        line.stEndPos = ClampEnd(e);
    } else if (kind == 3) {
        const int k = m_iHitPoint;
        SnapFloatPoint q = Plus(line.PointAt(k), dx - m_stLastDelta.fX, dy - m_stLastDelta.fY);
        // A refused step returns before m_stLastDelta changes, so the next accepted one includes
        // the movement missed here.
        if (!InRange(q, kMoveLow, kMoveHigh))
            return -1;
        if (k >= 0 && k < line.PointCapacity())
            line.stPointList[k] = q;
    } else if (line.iLineTypeEx == SNAP_LINE_BREAK) {
        const float mx = dx - m_stLastDelta.fX, my = dy - m_stLastDelta.fY;
        const int n = line.iPointNum < kSnapLinePoints ? line.iPointNum : kSnapLinePoints;
        bool inside = true;
        // The points are checked in a pass of their own before the first one moves; stopping
        // halfway would bend the line.
        for (int i = 0; i < n; ++i)
            inside = inside && InRange(Plus(line.stPointList[i], mx, my), kBreakLow, kBreakHigh);
        for (int i = 0; inside && i < n; ++i)
            line.stPointList[i] = Plus(line.stPointList[i], mx, my);
    } else {
        // Each axis on its own: against an edge the line keeps sliding along it.
        const auto axis = [&](float down0, float down1, float& delta, float last) {
            // With x ends at 0.2 and 0.7 and a last accepted dx of 0.25, a dx of 0.35 would put
            // the right end at 1.05, so 0.25 is kept while dy may still change.
            if (!InRange(down0 + delta, kMoveLow, kMoveHigh) || !InRange(down1 + delta, kMoveLow, kMoveHigh))
                delta = last;
        };
        axis(m_stDownStart.fX, m_stDownEnd.fX, dx, m_stLastDelta.fX);
        axis(m_stDownStart.fY, m_stDownEnd.fY, dy, m_stLastDelta.fY);
        line.stStartPos = ClampStart(Plus(m_stDownStart, dx, dy));
        line.stEndPos = ClampEnd(Plus(m_stDownEnd, dx, dy));
    }
    m_stLastDelta = {dx, dy};
    StoreCurLine();
    return 0;
}

void CSnapDrawer::MouseUp_Line(const POINT*, int, int)
{
    // A press that hit nothing clears the selection, except while the selected break line is
    // unfinished: its clicks also leave the kind at -1, and deselecting would end the drawing.
    if (m_iLineDragKind == -1) {
        SnapLineInfo c;
        GetCurSnapLine(&c);
        if (c.bIsClosed || c.iLineTypeEx != SNAP_LINE_BREAK)
            DeselectLines();
    }
    if (m_bDragging) {
        m_bDragging = 0;
        m_iLineDragKind = -1;
    }
}

// ---- The ruler --------------------------------------------------------------

bool CSnapDrawer::EnableRuler(int segments, int picWidth, int picHeight)
{
    if (segments == 0 || picWidth == 0 || picHeight == 0)
        return false;
    CAutoLock hold(m_lock);
    m_iRulerSegments = segments;
    m_iRulerPicWidth = picWidth;
    m_iRulerPicHeight = picHeight;
    m_bRulerOn = 1;
    return true;
}

void CSnapDrawer::DisableRuler()
{
    m_bRulerOn = 0;
}

bool CSnapDrawer::MouseDown_Ruler(const POINT* point, int w, int h)
{
    SnapLineInfo ruler;
    // A segment stands for 50 picture pixels, so 8 segments on a picture 1024 wide span 50 / 1024
    // * 8 = 0.390625 of its width.
    const double length = 50.0 / double(unsigned(m_iRulerPicWidth)) * double(unsigned(m_iRulerSegments));
    ruler.SetStartEndPos(m_stRulerPos, {float(m_stRulerPos.fX + length), m_stRulerPos.fY});
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    if (LineHitTest(ruler, p, w, h) == -1)
        return false;
    m_bDragging = 1;
    m_ptDown = *point;
    // The ruler's own pixel position is kept beside the mouse's, so a drag shifts it by the
    // mouse's movement instead of making it jump to the cursor.
    FractionToPixel(&m_ptRulerDown, &m_stRulerPos, unsigned(w), unsigned(h));
    return true;
}

void CSnapDrawer::MouseDrag_Ruler(const POINT* point, int w, int h)
{
    if (!m_bDragging)
        return;
    POINT moved = {m_ptRulerDown.x + point->x - m_ptDown.x, m_ptRulerDown.y + point->y - m_ptDown.y};
    SnapFloatPoint f;
    PixelToFraction(&f, &moved, w, h);
    // Just the left end is checked; the ruler may run past the right edge. A position out of range
    // is dropped and the last good one stays.
    if (!InRange(f, kRulerLow, kRulerHigh))
        return;
    CAutoLock hold(m_lock);
    m_stRulerPos = f;
}

bool CSnapDrawer::MouseUp_Ruler(const POINT*, int, int)
{
    bool dragging = m_bDragging != 0;
    m_bDragging = 0;
    return dragging;
}

// ---- People counting --------------------------------------------------------

void CSnapDrawer::AdditionFunc(const void* data, int length)
{
    if (!data || length <= 0)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // At most 64 bytes are read and an incomplete last value is ignored: 10 bytes give 2 values.
    // Entries beyond the count keep what they had.
    const int count = (length < 64 ? length : 64) / 4;
    CAutoLock hold(m_lock);
    for (int i = 0; i < count; ++i) {
        const unsigned char* b = bytes + 4 * i;
        // Put together byte by byte, so neither the alignment of the data nor the byte order of
        // the machine matters. A value of 250 becomes 0.25.
        uint32_t value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        m_fPDCParallelLineList[i] = float(value) * 0.001f;
    }
}

// ---- Search region and snap points --------------------------------------------

void CSnapDrawer::SetSearchRegionType(int type)
{
    m_searchRegion.SetRegionType(type);
}

void CSnapDrawer::MouseDown_SearchRegion(const POINT* point, int w, int h)
{
    m_ptRegionClick = *point;
    // One lock covers the clearing and the new point, so a paint cannot catch the region empty in
    // between. With a type of 4, the fifth click drops the four points and starts again with its
    // own.
    CAutoLock hold(m_lock);
    // A completed region is replaced by the new one.
    if (m_searchRegion.GetPointCount() >= m_searchRegion.GetRegionType())
        m_searchRegion.Clear();
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    m_searchRegion.AddPoint(p);
}

void CSnapDrawer::MouseUp_SearchRegion(const POINT*, int, int) {}

int CSnapDrawer::ClearSearchRegion()
{
    CAutoLock hold(m_lock);
    m_searchRegion.Clear();
    return 0;
}

int CSnapDrawer::GetSearchRegionPointCount()
{
    return m_searchRegion.GetPointCount();
}

const char* CSnapDrawer::GetSearchRegionXml()
{
    CAutoLock hold(m_lock);
    return m_searchRegion.BuildXml();
}

bool CSnapDrawer::MouseDown_SnapPoint(const POINT* point, int w, int h)
{
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    CAutoLock hold(m_lock);
    return m_snapPoints.PlacePoint(p);
}

int CSnapDrawer::SetSnapPointXml(const char* xml)
{
    CAutoLock hold(m_lock);
    return m_snapPoints.ParseXml(xml);
}

void CSnapDrawer::ClearSnapPoints()
{
    CAutoLock hold(m_lock);
    m_snapPoints.Clear();
}

const char* CSnapDrawer::GetSnapPointXml()
{
    CAutoLock hold(m_lock);
    return m_snapPoints.BuildXml();
}
