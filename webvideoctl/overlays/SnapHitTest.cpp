/*
 * Tells which part of a rule shape lies at a picked position. Points are matched by a square
 * around them, segments by how little the way over the picked position exceeds their length. Line
 * and mark tests try the points first and the segments after, so a handle wins over the line it
 * sits on. Closed shapes have a vertex test with a radius derived from the picture size, and an
 * inside test that counts edge crossings.
 */
#include "SnapHitTest.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kNear = 0.015f;
constexpr float kOnSegment = 0.00103f;

float Distance(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return std::sqrt((a.fX - b.fX) * (a.fX - b.fX) + (a.fY - b.fY) * (a.fY - b.fY));
}

double Cross(const SnapFloatPoint& o, const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return double((b.fX - o.fX) * (a.fY - o.fY) - (b.fY - o.fY) * (a.fX - o.fX));
}

bool InBox(const SnapFloatPoint& p, const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return p.fX >= std::min(a.fX, b.fX) && p.fX <= std::max(a.fX, b.fX) && p.fY >= std::min(a.fY, b.fY) &&
           p.fY <= std::max(a.fY, b.fY);
}

// All eight bytes equal: such a line has no direction and cannot be picked.
bool SameBytes(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int TwoPointHit(const SnapFloatPoint& p, int w, int h, const SnapFloatPoint& start, const SnapFloatPoint& end)
{
    if (w <= 0 || h <= 0 || SameBytes(start, end))
        return -1;
    // The ends also satisfy IsOnSegment, so they must be tested before it, or 1 and 2 would come
    // back as 0.
    if (IsNearPoint(p, start))
        return 1;
    if (IsNearPoint(p, end))
        return 2;
    return IsOnSegment(p, start, end) ? 0 : -1;
}

} // namespace

bool IsNearPoint(const SnapFloatPoint& p, const SnapFloatPoint& q)
{
    return q.fX - kNear < p.fX && p.fX < q.fX + kNear && q.fY - kNear < p.fY && p.fY < q.fY + kNear;
}

bool IsOnSegment(const SnapFloatPoint& p, const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    // The tolerance leaves a thin ellipse around the segment: one of length 0.5 is hit up to about
    // 0.016 beside its middle, but only about 0.0005 past an end.
    return Distance(a, b) + kOnSegment >= Distance(p, a) + Distance(p, b);
}

bool SegmentsIntersect(const SnapFloatPoint& p, const SnapFloatPoint& q, const SnapFloatPoint& r,
                       const SnapFloatPoint& s)
{
    double a = Cross(r, s, p), b = Cross(r, s, q), c = Cross(p, q, r), d = Cross(p, q, s);
    if (a * b < 0 && c * d < 0)
        return true;
    // A zero cross product puts that point on the other segment's line; the box check then tells
    // whether it lies within the segment.
    return (a == 0 && InBox(p, r, s)) || (b == 0 && InBox(q, r, s)) || (c == 0 && InBox(r, p, q)) ||
           (d == 0 && InBox(s, p, q));
}

int LineHitTest(const SnapLineInfo& line, const SnapFloatPoint& p, int w, int h)
{
    if (line.iLineTypeEx != SNAP_LINE_BREAK)
        return TwoPointHit(p, w, h, line.stStartPos, line.stEndPos);
    if (BreakPointHit(line, p) >= 0)
        return 3;
    for (int i = 1; i < line.iPointNum && i < kSnapLinePoints; ++i)
        if (IsOnSegment(p, line.stPointList[i - 1], line.stPointList[i]))
            return 0;
    return -1;
}

int MarkHitTest(const SnapFloatPoint& p, int w, int h, const SnapSegment& mark)
{
    return TwoPointHit(p, w, h, {mark.fStartX, mark.fStartY}, {mark.fEndX, mark.fEndY});
}

int BreakPointHit(const SnapLineInfo& line, const SnapFloatPoint& p)
{
    for (int i = 0; i < line.iPointNum && i < kSnapLinePoints; ++i)
        if (IsNearPoint(p, line.stPointList[i]))
            return i;
    return -1;
}

int ShapeVertexHit(const SnapPolygonInfo& shape, const SnapFloatPoint& p, unsigned w, unsigned h)
{
    if (shape.iId < 1 || !shape.bIsClosed || w == 0 || h == 0)
        return -1;
    // For 800 by 400 this is (0.01 + 0.02) * 0.4 = 0.012, one radius for both axes.
    const float t = (8.0f / float(w) + 8.0f / float(h)) * 0.4f;
    for (int i = 0; i < shape.iPointNum && i < kSnapPolygonPoints; ++i)
        if (Distance(p, shape.stPointList[i]) < t)
            return i;
    return -1;
}

bool ShapeContains(const SnapPolygonInfo& shape, const SnapFloatPoint& p)
{
    if (!shape.bIsClosed || shape.iPointNum <= 3)
        return false;
    const SnapFloatPoint left = {0.0f, p.fY};
    int crossings = 0;
    // Only consecutive points form edges, with none from the last back to the first, so a triangle
    // takes four points, the last repeating the first.
    for (int i = 0; i + 1 < shape.iPointNum && i + 1 < kSnapPolygonPoints; ++i)
        if (SegmentsIntersect(p, left, shape.stPointList[i], shape.stPointList[i + 1]))
            ++crossings;
    return crossings % 2 == 1;
}
