// The rule renderer painting into a real device context, read back with
// GetPixel: each line kind with its marks and arrows, polygons, the search
// region, snap points and the ruler, at two pane sizes.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SnapDrawer_GDI.h"
#include "WinUtility.h"
#include "WinUtility.h"
#include "test_paths.h"

namespace {

// GetPixel results are compared with these for equality, so a drawn colour that is off by one in
// any channel counts as absent.
const COLORREF kBlack = RGB(0, 0, 0);
const COLORREF kGreenMark = RGB(46, 250, 51);
const COLORREF kCyan = RGB(0, 240, 240);
const COLORREF kYellow = RGB(255, 255, 0);
const COLORREF kRed = RGB(255, 0, 0);

// A 32-bit top-down picture of the pane's size, black.
class Canvas {
public:
    // A new memory context holds a one-pixel monochrome bitmap. The DIB section has to be selected
    // into it before anything painted can be read back in colour.
    Canvas(int w, int h) : m_dc(CreateCompatibleDC(nullptr)), m_w(w), m_h(h)
    {
        BITMAPINFO info = TopDownBitmapInfo32(w, h);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The bitmap that was selected before is kept so that the destructor can put it back.
        m_previous = SelectObject(m_dc, m_bitmap);
        // Paints the starting state explicitly, since the tests count untouched pixels as black.
        PatBlt(m_dc, 0, 0, w, h, BLACKNESS);
    }
    ~Canvas()
    {
        // The order matters: a bitmap cannot be deleted while it is selected into a context, so
        // the old one goes back first and the context is deleted last.
        SelectObject(m_dc, m_previous);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    // The canvas owns its GDI handles; a copy would delete them a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return m_dc; }
    // Pixels of the colour within `radius` of the fraction point.
    int Near(double fx, double fy, COLORREF colour, int radius = 2) const
    {
        // The fraction is cut to a whole pixel, then a square of side 2 * radius + 1 is searched.
        // With fx 0.3 on a width of 352, 105.6 becomes 105 and radius 2 covers columns 103 to 107.
        // Radius 0 tests a single pixel, and the slack of larger radii absorbs rounding in the
        // renderer.
        return CountIn(int(fx * m_w) - radius, int(fy * m_h) - radius, int(fx * m_w) + radius + 1,
                       int(fy * m_h) + radius + 1, colour);
    }
    // The right and bottom edges are excluded. Coordinates outside the bitmap are harmless:
    // GetPixel then returns CLR_INVALID, which equals no RGB colour.
    int CountIn(int left, int top, int right, int bottom, COLORREF colour) const
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += GetPixel(m_dc, x, y) == colour ? 1 : 0;
        return n;
    }
    int All(COLORREF colour) const { return CountIn(0, 0, m_w, m_h, colour); }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_previous;
    int m_w, m_h;
};

std::string Lines(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapLineList>" + body + "</SnapLineList>";
}

// Coordinates are fractions of the pane. `extra` goes in as further child elements of the line,
// which is how the tests add arrows, selection, marks and point lists.
std::string Line(int id, int kind, double x1, double y1, double x2, double y2, const std::string& extra,
                 const char* colour = "<r>0</r><g>0</g><b>255</b>")
{
    return "<SnapLine><id>" + std::to_string(id) + "</id><LineTypeEx>" + std::to_string(kind) +
           "</LineTypeEx><StartPos><x>" + std::to_string(x1) + "</x><y>" + std::to_string(y1) +
           "</y></StartPos><EndPos><x>" + std::to_string(x2) + "</x><y>" + std::to_string(y2) + "</y></EndPos><color>" +
           colour + "</color>" + extra + "</SnapLine>";
}

// Matches the default colour of Line(), so the checks find lines that were given no colour of
// their own.
const COLORREF kBlue = RGB(0, 0, 255);

struct PaneSize {
    int w, h;
};

// Runs each test at both pane sizes. Shapes are placed by fractions and so scale with the pane,
// while arrowheads, dots and label gaps are checked in fixed pixels.
class SnapRenderer : public ::testing::TestWithParam<PaneSize> {
protected:
    int w() const { return GetParam().w; }
    int h() const { return GetParam().h; }
};

TEST_P(SnapRenderer, NothingToDrawLeavesTheFrame)
{
    CSnapDrawer_GDI renderer;
    Canvas canvas(w(), h());
    // The brush selected before painting must still be selected afterwards, so a draw call with
    // nothing to show may not leave its own brush in the caller's context.
    HGDIOBJ brush = GetCurrentObject(canvas.dc(), OBJ_BRUSH);
    renderer.DrawSnapLines(canvas.dc(), w(), h());
    renderer.DrawPolygon_GDI(canvas.dc(), w(), h());
    renderer.DrawSnapPoints(canvas.dc(), w(), h());
    renderer.DrawSearchRegions(canvas.dc(), w(), h());
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), brush);
    EXPECT_EQ(canvas.All(kBlack), w() * h());
}

