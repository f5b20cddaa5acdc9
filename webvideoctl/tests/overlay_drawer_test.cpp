// The overlay painter: conversions, picking and dragging texts with the mouse,
// and painting them into a real device context read back pixel by pixel.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "OverlayDrawer.h"
#include "WinUtility.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kBlack = RGB(0, 0, 0);

// How a frame holds its pixels.
enum class Bitmap {
    // The sign of the height given to DibSection selects the row order: negative for rows stored
    // from the top, positive for rows stored from the bottom.
    kTopDown32,
    kBottomUp32,
    kTopDown16,
    kDeviceDependent
};

// A memory device context of a frame's size, cleared to black.
class Frame {
public:
    // The callback makes the bitmap for the memory context, so the choice of pixel format is
    // settled before the context is first drawn on.
    Frame(int width, int height, Bitmap kind = Bitmap::kTopDown32)
        : m_memory([&](HDC dc) {
              if (kind != Bitmap::kDeviceDependent)
                  return DibSection(dc, width, kind == Bitmap::kBottomUp32 ? height : -height,
                                    kind == Bitmap::kTopDown16 ? 16 : 32);
              // The bitmap is made compatible with the screen. A memory context that still holds
              // its default bitmap would yield a monochrome one.
              HDC screen = GetDC(nullptr);
              HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
              ReleaseDC(nullptr, screen);
              return bitmap;
          }),
          m_dc(m_memory.dc()), m_width(width), m_height(height)
    {
        RECT all = {0, 0, width, height};
        // A device-dependent bitmap starts with undefined contents, so black has to be painted
        // before tests can count on it. The brush is a stock object and needs no deletion.
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }

    HDC dc() const { return m_dc; }
    // GetPixel gives CLR_INVALID outside the bitmap or the clip region, which equals neither kRed
    // nor kBlack.
    COLORREF at(int x, int y) const { return GetPixel(m_dc, x, y); }
    // Right and bottom are exclusive, as in GDI: {1, 1, 39, 15} covers 38 x 14 pixels.
    int RedInside(const RECT& r) const
    {
        int count = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                count += at(x, y) == kRed;
        return count;
    }
    // 32-bit top-down pixels in, whatever the frame holds.
    void Fill(const std::vector<uint32_t>& pixels)
    {
        BITMAPINFO info = TopDownBitmapInfo32(m_width, m_height);
        // GDI converts the pixels to the frame's own format. The call obeys the clip region, so
        // the whole frame is filled only while no region is selected.
        SetDIBitsToDevice(m_dc, 0, 0, m_width, m_height, 0, 0, 0, m_height, pixels.data(), &info, DIB_RGB_COLORS);
    }
    // The frame as 32-bit top-down pixels.
    std::vector<uint32_t> Pixels() const
    {
        // Copying into a 32-bit top-down section brings every kind of frame to one layout, so two
        // results can be compared element by element.
        HDC reader = CreateCompatibleDC(nullptr);
        HBITMAP copy = DibSection(reader, m_width, -m_height, 32);
        HGDIOBJ old = SelectObject(reader, copy);
        BitBlt(reader, 0, 0, m_width, m_height, m_dc, 0, 0, SRCCOPY);
        // GDI may batch its drawing. The bits are read directly below, so the blit has to be
        // finished first.
        GdiFlush();
        DIBSECTION dib = {};
        // DibSection doesn't hand out the pixel pointer, so it is fetched from the bitmap here.
        // Rows of 32-bit pixels have no padding, which lets the section be read as one run of
        // width times height values.
        GetObjectA(copy, sizeof dib, &dib);
        const uint32_t* bits = static_cast<const uint32_t*>(dib.dsBm.bmBits);
        std::vector<uint32_t> pixels(bits, bits + size_t(m_width) * size_t(m_height));
        // The vector already has its own copy of the pixels. The section must leave the context
        // before it is deleted, and its bits go with it.
        SelectObject(reader, old);
        DeleteObject(copy);
        DeleteDC(reader);
        return pixels;
    }

private:
    static HBITMAP DibSection(HDC dc, int width, int height, WORD bits)
    {
        // The helper supplies a filled header; the height, with its sign, and the depth are then
        // replaced by the requested ones.
        BITMAPINFO info = TopDownBitmapInfo32(width, 1);
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biBitCount = bits;
        void* pixels = nullptr;
        return CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    }

    // Must stay declared before m_dc: members are initialized in this order, and m_dc is read from
    // m_memory.
    MemoryBitmapDc m_memory;
    HDC m_dc;
    int m_width, m_height;
};

