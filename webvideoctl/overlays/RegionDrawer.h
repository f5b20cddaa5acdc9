// The detection-region editor of a pane (play modes motion detection, tamper
// detection, privacy mask): mouse gestures become new regions, moved and
// resized regions or marked cells of a motion grid. Region space is that of
// CRegionConfig (origin bottom-left, y upward); pane points are pixels of the
// video area, origin top-left. Draw runs on the streaming library's render
// thread, everything else on the user-interface thread; m_lock guards the
// model and the working region.
#pragma once

#include <cstdint>

#include "Lock.h"
#include "MouseDrawBase.h"
#include "RegionConfig.h"

// Handles of the selected region under the mouse (MouseDragEx's result).
enum RegionHandle : int32_t {
    REGION_HANDLE_NONE = 0,
    REGION_HANDLE_LEFT = 1,
    REGION_HANDLE_TOP_LEFT = 2,
    REGION_HANDLE_BOTTOM_LEFT = 3,
    REGION_HANDLE_RIGHT = 4,
    REGION_HANDLE_TOP_RIGHT = 5,
    REGION_HANDLE_BOTTOM_RIGHT = 6,
    REGION_HANDLE_TOP = 7,
    REGION_HANDLE_BOTTOM = 8,
    REGION_HANDLE_INSIDE = 9,
};

class CRegionDrawer : public CMouseDrawBase {
public:
    // Grabs the region under the point, or finishes a shape under way.
    int MouseDown(const POINT* point, int width, int height) override;
    // Stores a new shape, releases a grabbed region; the arguments are not used.
    int MouseUp(const POINT* point, int width, int height) override;
    // Does nothing: the pane calls MouseDragEx for every move.
    int MouseDrag(const POINT* point, int width, int height) override;

    // The region document, valid until the next call.
    virtual const char* GetRegionXml();
    virtual int SetRegionXml(const char* xml);
    virtual int ClearRegion();
    virtual int SetDrawStatus(uint8_t enable);
    // Marks every cell of a motion grid.
    virtual void FillGrid();

    // Hover: the handle under the point; with the button down: drags the
    // grabbed region or draws the new shape. Answers the handle.
    int MouseDragEx(const POINT* point, int width, int height);

protected:
    // Width and height of region space: picture pixels, or grid columns and rows.
    int32_t SpaceWidth() const;
    int32_t SpaceHeight() const;
    bool HasGrid() const;
    RegionPoint PaneToRegion(int x, int y, int width, int height) const;
    RegionPoint RegionToPane(const RegionPoint& p, int width, int height) const;
    RECT RegionRectToPane(const RegionPoint& topLeft, const RegionPoint& bottomRight, int width, int height) const;
    DetectionRegion PaneRectToRegion(const RECT& rect, int width, int height) const;

    CRegionConfig m_regions;
    RECT m_shapeRect = {0, 0, 0, 0};
    DetectionRegion m_working = {};
    uint8_t m_bWorkingValid = 0;
    POINT m_pressPoint = {0, 0};
    POINT m_lastPoint = {0, 0};
    uint8_t m_bShaping = 0;
    CLock m_lock;
    uint8_t m_bGrabbed = 0;
    DetectionRegion m_grabbed = {};
    uint8_t m_bDrawEnabled = 0;
    uint8_t m_bButtonDown = 0;
    int32_t m_iHandle = REGION_HANDLE_NONE;

private:
    int HandleAt(const RegionPoint& point, const DetectionRegion& region) const;
    void DragGrabbed(const POINT& point, int width, int height);
    void GrowShape(const POINT& point, int width, int height);
    void MarkCells(const DetectionRegion& shape);
    // Ends a shape under way: stores it when it has an area.
    void FinishShape();
    void Grab(unsigned index);
};

// GDI painting: red outlines and handles, grey shelters, translucent
// quadrilaterals (GDI+), marked grid cells.
class CRegionDrawer_GDI : public CRegionDrawer {
public:
    CRegionDrawer_GDI();
    ~CRegionDrawer_GDI() override;
    void Draw(HDC dc, int width, int height) override;

private:
    void DrawGrid(HDC dc, int width, int height);
    void DrawRegion(HDC dc, const DetectionRegion& region, bool selected, int width, int height);
    void DrawQuadrilateral(HDC dc, const DetectionRegion& region, bool selected, int width, int height);

    HBRUSH m_hRedBrush;
    HBRUSH m_hGreyBrush;
    HPEN m_hRedPen;
};
