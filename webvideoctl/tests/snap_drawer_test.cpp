// The rule drawer edited with the mouse the way the pane drives it: each
// shape kind drawn in adding mode, vertices and whole shapes moved in editing
// mode, the picks at the edges and the results the pane turns into events.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "SnapDrawer.h"

namespace {

constexpr int kW = 400; // the pane's video area
constexpr int kH = 300;

// A drawer whose Draw the renderer would provide; the editing is all here.
class Drawer : public CSnapDrawer {
public:
    void Draw(HDC, int, int) override {}

    SnapPolygonInfo Shape(int kind, int id)
    {
        for (const SnapPolygonInfo& s : m_polygonList.GetPolygonListCopy())
            if (s.iPolygonType == kind && s.iId == id)
                return s;
        return SnapPolygonInfo();
    }
    SnapLineInfo Line(int id)
    {
        for (const SnapLineInfo& l : m_lineList.GetLineListCopy())
            if (l.iId == id)
                return l;
        return SnapLineInfo();
    }
    SnapFloatPoint RulerPos() const { return m_stRulerPos; }
    float PeopleCountingValue(int i) const { return m_fPDCParallelLineList[i]; }
};

POINT At(double fx, double fy)
{
    return {LONG(fx * kW + 0.5), LONG(fy * kH + 0.5)};
}

std::string Declared(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body;
}

// An unfinished shape of the kind, handed over by the page to be drawn.
std::string OpenShape(int kind, int id, const std::string& extra = "")
{
    return Declared("<SnapPolygonList><SnapPolygon><id>" + std::to_string(id) + "</id><polygonType>" +
                    std::to_string(kind) + "</polygonType>" + extra + "<pointList/></SnapPolygon></SnapPolygonList>");
}

#define EXPECT_POINT(p, x, y)                                                                                          \
    do {                                                                                                               \
        EXPECT_NEAR((p).fX, (x), 0.003);                                                                               \
        EXPECT_NEAR((p).fY, (y), 0.003);                                                                               \
    } while (0)

TEST(SnapDrawer, RectangleDrawnThenMovedAndReshaped)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapPolygonXml(OpenShape(SNAP_RECTANGLE, 1).c_str()), 0);
    d.SetEditMode(0);
    POINT down = At(0.1, 0.1), drag = At(0.5, 0.5);
    EXPECT_EQ(d.MouseDown_Rectangle(&down, kW, kH), 0);
    d.MouseDrag_Rectangle(&drag, kW, kH);
    EXPECT_EQ(d.MouseUp_Rectangle(&drag, kW, kH), 1); // the pane leaves rectangle mode
    EXPECT_EQ(d.GetEditMode(), 1);
    SnapPolygonInfo r = d.Shape(SNAP_RECTANGLE, 1);
    ASSERT_EQ(r.iPointNum, 5);
    EXPECT_TRUE(r.bIsClosed);
    EXPECT_POINT(r.stPointList[0], 0.1, 0.1);
    EXPECT_POINT(r.stPointList[1], 0.5, 0.1);
    EXPECT_POINT(r.stPointList[2], 0.5, 0.5);
    EXPECT_POINT(r.stPointList[3], 0.1, 0.5);

    // Whole shape: grabbed inside, moved right past the edge: x stops, y follows.
    POINT inside = At(0.3, 0.3), farRight = At(0.9, 0.4);
    EXPECT_EQ(d.MouseDown_Rectangle(&inside, kW, kH), SNAP_HIT_SHAPE);
    d.MouseDrag_Rectangle(&farRight, kW, kH);
    r = d.Shape(SNAP_RECTANGLE, 1);
    EXPECT_POINT(r.stPointList[0], 0.1, 0.2);
    EXPECT_POINT(r.stPointList[2], 0.5, 0.6);
    POINT right = At(0.5, 0.4);
    d.MouseDrag_Rectangle(&right, kW, kH);
    r = d.Shape(SNAP_RECTANGLE, 1);
    EXPECT_POINT(r.stPointList[0], 0.3, 0.2);
    EXPECT_EQ(d.MouseUp_Rectangle(&right, kW, kH), 0);

    // Corner 2 dragged: its neighbours follow on one axis each.
    POINT corner = At(0.7, 0.6), moved = At(0.8, 0.7);
    EXPECT_EQ(d.MouseDown_Rectangle(&corner, kW, kH), SNAP_HIT_VERTEX);
    d.MouseDrag_Rectangle(&moved, kW, kH);
    r = d.Shape(SNAP_RECTANGLE, 1);
    EXPECT_POINT(r.stPointList[1], 0.8, 0.2);
    EXPECT_POINT(r.stPointList[2], 0.8, 0.7);
    EXPECT_POINT(r.stPointList[3], 0.3, 0.7);
    EXPECT_POINT(r.stPointList[0], 0.3, 0.2);
    d.MouseUp_Rectangle(&moved, kW, kH);

    SnapPolygonInfo selected;
    d.GetCurRectangle(&selected);
    EXPECT_EQ(selected.iId, 1); // what the main window reads for the pane's pick event
}