std::string Osd(const std::string& texts)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD><TextOverlayList>" + texts + "</TextOverlayList></OSD>";
}

// The text goes into the XML as it is, so callers must write markup characters as entities, such
// as &amp; for an ampersand.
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
    // The position is read from the XML the painter gives out, so it shows what the painter holds
    // after dragging or aligning, not what the test passed in.
    COSDConfig model;
    model.ParseXml(drawer.GetOSDXml());
    for (const OSDOverlayInfo& o : model.GetOverlays())
        if (o.id == id)
            return {o.positionX, o.positionY};
    // Stands for "no such id"; a test also uses it to see that a text is gone.
    return {-999, -999};
}

// The picture measures 704 x 576. In a pane of 352 x 288 both scales are 2, so (100, 51) becomes
// (200, 102).
TEST(OverlayDrawer, Conversions)
{
    COverlayDrawer_GDI drawer;
    POINT in = {100, 51}, out;
    drawer.PaneToPicture(out, &in, 352, 288);
    EXPECT_EQ(200, out.x);
    EXPECT_EQ(102, out.y);
    // Input and output are the same point here, so the conversion has to work in place.
    drawer.PictureToPane(out, &out, 352, 288);
    EXPECT_EQ(100, out.x);
    EXPECT_EQ(51, out.y);
    // The four numbers are x, y, width and height, while the RECT that comes back holds edges.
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
    // Half of 301 is 150.5, and 150 is expected.
    drawer.FractionToPane(out, f, 300, 301);
    EXPECT_EQ(150, out.x);
    EXPECT_EQ(150, out.y);
    // Centre as fractions of the pane, then width and height. The centre falls at (100, 50), and
    // half of 40 x 20 on each side gives 80 to 120 and 40 to 60.
    const float box[4] = {0.5f, 0.5f, 40.0f, 20.0f};
    drawer.FishBoxToPaneRect(r, box, 1, 1, 200, 100); // sizes as they are, pane size
    EXPECT_EQ(80, r.left);
    EXPECT_EQ(40, r.top);
    EXPECT_EQ(120, r.right);
    EXPECT_EQ(60, r.bottom);
    // A target of 400 x 200 is twice the 200 x 100 pane, so both the centre and the size double.
    drawer.FishBoxToPaneRect(r, box, 400, 200, 200, 100); // scaled to the target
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
        // Draw runs before any document is set. A brush left selected in the context would show up
        // as a different handle afterwards.
        const HGDIOBJ brushBefore = GetCurrentObject(empty.dc(), OBJ_BRUSH);
        drawer.Draw(empty.dc(), 352, 288); // nothing to paint: the context stays as it was
        EXPECT_EQ(brushBefore, GetCurrentObject(empty.dc(), OBJ_BRUSH));
        EXPECT_EQ(0, empty.RedInside({0, 0, 352, 288}));
    }
    ASSERT_EQ(0, drawer.SetOSDXml(
                     Osd(Text(1, "HELLO", 0, 0) + Text(2, "", 320, 320) + Text(3, "OFF", 320, 160, 0, false)).c_str()));
    Frame frame(352, 288);
    drawer.Draw(frame.dc(), 352, 288);
    // "HELLO": 5 x 16 by 32 picture pixels, half that in the pane.
    EXPECT_EQ(kRed, frame.at(0, 0));
    EXPECT_EQ(kRed, frame.at(39, 0));
    EXPECT_EQ(kRed, frame.at(0, 15));
    EXPECT_EQ(kRed, frame.at(39, 15));
    EXPECT_EQ(kBlack, frame.at(40, 0));
    EXPECT_EQ(kBlack, frame.at(0, 16));
    // The border is one pixel wide, so a rectangle inset by one on each side counts only red that
    // comes from the letters.
    EXPECT_GT(frame.RedInside({1, 1, 39, 15}), 0); // the text itself, in red
    // Neither the empty text nor the disabled one is painted.
    EXPECT_EQ(0, frame.RedInside({160, 80, 352, 288}));
}

