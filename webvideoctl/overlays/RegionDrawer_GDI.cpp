// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>

#include "RegionDrawer.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kGrey = RGB(100, 100, 100);
// Side in pixels of the square handle marks. They lie outside the shape, so callers subtract kMark
// on the left and top sides only.
const int kMark = 4;

// GDI+ is started once for the process on first use and left running: the
// render thread may paint until the module goes.
bool GdiplusReady()
{
    // The static initialiser runs once even when threads race for it, and its result is kept:
    // after a failed start later calls answer false without trying again.
    static bool ready = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return ready;
}

void FillMark(HDC dc, HBRUSH brush, int left, int top)
{
    RECT r = {left, top, left + kMark, top + kMark};
    FillRect(dc, &r, brush);
}

// LineTo leaves out the end pixel, so in a closed outline each line has to start where the one
// before it ended.
void Line(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// Calls `draw` for the grid lines every `step` pixels strictly between lo
// and hi that fall on the pane (0..limit), at most one a pixel: a document's
// grid may be far finer or larger than the pane.
template <class Draw> void ForEachGridLine(LONG lo, LONG hi, double step, int limit, Draw draw)
{
    step = std::max(step, 1.0);
    const double first = std::max(1.0, std::ceil(-double(lo) / step));
    for (double k = first;; ++k) {
        const double at = double(lo) + k * step;
        if (at >= double(hi) || at > double(limit))
            return;
        draw(int(at));
    }
}

} // namespace

CRegionDrawer_GDI::CRegionDrawer_GDI()
    : m_hRedBrush(CreateSolidBrush(kRed)), m_hGreyBrush(CreateSolidBrush(kGrey)),
      m_hRedPen(CreatePen(PS_SOLID, 1, kRed))
{}

CRegionDrawer_GDI::~CRegionDrawer_GDI()
{
    DeleteObject(m_hRedBrush);
    DeleteObject(m_hGreyBrush);
    DeleteObject(m_hRedPen);
}

void CRegionDrawer_GDI::Draw(HDC dc, int width, int height)
{
    // RestoreDC at the end deselects the brush and pen again. GDI does not delete an object that
    // is still selected, so the destructor depends on it.
    const int saved = SaveDC(dc);
    SelectObject(dc, m_hRedBrush);
    SelectObject(dc, m_hRedPen);
    {
        CAutoLock lock(m_lock);
        const bool grid = m_regions.Kind() == REGION_DOC_MOVE_GRID;
        if (grid) {
            DrawGrid(dc, width, height);
        } else {
            const auto& regions = m_regions.Regions();
            // m_uiCurPosIn counts from one, so 0 marks no region as selected.
            for (size_t i = 0; i < regions.size(); ++i)
                DrawRegion(dc, regions[i], i + 1 == m_regions.m_uiCurPosIn, width, height);
        }
        if (m_bWorkingValid) {
            if (grid)
                DrawGrid(dc, width, height);
            else
                DrawRegion(dc, m_working, true, width, height);
        }
    }
    RestoreDC(dc, saved);
}

void CRegionDrawer_GDI::DrawGrid(HDC dc, int width, int height)
{
    if (!HasGrid())
        return;
    const int32_t rows = m_regions.RowsOrWidth(), columns = m_regions.ColumnsOrHeight();
    // Each cell's start is rounded from the exact size, so rounding errors do not add up: 100
    // pixels over 22 columns start cell 3 at 13 and cell 4 at 18.
    const float cw = float(width) / float(columns), ch = float(height) / float(rows);
    for (int i = 0; i < rows && i < CRegionConfig::GRID_ROWS; ++i)
        for (int j = 0; j < columns && j < CRegionConfig::GRID_COLUMNS; ++j) {
            if (m_regions.Cell(i, j) != 1)
                continue;
            const int x = int(float(j) * cw), y = int(ch * float(i));
            const int x1 = x + int(cw), y1 = y + int(ch);
            Line(dc, x, y, x1, y);
            Line(dc, x1, y, x1, y1);
            Line(dc, x1, y1, x, y1);
            Line(dc, x, y1, x, y);
        }
}

void CRegionDrawer_GDI::DrawRegion(HDC dc, const DetectionRegion& region, bool selected, int width, int height)
{
    // Corner 3 is a region's top left and corner 1 its bottom right.
    const RECT rect = RegionRectToPane(region.pt[3], region.pt[1], width, height);
    if (m_regions.IsGridMode()) {
        FrameRect(dc, &rect, m_hRedBrush);
        if (!HasGrid())
            return;
        const double cw = double(width) / SpaceWidth(), ch = double(height) / SpaceHeight();
        ForEachGridLine(rect.left, rect.right, cw, width, [&](int x) { Line(dc, x, rect.top, x, rect.bottom); });
        ForEachGridLine(rect.top, rect.bottom, ch, height, [&](int y) { Line(dc, rect.left, y, rect.right, y); });
        return;
    }
    switch (m_regions.DisplayMode()) {
    case REGION_DISPLAY_TRANSPARENT: FrameRect(dc, &rect, m_hRedBrush); return;
    case REGION_DISPLAY_QUADRILATERAL: DrawQuadrilateral(dc, region, selected, width, height); return;
    default: break;
    }
    FillRect(dc, &rect, m_hGreyBrush);
    if (!selected)
        return;
    FrameRect(dc, &rect, m_hRedBrush);
    const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    // Centres the 4-pixel mark on the edge: l 100 and r 200 give 148, so the mark covers 148 to
    // 151.
    const int midX = int((unsigned(l + r) - kMark) / 2), midY = int((unsigned(t + b) - kMark) / 2);
    const POINT marks[] = {{l - kMark, t - kMark}, {l - kMark, b}, {r, t - kMark},    {r, b},
                           {l - kMark, midY},      {midX, b},      {midX, t - kMark}, {r, midY}};
    for (const POINT& m : marks)
        FillMark(dc, m_hRedBrush, m.x, m.y);
}

void CRegionDrawer_GDI::DrawQuadrilateral(HDC dc, const DetectionRegion& region, bool selected, int width, int height)
{
    POINT p[4];
    for (int k = 0; k < 4; ++k) {
        const RegionPoint q = RegionToPane(region.pt[k], width, height);
        p[k] = {q.x, q.y};
    }
    if (!GdiplusReady())
        return;
    Gdiplus::Point points[4];
    for (int k = 0; k < 4; ++k)
        points[k] = Gdiplus::Point(p[k].x, p[k].y);
    {
        // The Graphics object has to be gone before GDI paints the marks below, because GDI and
        // GDI+ calls must not mix on one device context while it lives.
        Gdiplus::Graphics graphics(dc);
        Gdiplus::Pen pen(Gdiplus::Color(255, 255, 0, 0), 1.0f);
        Gdiplus::SolidBrush brush(Gdiplus::Color(150, 100, 100, 100));
        graphics.FillPolygon(&brush, points, 4, Gdiplus::FillModeAlternate);
        if (selected)
            for (int k = 0; k < 4; ++k)
                graphics.DrawLine(&pen, points[k], points[(k + 1) % 4]);
    }
    if (!selected)
        return;
    // Each mark is pushed outward from its corner, in the order top left, bottom left, top right,
    // bottom right.
    FillMark(dc, m_hRedBrush, p[3].x - kMark, p[3].y - kMark);
    FillMark(dc, m_hRedBrush, p[0].x - kMark, p[0].y);
    FillMark(dc, m_hRedBrush, p[2].x, p[2].y - kMark);
    FillMark(dc, m_hRedBrush, p[1].x, p[1].y);
}