TEST(SnapDrawer, RectangleWithoutOpenShapeStillLeavesAddingMode)
{
    Drawer d;
    POINT p = At(0.2, 0.2);
    EXPECT_EQ(d.MouseDown_Rectangle(&p, kW, kH), 0);
    d.MouseDrag_Rectangle(&p, kW, kH);
    EXPECT_EQ(d.MouseUp_Rectangle(&p, kW, kH), 1);
    EXPECT_EQ(d.GetEditMode(), 1);
    EXPECT_EQ(d.Shape(SNAP_RECTANGLE, 1).iId, 0);
}

TEST(SnapDrawer, PolygonClickedClosedAndVertexZeroMoved)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapPolygonXml(OpenShape(SNAP_POLYGON, 2).c_str()), 0);
    d.SetEditMode(0);
    for (POINT p : {At(0.2, 0.2), At(0.6, 0.2), At(0.6, 0.6)}) {
        EXPECT_EQ(d.MouseDown_Polygon(&p, kW, kH), 0);
        EXPECT_FALSE(d.MouseDown_AddPointAndDrawOver());
        EXPECT_FALSE(d.IsDrawIdle());
    }
    POINT mouse = At(0.3, 0.5);
    d.MouseDrag_Polygon(&mouse, kW, kH); // the rubber band
    ASSERT_TRUE(d.AddPosToPolygonEx());  // right button
    EXPECT_EQ(d.GetFinishedPolygonId(), 2);
    EXPECT_TRUE(d.IsDrawIdle());
    SnapPolygonInfo shape = d.Shape(SNAP_POLYGON, 2);
    ASSERT_EQ(shape.iPointNum, 4);
    EXPECT_POINT(shape.stPointList[3], 0.2, 0.2);

    d.DeselectShapes(3);
    POINT vertex = At(0.2, 0.2), moved = At(0.25, 0.3);
    EXPECT_EQ(d.MouseDown_Polygon(&vertex, kW, kH), SNAP_HIT_VERTEX);
    EXPECT_EQ(d.MouseDrag_Polygon(&moved, kW, kH), SNAP_HIT_VERTEX); // four-way arrow cursor
    d.MouseUp_Polygon();
    shape = d.Shape(SNAP_POLYGON, 2);
    EXPECT_POINT(shape.stPointList[0], 0.25, 0.3);
    EXPECT_POINT(shape.stPointList[3], 0.25, 0.3); // the closing copy moved with it
}

