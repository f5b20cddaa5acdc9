// The overlay painter's fish-eye boxes: placing, selecting, picking and
// dragging them, and their painting read back pixel by pixel.
#include <gtest/gtest.h>

#include <windows.h>

#include "OverlayDrawer.h"
#include "WinUtility.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);

// A 32-bit memory frame in one colour.
class Frame {
public:
    // The device context belongs to m_memory, which is declared first and so exists before m_dc is
    // read from it. FillRect leaves out the right and bottom edges, so this rectangle covers
    // exactly the whole frame.
    Frame(int width, int height, COLORREF colour) : m_memory(width, height), m_dc(m_memory.dc())
    {
        HBRUSH brush = CreateSolidBrush(colour);
        const RECT all = {0, 0, width, height};
        FillRect(m_dc, &all, brush);
        DeleteObject(brush);
    }

    HDC dc() const { return m_dc; }
    COLORREF at(int x, int y) const { return GetPixel(m_dc, x, y); }
    // Counts exact matches only; right and bottom are exclusive, as in other Windows rectangles.
    int CountInside(const RECT& r, COLORREF colour) const
    {
        int count = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                count += at(x, y) == colour;
        return count;
    }

private:
    MemoryBitmapDc m_memory;
    HDC m_dc;
};

// A translucent yellow (50 of 255) over a channel value.
int Blended(int yellow, int below)
{
    // For example, 255 over 0 gives 12750 / 255 = 50, and 0 over 200 gives 41000 / 255 = 160 after
    // the integer division.
    return (yellow * 50 + below * 205) / 255;
}

// Allows a difference of one, since the painter may round a blended channel where Blended cuts it
// off.
bool Near(int a, int b)
{
    return a - b <= 1 && b - a <= 1;
}

struct Position {
    float x, y;
};

// For an id without a box the tests expect x to be 0, so they place their boxes away from 0 to
// tell the two apart.
Position PosOf(COverlayDrawer& drawer, int id)
{
    float p[2];
    drawer.GetFishBoxPos(id, p);
    return {p[0], p[1]};
}

} // namespace

