/*
 * Paints the drawer's shapes, the snapshot picture and the ruler into a device context the caller
 * supplies. The Draw calls for lines, polygons, the search region and snap points hold the drawer
 * lock, build a key and give it to a layer cache with a callback into the matching Paint method,
 * which turns fractions into pixels and strokes the shapes. The line painters share m_pGraphics,
 * which exists just for the length of one paint. A snapshot must be loaded before DrawSnapImage
 * shows anything, and the ruler is drawn on top of it. GDI+ runs from the constructor to the end
 * of the destructor.
 */
#include <windows.h>
#include <objidl.h> // PROPID, which the lean Windows headers leave out

#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

#include <cmath>
#include <cstring>

#include "SnapDrawer_GDI.h"
#include "SnapGdiPrimitives.h"
#include "Utility.h"

namespace {

const COLORREF kYellow = RGB(255, 255, 0);
const COLORREF kRed = RGB(255, 0, 0);
const RgbTriple kMarkGreen = {46, 250, 51};
const RgbTriple kParallelCyan = {0, 240, 240};
const RgbTriple kShoulderRed = {255, 0, 0};
const RgbTriple kRegionYellow = {255, 255, 0};

RgbTriple ColourOfLine(const SnapLineInfo& line)
{
    return {line.iColorR, line.iColorG, line.iColorB};
}

Gdiplus::Color ArgbOf(const SnapLineInfo& line)
{
    // GDI+ takes bytes, so just the low eight bits of a component count: 300 becomes 44.
    return Gdiplus::Color(255, BYTE(line.iColorR & 255), BYTE(line.iColorG & 255), BYTE(line.iColorB & 255));
}

POINT Middle(POINT a, POINT b)
{
    // Fractions are cut off by the conversion: the middle of 3 and 8 is 5.
    return {LONG((a.x + b.x) * 0.5), LONG((a.y + b.y) * 0.5)};
}

void DrawLabel(HDC hdc, const std::string& text, RECT rect)
{
    if (!text.empty())
        DrawCentredText(hdc, text.c_str(), rect);
}

// A segment parallel to F->S at `gap` on its right, `length` long, its end
// nearer the line's left (else upper) end level with that end.
void ParallelSegment(SnapFloatPoint f, SnapFloatPoint s, float gap, float length, SnapFloatPoint& p, SnapFloatPoint& q)
{
    float dx = s.fX - f.fX, dy = s.fY - f.fY, len = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction, so both ends collapse onto F; the test also catches
    // NaN.
    if (!(len > 1e-6f)) {
        p = q = f;
        return;
    }
    // (nx, ny) is the line's direction turned by a quarter. As y grows downwards, it points to the
    // right of someone going from F to S.
    float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    float mx = (f.fX + s.fX) * 0.5f + gap * nx, my = (f.fY + s.fY) * 0.5f + gap * ny;
    // The segment is first centred on the line and then slid. From (0.2, 0.5) to (0.8, 0.5) with
    // gap 0.015 and length 0.2, it first spans x 0.4 to 0.6 at y 0.515; half is 0.2, so it ends up
    // spanning 0.2 to 0.4, level with the line's left end.
    p = {mx + length * 0.5f * ux, my + length * 0.5f * uy};
    q = {mx - length * 0.5f * ux, my - length * 0.5f * uy};
    // Negative when the segment is longer than the line; the slide then goes the other way and the
    // left ends still come out level.
    float half = (len - length) * 0.5f;
    float sx, sy;
    if (ux != 0.0f) {
        float leftX = ux < 0.0f ? ux : -ux, leftY = ux < 0.0f ? uy : -uy; // toward the smaller x
        sx = half * leftX;
        sy = half * leftY;
    } else {
        // On a vertical line the slide goes to the upper end. Going down, the segment lies at the
        // smaller x and ty is already upward; going up, it lies at the larger x and the sign turns
        // ty upward.
        float tx = -half * ux, ty = -half * uy;
        float sign = p.fX > f.fX ? -1.0f : 1.0f;
        sx = sign * tx;
        sy = sign * ty;
    }
    p = {p.fX + sx, p.fY + sy};
    q = {q.fX + sx, q.fY + sy};
}

} // namespace

CSnapDrawer_GDI::CSnapDrawer_GDI()
{
    Gdiplus::GdiplusStartupInput input; // version 1, no debug callback, nothing suppressed
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
        // A token of 0 records that GDI+ did not start, and the destructor then skips the
        // shutdown.
        m_gdiplusToken = 0;
        WriteDebugLog("GdiplusStartup is Error \n");
    }
    m_hPenYellow = CreatePen(PS_SOLID, 1, kYellow);
    m_hPenRed = CreatePen(PS_SOLID, 1, kRed);
    m_hBrushRed = CreateSolidBrush(kRed);
    // Characters 10 high and 5 wide: DrawRuler works out its label rectangles from 5 pixels a
    // character, so the two must change together.
    m_hFontSmall = CreateFontA(10, 5, 0, 0, 0, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_DECORATIVE, nullptr);
}

CSnapDrawer_GDI::~CSnapDrawer_GDI()
{
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&m_hPenYellow), reinterpret_cast<HGDIOBJ*>(&m_hPenRed),
                            reinterpret_cast<HGDIOBJ*>(&m_hBrushRed), reinterpret_cast<HGDIOBJ*>(&m_hFontSmall)}) {
        if (*object)
            DeleteObject(*object);
        *object = nullptr;
    }
    // The picture and the Graphics object go before GdiplusShutdown, since GDI+ objects must not
    // be deleted after it.
    ReleasePicture();
    delete m_pGraphics;
    m_pGraphics = nullptr;
    if (m_gdiplusToken)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

void CSnapDrawer_GDI::Draw(HDC, int, int) {}