TEST(SnapDrawer, PolygonClosingRules)
{
    // Auto-close: the click that fills all but the last place closes it.
    Drawer d;
    ASSERT_EQ(d.SetSnapPolygonXml(OpenShape(SNAP_POLYGON, 3, "<PointNumMax>5</PointNumMax>").c_str()), 0);
    d.SetEditMode(0);
    bool closed = false;
    for (POINT p : {At(0.2, 0.2), At(0.6, 0.2), At(0.6, 0.6), At(0.2, 0.6)}) {
        d.MouseDown_Polygon(&p, kW, kH);
        closed = d.MouseDown_AddPointAndDrawOver();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(d.Shape(SNAP_POLYGON, 3).iPointNum, 5);
    EXPECT_EQ(d.GetEditMode(), 1);

    // Right button on two points: refused, the polygon stays open, the drawer idle.
    Drawer e;
    e.SetSnapPolygonXml(OpenShape(SNAP_POLYGON, 4).c_str());
    e.SetEditMode(0);
    for (POINT p : {At(0.2, 0.2), At(0.6, 0.2)})
        e.MouseDown_Polygon(&p, kW, kH);
    EXPECT_FALSE(e.AddPosToPolygonEx());
    EXPECT_TRUE(e.IsDrawIdle());
    EXPECT_FALSE(e.Shape(SNAP_POLYGON, 4).bIsClosed);

    // On a narrow pane a click within 0.012 of the first point adds nothing.
    POINT nearFirst = {61, 60}; // (0.2033, 0.2) of 300 x 300
    e.MouseDown_Polygon(&nearFirst, 300, 300);
    EXPECT_EQ(e.Shape(SNAP_POLYGON, 4).iPointNum, 2);
}

TEST(SnapDrawer, ShapesThatForbidEditing)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapPolygonXml(Declared("<SnapPolygonList>"
                                           "<SnapPolygon><id>1</id><polygonType>1</polygonType><EditType>1</EditType>"
                                           "<isClosed>true</isClosed><pointList><point><x>0.2</x><y>0.2</y></point>"
                                           "<point><x>0.6</x><y>0.2</y></point><point><x>0.6</x><y>0.6</y></point>"
                                           "</pointList></SnapPolygon>"
                                           "<SnapPolygon><id>2</id><polygonType>1</polygonType><EditType>2</EditType>"
                                           "<isClosed>true</isClosed><pointList><point><x>0.7</x><y>0.7</y></point>"
                                           "<point><x>0.9</x><y>0.7</y></point><point><x>0.9</x><y>0.9</y></point>"
                                           "</pointList></SnapPolygon></SnapPolygonList>")
                                      .c_str()),
              0);
    d.SetEditMode(1);
    POINT vertexInside = At(0.59, 0.21), locked = At(0.85, 0.75);
    EXPECT_EQ(d.MouseDown_Polygon(&vertexInside, kW, kH), SNAP_HIT_SHAPE); // a vertex of EditType 1 moves the whole
    EXPECT_EQ(d.MouseDown_Polygon(&locked, kW, kH), 0);
}

