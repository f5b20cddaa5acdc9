// The rule-set case of plugin-draw: every pane of the 8 x 8 layout paints a
// full analysis-rule set (20 lines of every kind, 8 rectangles and polygons,
// 16 snap points, a search region) once per frame, as its draw callback does
// in the rule play modes, in the same paced frame ticks as the 64 panes'
// on-screen texts. Goal: its p99 within 2x that paint's.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SnapDrawer_GDI.h"
#include "WinUtility.h"
#include "rule_set_case.h"

namespace {

// Loads 64 panes, each with its own memory bitmap and drawer, from one generated set of XML texts,
// then repaints them all on a fixed frame schedule. In each tick the caller's text paint runs
// first and the panes follow, so both series come from the same frames and drop the same warm-up.
// Only the panes' paint calls are summed, not the refill with grey before them. The two p99 values
// decide the answer. Afterwards a run of two more panes, one with a polygon under the mouse, is
// printed for information and changes the answer only if its set-up fails.
const int kPanes = 64;
const int kPaneWidth = 240, kPaneHeight = 135;
const int kFrameMillis = 40;
// At 40 ms a frame, 25 warm-up frames last one second and the 750 measured ones the 30 seconds
// after it.
const int kWarmUpFrames = 25;
const int kFrames = 750;

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

std::string Point(const char* name, double x, double y)
{
    return "<" + std::string(name) + "><x>" + Number(x) + "</x><y>" + Number(y) + "</y></" + name + ">";
}

// Kinds -1, 0, 1, 2 (break), 3 (crossing), 4 (counting), 5 (parking) in turn.
std::string RuleLines()
{
    static const int kinds[] = {-1, 0, 1, 2, 3, 4, 5};
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapLineList>";
    for (int i = 0; i < 20; ++i) {
        // Twenty lines over seven kinds give three each of kinds -1 to 4 and two of kind 5, at i =
        // 6 and 13.
        const int kind = kinds[i % 7];
        // The last line, i = 19, starts at 0.905 and ends at 0.935, so all of them stay below 1.
        const double y = 0.05 + 0.045 * i;
        xml += "<SnapLine><id>" + std::to_string(i + 1) + "</id><LineTypeEx>" + std::to_string(kind) +
               "</LineTypeEx><Tips>rule " + std::to_string(i + 1) + "</Tips><ArrowType>" + std::to_string(i % 3) +
               "</ArrowType><LineType>2</LineType><MoveChange>1</MoveChange><LineSelected>true</LineSelected>" +
               Point("StartPos", 0.1, y) + Point("EndPos", 0.9, y + 0.03) +
               "<color><r>0</r><g>128</g><b>255</b></color>";
        if (kind == 4)
            xml += "<CountWidth>0.3</CountWidth><PDCShowMark>true</PDCShowMark><bSpShoulder>true</bSpShoulder>";
        if (kind == 5)
            xml += "<ParkingNoShow>true</ParkingNoShow><ParkingPointList><parkingWidth>0.1</parkingWidth>"
                   "<parkingWidth>0.3</parkingWidth><parkingWidth>0.5</parkingWidth></ParkingPointList>";
        if (kind == 2) {
            xml += "<BreakLine><isClosed>true</isClosed><isShowArrow>true</isShowArrow><pointList>";
            // Five points make a zigzag: x runs 0.1, 0.3, 0.5, 0.7, 0.9 while y alternates between
            // the line's own and 0.04 more.
            for (int k = 0; k < 5; ++k)
                xml += Point("point", 0.1 + 0.2 * k, y + (k % 2) * 0.04);
            xml += "</pointList></BreakLine>";
        }
        xml += "</SnapLine>";
    }
    return xml + "</SnapLineList>";
}

// With `drawing`, a ninth polygon of two points is being drawn.
std::string RuleShapes(bool drawing = false)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapPolygonList>";
    // The unfinished polygon goes first in the list and takes id 9, which the eight closed ones, 1
    // to 8, leave free.
    if (drawing)
        xml += "<SnapPolygon><id>9</id><polygonType>1</polygonType><isClosed>false</isClosed><pointList>" +
               Point("point", 0.1, 0.8) + Point("point", 0.3, 0.85) + "</pointList></SnapPolygon>";
    for (int i = 0; i < 8; ++i) {
        // Each square is 0.1 wide and the next begins 0.11 further right, so no two overlap; the
        // last ends at x 0.92, y 0.83.
        const double x = 0.05 + 0.11 * i, y = 0.1 + 0.09 * i;
        xml += "<SnapPolygon><id>" + std::to_string(i + 1) + "</id><polygonType>" + std::to_string(i % 2) +
               "</polygonType><isClosed>true</isClosed><showWH>true</showWH><TipsPos>" + std::to_string(i % 5) +
               "</TipsPos><Tips>area " + std::to_string(i + 1) +
               "</Tips><color><r>255</r><g>0</g><b>255</b></color><pointList>" + Point("point", x, y) +
               Point("point", x + 0.1, y) + Point("point", x + 0.1, y + 0.1) + Point("point", x, y + 0.1) +
               "</pointList></SnapPolygon>";
    }
    return xml + "</SnapPolygonList>";
}

