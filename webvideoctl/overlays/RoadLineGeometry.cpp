/*
 * Turns lane lines and crossing lines, given as fractions of a picture, into one closed polygon
 * per lane. The lines are first converted to pixels and checked; each lane's two boundaries then
 * become line equations that are cut with the picture's side edges, the crossing line and a row 8
 * pixels above the bottom. The left boundary adds its points from the crossing line downward, and
 * the right one continues the same polygon upward, so the left has to come first. One lane that
 * fits no arrangement fails the whole call, and points go out as fractions again.
 */
#include "RoadLineGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Pixel coordinates are signed 16-bit values.
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct PixelLine {
    PixelPoint first;
    PixelPoint second;
};

// a*x + b*y + c = 0; 64-bit so that no product of pixel values overflows.
struct Equation {
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
};

// Every point of a lane polygon: its two sides append at most three each.
struct PixelPolygon {
    PixelPoint points[kLanePolygonPoints];
    int count = 0;

    // Answers false when the polygon is full, so the && chains of the side rules stop and the lane
    // fails instead of writing past the array.
    bool Append(PixelPoint p)
    {
        if (count >= kLanePolygonPoints)
            return false;
        points[count++] = p;
        return true;
    }
};

constexpr int kMaxPixels = 32767;

int32_t Clamp16(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, -32768, 32767));
}

// Fractions outside 0..1 (NaN included) are held at the nearer edge.
int32_t ToPixel(float fraction, unsigned size)
{
    // The comparison with 0 is false for NaN, which therefore becomes 0. A fraction of 1 gives the
    // size itself, one past the last pixel.
    float f = fraction >= 0.0f ? (fraction <= 1.0f ? fraction : 1.0f) : 0.0f;
    return Clamp16(int64_t(float(size) * f));
}

PixelLine ToPixels(const SnapSegment& s, unsigned w, unsigned h)
{
    return {{ToPixel(s.fStartX, w), ToPixel(s.fStartY, h)}, {ToPixel(s.fEndX, w), ToPixel(s.fEndY, h)}};
}

Equation EquationOf(const PixelLine& line)
{
    // The upper end is the one with the smaller y (the second when level).
    const bool firstUpper = line.first.y < line.second.y;
    const PixelPoint& u = firstUpper ? line.first : line.second;
    const PixelPoint& l = firstUpper ? line.second : line.first;
    // b is 0 for a vertical line and for nothing else, and the callers test b to recognise one.
    if (u.x == l.x)
        return {1, 0, -int64_t(u.x)};
    // The upper end is taken first, so a is never negative and the sign of b tells the lean:
    // positive when the top lies to the right. Ends (100,0) and (50,200) give 200x + 50y - 20000 =
    // 0.
    return {int64_t(l.y) - u.y, int64_t(u.x) - l.x, int64_t(l.x) * u.y - int64_t(u.x) * l.y};
}

uint32_t CheckLines(const RoadLineInput& in, PixelLine lanes[], PixelLine crossings[], unsigned w, unsigned h)
{
    const int n = in.iRoadNum;
    for (int j = 0; j <= n; ++j) {
        lanes[j] = ToPixels(in.stLaneLine[j], w, h);
        const PixelLine& lane = lanes[j];
        // A level line would have a = 0, and CrossingPoints divides by a.
        if (lane.first.y == lane.second.y)
            return ROADLINE_LANE_LEVEL;
        // Integer arithmetic: 30 columns across need at least 20 rows, so 19 rows are refused.
        if (std::abs(lane.first.y - lane.second.y) < (2 * std::abs(lane.first.x - lane.second.x)) / 3)
            return ROADLINE_LANE_FLAT;
        if (j > 0) {
            Equation e1 = EquationOf(lanes[j - 1]), e2 = EquationOf(lane);
            // d is 0 for parallel neighbours, which cannot cross. Otherwise the row of their
            // crossing follows; with a height of 1080 rows 540 to 1079 are refused, and lines that
            // meet higher up pass.
            int64_t d = e1.b * e2.a - e2.b * e1.a;
            if (d != 0) {
                int64_t row = (e1.a * e2.c - e1.c * e2.a) / d;
                if (row >= int64_t(h / 2) && row < int64_t(h))
                    return ROADLINE_LANES_CROSS;
            }
        }
        // There is one lane line more than there are crossing lines.
        if (j == n)
            break;
        crossings[j] = ToPixels(in.stCrossLine[j], w, h);
        PixelLine& cross = crossings[j];
        // Guarantees b != 0 for the crossing line, by which BuildLane and RowAt divide.
        if (cross.first.x == cross.second.x)
            return ROADLINE_CROSS_VERTICAL;
        if (std::abs(cross.first.y - cross.second.y) > std::abs(cross.first.x - cross.second.x))
            return ROADLINE_CROSS_STEEP;
        const bool onTopRow = cross.first.y == 0 || cross.second.y == 0;
        if (onTopRow && j == 0)
            return ROADLINE_CROSS_VERTICAL;
        // A later lane whose crossing line touches row 0 borrows lane 0's, which has already
        // passed these checks.
        if (onTopRow)
            cross = crossings[0];
    }
    return ROADLINE_OK;
}

