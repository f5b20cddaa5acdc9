// Hit tests of the rule shapes at their edges.
#include <gtest/gtest.h>

#include <vector>

#include "SnapHitTest.h"

namespace {

SnapLineInfo TwoPointLine(SnapFloatPoint a, SnapFloatPoint b)
{
    SnapLineInfo line;
    line.iId = 1;
    line.stStartPos = a;
    line.stEndPos = b;
    return line;
}

TEST(SnapHitTest, LinesAtTheirEdges)
{
    // A level line, so an offset in y is the distance from the body and an offset in x runs along
    // it.
    const SnapLineInfo line = TwoPointLine({0.2f, 0.5f}, {0.6f, 0.5f});
    SnapLineInfo breakLine;
    breakLine.iLineTypeEx = SNAP_LINE_BREAK;
    breakLine.iPointNum = 3;
    breakLine.stPointList[0] = {0.1f, 0.1f};
    breakLine.stPointList[1] = {0.5f, 0.1f};
    breakLine.stPointList[2] = {0.5f, 0.5f};
    struct Case {
        const char* what;
        const SnapLineInfo* line;
        SnapFloatPoint p;
        int w, h, result;
    };
    // Expected results are 1 for the start, 2 for the end, 0 for the body and -1 for a miss. The
    // first two cases bracket the start's box: 0.0149 away on both axes still hits, 0.0151 to the
    // left misses. Break-line point 1 comes back as 3, clear of the values used for a plain line's
    // ends.
    const std::vector<Case> cases = {
        {"start, inside the box", &line, {0.2149f, 0.5149f}, 100, 100, 1},
        {"just outside the start's box", &line, {0.1849f, 0.5f}, 100, 100, -1},
        {"end", &line, {0.6f, 0.49f}, 100, 100, 2},
        {"on the body", &line, {0.4f, 0.5005f}, 100, 100, 0},
        {"beside the body", &line, {0.4f, 0.52f}, 100, 100, -1},
        {"no pane size", &line, {0.4f, 0.5f}, 0, 100, -1},
        {"break-line point", &breakLine, {0.51f, 0.11f}, 0, 0, 3},
        {"break-line segment, without a pane size", &breakLine, {0.5f, 0.3f}, 0, 0, 0},
        {"off the break line", &breakLine, {0.3f, 0.3f}, 100, 100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineHitTest(*c.line, c.p, c.w, c.h), c.result) << c.what;

    const SnapLineInfo point = TwoPointLine({0.3f, 0.3f}, {0.3f, 0.3f});
    EXPECT_EQ(LineHitTest(point, {0.3f, 0.3f}, 100, 100), -1); // identical ends: no direction, no pick
    // Unlike LineHitTest, this gives the plain zero-based index: the probe is 0.01 off point 2 on
    // each axis.
    EXPECT_EQ(BreakPointHit(breakLine, {0.49f, 0.49f}), 2);
    EXPECT_EQ(MarkHitTest({0.6f, 0.36f}, 100, 100, {0.6f, 0.35f, 0.6f, 0.65f}), 1);
}

TEST(SnapHitTest, ShapesAtTheirEdges)
{
    SnapPolygonInfo square;
    square.iId = 1;
    square.bIsClosed = 1;
    square.iPointNum = 5;
    const SnapFloatPoint corners[5] = {{0.2f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.6f}, {0.2f, 0.6f}, {0.2f, 0.2f}};
    std::copy(corners, corners + 5, square.stPointList);

    // Tolerance on a 100 x 100 pane: (8/100 + 8/100) * 0.4 = 0.064.
    EXPECT_EQ(ShapeVertexHit(square, {0.6f, 0.66f}, 100, 100), 2);
    // 0.665 lies 0.065 below the corner, just past the tolerance; 0.66 is 0.06 away and hits.
    EXPECT_EQ(ShapeVertexHit(square, {0.6f, 0.665f}, 100, 100), -1);
    // Even an exact hit on a corner misses when the pane has no width.
    EXPECT_EQ(ShapeVertexHit(square, {0.6f, 0.6f}, 0, 100), -1);
    EXPECT_TRUE(ShapeContains(square, {0.4f, 0.4f}));
    EXPECT_TRUE(ShapeContains(square, {0.59f, 0.21f}));
    EXPECT_FALSE(ShapeContains(square, {0.61f, 0.4f}));
    EXPECT_FALSE(ShapeContains(square, {0.1f, 0.4f}));
    // The same points with the closed flag cleared: neither the inside nor an exact corner is
    // picked.
    SnapPolygonInfo open = square;
    open.bIsClosed = 0;
    EXPECT_FALSE(ShapeContains(open, {0.4f, 0.4f}));
    EXPECT_EQ(ShapeVertexHit(open, {0.2f, 0.2f}, 100, 100), -1);
}

TEST(SnapHitTest, SegmentsThatTouch)
{
    EXPECT_TRUE(SegmentsIntersect({0, 0}, {1, 1}, {0, 1}, {1, 0}));
    EXPECT_TRUE(SegmentsIntersect({0, 0}, {1, 0}, {1, 0}, {2, 1})); // shared end
    // Level and one unit apart, so they share no point.
    EXPECT_FALSE(SegmentsIntersect({0, 0}, {1, 0}, {0, 1}, {1, 1}));
}

} // namespace
