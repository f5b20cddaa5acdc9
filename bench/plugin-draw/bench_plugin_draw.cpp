// The per-frame overlay paint of the 64 panes of the 8 x 8 layout, each with a
// full set of on-screen texts of its own, paced at 25 frames per second so the
// date/time label changes once a second as it does on screen. Goal: all 64
// paints of a frame together within a tenth of the frame time. Beside the
// panes' own painter, in the same run, the plain one: one FrameRect and one
// DrawTextA per label, on frames of its own; then a fixed computation paced
// alike, for what the machine itself adds.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OsdConfig.h"
#include "fisheye_boxes.h"
#include "video_frame.h"
#include "OverlayDrawer.h"
#include "PlayWindow.h"
#include "WinUtility.h"
#include "rule_set_case.h"

namespace {

const int kPanes = 64;
const int kFrameMillis = 40; // 25 fps
const double kGoalMicros = kFrameMillis * 1000.0 / 10;
const int kWarmUpFrames = 25;
const int kFrames = 750; // 30 s for each painter
// A pane of the 8 x 8 layout on a 1920 x 1080 screen.
const int kPaneWidth = 240, kPaneHeight = 135;

// Every text the page can give, all enabled: the date/time in its longest form
// (weekday and twelve-hour clock), the channel name and eight free texts in all
// three alignments. %d is the pane's number, so no two panes share a text.
const char kOsdTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><OSD>"
    "<videoResolutionWidth>704</videoResolutionWidth><videoResolutionHeight>576</videoResolutionHeight>"
    "<DateTimeOverlay><enabled>true</enabled><Type>2</Type><clockType>12hour</clockType>"
    "<displayWeek>true</displayWeek><positionX>16</positionX><positionY>16</positionY></DateTimeOverlay>"
    "<channelNameOverlay><enabled>true</enabled><ChannelName>Front door %d</ChannelName>"
    "<positionX>16</positionX><positionY>528</positionY></channelNameOverlay>"
    "<TextOverlayList>"
    "<TextOverlay><id>1</id><enabled>true</enabled><displayText>Entrance A - Tower %d</displayText>"
    "<positionX>16</positionX><positionY>64</positionY></TextOverlay>"
    "<TextOverlay><id>2</id><enabled>true</enabled><displayText>Lobby camera %d</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>112</positionY></TextOverlay>"
    "<TextOverlay><id>3</id><enabled>true</enabled><displayText>Building %d, Floor 1</displayText>"
    "<alignment>1</alignment><positionX>0</positionX><positionY>160</positionY></TextOverlay>"
    "<TextOverlay><id>4</id><enabled>true</enabled><displayText>Visitors ring 1-0-%d</displayText>"
    "<positionX>224</positionX><positionY>208</positionY></TextOverlay>"
    "<TextOverlay><id>5</id><enabled>true</enabled><displayText>Service 0755-2601-88%02d</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>256</positionY></TextOverlay>"
    "<TextOverlay><id>6</id><enabled>true</enabled><displayText>Door station %02d</displayText>"
    "<positionX>96</positionX><positionY>304</positionY></TextOverlay>"
    "<TextOverlay><id>7</id><enabled>true</enabled><displayText>Night mode %d: IR on</displayText>"
    "<alignment>1</alignment><positionX>0</positionX><positionY>352</positionY></TextOverlay>"
    "<TextOverlay><id>8</id><enabled>true</enabled><displayText>REC %d</displayText>"
    "<alignment>2</alignment><positionX>0</positionX><positionY>528</positionY></TextOverlay>"
    "</TextOverlayList></OSD>";

std::string PaneOsd(int number)
{
    std::string document(kOsdTemplate);
    for (size_t at = document.find('%'); at != std::string::npos; at = document.find('%', at)) {
        const bool twoDigits = document.compare(at, 4, "%02d") == 0;
        char digits[8];
        std::snprintf(digits, sizeof digits, twoDigits ? "%02d" : "%d", number);
        document.replace(at, twoDigits ? 4 : 2, digits);
        at += std::strlen(digits);
    }
    return document;
}

// What a user would do instead of the label cache: each label drawn straight
// onto the frame with FrameRect and DrawTextA, as the pane's painter did before.
class PlainPainter {
public:
    explicit PlainPainter(const std::string& document) : m_red(CreateSolidBrush(RGB(255, 0, 0)))
    {
        m_ready = m_model.ParseXml(document.c_str()) == 0 && m_geometry.SetOSDXml(document.c_str()) == 0;
    }
    ~PlainPainter() { DeleteObject(m_red); }
    PlainPainter(const PlainPainter&) = delete;
    PlainPainter& operator=(const PlainPainter&) = delete;

    bool Ready() const { return m_ready; }
    void Paint(HDC dc, int width, int height)
    {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 0, 0));
        for (OSDOverlayInfo o : m_model.GetOverlays()) {
            if (!o.enabled || o.text.empty())
                continue;
            const int box[4] = {o.positionX, o.positionY, 16 * int(o.text.size()), 32};
            RECT rect;
            m_geometry.PictureRectToPane(rect, box, width, height);
            FrameRect(dc, &rect, m_red);
            if (o.alignment < 0 || o.alignment > 2)
                continue;
            const char* text = o.kind == OSD_DATETIME ? o.FormatDateTime() : o.text.c_str();
            DrawTextA(dc, text, -1, &rect, DT_INTERNAL | DT_NOPREFIX | (o.alignment == 2 ? DT_RIGHT : 0));
        }
    }

