// The rule drawer of a pane: the analysis-rule shapes a page places on the
// picture (lines, rectangles, polygons, snap points, a search region, the
// ruler) and their drawing and editing with the mouse. Positions are fractions
// of the picture; the pane passes pane pixels and the size of its video area.
// It paints nothing itself: CSnapDrawer_GDI does.
//
// The pane holds the renderer in its fifth drawing-object slot and routes its
// mouse messages to the operations here by its draw mode (0 lines, 1
// rectangle, 2 polygon, 3 select, 5 snap point).
#pragma once

#include <cstdint>

#include "Lock.h"
#include "MouseDrawBase.h"
#include "SearchRegionInfo.h"
#include "SnapLineList.h"
#include "SnapPointManager.h"
#include "SnapPolygonList.h"

constexpr int kPeopleCountingValues = 16;

// What MouseDown_Rectangle/MouseDown_Polygon picked.
enum SnapHitKind : int32_t {
    SNAP_HIT_NONE = 0,
    SNAP_HIT_VERTEX = 1,
    SNAP_HIT_SHAPE = 2,
};

class CSnapDrawer : public CMouseDrawBase {
public:
    CSnapDrawer();
    ~CSnapDrawer() override;

    // The slots of CMouseDrawBase do nothing here: the pane calls the named
    // operations below.
    int MouseDown(const POINT* point, int w, int h) override;
    int MouseUp(const POINT* point, int w, int h) override;
    int MouseDrag(const POINT* point, int w, int h) override;

    // Lines. True when a line was picked (a click that adds a break-line point
    // picks nothing).
    virtual bool MouseDown_Line(const POINT* point, int w, int h);
    virtual void MouseUp_Line(const POINT* point, int w, int h);
    virtual void MouseDrag_Line(const POINT* point, int w, int h);
    // Places the single snap point (snap-point mode 1). Always false.
    virtual bool MouseDown_SnapPoint(const POINT* point, int w, int h);
    virtual const char* GetSnapLineXml();
    virtual void GetEditLine(SnapLineInfo* out);
    // 0, or -1 with last error 22 or 23. An unfinished break line in the
    // document is handed over for drawing with the mouse.
    virtual int SetSnapLineXml(const char* xml);
    virtual int ClearSnapLines();
    // kind: 0 whole line, 1 start, 2 end, 3 break-line point; 0 or -1.
    virtual int MoveCurLine(int kind, float dx, float dy);
    virtual void DeselectLines();

    // Rectangles and polygons (kind 0 and 1).
    virtual const char* GetSnapPolygonXml();
    virtual int SetSnapPolygonXml(const char* xml);
    // kind 0, 1: shapes, 2: lines; 0 when one matched or id is -1, else -1.
    virtual int SelectShapeById(int kind, int id);
    // iId of the removed selected line, else of the removed selected shape; -1.
    virtual int DeleteSelectedShape();
    virtual void GetDrawingShape(SnapPolygonInfo* out, int kind);
    // kind 0, 1, or 2 for both; -1 for any other kind.
    virtual int ClearShapesOfKind(int kind);
    virtual int DeleteShapesByXml(const char* xml);
    // SNAP_HIT_* of the pick in editing mode, else 0.
    virtual int MouseDown_Rectangle(const POINT* point, int w, int h);
    virtual void MouseDrag_Rectangle(const POINT* point, int w, int h);
    // 1 when a rectangle was added (the drawer switches to editing), else 0.
    virtual int MouseUp_Rectangle(const POINT* point, int w, int h);
    virtual int MouseDown_Polygon(const POINT* point, int w, int h);
    virtual void MouseUp_Polygon();
    virtual int MouseDrag_Polygon(const POINT* point, int w, int h);
    // Closes an auto-closing polygon whose last free place the click before
    // filled; true when it did (GetFinishedPolygonId names it).
    virtual bool MouseDown_AddPointAndDrawOver();

    // The ruler.
    virtual bool MouseDown_Ruler(const POINT* point, int w, int h);
    virtual bool MouseUp_Ruler(const POINT* point, int w, int h);
    virtual void MouseDrag_Ruler(const POINT* point, int w, int h);

