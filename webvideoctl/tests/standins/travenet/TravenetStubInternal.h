// What the stand-in's topic files use of its core (TravenetStub.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace tnstub {

// Paints a frame of `width` x `height` before the draw callback; on the library's thread.
using FramePainter = std::function<void(HDC dc, int width, int height)>;

// A play drawn into `wnd` frame by frame by `painter`; its handle.
int32_t StartPaintedPlay(HWND wnd, FramePainter painter);
bool HasPlay(int32_t handle);
// Stores the stand-in's last error; answers -1.
int32_t Fail(int32_t code);

} // namespace tnstub
