// Hit tests of the rule shapes, in fractions of the picture.
#pragma once

#include "SnapGeometry.h"
#include "SnapLineList.h"
#include "SnapPolygonList.h"

// p within 0.015 of q on both axes (strict).
bool IsNearPoint(const SnapFloatPoint& p, const SnapFloatPoint& q);
// |ab| + 0.00103 >= |pa| + |pb|.
bool IsOnSegment(const SnapFloatPoint& p, const SnapFloatPoint& a, const SnapFloatPoint& b);
// Segments p-q and r-s cross or touch.
bool SegmentsIntersect(const SnapFloatPoint& p, const SnapFloatPoint& q, const SnapFloatPoint& r,
                       const SnapFloatPoint& s);

// Break line: 3 near a point, 0 on a segment; other lines: 1 near the start,
// 2 near the end, 0 on the line; -1 for a miss (and for a two-point line when
// w or h is not above 0 or its ends are identical).
int LineHitTest(const SnapLineInfo& line, const SnapFloatPoint& p, int w, int h);
// 1 near the mark's start, 2 near its end, 0 on it, else -1.
int MarkHitTest(const SnapFloatPoint& p, int w, int h, const SnapSegment& mark);
// Index of the first break-line point near p, else -1.
int BreakPointHit(const SnapLineInfo& line, const SnapFloatPoint& p);

// Index of the first vertex of a closed shape within about 8 pixels of p
// (t = (8/w + 8/h) * 0.4), else -1.
int ShapeVertexHit(const SnapPolygonInfo& shape, const SnapFloatPoint& p, unsigned w, unsigned h);
// p inside a closed shape of more than 3 points (odd crossings of p-(0, p.y)).
bool ShapeContains(const SnapPolygonInfo& shape, const SnapFloatPoint& p);