std::string RulePoints()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SnapPointList><mode>0</mode>";
    for (int i = 0; i < 16; ++i)
        xml += "<SnapPoint><id>" + std::to_string(i + 1) + "</id><type>" + std::to_string(1 + i % 2) +
               "</type><color><r>255</r><g>64</g><b>0</b></color><position><positionX>" + Number(0.05 + 0.06 * i) +
               "</positionX><positionY>" + Number(0.5 + 0.02 * (i % 4)) + "</positionY></position></SnapPoint>";
    return xml + "</SnapPointList>";
}

// Owns a device context, the bitmap selected into it and a drawer holding the rule set. Check
// Ready before any painting, because NewPicture and PaintedPixels use the pixel pointer unchecked.
class RulePane {
public:
    RulePane() : m_dc(CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info = TopDownBitmapInfo32(kPaneWidth, kPaneHeight);
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        // The object selected before is kept because the destructor must put it back.
        m_old = SelectObject(m_dc, m_bitmap);
        const uint32_t values[16] = {300, 250, 200, 150, 100, 80, 60, 40, 300, 250, 200, 150, 100, 80, 60, 40};
        // The size is given in bytes: 16 values of 4 bytes make 64.
        m_drawer.AdditionFunc(values, sizeof values);
        m_drawer.SetSearchRegionType(4);
        // The search region is entered as a user would, by four mouse presses in pane pixels, all
        // inside 240 x 135.
        for (POINT p : {POINT{20, 20}, POINT{200, 25}, POINT{210, 120}, POINT{15, 110}})
            m_drawer.MouseDown_SearchRegion(&p, kPaneWidth, kPaneHeight);
        // The setters answer 0 on success. The chain stops at the first failure, so a pane without
        // pixels is not given any XML.
        m_ready = m_bits && m_drawer.SetSnapLineXml(RuleLines().c_str()) == 0 &&
                  m_drawer.SetSnapPolygonXml(RuleShapes().c_str()) == 0 &&
                  m_drawer.SetSnapPointXml(RulePoints().c_str()) == 0;
    }
    ~RulePane()
    {
        // GDI does not delete a bitmap that is still selected into a device context, so the old
        // object goes back first.
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    // A copy would release the same GDI handles a second time.
    RulePane(const RulePane&) = delete;
    RulePane& operator=(const RulePane&) = delete;

    bool Ready() const { return m_ready; }
    // Replaces the whole polygon list with one that includes the unfinished polygon, then sets the
    // edit mode. Call it before MoveMouse, which drags within that list.
    bool StartDrawing()
    {
        const bool set = m_drawer.SetSnapPolygonXml(RuleShapes(true).c_str()) == 0;
        m_drawer.SetEditMode(0);
        return set;
    }
    void MoveMouse(POINT at) { m_drawer.MouseDrag_Polygon(&at, kPaneWidth, kPaneHeight); }
    void NewPicture() { std::fill(m_bits, m_bits + kPaneWidth * kPaneHeight, 0x404040u); }
    // Play mode 6's callback, with the search region of play mode 0 as well.
    void Paint()
    {
        m_drawer.DrawPolygon_GDI(m_dc, kPaneWidth, kPaneHeight);
        m_drawer.DrawSnapLines(m_dc, kPaneWidth, kPaneHeight);
        m_drawer.DrawSnapPoints(m_dc, kPaneWidth, kPaneHeight);
        m_drawer.DrawSearchRegions(m_dc, kPaneWidth, kPaneHeight);
        // GDI may batch calls. Flushing puts the drawing inside the measured time and finishes it
        // before the pixels are read or refilled directly.
        GdiFlush();
    }
    // Counts pixels that differ from NewPicture's grey, so both must use the same value; a stroke
    // in exactly that grey would count as unpainted.
    size_t PaintedPixels() const
    {
        return size_t(kPaneWidth * kPaneHeight) -
               size_t(std::count(m_bits, m_bits + kPaneWidth * kPaneHeight, 0x404040u));
    }

private:
    HDC m_dc;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
    CSnapDrawer_GDI m_drawer;
    bool m_ready = false;
};

// Sorts its own copy, so the caller's order stays. Of 750 values, 99 percent picks index 742, with
// seven above it, and 100 percent is held to 749, the largest. The list must not be empty.
double Percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

double TimedPaint(RulePane& pane, double ticksPerMicro)
{
    pane.NewPicture();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    pane.Paint();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) / ticksPerMicro;
}

