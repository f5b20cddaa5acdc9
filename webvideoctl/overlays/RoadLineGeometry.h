// Road-line geometry: lane lines and per-lane crossing lines on a traffic
// picture become one polygon per lane, in integer pixel arithmetic.
#pragma once

#include <cstdint>

#include "SnapGeometry.h"

constexpr int kMaxLanes = 6;
constexpr int kLanePolygonPoints = 20;

struct RoadLineInput {
    int32_t iRoadNum = 0;                  // lanes, 0..kMaxLanes
    SnapSegment stLaneLine[kMaxLanes + 1]; // entries 0..iRoadNum; lane k between lines k and k+1
    SnapSegment stCrossLine[kMaxLanes];    // crossing line of lane k
};

struct LanePolygon {
    int32_t iPointNum = 0;
    SnapFloatPoint stPoint[kLanePolygonPoints];
};

struct RoadLinePolygons {
    int32_t iLaneNum = 0;
    LanePolygon stLane[kMaxLanes];
};

// Result codes; the caller's last error is the code minus ROADLINE_FAIL.
enum RoadLineResult : uint32_t {
    ROADLINE_OK = 1,
    ROADLINE_FAIL = 0x80200000u,           // no arrangement fits, or the input is out of range
    ROADLINE_NULL = 0x80200006u,           // no input or no result
    ROADLINE_LANE_LEVEL = 0x80200009u,     // a lane line on one pixel row
    ROADLINE_CROSS_VERTICAL = 0x8020000Au, // a crossing line on one column, or lane 0's on row 0
    ROADLINE_LANE_FLAT = 0x8020000Bu,      // a lane line flatter than 2:3
    ROADLINE_CROSS_STEEP = 0x8020000Cu,    // a crossing line steeper than wide
    ROADLINE_LANES_CROSS = 0x8020000Du,    // neighbouring lane lines cross in the lower half
};

// 1 on success, else a RoadLineResult code; result is all zeros on failure.
// refWidth: the width in which the margins are measured; flags bit value 2
// selects the wide margin. Sizes above 32767 pixels are refused.
int CalcSnapPolygonsByRoadLine(const RoadLineInput* lines, unsigned refWidth, unsigned width, unsigned height,
                               int flags, RoadLinePolygons* result);
// The same, refusing null pointers and zero sizes with ROADLINE_FAIL.
int CalcSnapPolygonsByRoadLineChecked(const RoadLineInput* lines, unsigned refWidth, unsigned width, unsigned height,
                                      int flags, RoadLinePolygons* result);
