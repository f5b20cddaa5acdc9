// The main window under Wine (Xvfb) with its 64 real panes: grid and custom
// layouts read back with GetWindowRect, paging, selection, one pane enlarged
// and restored, the server information and the display settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "LastError.h"
#include "MainWindowHost.h"
#include "PluginManager.h"
#include "RoutedMessages.h"
#include "TravenetStub.h"
#include "test_paths.h"

namespace {

// Used alone it is a document without a root element, which the server information test takes to
// clear the fields.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// RECT has no comparison operator, and as text a failed comparison prints the four edges.
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string Rect(int left, int top, int right, int bottom)
{
    return Text(RECT{left, top, right, bottom});
}

// Positions and lengths are fractions of the main window's client area. They are passed as text so
// that the parser sees exactly the digits written in a test. Optional elements such as zIndex or
// EditType go into extra.
std::string Window(int id, const char* x, const char* y, const char* width, const char* height,
                   const std::string& extra = "")
{
    return "<CustomWindow><id>" + std::to_string(id) + "</id><StartPos><x>" + x + "</x><y>" + y +
           "</y></StartPos><WHLength><width>" + width + "</width><height>" + height + "</height></WHLength>" + extra +
           "</CustomWindow>";
}

std::string CustomList(const std::string& windows)
{
    return kDecl + "<CustomWindowList>" + windows + "</CustomWindowList>";
}

RECT MonitorRect(HWND wnd)
{
    MONITORINFO info = {};
    // GetMonitorInfoA fails unless the size is filled in first.
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(wnd, MONITOR_DEFAULTTOPRIMARY), &info);
    // The whole monitor, not the work area, because a full-screen window covers the taskbar too.
    return info.rcMonitor;
}

class MainWindowTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use the window
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(host.created); }

    // Visible panes, in index order.
    std::vector<int> VisiblePanes() const
    {
        std::vector<int> shown;
        for (int i = 0; i < kPaneCount; ++i)
            if (host.IsPaneVisible(i))
                shown.push_back(i);
        return shown;
    }
    // The expected value for VisiblePanes when a layout fills the panes from index 0 without a
    // gap.
    static std::vector<int> FirstPanes(int count)
    {
        std::vector<int> panes;
        for (int i = 0; i < count; ++i)
            panes.push_back(i);
        return panes;
    }
    // Gives a list and not one index, so that a highlight left on a second pane shows up as a
    // failure.
    std::vector<int> SelectedPanes() const
    {
        std::vector<int> selected;
        for (int i = 0; i < kPaneCount; ++i)
            if (host.main.m_playWnd[i].IsSelected())
                selected.push_back(i);
        return selected;
    }

    MainWindowHost host{640, 480};
    // A reference into host, which therefore has to be declared first.
    MainWindowProbe& main = host.main;
};

TEST(MainWindowCreation, CreatesSixtyFourPanesInsideItsWindow)
{
    MainWindowHost host(320, 240);
    ASSERT_TRUE(host.created);
    for (int i = 0; i < kPaneCount; ++i) {
        ASSERT_TRUE(IsWindow(host.PaneHwnd(i))) << i;
        // All 64 panes exist from the start as children of the main window. Layouts show, hide and
        // move them instead of creating them.
        EXPECT_EQ(host.main.GetHwnd(), GetParent(host.PaneHwnd(i))) << i;
        EXPECT_EQ(i, host.main.m_playWnd[i].GetWndIndex());
        EXPECT_EQ(i == 0, host.IsPaneVisible(i)) << i; // the control starts with a 1 x 1 grid
    }
    EXPECT_EQ(Rect(0, 0, 320, 240), Text(host.PaneRect(0)));
    EXPECT_EQ(0, host.main.m_iSelectWnd);
    EXPECT_EQ(1, host.main.m_playWnd[0].IsSelected());
}

TEST(MainWindowCreation, NoPaneWithoutTheWindow)
{
    // No host is built here, so the test registers the class itself.
    ASSERT_EQ(1, RegisterPluginWindowClass());
    {
        MainWindowProbe main;
        // The parent handle names no window, so creating the main window fails. The panes must
        // then not be attempted, as they would have no parent.
        EXPECT_EQ(0, main.CreateWithPanes(nullptr, WS_CHILD, 0, 0, 100, 100, reinterpret_cast<HWND>(0x4321),
                                          MainWindowHost::kColours));
        for (int i = 0; i < kPaneCount; ++i)
            EXPECT_EQ(nullptr, main.m_playWnd[i].GetHwnd()) << i;
        EXPECT_EQ(nullptr, main.GetHwnd());
    }
    UnregisterPluginWindowClass();
}