TEST_P(SnapRenderer, PlainAndArrowLines)
{
    CSnapDrawer_GDI renderer;
    // Three lines at different heights, so that a pixel found near one cannot belong to another:
    // the first has an arrowhead, the second is selected and the third is plain.
    ASSERT_EQ(renderer.SetSnapLineXml(Lines(Line(1, -1, 0.1, 0.3, 0.5, 0.3, "<ArrowType>1</ArrowType>") +
                                            Line(2, 0, 0.1, 0.6, 0.5, 0.6, "<LineSelected>true</LineSelected>") +
                                            Line(3, -1, 0.6, 0.8, 0.9, 0.8, "<ArrowType>0</ArrowType>"))
                                          .c_str()),
              0);
    Canvas canvas(w(), h());
    renderer.DrawSnapLines(canvas.dc(), w(), h());
    EXPECT_GT(canvas.Near(0.3, 0.3, kBlue), 0);  // line 1
    EXPECT_GT(canvas.Near(0.3, 0.6, kBlue), 0);  // line 2
    EXPECT_GT(canvas.Near(0.75, 0.8, kBlue), 0); // line 3
    // Line 1's 15-pixel arrowhead at its end: a wing 7 pixels below the line.
    EXPECT_GT(canvas.CountIn(int(0.5 * w()) - 13, int(0.3 * h()) + 3, int(0.5 * w()) - 5, int(0.3 * h()) + 9, kBlue),
              0);
    // Line 3 has no arrowhead.
    EXPECT_EQ(canvas.CountIn(int(0.9 * w()) - 13, int(0.8 * h()) + 3, int(0.9 * w()) - 5, int(0.8 * h()) + 9, kBlue),
              0);
    // Line 2 is selected: filled dots of radius 4 at its ends.
    EXPECT_GT(canvas.Near(0.1, 0.6 - 3.0 / h(), kBlue, 0), 0);
    EXPECT_EQ(canvas.Near(0.1, 0.3 - 3.0 / h(), kBlue, 0), 0);
}