TEST(OverlayDrawer, DragsATextInSteps)
{
    COverlayDrawer_GDI drawer;
    // "ABCD" covers x 64 to 128 and "XY" x 64 to 96, both y 64 to 96, so the point (70, 70) lies
    // in both labels.
    ASSERT_EQ(0, drawer.SetOSDXml(Osd(Text(1, "ABCD", 64, 64) + Text(2, "XY", 64, 64)).c_str()));
    const int w = 704, h = 576; // pane as large as the picture
    POINT down = {70, 70};
    EXPECT_EQ(0, drawer.MouseDrag(&down, w, h)); // nothing picked yet
    ASSERT_EQ(1, drawer.MouseDown(&down, w, h)); // the earlier text wins
    // The text moves by the distance from the pick: 64 + 40 = 104 and 64 + 20 = 84. Both go down
    // to a multiple of 16, giving 96 and 80.
    POINT to = {70 + 40, 70 + 20};
    EXPECT_EQ(1, drawer.MouseDrag(&to, w, h));
    POINT p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x); // 104 snapped to 16
    EXPECT_EQ(80, p.y); // 84 snapped
    EXPECT_EQ(64, PositionOf(drawer, 2).x);

    // A text 64 wide fits up to x = 704 - 64 = 640. The axes are judged separately, so the refused
    // x doesn't hold back y.
    POINT right = {70 + 700, 70 + 100}; // past the right edge: x stays, y moves
    EXPECT_EQ(1, drawer.MouseDrag(&right, w, h));
    p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x);
    EXPECT_EQ(160, p.y);
    // With y also beyond 576 - 32 = 544, neither axis can change, and the call returns 0 although
    // the text is still held.
    POINT corner = {70 + 700, 70 + 600}; // past the corner: nothing moves
    EXPECT_EQ(0, drawer.MouseDrag(&corner, w, h));
    p = PositionOf(drawer, 1);
    EXPECT_EQ(96, p.x);
    EXPECT_EQ(160, p.y);
    // The first release lets go of the text and returns 1. The second finds nothing held, and so
    // does the drag after it.
    EXPECT_EQ(1, drawer.MouseUp(&corner, w, h));
    EXPECT_EQ(0, drawer.MouseUp(&corner, w, h));
    EXPECT_EQ(0, drawer.MouseDrag(&to, w, h));

    POINT miss = {600, 500};
    EXPECT_EQ(0, drawer.MouseDown(&miss, w, h));
}

TEST(OverlayDrawer, RightAlignedTextStaysAtTheRightEdge)
{
    COverlayDrawer_GDI drawer;
    // Ten characters of 16 pixels make 160, so right alignment puts x at 704 - 160 = 544 whatever
    // position the document gives.
    ASSERT_EQ(0, drawer.SetOSDXml(Osd(Text(7, "0123456789", 0, 64, 2)).c_str()));
    EXPECT_EQ(544, PositionOf(drawer, 7).x);
    // The pick lies inside the label, at x 544 to 704. The drag goes 450 to the left and 100 down,
    // but only y follows: 64 + 100 = 164, snapped to 160.
    POINT down = {550, 70}, to = {100, 170};
    ASSERT_EQ(1, drawer.MouseDown(&down, 704, 576));
    EXPECT_EQ(1, drawer.MouseDrag(&to, 704, 576));
    EXPECT_EQ(544, PositionOf(drawer, 7).x);
    EXPECT_EQ(160, PositionOf(drawer, 7).y);
    EXPECT_EQ(0, drawer.ClearTextOverlays());
    EXPECT_EQ(-999, PositionOf(drawer, 7).x);
}

// Picture-sized noise, different for every seed, in all four bytes of a pixel.
std::vector<uint32_t> Noise(int width, int height, uint32_t seed)
{
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    // A xorshift state of zero stays zero for good; adding 1 keeps seed 0 from starting there.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t& p : pixels) {
        // The three shifts depend on each other and must run in this order. The same seed gives
        // the same noise, so frames can be filled alike.
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        p = state;
    }
    return pixels;
}

// The labels drawn straight onto the frame, one FrameRect and one DrawTextA
// each: what the painter's frames must equal.
void DrawDirect(HDC dc, COverlayDrawer& drawer, const std::string& document, int width, int height)
{
    COSDConfig model;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(0, model.ParseXml(document.c_str()));
    HBRUSH red = CreateSolidBrush(kRed);
    // With an opaque background, text would overwrite the noise between the letters.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kRed);
    for (const OSDOverlayInfo& o : model.GetOverlays()) {
        if (!o.enabled || o.text.empty())
            continue;
        // Each char of the stored text takes 16 picture pixels in width, whatever the font's real
        // letter widths are.
        const int box[4] = {o.positionX, o.positionY, 16 * int(o.text.size()), 32};
        RECT rect;
        drawer.PictureRectToPane(rect, box, width, height);
        FrameRect(dc, &rect, red);
        // An alignment outside 0 to 2 still gets its frame but no letters; label 12 of LabelTable
        // covers this.
        if (o.alignment < 0 || o.alignment > 2)
            continue;
        // DT_NOPREFIX draws an ampersand as such instead of underlining the next letter. Without
        // DT_NOCLIP the text is cut at the label's rectangle. Alignment 1 is drawn from the left,
        // like 0.
        DrawTextA(dc, o.text.c_str(), -1, &rect, DT_INTERNAL | DT_NOPREFIX | (o.alignment == 2 ? DT_RIGHT : 0));
    }
    DeleteObject(red);
}