// ---- Through the layer caches -------------------------------------------------
// A layer's key holds what a paint reads besides the frame: the generation of
// its list and, for the lines and polygons being drawn, the mouse's
// rubber-band end. Lines and polygons are strokes of their own, keyed by every
// field of their record, so an edit or a mouse move learns only its shape again.

namespace {

// A field added to SnapLineInfo that changes how a line looks must be added here too, or the
// cached stroke can stay on the screen with the old look.
void AppendLineKey(CRuleLayerCache::Key& key, const SnapLineInfo& l)
{
    RuleKeyWriter k(key);
    k << l.bLineSelected << l.iId << l.bSpShoulder << l.iLineTypeEx << l.fCountWidth << l.iSelCountMark
      << l.stCountLine1 << l.stCountLine2 << l.bPDCShowMark << l.iColorR << l.iColorG << l.iColorB << l.strTips
      << l.strDirectionTips << l.stStartPos << l.stEndPos << l.iPointNum << l.bIsClosed << l.bIsShowArrow
      << l.iMinClosed << l.iPointNumMax << l.stPointList << l.iArrowType << l.iCustomType << l.iMoveChange
      << l.iEditType << l.bParkingNoShow << l.iParkingNum << l.stParkingNearLine << l.stParkingFarLine
      << l.fParkingWidth << l.iSelParkingMark;
}

// The same rule holds as for lines: what PaintPolygons reads of a shape has to be part of this
// key.
void AppendPolygonKey(CRuleLayerCache::Key& key, const SnapPolygonInfo& p)
{
    RuleKeyWriter k(key);
    k << p.bSelected << p.bIsClosed << p.bCheckGon << p.bFill << p.bShowWH << p.fShowSquare << p.iId << p.iPolygonType
      << p.iPointNum << p.iMinClosed << p.iPointNumMax << p.iColorR << p.iColorG << p.iColorB << p.strTips
      << p.stFirstPoint << p.stLastPoint << p.stPointList << p.iEditType << p.iTipsPos << p.bAutoClose;
}

} // namespace

std::list<SnapLineInfo> CSnapDrawer_GDI::LinesToPaint()
{
    // If the copy throws, this paint shows no lines and the exception goes no further into the
    // pane's painting.
    try {
        return m_lineList.GetLineListCopy();
    } catch (...) {
        WriteDebugLog("exception error");
        return {};
    }
}

void CSnapDrawer_GDI::DrawSnapLines(HDC hdc, int w, int h)
{
    // Held until the layer is done, so the key and the strokes describe the same state of the
    // list, the mouse position and the counting values.
    CAutoLock hold(m_lock);
    CRuleLayerCache::Key key = {m_lineList.Changes(), uint32_t(m_ptMove.x), uint32_t(m_ptMove.y)};
    // AdditionFunc changes these values without touching the list, so the list's generation alone
    // would not show that the layer is out of date.
    RuleKeyWriter(key) << m_fPDCParallelLineList;
    m_linesLayer.Paint(hdc, w, h, std::move(key), [&] {
        std::vector<CRuleLayerCache::Stroke> strokes;
        for (const SnapLineInfo& line : LinesToPaint()) {
            CRuleLayerCache::Key lineKey;
            AppendLineKey(lineKey, line);
            if (line.iLineTypeEx == SNAP_LINE_BREAK && !line.bIsClosed) // being drawn: it ends at the mouse
                RuleKeyWriter(lineKey) << m_ptMove;
            if (line.iLineTypeEx == SNAP_LINE_COUNTING)
                RuleKeyWriter(lineKey) << m_fPDCParallelLineList;
            // The line and the pane size are captured by value because the stroke is run after
            // this loop has moved on. Each stroke paints a list of one line.
            strokes.push_back({std::move(lineKey), [this, w, h, line](HDC dc) { PaintSnapLines(dc, w, h, {line}); }});
        }
        return strokes;
    });
}

void CSnapDrawer_GDI::DrawSnapLinesSimple(HDC hdc, int w, int h)
{
    CAutoLock hold(m_lock);
    // The crossing-line drawing does not use the mouse position or the counting values, so the
    // list's generation is enough of a key and the layer is painted in one piece.
    m_simpleLinesLayer.Paint(hdc, w, h, {m_lineList.Changes()}, [&](HDC dc) { PaintSnapLinesSimple(dc, w, h); });
}

void CSnapDrawer_GDI::DrawPolygon_GDI(HDC hdc, int w, int h)
{
    CAutoLock hold(m_lock);
    m_polygonLayer.Paint(hdc, w, h, {m_polygonList.Changes(), uint32_t(m_ptMove.x), uint32_t(m_ptMove.y)}, [&] {
        std::vector<CRuleLayerCache::Stroke> strokes;
        for (const SnapPolygonInfo& shape : m_polygonList.GetPolygonList()) {
            CRuleLayerCache::Key shapeKey;
            AppendPolygonKey(shapeKey, shape);
            // This must be the same test by which PaintPolygons draws the rubber band; a shape
            // that follows the mouse without having it in its key would stand still.
            if (shape.iPolygonType == SNAP_POLYGON && !shape.bIsClosed) // being drawn: through the mouse
                RuleKeyWriter(shapeKey) << m_ptMove;
            strokes.push_back({std::move(shapeKey), [this, w, h, shape](HDC dc) { PaintPolygons(dc, w, h, {shape}); }});
        }
        return strokes;
    });
}

void CSnapDrawer_GDI::DrawSearchRegions(HDC hdc, int w, int h)
{
    CAutoLock hold(m_lock);
    m_regionLayer.Paint(hdc, w, h, {m_searchRegion.Changes()}, [&](HDC dc) { PaintSearchRegion(dc, w, h); });
}

