/*
 * Wraps a Win32 window in an object whose overridable handlers receive its messages.
 * RegisterPluginWindowClass has to succeed before Create, and each success is paired with one
 * UnregisterPluginWindowClass. Create passes the object through the creation parameters,
 * WindowProc stores it in the window's user data, and later messages are routed through that
 * pointer until WM_NCDESTROY clears it. Full screen and filling the parent are two enlarged states
 * that share one saved placement, which ExitFullScreen puts back.
 */
#include "PluginWindow.h"

#include "Utility.h"
#include "WinUtility.h"

const char kPluginWindowClass[] = "npKyvaPluginWindow";

namespace {

unsigned g_classUseCount = 0; // user-interface thread only
HBRUSH g_classBrush = nullptr;

// Halves are signed: a captured mouse left or above the window, and a wheel
// on a monitor left of or above the primary one, give negative coordinates.
POINT PointOf(LPARAM lParam)
{
    POINT point;
    // The cast to short restores the sign: a low word of 0xFFF6 becomes -10 instead of 65526.
    point.x = LONG(short(LOWORD(lParam)));
    point.y = LONG(short(HIWORD(lParam)));
    return point;
}

} // namespace

int RegisterPluginWindowClass()
{
    // Only the first user registers the class. On failure the count stays zero and the brush is
    // released, so a later call can try again.
    if (g_classUseCount == 0) {
        g_classBrush = CreateSolidBrush(RGB(0x34, 0x34, 0x34));
        WNDCLASSA wc = {};
        wc.style = CS_NOCLOSE | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = CPluginWindow::WindowProcEntry();
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = g_classBrush;
        wc.lpszClassName = kPluginWindowClass;
        if (!RegisterClassA(&wc)) {
            WriteDebugLog("RegisterClass failed! Error:%d", int(GetLastError()));
            DeleteObject(g_classBrush);
            g_classBrush = nullptr;
            return 0;
        }
    }
    ++g_classUseCount;
    return 1;
}

void UnregisterPluginWindowClass()
{
    // A surplus call is ignored, so the count cannot wrap below zero; only the last user takes the
    // class down.
    if (g_classUseCount == 0 || --g_classUseCount > 0)
        return;
    UnregisterClassA(kPluginWindowClass, GetModuleHandleA(nullptr));
    DeleteObject(g_classBrush);
    g_classBrush = nullptr;
}

CPluginWindow::CPluginWindow()
    : m_hWnd(nullptr), m_hParent(nullptr), m_iFullScreen(0), m_iFillParent(0), m_hStaticBrush(nullptr), m_placement(),
      m_monitorRect()
{}

CPluginWindow::~CPluginWindow()
{
    // The window is not destroyed here. Destroy has to run while the object still exists, since
    // WindowProc calls through the stored pointer.
    m_hWnd = nullptr;
    m_hParent = nullptr;
    m_hStaticBrush = nullptr;
}

int CPluginWindow::Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent)
{
    // WM_CREATE arrives inside this call, so OnCreate runs before m_hWnd and m_hParent are
    // assigned below.
    m_hWnd = CreateWindowExA(0, kPluginWindowClass, name, style, x, y, width, height, parent, nullptr,
                             GetModuleHandleA(nullptr), this);
    if (!m_hWnd) {
        WriteDebugLog("CreateWindow failed! ERROR:%d", int(GetLastError()));
        return 0;
    }
    m_hParent = parent;
    return 1;
}

int CPluginWindow::Destroy()
{
    if (m_hWnd) {
        // DestroyWindow delivers WM_DESTROY and WM_NCDESTROY before it returns, so the handlers
        // still run on this object. A second Destroy finds a null handle and does nothing.
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }
    return 1;
}

void CPluginWindow::ReleaseClassBrush(HBRUSH brush)
{
    // The background brush belongs to the class, so all its windows share it. It goes back to the
    // default only if `brush` is the one in use; another window's newer brush is left alone.
    if (m_hWnd && brush && GetClassLongPtrA(m_hWnd, GCLP_HBRBACKGROUND) == reinterpret_cast<ULONG_PTR>(brush))
        SetClassLongValue(m_hWnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(g_classBrush));
}

BOOL CPluginWindow::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