// How the frame is set up before the paint.
struct FrameSetup {
    const char* name;
    Bitmap bitmap;
    int clip;         // 0 none, 1 a rectangle, 2 two rectangles
    const char* font; // selected into the frame, or the context's own
    // This and the italic flag matter only when a font is named.
    BYTE quality;
    BOOL italic;
};

void Prepare(Frame& frame, const FrameSetup& setup, const std::vector<uint32_t>& noise, int width, int height,
             HFONT font)
{
    // The noise goes in before the clip region is selected, or it would fill only the part inside
    // the region.
    frame.Fill(noise);
    // The frame only borrows the font. The caller deletes it once no frame has it selected.
    if (font)
        SelectObject(frame.dc(), font);
    if (setup.clip == 0)
        return;
    // In a 352 x 288 pane this is (44, 36) to (264, 180). The second rectangle runs from (176,
    // 144) to the bottom right corner, so the two overlap and their union isn't a rectangle.
    HRGN region = CreateRectRgn(width / 8, height / 8, width * 3 / 4, height * 5 / 8);
    if (setup.clip == 2) {
        HRGN second = CreateRectRgn(width / 2, height / 2, width, height);
        CombineRgn(region, region, second, RGN_OR);
        DeleteObject(second);
    }
    SelectClipRgn(frame.dc(), region);
    // SelectClipRgn copies the region, so the handle is no longer needed.
    DeleteObject(region);
}

// Paints `document` with the painter and directly on equal frames and compares
// every pixel; `seed` picks the background.
void ExpectPaintedAsDirect(COverlayDrawer& drawer, const std::string& document, int width, int height,
                           const FrameSetup& setup, uint32_t seed)
{
    const std::vector<uint32_t> noise = Noise(width, height, seed);
    // A negative height asks for the height of the characters rather than of the line cell.
    HFONT font = setup.font ? CreateFontA(-15, 0, 0, 0, FW_NORMAL, setup.italic, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                          setup.quality, 0, setup.font)
                            : nullptr;
    {
        // The inner block ends the frames' lives before the font is deleted below, as a font must
        // not be deleted while selected in a context.
        Frame painted(width, height, setup.bitmap), direct(width, height, setup.bitmap),
            untouched(width, height, setup.bitmap);
        for (Frame* frame : {&painted, &direct, &untouched})
            Prepare(*frame, setup, noise, width, height, font);
        drawer.Draw(painted.dc(), width, height);
        DrawDirect(direct.dc(), drawer, document, width, height);
        const std::vector<uint32_t> got = painted.Pixels(), want = direct.Pixels();
        size_t first = 0;
        // Equal frames run to the end, so first equals the size. Otherwise it splits into column
        // and row: index 1000 at width 352 is (296, 2).
        while (first < got.size() && got[first] == want[first])
            ++first;
        EXPECT_EQ(got.size(), first) << "first differing pixel (" << first % size_t(width) << ", "
                                     << first / size_t(width) << ")";
        // Two frames on which nothing was drawn would also be equal, so the reference has to
        // differ from the bare background.
        EXPECT_NE(want, untouched.Pixels()); // something was drawn
    }
    if (font)
        DeleteObject(font);
}