TEST(SnapDrawer, LinesPickedAndMoved)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapLineXml(Declared("<SnapLineList><SnapLine><id>1</id><LineTypeEx>0</LineTypeEx>"
                                        "<StartPos><x>0.2</x><y>0.5</y></StartPos><EndPos><x>0.6</x><y>0.5</y></EndPos>"
                                        "</SnapLine><SnapLine><id>2</id><EditType>1</EditType>"
                                        "<StartPos><x>0.2</x><y>0.2</y></StartPos><EndPos><x>0.6</x><y>0.2</y></EndPos>"
                                        "</SnapLine></SnapLineList>")
                                   .c_str()),
              0);
    EXPECT_FALSE(d.HasCurLine());
    // The end of line 1, then dragged.
    POINT end = At(0.6, 0.5), moved = At(0.7, 0.6);
    EXPECT_TRUE(d.MouseDown_Line(&end, kW, kH));
    d.MouseDrag_Line(&moved, kW, kH);
    d.MouseUp_Line(&moved, kW, kH);
    EXPECT_POINT(d.Line(1).stEndPos, 0.7, 0.6);
    EXPECT_POINT(d.Line(1).stStartPos, 0.2, 0.5);

    // The whole line against the right edge: x stops, y still follows.
    POINT body = At(0.4, 0.55), pushed = At(0.9, 0.5);
    ASSERT_TRUE(d.MouseDown_Line(&body, kW, kH));
    d.MouseDrag_Line(&pushed, kW, kH);
    EXPECT_POINT(d.Line(1).stStartPos, 0.2, 0.45);
    EXPECT_POINT(d.Line(1).stEndPos, 0.7, 0.55);
    d.MouseUp_Line(&pushed, kW, kH);

    // Line 2 allows whole moves only: its end is not pickable. The pane
    // clears every selection before it picks.
    d.DeselectShapes(3);
    POINT end2 = At(0.6, 0.2);
    EXPECT_FALSE(d.MouseDown_Line(&end2, kW, kH));
    POINT body2 = At(0.4, 0.2);
    EXPECT_TRUE(d.MouseDown_Line(&body2, kW, kH));
    SnapLineInfo picked;
    d.GetCurSnapLine(&picked);
    EXPECT_EQ(picked.iId, 2); // what the main window reads for the pane's line event
    d.MouseUp_Line(&body2, kW, kH);
}

TEST(SnapDrawer, BreakLineDrawnPointByPoint)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapLineXml(Declared("<SnapLineList><SnapLine><id>3</id><LineTypeEx>2</LineTypeEx>"
                                        "<BreakLine><PointNumMax>3</PointNumMax></BreakLine></SnapLine></SnapLineList>")
                                   .c_str()),
              0);
    EXPECT_TRUE(d.HasCurLine());
    EXPECT_EQ(d.GetEditMode(), 0);
    POINT a = At(0.1, 0.1), b = At(0.5, 0.1);
    EXPECT_FALSE(d.MouseDown_Line(&a, kW, kH)); // a drawing click picks nothing
    EXPECT_FALSE(d.FinishCurLine());            // one point is too few; the right button is refused
    EXPECT_TRUE(d.IsDrawIdle());
    EXPECT_FALSE(d.MouseDown_Line(&b, kW, kH));
    EXPECT_FALSE(d.IsDrawIdle());
    POINT c = At(0.5, 0.5);
    d.MouseDown_Line(&c, kW, kH); // the third of three closes it
    SnapLineInfo line = d.Line(3);
    EXPECT_EQ(line.iPointNum, 3);
    EXPECT_TRUE(line.bIsClosed);
    EXPECT_EQ(d.GetEditMode(), 1);
    EXPECT_TRUE(d.IsDrawIdle());

    // A break-line point moved on its own.
    POINT point = At(0.5, 0.1), moved = At(0.55, 0.15);
    ASSERT_TRUE(d.MouseDown_Line(&point, kW, kH));
    d.MouseDrag_Line(&moved, kW, kH);
    EXPECT_POINT(d.Line(3).stPointList[1], 0.55, 0.15);
}

TEST(SnapDrawer, CountingMarkDraggedAlongItsLineOnly)
{
    Drawer d;
    ASSERT_EQ(d.SetSnapLineXml(Declared("<SnapLineList><SnapLine><id>4</id><LineTypeEx>4</LineTypeEx>"
                                        "<StartPos><x>0.2</x><y>0.5</y></StartPos><EndPos><x>0.6</x><y>0.5</y></EndPos>"
                                        "<CountWidth>0.1</CountWidth><PDCShowMark>true</PDCShowMark></SnapLine>"
                                        "</SnapLineList>")
                                   .c_str()),
              0);
    POINT mark = At(0.3, 0.6), along = At(0.4, 0.6), past = At(0.7, 0.6);
    ASSERT_TRUE(d.MouseDown_Line(&mark, kW, kH));
    d.MouseDrag_Line(&along, kW, kH);
    EXPECT_NEAR(d.Line(4).fCountWidth, 0.2, 0.003);
    EXPECT_POINT(d.Line(4).stStartPos, 0.2, 0.5); // the line itself stays
    d.MouseDrag_Line(&past, kW, kH);
    EXPECT_NEAR(d.Line(4).fCountWidth, 0.2, 0.003); // not past the farRight end
}