private:
    HBRUSH m_red;
    COSDConfig m_model;
    COverlayDrawer_GDI m_geometry; // its pane conversions only
    bool m_ready = false;
};

// A pane in the on-screen-text play mode with its texts, child of a hidden
// top-level window, made small and moved into place as the main window does,
// with a frame for its own painter and one for the plain painter.
class Pane {
public:
    explicit Pane(int number)
        : m_document(PaneOsd(number)), m_plain(m_document),
          m_parent(CreateWindowExA(0, "STATIC", nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, kPaneWidth, kPaneHeight,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr))
    {
        if (!m_parent || m_pane.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 11, 12,
                                       m_parent) != 1)
            return;
        m_pane.MoveWindow(0, 0, kPaneWidth, kPaneHeight, TRUE);
        m_pane.SetPlayModeType(PLAYMODE_TEXTOVERLAY);
        if (m_pane.SetTextOverlay(m_document.c_str()) != 0 || !m_plain.Ready())
            return;
        m_pane.GetVideoSize(m_width, m_height);
        m_cached.reset(new Frame(m_width, m_height));
        m_direct.reset(new Frame(m_width, m_height));
    }
    ~Pane()
    {
        m_pane.Destroy();
        if (m_parent)
            DestroyWindow(m_parent);
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    bool Ready() const { return m_cached && m_cached->Valid() && m_direct->Valid(); }
    // One paint as the library asks for it once per shown picture; the flush
    // makes the time cover every pixel written.
    void PaintCached()
    {
        CPlayWindow::DrawCallback(0, m_cached->Dc(), &m_pane);
        GdiFlush();
    }
    void PaintPlain()
    {
        m_plain.Paint(m_direct->Dc(), m_width, m_height);
        GdiFlush();
    }
    void NewPicture()
    {
        m_cached->NewPicture();
        m_direct->NewPicture();
    }
    // Both painters painted the same pixels, and something red.
    bool PaintedAlike() const { return m_cached->SameAs(*m_direct) && m_cached->RedPixels() > 0; }

private:
    std::string m_document;
    PlainPainter m_plain;
    HWND m_parent;
    CPlayWindow m_pane;
    int m_width = 0, m_height = 0;
    std::unique_ptr<Frame> m_cached, m_direct;
};

class Clock {
public:
    Clock()
    {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        m_ticksPerMicro = double(frequency.QuadPart) / 1e6;
    }
    LONGLONG Now() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }
    double Micros(LONGLONG ticks) const { return double(ticks) / m_ticksPerMicro; }
    // Sleeps until frame tick `frame`, counted from `origin`.
    void SleepToTick(LONGLONG origin, int frame) const
    {
        const LONGLONG due = origin + LONGLONG(double(frame) * kFrameMillis * 1000 * m_ticksPerMicro);
        const double left = Micros(due - Now());
        if (left > 0)
            Sleep(DWORD(left / 1000));
        while (Now() < due) {
        }
    }

private:
    double m_ticksPerMicro;
};

// The time of one frame's 64 paints, and whether the date/time text changed.
struct FrameTime {
    double micros;
    bool newSecond;
};

struct Summary {
    double p50, p99, worst, mean;
    int newSeconds;
    double newSecondMean, otherMean;
};

double Percentile(std::vector<double> sorted, int percent)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(percent) / 100)];
}

Summary Summarise(const std::vector<FrameTime>& frames)
{
    std::vector<double> all, changed, other;
    for (const FrameTime& f : frames) {
        all.push_back(f.micros);
        (f.newSecond ? changed : other).push_back(f.micros);
    }
    auto mean = [](const std::vector<double>& v) {
        double total = 0;
        for (double x : v)
            total += x;
        return v.empty() ? 0.0 : total / double(v.size());
    };
    return {Percentile(all, 50), Percentile(all, 99), *std::max_element(all.begin(), all.end()),
            mean(all),           int(changed.size()), mean(changed),
            mean(other)};
}

bool Print(const char* name, const Summary& s)
{
    const bool met = s.p99 <= kGoalMicros;
    std::printf("%-22s p50 %6.2f ms  p99 %6.2f ms  worst %6.2f ms  mean %6.2f ms  p99/goal %5.2f  %s\n", name,
                s.p50 / 1000, s.p99 / 1000, s.worst / 1000, s.mean / 1000, s.p99 / kGoalMicros, met ? "PASS" : "MISS");
    std::printf("%-22s frames with a new time text: %d, mean %6.2f ms; the others: mean %6.2f ms\n", "", s.newSeconds,
                s.newSecondMean / 1000, s.otherMean / 1000);
    return met;
}

