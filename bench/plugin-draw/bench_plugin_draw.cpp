// The per-frame overlay paint of a pane showing a full set of on-screen texts,
// through the pane's own draw callback, timed against the frame budget of 64
// panes at 25 frames per second: all 64 paints of a frame together may take a
// tenth of the frame time.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "OsdConfig.h"
#include "PlayWindow.h"
#include "WinUtility.h"

namespace {

const int kPanes = 64;
const double kFrameMicros = 1e6 / 25;
const double kGoalMicros = kFrameMicros / 10; // for all panes together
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

// Pane sizes: the picture's own, full screen, and a pane of the 8 x 8 layout
// on a 1920 x 1080 screen.
struct PaneCase {
    const char* name;
    int width, height;
};
const PaneCase kCases[] = {
    {"704x576 pane, picture size", 704, 576},
    {"1920x1080 pane, full screen", 1920, 1080},
    {"240x135 pane, 8x8 layout", 240, 135},
};

// A 32-bit top-down DIB section the size of the pane's video, filled grey, in
// a memory device context: what the library hands the draw callback.
class Frame {
public:
    Frame(int width, int height) : m_dc(CreateCompatibleDC(nullptr)), m_pixels(size_t(width) * size_t(height))
    {
        BITMAPINFO info = TopDownBitmapInfo32(width, height);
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

// A pane in the on-screen-text play mode showing the full set, child of a hidden
// top-level window, made small and moved into place as the main window does.
class Pane {
public:
    explicit Pane(const PaneCase& c)
        : m_parent(CreateWindowExA(0, "STATIC", nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, c.width, c.height, nullptr,
                                   nullptr, GetModuleHandleA(nullptr), nullptr))
    {
        m_created = m_parent && m_pane.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                              11, 12, m_parent) == 1;
        if (!m_created)
            return;
        m_pane.MoveWindow(0, 0, c.width, c.height, TRUE);
        m_pane.SetPlayModeType(PLAYMODE_TEXTOVERLAY);
        m_texts = m_pane.SetTextOverlay(kFullOsd) == 0;
    }
    ~Pane()
    {
        m_pane.Destroy();
        if (m_parent)
            DestroyWindow(m_parent);
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    bool Ready() const { return m_created && m_texts; }
    void VideoSize(int& width, int& height) const { m_pane.GetVideoSize(width, height); }
    // One paint as the library asks for it once per shown picture; the flush
    // makes the time cover every pixel written.
    void Paint(const Frame& frame)
    {
        CPlayWindow::DrawCallback(0, frame.Dc(), &m_pane);
        GdiFlush();
    }

private:
    HWND m_parent;
    CPlayWindow m_pane;
    bool m_created = false;
    bool m_texts = false;
};

int ShownTexts(const char* document)
{
    COSDConfig model;
    if (model.ParseXml(document) != 0)
        return 0;
    const std::list<OSDOverlayInfo>& overlays = model.GetOverlays();
    return int(std::count_if(overlays.begin(), overlays.end(),
                             [](const OSDOverlayInfo& o) { return o.enabled && !o.text.empty(); }));
}

struct Timing {
    double mean, median, p99; // microseconds per paint
};

Timing Measure(Pane& pane, const Frame& frame, double ticksPerMicro)
{
    for (int i = 0; i < kWarmUp; ++i)
        pane.Paint(frame);
    std::vector<LONGLONG> ticks(kPaints);
    for (LONGLONG& t : ticks) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        pane.Paint(frame);
        QueryPerformanceCounter(&end);
        t = end.QuadPart - start.QuadPart;
    }
    std::sort(ticks.begin(), ticks.end());
    double total = 0;
    for (LONGLONG t : ticks)
        total += double(t);
    return {total / kPaints / ticksPerMicro, double(ticks[kPaints / 2]) / ticksPerMicro,
            double(ticks[size_t(kPaints) * 99 / 100]) / ticksPerMicro};
}

} // namespace

int main()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ticksPerMicro = double(frequency.QuadPart) / 1e6;

    if (!RegisterPluginWindowClass()) {
        std::fprintf(stderr, "plugin-draw: the pane window class was not registered\n");
        return 1;
    }
    std::printf("plugin-draw: the pane's per-frame draw callback with %d on-screen texts (date/time, channel "
                "name, 8 free texts), %d paints after %d warm-up, under Wine\n",
                ShownTexts(kFullOsd), kPaints, kWarmUp);
    std::printf("goal: %d paints within %.2f ms (10%% of the %.0f ms frame at 25 fps), %.1f us per paint\n", kPanes,
                kGoalMicros / 1000, kFrameMicros / 1000, kGoalMicros / kPanes);

    bool allMet = true;
    for (const PaneCase& c : kCases) {
        Pane pane(c);
        if (!pane.Ready()) {
            std::fprintf(stderr, "plugin-draw: %s: the pane or its texts could not be set up\n", c.name);
            return 1;
        }
        int width, height;
        pane.VideoSize(width, height);
        Frame frame(width, height);
        if (!frame.Valid()) {
            std::fprintf(stderr, "plugin-draw: no %dx%d DIB section\n", width, height);
            return 1;
        }
        const Timing t = Measure(pane, frame, ticksPerMicro);
        if (frame.RedPixels() == 0) {
            std::fprintf(stderr, "plugin-draw: %s: nothing was painted\n", c.name);
            return 1;
        }
        const double panesMicros = t.mean * kPanes;
        const bool met = panesMicros <= kGoalMicros;
        allMet = allMet && met;
        std::printf("%-28s video %4dx%-4d  mean %6.1f us  median %6.1f us  p99 %6.1f us  %d panes %5.2f ms of "
                    "%.2f ms  %s\n",
                    c.name, width, height, t.mean, t.median, t.p99, kPanes, panesMicros / 1000, kGoalMicros / 1000,
                    met ? "PASS" : "MISS");
    }
    std::printf("plugin-draw: %s\n", allMet ? "PASS" : "MISS");
    return 0;
}