void CSnapDrawer_GDI::DrawSnapPoints(HDC hdc, int w, int h)
{
    CAutoLock hold(m_lock);
    // The points are painted from their records alone, so the generation of their list serves as
    // the whole key.
    m_pointLayer.Paint(hdc, w, h, {m_snapPoints.Changes()}, [&](HDC dc) { PaintSnapPoints(dc, w, h); });
}

// ---- Lines ------------------------------------------------------------------

void CSnapDrawer_GDI::PaintSnapLines(HDC hdc, int w, int h, std::list<SnapLineInfo> lines)
{
    // The list is taken by value because the counting and parking painters recompute marks in the
    // records they are given.
    if (lines.empty())
        return;
    HGDIOBJ previousBrush = SelectObject(hdc, m_hBrushRed);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    // The line helpers draw through this shared object. It is tied to hdc and must be gone before
    // the caller releases that context, so it is deleted at the end of the paint.
    m_pGraphics = new Gdiplus::Graphics(hdc);
    // The colours given here are placeholders: DrawDefaultLine sets the line's own colour before
    // it draws.
    Gdiplus::Pen pen(Gdiplus::Color(255, 255, 255, 0), 2.0f);
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 0, 0));
    for (SnapLineInfo& line : lines) {
        switch (line.iLineTypeEx) {
        case 0: DrawPlainLine_GDI(hdc, w, h, line); break;
        case 1: DrawArrowLine_GDI(hdc, w, h, line); break;
        case SNAP_LINE_BREAK: DrawBreakLine_GDI(hdc, w, h, line); break;
        case SNAP_LINE_CROSSING: DrawCrossLine_GDI(hdc, w, h, line); break;
        case SNAP_LINE_COUNTING: DrawSeparateCountLine_GDI(hdc, w, h, &line); break;
        case SNAP_LINE_PARKING: DrawParkingLine_GDI(hdc, w, h, &line); break;
        default: DrawDefaultLine(hdc, w, h, line, &pen, &brush); break;
        }
    }
    SelectObject(hdc, previousBrush);
    delete m_pGraphics;
    m_pGraphics = nullptr;
}

void CSnapDrawer_GDI::LineEnds(const SnapLineInfo& line, int w, int h, POINT& p1, POINT& p2)
{
    FractionToPixel(&p1, &line.stStartPos, unsigned(w), unsigned(h));
    FractionToPixel(&p2, &line.stEndPos, unsigned(w), unsigned(h));
}

// A green counting or parking mark with a dot at its middle.
void CSnapDrawer_GDI::DrawMark(HDC hdc, const SnapSegment& mark, int w, int h)
{
    const SnapFloatPoint ms = {mark.fStartX, mark.fStartY}, me = {mark.fEndX, mark.fEndY};
    POINT a, b;
    FractionToPixel(&a, &ms, unsigned(w), unsigned(h));
    FractionToPixel(&b, &me, unsigned(w), unsigned(h));
    DrawLineGdi(hdc, kMarkGreen, 3, a, b);
    // The dot sits one pixel to the right of the middle, which is found by whole-number division.
    FillDotGdi(hdc, kMarkGreen, {(a.x + b.x) / 2 + 1, (a.y + b.y) / 2}, 4);
}

void CSnapDrawer_GDI::DrawLineLabel(HDC hdc, const SnapLineInfo& line, POINT p1, POINT p2)
{
    DrawLabel(hdc, line.strTips, GetDrawTextRect(Middle(p1, p2), 16, 32, int(line.strTips.size())));
}

void CSnapDrawer_GDI::DrawArrowHeadGdip(Gdiplus::Pen* pen, POINT tip, POINT from, float size)
{
    POINT w1, w2;
    // The helper draws nothing outside a line paint, when there is no Graphics object, or when
    // ArrowWings yields no wings.
    if (!pen || !m_pGraphics || !ArrowWings(tip, from, size, w1, w2))
        return;
    m_pGraphics->DrawLine(pen, INT(tip.x), INT(tip.y), INT(w1.x), INT(w1.y));
    m_pGraphics->DrawLine(pen, INT(tip.x), INT(tip.y), INT(w2.x), INT(w2.y));
}

void CSnapDrawer_GDI::DrawDefaultLine(HDC hdc, int w, int h, const SnapLineInfo& line, Gdiplus::Pen* pen,
                                      Gdiplus::SolidBrush* brush)
{
    POINT p1, p2;
    LineEnds(line, w, h, p1, p2);
    pen->SetColor(ArgbOf(line));
    brush->SetColor(ArgbOf(line));
    if (m_pGraphics) {
        m_pGraphics->DrawLine(pen, INT(p1.x), INT(p1.y), INT(p2.x), INT(p2.y));
        // A pie from 0 to 360 degrees is a full disc; 8 pixels wide and shifted by 4, it is
        // centred on the line's end.
        if (line.bLineSelected)
            for (POINT p : {p1, p2})
                m_pGraphics->FillPie(brush, INT(p.x - 4.0), INT(p.y - 4.0), 8, 8, 0.0f, 360.0f);
    }
    // The head sits at the end point and looks back to the start. A line of type 1 gets it
    // whatever its iArrowType is.
    if (line.iArrowType == 1 || line.iLineTypeEx == 1)
        DrawArrowHeadGdip(pen, p2, p1, 15.0f);
    DrawLineLabel(hdc, line, p1, p2);
}

void CSnapDrawer_GDI::DrawPlainLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line)
{
    POINT p1, p2;
    LineEnds(line, w, h, p1, p2);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    DrawLineGdi(hdc, ColourOfLine(line), 2, p1, p2);
    if (line.bLineSelected)
        for (POINT p : {p1, p2})
            FillDotGdi(hdc, ColourOfLine(line), p, 4);
    DrawLineLabel(hdc, line, p1, p2);
}

