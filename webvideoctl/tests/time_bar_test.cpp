// The playback time bar under Wine: its scale, the middle line, the record
// segments of several windows as the control keeps them, real mouse messages
// and the pixels the bar paints.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "StartupParams.h"
#include "TimeBarFileLists.h"

namespace {

// The tests place their times relative to this one and pass expected texts through Local(), so the
// results do not depend on the machine's time zone.
constexpr int32_t kNoon = 1700049600; // 2023-11-15 12:00:00 UTC

// Gives the wall-clock text in the machine's own zone. The buffer takes 39 characters and a
// terminator; the longest format used here yields 20.
std::string Local(int32_t time, const char* format)
{
    // localtime takes the address of a time_t, which may be wider than the 32-bit value, so the
    // time is widened into a variable first.
    const time_t t = time;
    char text[40] = {};
    strftime(text, sizeof text, format, localtime(&t));
    return text;
}

// A record-search answer with one match per (start, end, descriptor).
struct Match {
    int32_t start, end;
    // Goes into the XML unescaped, so it must hold no markup characters.
    const char* descriptor;
};
// The row ends up in timebarItemId, which decides the row list that AddFileList fills. The times
// carry a trailing Z yet are local wall-clock times, because the control reads such a text without
// shifting it. The root name is a parameter because the control accepts more than one kind of
// answer.
std::string SearchResult(int row, const std::vector<Match>& matches, const char* root = "CMSearchResult")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + std::string(root) + "><timebarItemId>" +
                      std::to_string(row) + "</timebarItemId><matchList>";
    // With no matches the loop adds nothing and the answer keeps an empty matchList, which
    // AddFileList refuses.
    for (const Match& m : matches)
        xml += "<searchMatchItem><timeSpan><startTime>" + Local(m.start, "%Y-%m-%dT%H:%M:%SZ") +
               "</startTime><endTime>" + Local(m.end, "%Y-%m-%dT%H:%M:%SZ") +
               "</endTime></timeSpan><metadataMatches><metadataDescriptor>" + m.descriptor +
               "</metadataDescriptor></metadataMatches></searchMatchItem>";
    return xml + "</matchList></" + root + ">";
}

// Each test gets its own host window and its own lists, with the bar at 1200 by 120 pixels and
// noon at the middle line. Tests drive the bar with Mouse(), read its notifications with Posted()
// and its picture with Pixel(). XOf() turns a time into a column that can be compared with a
// palette colour.
class TimeBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = CreateWindowExA(0, "STATIC", "time bar host", WS_POPUP, 0, 0, 1300, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(nullptr, parent);
        // The host becomes visible without taking the activation from another window.
        ShowWindow(parent, SW_SHOWNOACTIVATE);
        CStartupParams params;
        ASSERT_TRUE(lists.Create(parent, params.colors));
        // The palette is kept because params ends with SetUp, while the pixel tests compare
        // against the very colours the bar was created with.
        std::copy(params.colors, params.colors + TIMEBAR_COLOURS, colours);
        Size(1200, 120);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the lists let go of the bar while its host window still exists.
        lists.Destroy();
        DestroyWindow(parent);
    }
    // Resizing also puts noon back at the middle line, so a test that changes the size midway
    // starts again from a known time. A failed assertion here leaves only this helper, not the
    // calling test.
    void Size(int width, int height)
    {
        lists.Resize(width, height);
        ASSERT_TRUE(bar().SetMidLineTime(kNoon));
    }
    CPlayBarTimeCtrl_Base& bar() { return lists.Bar(); }
    void Mouse(UINT message, int x, int y, WPARAM keys = 0)
    {
        // SendMessage returns after the bar has handled the message, so a test can read the new
        // state on its next line. The position is in client coordinates, x in the low word and y
        // in the high word.
        SendMessageA(bar().GetHwnd(), message, keys, MAKELPARAM(x, y));
    }
    // The messages the bar posted to its parent, in order.
    std::vector<MSG> Posted()
    {
        std::vector<MSG> posted;
        MSG msg;
        // The filter is an inclusive range of message numbers, so both notifications must lie
        // between these two values. Removing what is found means that the next call reports only
        // what was posted since.
        while (PeekMessageA(&msg, parent, WM_TIMEBAR_RELEASED, WM_TIMEBAR_ROW_CLICKED, PM_REMOVE))
            posted.push_back(msg);
        return posted;
    }
    // A pixel of the bar as it paints itself.
    COLORREF Pixel(int x, int y)
    {
        // The bar paints into a bitmap in memory, so windows covering it on the screen cannot
        // change the result.
        RECT client;
        GetClientRect(bar().GetHwnd(), &client);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // The bitmap is made from the screen's context: a fresh memory context holds a monochrome
        // bitmap, and one compatible with that would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
        HGDIOBJ old = SelectObject(dc, bitmap);
        bar().PaintTo(dc);
        const COLORREF pixel = GetPixel(dc, x, y);
        // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return pixel;
    }
    // An x inside the time's segment that is on no division line.
    int XOf(int32_t time)
    {
        int x = bar().TimeToX(time);
        // The remainder is zero on each division line, also left of the first one. One step to the
        // right leaves the line; at 36 s per pixel, as on the 1200-pixel bar, this stays well
        // inside the segments the tests use.
        if ((x - bar().GetFirstDivisionX()) % bar().GetPixelsPerDivision() == 0)
            ++x;
        return x;
    }

    HWND parent = nullptr;
    CTimeBarFileLists lists;
    uint32_t colours[TIMEBAR_COLOURS];
};

