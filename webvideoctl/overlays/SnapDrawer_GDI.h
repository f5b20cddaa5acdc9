// GDI and GDI+ painting of a rule drawer's shapes over a video frame. The pane
// calls the named drawing operations from its per-frame draw callback by play
// mode (0: DrawSearchRegions; 6: DrawPolygon_GDI, DrawSnapLines,
// DrawSnapPoints; 8: DrawSnapLinesSimple; 9: DrawPolygon_GDI) and
// DrawSnapImage from its picture timer. Each holds the drawer lock while it
// paints, so a frame never shows a half-made edit.
#pragma once

#include <cstdint>

#include "RuleLayerCache.h"
#include "SnapDrawer.h"

namespace Gdiplus {
class Graphics;
class Pen;
class SolidBrush;
} // namespace Gdiplus

class CSnapDrawer_GDI : public CSnapDrawer {
public:
    CSnapDrawer_GDI();
    ~CSnapDrawer_GDI() override;
    CSnapDrawer_GDI(const CSnapDrawer_GDI&) = delete;
    CSnapDrawer_GDI& operator=(const CSnapDrawer_GDI&) = delete;

    // Empty: the pane calls the operations below.
    void Draw(HDC hdc, int w, int h) override;

    // Every snap line by its kind.
    void DrawSnapLines(HDC hdc, int w, int h);
    // Every snap line as an A/B crossing line.
    void DrawSnapLinesSimple(HDC hdc, int w, int h);
    void DrawPolygon_GDI(HDC hdc, int w, int h);
    void DrawSearchRegions(HDC hdc, int w, int h);
    void DrawSnapPoints(HDC hdc, int w, int h);

    // The snapshot picture, stretched to w x h for the pane; 0 or -1 (no file).
    int LoadSnapImage(const char* path, HDC paneDC, int w, int h);
    // The picture (or its magnified window) and the ruler when it is on.
    void DrawSnapImage(HDC hdc, int w, int h);
    void EnableImgZoom(bool on) { m_bImgZoom = on ? 1 : 0; }
    // The magnified window: 30 % of the picture centred on c, kept inside.
    void SetImgZoomCenter(SnapFloatPoint c, unsigned w, unsigned h);
    void DrawRuler(HDC hdc, unsigned w, unsigned h);

private:
    // The paints themselves; the Draw operations above lay them on the frame
    // through their layer caches.
    std::list<SnapLineInfo> LinesToPaint();
    // The lines and polygons given, each as its own stroke would be.
    void PaintSnapLines(HDC hdc, int w, int h, std::list<SnapLineInfo> lines);
    void PaintSnapLinesSimple(HDC hdc, int w, int h);
    void PaintPolygons(HDC hdc, int w, int h, const std::list<SnapPolygonInfo>& shapes);
    void PaintSearchRegion(HDC hdc, int w, int h);
    void PaintSnapPoints(HDC hdc, int w, int h);
    void DrawDefaultLine(HDC hdc, int w, int h, const SnapLineInfo& line, Gdiplus::Pen* pen,
                         Gdiplus::SolidBrush* brush);
    void DrawPlainLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line);
    void DrawArrowLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line);
    void DrawCrossLine_GDI(HDC hdc, int w, int h, const SnapLineInfo& line);
    void DrawABDirection_GDI(HDC hdc, const float pts[4], int w, int h, int customType, int moveChange);
    void DrawSeparateCountLine_GDI(HDC hdc, int w, int h, SnapLineInfo* line);
    void DrawParkingLine_GDI(HDC hdc, int w, int h, SnapLineInfo* line);
    void DrawBreakLine_GDI(HDC hdc, int w, int h, SnapLineInfo line);
    void DrawPDCArrow_GDI(HDC hdc, const SnapLineInfo* line, RgbTriple colour, int width, int w, int h);
    void LineEnds(const SnapLineInfo& line, int w, int h, POINT& p1, POINT& p2);
    void DrawMark(HDC hdc, const SnapSegment& mark, int w, int h);
    void DrawLineLabel(HDC hdc, const SnapLineInfo& line, POINT p1, POINT p2);
    void DrawArrowHeadGdip(Gdiplus::Pen* pen, POINT tip, POINT from, float size);
    void ReleasePicture();

    ULONG_PTR m_gdiplusToken = 0;
    Gdiplus::Graphics* m_pGraphics = nullptr;
    HDC m_hPicDC = nullptr;
    HBITMAP m_hPicBitmap = nullptr;
    HGDIOBJ m_hPicOldBitmap = nullptr;
    int32_t m_rcImgZoom[4] = {0, 0, 0, 0}; // x, y, width, height in picture pixels
    uint8_t m_bImgZoom = 0;
    HPEN m_hPenYellow = nullptr;
    HFONT m_hFontSmall = nullptr;
    HBRUSH m_hBrushRed = nullptr;
    HPEN m_hPenRed = nullptr;
    CRuleLayerCache m_linesLayer, m_simpleLinesLayer, m_polygonLayer, m_regionLayer, m_pointLayer;
};
