// The control a web page creates from its object tag: start-up parameters,
// its window, its events and the scripting methods it serves.
#pragma once

#include <string>

#include "ActiveXControl.h"
#include "EventTable.h"
#include "StartupParams.h"

enum WvcEventId : DISPID {
#define WVC_EVENT_ID(id, name, params) WVC_EV_##name = id,
    WVC_EVENT_TABLE(WVC_EVENT_ID)
#undef WVC_EVENT_ID
};

class CWebVideoActiveXCtrl final : public ActiveXControl {
public:
    CWebVideoActiveXCtrl();

    // Events; texts are in the ANSI code page.
    void FireTextEvent(WvcEventId id, const char* text);
    void FireLongEvent(WvcEventId id, LONG value);
    void FirePluginEventHandler(LONG eventType, LONG param1, LONG param2);

    const CStartupParams& StartupParams() const { return m_params; }

protected:
    void DoPropExchange(PropertyExchange& exchange) override;
    void CallMember(DispCall& call) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    int OnCreate();
    void ShowAboutBox();

    CStartupParams m_params;
    std::string m_strColors;  // the tag's colour text as given
    // Copies kept after each exchange.
    int32_t m_activexType = 1;
    int32_t m_wndType = 0;
    int32_t m_playModeIndex = 0;
    int32_t m_needBorder = 1;
    int32_t m_iSelWnd = 0;
    std::string m_strCurTime;  // the time bar's moving time
};