TEST(SnapDrawer, RulerSearchRegionSnapPointAndCountingValues)
{
    Drawer d;
    ASSERT_TRUE(d.EnableRuler(8, 1024, 768));
    EXPECT_FALSE(d.EnableRuler(0, 1024, 768));
    POINT onRuler = At(0.1, 0.5), beyond = At(-0.5, 0.5), inside = At(0.2, 0.3);
    ASSERT_TRUE(d.MouseDown_Ruler(&onRuler, kW, kH));
    d.MouseDrag_Ruler(&beyond, kW, kH);
    EXPECT_POINT(d.RulerPos(), 1e-6, 0.5); // never left of 0.001
    d.MouseDrag_Ruler(&inside, kW, kH);
    EXPECT_POINT(d.RulerPos(), 0.1, 0.3);
    EXPECT_TRUE(d.MouseUp_Ruler(&inside, kW, kH));
    EXPECT_FALSE(d.MouseUp_Ruler(&inside, kW, kH));

    // A region of two points: the third click starts a new one.
    d.SetSearchRegionType(2);
    for (int click = 1; click <= 3; ++click) {
        POINT p = At(0.1 * click, 0.5);
        d.MouseDown_SearchRegion(&p, kW, kH);
        d.MouseUp_SearchRegion(&p, kW, kH);
        EXPECT_EQ(d.GetSearchRegionPointCount(), click == 3 ? 1 : click);
    }

    ASSERT_EQ(d.SetSnapPointXml(Declared("<SnapPointList><mode>1</mode><SnapPoint><type>1</type></SnapPoint>"
                                         "</SnapPointList>")
                                    .c_str()),
              0);
    POINT p = At(0.5, 0.25);
    EXPECT_FALSE(d.MouseDown_SnapPoint(&p, kW, kH));
    EXPECT_NE(std::string(d.GetSnapPointXml()).find("<id>1</id><color><r>0</r><g>0</g><b>255</b></color><type>1"),
              std::string::npos);

    const uint32_t values[25] = {1500, 250};
    d.AdditionFunc(values, 8);
    EXPECT_FLOAT_EQ(d.PeopleCountingValue(0), 1.5f);
    EXPECT_FLOAT_EQ(d.PeopleCountingValue(1), 0.25f);
    EXPECT_NE(d.PeopleCountingValue(2), d.PeopleCountingValue(2)); // still NaN: not delivered
    d.AdditionFunc(values, 100);                                   // reads 64 bytes only
    EXPECT_FLOAT_EQ(d.PeopleCountingValue(15), 0.0f);
}

TEST(SnapDrawer, SelectionAndDeletion)
{
    Drawer d;
    d.SetSnapLineXml(Declared("<SnapLineList><SnapLine><id>7</id><StartPos><x>0.1</x><y>0.1</y></StartPos>"
                              "<EndPos><x>0.2</x><y>0.2</y></EndPos></SnapLine></SnapLineList>")
                         .c_str());
    d.SetSnapPolygonXml(OpenShape(SNAP_RECTANGLE, 5).c_str());
    EXPECT_EQ(d.ClearShapesOfKind(3), -1);
    EXPECT_EQ(d.SelectShapeById(2, 7), 0);
    EXPECT_EQ(d.SelectShapeById(4, 7), -1);
    EXPECT_EQ(d.DeleteSelectedShape(), 7);
    EXPECT_EQ(d.DeleteSelectedShape(), -1);
    EXPECT_EQ(d.DeleteShapesByXml("not xml"), 0);
}

} // namespace
