// The window base under Wine (Xvfb): the shared window class, the routing of
// real window messages to the virtual handlers, full screen and fill parent.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "PluginWindow.h"

namespace {

// Records every handler call as one line.
class RecordingWindow : public CPluginWindow {
public:
    std::vector<std::string> calls;
    // A stock brush belongs to the system and needs no deleting. Its handle is also the value
    // expected back from WM_CTLCOLORSTATIC.
    HBRUSH brush = reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));

    RecordingWindow() { m_hStaticBrush = brush; }
    // Destroying the window here, while this part of the object still exists, lets OnDestroy reach
    // the override and write to the call list. In the base destructor the virtual call would no
    // longer come here.
    ~RecordingWindow() override { Destroy(); }

    void OnCreate() override { calls.push_back("create"); }
    void OnDestroy() override { calls.push_back("destroy"); }
    void OnLButtonDown(UINT k, POINT& p) override { Add("ldown", k, p); }
    void OnLButtonDblClk(UINT k, POINT& p) override { Add("ldbl", k, p); }
    void OnRButtonUp(UINT k, POINT& p) override { Add("rup", k, p); }
    void OnMouseMove(UINT k, POINT& p) override { Add("move", k, p); }
    void OnLButtonUp(UINT k, POINT& p) override { Add("lup", k, p); }
    void OnMouseWheel(UINT k, int delta, POINT& p) override
    {
        calls.push_back("wheel " + std::to_string(k) + " " + std::to_string(delta) + " " + Point(p));
    }
    void OnTimer(UINT_PTR id) override { calls.push_back("timer " + std::to_string(id)); }
    void OnSize(UINT type, int w, int h) override
    {
        calls.push_back("size " + std::to_string(type) + " " + std::to_string(w) + " " + std::to_string(h));
    }
    void OnKeyDown(UINT key, UINT repeat, UINT data) override
    {
        calls.push_back("key " + std::to_string(key) + " " + std::to_string(repeat) + " " + std::to_string(data));
    }
    void OnSubWndEvent(WPARAM w, LPARAM l) override { calls.push_back("sub " + Pair(w, l)); }
    void OnTravenetEvent(WPARAM w, LPARAM l) override { calls.push_back("travenet " + Pair(w, l)); }
    void OnPaint() override { calls.push_back("paint"); }

private:
    static std::string Point(const POINT& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    // The casts to long make -1 print as -1 and give both arguments the same signed form.
    static std::string Pair(WPARAM w, LPARAM l) { return std::to_string(long(w)) + " " + std::to_string(long(l)); }
    void Add(const char* name, UINT k, const POINT& p)
    {
        calls.push_back(std::string(name) + " " + std::to_string(k) + " " + Point(p));
    }
};

RECT RectIn(HWND wnd, HWND parent)
{
    RECT r;
    GetWindowRect(wnd, &r);
    // The rectangle is passed as two points and moved from screen to parent client coordinates, so
    // it can be compared with the position given to Create.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class WindowBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The class must exist before a window can be created from it. ASSERT ends SetUp on
        // failure, and the test body is then skipped.
        ASSERT_EQ(1, RegisterPluginWindowClass());
        ASSERT_EQ(1, parent.Create("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr));
        ASSERT_EQ(1, child.Create("child", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 10, 20, 200, 100,
                                  parent.GetHwnd()));
    }
    void TearDown() override
    {
        // The windows go before the class, because Windows refuses to unregister a class that
        // still has windows. Some tests have already destroyed them, so Destroy also runs on
        // objects without a window.
        child.Destroy();
        parent.Destroy();
        UnregisterPluginWindowClass();
    }
    // Members are destroyed in reverse order, so the child goes before its parent.
    RecordingWindow parent, child;
};

TEST(WindowClass, RegisteredOnceAndCounted)
{
    WNDCLASSA info;
    ASSERT_EQ(1, RegisterPluginWindowClass());
    // The count is now two. The first release leaves the class in place, the second removes it,
    // and a further one must not disturb the count.
    ASSERT_EQ(1, RegisterPluginWindowClass());
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kPluginWindowClass, &info));
    // CS_DBLCLKS matters for input: without it Windows sends no double-click messages to windows
    // of this class.
    EXPECT_EQ(UINT(CS_NOCLOSE | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW), info.style);
    UnregisterPluginWindowClass();
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kPluginWindowClass, &info));
    UnregisterPluginWindowClass();
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kPluginWindowClass, &info));
    UnregisterPluginWindowClass(); // nothing left to release
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kPluginWindowClass, &info));
}

