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

// Point i of a record's first `count` points, or (1e-6, 1e-6) for an index
// the record does not hold.
template <int N> SnapFloatPoint HeldPoint(const SnapFloatPoint (&points)[N], int count, int i)
{
    if (i < 0 || i >= count || i >= N)
        return {1e-6f, 1e-6f};
    return points[i];
}

// The points a record takes: its maximum, compared as unsigned as the
// documents' rules compare it (a negative one limits nothing), within the
// record's capacity.
inline int HeldCapacity(int max, int capacity)
{
    return uint32_t(max) > uint32_t(capacity) ? capacity : max;
}

inline bool operator==(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return a.fX == b.fX && a.fY == b.fY;
}