struct Boundary {
    Equation e;
    int32_t x0 = 0;       // x of the first end, for a vertical boundary
    PixelPoint sorted[4]; // crossing points with the edges, the crossing line and row F, by y
};

// False when the boundary runs parallel to the crossing line.
bool CrossingPoints(Boundary& bd, const Equation& t, int32_t w, int32_t f)
{
    const Equation& e = bd.e;
    // A vertical boundary leaves `sorted` unfilled; both sides handle it through x0 before they
    // read a point.
    if (e.b == 0)
        return true;
    int64_t d = t.a * e.b - e.a * t.b;
    if (d == 0)
        return false;
    PixelPoint* q = bd.sorted;
    // Sorted by y, the two middle points are the ones the side rules read. With w 1000, f 300, a
    // level crossing line on row 100 and the boundary 4x + y = 400, the order is (999,-3596),
    // (75,100), (25,300), (0,400): the lane's side runs from (75,100) to (25,300).
    q[0] = {0, Clamp16(-e.c / e.b)};
    q[1] = {w - 1, Clamp16(-(int64_t(w - 1) * e.a + e.c) / e.b)};
    q[2] = {Clamp16((t.b * e.c - e.b * t.c) / d), Clamp16((e.a * t.c - t.a * e.c) / d)};
    q[3] = {Clamp16(-(int64_t(f) * e.b + e.c) / e.a), f};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (q[j].y < q[i].y)
                std::swap(q[i], q[j]);
    return true;
}

struct Lane {
    Equation cross;
    int32_t yL = 0, yR = 0; // rows of the crossing line at the left and right edge
    int32_t w = 0, f = 0;

    int32_t RowAt(int32_t x) const { return Clamp16(-(int64_t(x) * cross.a + cross.c) / cross.b); }
    bool Between(int32_t y) const { return std::min(yL, yR) <= y && y <= std::max(yL, yR); }
};

bool LeftSide(const Lane& lane, const Boundary& bd, PixelPolygon& poly)
{
    const PixelPoint& s1 = bd.sorted[1];
    const PixelPoint& s2 = bd.sorted[2];
    const int32_t f = lane.f;
    if (bd.e.b == 0)
        return poly.Append({bd.x0, lane.RowAt(bd.x0)}) && poly.Append({bd.x0, f});
    // From here the boundary leans with its top to the right; below this block, to the left. The
    // first rule that fits wins.
    if (bd.e.a * bd.e.b > 0) {
        // The boundary has left the picture above the crossing line, so the left edge bounds the
        // lane.
        if (s1.y < lane.yL && s1.y < lane.yR)
            return poly.Append({0, lane.yL}) && poly.Append({0, f});
        // The boundary meets the left edge above row f: 4x + y = 200 with the crossing line on row
        // 100 and f 300 gives (25,100), (0,200), (0,300).
        if (lane.yL < s2.y && s2.y < f)
            return poly.Append(s1) && poly.Append(s2) && poly.Append({0, f});
        if (s2.y == f)
            return poly.Append(s1) && poly.Append(s2);
        return false;
    }
    // Succeeds without adding a point, so RightSide has to cope with an empty polygon.
    if (s1.y < lane.yR)
        return true;
    if (lane.yR < s2.y && s2.y <= f)
        return poly.Append(s1) && poly.Append(s2);
    if (s2.y == f && lane.Between(s1.y))
        return poly.Append(s1) && poly.Append(s2);
    if (s2.y == f && lane.yL < s1.y && s1.y < f)
        return poly.Append({0, lane.yL}) && poly.Append(s1) && poly.Append(s2);
    return false;
}

// The rules that look at the polygon's last or first point refuse a polygon
// that the left side left empty.
bool RightSide(const Lane& lane, const Boundary& bd, PixelPolygon& poly)
{
    const PixelPoint& s1 = bd.sorted[1];
    const PixelPoint& s2 = bd.sorted[2];
    const int32_t f = lane.f, right = lane.w - 1;
    // The same two points as on the left side, in reverse, since the outline now runs upward.
    if (bd.e.b == 0)
        return poly.Append({bd.x0, f}) && poly.Append({bd.x0, lane.RowAt(bd.x0)});
    if (bd.e.a * bd.e.b > 0) {
        if (s1.y < lane.yL && s1.y < lane.yR)
            return false;
        if (lane.yL < s2.y && s2.y < f) {
            if (s1.y <= lane.yR || poly.count == 0)
                return false;
            // The lane ends above row f, so s2 takes the place of the left side's last point.
            poly.points[poly.count - 1] = s2;
            return poly.Append(s1);
        }
        if (s2.y == f && lane.Between(s1.y))
            return poly.Append(s2) && poly.Append(s1);
        // The boundary leaves through the right edge below the crossing line, so the corner where
        // the crossing line meets that edge is added.
        if (lane.yR < s1.y && s1.y < f)
            return poly.Append(s2) && poly.Append(s1) && poly.Append({right, lane.yR});
        return false;
    }
    // The right edge bounds the lane, which has a width only if the left side ended to the left of
    // it.
    if (s1.y < lane.yR) {
        if (poly.count == 0 || poly.points[poly.count - 1].x >= right)
            return false;
        return poly.Append({right, f}) && poly.Append({right, lane.yR});
    }
    if (lane.yR < s2.y && s2.y < f)
        return poly.Append({right, f}) && poly.Append(s2) && poly.Append(s1);
    if (s2.y == f && lane.Between(s1.y))
        return poly.Append(s2) && poly.Append(s1);
    if (s2.y == f && lane.yL < s1.y && s1.y < f) {
        if (poly.count == 0)
            return false;
        poly.points[0] = s1;
        return poly.Append(s2);
    }
    return false;
}