void CSnapDrawer_GDI::DrawArrowLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line)
{
    Gdiplus::Pen pen(Gdiplus::Color(255, 255, 255, 0), 2.0f);
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 0, 0));
    // Shares the default path, which adds the head because the line's type is 1, with a pen and
    // brush of its own.
    DrawDefaultLine(hdc, w, h, line, &pen, &brush);
}

void CSnapDrawer_GDI::DrawCrossLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line)
{
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 0, 0));
    SetTextColor(hdc, kRed);
    // DrawABDirection_GDI outlines the band with whichever pen is selected, so the yellow one must
    // be in place before that call.
    HGDIOBJ previousPen = SelectObject(hdc, m_hPenYellow);
    POINT p1, p2;
    LineEnds(line, w, h, p1, p2);
    const float pts[4] = {line.stStartPos.fX, line.stStartPos.fY, line.stEndPos.fX, line.stEndPos.fY};
    DrawABDirection_GDI(hdc, pts, w, h, line.iCustomType, line.iMoveChange);
    // The label sits 18 pixels above the start point, and its rectangle allows for one character
    // more than the text has.
    DrawLabel(hdc, line.strTips, GetDrawTextRect({p1.x, p1.y - 18}, 7, 15, int(line.strTips.size()) + 1));
    if (line.bLineSelected && m_pGraphics)
        for (POINT p : {p1, p2})
            m_pGraphics->FillRectangle(&brush, INT(p.x - 4), INT(p.y - 4), 8, 8);
    SelectObject(hdc, previousPen);
    SetTextColor(hdc, kYellow); // the labels of the lines after it are yellow again
}

void CSnapDrawer_GDI::PaintSnapLinesSimple(HDC hdc, int w, int h)
{
    // DrawSnapLinesSimple already holds this lock when its layer calls back, so the lock has to
    // let the same thread enter again.
    CAutoLock hold(m_lock);
    const std::list<SnapLineInfo> lines = m_lineList.GetLineListCopy();
    if (lines.empty())
        return;
    HGDIOBJ previousPen = SelectObject(hdc, m_hPenYellow);
    SetBkMode(hdc, TRANSPARENT);
    m_pGraphics = new Gdiplus::Graphics(hdc);
    // The simple view draws each line as a crossing line, whatever its type.
    for (const SnapLineInfo& line : lines)
        DrawCrossLine_GDI(hdc, w, h, line);
    SelectObject(hdc, previousPen);
    delete m_pGraphics;
    m_pGraphics = nullptr;
}

// Draws a thin band along the line, then an arrow and a label on one or both sides of its middle.
// The geometry uses the ends sorted from left to right; which side is called A follows the
// direction in which the line was drawn.
void CSnapDrawer_GDI::DrawABDirection_GDI(HDC hdc, const float pts[4], int w, int h, int customType, int moveChange)
{
    const SnapFloatPoint start = {pts[0], pts[1]}, end = {pts[2], pts[3]};
    SnapFloatPoint l = start, r = end;
    if (end.fX < start.fX)
        std::swap(l, r);
    // A nearly level line is given a slope of at least 0.007 of the height. With both ends at y
    // 0.5, the right end moves to 0.493.
    if (std::fabs(r.fY - l.fY) < 0.007f)
        r.fY = r.fY - l.fY > 1e-6f ? l.fY + 0.007f : l.fY - 0.007f;
    const float fw = float(w), fh = float(h);
    const auto px = [&](float x, float y) { return POINT{LONG(fw * x), LONG(fh * y)}; };
    // Four pixels as a fraction of the height: the band reaches 4 pixels above and below the line.
    // Its outline repeats the first corner as the fifth point to close itself.
    const float o = h > 0 ? 4.0f / fh : 0.0f;
    POINT band[] = {px(l.fX, l.fY - o), px(r.fX, r.fY - o), px(r.fX, r.fY + o), px(l.fX, l.fY + o), px(l.fX, l.fY - o)};
    Polyline(hdc, band, 5);
    // The steps below divide by both sizes.
    if (w <= 0 || h <= 0)
        return;

    const float ax = std::fabs(r.fX - l.fX), ay = std::fabs(r.fY - l.fY);
    // A vertical line has no width to divide by, so its angle is given directly as a right angle.
    const double theta = ax == 0.0f ? 1.5707963267948966 : std::atan(double(ay) / double(ax));
    const float s = float(std::sin(theta)), c = float(std::cos(theta));
    // The arrow's distance from the middle in pixels, from 0 on a level line to 4 on a vertical
    // one. At 45 degrees, 8 * 0.707 is cut to 5 and gives 2.5.
    const float k = float(int(8.0f * s)) * 0.5f;
    const SnapFloatPoint m = {(l.fX + r.fX) * 0.5f, (l.fY + r.fY) * 0.5f};
    const float sideY = l.fY <= r.fY ? -1.0f : 1.0f;
    // The arrow runs at a right angle to the line, from p1 near the middle to q1, 30 pixels out.
    // On a vertical line p1 is 4 and q1 30 pixels to the right of the middle. p2 and q2 are their
    // mirror images through the middle.
    const SnapFloatPoint p1 = {m.fX + k * s / fw, m.fY + sideY * k * c / fh};
    const SnapFloatPoint q1 = {m.fX + 30.0f * s / fw, m.fY + sideY * 30.0f * c / fh};
    const SnapFloatPoint p2 = {2 * m.fX - p1.fX, 2 * m.fY - p1.fY};
    const SnapFloatPoint q2 = {2 * m.fX - q1.fX, 2 * m.fY - q1.fY};

    // Q1 lies on the left of start->end exactly when "L below R" and "drawn
    // right to left" agree.
    const bool q1Left = (l.fY > r.fY) == (start.fX > end.fX);
    const SnapFloatPoint *pLeft = q1Left ? &p1 : &p2, *qLeft = q1Left ? &q1 : &q2;
    const SnapFloatPoint *pRight = q1Left ? &p2 : &p1, *qRight = q1Left ? &q2 : &q1;
    // Without a moveChange of 1 or 2, A takes the mirrored side, whichever way the line was drawn.
    // With 1, A is on the left of start to end, with 2 on the right.
    const SnapFloatPoint *pA = &p2, *qA = &q2, *pB = &p1, *qB = &q1;
    if (moveChange == 1) {
        pA = pLeft, qA = qLeft, pB = pRight, qB = qRight;
    } else if (moveChange == 2) {
        pA = pRight, qA = qRight, pB = pLeft, qB = qLeft;
    }
    // Type 0 points to B, type 1 to A and type 2 to both sides. Another type draws no arrow, but
    // the two letters still appear.
    if (customType == 0) {
        DrawBlockArrow(hdc, *pB, *qB, w, h);
    } else if (customType == 1) {
        DrawBlockArrow(hdc, *pA, *qA, w, h);
    } else if (customType == 2) {
        DrawBlockArrow(hdc, p1, q1, w, h);
        DrawBlockArrow(hdc, p2, q2, w, h);
    }
    DrawLabelInBox(hdc, "B", GetLabelBox(*qB), w, h);
    DrawLabelInBox(hdc, "A", GetLabelBox(*qA), w, h);
}

