// Value types of the analysis-rule shapes: positions are fractions of the
// picture, x of its width and y of its height, (0, 0) at the top-left corner.
#pragma once

#include <cstdint>

struct SnapFloatPoint {
    float fX = 0.0f;
    float fY = 0.0f;
};

struct SnapSegment {
    float fStartX = 0.0f;
    float fStartY = 0.0f;
    float fEndX = 0.0f;
    float fEndY = 0.0f;
};

// A record's colour; each component is meant as 0..255.
struct RgbTriple {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
};

inline bool operator==(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return a.fX == b.fX && a.fY == b.fY;
}