TEST_F(TimeBarTest, ScaleSpansDivideTheWidth)
{
    EXPECT_EQ(7, bar().GetSpanType());
    // Choosing the span already in use counts as refused.
    EXPECT_FALSE(bar().SetSpanType(7));
    struct Case {
        int span;
        bool taken;
        int seconds, pixels; // on a 600-pixel bar
    } cases[] = {
        {12, true, 300, 100},   {9, true, 1800, 75},   {5, true, 21600, 50},
        {13, false, 21600, 50}, {4, false, 21600, 50}, {5, false, 21600, 50},
    };
    Size(600, 53);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_EQ(c.taken, bar().SetSpanType(c.span));
        EXPECT_EQ(c.seconds, bar().GetSecondsPerDivision());
        EXPECT_EQ(c.pixels, bar().GetPixelsPerDivision());
    }
}

TEST_F(TimeBarTest, MiddleLineIsSetReadBackAndClampedAtTheScalesStart)
{
    EXPECT_EQ(Local(kNoon, "%Y-%m-%d %H:%M:%S"), lists.GetPlayBackTime());
    lists.SetMidLineTime("2024-01-01T10:00:00Z");
    EXPECT_EQ("2024-01-01 10:00:00", lists.GetPlayBackTime());
    // An hour of 24, a minute of 60, a month of 13 and texts without a time are all dropped, and
    // the line stays where the last valid text put it.
    for (const char* refused : {"2024-01-01 24:00:00", "2024-01-01 10:60:00", "2024-13-01 10:00:00", "no time", ""}) {
        SCOPED_TRACE(refused);
        lists.SetMidLineTime(refused);
        EXPECT_EQ("2024-01-01 10:00:00", lists.GetPlayBackTime());
    }
    EXPECT_FALSE(bar().SetMidLineTime(kTimeBarMinTime - 1));
    EXPECT_FALSE(bar().SetMidLineTime(kTimeBarMaxTime + 1));

    // 100 s after the start at span 12 on 600 pixels: the scale starts 33 pixels left of the middle.
    Size(600, 53);
    ASSERT_TRUE(bar().SetSpanType(12));
    ASSERT_TRUE(bar().SetMidLineTime(kTimeBarMinTime + 100));
    // Half the width is 300 pixels or 900 s, which would reach 800 s before the earliest time. The
    // left end stops at that time instead: 100 s at 3 s per pixel are 33 whole pixels.
    EXPECT_EQ(kTimeBarMinTime, bar().GetLeftEndTime());
    EXPECT_EQ(300 - 33, bar().GetLeftEndX());
}