void CSnapDrawer_GDI::DrawPDCArrow_GDI(HDC hdc, const SnapLineInfo* line, RgbTriple colour, int width, int w, int h)
{
    const SnapSegment leftTip = DirectionArrow(line->stStartPos, line->stEndPos, 0, -1);
    const SnapSegment rightTip = DirectionArrow(line->stStartPos, line->stEndPos, 1, -1);
    const SnapFloatPoint mid = {leftTip.fStartX, leftTip.fStartY};
    POINT m;
    FractionToPixel(&m, &mid, unsigned(w), unsigned(h));
    // Returns the tip in pixels because the letters are placed relative to it.
    const auto arrow = [&](const SnapSegment& tip) {
        const SnapFloatPoint end = {tip.fEndX, tip.fEndY};
        POINT t;
        FractionToPixel(&t, &end, unsigned(w), unsigned(h));
        DrawLineGdi(hdc, colour, width, m, t);
        DrawArrowHeadGdi(hdc, colour, width, t, m, 14.0f);
        return t;
    };
    const auto label = [&](const char* text, POINT c) { DrawCentredText(hdc, text, GetDrawTextRect(c, 16, 32, 1)); };
    // With both directions shown, each letter sits on the middle of its own arrow.
    if (line->iArrowType == 2) {
        for (const auto& side : {std::make_pair(&leftTip, "A"), std::make_pair(&rightTip, "B")}) {
            POINT t = arrow(*side.first);
            SetTextColor(hdc, kYellow);
            label(side.second, {LONG((m.x + t.x) * 0.5 - 1.0), LONG((m.y + t.y) * 0.5)});
        }
        return;
    }
    // From here one arrow is drawn: to the right side for type 1, else to the left.
    POINT t = arrow(line->iArrowType == 1 ? rightTip : leftTip);
    // strDirectionTips acts as a switch: its text is not drawn here, but when it is empty the
    // letters are left out.
    if (line->strDirectionTips.empty() || (line->iArrowType != 0 && line->iArrowType != 1))
        return;
    SetTextColor(hdc, kYellow);
    const bool right = t.x > m.x, down = t.y > m.y;
    // The letters are pushed outward past both ends of the arrow. From (100, 100) to a tip at
    // (120, 80), the first goes to (95, 108) and the second to (125, 75). Type 0 points from B to
    // A, type 1 from A to B.
    label(line->iArrowType == 0 ? "B" : "A", {right ? m.x - 5 : m.x + 5, down ? m.y - 8 : m.y + 8});
    label(line->iArrowType == 0 ? "A" : "B", {right ? t.x + 5 : t.x - 5, down ? t.y + 5 : t.y - 5});
}

void CSnapDrawer_GDI::DrawSeparateCountLine_GDI(HDC hdc, int w, int h, SnapLineInfo* line)
{
    const unsigned uw = unsigned(w), uh = unsigned(h);
    const RgbTriple colour = ColourOfLine(*line);
    POINT p1, p2;
    LineEnds(*line, w, h, p1, p2);
    // The counting marks lower fCountWidth to the line length, in this copy only.
    ComputeCountMarks(*line);
    // The part from the start to the middle of the counting mark is red, the rest has the line's
    // colour. This relies on the mark having been computed just above.
    if (line->bSpShoulder) {
        const SnapSegment& mark = line->stCountLine1;
        const SnapFloatPoint s = {(mark.fStartX + mark.fEndX) * 0.5f, (mark.fStartY + mark.fEndY) * 0.5f};
        POINT ps;
        FractionToPixel(&ps, &s, uw, uh);
        DrawLineGdi(hdc, kShoulderRed, 3, p1, ps);
        DrawLineGdi(hdc, colour, 3, ps, p2);
    } else {
        DrawLineGdi(hdc, colour, 3, p1, p2);
    }
    if (line->bLineSelected) {
        FillDotGdi(hdc, colour, p1, 4);
        FillDotGdi(hdc, colour, p2, 4);
        if (line->bPDCShowMark) {
            for (int i = 0; i < kPeopleCountingValues; ++i) {
                // ParallelSegment places its segment on the right of the direction it is given, so
                // swapping the ends moves it to the other side of the line. The first eight values
                // therefore lie on one side and the last eight on the other, and an iArrowType
                // other than 0 exchanges the sides.
                const bool forward = (i < 8) == (line->iArrowType == 0);
                const SnapFloatPoint f = forward ? line->stStartPos : line->stEndPos;
                const SnapFloatPoint s = forward ? line->stEndPos : line->stStartPos;
                const float v = m_fPDCParallelLineList[i];
                if (!(v >= 1e-6f))
                    continue; // below the smallest length, or no value yet (NaN)
                SnapFloatPoint a, b;
                // The segments step outward by 0.015: values 0 and 8 lie at 0.015 on their own
                // sides, values 7 and 15 at 0.12. The value itself is the segment's length in
                // fractions.
                ParallelSegment(f, s, float(i % 8 + 1) * 0.015f, v, a, b);
                POINT pa, pb;
                FractionToPixel(&pa, &a, uw, uh);
                FractionToPixel(&pb, &b, uw, uh);
                DrawLineGdi(hdc, kParallelCyan, 3, pa, pb);
            }
            // Drawn after the parallel segments, so the green mark stays on top of them.
            DrawMark(hdc, line->stCountLine1, w, h);
        }
    }
    if (line->iArrowType != -1)
        DrawPDCArrow_GDI(hdc, line, colour, 3, w, h);
    DrawLineLabel(hdc, *line, p1, p2);
}

