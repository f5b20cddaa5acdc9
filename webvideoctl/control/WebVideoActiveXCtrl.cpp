#include "WebVideoActiveXCtrl.h"

#include <ctime>
#include <functional>
#include <vector>

#include "FileVersion.h"
#include "LastError.h"
#include "PluginManager.h"
#include "WebVideoActiveXIds.h"
#include "WinUtility.h"
#include "resource.h"

namespace {

const ControlIdentity kIdentity = {
    &CLSID_WebVideoActiveX, &DIID__DWebVideoActiveX, &DIID__DWebVideoActiveXEvents,
    &LIBID_WebVideoActiveXLib, kTypeLibMajor, kTypeLibMinor, &CLSID_WebVideoActiveXPropPage,
    kControlMiscStatus,
};

constexpr UINT WM_PANE_EVENT = WM_USER + 200;
constexpr UINT WM_TIMEBAR_MOVE = WM_USER + 3500;
constexpr UINT WM_TIMEBAR_SELECT = WM_USER + 3501;
constexpr int32_t kTimeBarMode = 3;
constexpr uint32_t kExchangeVersion = 0x00010000;  // 1.0
constexpr size_t kNetworkInfoSize = 1024;

std::string TodayAtMidnight()
{
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    char text[32];
    snprintf(text, sizeof text, "%d-%02d-%02d 00:00:00", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

// A zeroed buffer of the size the library fills, with one more zero byte so
// that a full buffer still ends.
std::string FromLibraryBuffer(size_t size, const std::function<void(char*)>& fill)
{
    std::vector<char> buffer(size + 1, '\0');
    fill(buffer.data());
    buffer[size] = '\0';
    return buffer.data();
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

CWebVideoActiveXCtrl::CWebVideoActiveXCtrl() : ActiveXControl(kIdentity) {}

void CWebVideoActiveXCtrl::FireTextEvent(WvcEventId id, const char* text)
{
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = AnsiToBstr(text ? text : "");
    FireEvent(id, &arg, 1);
    VariantClear(&arg);
}

void CWebVideoActiveXCtrl::FireLongEvent(WvcEventId id, LONG value)
{
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    FireEvent(id, &arg, 1);
}

void CWebVideoActiveXCtrl::FirePluginEventHandler(LONG eventType, LONG param1, LONG param2)
{
    VARIANTARG args[3];
    const LONG values[3] = {eventType, param1, param2};
    for (int i = 0; i < 3; ++i) {
        VariantInit(&args[i]);
        args[i].vt = VT_I4;
        args[i].lVal = values[i];
    }
    FireEvent(WVC_EV_PluginEventHandler, args, 3);
}

void CWebVideoActiveXCtrl::DoPropExchange(PropertyExchange& exchange)
{
    exchange.Version(kExchangeVersion);
    uint32_t activextype = uint32_t(m_params.activextype);
    uint32_t wndtype = uint32_t(m_params.wndtype);
    uint32_t needborder = m_params.needborder;
    std::string playmode = PlayModeText(m_params.playModeIndex);
    exchange.ULong(L"activextype", activextype, 1);
    exchange.ULong(L"wndtype", wndtype, 1);
    exchange.ULong(L"needborder", needborder, 1);
    exchange.Text(L"playmode", playmode, "normal");
    exchange.Text(L"colors", m_strColors, "");
    if (exchange.IsLoading()) {
        m_params.activextype = int32_t(activextype);
        m_params.wndtype = int32_t(wndtype);
        m_params.needborder = needborder ? 1 : 0;
        int32_t mode = FindPlayMode(playmode.c_str());
        if (mode >= 0) m_params.playModeIndex = mode;
        m_params.ResetColors();
        m_params.ParseColors(m_strColors.c_str());
    }
    m_activexType = m_params.activextype;
    m_wndType = m_params.wndtype;
    m_playModeIndex = m_params.playModeIndex;
    m_needBorder = int32_t(m_params.needborder);
}

int CWebVideoActiveXCtrl::OnCreate()
{
    if (m_activexType == kTimeBarMode) m_strCurTime = TodayAtMidnight();
    return 0;
}

LRESULT CWebVideoActiveXCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        return OnCreate();
    case WM_DESTROY:
        OutputDebugStringA("CWebVideoActiveXCtrl::OnDestroy\n");
        break;
    case WM_PANE_EVENT:
        FirePluginEventHandler(LONG(wParam), LONG(lParam), 0);
        return 0;
    case WM_TIMEBAR_MOVE:
        FireTextEvent(WVC_EV_GetMovePlaybackTime, m_strCurTime.c_str());
        return 0;
    case WM_TIMEBAR_SELECT:
        FireLongEvent(WVC_EV_SelectTimeBarItem, LONG(wParam));
        return 0;
    default:
        break;
    }
    return ActiveXControl::WindowProc(msg, wParam, lParam);
}

void CWebVideoActiveXCtrl::ShowAboutBox()
{
    DialogBoxParamW(ComModule::Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), Window(), AboutProc, 0);
}

void CWebVideoActiveXCtrl::CallMember(DispCall& call)
{
    switch (call.Entry().id) {
    case WVC_ID_m_iSelWnd:
        if (call.IsPut()) {
            int32_t value = call.Long(0);
            m_iSelWnd = value < 0 ? 0 : value > 15 ? 15 : value;
            SetModified();
        } else {
            call.SetLong(m_iSelWnd);
        }
        break;
    case WVC_ID_VKB_GetLastError:
        call.SetLong(GetPluginLastError());
        break;
    case WVC_ID_GetFileVersion:
        call.SetText(std::string());
        break;
    case WVC_ID_VKB_GetProtectModeWithoutAdmin:
        call.SetLong((IsProtectedModeOn() == 0 || IsUserAdmin() == 1) ? 0 : 1);
        break;
    case WVC_ID_VKB_CheckPluginUpdate:
        call.SetBool(CheckPluginUpdate(GetPluginManager()->GetInstallDir().c_str(), call.Text(0).c_str()));
        break;
    case WVC_ID_VKB_GetInstallFileVersion:
        call.SetText(GetInstallFileVersionXml(GetPluginManager()->GetInstallDir().c_str()));
        break;
    case WVC_ID_VKB_GetInfo:
        if (call.Long(0) == 0)
            call.SetText(FromLibraryBuffer(kNetworkInfoSize,
                                           [](char* b) { GetPluginManager()->GetTravenetDso().GetNetworkInfo(b); }));
        else
            call.SetText(std::string());
        break;
    case WVC_ID_VKB_GetIpcImportErrorInfo:
        call.SetText(GetPluginManager()->GetIpcImportErrorInfo());
        break;
    case WVC_ID_GetLocalConfig:
    case WVC_ID_VKB_GetLocalConfig:
        call.SetText(GetPluginManager()->GetLocalConfigObject().GetLocalConfig());
        break;
    case WVC_ID_SetLocalConfig:
    case WVC_ID_VKB_SetLocalConfig:
        call.SetBool(GetPluginManager()->GetLocalConfigObject().SetLocalConfig(call.Text(0).c_str()) == 0);
        break;
    case WVC_ID_VKB_SetSpecialInfo:
        call.SetLong(GetPluginManager()->SetSpecialInfo(call.Text(0).c_str(), call.Long(1)));
        break;
    case WVC_ID_VKB_GetSpecialInfo:
        call.SetText(GetPluginManager()->GetSpecialInfo(call.Long(0)));
        break;
    case WVC_ID_VKB_GetWpqVersion:
        call.SetText(GetPluginManager()->GetWpqVersion());
        break;
    case WVC_ID_VKB_GetWpqPointList:
        call.SetText(GetPluginManager()->GetWpqPointList(call.Text(0).c_str(), call.Text(1).c_str()));
        break;
    case WVC_ID_VKB_UploadFile:
        call.SetLong(GetPluginManager()->GetTravenetDso().Upload(call.Text(0).c_str(), call.Text(1).c_str(), call.Text(2).c_str(),
                                           call.Text(3).c_str(), call.Long(4)));
        break;
    case WVC_ID_AboutBox:
        ShowAboutBox();
        break;
    default:
        // Work not built yet: the failure value of the member's result type.
        break;
    }
}