    // The search region.
    virtual void MouseDown_SearchRegion(const POINT* point, int w, int h);
    virtual void MouseUp_SearchRegion(const POINT* point, int w, int h);
    virtual int ClearSearchRegion();
    virtual int GetSearchRegionPointCount();
    virtual const char* GetSearchRegionXml();

    // The snap points.
    virtual int SetSnapPointXml(const char* xml);
    virtual void ClearSnapPoints();
    virtual const char* GetSnapPointXml();

    virtual void PixelToFraction(SnapFloatPoint* out, const POINT* point, int w, int h);
    virtual void FractionToPixel(POINT* out, const SnapFloatPoint* f, unsigned w, unsigned h);

    // Whole object.
    void SetEditMode(int mode);
    int GetEditMode() const { return m_iEditMode; }
    bool IsDrawIdle() const { return m_bDrawIdle != 0; }
    // 0, 1: selection of the other kinds cleared; 2: lines; 3: everything.
    void DeselectShapes(int kind);
    void GetCurRectangle(SnapPolygonInfo* out);
    void GetCurPolygon(SnapPolygonInfo* out);
    // Right button: closes the polygon being drawn; true when it did.
    bool AddPosToPolygonEx();
    int GetFinishedPolygonId() const { return m_iFinishedPolygonId; }

    // The selected line, else the default record.
    void GetCurSnapLine(SnapLineInfo* out);
    // The selected line is a break line with an id.
    bool HasCurLine();
    bool AddPointToCurLine(const SnapFloatPoint& p);
    // Right button: finishes the break line being drawn; true when it did.
    bool FinishCurLine();
    bool EnableRuler(int segments, int picWidth, int picHeight);
    void DisableRuler();
    bool IsRulerOn() const { return m_bRulerOn != 0; }
    // The people-counting values of the streaming library (up to 16
    // little-endian 32-bit thousandths).
    void AdditionFunc(const void* data, int length);
    void SetSearchRegionType(int type);

protected:
    SnapPolygonInfo HitTestShapes(int kind, const POINT* point, int w, int h);
    // Moves every point of the copy `origin` by d into `target`, per axis where
    // all points stay inside; false when neither axis may move.
    static bool MoveWholeShape(const SnapPolygonInfo& origin, const SnapFloatPoint& d, SnapPolygonInfo& target);
    void MoveRectangleVertex(const SnapFloatPoint& d, SnapPolygonInfo& target);
    void StorePolygon(const SnapPolygonInfo& shape);
    void StoreCurLine();
    void MoveCountMark(const SnapFloatPoint& d);
    void MoveParkingMark(const SnapFloatPoint& d, int k);

    uint8_t m_bRulerOn = 0;
    int32_t m_iEditMode = 0;
    int32_t m_iHitKind = SNAP_HIT_NONE;
    int32_t m_iHitPoint = -1;
    int32_t m_iFinishedPolygonId = -1;
    CSnapLineList m_lineList;
    SnapLineInfo m_curLine;
    int32_t m_iLineDragKind = -1;
    SnapFloatPoint m_stDownPos;
    POINT m_ptRulerDown = {0, 0};
    SnapFloatPoint m_stDownStart;
    SnapFloatPoint m_stDownEnd;
    CSnapPolygonList m_polygonList;
    SnapPolygonInfo m_curShape;
    POINT m_ptMove = {0, 0};
    POINT m_ptDown = {0, 0};
    float m_fHalfCountWidth = -1.0f;
    uint8_t m_bDragging = 0;
    uint8_t m_bPolygonDragging = 0;
    CLock m_lock; // the drawer lock: outer to every list's own lock
    int32_t m_iRulerSegments = 8;
    int32_t m_iRulerPicWidth = 1024;
    int32_t m_iRulerPicHeight = 768;
    SnapFloatPoint m_stRulerPos = {1e-6f, 0.5f};
    SnapFloatPoint m_stLastDelta;
    uint8_t m_bDrawIdle = 1;
    float m_fPDCParallelLineList[kPeopleCountingValues];
    float m_fHalfParkingWidth = -1.0f;
    CSearchRegionInfo m_searchRegion;
    POINT m_ptRegionClick = {0, 0};
    CSnapPointManager m_snapPoints;
};