void CSnapDrawer_GDI::DrawParkingLine_GDI(HDC hdc, int w, int h, SnapLineInfo* line)
{
    const RgbTriple colour = ColourOfLine(*line);
    POINT p1, p2;
    LineEnds(*line, w, h, p1, p2);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    DrawLineGdi(hdc, colour, 2, p1, p2);
    if (line->bLineSelected) {
        FillDotGdi(hdc, colour, p1, 4);
        FillDotGdi(hdc, colour, p2, 4);
    }
    // Go by the test, not the name: a value of 1 is what shows the marks.
    if (line->bParkingNoShow == 1) {
        for (int i = 0; i < line->iParkingNum && i < kParkingMarks; ++i) {
            // Recomputed in this copy right before drawing, so the mark fits the line's present
            // ends and width.
            ComputeParkingMarks(*line, i);
            DrawMark(hdc, line->stParkingNearLine[i], w, h);
        }
    }
    DrawLineLabel(hdc, *line, p1, p2);
}

void CSnapDrawer_GDI::DrawBreakLine_GDI(HDC hdc, int w, int h, SnapLineInfo line)
{
    // The count is capped at the size of the point array, which also sizes pts.
    const int n = std::min(line.iPointNum, int(kSnapLinePoints));
    if (n <= 0)
        return;
    const unsigned uw = unsigned(w), uh = unsigned(h);
    const RgbTriple colour = ColourOfLine(line);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    POINT pts[kSnapLinePoints];
    for (int i = 0; i < n; ++i)
        FractionToPixel(&pts[i], &line.stPointList[i], uw, uh);
    if (line.iPointNumMax == 1) { // a one-point rule: a cross with its label above and right
        const POINT c = pts[0];
        DrawLineGdi(hdc, colour, 2, {c.x - 10, c.y}, {c.x + 10, c.y});
        DrawLineGdi(hdc, colour, 2, {c.x, c.y - 10}, {c.x, c.y + 10});
        if (!line.strTips.empty()) {
            // The rectangle starts at the centre's x, allows 16 pixels a character and ends at the
            // centre's height, 32 pixels below its top.
            RECT r = {c.x, c.y - 32, c.x + 16 * LONG(line.strTips.size()), c.y};
            DrawSnapLabel(hdc, line.strTips.c_str(), r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        }
        return;
    }
    // Point dots are for a finished, selected line; while it is being drawn they are left out.
    const bool dots = line.bLineSelected && line.bIsClosed;
    for (int i = 1; i < n; ++i) {
        if (dots)
            FillDotGdi(hdc, colour, pts[i - 1], 4);
        if (line.bIsShowArrow) {
            // The segment is dressed up as a line of its own so that DrawPDCArrow_GDI can put the
            // arrow and letters at its middle.
            SnapLineInfo segment;
            segment.SetStartEndPos(line.stPointList[i - 1], line.stPointList[i]);
            segment.iArrowType = line.iArrowType;
            segment.strDirectionTips = line.strDirectionTips;
            DrawPDCArrow_GDI(hdc, &segment, colour, 3, w, h);
        }
        DrawLineGdi(hdc, colour, 2, pts[i - 1], pts[i]);
    }
    const POINT last = pts[n - 1];
    if (dots)
        FillDotGdi(hdc, colour, last, 4);
    // An open line runs on from its last point to the mouse and gets no label yet. With a single
    // point, this is the only stroke.
    if (!line.bIsClosed) {
        DrawLineGdi(hdc, colour, 2, m_ptMove, last);
        return;
    }
    int64_t sx = 0, sy = 0; // 20 pixels far outside the pane overflow 32 bits
    for (int i = 0; i < n; ++i) {
        sx += pts[i].x;
        sy += pts[i].y;
    }
    // The label is centred on the average of the points, which need not lie on the line.
    DrawLabel(hdc, line.strTips, GetDrawTextRect({LONG(sx / n), LONG(sy / n)}, 16, 32, int(line.strTips.size())));
}

// ---- Polygons, search region, snap points ------------------------------------

void CSnapDrawer_GDI::PaintPolygons(HDC hdc, int w, int h, const std::list<SnapPolygonInfo>& shapes)
{
    if (shapes.empty())
        return;
    const unsigned uw = unsigned(w), uh = unsigned(h);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    for (const SnapPolygonInfo& shape : shapes) {
        const int n = std::min(shape.iPointNum, int(kSnapPolygonPoints));
        if (n <= 0 || (shape.iPolygonType != SNAP_RECTANGLE && shape.iPolygonType != SNAP_POLYGON))
            continue;
        const RgbTriple colour = {shape.iColorR, shape.iColorG, shape.iColorB};
        POINT q[kSnapPolygonPoints];
        for (int i = 0; i < n; ++i) {
            SnapFloatPoint f = shape.PointAt(i);
            FractionToPixel(&q[i], &f, uw, uh);
        }
        if (shape.iPolygonType == SNAP_POLYGON && !shape.bIsClosed) { // being drawn: rubber band through the mouse
            POINT first, last;
            FractionToPixel(&first, &shape.stFirstPoint, uw, uh);
            FractionToPixel(&last, &shape.stLastPoint, uw, uh);
            // Two strokes through the mouse join the last point to the first, previewing the shape
            // that a click there would give; the edges already placed follow.
            DrawLineGdi(hdc, colour, 2, last, m_ptMove);
            DrawLineGdi(hdc, colour, 2, m_ptMove, first);
            for (int i = 0; i + 1 < n; ++i)
                DrawLineGdi(hdc, colour, 2, q[i], q[i + 1]);
            continue;
        }
        int64_t sx = 0, sy = 0; // 21 pixels far outside the pane overflow 32 bits
        // The box around the shape, used to place a rectangle's label. From these starting values
        // hi cannot fall below 0 and lo cannot rise above 65535.
        POINT hi = {0, 0}, lo = {65535, 65535};
        for (int i = 0; i < n; ++i) {
            sx += q[i].x;
            sy += q[i].y;
            hi = {std::max(hi.x, q[i].x), std::max(hi.y, q[i].y)};
            lo = {std::min(lo.x, q[i].x), std::min(lo.y, q[i].y)};
            if (shape.bSelected)
                FillDotGdi(hdc, colour, q[i], 4);
        }
        const POINT c = {LONG(sx / n), LONG(sy / n)};
        DrawPolylineGdi(hdc, colour, 2, q, n);
        const int length = int(shape.strTips.size());
        if (shape.iPolygonType == SNAP_RECTANGLE) {
            // With four corners the polyline stops at the fourth, so the side back to the first is
            // drawn separately.
            if (n < 5)
                DrawLineGdi(hdc, colour, 2, q[n - 1], q[0]);
            DrawLabel(hdc, shape.strTips, GetDrawTextRectEx(c, hi, lo, 16, 32, shape.iTipsPos, length));
        } else {
            DrawLabel(hdc, shape.strTips, GetDrawTextRect(c, 16, 32, length));
            if (shape.bShowWH && n == 5)
                DrawWHLabels(hdc, q);
        }
    }
}

void CSnapDrawer_GDI::PaintSearchRegion(HDC hdc, int w, int h)
{
    // Entered a second time under the hold of DrawSearchRegions; both are by the same thread.
    CAutoLock hold(m_lock);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, kYellow);
    const std::list<SnapFloatPoint> points = m_searchRegion.GetPointList();
    if (points.empty())
        return;
    POINT first = {0, 0}, previous = {0, 0};
    int count = 0;
    for (const SnapFloatPoint& f : points) {
        POINT c;
        FractionToPixel(&c, &f, unsigned(w), unsigned(h));
        FillDotGdi(hdc, kRegionYellow, c, 4);
        if (count > 0)
            DrawLineGdi(hdc, kRegionYellow, 2, previous, c);
        else
            first = c;
        previous = c;
        ++count;
    }
    // The outline is closed when the region has as many points as its type asks for. With two
    // points the closing side would just run back over the first.
    if (count == m_searchRegion.GetRegionType() && count > 2)
        DrawLineGdi(hdc, kRegionYellow, 2, previous, first);
}