TEST_F(TimeBarTest, DraggingAndClickingMoveTheTimeAndReportIt)
{
    // Span 7 on 1200 pixels: 100 pixels are an hour.
    const int mid = bar().GetMidLineX();
    ASSERT_EQ(600, mid);
    Mouse(WM_LBUTTONDOWN, mid, 20, MK_LBUTTON);
    EXPECT_TRUE(lists.GetMouseDown());
    // While the button is held the time belongs to the user, so a time set from the program is
    // refused.
    EXPECT_FALSE(bar().SetMidLineTime(kNoon + 5));
    Mouse(WM_MOUSEMOVE, mid - 1, 20, MK_LBUTTON); // one pixel: nothing
    EXPECT_EQ(kNoon, bar().GetMidLineTime());
    Mouse(WM_MOUSEMOVE, mid - 2, 20, MK_LBUTTON); // two to the left: later
    // 3600 s over 100 pixels make 36 s per pixel, so two pixels are 72 s.
    EXPECT_EQ(kNoon + 72, bar().GetMidLineTime());
    EXPECT_EQ(Local(kNoon + 72, "%Y-%m-%d %H:%M:%S"), lists.TimeText());
    Mouse(WM_LBUTTONUP, mid - 2, 20);
    EXPECT_FALSE(lists.GetMouseDown());
    auto posted = Posted();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(UINT(WM_TIMEBAR_RELEASED), posted[0].message);

    // A click brings its time to the middle.
    Mouse(WM_LBUTTONDOWN, mid + 50, 20, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, mid + 50, 20);
    // The click lies 50 pixels right of the middle, 50 * 36 = 1800 s later than the time the drag
    // left there.
    EXPECT_EQ(kNoon + 72 + 1800, bar().GetMidLineTime());
    EXPECT_EQ(1u, Posted().size());

    // Two rows: a click chooses a row and a time but leaves the middle line.
    EXPECT_EQ(0, lists.SetTimeBarMode());
    const int32_t before = bar().GetMidLineTime();
    // This height meets neither row, so only the release is reported.
    Mouse(WM_LBUTTONDOWN, mid, 100, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, mid, 100);
    posted = Posted();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(UINT(WM_TIMEBAR_RELEASED), posted[0].message);
    const int row1 = bar().GetRowTop(1) + 1;
    Mouse(WM_LBUTTONDOWN, mid - 100, row1, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, mid - 100, row1);
    posted = Posted();
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(UINT(WM_TIMEBAR_ROW_CLICKED), posted[0].message);
    EXPECT_EQ(1u, posted[0].wParam);
    // The row message carries the row in wParam and the clicked time in lParam: 100 pixels to the
    // left are 3600 s earlier. It comes before the release message.
    EXPECT_EQ(before - 3600, int32_t(posted[0].lParam));
    EXPECT_EQ(UINT(WM_TIMEBAR_RELEASED), posted[1].message);
    EXPECT_EQ(before, bar().GetMidLineTime());
}

