// Stand-in for the web-process library: a fixed version and a point list
// derived from the two texts' lengths.
#include <cstdint>
#include <cstring>

#include "WpqApi.h"

extern "C" int32_t WPQ_CALL ZARQWPQ_WebProcess(const char* first, const char* second, WPQ_POINT_LIST* out)
{
    if (!first || !second || !out || !*first || !*second)
        return 0;
    const int32_t count = int32_t((std::strlen(first) + std::strlen(second)) % 4) + 1;
    out->count = count;
    for (int32_t i = 0; i < count; ++i) {
        WPQ_POINT& p = out->points[i];
        p.x = 0.1f * float(i + 1);
        p.y = 0.2f * float(i + 1);
        p.p = 10.0f * float(i);
        p.t = 5.0f * float(i);
        p.z = 1.0f + float(i);
    }
    return 1;
}

extern "C" double WPQ_CALL WPQ_Get_Cur_Version()
{
    return 1.25;
}