TEST_P(SnapRenderer, CountingLineMarkParallelLinesAndArrow)
{
    CSnapDrawer_GDI renderer;
    // The line runs from 0.2 to 0.8, and a CountWidth of 0.3 puts the mark at 0.2 + 0.3 = 0.5, the
    // middle of the pane.
    ASSERT_EQ(renderer.SetSnapLineXml(Lines(Line(1, 4, 0.2, 0.5, 0.8, 0.5,
                                                 "<CountWidth>0.3</CountWidth><LineSelected>true</LineSelected>"
                                                 "<PDCShowMark>true</PDCShowMark><ArrowType>0</ArrowType>"))
                                          .c_str()),
              0);
    // Entries 0 and 8 are the non-zero ones. The lengths expected further down, 0.2 and 0.1 of the
    // pane, are these values divided by 1000.
    const uint32_t values[16] = {200, 0, 0, 0, 0, 0, 0, 0, 100};
    Canvas before(w(), h());
    // This has to be painted before AdditionFunc is called: the renderer keeps the values for
    // later draws, and the parallel lines would then already be there.
    renderer.DrawSnapLines(before.dc(), w(), h());
    EXPECT_EQ(before.All(kCyan), 0); // no people-counting values yet
    renderer.AdditionFunc(values, sizeof values);
    Canvas canvas(w(), h());
    renderer.DrawSnapLines(canvas.dc(), w(), h());
    // The green mark across the line at 0.3 from its left end, 0.15 each way.
    EXPECT_GT(canvas.Near(0.5, 0.4, kGreenMark), 0);
    // Probes at 0.4 and 0.6 are both inside the mark's reach of 0.35 to 0.65, one above the line
    // and one below, so a mark drawn on one side fails.
    EXPECT_GT(canvas.Near(0.5, 0.6, kGreenMark), 0);
    // Two parallel lines of 0.2 and 0.1 at 0.015 on either side.
    EXPECT_GT(canvas.CountIn(0, int(0.485 * h()) - 2, w(), int(0.485 * h()) + 3, kCyan) +
                  canvas.CountIn(0, int(0.515 * h()) - 2, w(), int(0.515 * h()) + 3, kCyan),
              0);
    // The direction arrow, 0.05 above the middle.
    EXPECT_GT(canvas.Near(0.5, 0.46, kBlue), 0);
    // The mirrored place below the line stays empty, which pins the arrow to one side.
    EXPECT_EQ(canvas.Near(0.5, 0.54, kBlue), 0);
}

TEST_P(SnapRenderer, ParkingMarksOnlyWhenShown)
{
    // A width of 0.2 puts the first mark at 0.2 + 0.2 = 0.4 along the line, where the check below
    // looks.
    const std::string body = "<ParkingPointList><parkingWidth>0.2</parkingWidth></ParkingPointList>";
    // A new renderer for each round, so the second starts without anything kept from the first.
    for (int shown : {0, 1}) {
        CSnapDrawer_GDI renderer;
        ASSERT_EQ(renderer.SetSnapLineXml(
                      Lines(Line(1, 5, 0.2, 0.5, 0.8, 0.5,
                                 "<ParkingNoShow>" + std::string(shown ? "true" : "false") + "</ParkingNoShow>" + body))
                          .c_str()),
                  0);
        // Despite its name, ParkingNoShow set to true is what makes the marks appear; false hides
        // them. The line itself is drawn in both rounds.
        Canvas canvas(w(), h());
        renderer.DrawSnapLines(canvas.dc(), w(), h());
        EXPECT_GT(canvas.Near(0.5, 0.5, kBlue), 0);
        // Looks 0.015 above the line, so it finds a mark that rises from the line and not the
        // line's own stroke. The comparison with `shown` covers presence and absence in one check.
        EXPECT_EQ(canvas.Near(0.4, 0.5 - 0.015, kGreenMark) > 0, shown == 1) << shown;
    }
}

TEST_P(SnapRenderer, BreakLineAndCrossingLine)
{
    CSnapDrawer_GDI renderer;
    // The break line takes its shape from pointList, which is why its start and end are left at
    // zero. The crossing line lies in the lower right, away from it, so the two sets of checks do
    // not overlap.
    ASSERT_EQ(renderer.SetSnapLineXml(
                  Lines(Line(1, 2, 0, 0, 0, 0,
                             "<BreakLine><isClosed>true</isClosed><pointList><point><x>0.1</x><y>0.1</y></point>"
                             "<point><x>0.4</x><y>0.1</y></point><point><x>0.4</x><y>0.4</y></point></pointList>"
                             "<isShowArrow>true</isShowArrow></BreakLine>") +
                        Line(2, 3, 0.5, 0.7, 0.9, 0.7, "<LineType>2</LineType><MoveChange>1</MoveChange>"))
                      .c_str()),
              0);
    Canvas canvas(w(), h());
    renderer.DrawSnapLines(canvas.dc(), w(), h());
    EXPECT_GT(canvas.Near(0.25, 0.1, kBlue), 0);
    // The middle of the second segment, which runs down at x 0.4 from 0.1 to 0.4.
    EXPECT_GT(canvas.Near(0.4, 0.25, kBlue), 0);
    EXPECT_GT(canvas.Near(0.25, 0.05, kBlue), 0); // the first segment's arrow, 0.05 above its middle
    // The crossing line: a yellow band, red "A" and "B" labels on both sides.
    EXPECT_GT(canvas.CountIn(int(0.5 * w()), int(0.7 * h()) - 12, int(0.9 * w()), int(0.7 * h()) + 8, kYellow), 0);
    // Both label searches stop 6 pixels short of the line and so count red that stands clear of
    // it, once above and once below.
    EXPECT_GT(canvas.CountIn(int(0.6 * w()), int(0.55 * h()), int(0.85 * w()), int(0.7 * h()) - 6, kRed), 0);
    EXPECT_GT(canvas.CountIn(int(0.6 * w()), int(0.7 * h()) + 6, int(0.85 * w()), int(0.85 * h()), kRed), 0);

    // Play mode 8 draws every line as a crossing line.
    Canvas simple(w(), h());
    // Uses the same renderer and shapes: the break line was blue in the normal paint, so finding
    // no blue at all shows that it too was drawn in the crossing style.
    renderer.DrawSnapLinesSimple(simple.dc(), w(), h());
    EXPECT_EQ(simple.All(kBlue), 0);
    EXPECT_GT(simple.All(kYellow), 0);
}

