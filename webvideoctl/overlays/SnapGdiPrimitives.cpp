/*
 * Draws basic strokes, dots, arrows and text labels on a device context, and works out the wing
 * points and label rectangles they need. Line, polyline and ellipse strokes make their own pen or
 * brush and put the previous one back, while the block arrow uses whatever pen is already
 * selected. The label helpers end in one function that either draws the text at once or hands it
 * to a recorder set for the current thread. Two small helpers test for a file and delete it.
 */
#include "SnapGdiPrimitives.h"

#include <cmath>
#include <cstring>

namespace {

// Selects a new object for one stroke and restores and deletes it after.
class SelectedObject {
public:
    SelectedObject(HDC hdc, HGDIOBJ object) : m_hdc(hdc), m_object(object), m_previous(SelectObject(hdc, object)) {}
    ~SelectedObject()
    {
        // GDI does not delete an object still selected into a DC, so the old one goes back first.
        if (m_previous)
            SelectObject(m_hdc, m_previous);
        if (m_object)
            DeleteObject(m_object);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC m_hdc;
    HGDIOBJ m_object;
    HGDIOBJ m_previous;
};

HPEN SolidPen(const RgbTriple& c, int width)
{
    return CreatePen(PS_SOLID, width == 0 ? 1 : width, ColourOf(c));
}

} // namespace

COLORREF ColourOf(const RgbTriple& c)
{
    // Masking keeps the low eight bits, so 256 would wrap to 0 rather than saturate at 255.
    return RGB(c.r & 255, c.g & 255, c.b & 255);
}

void DrawLineGdi(HDC hdc, const RgbTriple& c, int width, POINT a, POINT b)
{
    SelectedObject pen(hdc, SolidPen(c, width));
    MoveToEx(hdc, a.x, a.y, nullptr);
    LineTo(hdc, b.x, b.y);
}

void DrawPolylineGdi(HDC hdc, const RgbTriple& c, int width, const POINT* pts, int n)
{
    if (!pts || n <= 0)
        return;
    SelectedObject pen(hdc, SolidPen(c, width));
    Polyline(hdc, pts, n);
}

void FillEllipseGdi(HDC hdc, const RgbTriple& c, int left, int top, int right, int bottom)
{
    SelectedObject brush(hdc, CreateSolidBrush(ColourOf(c)));
    // The pen matches the fill; otherwise the rim would take the DC's current pen.
    SelectedObject pen(hdc, SolidPen(c, 1));
    Ellipse(hdc, left, top, right, bottom);
}

void FillDotGdi(HDC hdc, const RgbTriple& c, POINT p, int r)
{
    FillEllipseGdi(hdc, c, p.x - r, p.y - r, p.x + r, p.y + r);
}

RECT GetDrawTextRect(POINT c, int charW, int halfH, int n)
{
    if (charW <= 0 || halfH <= 0 || n <= 0)
        return RECT{0, 0, 0, 0};
    LONG half = LONG(double(charW) * n * 0.5);
    return RECT{c.x - half, c.y - halfH, c.x + half, c.y + halfH};
}

RECT GetDrawTextRectEx(POINT c, POINT hi, POINT lo, int charW, int halfH, int pos, int n)
{
    if (charW <= 0 || halfH <= 0 || n <= 0)
        return RECT{0, 0, 0, 0};
    // The centred box is 2 * halfH tall, but one moved to an edge is halfH tall, so the height
    // test needs only 2 * hh. Each axis is tested alone and stays centred when the span from lo to
    // hi is too small.
    LONG halfW = LONG(double(charW) * n * 0.5);
    LONG hh = LONG(halfH * 0.5);
    RECT r = {c.x - halfW, c.y - halfH, c.x + halfW, c.y + halfH};
    if (pos == 0)
        return r;
    if (hi.x - lo.x >= 2 * halfW) {
        if (pos == 1 || pos == 3) {
            r.left = lo.x;
            r.right = lo.x + 2 * halfW;
        } else if (pos == 2 || pos == 4) {
            r.left = hi.x - 2 * halfW;
            r.right = hi.x;
        }
    }
    if (hi.y - lo.y >= 2 * hh) {
        if (pos == 1 || pos == 2) {
            r.top = lo.y;
            r.bottom = lo.y + halfH;
        } else if (pos == 3 || pos == 4) {
            r.top = hi.y - halfH;
            r.bottom = hi.y;
        }
    }
    return r;
}

// Each wing lies size back along the line and half of size to the side. With tip (10,0), from
// (0,0) and size 4, the wings are (6,2) and (6,-2).
bool ArrowWings(POINT tip, POINT from, float size, POINT& wing1, POINT& wing2)
{
    double dx = double(tip.x - from.x), dy = double(tip.y - from.y);
    double g = std::sqrt(dx * dx + dy * dy);
    if (g == 0.0)
        return false; // no direction
    double ux = dx / g, uy = dy / g;
    wing1 = {LONG(tip.x + size * (-ux - 0.5 * uy)), LONG(tip.y + size * (-uy + 0.5 * ux))};
    wing2 = {LONG(tip.x + size * (-ux + 0.5 * uy)), LONG(tip.y + size * (-uy - 0.5 * ux))};
    return true;
}

void DrawArrowHeadGdi(HDC hdc, const RgbTriple& c, int width, POINT tip, POINT from, float size)
{
    POINT w1, w2;
    if (!ArrowWings(tip, from, size, w1, w2))
        return;
    DrawLineGdi(hdc, c, width, tip, w1);
    DrawLineGdi(hdc, c, width, tip, w2);
}

void DrawBlockArrow(HDC hdc, SnapFloatPoint from, SnapFloatPoint to, int w, int h)
{
    POINT a = {LONG(w * from.fX), LONG(h * from.fY)};
    POINT b = {LONG(w * to.fX), LONG(h * to.fY)};
    if (a.x == b.x && a.y == b.y)
        return;
    // Adding a quarter turn makes (c, s) the unit normal of the arrow, used for the 4-pixel shaft
    // and 12-pixel head half-widths. The head's base sits 18 pixels back from b.
    double phi = std::atan2(double(b.y - a.y), double(b.x - a.x)) + 1.5707963;
    double c = std::cos(phi), s = std::sin(phi);
    POINT o = {LONG(4 * c), LONG(4 * s)};
    POINT base = {a.x < b.x ? LONG(b.x - std::fabs(18 * s)) : LONG(b.x + std::fabs(18 * s)),
                  a.y > b.y ? LONG(b.y + std::fabs(18 * c)) : LONG(b.y - std::fabs(18 * c))};
    POINT head = {LONG(12 * c), LONG(12 * s)};
    POINT outline[] = {a,
                       {a.x + o.x, a.y + o.y},
                       {base.x + o.x, base.y + o.y},
                       {base.x + head.x, base.y + head.y},
                       b,
                       {base.x - head.x, base.y - head.y},
                       {base.x - o.x, base.y - o.y},
                       {a.x - o.x, a.y - o.y},
                       a};
    Polyline(hdc, outline, int(sizeof outline / sizeof outline[0]));
}

LabelBox GetLabelBox(SnapFloatPoint q)
{
    // Near the right edge the box moves left by its own width: x = 0.95 gives a box from 0.87 to
    // 0.95.
    if (q.fX >= 0.9f)
        return {q.fX - 0.08f, q.fY, 0.08f, 0.06f};
    return {q.fX, q.fY < 0.9f ? q.fY : q.fY - 0.04f, 0.08f, 0.06f};
}

void DrawLabelInBox(HDC hdc, const char* text, const LabelBox& box, int w, int h)
{
    if (!text)
        return;
    RECT r = {LONG(w * box.x), LONG(h * box.y), LONG(w * (box.x + box.width)), LONG(h * (box.y + box.height))};
    DrawSnapLabel(hdc, text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void DrawCentredText(HDC hdc, const char* text, RECT rect)
{
    DrawSnapLabel(hdc, text, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

namespace {
thread_local SnapLabelRecorder* t_labelRecorder = nullptr;
} // namespace

// The recorder is borrowed and must outlive its use here. Pass the returned pointer back
// afterwards to restore the former state; null means direct drawing.
SnapLabelRecorder* SetSnapLabelRecorder(SnapLabelRecorder* recorder)
{
    SnapLabelRecorder* previous = t_labelRecorder;
    t_labelRecorder = recorder;
    return previous;
}

void DrawSnapLabel(HDC hdc, const char* text, RECT rect, UINT format)
{
    if (t_labelRecorder)
        t_labelRecorder->Record(hdc, text, rect, format);
    else
        DrawTextA(hdc, text, -1, &rect, format);
}

void DrawWHLabels(HDC hdc, const POINT pts[4])
{
    POINT p[4] = {pts[0], pts[1], pts[2], pts[3]};
    // Sorting by y puts the two upper corners first, and the swaps below order each pair by x, so
    // corners may arrive in any order.
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && p[j].y < p[j - 1].y; --j)
            std::swap(p[j], p[j - 1]);
    if (p[1].x < p[0].x)
        std::swap(p[0], p[1]);
    if (p[3].x < p[2].x)
        std::swap(p[2], p[3]);
    const POINT& tl = p[0];
    const POINT& tr = p[1];
    const POINT& bl = p[2];
    SetTextColor(hdc, RGB(255, 0, 0));
    DrawCentredText(hdc, "W", GetDrawTextRect({LONG((tl.x + tr.x) * 0.5), LONG((tl.y + tr.y) * 0.5)}, 16, 32, 1));
    DrawCentredText(hdc, "H", GetDrawTextRect({LONG((tl.x + bl.x) * 0.5), LONG((tl.y + bl.y) * 0.5)}, 16, 32, 1));
    SetTextColor(hdc, RGB(255, 255, 0));
}

bool FileExists(const char* path)
{
    if (!path)
        return false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// A file that is already absent counts as success; -1 means an existing one could not be deleted.
int DeleteSnapTestPic(const char* path)
{
    if (!FileExists(path))
        return 0;
    return DeleteFileA(path) ? 0 : -1;
}
