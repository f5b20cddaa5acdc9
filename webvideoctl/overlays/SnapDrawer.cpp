/*
 * Turns mouse gestures into rectangles and polygons whose points are fractions of the pane, and
 * guards the shape lists with m_lock. Edit mode 0 draws the open shape of the list, mode 1 selects
 * and moves closed ones. A press keeps the shape and the position it started from; each drag
 * applies the whole offset since then to that kept shape and hands the result to StorePolygon, so
 * rounding does not add up from move to move. A press must therefore come before its drags, and
 * finishing a shape switches to mode 1.
 */
#include "SnapDrawer.h"

#include <cmath>
#include <cstring>

#include "SnapHitTest.h"

namespace {

constexpr float kShapeLow = 1e-6f; // a whole shape moves within this range
// Just above 1, so that a float sum rounded a hair past the edge still counts as inside.
constexpr float kShapeHigh = 1.0000001f;

bool InRange(const SnapFloatPoint& p, float low, float high)
{
    return p.fX >= low && p.fX <= high && p.fY >= low && p.fY <= high;
}

bool InRange(float v, float low, float high)
{
    return v >= low && v <= high;
}

SnapFloatPoint Plus(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return {a.fX + b.fX, a.fY + b.fY};
}

SnapFloatPoint Minus(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return {a.fX - b.fX, a.fY - b.fY};
}

float Distance(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return std::sqrt((a.fX - b.fX) * (a.fX - b.fX) + (a.fY - b.fY) * (a.fY - b.fY));
}

// Writes point i of a shape when the record has room for it.
void SetShapePoint(SnapPolygonInfo& shape, int i, const SnapFloatPoint& p)
{
    if (i >= 0 && i < shape.PointCapacity())
        shape.stPointList[i] = p;
}

// The rule used while a rectangle is rebuilt: closed once it holds 4 points.
void AppendRectanglePoint(SnapPolygonInfo& shape, const SnapFloatPoint& p)
{
    if (shape.iPointNum < 0 || shape.iPointNum >= shape.PointCapacity())
        return;
    if (shape.iPointNum == 0)
        shape.stFirstPoint = p;
    else
        shape.stLastPoint = p;
    shape.stPointList[shape.iPointNum++] = p;
    // Closed is set at the fourth point, but a fifth append is still taken while there is room.
    // MouseDrag_Rectangle uses that to end with five points, the last repeating the first.
    if (shape.iPointNum >= 4)
        shape.bIsClosed = 1;
}

// Repeats the first point at the end and counts it, so three clicked points become iPointNum 4.
// There is no check here: the caller must have made sure that iPointNum is below the capacity.
void CloseShape(SnapPolygonInfo& shape)
{
    shape.stPointList[shape.iPointNum] = shape.stFirstPoint;
    shape.stLastPoint = shape.stFirstPoint;
    shape.bIsClosed = 1;
    ++shape.iPointNum;
}

// GDI's coordinate space: 27 bits and a sign. Pixels kept inside it leave
// room for the offsets of labels and marks added to them.
const double kPixelLimit = 134217727.0;

// A pixel value of a fraction, truncated toward zero; documents hold any
// fraction, so the pixel is kept inside GDI's coordinate space (NaN at its low end).
LONG ScaleToPixel(unsigned size, float f)
{
    const double v = double(size) * double(f);
    // The test is negated because every comparison with NaN is false; written as v <= -kPixelLimit
    // it would let NaN through to the conversion.
    if (!(v > -kPixelLimit))
        return LONG(-kPixelLimit);
    return v < kPixelLimit ? LONG(v) : LONG(kPixelLimit);
}

} // namespace

CSnapDrawer::CSnapDrawer()
{
    // Every bit set: no people-counting value has arrived yet.
    std::memset(m_fPDCParallelLineList, 0xFF, sizeof m_fPDCParallelLineList);
}

CSnapDrawer::~CSnapDrawer() = default;

int CSnapDrawer::MouseDown(const POINT*, int, int)
{
    return 0;
}

int CSnapDrawer::MouseUp(const POINT*, int, int)
{
    return 0;
}

int CSnapDrawer::MouseDrag(const POINT*, int, int)
{
    return 0;
}

// The result is not clamped: in a pane 1920 wide, x 480 gives 0.25, and x -192 gives -0.1. Code
// that needs a point inside the pane has to test for it.
void CSnapDrawer::PixelToFraction(SnapFloatPoint* out, const POINT* point, int w, int h)
{
    // A pane without a size has no fractions: (0, 0) rather than a NaN in a record.
    out->fX = w > 0 ? float(point->x) / float(w) : 0.0f;
    out->fY = h > 0 ? float(point->y) / float(h) : 0.0f;
}