TEST_P(SnapRenderer, PolygonsRegionPointsAndRuler)
{
    CSnapDrawer_GDI renderer;
    // The two polygons have different colours and lie in opposite corners, so each check names one
    // of them. The first is marked closed and has three points; the second carries no isClosed
    // element and has four.
    ASSERT_EQ(renderer.SetSnapPolygonXml("<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapPolygonList>"
                                         "<SnapPolygon><id>1</id><polygonType>1</polygonType><isClosed>true</isClosed>"
                                         "<color><r>255</r><g>0</g><b>255</b></color><pointList>"
                                         "<point><x>0.1</x><y>0.1</y></point><point><x>0.5</x><y>0.1</y></point>"
                                         "<point><x>0.5</x><y>0.5</y></point></pointList></SnapPolygon>"
                                         "<SnapPolygon><id>2</id><polygonType>0</polygonType>"
                                         "<color><r>0</r><g>255</g><b>0</b></color><pointList>"
                                         "<point><x>0.6</x><y>0.6</y></point><point><x>0.9</x><y>0.6</y></point>"
                                         "<point><x>0.9</x><y>0.9</y></point><point><x>0.6</x><y>0.9</y></point>"
                                         "</pointList></SnapPolygon></SnapPolygonList>"),
              0);
    Canvas canvas(w(), h());
    renderer.DrawPolygon_GDI(canvas.dc(), w(), h());
    // The middle of the triangle's top edge. The next probe, (0.3, 0.3), is the middle of the
    // diagonal from (0.5, 0.5) back to (0.1, 0.1).
    EXPECT_GT(canvas.Near(0.3, 0.1, RGB(255, 0, 255)), 0);
    EXPECT_GT(canvas.Near(0.3, 0.3, RGB(255, 0, 255)), 0); // the closing edge back to the first point
    EXPECT_GT(canvas.Near(0.6, 0.75, RGB(0, 255, 0)), 0);  // four points: the closing stroke is drawn

    // One point of each type. The second has no colour element and is expected in blue below, the
    // colour used when none is given.
    ASSERT_EQ(renderer.SetSnapPointXml("<?xml version=\"1.0\"?><SnapPointList><mode>0</mode>"
                                       "<SnapPoint><type>1</type><color><r>255</r><g>0</g><b>0</b></color><position>"
                                       "<positionX>0.2</positionX><positionY>0.8</positionY></position></SnapPoint>"
                                       "<SnapPoint><type>2</type><position><positionX>0.4</positionX>"
                                       "<positionY>0.8</positionY></position></SnapPoint>"
                                       "<SnapPoint><type>3</type><position><positionX>0.3</positionX>"
                                       "<positionY>0.3</positionY></position></SnapPoint></SnapPointList>"),
              0);
    Canvas points(w(), h());
    renderer.DrawSnapPoints(points.dc(), w(), h());
    EXPECT_GT(points.Near(0.2 + 7.0 / w(), 0.8, kRed, 0), 0); // the cross's arm
    // Seven pixels away on both axes at once is empty. With the hit 7 pixels to the right, this
    // tells an upright cross from a filled dot or a diagonal one.
    EXPECT_EQ(points.Near(0.2 + 7.0 / w(), 0.8 + 7.0 / h(), kRed, 0), 0);
    EXPECT_GT(points.Near(0.4 + 6.0 / w(), 0.8, kBlue, 0), 0); // a dot of radius 8
    EXPECT_EQ(points.Near(0.3, 0.3, kBlue), 0);                // type 3 is not drawn

    // Search region corners arrive as mouse positions in pixels, not as fractions. They go round
    // the rectangle in order, so that joining neighbours gives its sides.
    POINT corners[4] = {{w() / 10, h() / 10}, {w() / 2, h() / 10}, {w() / 2, h() / 2}, {w() / 10, h() / 2}};
    // The type comes before the clicks because it sets how many corners the region takes, four
    // here.
    renderer.SetSearchRegionType(4);
    for (POINT& p : corners) {
        renderer.MouseDown_SearchRegion(&p, w(), h());
    }
    Canvas region(w(), h());
    renderer.DrawSearchRegions(region.dc(), w(), h());
    // The top side joins the first two clicks; the left side checked next joins the fourth click
    // to the first.
    EXPECT_GT(region.Near(0.3, 0.1, kYellow), 0);
    EXPECT_GT(region.Near(0.1, 0.3, kYellow), 0); // four of four: closed

    // The ruler: 8 segments of 50 pixels of a 1024-pixel picture.
    ASSERT_TRUE(renderer.EnableRuler(8, 1024, 768));
    // The polygons, points and region are still in the renderer, but DrawRuler is the one call
    // made on this canvas, so the red found here is the ruler's.
    Canvas ruler(w(), h());
    renderer.DrawRuler(ruler.dc(), unsigned(w()), unsigned(h()));
    // `d` is one 50-pixel segment of the picture scaled to the pane and cut to whole pixels: 352 *
    // 50 / 1024 = 17.19 gives 17, and a width of 704 gives 34. Tick positions are multiples of
    // this.
    const int d = int(w() * 50.0 / 1024), y0 = int(h() * 0.5);
    EXPECT_EQ(GetPixel(ruler.dc(), 4 * d, y0), kRed);                         // the base line
    EXPECT_EQ(GetPixel(ruler.dc(), d, y0 - 5), kRed);                         // a major tick
    // Three pixels past the eighth segment: on the narrow pane 8 * 17 + 3 = 139.
    EXPECT_EQ(GetPixel(ruler.dc(), 8 * d + 3, y0), kBlack);                   // the base line ends
    // The centre line stands at segment 4 of 8; 40 pixels below the base line is well past the 5
    // pixels probed for a major tick.
    EXPECT_EQ(GetPixel(ruler.dc(), 4 * d, y0 + 40), kRed);                    // the centre line
    // The number stands below the tick of segment 2, which is 2 * 50 = 100 picture pixels from the
    // start.
    EXPECT_GT(ruler.CountIn(2 * d - 8, y0 + 5, 2 * d + 8, y0 + 15, kRed), 0); // "100"
}