std::string LabelTable()
{
    // Positions are in picture pixels. Label 8 has 47 characters, so it would end at 512 + 752 =
    // 1264, far past 704; label 9 ends at 592, below 576; label 11 ends exactly at 704. Labels 1
    // and 5 overlap, which makes the drawing order visible.
    std::string texts =
        Text(1, "REC", 16, 16) + Text(2, "Entrance A - Tower 3", 16, 64) + Text(3, "Lobby camera 2", 0, 112, 2) +
        Text(4, "Building 7, Floor 1", 0, 160, 1) + Text(5, "Overlapping REC", 32, 32) +
        Text(6, "A&amp;B &lt;gate&gt; Caf\xc3\xa9", 224, 208) + Text(7, "Line one\nLine two", 400, 256) +
        Text(8, "Service 0755-2601-8800 runs past the right edge", 512, 304) + Text(9, "Past the bottom", 96, 560) +
        Text(10, "The quick brown fox jumps over the lazy dog", 0, 400, 2) + Text(11, "x", 688, 480) +
        Text(12, "Skipped alignment", 0, 448, 5);
    // DrawTextA reads text in the system's ANSI code page, so this label is added only where that
    // page is 936.
    if (GetACP() == 936)
        texts += Text(13, "\xe5\x89\x8d\xe9\x97\xa8 \xe5\x85\xa5\xe5\x8f\xa3 2\xe5\x8f\xb7", 16, 512);
    return Osd(texts);
}

TEST(OverlayDrawer, LabelsPaintAsDrawnDirectlyPixelForPixel)
{
    const FrameSetup setups[] = {
        {"32-bit top-down", Bitmap::kTopDown32, 0, nullptr, DEFAULT_QUALITY, FALSE},
        {"32-bit bottom-up", Bitmap::kBottomUp32, 0, nullptr, DEFAULT_QUALITY, FALSE},
        {"clipped to a rectangle", Bitmap::kTopDown32, 1, nullptr, DEFAULT_QUALITY, FALSE},
        {"clipped to two rectangles", Bitmap::kTopDown32, 2, nullptr, DEFAULT_QUALITY, FALSE},
        {"16-bit", Bitmap::kTopDown16, 0, nullptr, DEFAULT_QUALITY, FALSE},
        {"device-dependent", Bitmap::kDeviceDependent, 0, nullptr, DEFAULT_QUALITY, FALSE},
        {"anti-aliased font", Bitmap::kTopDown32, 0, "Times New Roman", ANTIALIASED_QUALITY, FALSE},
        {"plain font", Bitmap::kBottomUp32, 0, "Courier New", NONANTIALIASED_QUALITY, FALSE},
    };
    // The smallest pane has labels one pixel high and labels of no height.
    const SIZE panes[] = {{352, 288}, {704, 576}, {1918, 1078}, {238, 133}, {20, 18}};
    const std::string document = LabelTable();
    uint32_t seed = 0;
    for (const SIZE& pane : panes) {
        // One painter serves all setups of a pane size, so anything it keeps from one bitmap
        // format, clip or font must not show in the next.
        COverlayDrawer_GDI drawer;
        ASSERT_EQ(0, drawer.SetOSDXml(document.c_str()));
        // Every setup is painted twice with the same labels, but each paint gets a new seed.
        // Background pixels carried over from the first paint would differ in the second.
        for (const FrameSetup& setup : setups)
            for (const char* paint : {"first paint", "next paint"}) {
                SCOPED_TRACE(std::to_string(pane.cx) + "x" + std::to_string(pane.cy) + ", " + setup.name + ", " +
                             paint);
                ExpectPaintedAsDirect(drawer, document, pane.cx, pane.cy, setup, ++seed);
            }
    }
}

TEST(OverlayDrawer, ChangedOrMovedTextIsPaintedAnew)
{
    const FrameSetup plain = {"32-bit top-down", Bitmap::kTopDown32, 0, nullptr, DEFAULT_QUALITY, FALSE};
    // The same painter takes all the documents in turn, so leftovers of an earlier text or
    // position would appear as differing pixels.
    COverlayDrawer_GDI drawer;
    const std::string documents[] = {
        Osd(Text(1, "Gate 1", 16, 16) + Text(2, "12:00:01", 0, 64, 2)),
        Osd(Text(1, "Gate 2", 16, 16) + Text(2, "12:00:02", 0, 64, 2)),  // same sizes, other texts
        Osd(Text(1, "Gate 2", 48, 96) + Text(2, "12:00:02", 0, 128, 2)), // moved
        Osd(Text(1, "Gate 1", 16, 16) + Text(2, "12:00:01", 0, 64, 2)),  // back again
    };
    uint32_t seed = 100;
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ASSERT_EQ(0, drawer.SetOSDXml(document.c_str()));
        // Painted twice per document: once right after the change and once unchanged, over another
        // background.
        ExpectPaintedAsDirect(drawer, document, 352, 288, plain, ++seed);
        ExpectPaintedAsDirect(drawer, document, 352, 288, plain, ++seed);
    }
}