void CSnapDrawer_GDI::PaintSnapPoints(HDC hdc, int w, int h)
{
    CAutoLock hold(m_lock);
    for (const SnapPointInfo& point : m_snapPoints.GetPointListCopy()) {
        POINT c;
        FractionToPixel(&c, &point.stPos, unsigned(w), unsigned(h));
        const RgbTriple colour = {point.iColorR, point.iColorG, point.iColorB};
        // Type 1 is a cross reaching 10 pixels each way, type 2 a dot; a point of another type is
        // not shown.
        if (point.iType == 1) {
            DrawLineGdi(hdc, colour, 2, {c.x - 10, c.y}, {c.x + 10, c.y});
            DrawLineGdi(hdc, colour, 2, {c.x, c.y - 10}, {c.x, c.y + 10});
        } else if (point.iType == 2) {
            FillDotGdi(hdc, colour, c, 8);
        }
    }
}

// ---- Snapshot picture and ruler -----------------------------------------------

void CSnapDrawer_GDI::ReleasePicture()
{
    if (!m_hPicDC)
        return;
    // A bitmap cannot be deleted while it is selected into a device context, so the old one is put
    // back first.
    SelectObject(m_hPicDC, m_hPicOldBitmap);
    DeleteObject(m_hPicBitmap);
    DeleteDC(m_hPicDC);
    m_hPicDC = nullptr;
    m_hPicBitmap = nullptr;
    m_hPicOldBitmap = nullptr;
}

