// The web-process library the plug-in links: point lists and its version.
#pragma once

#include <cstdint>

#define WPQ_CALL __stdcall

#pragma pack(push, 4)
struct WPQ_POINT {
    float x, y, p, t, z;
};
struct WPQ_POINT_LIST {
    int32_t count;
    WPQ_POINT points[500];
};
#pragma pack(pop)
static_assert(sizeof(WPQ_POINT_LIST) == 10004, "wpq output record");

extern "C" {
// 1 on success, with the points in `out`.
int32_t WPQ_CALL ZARQWPQ_WebProcess(const char* first, const char* second, WPQ_POINT_LIST* out);
double WPQ_CALL WPQ_Get_Cur_Version();
}
