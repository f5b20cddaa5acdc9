// GDI drawing primitives of the rule renderer: coloured strokes and dots,
// label rectangles, arrowheads, block arrows and label boxes.
#pragma once

#include <windows.h>

#include "SnapGeometry.h"

// RGB of the low byte of each component.
COLORREF ColourOf(const RgbTriple& c);

// Solid pen of the colour and width (0 means 1), MoveToEx a, LineTo b.
void DrawLineGdi(HDC hdc, const RgbTriple& c, int width, POINT a, POINT b);
void DrawPolylineGdi(HDC hdc, const RgbTriple& c, int width, const POINT* pts, int n);
// Ellipse with a 1-pixel pen and a brush of the colour.
void FillEllipseGdi(HDC hdc, const RgbTriple& c, int left, int top, int right, int bottom);
// A dot of radius r at p.
void FillDotGdi(HDC hdc, const RgbTriple& c, POINT p, int r);

// (c.x - half, c.y - halfH, c.x + half, c.y + halfH) with half = charW * n / 2;
// all zeros when an argument is not above 0.
RECT GetDrawTextRect(POINT c, int charW, int halfH, int n);
// The label of a shape whose points span lo..hi: pos 1 to 4 are the inside
// corners (top-left, top-right, bottom-left, bottom-right) when it fits, else
// centred on c in that direction.
RECT GetDrawTextRectEx(POINT c, POINT hi, POINT lo, int charW, int halfH, int pos, int n);
// The two wings of an arrowhead at tip coming from `from`: size back along the
// line and size/2 to each side. False when tip and from are the same pixel.
bool ArrowWings(POINT tip, POINT from, float size, POINT& wing1, POINT& wing2);
void DrawArrowHeadGdi(HDC hdc, const RgbTriple& c, int width, POINT tip, POINT from, float size);
// An 8-pixel shaft with an 18 x 24 head, outlined with the selected pen.
void DrawBlockArrow(HDC hdc, SnapFloatPoint from, SnapFloatPoint to, int w, int h);

struct LabelBox {
    float x, y, width, height; // fractions
};
LabelBox GetLabelBox(SnapFloatPoint q);
void DrawLabelInBox(HDC hdc, const char* text, const LabelBox& box, int w, int h);
// Centred on one line.
void DrawCentredText(HDC hdc, const char* text, RECT rect);

// Where the renderer's labels go: DrawTextA of the whole text, or, while a
// layer of them is being learnt, a recorder.
class SnapLabelRecorder {
public:
    virtual void Record(HDC hdc, const char* text, const RECT& rect, UINT format) = 0;

protected:
    ~SnapLabelRecorder() = default;
};
// The recorder of this thread's labels (null: they are drawn); answers the previous one.
SnapLabelRecorder* SetSnapLabelRecorder(SnapLabelRecorder* recorder);
void DrawSnapLabel(HDC hdc, const char* text, RECT rect, UINT format);
// Red "W" at the middle of the top edge and "H" at the middle of the left edge.
void DrawWHLabels(HDC hdc, const POINT pts[4]);

// True when FindFirstFileA finds the path; false for null.
bool FileExists(const char* path);
// 0 when the file is gone afterwards (also when it was not there), -1 when it
// could not be deleted.
int DeleteSnapTestPic(const char* path);
