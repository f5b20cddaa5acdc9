// The overlay painter: conversions, picking and dragging texts with the mouse,
// and painting them into a real device context read back pixel by pixel.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "OverlayDrawer.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kBlack = RGB(0, 0, 0);

// A 32-bit memory device context of a frame's size, cleared to black.
class Frame {
public:
    Frame(int width, int height) : m_dc(CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_old = SelectObject(m_dc, m_bitmap);
        RECT all = {0, 0, width, height};
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    ~Frame()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    HDC dc() const { return m_dc; }
    COLORREF at(int x, int y) const { return GetPixel(m_dc, x, y); }
    int RedInside(const RECT& r) const
    {
        int count = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) count += at(x, y) == kRed;
        return count;
    }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

std::string Osd(const std::string& texts)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD><TextOverlayList>" + texts + "</TextOverlayList></OSD>";
}

std::string Text(int id, const char* text, int x, int y, int alignment = 0, bool enabled = true)
{
    return "<TextOverlay><id>" + std::to_string(id) + "</id><enabled>" + (enabled ? "true" : "false") +
           "</enabled><displayText>" + text + "</displayText><alignment>" + std::to_string(alignment) +
           "</alignment><positionX>" + std::to_string(x) + "</positionX><positionY>" + std::to_string(y) +
           "</positionY></TextOverlay>";
}

// Positions of the free texts in the painter's document, by id.
POINT PositionOf(COverlayDrawer& drawer, int id)
{
    COSDConfig model;
    model.ParseXml(drawer.GetOSDXml());
    for (const OSDOverlayInfo& o : model.GetOverlays())
        if (o.id == id) return {o.positionX, o.positionY};
    return {-999, -999};
}

TEST(OverlayDrawer, Conversions)
{
    COverlayDrawer_GDI drawer;
    POINT in = {100, 51}, out;
    drawer.PaneToPicture(out, &in, 352, 288);
    EXPECT_EQ(200, out.x);
    EXPECT_EQ(102, out.y);
    drawer.PictureToPane(out, &out, 352, 288);
    EXPECT_EQ(100, out.x);
    EXPECT_EQ(51, out.y);
    const int rect[4] = {0, 0, 160, 32};
    RECT r;
    drawer.PictureRectToPane(r, rect, 352, 288);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(80, r.right);
    EXPECT_EQ(16, r.bottom);
    float f[2];
    drawer.PaneToFraction(f, &in, 200, 102);
    EXPECT_FLOAT_EQ(0.5f, f[0]);
    EXPECT_FLOAT_EQ(0.5f, f[1]);
    drawer.FractionToPane(out, f, 300, 301);
    EXPECT_EQ(150, out.x);
    EXPECT_EQ(150, out.y);
    const float box[4] = {0.5f, 0.5f, 40.0f, 20.0f};
    drawer.FishBoxToPaneRect(r, box, 1, 1, 200, 100);  // sizes as they are, pane size
    EXPECT_EQ(80, r.left);
    EXPECT_EQ(40, r.top);
    EXPECT_EQ(120, r.right);
    EXPECT_EQ(60, r.bottom);
    drawer.FishBoxToPaneRect(r, box, 400, 200, 200, 100);  // scaled to the target
    EXPECT_EQ(160, r.left);
    EXPECT_EQ(80, r.top);
    EXPECT_EQ(240, r.right);
    EXPECT_EQ(120, r.bottom);
}

TEST(OverlayDrawer, PaintsEnabledTextsAsRedFramedLabels)
{
    COverlayDrawer_GDI drawer;
    {
        Frame empty(352, 288);
        const HGDIOBJ brushBefore = GetCurrentObject(empty.dc(), OBJ_BRUSH);
        drawer.Draw(empty.dc(), 352, 288);  // nothing to paint: the context stays as it was
        EXPECT_EQ(brushBefore, GetCurrentObject(empty.dc(), OBJ_BRUSH));
        EXPECT_EQ(0, empty.RedInside({0, 0, 352, 288}));
    }
    ASSERT_EQ(0, drawer.SetOSDXml(Osd(Text(1, "HELLO", 0, 0) + Text(2, "", 320, 320) +
                                      Text(3, "OFF", 320, 160, 0, false)).c_str()));
    Frame frame(352, 288);
    drawer.Draw(frame.dc(), 352, 288);
    // "HELLO": 5 x 16 by 32 picture pixels, half that in the pane.
    EXPECT_EQ(kRed, frame.at(0, 0));
    EXPECT_EQ(kRed, frame.at(39, 0));
    EXPECT_EQ(kRed, frame.at(0, 15));
    EXPECT_EQ(kRed, frame.at(39, 15));
    EXPECT_EQ(kBlack, frame.at(40, 0));
    EXPECT_EQ(kBlack, frame.at(0, 16));
    EXPECT_GT(frame.RedInside({1, 1, 39, 15}), 0);  // the text itself, in red
    // Neither the empty text nor the disabled one is painted.
    EXPECT_EQ(0, frame.RedInside({160, 80, 352, 288}));
}

TEST(OverlayDrawer, DragsATextInSteps)
{
    COverlayDrawer_GDI drawer;
    ASSERT_EQ(0, drawer.SetOSDXml(Osd(Text(1, "ABCD", 64, 64) + Text(2, "XY", 64, 64)).c_str()));
    const int w = 704, h = 576;  // pane as large as the picture
    POINT down = {70, 70};
    EXPECT_EQ(0, drawer.MouseDrag(&down, w, h));  // nothing picked yet
    ASSERT_EQ(1, drawer.MouseDown(&down, w, h));   // the earlier text wins
    POINT to = {70 + 40, 70 + 20};
    EXPECT_EQ(1, drawer.MouseDrag(&to, w, h));
    POINT p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x);  // 104 snapped to 16
    EXPECT_EQ(80, p.y);  // 84 snapped
    EXPECT_EQ(64, PositionOf(drawer, 2).x);

    POINT right = {70 + 700, 70 + 100};  // past the right edge: x stays, y moves
    EXPECT_EQ(1, drawer.MouseDrag(&right, w, h));
    p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x);
    EXPECT_EQ(160, p.y);
    POINT corner = {70 + 700, 70 + 600};  // past the corner: nothing moves
    EXPECT_EQ(0, drawer.MouseDrag(&corner, w, h));
    p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x);
    EXPECT_EQ(160, p.y);
    EXPECT_EQ(1, drawer.MouseUp(&corner, w, h));
    EXPECT_EQ(0, drawer.MouseUp(&corner, w, h));
    EXPECT_EQ(0, drawer.MouseDrag(&to, w, h));

    POINT miss = {600, 500};
    EXPECT_EQ(0, drawer.MouseDown(&miss, w, h));
}

TEST(OverlayDrawer, RightAlignedTextStaysAtTheRightEdge)
{
    COverlayDrawer_GDI drawer;
    ASSERT_EQ(0, drawer.SetOSDXml(Osd(Text(7, "0123456789", 0, 64, 2)).c_str()));
    EXPECT_EQ(544, PositionOf(drawer, 7).x);
    POINT down = {550, 70}, to = {100, 170};
    ASSERT_EQ(1, drawer.MouseDown(&down, 704, 576));
    EXPECT_EQ(1, drawer.MouseDrag(&to, 704, 576));
    EXPECT_EQ(544, PositionOf(drawer, 7).x);
    EXPECT_EQ(160, PositionOf(drawer, 7).y);
    EXPECT_EQ(0, drawer.ClearTextOverlays());
    EXPECT_EQ(-999, PositionOf(drawer, 7).x);
}

}  // namespace