TEST(MainWindowCreation, DestroyAndTheDestructorRemoveEveryWindow)
{
    // Declared outside the scope of the host, so that the handles can still be tested after the
    // destructor has run.
    std::vector<HWND> windows;
    {
        MainWindowHost host(200, 100);
        ASSERT_TRUE(host.created);
        windows.push_back(host.main.GetHwnd());
        for (int i = 0; i < kPaneCount; ++i)
            windows.push_back(host.PaneHwnd(i));
        EXPECT_EQ(1, host.main.Destroy());
        for (HWND w : windows)
            EXPECT_FALSE(IsWindow(w));
        windows.clear();
        // Created again and left to the destructor.
        ASSERT_EQ(1, host.main.CreateWithPanes(nullptr, WS_CHILD, 0, 0, 200, 100, host.parent.GetHwnd(),
                                               MainWindowHost::kColours));
        windows.push_back(host.main.GetHwnd());
        for (int i = 0; i < kPaneCount; ++i)
            windows.push_back(host.PaneHwnd(i));
    }
    for (HWND w : windows)
        EXPECT_FALSE(IsWindow(w));
}

// A cell is the client size divided by n and truncated, and half of the spare pixels, truncated
// too, goes before the first cell. Seven cells in 640 x 480 are 91 x 68 and leave 3 and 4 pixels,
// so the grid begins at 1, 2.
TEST_F(MainWindowTest, GridsFromOneByOneToEightByEight)
{
    struct Case {
        int n, width, height;
        int cellWidth, cellHeight, left, top; // left and top: the spare pixels' share before the first cell
    };
    const Case cases[] = {
        {1, 640, 480, 640, 480, 0, 0}, {2, 640, 480, 320, 240, 0, 0}, {3, 100, 90, 33, 30, 0, 0},
        {3, 101, 91, 33, 30, 1, 0},    {4, 643, 483, 160, 120, 1, 1}, {5, 640, 480, 128, 96, 0, 0},
        {6, 640, 480, 106, 80, 2, 0},  {7, 640, 480, 91, 68, 1, 2},   {8, 640, 480, 80, 60, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.n) + " in " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        host.Resize(c.width, c.height);
        // Moves the selection away from pane 0, so the check at the end shows that arranging a
        // grid brings it back.
        main.SelectWnd(5);
        main.ArrangeWindow(c.n);
        EXPECT_EQ(c.n, main.m_iSplitNum);
        EXPECT_EQ(FirstPanes(c.n * c.n), VisiblePanes());
        for (int i = 0; i < c.n * c.n; ++i) {
            // Panes run along the rows. In the 4 x 4 case pane 5 is in column 1, row 1, at 1 + 160
            // = 161 and 1 + 120 = 121.
            const int x = c.left + i % c.n * c.cellWidth, y = c.top + i / c.n * c.cellHeight;
            EXPECT_EQ(Rect(x, y, x + c.cellWidth, y + c.cellHeight), Text(host.PaneRect(i))) << "pane " << i;
        }
        EXPECT_EQ(std::vector<int>{0}, SelectedPanes());
    }
}

TEST_F(MainWindowTest, ResizingLaysTheGridOutAgainWithoutSelecting)
{
    main.ArrangeWindow(2);
    main.SelectWnd(3);
    host.Resize(400, 300);
    EXPECT_EQ(Rect(200, 150, 400, 300), Text(host.PaneRect(3)));
    // Unlike ArrangeWindow, a new size must leave the user's selection alone.
    EXPECT_EQ(3, main.m_iSelectWnd);
    EXPECT_EQ(std::vector<int>{3}, SelectedPanes());

    main.EnlargeWnd(1, 1); // a full-screen pane keeps the layout as it is
    host.Resize(200, 100);
    // Still the rectangle for 400 x 300. The layout follows again with the first resize after the
    // pane is restored.
    EXPECT_EQ(Rect(200, 150, 400, 300), Text(host.PaneRect(3)));
    main.RestoreWnd(1);
    host.Resize(300, 200);
    EXPECT_EQ(Rect(150, 100, 300, 200), Text(host.PaneRect(3)));
}

TEST_F(MainWindowTest, FullScreenMainWindowStaysOverTheMonitorWhenMoved)
{
    main.ArrangeWindow(2);
    ASSERT_EQ(1, main.EnterFullScreen());
    const RECT monitor = MonitorRect(main.GetHwnd());
    // Resizing the control would normally resize the main window with it. In full screen it must
    // put the window back over the monitor and give it the keyboard focus.
    host.Resize(300, 200); // the control follows its own size
    RECT r;
    GetWindowRect(main.GetHwnd(), &r);
    EXPECT_EQ(Text(monitor), Text(r));
    EXPECT_EQ(main.GetHwnd(), GetFocus());
    // Two cells leave at most one spare pixel, whose half truncates to 0, so pane 3 begins exactly
    // one cell in, even on a monitor with an odd size.
    const int cellWidth = (monitor.right - monitor.left) / 2, cellHeight = (monitor.bottom - monitor.top) / 2;
    EXPECT_EQ(Rect(cellWidth, cellHeight, 2 * cellWidth, 2 * cellHeight), Text(host.PaneRect(3)));
    main.ExitFullScreen();
}

