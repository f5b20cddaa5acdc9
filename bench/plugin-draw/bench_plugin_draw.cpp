// The per-frame overlay paint of a pane showing a full set of on-screen texts,
// timed against the frame budget of 64 panes at 25 frames per second: all 64
// paints of a frame together may take a tenth of the frame time.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "OverlayDrawer.h"

namespace {

const int kPanes = 64;
const double kFrameMicros = 1e6 / 25;
const double kGoalMicros = kFrameMicros / 10;  // for all panes together
const int kWarmUp = 500;
const int kPaints = 20000;

// Every text the page can give, all enabled: the date/time in its longest form
// (weekday and twelve-hour clock), the channel name and eight free texts in all
// three alignments.
const char kFullOsd[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD>"
    "<videoResolutionWidth>704</videoResolutionWidth><videoResolutionHeight>576</videoResolutionHeight>"
    "<DateTimeOverlay><enabled>true</enabled><Type>2</Type><clockType>12hour</clockType>"
    "<displayWeek>true</displayWeek><positionX>16</positionX><positionY>16</positionY></DateTimeOverlay>"
    "<channelNameOverlay><enabled>true</enabled><ChannelName>Front door</ChannelName>"
    "<positionX>16</positionX><positionY>528</positionY></channelNameOverlay>"
    "<TextOverlayList>"
    "<TextOverlay><id>1</id><enabled>true</enabled><displayText>Entrance A - Tower 3</displayText>"
    "<positionX>16</positionX><positionY>64</positionY></TextOverlay>"
    "<TextOverlay><id>2</id><enabled>true</enabled><displayText>Lobby camera 2</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>112</positionY></TextOverlay>"
    "<TextOverlay><id>3</id><enabled>true</enabled><displayText>Building 7, Floor 1</displayText>"
    "<alignment>1</alignment><positionX>0</positionX><positionY>160</positionY></TextOverlay>"
    "<TextOverlay><id>4</id><enabled>true</enabled><displayText>Visitors ring 1-0-2</displayText>"
    "<positionX>224</positionX><positionY>208</positionY></TextOverlay>"
    "<TextOverlay><id>5</id><enabled>true</enabled><displayText>Service 0755-2601-8800</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>256</positionY></TextOverlay>"
    "<TextOverlay><id>6</id><enabled>true</enabled><displayText>Door station 01</displayText>"
    "<positionX>96</positionX><positionY>304</positionY></TextOverlay>"
    "<TextOverlay><id>7</id><enabled>true</enabled><displayText>Night mode: IR on</displayText>"
    "<alignment>1</alignment><positionX>0</positionX><positionY>352</positionY></TextOverlay>"
    "<TextOverlay><id>8</id><enabled>true</enabled><displayText>REC</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>528</positionY></TextOverlay>"
    "</TextOverlayList></OSD>";

// Frame sizes of a pane's video: the picture's own, a full-screen pane, and a
// pane of the 8 x 8 layout on a 1920 x 1080 screen.
struct FrameCase {
    const char* name;
    int width, height;
};
const FrameCase kCases[] = {
    {"704x576 pane, picture size", 704, 576},
    {"1920x1080 pane, full screen", 1920, 1080},
    {"240x135 pane, 8x8 layout", 240, 135},
};

// A 32-bit top-down DIB section the size of a frame, filled grey, in a memory
// device context: what the library hands the draw callback.
class Frame {
public:
    Frame(int width, int height) : m_dc(CreateCompatibleDC(nullptr)), m_pixels(size_t(width) * size_t(height))
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_old = SelectObject(m_dc, m_bitmap);
        std::fill(m_bits, m_bits + m_pixels, 0x404040u);
    }
    ~Frame()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    bool Valid() const { return m_bits != nullptr; }
    HDC Dc() const { return m_dc; }
    size_t RedPixels() const { return size_t(std::count(m_bits, m_bits + m_pixels, 0xFF0000u)); }

private:
    HDC m_dc;
    size_t m_pixels;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};

// One paint as the per-frame draw callback makes it in the text play modes;
// the flush makes the time cover every pixel written.
void Paint(COverlayDrawer_GDI& drawer, const Frame& frame, const FrameCase& c)
{
    drawer.Draw(frame.Dc(), c.width, c.height);
    GdiFlush();
}

int ShownTexts(const char* document)
{
    COSDConfig model;
    if (model.ParseXml(document) != 0) return 0;
    const std::list<OSDOverlayInfo>& overlays = model.GetOverlays();
    return int(std::count_if(overlays.begin(), overlays.end(),
                             [](const OSDOverlayInfo& o) { return o.enabled && !o.text.empty(); }));
}

struct Timing {
    double mean, median, p99;  // microseconds per paint
};

Timing Measure(COverlayDrawer_GDI& drawer, const Frame& frame, const FrameCase& c, double ticksPerMicro)
{
    for (int i = 0; i < kWarmUp; ++i) Paint(drawer, frame, c);
    std::vector<LONGLONG> ticks(kPaints);
    for (LONGLONG& t : ticks) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        Paint(drawer, frame, c);
        QueryPerformanceCounter(&end);
        t = end.QuadPart - start.QuadPart;
    }
    std::sort(ticks.begin(), ticks.end());
    double total = 0;
    for (LONGLONG t : ticks) total += double(t);
    return {total / kPaints / ticksPerMicro, double(ticks[kPaints / 2]) / ticksPerMicro,
            double(ticks[size_t(kPaints) * 99 / 100]) / ticksPerMicro};
}

}  // namespace

int main()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ticksPerMicro = double(frequency.QuadPart) / 1e6;

    COverlayDrawer_GDI drawer;
    if (drawer.SetOSDXml(kFullOsd) != 0) {
        std::fprintf(stderr, "plugin-draw: the painter refused the OSD document\n");
        return 1;
    }
    std::printf("plugin-draw: one overlay paint of a pane with %d on-screen texts (date/time, channel name, "
                "8 free texts), %d paints after %d warm-up, under Wine\n",
                ShownTexts(kFullOsd), kPaints, kWarmUp);
    std::printf("goal: %d paints within %.2f ms (10%% of the %.0f ms frame at 25 fps), %.1f us per paint\n", kPanes,
                kGoalMicros / 1000, kFrameMicros / 1000, kGoalMicros / kPanes);

    bool allMet = true;
    for (const FrameCase& c : kCases) {
        Frame frame(c.width, c.height);
        if (!frame.Valid()) {
            std::fprintf(stderr, "plugin-draw: no %dx%d DIB section\n", c.width, c.height);
            return 1;
        }
        const Timing t = Measure(drawer, frame, c, ticksPerMicro);
        if (frame.RedPixels() == 0) {
            std::fprintf(stderr, "plugin-draw: %s: nothing was painted\n", c.name);
            return 1;
        }
        const double panesMicros = t.mean * kPanes;
        const bool met = panesMicros <= kGoalMicros;
        allMet = allMet && met;
        std::printf("%-28s mean %7.1f us  median %7.1f us  p99 %7.1f us  %d panes %6.2f ms of %.2f ms  %s\n", c.name,
                    t.mean, t.median, t.p99, kPanes, panesMicros / 1000, kGoalMicros / 1000, met ? "PASS" : "MISS");
    }
    std::printf("plugin-draw: %s\n", allMet ? "PASS" : "MISS");
    return 0;
}