void CSnapDrawer::FractionToPixel(POINT* out, const SnapFloatPoint* f, unsigned w, unsigned h)
{
    out->x = ScaleToPixel(w, f->fX);
    out->y = ScaleToPixel(h, f->fY);
}

// ---- Whole object -----------------------------------------------------------

void CSnapDrawer::SetEditMode(int mode)
{
    // Any number other than 0 or 1 counts as 1, so an unknown mode edits and never starts drawing.
    m_iEditMode = mode == 0 || mode == 1 ? mode : 1;
}

void CSnapDrawer::DeselectShapes(int kind)
{
    CAutoLock hold(m_lock);
    if (kind == SNAP_RECTANGLE || kind == SNAP_POLYGON) {
        m_polygonList.DeselectOtherKinds(kind);
    } else if (kind == 2) {
        // Kind 2 means the lines, as in SelectShapeById, and 3 the lines together with the polygon
        // list. DeselectLines runs with m_lock already held.
        DeselectLines();
    } else if (kind == 3) {
        m_polygonList.DeselectOtherKinds(SNAP_ALL_SHAPES);
        DeselectLines();
    }
}

void CSnapDrawer::GetCurRectangle(SnapPolygonInfo* out)
{
    CAutoLock hold(m_lock);
    *out = m_polygonList.GetSelectedPolygon(SNAP_RECTANGLE);
}

void CSnapDrawer::GetCurPolygon(SnapPolygonInfo* out)
{
    CAutoLock hold(m_lock);
    *out = m_polygonList.GetSelectedPolygon(SNAP_POLYGON);
}

void CSnapDrawer::GetDrawingShape(SnapPolygonInfo* out, int kind)
{
    CAutoLock hold(m_lock);
    *out = m_polygonList.GetOpenPolygon(kind);
}

void CSnapDrawer::StorePolygon(const SnapPolygonInfo& shape)
{
    CAutoLock hold(m_lock);
    m_polygonList.AddPolygon(shape);
}

const char* CSnapDrawer::GetSnapPolygonXml()
{
    CAutoLock hold(m_lock);
    return m_polygonList.BuildXml();
}

int CSnapDrawer::SetSnapPolygonXml(const char* xml)
{
    CAutoLock hold(m_lock);
    return m_polygonList.ParseXml(xml);
}

int CSnapDrawer::SelectShapeById(int kind, int id)
{
    CAutoLock hold(m_lock);
    if (kind == SNAP_RECTANGLE || kind == SNAP_POLYGON)
        return m_polygonList.SelectPolygon(kind, id);
    if (kind == 2)
        return m_lineList.SelectLine(id);
    return -1;
}

int CSnapDrawer::DeleteSelectedShape()
{
    CAutoLock hold(m_lock);
    // Lines go first: the polygon list is asked only when the line list answers -1.
    int id = m_lineList.RemoveSelectedLine();
    if (id != -1)
        return id;
    return m_polygonList.RemoveSelectedPolygon();
}

int CSnapDrawer::ClearShapesOfKind(int kind)
{
    // Relies on the numeric order of the kinds. A kind outside the range is turned away before
    // m_bDrawIdle or the list is touched; otherwise the answer is 0, whether or not a shape was
    // removed.
    if (kind < SNAP_RECTANGLE || kind > SNAP_ALL_SHAPES)
        return -1;
    m_bDrawIdle = 1;
    CAutoLock hold(m_lock);
    m_polygonList.RemoveByKind(kind);
    return 0;
}

int CSnapDrawer::DeleteShapesByXml(const char* xml)
{
    m_bDrawIdle = 1;
    CAutoLock hold(m_lock);
    m_polygonList.RemoveByXml(xml);
    return 0;
}

// ---- Rectangles and polygons ------------------------------------------------