TEST_F(TimeBarTest, WithoutItsCursorResourcesTheBarShowsTheHandCursor)
{
    // This program carries no cursor resources 209 and 210.
    const HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
    // Clearing the cursor first proves that the hand seen afterwards was set by the message under
    // test.
    SetCursor(nullptr);
    SendMessageA(bar().GetHwnd(), WM_SETCURSOR, WPARAM(bar().GetHwnd()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(hand, GetCursor());
    SetCursor(nullptr);
    Mouse(WM_LBUTTONDOWN, 600, 10, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 580, 10, MK_LBUTTON);
    EXPECT_EQ(hand, GetCursor());
    // Ends the drag, so the bar is not torn down with the button held.
    Mouse(WM_LBUTTONUP, 580, 10);
}

TEST_F(TimeBarTest, SegmentsOfEachWindowArePaintedInTheirRecordTypesColour)
{
    const COLORREF schedule = colours[TBC_SCHEDULE_RECORD], command = colours[TBC_COMMAND_RECORD];
    const COLORREF empty = colours[TBC_RECORD_BACKGROUND], alarm = colours[TBC_ALARM_RECORD];
    const int y = bar().GetRecordAreaTop() + 10;
    EXPECT_TRUE(lists.AddFileList(SearchResult(0, {{kNoon - 3600, kNoon - 600, "x/timing"}}).c_str(), 0));
    EXPECT_EQ(schedule, Pixel(XOf(kNoon - 2000), y));
    // A second answer for the same row adds to it.
    EXPECT_TRUE(lists.AddFileList(SearchResult(0, {{kNoon + 600, kNoon + 1800, "x/command"}}).c_str(), 0));
    EXPECT_EQ(schedule, Pixel(XOf(kNoon - 2000), y));
    EXPECT_EQ(command, Pixel(XOf(kNoon + 1200), y));
    EXPECT_EQ(2u, lists.List(0, 0).size());
    // 3000 s after noon lies beyond the second segment, which ends at 1800 s, so the background
    // shows.
    EXPECT_EQ(empty, Pixel(XOf(kNoon + 3000), y));

    // Window 3 has its own list; repainting a window shows its rows.
    EXPECT_TRUE(
        lists.AddFileList(SearchResult(0, {{kNoon + 2400, kNoon + 3600, "motion"}}, "SmartSearchResult").c_str(), 3));
    // Adding to window 3 shows that window at once: its segment appears, and the command segment
    // of window 0 leaves the picture although its list still holds it.
    EXPECT_EQ(alarm, Pixel(XOf(kNoon + 3000), y));
    EXPECT_EQ(empty, Pixel(XOf(kNoon + 1200), y));
    lists.Repaint(0);
    EXPECT_EQ(command, Pixel(XOf(kNoon + 1200), y));

    // Clearing keeps what is shown until the next repaint.
    lists.ClearWndFileList(0);
    EXPECT_EQ(command, Pixel(XOf(kNoon + 1200), y));
    lists.Repaint(0);
    EXPECT_EQ(empty, Pixel(XOf(kNoon + 1200), y));
    // Clears a single row of one window, here row 0 of window 3.
    lists.ClearWndItemFileList(3, 0);
    EXPECT_TRUE(lists.List(3, 0).empty());

    // These are the nearest numbers outside the windows 0 to 15.
    for (int window : {-1, 16}) {
        SCOPED_TRACE(window);
        EXPECT_FALSE(lists.AddFileList(SearchResult(0, {{kNoon, kNoon + 60, "timing"}}).c_str(), window));
    }
    EXPECT_FALSE(lists.AddFileList("<other/>", 0));
    EXPECT_FALSE(lists.AddFileList("not a document", 0));
    EXPECT_FALSE(lists.AddFileList(SearchResult(0, {}).c_str(), 0));
}

TEST_F(TimeBarTest, RowOneOfTwoRowsTakesItsOwnSegments)
{
    ASSERT_EQ(0, lists.SetTimeBarMode());
    EXPECT_TRUE(lists.AddFileList(SearchResult(1, {{kNoon - 3600, kNoon - 600, "manual"}}).c_str(), 2));
    EXPECT_TRUE(lists.List(2, 0).empty());
    EXPECT_EQ(1u, lists.List(2, 1).size());
    const COLORREF manual = colours[TBC_MANUAL_RECORD], empty = colours[TBC_RECORD_BACKGROUND];
    EXPECT_EQ(manual, Pixel(XOf(kNoon - 2000), bar().GetRowTop(1) + 2));
    // The same column in row 0 stays background, so the answer's row number alone decided where
    // the segment went.
    EXPECT_EQ(empty, Pixel(XOf(kNoon - 2000), bar().GetRowTop(0) + 2));
}

TEST(TimeBarTexts, DescriptorsAndTimesOfSearchAnswers)
{
    const struct {
        const char* descriptor;
        int32_t type;
    } descriptors[] = {{"x/motion", 2}, {"x/command", 3},  {"manual", 4},
                       {"timing", 1},   {"a/timing/x", 2}, {"pirORwlsensorORcallhelp", 2},
                       {nullptr, 2}};
    for (const auto& d : descriptors)
        EXPECT_EQ(d.type, RecordTypeOfDescriptor(d.descriptor)) << (d.descriptor ? d.descriptor : "null");

    int32_t time = 0;
    ASSERT_TRUE(ParseTimeBarTime("1480-06-01 08:30:00", time));
    // The year 1480 is not refused but comes out as 2023, with month, day and clock time kept.
    // Seconds of 60 or a month of 0 are refused.
    EXPECT_EQ("2023-06-01 08:30:00", Local(time, "%Y-%m-%d %H:%M:%S"));
    for (const char* refused : {"2024-01-01 23:59:60", "2024-00-10 10:00:00", "x"})
        EXPECT_FALSE(ParseTimeBarTime(refused, time)) << refused;
}

} // namespace
