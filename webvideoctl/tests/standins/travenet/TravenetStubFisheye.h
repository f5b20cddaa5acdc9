// Fish-eye correction of the stand-in: corrected views of a source play with
// their parameter records, view values and display regions. Each view paints
// its frames in its own colour (ViewColour), so a test tells from a pixel
// which view a pane shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "TravenetApi.h"

namespace tnstub {

int32_t FecPlay(int32_t port, HWND wnd, void* param, int32_t placeType, int32_t viewFlags);
int32_t FecUpDateParam(int32_t port, int32_t view, void* param);
int32_t FecGetParam(int32_t port, int32_t view, void* param);
int32_t FecTestScan(int32_t port, float* x, float* y);
int32_t FecPTZ2WindowEx(TN_POINTF* current, TN_POINTF* centre, TN_POINTF* requested, float* x, float* y);
int32_t FecIsInFinshDraw(int32_t port, float x, float y, int32_t* view);
int32_t FecRigisterDrawFun(int32_t view, TN_FecDrawCallback callback, void* user);
int32_t FecGetViewParam(int32_t view, int32_t kind, void* value);
int32_t FecSetViewParam(int32_t view, int32_t kind, int32_t value);
int32_t FecSetDisplayRegion(int32_t view, const void* region);
// Keeps the angles and zoom of the command.
int32_t SrRotate(int32_t play, const void* command);
// The views of a stopped source end with it; their handles.
std::vector<int32_t> EndViewsOf(int32_t source);

} // namespace tnstub

extern "C" {
// The record, place type and view code of a view as the stand-in holds them: 0, or -1 for no such view.
typedef int32_t (*PFN_TNS_FecView)(int32_t view, TN_FEC_PARAM* param, int32_t* placeType, int32_t* viewCode);
// The colour a view paints its frames with (its code and position).
typedef COLORREF (*PFN_TNS_FecViewColour)(int32_t view);
// The pan, tilt and zoom step of the last TN_SR_Rotate and its play: 0, or -1 before any.
typedef int32_t (*PFN_TNS_LastSrCommand)(int32_t* play, float values[3]);
// The display region the view was given last: 0, or -1 when none.
typedef int32_t (*PFN_TNS_FecRegion)(int32_t view, int32_t region[4]);
}