TEST_F(WindowBaseTest, MessagesReachTheirHandlers)
{
    EXPECT_EQ(parent.GetHwnd(), child.GetParentHwnd());
    // Calling front() on an empty list is undefined, so this must stop the test first.
    ASSERT_FALSE(child.calls.empty());
    EXPECT_EQ("create", child.calls.front());
    // Creating the window has already produced calls, which would upset the counts below.
    child.calls.clear();
    HWND w = child.GetHwnd();
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* expected;
    };
    // Positions are signed, so the low word of MAKELPARAM(-5, 7) arrives as -5. The key state
    // arrives as 0 even when the message carries MK_LBUTTON or MK_SHIFT. The wheel delta is
    // expected as an unsigned word: -120 becomes 65536 - 120 = 65416. For WM_KEYDOWN, 0x401E0003
    // splits into repeat count 3 and high word 0x401E, which is 16414.
    const Case cases[] = {
        {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 7), "ldown 0 5,7"},
        {WM_LBUTTONUP, 0, MAKELPARAM(-5, 7), "lup 0 -5,7"}, // captured, left of the window
        {WM_LBUTTONDBLCLK, 0, MAKELPARAM(1, 2), "ldbl 0 1,2"},
        {WM_RBUTTONUP, 0, MAKELPARAM(3, 4), "rup 0 3,4"},
        {WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(9, -1), "move 0 9,-1"},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(300, 400), "wheel 0 65416 300,400"},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(-1600, -20), "wheel 0 120 -1600,-20"},
        {WM_TIMER, 17, 0, "timer 17"},
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 240), "size 0 320 240"},
        {WM_KEYDOWN, 'A', 0x401E0003, "key 65 3 16414"},
        {WM_PLUGIN_SUBWND_EVENT, 4, 12, "sub 4 12"},
        {WM_PLUGIN_TRAVENET_EVENT, 1001, -1, "travenet 1001 -1"},
    };
    for (const Case& c : cases) {
        child.calls.clear();
        // SendMessage to a window of the same thread calls its procedure directly, so the handler
        // has finished on return and no message loop is needed.
        SendMessageA(w, c.message, c.wParam, c.lParam);
        // Exactly one call shows that the message reached no second handler, and it also makes
        // reading element 0 valid.
        ASSERT_EQ(1u, child.calls.size()) << c.expected;
        EXPECT_EQ(c.expected, child.calls[0]);
    }
    EXPECT_EQ(reinterpret_cast<LRESULT>(child.brush), SendMessageA(w, WM_CTLCOLORSTATIC, 0, 0));

    child.calls.clear();
    EXPECT_EQ(1, child.Destroy());
    EXPECT_EQ(nullptr, child.GetHwnd());
    EXPECT_EQ(std::vector<std::string>{"destroy"}, child.calls);
}