SnapPolygonInfo CSnapDrawer::HitTestShapes(int kind, const POINT* point, int w, int h)
{
    // Takes the first closed shape of the kind, in list order, that the point grabs. Within one
    // shape a corner goes before the inside, but the inside of an earlier shape wins over a corner
    // of a later one. On a miss the hit kind stays SNAP_HIT_NONE, and callers recognise the
    // default shape by an iId below 1.
    m_iHitKind = SNAP_HIT_NONE;
    if (kind != SNAP_RECTANGLE && kind != SNAP_POLYGON)
        return SnapPolygonInfo();
    std::list<SnapPolygonInfo> shapes;
    {
        // The tests run on a copy, so the lock is held only while copying and is free again when
        // StorePolygon takes it.
        CAutoLock hold(m_lock);
        shapes = m_polygonList.GetPolygonListCopy();
    }
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    for (SnapPolygonInfo& shape : shapes) {
        if (shape.iPolygonType != kind || shape.iId <= 0 || !shape.bIsClosed)
            continue;
        int vertex = ShapeVertexHit(shape, p, unsigned(w), unsigned(h));
        // Edit type 0 lets corners and the whole shape move, type 1 only the whole shape, other
        // types neither. On a type 1 shape a corner hit falls through to the inside test.
        if (vertex >= 0 && shape.iEditType == 0) {
            m_iHitPoint = vertex;
            m_iHitKind = SNAP_HIT_VERTEX;
        } else if (ShapeContains(shape, p) && (shape.iEditType == 0 || shape.iEditType == 1)) {
            m_iHitKind = SNAP_HIT_SHAPE;
        } else {
            continue;
        }
        // This is a copy, so the selection reaches the list only through StorePolygon.
        shape.bSelected = 1;
        StorePolygon(shape);
        return shape;
    }
    return SnapPolygonInfo();
}

// Each axis moves for all points or for none, which lets a shape slide along the pane's edge. A
// shape spanning x 0.7 to 0.9 moved by (0.2, 0.1) would reach x 1.1, so x keeps the target's
// present values while y moves, if it fits. Returns false when both axes are blocked.
bool CSnapDrawer::MoveWholeShape(const SnapPolygonInfo& origin, const SnapFloatPoint& d, SnapPolygonInfo& target)
{
    bool moveX = true, moveY = true;
    for (int i = 0; i < origin.iPointNum; ++i) {
        SnapFloatPoint n = Plus(origin.PointAt(i), d);
        moveX = moveX && InRange(n.fX, kShapeLow, kShapeHigh);
        moveY = moveY && InRange(n.fY, kShapeLow, kShapeHigh);
    }
    if (!moveX && !moveY)
        return false;
    for (int i = 0; i < origin.iPointNum && i < target.PointCapacity(); ++i) {
        SnapFloatPoint n = Plus(origin.PointAt(i), d);
        if (moveX)
            target.stPointList[i].fX = n.fX;
        if (moveY)
            target.stPointList[i].fY = n.fY;
    }
    return true;
}

void CSnapDrawer::MoveRectangleVertex(const SnapFloatPoint& delta, SnapPolygonInfo& t)
{
    const SnapPolygonInfo& o = m_curShape;
    const int k = m_iHitPoint;
    float dx = delta.fX, dy = delta.fY;
    if (o.fShowSquare > 1e-6f) {
        // fShowSquare is height per width in fractions, so the pointer's vertical move is ignored.
        // With 0.5 and dx 0.1, corners 0 and 2 get dy 0.05; corners 1 and 3 lie on the other
        // diagonal and get -0.05.
        dy = o.fShowSquare * dx;
        if (k == 1 || k == 3)
            dy = -dy;
        // A corner that would leave the pane ends the move here, and the list keeps the shape
        // stored last.
        if (!InRange(Plus(o.PointAt(k), {dx, dy}), 0.0f, 1.0f))
            return;
    }
    const SnapFloatPoint p0 = o.PointAt(0), p1 = o.PointAt(1), p2 = o.PointAt(2), p3 = o.PointAt(3);
    // The dragged corner moves freely, its neighbours follow on one axis each;
    // point 4 repeats point 0.
    const auto setFirst = [&](const SnapFloatPoint& p) {
        SetShapePoint(t, 0, p);
        SetShapePoint(t, 4, p);
    };
    // Example for corner 0 of (0.2, 0.2), (0.6, 0.2), (0.6, 0.5), (0.2, 0.5) moved by (0.1, 0.1):
    // it goes to (0.3, 0.3), point 1 to (0.6, 0.3), point 3 to (0.3, 0.5), and point 2 stays.
    switch (k) {
    case 0:
    case 4:
        setFirst({p0.fX + dx, p0.fY + dy});
        SetShapePoint(t, 1, {p1.fX, p1.fY + dy});
        SetShapePoint(t, 3, {p3.fX + dx, p3.fY});
        break;
    case 1:
        setFirst({p0.fX, p0.fY + dy});
        SetShapePoint(t, 1, {p1.fX + dx, p1.fY + dy});
        SetShapePoint(t, 2, {p2.fX + dx, p2.fY});
        break;
    case 2:
        SetShapePoint(t, 1, {p1.fX + dx, p1.fY});
        SetShapePoint(t, 2, {p2.fX + dx, p2.fY + dy});
        SetShapePoint(t, 3, {p3.fX, p3.fY + dy});
        break;
    case 3:
        setFirst({p0.fX + dx, p0.fY});
        SetShapePoint(t, 2, {p2.fX, p2.fY + dy});
        SetShapePoint(t, 3, {p3.fX + dx, p3.fY + dy});
        break;
    default: break;
    }
    StorePolygon(t);
}