// The time text second by second, over the hour and the half day: left- and
// right-aligned, partly past the right edge, and overlapping another label.
std::string ClockOsd(const char* time)
{
    // A time of 31 characters is 496 wide: from 16 it ends at 512, while from 400 it would reach
    // 896, past 704.
    return Osd(Text(1, time, 16, 16) + Text(2, time, 0, 64, 2) + Text(3, time, 400, 112) + Text(4, time, 24, 24));
}

TEST(OverlayDrawer, TextsLearntInOnePaneServeAnother)
{
    const FrameSetup setups[] = {
        {"32-bit top-down", Bitmap::kTopDown32, 0, nullptr, DEFAULT_QUALITY, FALSE},
        {"clipped to a rectangle", Bitmap::kBottomUp32, 1, nullptr, DEFAULT_QUALITY, FALSE},
        {"anti-aliased font", Bitmap::kTopDown32, 0, "Times New Roman", ANTIALIASED_QUALITY, FALSE},
        {"plain font", Bitmap::kBottomUp32, 0, "Courier New", NONANTIALIASED_QUALITY, FALSE},
        {"anti-aliased italic font", Bitmap::kTopDown32, 1, "Times New Roman", ANTIALIASED_QUALITY, TRUE},
    };
    const char* const times[] = {
        "12-19-2026 Saturday 11:59:58 AM", "12-19-2026 Saturday 11:59:59 AM", "12-19-2026 Saturday 12:00:00 PM",
        "12-19-2026 Saturday 12:00:01 PM", "2026-12-20 Sunday 00:00:00",      "20-12-2026 Sunday 07:41:36",
    };
    // Two equal panes, whose frames hold their rows the other way round and
    // are clipped differently, and one of another layout: each finds what
    // another learnt, of the font and of the very label.
    struct Pane {
        SIZE size;
        bool flipped;
        int clip;
    };
    const Pane shapes[] = {{{352, 288}, false, 0}, {{352, 288}, true, 1}, {{238, 133}, false, 0}};
    uint32_t seed = 200;
    for (const FrameSetup& setup : setups) {
        // New painters for each setup. All three take a time before the next one comes, so later
        // panes meet a text that an earlier one has just painted.
        COverlayDrawer_GDI panes[3];
        for (const char* time : times)
            for (int p = 0; p < 3; ++p) {
                SCOPED_TRACE(std::string(setup.name) + ", pane " + std::to_string(p) + ", " + time);
                // A copy, because each pane changes the row order and clip while the setup is
                // shared by all three.
                FrameSetup frame = setup;
                if (shapes[p].flipped)
                    frame.bitmap = setup.bitmap == Bitmap::kTopDown32 ? Bitmap::kBottomUp32 : Bitmap::kTopDown32;
                // The larger value wins, so a setup that clips keeps its clip in panes that ask
                // for none.
                frame.clip = std::max(frame.clip, shapes[p].clip);
                const std::string document = ClockOsd(time);
                ASSERT_EQ(0, panes[p].SetOSDXml(document.c_str()));
                ExpectPaintedAsDirect(panes[p], document, shapes[p].size.cx, shapes[p].size.cy, frame, ++seed);
            }
    }
}

// More fonts than the painters keep learnt: a font dropped while a pane's
// labels still use it, and learnt anew when it comes back.
TEST(OverlayDrawer, FontsComeAndGo)
{
    std::vector<std::string> faces;
    // Windows substitutes an installed font for an unknown face, so the test needs no particular
    // fonts while each name still differs.
    for (int i = 0; i < 20; ++i)
        faces.push_back("No such face " + std::to_string(i));
    const std::string document = ClockOsd("12-19-2026 Saturday 11:59:58 AM");
    COverlayDrawer_GDI panes[2];
    for (COverlayDrawer_GDI& pane : panes)
        ASSERT_EQ(0, pane.SetOSDXml(document.c_str()));
    uint32_t seed = 300;
    // The second round asks again for all 20 faces, after the others have been used in between.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < faces.size(); ++i) {
            SCOPED_TRACE(faces[i] + ", round " + std::to_string(round));
            const FrameSetup setup = {"", Bitmap::kTopDown32, 0, faces[i].c_str(), DEFAULT_QUALITY, FALSE};
            // Faces alternate between the two painters. Their number is even and i restarts each
            // round, so a face returns to the same pane: face 3 goes to pane 1 both times.
            ExpectPaintedAsDirect(panes[i % 2], document, 238, 133, setup, ++seed);
        }
}

} // namespace