TEST_F(WindowBaseTest, WindowWithoutObjectGetsTheDefaultProcedure)
{
    // The null last argument means that no object is attached, as happens when a window of this
    // class is made without Create. The procedure must cope with that for both standard and plugin
    // messages.
    HWND bare = CreateWindowExA(0, kPluginWindowClass, "bare", WS_CHILD, 0, 0, 10, 10, parent.GetHwnd(), nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(nullptr, bare);
    SendMessageA(bare, WM_LBUTTONDOWN, 0, 0);
    SendMessageA(bare, WM_PLUGIN_SUBWND_EVENT, 1, 2);
    // A different result shows that no object's brush was used.
    EXPECT_NE(reinterpret_cast<LRESULT>(child.brush), SendMessageA(bare, WM_CTLCOLORSTATIC, 0, 0));
    DestroyWindow(bare);
}

TEST_F(WindowBaseTest, FullScreenCoversTheMonitorAndComesBack)
{
    HWND w = child.GetHwnd();
    ASSERT_EQ(1, child.EnterFullScreen());
    EXPECT_EQ(1, child.IsFullScreen());
    MONITORINFO info = {};
    // GetMonitorInfo fails unless the size is filled in first.
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &info);
    RECT r;
    GetWindowRect(w, &r);
    // rcMonitor is the whole screen, not the work area, so the taskbar is covered too.
    EXPECT_TRUE(EqualRect(&r, &info.rcMonitor));
    // For a popup GetParent returns the owner, so null means the window has neither parent nor
    // owner.
    EXPECT_EQ(nullptr, GetParent(w));
    const DWORD style = DWORD(GetWindowLongA(w, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_TRUE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Saving the placement again here would replace the original one with the full-screen
    // rectangle, and the checks after ExitFullScreen would fail.
    EXPECT_EQ(0, child.EnterFullScreen()); // a second call changes nothing

    EXPECT_EQ(1, child.ExitFullScreen());
    EXPECT_EQ(0, child.IsFullScreen());
    EXPECT_EQ(parent.GetHwnd(), GetParent(w));
    // The number is WS_CHILD 0x40000000 plus WS_CLIPSIBLINGS 0x04000000 plus WS_CLIPCHILDREN
    // 0x02000000, the styles the child was created with. WS_VISIBLE is masked out of the
    // comparison.
    EXPECT_EQ(DWORD(0x46000000), DWORD(GetWindowLongA(w, GWL_STYLE)) & ~DWORD(WS_VISIBLE));
    EXPECT_FALSE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    const RECT back = RectIn(w, parent.GetHwnd());
    // Left 10 plus width 200 is 210, and top 20 plus height 100 is 120.
    const RECT expected = {10, 20, 210, 120};
    EXPECT_TRUE(EqualRect(&back, &expected)) << back.left << "," << back.top << "," << back.right << "," << back.bottom;
}

TEST_F(WindowBaseTest, FillParentTakesTheParentsClientArea)
{
    HWND w = child.GetHwnd();
    ASSERT_EQ(1, child.FillParent());
    EXPECT_EQ(0, child.FillParent());
    RECT client, r = RectIn(w, parent.GetHwnd());
    // A client rectangle starts at 0,0 and RectIn measures from the same corner, so the two can be
    // compared directly.
    GetClientRect(parent.GetHwnd(), &client);
    EXPECT_TRUE(EqualRect(&r, &client));
    // The same call leaves both modes: it also ends fill parent and restores the earlier
    // placement.
    EXPECT_EQ(1, child.ExitFullScreen());
    EXPECT_EQ(0, child.IsFillParent());
    r = RectIn(w, parent.GetHwnd());
    const RECT expected = {10, 20, 210, 120};
    EXPECT_TRUE(EqualRect(&r, &expected));
}

TEST_F(WindowBaseTest, MoveShowHide)
{
    HWND w = child.GetHwnd();
    EXPECT_TRUE(child.MoveWindow(30, 40, 50, 60, TRUE));
    RECT r = RectIn(w, parent.GetHwnd());
    // MoveWindow takes a width and a height, so the right edge is 30 + 50 = 80 and the bottom is
    // 40 + 60 = 100.
    const RECT expected = {30, 40, 80, 100};
    EXPECT_TRUE(EqualRect(&r, &expected));
    child.Hide();
    EXPECT_FALSE(IsWindowVisible(w));
    child.Show();
    // A window counts as visible only if its parents are too, which holds because the fixture's
    // parent is created with WS_VISIBLE.
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(1, child.ExitFullScreen()); // nothing to leave: restores the last saved placement
}

TEST_F(WindowBaseTest, AWindowTakenWithItsParentForgetsItsHandle)
{
    HWND old = child.GetHwnd();
    // Windows destroys child windows along with their parent. Destroy is not called on either
    // object, so both must drop their handles when the message arrives.
    DestroyWindow(parent.GetHwnd());
    EXPECT_FALSE(IsWindow(old));
    // A kept handle would be stale, and Windows may later give the same value to another window.
    EXPECT_EQ(nullptr, child.GetHwnd());
    EXPECT_EQ(nullptr, child.GetParentHwnd());
    EXPECT_EQ(nullptr, parent.GetHwnd());
    EXPECT_EQ("destroy", child.calls.back());
}

TEST_F(WindowBaseTest, AWindowMadeAgainStartsInItsParent)
{
    ASSERT_EQ(1, child.EnterFullScreen());
    // The window goes while still full screen, without ExitFullScreen. The object is then used
    // again, so its mode must be reset.
    child.Destroy();
    ASSERT_EQ(1, child.Create("again", WS_CHILD | WS_VISIBLE, 10, 20, 200, 100, parent.GetHwnd()));
    EXPECT_EQ(0, child.IsFullScreen());
    // With a flag left over from the first window this would return 0 and do nothing.
    EXPECT_EQ(1, child.EnterFullScreen());
    child.ExitFullScreen();
    ASSERT_EQ(1, child.FillParent());
    child.Destroy();
    ASSERT_EQ(1, child.Create("again", WS_CHILD | WS_VISIBLE, 10, 20, 200, 100, parent.GetHwnd()));
    EXPECT_EQ(0, child.IsFillParent());
}

} // namespace