int CSnapDrawer_GDI::LoadSnapImage(const char* path, HDC paneDC, int w, int h)
{
    // The previous picture goes first, so a failed load leaves no picture and DrawSnapImage then
    // draws nothing.
    ReleasePicture();
    if (!path || !*path || lstrlenA(path) > 1023 || !FileExists(path))
        return -1;
    // The first call just asks for the size. With a length of -1 it includes the terminating zero,
    // so the second call fits into a string of that size.
    int wide = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (wide <= 0)
        return -1;
    std::wstring widePath(size_t(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &widePath[0], wide);

    Gdiplus::Image image(widePath.c_str(), FALSE);
    m_hPicDC = CreateCompatibleDC(paneDC);
    // Made from the pane's context: a bitmap compatible with the fresh memory context would be
    // monochrome.
    m_hPicBitmap = CreateCompatibleBitmap(paneDC, w, h);
    m_hPicOldBitmap = SelectObject(m_hPicDC, m_hPicBitmap);
    Gdiplus::Graphics graphics(m_hPicDC); // its own: m_pGraphics belongs to the drawing calls
    // The picture is stretched to the pane size, whatever its proportions, so DrawSnapImage can
    // copy it without scaling when called with the same size.
    graphics.DrawImage(&image, 0, 0, w, h);
    return 0;
}

void CSnapDrawer_GDI::DrawSnapImage(HDC hdc, int w, int h)
{
    if (!m_hPicDC)
        return;
    if (!m_bImgZoom) {
        BitBlt(hdc, 0, 0, w, h, m_hPicDC, 0, 0, SRCCOPY);
    } else if (m_rcImgZoom[2] != 0 && m_rcImgZoom[3] != 0) {
        SetStretchBltMode(hdc, HALFTONE);
        StretchBlt(hdc, 0, 0, w, h, m_hPicDC, m_rcImgZoom[0], m_rcImgZoom[1], m_rcImgZoom[2], m_rcImgZoom[3], SRCCOPY);
    }
    if (m_bRulerOn)
        DrawRuler(hdc, unsigned(w), unsigned(h));
}

void CSnapDrawer_GDI::SetImgZoomCenter(SnapFloatPoint c, unsigned w, unsigned h)
{
    if (!m_bImgZoom)
        return;
    // The window is 30% of the pane along each axis, centred on f and pushed back inside at the
    // edges. At a size of 1000, f = 0.5 gives an origin of 350 and an extent of 300; f = 0.05
    // gives origin 0 and f = 0.95 origin 700.
    const auto place = [](unsigned size, float f, int32_t& origin, int32_t& extent) {
        extent = int32_t(size * 0.3);
        int64_t x = int64_t(size * double(f) - extent * 0.5);
        if (x < 0)
            x = 0;
        if (uint64_t(x) > uint64_t(size - unsigned(extent)))
            x = int64_t(size - unsigned(extent));
        origin = int32_t(x);
    };
    place(w, c.fX, m_rcImgZoom[0], m_rcImgZoom[2]);
    place(h, c.fY, m_rcImgZoom[1], m_rcImgZoom[3]);
}

void CSnapDrawer_GDI::DrawRuler(HDC hdc, unsigned w, unsigned h)
{
    const int segments = m_iRulerSegments;
    const unsigned picWidth = unsigned(m_iRulerPicWidth);
    if (segments < 1 || picWidth == 0 || m_iRulerPicHeight == 0) {
        WriteDebugLog("DrawRuler Params is Error \n");
        return;
    }
    // d is the width on the pane of 50 picture pixels: a pane 512 wide and a picture 1024 wide
    // give 25, with small ticks 5 apart. It is cut to whole pixels once, and the ticks and the
    // base line are built from it so that they end together.
    const LONG d = LONG(w * 50.0 / picWidth), minor = d / 5;
    HGDIOBJ previousBrush = SelectObject(hdc, m_hBrushRed);
    HGDIOBJ previousPen = SelectObject(hdc, m_hPenRed);
    HGDIOBJ previousFont = SelectObject(hdc, m_hFontSmall);
    SetBkMode(hdc, OPAQUE);
    SetTextColor(hdc, kRed);
    CAutoLock hold(m_lock);
    const LONG x0 = LONG(w * m_stRulerPos.fX), y0 = LONG(h * m_stRulerPos.fY);
    const auto stroke = [&](LONG xa, LONG ya, LONG xb, LONG yb) {
        MoveToEx(hdc, xa, ya, nullptr);
        LineTo(hdc, xb, yb);
    };
    const auto text = [&](const std::string& t, LONG centre) {
        // Centres the text on its tick at 5 pixels a character: "100" on x 200 starts at 192 and
        // ends at 207.
        LONG left = LONG(centre - double(t.size()) * 2.5);
        DrawCentredText(hdc, t.c_str(), {left, y0 + 5, left + 5 * LONG(t.size()), y0 + 15});
    };
    for (int i = 0; i < segments; ++i) {
        // Four small ticks split a segment into five parts; the long tick at its end is drawn
        // below.
        for (int k = 1; k <= 4; ++k) {
            LONG x = x0 + i * d + minor * k;
            stroke(x, y0, x, y0 - 3);
        }
        if (i == 0) {
            stroke(x0, y0, x0, y0 - 6);
            text("0", x0);
        }
        LONG x = x0 + (i + 1) * d;
        stroke(x, y0, x, y0 - 6);
        // Every second long tick is labelled, so the numbers run 0, 100, 200 and do not crowd each
        // other.
        if (i % 2 == 1)
            text(std::to_string((i + 1) * 50), x);
    }
    const LONG xe = x0 + segments * d;
    stroke(x0, y0, xe, y0);
    DrawCentredText(hdc, "(pix)", {xe + 5, y0 - 8, xe + 30, y0 + 2});
    const LONG xc = LONG(segments * d * 0.5 + x0);
    // A vertical stroke through the ruler's middle, 50 pixels up and down, makes it a cross.
    stroke(xc, LONG(y0 + 50.0), xc, LONG(y0 - 50.0));
    // The drawer's font, pen and brush are taken out of the context again, since the destructor
    // could not delete them while selected.
    SelectObject(hdc, previousFont);
    SelectObject(hdc, previousPen);
    SelectObject(hdc, previousBrush);
}
