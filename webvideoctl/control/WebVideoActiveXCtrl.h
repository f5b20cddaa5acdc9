// The control a web page creates from its object tag: start-up parameters,
// its window with the main window and its panes, its events and the
// scripting methods it serves.
#pragma once

#include <map>
#include <string>

#include "ActiveXControl.h"
#include "EventTable.h"
#include "MainWindow.h"
#include "PluginManager.h"
#include "StartupParams.h"
#include "TimeBarFileLists.h"
#include "WndMsgInfo.h"

enum WvcEventId : DISPID {
#define WVC_EVENT_ID(id, name, params) WVC_EV_##name = id,
    WVC_EVENT_TABLE(WVC_EVENT_ID)
#undef WVC_EVENT_ID
};

class CWebVideoActiveXCtrl final : public ActiveXControl, public IPluginControl {
public:
    CWebVideoActiveXCtrl();
    // Destroys the window while this class still handles its messages.
    ~CWebVideoActiveXCtrl() override;

    // Events; texts are in the ANSI code page.
    void FireTextEvent(WvcEventId id, const char* text);
    void FireLongEvent(WvcEventId id, LONG value);
    void FirePluginEventHandler(LONG eventType, LONG param1, LONG param2);

    // What the plugin manager's routings read, on the library's threads.
    HWND GetMainWindowHwnd() const override { return m_mainWindow.GetHwnd(); }
    int32_t GetVoiceTalkHandle() const override { return m_mainWindow.GetVoiceTalkHandle(); }
    int GetWndIndexByPlayID(int32_t play) const override { return m_mainWindow.GetWndIndexByPlayID(play); }
    int32_t GetFishListenerHandle() const override { return m_mainWindow.GetFishListenerHandle(); }
    int32_t GetAlarmChanHandle() const override { return m_mainWindow.GetAlarmChanHandle(); }
    int32_t GetManualCapHandle() const override { return m_mainWindow.GetManualCapHandle(); }

    // The main window's reports, turned into events.
    static void WindowMsgCallback(WND_MSG_INFO* info, void* control);

protected:
    void DoPropExchange(PropertyExchange& exchange) override;
    void CallMember(DispCall& call) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    using MainWindowMember = void (*)(CWebVideoActiveXCtrl& control, DispCall& call, CMainWindow& window);
    static MainWindowMember FindMainWindowMember(DISPID id);
    friend const std::map<DISPID, MainWindowMember>& FisheyeMembers();
    friend const std::map<DISPID, MainWindowMember>& TransfersMembers();
    friend const std::map<DISPID, MainWindowMember>& DrawingMembers();

    int OnCreate();
    void OnDestroy();
    void OnWindowMsg(const WND_MSG_INFO& info);
    // Members the control answers itself; false for the others.
    bool CallOwnMember(DispCall& call);
    bool CallTimeBarMember(DispCall& call);
    bool IsTimeBarMode() const { return m_activexType == 3; }
    // The main window when it exists, made first for a control that no
    // container hosts; null in time-bar mode or when it cannot be made.
    CMainWindow* MainWindow();
    void ShowAboutBox();
    int32_t UploadFile(const DispCall& call);

    CMainWindow m_mainWindow;
    CStartupParams m_params;
    std::string m_strColors; // the tag's colour text as given
    // Copies kept after each exchange.
    int32_t m_activexType = 1;
    int32_t m_wndType = 0;
    int32_t m_playModeIndex = 0;
    int32_t m_needBorder = 1;
    int32_t m_iSelWnd = 0;
    CTimeBarFileLists m_timeBar; // time-bar mode only
};

const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& FisheyeMembers();
const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& TransfersMembers();
const std::map<DISPID, CWebVideoActiveXCtrl::MainWindowMember>& DrawingMembers();