int CPluginWindow::EnterFullScreen()
{
    if (m_iFullScreen)
        return 0;
    HMONITOR monitor = MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return -1;
    // The placement is saved before the parent and style change, while it still describes the
    // window inside its parent.
    m_placement.length = sizeof m_placement;
    GetWindowPlacement(m_hWnd, &m_placement);
    m_monitorRect = info.rcMonitor;
    SetParent(m_hWnd, nullptr);
    SetWindowLongValue(m_hWnd, GWL_STYLE, WS_POPUP);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, m_monitorRect.left, m_monitorRect.top,
                   m_monitorRect.right - m_monitorRect.left, m_monitorRect.bottom - m_monitorRect.top, SWP_SHOWWINDOW);
    SetFocus(m_hWnd);
    m_iFullScreen = 1;
    return 1;
}

int CPluginWindow::FillParent()
{
    if (m_iFillParent)
        return 0;
    m_placement.length = sizeof m_placement;
    GetWindowPlacement(m_hWnd, &m_placement);
    RECT client = {};
    GetClientRect(m_hParent, &client);
    ::MoveWindow(m_hWnd, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
    m_iFillParent = 1;
    return 1;
}

int CPluginWindow::ExitFullScreen()
{
    if (m_iFullScreen) {
        SetFocus(m_hParent);
        // The parent and child style return before the saved placement is applied, because its
        // coordinates were taken inside that parent.
        SetParent(m_hWnd, m_hParent);
        SetWindowLongValue(m_hWnd, GWL_STYLE, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        m_iFullScreen = 0;
    } else {
        // A window that filled its parent kept its parent and style, so the flag and the placement
        // are all there is to undo.
        m_iFillParent = 0;
    }
    SetWindowPlacement(m_hWnd, &m_placement);
    return 1;
}

BOOL CPluginWindow::Show()
{
    return ShowWindow(m_hWnd, SW_SHOW);
}

BOOL CPluginWindow::Hide()
{
    return ShowWindow(m_hWnd, SW_HIDE);
}

BOOL CPluginWindow::SetWindowPos(HWND after)
{
    return ::SetWindowPos(m_hWnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

LRESULT CALLBACK CPluginWindow::WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent before WM_CREATE find no stored object and get the default handling.
    if (message == WM_CREATE) {
        auto* self = static_cast<CPluginWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongValue(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self)
            self->OnCreate();
        return DefWindowProcA(wnd, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<CPluginWindow*>(GetWindowLongValue(wnd, GWLP_USERDATA));
    if (self) {
        POINT point = PointOf(lParam);
        switch (message) {
        case WM_DESTROY: self->OnDestroy(); break;
        case WM_NCDESTROY: // also when a parent takes the window with it
            // Clearing the pointer keeps later messages from reaching an object that may be gone.
            SetWindowLongValue(wnd, GWLP_USERDATA, 0);
            self->m_hWnd = nullptr;
            self->m_hParent = nullptr;
            self->m_iFullScreen = 0; // a window made again starts in its parent
            self->m_iFillParent = 0;
            break;
        case WM_SIZE: self->OnSize(UINT(wParam), LOWORD(lParam), HIWORD(lParam)); break;
        case WM_PAINT: self->OnPaint(); break;
        case WM_KEYDOWN: self->OnKeyDown(UINT(wParam), UINT(lParam & 0xFF), HIWORD(lParam)); break;
        case WM_TIMER: self->OnTimer(wParam); break;
        // The brush must be returned to take effect; the other handled messages go on to the
        // default procedure.
        case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(self->OnCtlColorStatic());
        case WM_MOUSEMOVE: self->OnMouseMove(0, point); break;
        case WM_LBUTTONDOWN: self->OnLButtonDown(0, point); break;
        case WM_LBUTTONUP: self->OnLButtonUp(0, point); break;
        case WM_LBUTTONDBLCLK: self->OnLButtonDblClk(0, point); break;
        case WM_RBUTTONUP: self->OnRButtonUp(0, point); break;
        // The delta is passed as an unsigned word: a turn of -120 leaves here as 65416. The point
        // is in screen coordinates, unlike that of the other mouse messages.
        case WM_MOUSEWHEEL: self->OnMouseWheel(0, HIWORD(wParam), point); break;
        case WM_PLUGIN_SUBWND_EVENT: self->OnSubWndEvent(wParam, lParam); break;
        case WM_PLUGIN_TRAVENET_EVENT: self->OnTravenetEvent(wParam, lParam); break;
        default: break;
        }
    }
    return DefWindowProcA(wnd, message, wParam, lParam);
}
