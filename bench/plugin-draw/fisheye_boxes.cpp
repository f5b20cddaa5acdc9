// Goal: the nine boxes of a 1920 x 1080 fish-eye source pane cost no more per
// frame than twice one pane's full on-screen-text paint of the same size.
#include "fisheye_boxes.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "PlayWindow.h"
#include "video_frame.h"

namespace {

// Times two screen-sized panes against each other, one drawing nine fish-eye boxes and the other
// the given on-screen texts, and prints how their slow frames compare. BenchFisheyeBoxes sets up
// both panes, alternates TimedPaint between them so that a busy spell of the machine tends to hit
// both, and reduces the samples with At. Its result tells only whether the measurement could be
// made: a missed goal is printed and still returns true.
const int kScreenWidth = 1920, kScreenHeight = 1080;
const int kRounds = 400;
const int kWarmUp = 20;
const double kGoalRatio = 2.0;

// A pane alone on a hidden top-level window of the screen's size.
class ScreenPane {
public:
    ScreenPane()
        : m_parent(CreateWindowExA(0, "STATIC", nullptr, WS_POPUP | WS_CLIPCHILDREN, 0, 0, kScreenWidth, kScreenHeight,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr))
    {
        if (m_parent && pane.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 11, 12,
                                    m_parent) == 1)
            pane.MoveWindow(0, 0, kScreenWidth, kScreenHeight, TRUE);
    }
    ~ScreenPane()
    {
        // The pane goes first, because destroying the parent window would also destroy its
        // children.
        pane.Destroy();
        if (m_parent)
            DestroyWindow(m_parent);
    }
    // A copy would destroy the same parent window a second time.
    ScreenPane(const ScreenPane&) = delete;
    ScreenPane& operator=(const ScreenPane&) = delete;

    CPlayWindow pane;

private:
    HWND m_parent;
};

double Micros(LONGLONG ticks)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(ticks) * 1e6 / double(frequency.QuadPart);
}

// One paint through the pane's draw callback, flushed.
LONGLONG TimedPaint(CPlayWindow& pane, Frame& frame)
{
    // The new picture is prepared before the clock starts, so only the painting is timed.
    frame.NewPicture();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    CPlayWindow::DrawCallback(0, frame.Dc(), &pane);
    // GDI may batch drawing calls; without the flush, part of the work could fall outside the
    // measured span.
    GdiFlush();
    QueryPerformanceCounter(&end);
    return end.QuadPart - start.QuadPart;
}

// Sorts its own copy, so the caller's samples keep their order. With 400 samples, percent 99 picks
// index 396, the fourth largest; the min keeps percent 100 on the last element. The samples must
// not be empty, as size() - 1 would wrap around.
double At(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

} // namespace

bool BenchFisheyeBoxes(const std::string& osdDocument)
{
    ScreenPane boxes, texts;
    CPlayWindow& source = boxes.pane;
    source.SetPlayModeType(PLAYMODE_FISHEYE);
    source.SetCorrectionType(0);
    source.SetFECViewType(3);
    source.SetShowBoxes(1);
    const float centres[9][2] = {{0.25f, 0.25f}, {0.5f, 0.25f},  {0.75f, 0.25f}, {0.25f, 0.5f}, {0.5f, 0.5f},
                                 {0.75f, 0.5f},  {0.25f, 0.75f}, {0.5f, 0.75f},  {0.75f, 0.75f}};
    // Ids run from 1 and the table from 0, so id 5 takes entry 4, the centre of the picture.
    for (int id = 1; id <= 9; ++id)
        source.AddFishBox(id, centres[id - 1][0], centres[id - 1][1], 0.5f);
    texts.pane.SetPlayModeType(PLAYMODE_TEXTOVERLAY);
    if (texts.pane.SetTextOverlay(osdDocument.c_str()) != 0)
        return false;
    int width, height;
    source.GetVideoSize(width, height);
    // Both frames take the source pane's video size, so the two paints cover equally large
    // pictures.
    Frame boxFrame(width, height), textFrame(width, height);
    if (!boxFrame.Valid() || !textFrame.Valid())
        return false;
    std::vector<double> boxTimes, textTimes;
    for (int round = 0; round < kWarmUp + kRounds; ++round) {
        const double box = Micros(TimedPaint(source, boxFrame));
        const double text = Micros(TimedPaint(texts.pane, textFrame));
        // The first 20 of the 420 rounds are dropped, which leaves 400 samples for each pane.
        if (round >= kWarmUp)
            boxTimes.push_back(box), textTimes.push_back(text);
    }
    // A paint that drew nothing would look fast, so a last frame without red pixels voids the run.
    if (boxFrame.RedPixels() == 0 || textFrame.RedPixels() == 0)
        return false;
    const double boxP50 = At(boxTimes, 50), boxP99 = At(boxTimes, 99);
    const double textP50 = At(textTimes, 50), textP99 = At(textTimes, 99);
    const double ratio = boxP99 / textP99;
    std::printf("fish-eye boxes: a %dx%d source pane, 9 boxes per frame, beside one pane's 10 on-screen texts of the "
                "same size, %d frames each, alternating\n",
                width, height, kRounds);
    std::printf("%-22s p50 %7.3f ms  p99 %7.3f ms\n", "nine fish-eye boxes", boxP50 / 1000, boxP99 / 1000);
    std::printf("%-22s p50 %7.3f ms  p99 %7.3f ms\n", "on-screen texts", textP50 / 1000, textP99 / 1000);
    std::printf("fish-eye boxes p99 is %.2fx the texts' (goal at most %.1fx): %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "PASS" : "MISS");
    return true;
}