// A frame of the pane's size with a pattern the paint must leave alone where it draws nothing.
class PatternFrame {
public:
    PatternFrame(int w, int h, int form) : m_dc(CreateCompatibleDC(nullptr)), m_w(w), m_h(h)
    {
        // 32-bit DIB sections, top-down (0, 1) and bottom-up (2); form 0 draws
        // through a clip region of the whole frame, which the layer cache
        // leaves to the paint itself.
        BITMAPINFO info = TopDownBitmapInfo32(w, h);
        // A negative height stores the top row first and a positive one the bottom row first, so
        // form 2 has the same picture with its rows reversed in memory.
        info.bmiHeader.biHeight = form == 2 ? h : -h;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_previous = SelectObject(m_dc, m_bitmap);
        if (form == 0) {
            HRGN all = CreateRectRgn(0, 0, w, h);
            SelectClipRgn(m_dc, all);
            // SelectClipRgn works on a copy of the region, so the handle can be deleted at once.
            DeleteObject(all);
        }
        // Neighbouring 8-pixel cells differ in colour, so pixels laid at the wrong place or over
        // untouched background show up as differences. The mask keeps each channel in a byte: at x
        // 40 the red value is 280 & 255 = 24.
        for (int y = 0; y < h; y += 8)
            for (int x = 0; x < w; x += 8) {
                RECT cell = {x, y, x + 8, y + 8};
                HBRUSH brush = CreateSolidBrush(RGB((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
                FillRect(m_dc, &cell, brush);
                DeleteObject(brush);
            }
    }
    ~PatternFrame()
    {
        SelectObject(m_dc, m_previous);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    PatternFrame(const PatternFrame&) = delete;
    PatternFrame& operator=(const PatternFrame&) = delete;

    HDC dc() const { return m_dc; }
    // Pixels that differ from the other frame's.
    int Differences(const PatternFrame& other) const
    {
        // Compares through GetPixel, which counts rows from the top however the bitmap stores
        // them, so top-down and bottom-up frames can be compared directly. Both frames must have
        // the same size, since this one's bounds are used for both.
        int n = 0;
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                n += GetPixel(m_dc, x, y) != GetPixel(other.m_dc, x, y) ? 1 : 0;
        return n;
    }

private:
    HDC m_dc;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    int m_w, m_h;
};

// Later calls paint over earlier ones, so the direct and the laid frames share this one sequence;
// a different order would give different pixels where shapes cross.
void PaintFullSet(CSnapDrawer_GDI& renderer, HDC dc, int w, int h)
{
    renderer.DrawPolygon_GDI(dc, w, h);
    renderer.DrawSnapLines(dc, w, h);
    renderer.DrawSnapPoints(dc, w, h);
    renderer.DrawSearchRegions(dc, w, h);
}

// The layer cache writes the very pixels the paint itself would, on every
// frame form, and follows every change of the shapes. (Where a label and a
// later stroke of the same paint overlap, the cache keeps the label on top.)
TEST_P(SnapRenderer, LaidLayersMatchTheDirectPaint)
{
    CSnapDrawer_GDI renderer;
    // A mix of line kinds with a text tip, an arrow, a selection, a counting mark and parking
    // marks, so that many sorts of stroke and label pass through the cache.
    ASSERT_EQ(renderer.SetSnapLineXml(
                  Lines(Line(1, -1, 0.1, 0.1, 0.4, 0.15, "<ArrowType>1</ArrowType><Tips>entry</Tips>") +
                        Line(2, 3, 0.5, 0.3, 0.9, 0.35, "<LineType>2</LineType>") +
                        Line(3, 4, 0.1, 0.5, 0.6, 0.5,
                             "<CountWidth>0.2</CountWidth><LineSelected>true</LineSelected><PDCShowMark>true"
                             "</PDCShowMark><ArrowType>2</ArrowType>") +
                        Line(4, 5, 0.1, 0.7, 0.8, 0.75,
                             "<ParkingNoShow>true</ParkingNoShow><ParkingPointList><parkingWidth>0.2</parkingWidth>"
                             "</ParkingPointList>"))
                      .c_str()),
              0);
    ASSERT_EQ(renderer.SetSnapPolygonXml("<?xml version=\"1.0\"?><SnapPolygonList><SnapPolygon><id>1</id>"
                                         "<polygonType>1</polygonType><isClosed>true</isClosed><Tips>zone</Tips>"
                                         "<pointList><point><x>0.6</x><y>0.6</y></point><point><x>0.9</x><y>0.6</y>"
                                         "</point><point><x>0.8</x><y>0.9</y></point></pointList></SnapPolygon>"
                                         "</SnapPolygonList>"),
              0);
    ASSERT_EQ(renderer.SetSnapPointXml("<?xml version=\"1.0\"?><SnapPointList><mode>0</mode><SnapPoint><type>2"
                                       "</type><position><positionX>0.3</positionX><positionY>0.9</positionY>"
                                       "</position></SnapPoint></SnapPointList>"),
              0);
    // Given before the first paint, so the counting line's values are part of the starting
    // picture.
    const uint32_t values[16] = {200, 150, 100};
    renderer.AdditionFunc(values, sizeof values);
    // Two points and not closed: a polygon still being drawn, whose picture also depends on the
    // mouse position.
    const std::string openPolygon = "<?xml version=\"1.0\"?><SnapPolygonList><SnapPolygon><id>2</id><polygonType>1"
                                    "</polygonType><isClosed>false</isClosed><pointList><point><x>0.2</x><y>0.6</y>"
                                    "</point><point><x>0.4</x><y>0.65</y></point></pointList></SnapPolygon>"
                                    "</SnapPolygonList>";
    // Lives outside the steps because they capture it by reference: one step passes it in, and the
    // next moves it.
    POINT mouse = {w() / 2, h() * 4 / 5};
    // Each change is learnt anew where it is (one stroke), the rest laid from before.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"as set", [] {}},
        {"one line moved",
         [&] {
             // Steps run in list order on one renderer, so each starts from what the one before
             // left. Here the new XML replaces the set of four lines with one selected line.
             renderer.SelectShapeById(2, 1);
             ASSERT_EQ(renderer.SetSnapLineXml(Lines(Line(1, -1, 0.2, 0.2, 0.6, 0.25,
                                                          "<ArrowType>1</ArrowType><LineSelected>true</LineSelected>"))
                                                   .c_str()),
                       0);
         }},
        {"a polygon being drawn",
         [&] {
             ASSERT_EQ(renderer.SetSnapPolygonXml(openPolygon.c_str()), 0);
             renderer.SetEditMode(0);
             renderer.MouseDrag_Polygon(&mouse, w(), h());
         }},
        {"the mouse moved while drawing",
         [&] {
             // No shape is set again here, just the mouse moves, so a cache that watched the shape
             // lists alone would lay an outdated picture.
             mouse = {w() / 3, h() / 3};
             renderer.MouseDrag_Polygon(&mouse, w(), h());
         }},
    };
    std::unique_ptr<PatternFrame> before;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        // The change is made before either paint, so the direct and the laid frames show the same
        // state.
        step.second();
        // Form 0 is the reference: its clip region keeps the cache out, so these pixels come from
        // the paint itself.
        auto direct = std::make_unique<PatternFrame>(w(), h(), 0);
        PaintFullSet(renderer, direct->dc(), w(), h());
        // The first step has nothing to compare with. For later ones this proves that the step
        // changes the picture; otherwise an outdated layer would match as well.
        if (before) {
            EXPECT_GT(direct->Differences(*before), 0); // the step shows
        }
        // From here `before` holds this step's reference, not the previous one: the laid frames
        // below are compared with it, and the next step uses it as its starting picture.
        before = std::move(direct);
        for (int form : {1, 2, 1}) { // the second top-down frame is laid from what the first learnt
            // A frame with a clean pattern each time, so a stroke the cache fails to lay is
            // missing and not left over from the previous form.
            PatternFrame laid(w(), h(), form);
            PaintFullSet(renderer, laid.dc(), w(), h());
            EXPECT_EQ(laid.Differences(*before), 0) << "form " << form;
        }
    }
}

// A 24-bit BMP of the pane's size: the left half red, the right half blue.
std::string WriteHalvesBitmap(int w, int h)
{
    // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and gets (15 + 3)
    // & ~3 = 16; 352 needs 1056 and gets no padding.
    const int stride = (w * 3 + 3) & ~3;
    std::string pixels(size_t(stride) * size_t(h), '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* p = &pixels[size_t(y) * size_t(stride) + size_t(x) * 3]; // blue, green, red
            // Green keeps the zero it was filled with. The rows are identical, so storing them
            // bottom-up does not alter the picture.
            p[0] = char(x < w / 2 ? 0 : 255);
            p[2] = char(x < w / 2 ? 255 : 0);
        }
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = w;
    // Positive, so the rows are stored bottom-up. Fields left at zero, the compression among them,
    // mean plain uncompressed pixels.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    // Pixels follow the two headers directly, at 14 + 40 = 54 bytes, because a 24-bit picture
    // needs no colour table.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = DWORD(file.bfOffBits + pixels.size());
    const std::string path = MakeTempFolder() + "\\snapshot.bmp";
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info, sizeof info, &written, nullptr);
    WriteFile(out, pixels.data(), DWORD(pixels.size()), &written, nullptr);
    // The file was opened without sharing, so it has to be closed before the renderer can open it.
    CloseHandle(out);
    return path;
}

TEST_P(SnapRenderer, SnapshotPictureAndItsMagnifiedWindow)
{
    CSnapDrawer_GDI renderer;
    Canvas pane(w(), h());
    // Four loads that must fail with -1: a missing file, an empty path, a null path and one of
    // 1103 characters. None may leave a picture behind, which the black pane afterwards confirms.
    EXPECT_EQ(renderer.LoadSnapImage("Z:\\no\\such\\picture.bmp", pane.dc(), w(), h()), -1);
    EXPECT_EQ(renderer.LoadSnapImage("", pane.dc(), w(), h()), -1);
    EXPECT_EQ(renderer.LoadSnapImage(nullptr, pane.dc(), w(), h()), -1);
    EXPECT_EQ(renderer.LoadSnapImage(("Z:\\" + std::string(1100, 'a')).c_str(), pane.dc(), w(), h()), -1);
    renderer.DrawSnapImage(pane.dc(), w(), h()); // no picture: nothing
    EXPECT_EQ(pane.All(kBlack), w() * h());

    const std::string path = WriteHalvesBitmap(w(), h());
    ASSERT_EQ(renderer.LoadSnapImage(path.c_str(), pane.dc(), w(), h()), 0);
    ASSERT_EQ(renderer.LoadSnapImage(path.c_str(), pane.dc(), w(), h()), 0); // the second load replaces the first
    // A canvas other than the one passed to the load: the picture is held by the renderer and can
    // be drawn into another context.
    Canvas shown(w(), h());
    renderer.DrawSnapImage(shown.dc(), w(), h());
    // The quarter points lie well inside each half, away from the colour change in the middle.
    EXPECT_EQ(GetPixel(shown.dc(), w() / 4, h() / 2), kRed);
    EXPECT_EQ(GetPixel(shown.dc(), 3 * w() / 4, h() / 2), kBlue);

    // Zoomed on a corner, the 30 % window is pushed inside the picture.
    renderer.EnableImgZoom(true);
    for (const auto& [corner, colour] :
         {std::make_pair(SnapFloatPoint{0.0f, 0.0f}, kRed), std::make_pair(SnapFloatPoint{1.0f, 1.0f}, kBlue)}) {
        // Centred on the left edge, a window 0.3 wide would span -0.15 to 0.15; pushed inside it
        // spans 0 to 0.3, all in the red half. At the right edge it becomes 0.7 to 1.0, all blue.
        // One colour must therefore fill the whole pane.
        renderer.SetImgZoomCenter(corner, unsigned(w()), unsigned(h()));
        Canvas zoomed(w(), h());
        renderer.DrawSnapImage(zoomed.dc(), w(), h());
        EXPECT_EQ(zoomed.All(colour), w() * h());
    }
    // The zoom is still on the blue corner from the last round, so the window itself contains no
    // red.
    renderer.EnableRuler(8, 1024, 768);
    Canvas withRuler(w(), h());
    renderer.DrawSnapImage(withRuler.dc(), w(), h());
    EXPECT_GT(withRuler.All(kRed), 0); // the ruler over the blue window
}

// The second size doubles the first in both directions, which tells lengths that scale with the
// pane from those fixed in pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, SnapRenderer, ::testing::Values(PaneSize{352, 288}, PaneSize{704, 576}),
                         [](const ::testing::TestParamInfo<PaneSize>& info) {
                             // Names each run by its size, such as 352x288; test names may hold
                             // letters, digits and underscores, so the separator is a letter.
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

} // namespace