std::string TimeText()
{
    OSDOverlayInfo clock;
    clock.dateFormatType = 2;
    clock.displayWeek = 1;
    return clock.FormatDateTime();
}

// The same arithmetic every time, about as long as a pane's paint by the label
// cache on an idle machine: shows what the machine itself adds to a frame.
void FixedWork()
{
    volatile uint32_t state = 1;
    for (int i = 0; i < 10000; ++i)
        state = state * 1664525u + 1013904223u;
}

// Paints the panes with one painter once per frame tick and times each
// frame's paints. Each pane gets a new picture just before its paint, as the
// library decodes a picture and then calls the pane's draw callback on it.
template <class Paint>
std::vector<FrameTime> PacedFrames(const Clock& clock, std::vector<std::unique_ptr<Pane>>& panes, Paint paint)
{
    std::vector<FrameTime> frames;
    std::string lastTime = TimeText();
    const LONGLONG origin = clock.Now();
    for (int frame = 0; frame < kWarmUpFrames + kFrames; ++frame) {
        clock.SleepToTick(origin, frame + 1);
        const std::string now = TimeText();
        LONGLONG ticks = 0;
        for (std::unique_ptr<Pane>& pane : panes) {
            pane->NewPicture();
            const LONGLONG start = clock.Now();
            paint(*pane);
            ticks += clock.Now() - start;
        }
        const double micros = clock.Micros(ticks);
        if (frame >= kWarmUpFrames)
            frames.push_back({micros, now != lastTime});
        lastTime = now;
    }
    return frames;
}

// Whether both painters paint every pane alike, within one second of the clock.
bool PaintAlike(std::vector<std::unique_ptr<Pane>>& panes)
{
    for (;;) {
        const std::string now = TimeText();
        for (std::unique_ptr<Pane>& pane : panes) {
            pane->NewPicture();
            pane->PaintCached();
            pane->PaintPlain();
        }
        if (TimeText() != now)
            continue;
        for (size_t i = 0; i < panes.size(); ++i)
            if (!panes[i]->PaintedAlike()) {
                std::fprintf(stderr, "plugin-draw: pane %zu: the painters' pixels differ\n", i + 1);
                return false;
            }
        return true;
    }
}

} // namespace

int main()
{
    if (!RegisterPluginWindowClass()) {
        std::fprintf(stderr, "plugin-draw: the pane window class was not registered\n");
        return 1;
    }
    std::vector<std::unique_ptr<Pane>> panes;
    for (int i = 1; i <= kPanes; ++i) {
        panes.emplace_back(new Pane(i));
        if (!panes.back()->Ready()) {
            std::fprintf(stderr, "plugin-draw: pane %d, its frames or its texts could not be set up\n", i);
            return 1;
        }
    }
    std::printf(
        "plugin-draw: %d panes of %dx%d (8x8 layout), 10 on-screen texts each (date/time, channel name, 8 "
        "free texts, each pane its own), %d frames of each painter paced at %d ms after %d warm-up, under Wine\n",
        kPanes, kPaneWidth, kPaneHeight, kFrames, kFrameMillis, kWarmUpFrames);
    std::printf("goal: the %d paints of a frame within %.2f ms (10%% of the %d ms frame at 25 fps), p99 of the "
                "frames\n",
                kPanes, kGoalMicros / 1000, kFrameMillis);

    const Clock clock;
    const std::vector<FrameTime> cached = PacedFrames(clock, panes, [](Pane& pane) { pane.PaintCached(); });
    const std::vector<FrameTime> plain = PacedFrames(clock, panes, [](Pane& pane) { pane.PaintPlain(); });
    const std::vector<FrameTime> control = PacedFrames(clock, panes, [](Pane&) { FixedWork(); });
    if (!PaintAlike(panes))
        return 1;
    const Summary mine = Summarise(cached), theirs = Summarise(plain);
    const bool met = Print("label cache (panes)", mine);
    Print("plain DrawTextA", theirs);
    std::printf("label cache p99 is %.2fx the plain painter's\n", mine.p99 / theirs.p99);
    const bool rulesMet = RunRuleSetCase([&] {
        LONGLONG ticks = 0;
        for (std::unique_ptr<Pane>& pane : panes) {
            pane->NewPicture();
            const LONGLONG start = clock.Now();
            pane->PaintCached();
            ticks += clock.Now() - start;
        }
        return clock.Micros(ticks);
    });
    const Summary machine = Summarise(control);
    std::printf("the machine: the same pacing with a fixed computation in place of each paint: p50 %.2f ms, p99 "
                "%.2f ms, worst %.2f ms; a p99 far above its p50 is time the painters lose to other work\n",
                machine.p50 / 1000, machine.p99 / 1000, machine.worst / 1000);
    std::printf("plugin-draw: %s (the 64 panes' texts %s, the rule set %s)\n", met && rulesMet ? "PASS" : "MISS",
                met ? "PASS" : "MISS", rulesMet ? "PASS" : "MISS");
    if (!BenchFisheyeBoxes(PaneOsd(1))) {
        std::fprintf(stderr, "plugin-draw: the fish-eye panes could not be set up\n");
        return 1;
    }
    return 0;
}