// Shifts the two ends by different amounts. Only x changes, so a line that was not level stays
// that way.
PixelLine Moved(PixelLine line, int64_t by, int64_t byMore)
{
    line.first.x = Clamp16(line.first.x + by);
    line.second.x = Clamp16(line.second.x + byMore);
    return line;
}

uint32_t BuildLane(const PixelLine& leftLine, const PixelLine& rightLine, const PixelLine& crossLine, int32_t w,
                   int32_t h, PixelPolygon& poly)
{
    Lane lane;
    lane.cross = EquationOf(crossLine);
    lane.w = w;
    // The bottom row of the polygons: 1072 for a height of 1080.
    lane.f = h - 8;
    lane.yL = Clamp16(-lane.cross.c / lane.cross.b);
    lane.yR = Clamp16(-(lane.cross.c + int64_t(w - 1) * lane.cross.a) / lane.cross.b);
    Boundary left, right;
    left.e = EquationOf(leftLine);
    left.x0 = leftLine.first.x;
    right.e = EquationOf(rightLine);
    right.x0 = rightLine.first.x;
    if (!CrossingPoints(left, lane.cross, w, lane.f) || !CrossingPoints(right, lane.cross, w, lane.f))
        return ROADLINE_FAIL;
    if (!LeftSide(lane, left, poly) || !RightSide(lane, right, poly))
        return ROADLINE_FAIL;
    return ROADLINE_OK;
}

} // namespace

int CalcSnapPolygonsByRoadLine(const RoadLineInput* lines, unsigned refWidth, unsigned width, unsigned height,
                               int flags, RoadLinePolygons* result)
{
    if (!lines || !result)
        return int(ROADLINE_NULL);
    *result = RoadLinePolygons();
    const int n = lines->iRoadNum;
    // Pixel values are 16-bit; the margin divides by the reference width.
    if (n < 0 || n > kMaxLanes || width > kMaxPixels || height > kMaxPixels || width == 0 || height == 0 ||
        refWidth == 0)
        return int(ROADLINE_FAIL);

    PixelLine lanes[kMaxLanes + 1];
    PixelLine crossings[kMaxLanes];
    uint32_t code = CheckLines(*lines, lanes, crossings, width, height);
    if (code != ROADLINE_OK)
        return int(code);

    const int32_t w = int32_t(width), h = int32_t(height);
    // The margin scales with the picture: 60 at reference width 704 becomes 163 at width 1920. A
    // single lane has no neighbour and gets none.
    const int64_t margin = n == 1 ? 0 : int64_t(((flags & 2) ? 80u : 60u) * width / refWidth);
    PixelPolygon polygons[kMaxLanes];
    for (int i = 0; i < n; ++i) {
        // Inner boundaries move outward, so neighbouring polygons overlap by twice the margin at a
        // line's first end and 20 pixels more at its second. The outermost boundaries stay where
        // they are.
        PixelLine left = i > 0 && n > 1 ? Moved(lanes[i], -margin, -(margin + 10)) : lanes[i];
        PixelLine right = i < n - 1 && n > 1 ? Moved(lanes[i + 1], margin, margin + 10) : lanes[i + 1];
        code = BuildLane(left, right, crossings[i], w, h, polygons[i]);
        if (code != ROADLINE_OK) {
            *result = RoadLinePolygons();
            return int(code);
        }
    }

    result->iLaneNum = n;
    for (int k = 0; k < n; ++k) {
        LanePolygon& out = result->stLane[k];
        out.iPointNum = polygons[k].count;
        for (int i = 0; i < polygons[k].count; ++i) {
            const PixelPoint& p = polygons[k].points[i];
            // The integer division cuts to thousandths: column 963 of 1920 gives 501, which goes
            // out as 0.501.
            out.stPoint[i] = {float(int64_t(1000) * p.x / w) * 0.001f, float(int64_t(1000) * p.y / h) * 0.001f};
        }
    }
    return int(ROADLINE_OK);
}

int CalcSnapPolygonsByRoadLineChecked(const RoadLineInput* lines, unsigned refWidth, unsigned width, unsigned height,
                                      int flags, RoadLinePolygons* result)
{
    if (!lines || !result || refWidth == 0 || width == 0 || height == 0)
        return int(ROADLINE_FAIL);
    return CalcSnapPolygonsByRoadLine(lines, refWidth, width, height, flags, result);
}