int CSnapDrawer::MouseDown_Rectangle(const POINT* point, int w, int h)
{
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    m_bDragging = 1;
    m_iHitKind = SNAP_HIT_NONE;
    // Drawing needs an open rectangle already in the list; it serves as the template for each
    // drag. Without one the drag is switched off.
    if (m_iEditMode == 0) {
        SnapPolygonInfo r;
        GetDrawingShape(&r, SNAP_RECTANGLE);
        if (r.iId < 1)
            m_bDragging = 0;
        else
            m_curShape = r;
    } else {
        m_iHitPoint = -1;
        SnapPolygonInfo r = HitTestShapes(SNAP_RECTANGLE, point, w, h);
        if (r.iId < 1)
            return 0;
        if (m_iHitKind == SNAP_HIT_VERTEX || m_iHitKind == SNAP_HIT_SHAPE) {
            // Edit drags measure from this position and this copy, so both must stay unchanged
            // until the next press.
            m_stDownPos = p;
            m_curShape = r;
            return m_iHitKind;
        }
        m_bDragging = 0;
    }
    // Drawing keeps its start in pixels; each drag turns it into a fraction with the pane size of
    // that moment.
    m_ptDown = *point;
    return 0;
}

void CSnapDrawer::MouseDrag_Rectangle(const POINT* point, int w, int h)
{
    if (!m_bDragging)
        return;
    SnapFloatPoint c;
    PixelToFraction(&c, point, w, h);
    if (m_iEditMode == 0) {
        SnapPolygonInfo t = m_curShape;
        SnapFloatPoint s;
        PixelToFraction(&s, &m_ptDown, w, h);
        float dx = c.fX - s.fX, dy = c.fY - s.fY;
        if (t.fShowSquare > 1e-6f) {
            float width = dx > 1e-6f ? dx : -dx;
            // The pointer gives only the direction of the height, the width its size: with ratio
            // 0.5 and a move of (-0.2, 0.03), dy becomes 0.1. A dy of zero counts as upward.
            dy = (dy > 1e-6f ? 1.0f : -1.0f) * t.fShowSquare * width;
            if (s.fY + dy > 1.0f || s.fY + dy < 0.0f)
                return;
        }
        // The rectangle is built anew on each move, since the pointer may have crossed to another
        // side of the start.
        t.iPointNum = 0;
        t.bIsClosed = 0;
        AppendRectanglePoint(t, s);
        AppendRectanglePoint(t, {s.fX + dx, s.fY});
        AppendRectanglePoint(t, {s.fX + dx, s.fY + dy});
        AppendRectanglePoint(t, {s.fX, s.fY + dy});
        AppendRectanglePoint(t, s);
        StorePolygon(t);
        return;
    }
    SnapPolygonInfo t;
    GetCurRectangle(&t);
    if (t.iId <= 0)
        return;
    const SnapFloatPoint d = Minus(c, m_stDownPos);
    if (m_iHitKind == SNAP_HIT_SHAPE) {
        // Points are paired by index, so the move is dropped when the stored shape no longer has
        // as many points as the one kept at the press.
        if (m_curShape.bIsClosed && t.iPointNum == m_curShape.iPointNum && MoveWholeShape(m_curShape, d, t))
            StorePolygon(t);
    } else if (m_iHitKind == SNAP_HIT_VERTEX) {
        MoveRectangleVertex(d, t);
    }
}

int CSnapDrawer::MouseUp_Rectangle(const POINT*, int, int)
{
    m_bDragging = 0;
    m_iHitKind = SNAP_HIT_NONE;
    if (m_iEditMode != 0)
        return 0;
    // The end of a drawing is reported once with 1; from here on presses select and move.
    m_iEditMode = 1;
    return 1;
}