// A box is 32 pixels wide and high whatever the pane size, so its centre must stay 16 pixels from
// every edge: in a pane 352 wide, x lies between 16 / 352, about 0.045, and 1 minus that.
TEST(FishBoxDrawer, CentresAreClampedHalfABoxFromEveryEdge)
{
    struct Case {
        const char* what;
        float x, y;
        int width, height;
        float expectedX, expectedY;
    } cases[] = {
        {"left and top edge", 0.0f, 0.0f, 352, 288, 16.0f / 352, 16.0f / 288},
        {"right and bottom edge", 1.0f, 1.0f, 352, 288, 1.0f - 16.0f / 352, 1.0f - 16.0f / 288},
        {"a zero pane size stands for 352 x 288", 0.0f, 1.0f, 0, 0, 16.0f / 352, 1.0f - 16.0f / 288},
        {"negative sizes too", 0.0f, 0.5f, -5, 100, 16.0f / 352, 0.5f},
        {"inside stays", 0.4f, 0.6f, 640, 480, 0.4f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COverlayDrawer_GDI drawer;
        drawer.AddOneFishEyeBox(1, c.x, c.y, 0.3f, true, c.width, c.height, true);
        const Position p = PosOf(drawer, 1);
        EXPECT_FLOAT_EQ(c.expectedX, p.x);
        EXPECT_FLOAT_EQ(c.expectedY, p.y);
    }
}

// Box 3 gets zoom 0.25 because 0.5 is what GetFishBoxZoom reports for an id without a box, and the
// two must differ. The target 0.9, 0.1 lies more than 16 pixels inside a 352 x 288 pane, so
// clamping does not alter it.
TEST(FishBoxDrawer, OperationsByIdTakeOnlyBoxesOneToNine)
{
    COverlayDrawer_GDI drawer;
    drawer.AddOneFishEyeBox(3, 0.5f, 0.5f, 0.25f, true, 352, 288, false);
    EXPECT_FLOAT_EQ(0.25f, drawer.GetFishBoxZoom(3));
    EXPECT_FLOAT_EQ(0.5f, drawer.GetFishBoxZoom(10)); // outside 1..9
    EXPECT_FLOAT_EQ(0.5f, drawer.GetFishBoxZoom(4));  // no such box
    EXPECT_FLOAT_EQ(0.0f, PosOf(drawer, 0).x);
    const float moved[2] = {0.9f, 0.1f};
    drawer.MoveFishBox(4, moved, 352, 288); // nobody has id 4: nothing added
    drawer.SetFishBoxPos(0, moved, 0.9f, 352, 288);
    EXPECT_FLOAT_EQ(0.0f, PosOf(drawer, 4).x);
    EXPECT_FLOAT_EQ(0.5f, PosOf(drawer, 3).x);
    drawer.SetFishBoxPos(3, moved, 0.75f, 352, 288);
    EXPECT_FLOAT_EQ(0.9f, PosOf(drawer, 3).x);
    EXPECT_FLOAT_EQ(0.75f, drawer.GetFishBoxZoom(3));
    drawer.SetFishBoxZoom(3, 0.125f);
    EXPECT_FLOAT_EQ(0.125f, drawer.GetFishBoxZoom(3));
    EXPECT_FLOAT_EQ(0.9f, PosOf(drawer, 3).x); // the zoom alone changes
    EXPECT_EQ(0, drawer.ClearFishBoxes());
    EXPECT_FLOAT_EQ(0.0f, PosOf(drawer, 3).x);
}

// In a pane of 200 x 100, box 1 covers x 84..115 and box 2, added later, 94..125. The point at x
// 105 lies in both, and the later box wins. The hidden point is the very centre of box 3, so only
// its hidden state can make that pick fail.
TEST(FishBoxDrawer, PickingFindsTheShownBoxPaintedLast)
{
    COverlayDrawer_GDI drawer;
    drawer.AddOneFishEyeBox(1, 0.5f, 0.5f, 0.5f, true, 200, 100, false);
    drawer.AddOneFishEyeBox(2, 0.55f, 0.5f, 0.5f, true, 200, 100, false); // overlaps box 1
    drawer.AddOneFishEyeBox(3, 0.2f, 0.2f, 0.5f, false, 200, 100, false); // hidden
    POINT both = {105, 50}, hidden = {40, 20}, none = {190, 95};
    EXPECT_EQ(1, drawer.PickFishBox(&both, 200, 100));
    EXPECT_EQ(2, drawer.GetCurFishBoxId());
    EXPECT_EQ(0, drawer.PickFishBox(&hidden, 200, 100));
    EXPECT_EQ(0, drawer.PickFishBox(&none, 200, 100));
    EXPECT_EQ(0, drawer.PickFishBox(&both, 0, 100)); // no size never hits
}

TEST(FishBoxDrawer, DraggingMovesThePickedBoxAndCountsItsSteps)
{
    COverlayDrawer_GDI drawer;
    drawer.AddOneFishEyeBox(5, 0.5f, 0.5f, 0.5f, true, 200, 100, false);
    POINT press = {100, 50};
    // The pick makes box 5 the current one; the sequence and drag calls below name no id and work
    // on that box.
    ASSERT_EQ(1, drawer.PickFishBox(&press, 200, 100));
    drawer.StepFishBoxSequence(2, 3, 0); // a new drag: trace 1, the point count as it was
    POINT to = {120, 60};
    float pos[2];
    // The press was at the centre of the box, so the new centre is the pointer itself: 120 / 200
    // and 60 / 100, both 0.6.
    drawer.GetDragFishBoxPos(pos, &to, 200, 100);
    EXPECT_FLOAT_EQ(0.6f, pos[0]);
    EXPECT_FLOAT_EQ(0.6f, pos[1]);
    // Each drag call adds one to the point count, even when the position does not change.
    drawer.DragCurFishBox(pos, 200, 100);
    drawer.DragCurFishBox(pos, 200, 100);
    FishBoxInfo box = drawer.GetCurFishBox();
    EXPECT_EQ(1, box.traceSequence);
    EXPECT_EQ(1, box.pointSequence); // -1, then 0, then 1
    EXPECT_FLOAT_EQ(0.6f, PosOf(drawer, 5).x);
    drawer.StepFishBoxSequence(4, 0, 1);
    EXPECT_EQ(0, drawer.GetCurFishBox().pointSequence);
    // This puts the point count at its last value and the next call steps it. Had the value not
    // been taken, stepping from 0 would give 1, so the 0 checked below shows the wrap.
    drawer.StepFishBoxSequence(0, 1, 0xFFFFFF);
    drawer.StepFishBoxSequence(0, 2, 0);
    EXPECT_EQ(0, drawer.GetCurFishBox().pointSequence); // 0xFFFFFF is followed by 0

    POINT miss = {5, 5};
    // A pick that misses also ends the drag: the drag position becomes 0, and the drag call below
    // must leave box 5 at 0.6.
    EXPECT_EQ(0, drawer.PickFishBox(&miss, 200, 100));
    drawer.GetDragFishBoxPos(pos, &to, 200, 100);
    EXPECT_FLOAT_EQ(0.0f, pos[0]); // no drag under way
    const float elsewhere[2] = {0.1f, 0.1f};
    drawer.DragCurFishBox(elsewhere, 200, 100);
    EXPECT_FLOAT_EQ(0.6f, PosOf(drawer, 5).x);
}

// A painter whose box list takes records as they are.
class DrawerProbe : public COverlayDrawer_GDI {
public:
    // Bypasses AddOneFishEyeBox, so a test can start a box with sequence values that would
    // otherwise take millions of steps to reach.
    void Store(const FishBoxInfo& box) { m_fishBoxes.SetBox(box); }
};

// The trace sequence wraps from 0xFFFFFF to 1 and skips 0, unlike the point sequence, which wraps
// to 0.
TEST(FishBoxDrawer, TraceSequenceAfterItsLastValueIsOne)
{
    DrawerProbe drawer;
    FishBoxInfo box;
    // The box must be marked as shown, or the pick below would pass over it and there would be no
    // current box to step.
    box.id = 1, box.shown = 1, box.x = 0.5f, box.y = 0.5f;
    box.traceSequence = 0xFFFFFF;
    drawer.Store(box);
    POINT press = {50, 50};
    ASSERT_EQ(1, drawer.PickFishBox(&press, 100, 100));
    drawer.StepFishBoxSequence(2, 3, 0);
    EXPECT_EQ(1, drawer.GetCurFishBox().traceSequence);
}

TEST(FishBoxDrawer, SelectingShowsOneBoxAndUnknownIdsHideAll)
{
    COverlayDrawer_GDI drawer;
    // The centres fall at x 60, 120 and 180, so the 32-pixel boxes do not overlap and each point
    // below can hit one box only.
    for (int id = 1; id <= 3; ++id)
        drawer.AddOneFishEyeBox(id, 0.2f * float(id), 0.5f, 0.5f, true, 300, 100, false);
    drawer.SelectFishBox(2, 300, 100);
    EXPECT_EQ(2, drawer.GetCurFishBoxId());
    POINT one = {60, 50}, two = {120, 50};
    EXPECT_EQ(0, drawer.PickFishBox(&one, 300, 100));
    EXPECT_EQ(1, drawer.PickFishBox(&two, 300, 100));
    // Shows box 1 again after the selection of box 2 had hidden it.
    drawer.ShowFishBox(1, 300, 100);
    EXPECT_EQ(1, drawer.PickFishBox(&one, 300, 100));
    // Id 7 is in the valid range but has no box, so the selection hides the others and shows none.
    drawer.SelectFishBox(7, 300, 100);
    EXPECT_EQ(0, drawer.PickFishBox(&one, 300, 100));
    EXPECT_EQ(0, drawer.PickFishBox(&two, 300, 100));
}

// The boxes are painted whichever ANSI code page the process runs under.
TEST(FishBoxDrawer, PaintsShownBoxesAsTranslucentYellowWithRedNumbers)
{
    const COLORREF below = RGB(0, 0, 200);
    COverlayDrawer_GDI drawer;
    {
        Frame empty(200, 100, below);
        const HGDIOBJ brush = GetCurrentObject(empty.dc(), OBJ_BRUSH);
        const HGDIOBJ font = GetCurrentObject(empty.dc(), OBJ_FONT);
        drawer.DrawFishBoxes(empty.dc(), 1, 1, 200, 100); // no boxes: the context stays as it was
        EXPECT_EQ(brush, GetCurrentObject(empty.dc(), OBJ_BRUSH));
        EXPECT_EQ(font, GetCurrentObject(empty.dc(), OBJ_FONT));
        EXPECT_EQ(below, empty.at(100, 50));
    }
    drawer.AddOneFishEyeBox(4, 0.5f, 0.5f, 0.5f, true, 200, 100, false);
    drawer.AddOneFishEyeBox(6, 0.1f, 0.5f, 0.5f, false, 200, 100, false);
    Frame frame(200, 100, below);
    // Box 4 should turn the blue ground into about 50, 50, 160. Columns 83 and 116 are the first
    // ones outside it and must keep the ground colour.
    drawer.DrawFishBoxes(frame.dc(), 1, 1, 200, 100);
    // Box 4 covers 84..115 x 34..65; its corner carries no digit.
    const COLORREF corner = frame.at(85, 35);
    EXPECT_TRUE(Near(Blended(255, 0), GetRValue(corner))) << std::hex << corner;
    EXPECT_TRUE(Near(Blended(255, 0), GetGValue(corner))) << std::hex << corner;
    EXPECT_TRUE(Near(Blended(0, 200), GetBValue(corner))) << std::hex << corner;
    EXPECT_EQ(below, frame.at(83, 50));
    EXPECT_EQ(below, frame.at(116, 50));
    // Blended yellow is never pure red, so this counts pixels of the digit alone. The limit is low
    // because the number of pixels depends on the font.
    EXPECT_GT(frame.CountInside({84, 34, 116, 66}, kRed), 5); // the number
    EXPECT_EQ(below, frame.at(20, 50));                       // the hidden box 6
    EXPECT_EQ(0, frame.CountInside({4, 34, 36, 66}, kRed));
}

TEST(FishBoxDrawer, PaintsTheSubViewNumberInTheTopLeftCorner)
{
    const COLORREF below = RGB(0, 0, 0);
    COverlayDrawer_GDI drawer;
    // Ids 0 and 10 lie just outside 1..9, and for them no red pixel may appear anywhere in the
    // frame.
    for (int id : {0, 10}) {
        Frame frame(200, 100, below);
        drawer.DrawFishBoxNumber(frame.dc(), 1, 1, 200, 100, id);
        EXPECT_EQ(0, frame.CountInside({0, 0, 200, 100}, kRed)) << id;
    }
    Frame frame(200, 100, below);
    drawer.DrawFishBoxNumber(frame.dc(), 1, 1, 200, 100, 7);
    EXPECT_GT(frame.CountInside({0, 0, 32, 32}, kRed), 5);
    EXPECT_EQ(0, frame.CountInside({32, 0, 200, 100}, kRed));
}