// One pane whose polygon being drawn follows the mouse on every frame, beside
// one that does not change: only the moved shape is learnt again.
bool RunDrawingCase(double ticksPerMicro)
{
    RulePane drawing, still;
    if (!drawing.Ready() || !still.Ready() || !drawing.StartDrawing())
        return false;
    std::vector<double> moved, unchanged;
    for (int frame = 0; frame < kWarmUpFrames + kFrames; ++frame) {
        // x runs from 40 to 199 and y from 30 to 119, inside the pane. The pair repeats only after
        // 1440 frames, more than the 775 run here, so every frame brings a new position.
        drawing.MoveMouse({LONG(40 + frame % 160), LONG(30 + frame % 90)});
        // Both panes are timed back to back in each frame, so a disturbance is likely to touch
        // both. This loop is not paced.
        const double a = TimedPaint(drawing, ticksPerMicro), b = TimedPaint(still, ticksPerMicro);
        if (frame >= kWarmUpFrames)
            moved.push_back(a), unchanged.push_back(b);
    }
    std::printf("while drawing: a pane whose polygon follows the mouse every frame p50 %.3f ms  p99 %.3f ms; an "
                "unchanged pane p50 %.3f ms  p99 %.3f ms\n",
                Percentile(moved, 50) / 1000, Percentile(moved, 99) / 1000, Percentile(unchanged, 50) / 1000,
                Percentile(unchanged, 99) / 1000);
    return true;
}

} // namespace

bool RunRuleSetCase(const std::function<double()>& paintTexts)
{
    std::vector<std::unique_ptr<RulePane>> panes;
    for (int i = 0; i < kPanes; ++i) {
        panes.emplace_back(new RulePane());
        if (!panes.back()->Ready()) {
            std::fprintf(stderr, "plugin-draw: rule set %d could not be set up\n", i + 1);
            return false;
        }
    }
    LARGE_INTEGER frequency, origin;
    QueryPerformanceFrequency(&frequency);
    const double ticksPerMicro = double(frequency.QuadPart) / 1e6;
    std::vector<double> rules, texts;
    QueryPerformanceCounter(&origin);
    for (int frame = 0; frame < kWarmUpFrames + kFrames; ++frame) {
        // Due times count from the origin, not from the previous frame, so a late frame does not
        // shift the rest: frame 0 is due at 40 ms, frame 774 at 31 s. A frame already late starts
        // at once.
        const LONGLONG due = origin.QuadPart + LONGLONG(double(frame + 1) * kFrameMillis * 1000 * ticksPerMicro);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Sleep takes whole milliseconds, rounded down here; the loop below spins away the
        // remainder.
        if (due > now.QuadPart)
            Sleep(DWORD(double(due - now.QuadPart) / ticksPerMicro / 1000));
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart < due);
        const double textMicros = paintTexts();
        // Adds up the paint time of all 64 panes, giving one figure per frame to set against the
        // one from paintTexts.
        LONGLONG ticks = 0;
        for (std::unique_ptr<RulePane>& pane : panes) {
            pane->NewPicture();
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            pane->Paint();
            QueryPerformanceCounter(&end);
            ticks += end.QuadPart - start.QuadPart;
        }
        if (frame >= kWarmUpFrames) {
            rules.push_back(double(ticks) / ticksPerMicro);
            texts.push_back(textMicros);
        }
    }
    // Without this check a drawer that drew nothing would pass as very fast. The first pane still
    // holds the last frame's picture.
    if (panes.front()->PaintedPixels() == 0) {
        std::fprintf(stderr, "plugin-draw: the rule set painted nothing\n");
        return false;
    }
    const double p99 = Percentile(rules, 99), textP99 = Percentile(texts, 99);
    const bool met = p99 <= 2 * textP99;
    std::printf("rule set (%d panes)     p50 %6.2f ms  p99 %6.2f ms  worst %6.2f ms\n", kPanes,
                Percentile(rules, 50) / 1000, p99 / 1000, Percentile(rules, 100) / 1000);
    std::printf("  texts in the same ticks p50 %6.2f ms  p99 %6.2f ms; rule set p99 %.2fx theirs (goal at most 2x)  "
                "%s\n",
                Percentile(texts, 50) / 1000, textP99 / 1000, p99 / textP99, met ? "PASS" : "MISS");
    if (!met)
        std::printf("  where the time goes: %.1f us a pane (p50) against the texts' %.1f us; each pane lays four "
                    "layers, each checking the frame, with their strokes' and labels' fixed pixels and the label "
                    "pixels mapped over the picture\n",
                    Percentile(rules, 50) / kPanes, Percentile(texts, 50) / kPanes);
    if (!RunDrawingCase(ticksPerMicro)) {
        std::fprintf(stderr, "plugin-draw: the drawing panes could not be set up\n");
        return false;
    }
    return met;
}
