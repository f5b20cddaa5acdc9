// Road-line geometry: lane set-ups turned into lane polygons, checked against
// polygons this test clips itself from half-planes, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "RoadLineGeometry.h"

namespace {

// A point in pixels or in fractions of the picture, depending on the caller. Doubles keep the
// reference polygons clear of the float rounding in the code under test.
struct P {
    double x, y;
};

using Polygon = std::vector<P>;

// Keeps the part of the polygon on the side of line a-b where `inside` lies.
Polygon ClipByLine(const Polygon& poly, P a, P b, P inside)
{
    // The cross product of a-b with a-p: zero on the line, with opposite signs on its two sides.
    // For a = (0, 0), b = (10, 0) and p = (0, 5) it is 50, and for p = (0, -5) it is -50.
    const auto side = [&](P p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    // Turns the sign so that the wanted side is positive whichever way the line was given. The
    // reference point must lie off the line; on it, the side would follow from the order of a and
    // b.
    const double keep = side(inside) >= 0 ? 1.0 : -1.0;
    Polygon out;
    // Walks the edges in order, the last one leading back to the first corner. Each edge adds its
    // start if that is kept, then its crossing with the line, so the corners stay in order round
    // the polygon.
    for (size_t i = 0; i < poly.size(); ++i) {
        P cur = poly[i], next = poly[(i + 1) % poly.size()];
        double sc = keep * side(cur), sn = keep * side(next);
        if (sc >= 0)
            out.push_back(cur);
        // One end is at or above zero and the other below, so sc - sn cannot be 0. With sc = 30
        // and sn = -10 the crossing lies at t = 0.75 of the edge. A start exactly on the line may
        // be added twice, which changes neither the area nor the nearest-corner distances.
        if ((sc >= 0) != (sn >= 0)) {
            double t = sc / (sc - sn);
            out.push_back({cur.x + t * (next.x - cur.x), cur.y + t * (next.y - cur.y)});
        }
    }
    return out;
}

// Sums the cross products of neighbouring corners and halves the result. The absolute value makes
// the direction of travel irrelevant; corners in a crossing order would make parts cancel out.
double Area(const Polygon& poly)
{
    double a = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const P& p = poly[i];
        const P& q = poly[(i + 1) % poly.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return std::fabs(a) * 0.5;
}

double Distance(P a, P b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Follows the line beyond its two ends as well, which lanes need because their marks stop short of
// the lowest row. The ends must lie on different rows. From (200, 75) to (100, 525), row 592 gives
// x = 85.1.
P PointOnLineAtRow(P a, P b, double y)
{
    return {a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
}

// Also holds crossing lines, which have the same two ends.
struct Lane {
    P first, second; // lane-line ends as fractions
};

// Only the bit of value 2 in flags matters to the expected polygon, where it selects the wider
// margin. The margin is scaled by width / refWidth, which is 1 in all the setups below.
struct LaneSetup {
    const char* name;
    unsigned width, height, refWidth;
    int flags;
    std::vector<Lane> laneLines;     // iRoadNum + 1 of them
    std::vector<Lane> crossingLines; // one per lane
};

// Narrows the fractions to float and copies them without checking the arrays' bounds. The largest
// setup has six lanes and seven lane lines.
RoadLineInput InputOf(const LaneSetup& s)
{
    RoadLineInput in;
    // The lane count comes from the crossing lines, so a setup must list exactly one more lane
    // line than crossing lines.
    in.iRoadNum = int32_t(s.crossingLines.size());
    for (size_t i = 0; i < s.laneLines.size(); ++i)
        in.stLaneLine[i] = {float(s.laneLines[i].first.x), float(s.laneLines[i].first.y),
                            float(s.laneLines[i].second.x), float(s.laneLines[i].second.y)};
    for (size_t i = 0; i < s.crossingLines.size(); ++i)
        in.stCrossLine[i] = {float(s.crossingLines[i].first.x), float(s.crossingLines[i].first.y),
                             float(s.crossingLines[i].second.x), float(s.crossingLines[i].second.y)};
    return in;
}

// The lane region in pixels (for crossing lines that are level or rise to the
// right; one that falls to the right takes a lane to the picture's right edge): inside the picture's columns, above row
// H - 8, below the crossing line, between the two boundaries (inner ones pushed out by the margin: the first end by m,
// the second by m + 10).
Polygon ExpectedLane(const LaneSetup& s, size_t lane)
{
    // The region ends eight rows above the picture's bottom, at row 592 for a height of 600.
    const double w = s.width, h = s.height, f = double(s.height) - 8;
    const size_t n = s.crossingLines.size();
    // A single lane has no inner boundary and so no margin. Otherwise the arithmetic is unsigned
    // and multiplies before dividing, so a fraction is cut off before the conversion to double: 80
    // * 800 / 800 = 80.
    const double m = n == 1 ? 0 : double(((s.flags & 2) ? 80u : 60u) * s.width / s.refWidth);
    // Cuts to whole pixels before any geometry, as the code under test does; cutting only at the
    // end would move the crossing points.
    const auto px = [&](P p) { return P{std::trunc(w * p.x), std::trunc(h * p.y)}; };
    P l1 = px(s.laneLines[lane].first), l2 = px(s.laneLines[lane].second);
    P r1 = px(s.laneLines[lane + 1].first), r2 = px(s.laneLines[lane + 1].second);
    // Only a boundary shared with a neighbour moves, and it moves outwards, so adjacent lanes
    // overlap. In two_lanes_wide_margin the middle line at x = 400 becomes 320 and 310 for the
    // right lane, and 480 and 490 for the left one.
    if (lane > 0 && n > 1) {
        l1.x -= m;
        l2.x -= m + 10;
    }
    if (lane + 1 < n && n > 1) {
        r1.x += m;
        r2.x += m + 10;
    }
    const P c1 = px(s.crossingLines[lane].first), c2 = px(s.crossingLines[lane].second);
    // Starts from a box reaching 100 picture heights above the picture. Its top lies so far up
    // that the crossing line, not the box, has to form the region's upper edge; the sides and the
    // floor stay as they are.
    Polygon poly = {{0, -100 * h}, {w - 1, -100 * h}, {w - 1, f}, {0, f}};
    const P leftAtF = PointOnLineAtRow(l1, l2, f), rightAtF = PointOnLineAtRow(r1, r2, f);
    // A point midway between the boundaries on the lowest row lies under the crossing line and so
    // tells the first clip which side to keep.
    const P between = {(leftAtF.x + rightAtF.x) / 2, f};
    poly = ClipByLine(poly, c1, c2, between);
    // Each boundary is clipped towards the other one's foot. This relies on the two being apart at
    // row f, even when they cross higher up, as in one of the setups.
    poly = ClipByLine(poly, l1, l2, rightAtF);
    poly = ClipByLine(poly, r1, r2, leftAtF);
    return poly;
}

// Built on the first call and then shared by reference. The exact-value test takes entry 0 by its
// position, so one_lane has to stay first.
const std::vector<LaneSetup>& LaneSetups()
{
    // A new setup needs crossing lines that are level or rise to the right, which is all that
    // ExpectedLane covers, and a name that GoogleTest accepts.
    static const std::vector<LaneSetup> setups = {
        {"one_lane",
         800,
         600,
         800,
         0,
         {{{0.25, 0.125}, {0.125, 0.875}}, {{0.75, 0.125}, {0.875, 0.875}}},
         {{{0.125, 0.25}, {0.875, 0.25}}}},
        {"one_lane_slanted",
         1280,
         720,
         1280,
         0,
         {{{0.30, 0.20}, {0.10, 0.95}}, {{0.55, 0.20}, {0.60, 0.95}}},
         {{{0.05, 0.45}, {0.90, 0.35}}}},
        // The lane lines reach the picture's bottom and left and right edges.
        {"one_lane_to_the_edges",
         800,
         600,
         800,
         0,
         {{{0.3, 0.0}, {0.0, 1.0}}, {{0.7, 0.0}, {1.0, 1.0}}},
         {{{0.0, 0.5}, {1.0, 0.4}}}},
        // The two lane lines cross above the picture's middle, over the crossing line.
        {"lane_lines_crossing_above_the_half",
         800,
         600,
         800,
         0,
         {{{0.2, 0.1}, {0.05, 0.95}}, {{0.15, 0.2}, {0.5, 0.95}}},
         {{{0.05, 0.42}, {0.6, 0.40}}}},
        {"vertical_boundary",
         800,
         600,
         800,
         0,
         {{{0.4, 0.1}, {0.4, 0.9}}, {{0.6, 0.1}, {0.8, 0.9}}},
         {{{0.1, 0.35}, {0.9, 0.3}}}},
        {"two_lanes_wide_margin",
         800,
         600,
         800,
         2,
         {{{0.30, 0.2}, {0.10, 0.9}}, {{0.50, 0.2}, {0.50, 0.9}}, {{0.70, 0.2}, {0.90, 0.9}}},
         {{{0.05, 0.3}, {0.6, 0.3}}, {{0.45, 0.32}, {0.95, 0.3}}}},
        {"six_lanes",
         1920,
         1080,
         1920,
         0,
         {{{0.40, 0.30}, {0.05, 0.99}},
          {{0.44, 0.30}, {0.20, 0.99}},
          {{0.48, 0.30}, {0.36, 0.99}},
          {{0.52, 0.30}, {0.52, 0.99}},
          {{0.56, 0.30}, {0.68, 0.99}},
          {{0.60, 0.30}, {0.84, 0.99}},
          {{0.64, 0.30}, {0.99, 0.99}}},
         {{{0.02, 0.42}, {0.50, 0.40}},
          {{0.15, 0.42}, {0.60, 0.40}},
          {{0.30, 0.41}, {0.70, 0.40}},
          {{0.40, 0.41}, {0.80, 0.40}},
          {{0.50, 0.42}, {0.90, 0.40}},
          {{0.55, 0.42}, {0.98, 0.40}}}},
    };
    return setups;
}

class RoadLineSetups : public ::testing::TestWithParam<LaneSetup> {};

// Compares corners in both directions and then the area. Corner order is not compared directly,
// but a self-crossing order would lose area.
TEST_P(RoadLineSetups, LanePolygonsMatchTheClippedRegions)
{
    const LaneSetup& s = GetParam();
    const RoadLineInput in = InputOf(s);
    RoadLinePolygons out;
    // The reference width comes before the picture's own width and height.
    ASSERT_EQ(CalcSnapPolygonsByRoadLineChecked(&in, s.refWidth, s.width, s.height, s.flags, &out), 1);
    ASSERT_EQ(out.iLaneNum, int32_t(s.crossingLines.size()));
    // Pixels are truncated twice (to pixels, then to thousandths): a few
    // pixels of slack on every vertex.
    const double slack = 4.0;
    for (size_t k = 0; k < s.crossingLines.size(); ++k) {
        SCOPED_TRACE("lane " + std::to_string(k));
        Polygon got;
        // Scales the fractions back to pixels. A thousandth of 1920 is 1.92 pixels, so cutting to
        // thousandths stays within the slack.
        for (int i = 0; i < out.stLane[k].iPointNum; ++i)
            got.push_back(
                {out.stLane[k].stPoint[i].fX * double(s.width), out.stLane[k].stPoint[i].fY * double(s.height)});
        const Polygon expected = ExpectedLane(s, k);
        // An empty result would pass the next loop without a single comparison.
        ASSERT_GE(got.size(), 3u);
        for (const P& p : got) {
            double nearest = std::numeric_limits<double>::max();
            for (const P& q : expected)
                nearest = std::min(nearest, Distance(p, q));
            EXPECT_LT(nearest, slack) << "(" << p.x << ", " << p.y << ") is no corner of the region";
        }
        // The reverse direction: without it, a polygon that left out a corner would pass.
        for (const P& q : expected) {
            double nearest = std::numeric_limits<double>::max();
            for (const P& p : got)
                nearest = std::min(nearest, Distance(p, q));
            EXPECT_LT(nearest, slack) << "corner (" << q.x << ", " << q.y << ") is missing";
        }
        // Corners may each be off by the slack, so the area gets 1 percent plus a fixed allowance,
        // 4 * 4 * 600 = 9600 square pixels at height 600.
        EXPECT_NEAR(Area(got), Area(expected), 0.01 * Area(expected) + 4 * slack * double(s.height));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RoadLineSetups, ::testing::ValuesIn(LaneSetups()),
                         [](const ::testing::TestParamInfo<LaneSetup>& info) { return info.param.name; });

// Fixes the rounding and the corner order, upper left, lower left, lower right, upper right, which
// the table's slack leaves open.
TEST(RoadLineGeometry, OneLaneGivesTheExactThousandths)
{
    const RoadLineInput in = InputOf(LaneSetups()[0]);
    RoadLinePolygons out;
    ASSERT_EQ(CalcSnapPolygonsByRoadLine(&in, 800, 800, 600, 0, &out), 1);
    ASSERT_EQ(out.stLane[0].iPointNum, 4);
    // The left line runs from (200, 75) to (100, 525). On row 150 it is at x = 183.3, cut to 183,
    // and 183 / 800 = 0.22875 is cut to 0.228. On row 592 it is at 85, giving 0.106, and 592 / 600
    // gives 0.986. Rounding to nearest would give 0.229 and 0.987.
    const float expected[4][2] = {{0.228f, 0.25f}, {0.106f, 0.986f}, {0.892f, 0.986f}, {0.77f, 0.25f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out.stLane[0].stPoint[i].fX, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(out.stLane[0].stPoint[i].fY, expected[i][1]) << i;
    }
}

struct Refusal {
    const char* name;
    RoadLineInput input;
    unsigned width, height;
    int code;
};

// Each segment is the x and y of its first end, then of its second, in fractions of the picture.
RoadLineInput OneLane(SnapSegment left, SnapSegment right, SnapSegment cross)
{
    RoadLineInput in;
    in.iRoadNum = 1;
    in.stLaneLine[0] = left;
    in.stLaneLine[1] = right;
    in.stCrossLine[0] = cross;
    return in;
}

// With kRight and kCross this is the one_lane setup. All the values are multiples of 1/8, which
// float holds exactly.
const SnapSegment kLeft = {0.25f, 0.125f, 0.125f, 0.875f};
const SnapSegment kRight = {0.75f, 0.125f, 0.875f, 0.875f};
const SnapSegment kCross = {0.125f, 0.25f, 0.875f, 0.25f};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every refusal has a specific code and must also wipe the caller's result, so that a caller who
// ignores the code finds no lanes.
TEST(RoadLineGeometry, RefusalsLeaveTheResultZero)
{
    RoadLineInput twoLanes;
    twoLanes.iRoadNum = 2;
    twoLanes.stLaneLine[0] = kLeft;
    twoLanes.stLaneLine[1] = {0.5f, 0.2f, 0.5f, 0.9f};
    twoLanes.stLaneLine[2] = kRight;
    twoLanes.stCrossLine[0] = kCross;
    twoLanes.stCrossLine[1] = kCross;
    // Changes are made to copies, because twoLanes itself is used below with too large a picture.
    RoadLineInput crossingInLowerHalf = twoLanes;
    crossingInLowerHalf.stLaneLine[1] = {0.2f, 0.2f, 0.1f, 0.9f}; // meets lane line 0 at row 300 = H/2
    crossingInLowerHalf.stLaneLine[0] = {0.1f, 0.2f, 0.2f, 0.9f};
    RoadLineInput tooMany = twoLanes;
    // One more than the six lanes that the table above shows to be accepted.
    tooMany.iRoadNum = 7;
    RoadLineInput negative = twoLanes;
    negative.iRoadNum = -1;

    // The tests on lines work on whole pixels: rows 0.5 and 0.5001 of 600 are 300 and 300.06, both
    // cut to 300, so that line counts as level. The width 40000 would fit an unsigned 16-bit
    // number but exceeds the signed maximum of 32767.
    const std::vector<Refusal> refusals = {
        {"level_lane_line", OneLane({0.2f, 0.5f, 0.3f, 0.5001f}, kRight, kCross), 800, 600, int(ROADLINE_LANE_LEVEL)},
        // 60 wide, 39 high: two thirds of 60 is 40.
        {"flat_lane_line", OneLane({0.125f, 1.0f / 6, 0.2f, 139.0f / 600}, kRight, kCross), 800, 600,
         int(ROADLINE_LANE_FLAT)},
        {"vertical_crossing_line", OneLane(kLeft, kRight, {0.5f, 0.2f, 0.5f, 0.3f}), 800, 600,
         int(ROADLINE_CROSS_VERTICAL)},
        {"steep_crossing_line", OneLane(kLeft, kRight, {0.4f, 0.1f, 0.45f, 0.5f}), 800, 600, int(ROADLINE_CROSS_STEEP)},
        {"first_crossing_line_on_row_0", OneLane(kLeft, kRight, {0.1f, 0.0f, 0.9f, 0.1f}), 800, 600,
         int(ROADLINE_CROSS_VERTICAL)},
        {"lane_lines_cross_in_lower_half", crossingInLowerHalf, 800, 600, int(ROADLINE_LANES_CROSS)},
        // A boundary parallel to the crossing line has no crossing point.
        {"boundary_parallel_to_crossing_line",
         OneLane({0.1f, 0.1f, 0.35f, 0.433333f}, kRight, {0.5f, 0.2f, 0.75f, 0.533333f}), 800, 600, int(ROADLINE_FAIL)},
        {"too_many_lanes", tooMany, 800, 600, int(ROADLINE_FAIL)},
        {"negative_lanes", negative, 800, 600, int(ROADLINE_FAIL)},
        {"picture_beyond_16_bits", twoLanes, 40000, 600, int(ROADLINE_FAIL)},
        // NaN and out-of-picture fractions are held at the edges: the left
        // lane line becomes level on row 0.
        {"not_a_number", OneLane({kNaN, kNaN, -3.0f, -1.0f}, kRight, kCross), 800, 600, int(ROADLINE_LANE_LEVEL)},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        RoadLinePolygons out;
        // Filled with rubbish first, so a zero afterwards can only come from the call. Lane 3 lies
        // beyond the lanes of the valid inputs here, which shows that the whole result is cleared.
        out.iLaneNum = 99;
        out.stLane[3].iPointNum = 5;
        EXPECT_EQ(CalcSnapPolygonsByRoadLineChecked(&r.input, 800, r.width, r.height, 0, &out), r.code);
        EXPECT_EQ(out.iLaneNum, 0);
        EXPECT_EQ(out.stLane[3].iPointNum, 0);
    }
}

TEST(RoadLineGeometry, GuardedEntryAndSpecialCounts)
{
    const RoadLineInput in = OneLane(kLeft, kRight, kCross);
    RoadLinePolygons out;
    // The two entries answer a null input differently: the plain one with ROADLINE_NULL, the
    // checked one with the general ROADLINE_FAIL.
    EXPECT_EQ(CalcSnapPolygonsByRoadLine(nullptr, 800, 800, 600, 0, &out), int(ROADLINE_NULL));
    EXPECT_EQ(CalcSnapPolygonsByRoadLineChecked(nullptr, 800, 800, 600, 0, &out), int(ROADLINE_FAIL));
    EXPECT_EQ(CalcSnapPolygonsByRoadLineChecked(&in, 800, 800, 600, 0, nullptr), int(ROADLINE_FAIL));
    for (unsigned zero : {0u, 1u, 2u}) {
        // Set up anew in each round so that exactly one of reference width, width and height is
        // zero.
        unsigned sizes[3] = {800, 800, 600};
        sizes[zero] = 0;
        EXPECT_EQ(CalcSnapPolygonsByRoadLineChecked(&in, sizes[0], sizes[1], sizes[2], 0, &out), int(ROADLINE_FAIL));
    }
    RoadLineInput none = in;
    // No lanes is a valid request: it succeeds with an empty result, while a negative count is
    // refused.
    none.iRoadNum = 0;
    EXPECT_EQ(CalcSnapPolygonsByRoadLineChecked(&none, 800, 800, 600, 0, &out), 1);
    EXPECT_EQ(out.iLaneNum, 0);

    // Lane 1's crossing line on row 0 is replaced by lane 0's.
    RoadLineInput two;
    two.iRoadNum = 2;
    two.stLaneLine[0] = kLeft;
    two.stLaneLine[1] = {0.5f, 0.125f, 0.5f, 0.875f};
    two.stLaneLine[2] = kRight;
    two.stCrossLine[0] = kCross;
    // A first end on row 0 marks the line as not given. Lane 0 has no predecessor to borrow from,
    // so there the same thing is refused, as the table above shows.
    two.stCrossLine[1] = {0.3f, 0.0f, 0.9f, 0.1f};
    // Two runs that differ only in lane 1's crossing line, once on row 0 and once an explicit copy
    // of lane 0's.
    RoadLinePolygons replaced, same;
    ASSERT_EQ(CalcSnapPolygonsByRoadLineChecked(&two, 800, 800, 600, 0, &replaced), 1);
    two.stCrossLine[1] = kCross;
    ASSERT_EQ(CalcSnapPolygonsByRoadLineChecked(&two, 800, 800, 600, 0, &same), 1);
    ASSERT_EQ(replaced.stLane[1].iPointNum, same.stLane[1].iPointNum);
    for (int i = 0; i < same.stLane[1].iPointNum; ++i) {
        // Exact equality is right here: if the line is replaced before any geometry, both runs do
        // the same arithmetic.
        EXPECT_EQ(replaced.stLane[1].stPoint[i].fX, same.stLane[1].stPoint[i].fX);
        EXPECT_EQ(replaced.stLane[1].stPoint[i].fY, same.stLane[1].stPoint[i].fY);
    }
}

} // namespace