// An invalid split switches the custom flag off and does nothing else: split, pages, current page
// and pane positions stay as the custom layout left them.
TEST_F(MainWindowTest, SplitsOutsideOneToEightOnlyLeaveTheCustomLayout)
{
    const std::string layout = CustomList(Window(1, "0.5", "0", "0.5", "0.5"));
    for (int n : {0, 9, -1, 64}) {
        SCOPED_TRACE(n);
        main.ArrangeCustomWindow(layout.c_str());
        ASSERT_EQ(1, main.m_bCustomLayout);
        // The custom layout has just set the page to 0, and a valid split would do so again. A
        // value of 1 shows that the invalid one does not.
        main.m_iCurPage = 1;
        main.ArrangeWindow(n);
        EXPECT_EQ(0, main.m_bCustomLayout);
        EXPECT_EQ(1, main.m_iSplitNum);
        EXPECT_EQ(1, main.m_iPageNum);
        EXPECT_EQ(1, main.m_iCurPage);
        EXPECT_EQ(Rect(320, 0, 640, 240), Text(host.PaneRect(0))); // not laid out again
    }
}

// The number of windows decides how many panes are shown, and the id decides which window each
// pane takes. With ids 5 and 2 two panes are shown: pane 1 takes id 2, and pane 0 finds no id 1
// and gets an empty rectangle.
TEST_F(MainWindowTest, CustomLayoutsPlacePaneIOnWindowIdIPlusOne)
{
    struct Case {
        const char* label;
        std::string windows;
        std::vector<std::string> rects; // panes 0, 1, ...; the others hidden
    };
    const Case cases[] = {
        {"three windows",
         Window(1, "0", "0", "0.5", "0.5") + Window(2, "0.5", "0", "0.5", "0.5") +
             Window(3, "0.25", "0.5", "0.5", "0.5"),
         {Rect(0, 0, 320, 240), Rect(320, 0, 640, 240), Rect(160, 240, 480, 480)}},
        {"fractions truncated", Window(1, "0.3333", "0.6667", "0.3333", "0.3333"), {Rect(213, 320, 426, 479)}},
        {"ids that leave a gap",
         Window(5, "0", "0", "1", "1") + Window(2, "0.5", "0.5", "0.5", "0.5"),
         {Rect(0, 0, 0, 0), Rect(320, 240, 640, 480)}},
        {"no windows", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Pane 7 is selected beforehand to show that a custom layout moves the selection to pane
        // 0, even when it has no windows.
        main.SelectWnd(7);
        main.ArrangeCustomWindow(CustomList(c.windows).c_str());
        EXPECT_EQ(1, main.m_iSplitNum);
        EXPECT_EQ(1, main.m_iPageNum);
        EXPECT_EQ(0, main.m_iCurPage);
        EXPECT_EQ(FirstPanes(int(c.rects.size())), VisiblePanes());
        for (size_t i = 0; i < c.rects.size(); ++i)
            EXPECT_EQ(c.rects[i], Text(host.PaneRect(int(i)))) << "pane " << i;
        EXPECT_EQ(0, main.m_iSelectWnd);
    }
}

TEST_F(MainWindowTest, CustomLayoutHandsTheZIndexToTheZOrder)
{
    // zIndex 0 puts a pane on top; the default 1 puts it at the bottom, in pane order.
    main.ArrangeCustomWindow(CustomList(Window(1, "0", "0", "1", "1") + Window(2, "0", "0", "1", "1") +
                                        Window(3, "0", "0", "1", "1", "<zIndex>0</zIndex>"))
                                 .c_str());
    std::vector<HWND> order;
    // Walks the children from the top of the z-order to the bottom, so a position in the list is a
    // depth.
    for (HWND w = GetWindow(main.GetHwnd(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        order.push_back(w);
    // Gives -1 for a pane that is not a child, which matches none of the expected positions.
    const auto position = [&](int pane) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == host.PaneHwnd(pane))
                return int(i);
        return -1;
    };
    EXPECT_EQ(0, position(2));
    // Panes 0 and 1 were each sent to the bottom in turn, so the later one lies lowest and pane 0
    // just above it.
    EXPECT_EQ(kPaneCount - 2, position(0));
    EXPECT_EQ(kPaneCount - 1, position(1));
}

TEST_F(MainWindowTest, MoreCustomWindowsThanPanesUseTheSixtyFourPanes)
{
    std::string windows;
    // Window 64, the last one with a pane, gets a place of its own. Pane 63 at that place proves
    // that the limit is not one too low.
    for (int id = 1; id <= 70; ++id)
        windows += id == 64 ? Window(id, "0.5", "0.5", "0.5", "0.5") : Window(id, "0", "0", "0.25", "0.25");
    main.ArrangeCustomWindow(CustomList(windows).c_str());
    // The list keeps all 70 windows, so code that goes through it has to stop at the number of
    // panes itself.
    EXPECT_EQ(70, main.m_customWndList.GetCount());
    EXPECT_EQ(FirstPanes(kPaneCount), VisiblePanes());
    EXPECT_EQ(Rect(320, 240, 640, 480), Text(host.PaneRect(63)));
    EXPECT_EQ(Rect(0, 0, 160, 120), Text(host.PaneRect(62)));

    // Restoring and resizing go through the windows again, and both must keep to the 64 panes too.
    main.EnlargeWnd(10, 0);
    main.RestoreWnd(10);
    EXPECT_EQ(FirstPanes(kPaneCount), VisiblePanes());
    host.Resize(320, 240);
    EXPECT_EQ(Rect(160, 120, 320, 240), Text(host.PaneRect(63)));
}

TEST_F(MainWindowTest, RefusedCustomWindowListsKeepThePreviousWindows)
{
    struct Case {
        const char* label;
        std::string text;
        int error;
    };
    const Case cases[] = {
        {"does not parse", kDecl + "<CustomWindowList><CustomWindow><id>1</id>", PLUGIN_ERR_XML_PARSE},
        {"unknown entity", CustomList("<CustomWindow><id>&bad;</id></CustomWindow>"), PLUGIN_ERR_XML_PARSE},
        {"another root", kDecl + "<WindowList>" + Window(1, "0", "0", "1", "1") + "</WindowList>",
         PLUGIN_ERR_XML_ELEMENT},
    };
    const std::string good = CustomList(Window(1, "0", "0", "0.5", "1") + Window(2, "0.5", "0", "0.5", "1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        main.ArrangeCustomWindow(good.c_str());
        // The selection is back on pane 0 after the refused list, so the layout did run again,
        // with the windows kept from before.
        main.SelectWnd(1);
        SetPluginLastError(0);
        main.ArrangeCustomWindow(c.text.c_str());
        EXPECT_EQ(c.error, GetPluginLastError());
        EXPECT_EQ(1, main.m_bCustomLayout);
        EXPECT_EQ(FirstPanes(2), VisiblePanes());
        EXPECT_EQ(Rect(320, 0, 640, 480), Text(host.PaneRect(1)));
        EXPECT_EQ(0, main.m_iSelectWnd);
    }
}

// A drag moves a window when it has EditType 1 and its new place lies inside the client area. The
// move is stored as fractions, so steps are chosen that come back as whole pixels.
TEST_F(MainWindowTest, DraggingAMovableCustomWindowMovesItsPane)
{
    main.ArrangeCustomWindow(CustomList(Window(1, "0.25", "0.25", "0.5", "0.5", "<EditType>1</EditType>") +
                                        Window(2, "0", "0", "0.25", "0.25") +
                                        Window(3, "0.5", "0", "0.5", "0.25", "<EditType>1</EditType>"))
                                 .c_str());
    // A captured mouse move inside the pane is its last move step.
    const auto drag = [&](int pane, int dx, int dy) {
        SendMessageA(host.PaneHwnd(pane), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
        SendMessageA(host.PaneHwnd(pane), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10 + dx, 10 + dy));
        SendMessageA(host.PaneHwnd(pane), WM_LBUTTONUP, 0, MAKELPARAM(10 + dx, 10 + dy));
        main.OnCustomWndDrag(pane);
    };
    drag(0, 20, 15); // 20 / 640 and 15 / 480: exact fractions
    // The window began at 160, 120 with 320 x 240, so 20 and 15 are added to every edge.
    EXPECT_EQ(Rect(180, 135, 500, 375), Text(host.PaneRect(0)));
    EXPECT_EQ(0, main.m_iSelectWnd);
    drag(1, 20, 15); // fixed
    EXPECT_EQ(Rect(0, 0, 160, 120), Text(host.PaneRect(1)));
    // Pane 0 was selected already, so a drag of a fixed window neither moves nor selects it.
    EXPECT_EQ(0, main.m_iSelectWnd);
    drag(2, 20, 15); // its right edge would leave the client area
    // Moved, it would reach 340 + 320 = 660, past 640. The whole move is dropped, the downward
    // part included, yet the pane becomes the selected one.
    EXPECT_EQ(Rect(320, 0, 640, 120), Text(host.PaneRect(2)));
    EXPECT_EQ(2, main.m_iSelectWnd);

    main.ArrangeWindow(2); // only in the custom layout
    drag(0, 20, 15);
    EXPECT_EQ(Rect(0, 0, 320, 240), Text(host.PaneRect(0)));
}

// The page count is the channel count divided by the panes of the grid, rounded up: 20 channels on
// 9 panes need 3 pages, 64 on 64 need 1, and 65 need 2. Without channels there are 0 pages.
TEST_F(MainWindowTest, ServerInformationAndPageCount)
{
    const std::string longIp(2000, '1');
    struct Case {
        const char* label;
        std::string text;
        int n;
        std::string ip;
        int port, total, analog, pages;
        std::string authorization;
    };
    const Case cases[] = {
        {"every element",
         kDecl + "<ServerInfo><IP>10.1.2.3</IP><RTSPPort>8554</RTSPPort><TotalChannelNum>20</TotalChannelNum>"
                 "<AnalogChannelNum>4</AnalogChannelNum><Authorization>Basic YWJj</Authorization></ServerInfo>",
         3, "10.1.2.3", 8554, 20, 4, 3, "Basic YWJj"},
        {"pages exactly full", kDecl + "<ServerInfo><TotalChannelNum>64</TotalChannelNum></ServerInfo>", 8, "", 0, 64,
         0, 1, ""},
        {"one channel more", kDecl + "<ServerInfo><TotalChannelNum>65</TotalChannelNum></ServerInfo>", 8, "", 0, 65, 0,
         2, ""},
        {"port cut to 16 bits", kDecl + "<ServerInfo><RTSPPort>70000</RTSPPort></ServerInfo>", 1, "", 4464, 0, 0, 0,
         ""},
        {"missing elements", kDecl + "<ServerInfo><IP>h</IP></ServerInfo>", 2, "h", 0, 0, 0, 0, ""},
        {"text cut to the reading buffer", kDecl + "<ServerInfo><IP>" + longIp + "</IP></ServerInfo>", 1,
         longIp.substr(0, 1023), 0, 0, 0, 0, ""},
        {"missing end tag still read", kDecl + "<ServerInfo><IP>9.9.9.9</IP>", 1, "9.9.9.9", 0, 0, 0, 0, ""},
        {"does not parse", kDecl + "<ServerInfo><IP>1</IP2></ServerInfo>", 1, "", 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        main.ArrangeWindow(c.n);
        // Elements missing from a row must come out as empty or 0, which would not show if the
        // values of the previous row were still there.
        main.SetServerInfo(kDecl.c_str()); // clears everything
        // Any page but 0 will do here: new server information has to set it back.
        main.m_iCurPage = 2;
        main.SetServerInfo(c.text.c_str());
        EXPECT_EQ(c.ip, main.m_strIP);
        EXPECT_EQ(c.port, main.m_wRTSPPort);
        EXPECT_EQ(c.total, main.m_iTotalChannelNum);
        EXPECT_EQ(c.analog, main.m_iAnalogChannelNum);
        EXPECT_EQ(c.authorization, main.m_strAuthorization);
        EXPECT_EQ(c.pages, main.m_iPageNum);
        EXPECT_EQ(0, main.m_iCurPage);
    }
    // A new split recomputes the pages: 20 channels in 2 x 2 panes.
    main.SetServerInfo(cases[0].text.c_str());
    main.m_iCurPage = 3;
    main.ArrangeWindow(2);
    // 20 channels on 4 panes make 5 pages. The current page goes back to 0 because page 3 meant
    // other channels in the old grid.
    EXPECT_EQ(5, main.m_iPageNum);
    EXPECT_EQ(0, main.m_iCurPage);
}

TEST_F(MainWindowTest, SelectionMovesAndClears)
{
    main.ArrangeWindow(3);
    struct Case {
        int index;
        std::vector<int> selected;
    };
    // An index without a pane clears the highlight, but it is stored as given, so m_iSelectWnd can
    // hold -1 or 64 and needs a range check before it is used as a pane index.
    const Case cases[] = {{5, {5}}, {8, {8}}, {-1, {}}, {2, {2}}, {64, {}}, {0, {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        main.SelectWnd(c.index);
        EXPECT_EQ(c.index, main.m_iSelectWnd);
        EXPECT_EQ(c.selected, SelectedPanes());
    }
}

TEST_F(MainWindowTest, SelectionHighlightIsDrawnAndRemoved)
{
    main.ArrangeWindow(2);
    // Reads the corner pixel, which belongs to the border. The colour has to be on the window by
    // the time SelectWnd returns, as the pixel is read straight after it.
    const auto borderPixel = [&](int pane) {
        HDC dc = GetDC(host.PaneHwnd(pane));
        const COLORREF colour = GetPixel(dc, 0, 0);
        ReleaseDC(host.PaneHwnd(pane), dc);
        return colour;
    };
    main.SelectWnd(3);
    EXPECT_EQ(COLORREF(MainWindowHost::kColours[COLOUR_PANE_SELECTED_BORDER]), borderPixel(3));
    main.SelectWnd(-1);
    EXPECT_EQ(COLORREF(MainWindowHost::kColours[COLOUR_PANE_BORDER]), borderPixel(3));
}

TEST_F(MainWindowTest, EnlargedPaneAloneAndRestored)
{
    main.ArrangeWindow(2);
    // The second argument chooses the size: 0 fills the main window, 1 covers the monitor.
    main.EnlargeWnd(1, 0);
    EXPECT_EQ(Rect(0, 0, 640, 480), Text(host.PaneRect(1)));
    EXPECT_EQ(std::vector<int>{1}, VisiblePanes());
    EXPECT_EQ(1, main.m_iEnlargedWnd);
    // A marker: enlarging hides the other panes, so pane 0 would vanish again if the second call
    // did its work twice.
    host.main.m_playWnd[0].Show();
    main.EnlargeWnd(1, 0); // already filling: nothing more
    EXPECT_EQ((std::vector<int>{0, 1}), VisiblePanes());

    main.RestoreWnd(1);
    EXPECT_EQ(Rect(320, 0, 640, 240), Text(host.PaneRect(1)));
    EXPECT_EQ(FirstPanes(4), VisiblePanes());
    EXPECT_EQ(-1, main.m_iEnlargedWnd);

    main.EnlargeWnd(2, 1);
    RECT r;
    // Read in screen coordinates, as the monitor's rectangle is, while PaneRect is compared with
    // positions inside the main window.
    GetWindowRect(host.PaneHwnd(2), &r);
    const RECT monitor = MonitorRect(host.PaneHwnd(2));
    EXPECT_EQ(Text(monitor), Text(r));
    EXPECT_EQ(std::vector<int>{2}, VisiblePanes());
    // With one pane enlarged, Escape restores that pane.
    main.OnEscKey(VK_ESCAPE);
    EXPECT_EQ(0, main.m_playWnd[2].IsFullScreen());
    EXPECT_EQ(Rect(0, 240, 320, 480), Text(host.PaneRect(2)));
    EXPECT_EQ(FirstPanes(4), VisiblePanes());

    for (int index : {-1, 64}) { // nothing happens for an invalid index
        main.EnlargeWnd(index, 1);
        main.RestoreWnd(index);
        main.OnWndDblClk(index);
    }
    EXPECT_EQ(FirstPanes(4), VisiblePanes());
    EXPECT_EQ(-1, main.m_iEnlargedWnd);
}

// A double click gives the pane the largest size still open to it. In an ordinary main window it
// goes full screen; when the main window already covers the monitor it fills that window; and when
// it is the one pane there, nothing changes. A second click restores the grid.
TEST_F(MainWindowTest, DoubleClicksEnlargeAndRestore)
{
    struct Step {
        int pane;
        int fullScreen, fillParent; // the pane's state afterwards
        std::vector<int> visible;
    };
    struct Case {
        const char* label;
        int n;
        bool mainFullScreen;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"main window in place", 2, false, {{1, 1, 0, {1}}, {1, 0, 0, {0, 1, 2, 3}}}},
        {"main window full screen", 2, true, {{3, 0, 1, {3}}, {3, 0, 0, {0, 1, 2, 3}}}},
        {"main window full screen with one pane", 1, true, {{0, 0, 0, {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        main.ArrangeWindow(c.n);
        if (c.mainFullScreen) {
            ASSERT_EQ(1, main.EnterFullScreen());
        }
        for (const Step& s : c.steps) {
            main.OnWndDblClk(s.pane);
            EXPECT_EQ(s.fullScreen, main.m_playWnd[s.pane].IsFullScreen());
            EXPECT_EQ(s.fillParent, main.m_playWnd[s.pane].IsFillParent());
            EXPECT_EQ(s.visible, VisiblePanes());
        }
        if (c.mainFullScreen) {
            main.OnEscKey(VK_ESCAPE); // no pane alone: the main window leaves full screen
            EXPECT_EQ(0, main.IsFullScreen());
        }
    }
}

// A pane showing the zero channel needs three double clicks for a full turn. The first sets the
// enlarged mark and leaves the size alone, the second takes the pane to full screen, and the third
// restores it and clears the mark.
TEST_F(MainWindowTest, ZeroChannelDoubleClicksTurnTheEnlargedState)
{
    main.ArrangeWindow(2);
    CPlayWindow& pane = main.m_playWnd[1];
    pane.SetZeroChanInfo(1, 0);
    struct Step {
        int enlarged, fullScreen; // afterwards
    };
    const Step steps[] = {{1, 0}, {1, 1}, {0, 0}}; // marked, enlarged by the plug-in, restored
    for (const Step& s : steps) {
        main.OnWndDblClk(1);
        int play = 0, enlarged = 0;
        pane.GetZeroChanInfo(play, enlarged);
        EXPECT_EQ(1, play);
        EXPECT_EQ(s.enlarged, enlarged);
        EXPECT_EQ(s.fullScreen, pane.IsFullScreen());
    }
    EXPECT_EQ(FirstPanes(4), VisiblePanes());

    // The restore called directly must do both parts at once: clear the mark and bring the pane
    // back from full screen.
    pane.SetZeroChanInfo(1, 1);
    main.EnlargeWnd(1, 1);
    main.OnZeroChanRestore(1);
    int play = 0, enlarged = 0;
    pane.GetZeroChanInfo(play, enlarged);
    EXPECT_EQ(0, enlarged);
    EXPECT_EQ(0, pane.IsFullScreen());
    EXPECT_EQ(FirstPanes(4), VisiblePanes());
}

TEST_F(MainWindowTest, FishEyeRestoreShowsTheFishEyePanes)
{
    main.ArrangeWindow(2);
    // Enlarged before the fish-eye fields are set, so that the restore alone runs under them.
    main.EnlargeWnd(0, 1);
    main.m_iCorrectionType = 1;
    main.m_iSplitNum = 3; // three fish-eye panes
    main.OnWndDblClk(0);
    EXPECT_EQ(0, main.m_playWnd[0].IsFullScreen());
    // With a correction type set, the split number counts panes. Taken as a grid it would have
    // shown 3 * 3 = 9.
    EXPECT_EQ(FirstPanes(3), VisiblePanes());
    EXPECT_EQ(-1, main.m_iEnlargedWnd);
}

TEST_F(MainWindowTest, DisplaySettingsReachEveryPane)
{
    EXPECT_EQ(0, main.SetPlayModeType(6));
    for (int i = 0; i < kPaneCount; ++i)
        EXPECT_EQ(6, main.m_playWnd[i].GetPlayModeType()) << i;

    struct Case {
        const char* label;
        int result, expected;
    };
    // The calls run while the table is being filled, from top to bottom, and the loop afterwards
    // compares the stored results.
    const Case cases[] = {
        {"display mode of one pane", main.SetPlayWndMode(3, 2), 0},
        {"display mode of all panes", main.SetPlayWndMode(64, 2), 0},
        {"display mode of no pane", main.SetPlayWndMode(65, 2), 0},
        {"picture size of a pane", main.SetOriginResolution(0, 704, 576), 0},
        {"picture size of index 64", main.SetOriginResolution(64, 704, 576), -1},
        {"picture size of index -1", main.SetOriginResolution(-1, 704, 576), -1},
        {"fill colour", main.SetPlayWndFillBkColor(255, 0, 255), 0},
        {"fill colour blue 256", main.SetPlayWndFillBkColor(0, 0, 256), -1},
        {"fill colour red -1", main.SetPlayWndFillBkColor(-1, 0, 0), -1},
        {"full screen allowed", main.SetCanFullScreen(1), 0},
        {"full screen flag 2", main.SetCanFullScreen(2), -1},
        {"border", main.SetNeedBorder(5), 0},
        {"secure transport", main.SetIsHttps(1), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.result) << c.label;
    }
    EXPECT_EQ(1, main.GetIsHttps());
}

// The stand-in streaming library loaded, as the control has it.
class MainWindowStreamTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_EQ(0, GetPluginManager()->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
    }
    void TearDown() override { GetPluginManager()->GetTravenetDso().FiniLib(); }

    // The journal's stop calls, oldest first.
    std::vector<std::string> Stops()
    {
        std::vector<char> text(size_t(stub.Journal(nullptr, 0)) + 1);
        stub.Journal(text.data(), int32_t(text.size()));
        std::vector<std::string> stops;
        const std::string journal = text.data();
        size_t start = 0;
        for (size_t end; (end = journal.find('\n', start)) != std::string::npos; start = end + 1)
            if (journal.compare(start, 4, "Stop") == 0)
                stops.push_back(journal.substr(start, end - start));
        return stops;
    }

    TravenetStubControl stub;
};

// The higher pane is started first, so the order of the handles differs from the order of the
// panes and a handle cannot be mistaken for an index.
TEST_F(MainWindowStreamTest, PlayHandlesLeadToTheirPanes)
{
    ASSERT_EQ(0, main.m_playWnd[9].StartRealPlay("10.0.0.5", 554, "auth", 2));
    ASSERT_EQ(0, main.m_playWnd[3].StartRealPlay("10.0.0.5", 554, "auth", 1));
    const int32_t play3 = main.m_playWnd[3].GetPlayID(), play9 = main.m_playWnd[9].GetPlayID();
    EXPECT_EQ(3, main.GetWndIndexByPlayID(play3));
    EXPECT_EQ(9, main.GetWndIndexByPlayID(play9));
    // The sum plus one is larger than either handle, so it belongs to no pane.
    EXPECT_EQ(-1, main.GetWndIndexByPlayID(play3 + play9 + 1));
}

TEST_F(MainWindowStreamTest, TheManualCaptureChannelStopsAfterItsPictureAndAtItsEnd)
{
    for (WPARAM code : {WPARAM(PLUGIN_MSG_MANUAL_TRAFFIC), WPARAM(PLUGIN_MSG_MANUAL_CAPTURE)}) {
        SCOPED_TRACE(code);
        // Both channels are open under different handles. The event must stop the manual one, 21,
        // and leave 20 running.
        main.m_iAlarmChanHandle = 20;
        main.m_iManualCapHandle = 21;
        stub.Reset();
        // Routed as the plugin manager routes them: with a copy of the channel's data.
        SendMessageA(main.GetHwnd(), WM_PLUGIN_TRAVENET_EVENT, code,
                     reinterpret_cast<LPARAM>(new uint8_t[TRAFFIC_RECORD_BYTES]()));
        EXPECT_EQ(std::vector<std::string>{"StopAlarmChan(21)"}, Stops());
        EXPECT_EQ(-1, main.GetManualCapHandle());
        EXPECT_EQ(20, main.GetAlarmChanHandle());
        // The handle is -1 by now, so a second event, here without data, must not stop anything
        // again.
        SendMessageA(main.GetHwnd(), WM_PLUGIN_TRAVENET_EVENT, code, 0); // a late one: stopped already
        EXPECT_EQ(1u, Stops().size());
    }
}

TEST_F(MainWindowStreamTest, DestructionStopsWhateverStillRuns)
{
    struct Case {
        int correctionType;
        bool listenerStopped;
    };
    // The fish-eye listener is stopped for correction type 0 and not for -1 or 1, although its
    // handle is set in all three rows.
    for (const Case c : {Case{-1, false}, Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.correctionType);
        MainWindowHost other(320, 240);
        ASSERT_TRUE(other.created);
        MainWindowProbe& m = other.main;
        ASSERT_EQ(0, m.m_playWnd[5].StartRealPlay("10.0.0.5", 554, "auth", 1));
        // Pane 63 is the last one, which shows that the stopping loop reaches the end of the
        // panes.
        ASSERT_EQ(0, m.m_playWnd[63].StartRealPlay("10.0.0.5", 554, "auth", 2));
        const std::string play5 = std::to_string(m.m_playWnd[5].GetPlayID());
        const std::string play63 = std::to_string(m.m_playWnd[63].GetPlayID());
        m.m_iCorrectionType = c.correctionType;
        // Made-up handles written straight into the fields. They are all different, so each
        // journal line names the field it came from.
        m.m_iFishListenerHandle = 10;
        m.m_iAsynUploadHandle = 11;
        m.m_iUpgradeHandle = 12;
        m.m_iVoiceTalkHandle = 13;
        // The -1 in the middle marks an entry without a download. It must be passed over without
        // ending the loop, so 15 is still stopped.
        m.m_downloadList = {14, -1, 15};
        m.m_iAlarmChanHandle = 16;
        m.m_iManualCapHandle = 17;
        // Clears the starts from the journal, so what follows is the work of Destroy alone.
        stub.Reset();
        EXPECT_EQ(1, m.Destroy());
        // The order is part of the check: the panes by index, then upload, upgrade, voice talk,
        // downloads and the two alarm channels. A stopped listener comes before all of these.
        std::vector<std::string> expected = {"Stop(" + play5 + ")", "Stop(" + play63 + ")", "StopAsynUpload(11)",
                                             "StopUpgrade(12)",     "StopVoiceTalk(13)",    "StopDownload(14)",
                                             "StopDownload(15)",    "StopAlarmChan(16)",    "StopAlarmChan(17)"};
        if (c.listenerStopped)
            expected.insert(expected.begin(), "StopFishListener(10)");
        EXPECT_EQ(expected, Stops());
        // Handles back at -1 and an empty list keep the destructor, which still runs after
        // Destroy, from stopping them a second time.
        EXPECT_EQ(-1, m.GetVoiceTalkHandle());
        EXPECT_EQ(-1, m.GetAlarmChanHandle());
        EXPECT_EQ(-1, m.GetManualCapHandle());
        EXPECT_TRUE(m.m_downloadList.empty());
    }
}

} // namespace
