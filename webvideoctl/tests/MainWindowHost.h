// A main window created as the control creates it: a parent window standing
// for the control, the main window with its 64 panes filling the parent's
// client area, the start-up calls, and the window class registered for both.
#pragma once

#include <windows.h>

#include "MainWindow.h"
#include "PluginManager.h"

// The main window with its record open to the tests.
class MainWindowProbe : public CMainWindow {
public:
    using CMainWindow::m_bCustomLayout;
    using CMainWindow::m_customWndList;
    using CMainWindow::m_downloadList;
    using CMainWindow::m_iAlarmChanHandle;
    using CMainWindow::m_iAnalogChannelNum;
    using CMainWindow::m_iAsynUploadHandle;
    using CMainWindow::m_iCorrectionType;
    using CMainWindow::m_iCurPage;
    using CMainWindow::m_iEnlargedWnd;
    using CMainWindow::m_iFECSrcWnd;
    using CMainWindow::m_iFECWndMode;
    using CMainWindow::m_iFishListenerHandle;
    using CMainWindow::m_iManualCapHandle;
    using CMainWindow::m_iPageNum;
    using CMainWindow::m_iSelectWnd;
    using CMainWindow::m_iSplitNum;
    using CMainWindow::m_iTotalChannelNum;
    using CMainWindow::m_iUpgradeHandle;
    using CMainWindow::m_iVoiceTalkHandle;
    using CMainWindow::m_playWnd;
    using CMainWindow::m_strAuthorization;
    using CMainWindow::m_strIP;
    using CMainWindow::m_wRTSPPort;
};

class MainWindowHost {
public:
    // The control's default colours: plug-in background, pane background,
    // pane border, selected pane border.
    static const uint32_t kColours[4];

    // Creates the windows; `created` tells whether that worked. `wndtype` is
    // the layout the control starts with.
    MainWindowHost(int width, int height, int wndtype = 1);
    ~MainWindowHost();
    MainWindowHost(const MainWindowHost&) = delete;
    MainWindowHost& operator=(const MainWindowHost&) = delete;

    // Gives the main window a new size at (0, 0), as the control does when its
    // own size changes.
    void Resize(int width, int height);
    // The pane's window rectangle in main window client coordinates.
    RECT PaneRect(int index) const;
    bool IsPaneVisible(int index) const;
    HWND PaneHwnd(int index) const { return main.m_playWnd[index].GetHwnd(); }

    bool created = false;
    CPluginWindow parent;
    MainWindowProbe main;
};

// The control as the plugin manager sees it, for a host's main window.
class HostedControl : public IPluginControl {
public:
    explicit HostedControl(CMainWindow& main) : m_main(main) {}
    HWND GetMainWindowHwnd() const override { return m_main.GetHwnd(); }
    int32_t GetVoiceTalkHandle() const override { return m_main.GetVoiceTalkHandle(); }
    int GetWndIndexByPlayID(int32_t play) const override { return m_main.GetWndIndexByPlayID(play); }
    int32_t GetFishListenerHandle() const override { return m_main.GetFishListenerHandle(); }
    int32_t GetAlarmChanHandle() const override { return m_main.GetAlarmChanHandle(); }
    int32_t GetManualCapHandle() const override { return m_main.GetManualCapHandle(); }

private:
    CMainWindow& m_main;
};
