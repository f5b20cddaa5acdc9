// Base of the plug-in's own windows (main window, panes): one window class for
// all of them, one window procedure that hands messages to virtual handlers,
// full-screen display and filling the parent.
#pragma once

#include <windows.h>

// Messages a pane posts to its main window, and the streaming library's
// messages routed to a main window.
enum {
    WM_PLUGIN_SUBWND_EVENT = WM_USER + 200,
    WM_PLUGIN_TRAVENET_EVENT = WM_USER + 201
};

extern const char kPluginWindowClass[]; // "npKyvaPluginWindow"

// Registers the class on the first call; later calls only count. 1, or 0 when
// registration failed (then nothing is counted).
int RegisterPluginWindowClass();
// Lowers the count; the last call unregisters the class.
void UnregisterPluginWindowClass();

class CPluginWindow {
public:
    CPluginWindow();
    // Does not destroy the window: derived classes call Destroy first.
    virtual ~CPluginWindow();
    CPluginWindow(const CPluginWindow&) = delete;
    CPluginWindow& operator=(const CPluginWindow&) = delete;

    virtual int Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent);
    virtual int Destroy();
    virtual HWND GetHwnd() const { return m_hWnd; }
    virtual HWND GetParentHwnd() const { return m_hParent; }
    virtual BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint);
    // 1 entered, 0 already full screen, -1 no monitor information.
    virtual int EnterFullScreen();
    // 1 done, 0 already filling.
    virtual int FillParent();
    // Leaves full screen or fill parent and restores the saved placement.
    virtual int ExitFullScreen();
    virtual int IsFullScreen() const { return m_iFullScreen; }
    virtual int IsFillParent() const { return m_iFillParent; }
    virtual BOOL Show();
    virtual BOOL Hide();

    // Message handlers; points are the message's signed 16-bit halves.
    virtual void OnCreate() {}
    virtual void OnDestroy() {}
    virtual void OnLButtonDown(UINT, POINT&) {}
    virtual void OnPaint() {}
    virtual void OnLButtonDblClk(UINT, POINT&) {}
    virtual void OnRButtonUp(UINT, POINT&) {}
    virtual void OnTimer(UINT_PTR) {}
    virtual void OnMouseMove(UINT, POINT&) {}
    virtual void OnMouseWheel(UINT, int, POINT&) {}
    virtual void OnLButtonUp(UINT, POINT&) {}
    virtual void OnSize(UINT, int, int) {}
    virtual HBRUSH OnCtlColorStatic() { return m_hStaticBrush; }
    virtual void OnKeyDown(UINT, UINT, UINT) {}
    virtual void OnSubWndEvent(WPARAM, LPARAM) {}
    virtual void OnTravenetEvent(WPARAM, LPARAM) {}
    // Places the window after `after` in the z-order and shows it.
    virtual BOOL SetWindowPos(HWND after);

protected:
    // Before a window deletes a brush it put into the shared class background:
    // gives the class its own brush back while `brush` is still the class's.
    void ReleaseClassBrush(HBRUSH brush);

    HWND m_hWnd;
    HWND m_hParent;
    int m_iFullScreen;
    int m_iFillParent;
    HBRUSH m_hStaticBrush;
    WINDOWPLACEMENT m_placement;
    RECT m_monitorRect;

public:
    // The class's window procedure, for its registration.
    static WNDPROC WindowProcEntry() { return WindowProc; }

private:
    static LRESULT CALLBACK WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
};
