// Display regions of the stand-in's plays: while one is in force a frame shows
// only that source rectangle of the picture, scaled to the render window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <sstream>

// The journal's form of a source rectangle: "{left,top,right,bottom}", or "null".
void PutSourceRect(std::ostringstream& out, const RECT* source);
// Paints the source rectangle of the position-coded picture (TnStubPictureColor)
// into top-down 0x00RRGGBB pixels of width x height.
void PaintSourceRegion(uint32_t* pixels, int width, int height, const RECT& source);