int CSnapDrawer::MouseDown_Polygon(const POINT* point, int w, int h)
{
    SnapFloatPoint p;
    PixelToFraction(&p, point, w, h);
    if (m_iEditMode == 1) {
        m_bPolygonDragging = 0;
        m_iHitPoint = -1;
        SnapPolygonInfo r = HitTestShapes(SNAP_POLYGON, point, w, h);
        if (r.iId <= 0)
            return 0;
        if (m_iHitKind == SNAP_HIT_VERTEX || m_iHitKind == SNAP_HIT_SHAPE) {
            m_stDownPos = p;
            m_curShape = r;
            m_bPolygonDragging = 1;
            return m_iHitKind;
        }
        m_bDragging = 0;
        return 0;
    }
    SnapPolygonInfo r;
    GetDrawingShape(&r, SNAP_POLYGON);
    if (r.iId <= 0 || r.bIsClosed)
        return 0;
    m_bDrawIdle = 0;
    // A click this close to the first point adds no point. The distance is in fractions: 0.012 is
    // 4.8 pixels across a pane 400 wide, 0.005 is 9.6 pixels across one 1920 wide.
    const float tolerance = unsigned(w) < 512u ? 0.012f : 0.005f;
    if (Distance(p, r.stFirstPoint) <= tolerance)
        return 0;
    const int n = r.iPointNum, max = r.PointCapacity();
    if (n >= 0 && n < max) {
        if (n == 0) {
            r.stFirstPoint = p;
            r.stPointList[0] = p;
            r.stLastPoint = p;
            r.iPointNum = 1;
        } else if (n != max - 1) { // the last place stays free for the closing point
            r.stPointList[n] = p;
            r.stLastPoint = p;
            r.iPointNum = n + 1;
        }
        StorePolygon(r);
    }
    return 0;
}

// Only the drag flag is cleared; m_iHitKind stays, and MouseDrag_Polygon goes on returning it
// while a closed polygon is selected.
void CSnapDrawer::MouseUp_Polygon()
{
    m_bPolygonDragging = 0;
}

int CSnapDrawer::MouseDrag_Polygon(const POINT* point, int w, int h)
{
    if (m_iEditMode != 1) {
        // While drawing, a move only records the pointer; points are added by presses alone.
        CAutoLock hold(m_lock);
        m_ptMove = *point;
        return 0;
    }
    SnapPolygonInfo t;
    GetCurPolygon(&t);
    if (t.iId <= 0 || !t.bIsClosed)
        return 0;
    if (m_bPolygonDragging) {
        SnapFloatPoint c;
        PixelToFraction(&c, point, w, h);
        const SnapFloatPoint d = Minus(c, m_stDownPos);
        const SnapPolygonInfo& o = m_curShape;
        if (m_iHitKind == SNAP_HIT_SHAPE) {
            if (o.bIsClosed && t.iPointNum == o.iPointNum && MoveWholeShape(o, d, t))
                StorePolygon(t);
        } else if (m_iHitKind == SNAP_HIT_VERTEX) {
            const int k = m_iHitPoint;
            const SnapFloatPoint n = Plus(o.PointAt(k), d);
            SetShapePoint(t, k, n);
            if (k == 0) // the closing copy moves with the first point
                SetShapePoint(t, t.iPointNum - 1, n);
            StorePolygon(t);
        }
    }
    return m_iHitKind;
}

bool CSnapDrawer::MouseDown_AddPointAndDrawOver()
{
    SnapPolygonInfo r;
    GetDrawingShape(&r, SNAP_POLYGON);
    // Closes by itself only when a single place is left: with a capacity of 10 that is after nine
    // points, and CloseShape fills the tenth.
    if (!r.bAutoClose || m_iEditMode == 1 || r.bIsClosed || r.iId <= 0 || r.iPointNum < 3 ||
        r.iPointNum != r.PointCapacity() - 1)
        return false;
    CloseShape(r);
    m_bDrawIdle = 1;
    m_iEditMode = 1;
    m_iFinishedPolygonId = r.iId;
    StorePolygon(r);
    return true;
}

bool CSnapDrawer::AddPosToPolygonEx()
{
    m_bDrawIdle = 1;
    if (m_iEditMode == 1)
        return false;
    SnapPolygonInfo r;
    GetDrawingShape(&r, SNAP_POLYGON);
    const int n = r.iPointNum, max = r.PointCapacity();
    if (r.bIsClosed || r.iId < 1 || n < 3 || n >= max)
        return false;
    // n + 1 is the count with the closing point. With iMinClosed 5, three points are refused (4 <
    // 5) and four are accepted. A shape that closing fills to capacity is accepted even below the
    // minimum.
    if (n + 1 != max && n + 1 < r.iMinClosed)
        return false;
    CloseShape(r);
    m_iEditMode = 1;
    m_iFinishedPolygonId = r.iId;
    StorePolygon(r);
    return true;
}
