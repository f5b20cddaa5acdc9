/*
 * Builds and tears down the window pair the main window tests run on: a popup parent and, filling
 * its client area, the main window with its panes. The constructor must register the window class
 * before it creates either window, and sets created last, so an early return leaves it false. The
 * destructor goes the other way, as Windows refuses to unregister a class that still has windows.
 */
#include "MainWindowHost.h"

#include "PluginManager.h"

const uint32_t MainWindowHost::kColours[4] = {0x201C17, 0x343434, 0x201C17, 0x00CCFF};

namespace {

// The window size whose client area is width x height.
SIZE OuterSize(int width, int height, DWORD style)
{
    RECT r = {0, 0, width, height};
    // AdjustWindowRect may move left and top below zero, so the size is taken as a difference.
    AdjustWindowRect(&r, style, FALSE);
    return {r.right - r.left, r.bottom - r.top};
}

// A popup shown without activation: Wine leaves it to no window manager, so
// destroying it does not wait for one.
constexpr DWORD kParentStyle = WS_POPUP | WS_CLIPCHILDREN;

} // namespace

MainWindowHost::MainWindowHost(int width, int height, int wndtype)
{
    if (!RegisterPluginWindowClass())
        return;
    const SIZE outer = OuterSize(width, height, kParentStyle);
    if (!parent.Create("main window host", kParentStyle, 0, 0, outer.cx, outer.cy, nullptr))
        return;
    ShowWindow(parent.GetHwnd(), SW_SHOWNOACTIVATE);
    RECT client;
    GetClientRect(parent.GetHwnd(), &client);
    main.SetPluginServices(GetPluginManager());
    if (!main.CreateWithPanes(nullptr, WS_CHILD, 0, 0, client.right, client.bottom, parent.GetHwnd(), kColours))
        return;
    main.SetPlayModeType(0);
    main.SetNeedBorder(1);
    main.Show();
    main.ArrangeWindow(wndtype);
    created = true;
}

MainWindowHost::~MainWindowHost()
{
    main.Destroy();
    parent.Destroy();
    UnregisterPluginWindowClass();
}

void MainWindowHost::Resize(int width, int height)
{
    main.MoveWindow(0, 0, width, height, TRUE);
}

RECT MainWindowHost::PaneRect(int index) const
{
    RECT r = {};
    GetWindowRect(PaneHwnd(index), &r);
    // MapWindowPoints treats the rectangle as two points, its top-left and bottom-right corners.
    MapWindowPoints(HWND_DESKTOP, main.GetHwnd(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool MainWindowHost::IsPaneVisible(int index) const
{
    return IsWindowVisible(PaneHwnd(index)) != FALSE;
}
