/*
 * Connects the page's script calls, the control's stored properties and its windows. Properties
 * arrive through DoPropExchange, and window creation then builds either a time bar or a main
 * window with panes from them. Script calls enter at CallMember, which tries the control's own
 * members, then those of the time bar, and last a table of main-window members. In the other
 * direction, window messages and the main window's callback records are turned into events for the
 * page. The plugin manager knows the control only while its main window exists.
 */
#include "WebVideoActiveXCtrl.h"

#include <map>

#include "FileVersion.h"
#include "LastError.h"
#include "Utility.h"
#include "WebVideoActiveXIds.h"
#include "WinUtility.h"
#include "resource.h"

namespace {

// Filled by position, so the entries must keep the order of ControlIdentity's fields.
const ControlIdentity kIdentity = {
    &CLSID_WebVideoActiveX, &DIID__DWebVideoActiveX, &DIID__DWebVideoActiveXEvents,  &LIBID_WebVideoActiveXLib,
    kTypeLibMajor,          kTypeLibMinor,           &CLSID_WebVideoActiveXPropPage, kControlMiscStatus,
};

constexpr UINT WM_PANE_EVENT = WM_USER + 200;
// Stored at the head of a saved stream. Raise it when the properties in DoPropExchange change,
// since a stream of another version is not loaded.
constexpr uint32_t kExchangeVersion = 0x00010000; // 1.0
// GetNetworkInfo is given the buffer without its length, so this size must cover the longest text
// it writes.
constexpr size_t kNetworkInfoSize = 1024;
// Highest layout a script may ask for through the ArrangeWindow members; the lowest is 1.
constexpr int32_t kMaxWndType = 8;

// Events of the main window's document records, by record type.
const std::map<int32_t, WvcEventId> kDocumentEvents = {
    {MSG_SELWND_INFO, WVC_EV_GetSelectWndInfo}, {MSG_ALLWND_INFO, WVC_EV_GetAllWndInfo},
    {MSG_3DZOOM_INFO, WVC_EV_ZoomInfoCallback}, {MSG_ZEROCHAN_INFO, WVC_EV_SetZeroChanEnlarge},
    {MSG_FISH_PTZ_INFO, WVC_EV_GetFishPTZInfo}, {MSG_ALARM_INFO, WVC_EV_UploadAlarmInfo},
    {MSG_LIGHTS_INFO, WVC_EV_UploadLightsInfo}, {MSG_TRAFFIC_COLLECT, WVC_EV_UploadTrafficCollect},
    {MSG_IMGZOOM_INFO, WVC_EV_GetImgZoomInfo},  {MSG_MOUSE_EVENT, WVC_EV_MouseEvent},
    {MSG_KEYBOARD_EVENT, WVC_EV_KeyBoardEvent}, {MSG_EZOOM_INFO, WVC_EV_EZoomInfoCallback},
};

// Both OK and Cancel end the modal dialog, with the button's id as its result. Returning FALSE
// leaves other messages to the default handling.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    default: break;
    }
    return FALSE;
}

} // namespace

CWebVideoActiveXCtrl::CWebVideoActiveXCtrl() : ActiveXControl(kIdentity)
{
    // Given here because no window exists yet; panes made later in OnCreate can then count on the
    // services.
    m_mainWindow.SetPluginServices(GetPluginManager());
}

CWebVideoActiveXCtrl::~CWebVideoActiveXCtrl()
{
    // The window must go in the destructor's body, while the time bar and main window that
    // OnDestroy works on are still alive as members.
    if (Window())
        DestroyWindow(Window());
}

// Sends one string to the page; a null text goes out as an empty one. The string belongs to this
// method and is freed by VariantClear once FireEvent returns.
void CWebVideoActiveXCtrl::FireTextEvent(WvcEventId id, const char* text)
{
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = AnsiToBstr(text ? text : "");
    FireEvent(id, &arg, 1);
    VariantClear(&arg);
}

// A VT_I4 argument owns no memory, so it needs no VariantClear.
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

// One routine serves loading, defaults and saving. The locals start with the current values: a
// saving exchange writes them, a loading one replaces them. A stream has no names, only an order,
// so moving, adding or removing an exchange line changes its format.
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
        // A stored 0 is taken as layout 1.
        m_params.wndtype = wndtype == 0 ? 1 : int32_t(wndtype);
        // Any nonzero number becomes 1, so later code sees only 0 or 1.
        m_params.needborder = needborder ? 1 : 0;
        // An unknown text gives -1 and leaves the play mode as it was.
        int32_t mode = FindPlayMode(playmode.c_str());
        if (mode >= 0)
            m_params.playModeIndex = mode;
        // ParseColors changes only the colours it finds, so without this reset a second load would
        // keep colours from the first.
        m_params.ResetColors();
        m_params.ParseColors(m_strColors.c_str());
    }
    m_activexType = m_params.activextype;
    m_wndType = m_params.wndtype;
    m_playModeIndex = m_params.playModeIndex;
    m_needBorder = int32_t(m_params.needborder);
}

// Runs inside WM_CREATE, where -1 makes the window creation fail. In time-bar mode only the bar is
// made: there is no main window, and the plugin manager is not told of the control.
int CWebVideoActiveXCtrl::OnCreate()
{
    if (IsTimeBarMode())
        return m_timeBar.Create(Window(), m_params.colors) ? 0 : -1;
    RECT client;
    GetClientRect(Window(), &client);
    if (!m_mainWindow.CreateWithPanes(nullptr, WS_CHILD, 0, 0, client.right, client.bottom, Window(), m_params.colors))
        return -1;
    // Callback, play mode and border are set while the window is still hidden, so it first appears
    // in its configured state.
    m_mainWindow.SetWindowMsgCallback(WindowMsgCallback, this);
    m_mainWindow.SetPlayModeType(m_playModeIndex);
    m_mainWindow.SetNeedBorder(m_needBorder);
    m_mainWindow.Show();
    m_mainWindow.ArrangeWindow(m_wndType);
    // Last, so a control whose main window could not be made is not registered. OnDestroy relies
    // on this when it returns early for a missing main window.
    GetPluginManager()->AddControl(this);
    return 0;
}

// Undoes OnCreate for either mode. Without a main window, as in time-bar mode, only the bar's part
// applies.
void CWebVideoActiveXCtrl::OnDestroy()
{
    OutputDebugStringA("CWebVideoActiveXCtrl::OnDestroy\n");
    // Called in both modes, so Destroy must accept a bar that was not created.
    m_timeBar.Destroy();
    if (!m_mainWindow.GetHwnd())
        return;
    // Out of the routings first: they must not reach a window being destroyed.
    GetPluginManager()->RemoveControl(this);
    // A main window made again on a later activation starts in the page.
    if (m_mainWindow.IsFullScreen())
        m_mainWindow.ExitFullScreen();
    m_mainWindow.Destroy();
}

// Static entry point for the main window. The second argument is the "this" pointer that OnCreate
// passed to SetWindowMsgCallback, so the control must outlive that window's callbacks.
void CWebVideoActiveXCtrl::WindowMsgCallback(WND_MSG_INFO* info, void* control)
{
    if (info && control)
        static_cast<CWebVideoActiveXCtrl*>(control)->OnWindowMsg(*info);
}

// Sorts the main window's records into three routes: numeric events go out as three numbers,
// alarms as converted text, and the remaining documents through kDocumentEvents. A type found in
// none of them is dropped.
void CWebVideoActiveXCtrl::OnWindowMsg(const WND_MSG_INFO& info)
{
    switch (info.iMsgType) {
    case MSG_WND_EVENT:
    case MSG_STREAM_EVENT:
    case MSG_SNAPPIC_EVENT:
    case MSG_SNAPLINE_EVENT:
    case MSG_SNAPPOLYGON_EVENT:
    // For the types above, pData carries a number, the event type, and not a document.
    case MSG_DRAWLINE_EVENT: FirePluginEventHandler(LONG(info.pData), info.lParam1, info.lParam2); return;
    // Returns here, so the alarm entry in kDocumentEvents is not used by this method.
    case MSG_ALARM_INFO: FireTextEvent(WVC_EV_UploadAlarmInfo, Utf8ToAnsiString(info.Text()).c_str()); return;
    // Only logs, then breaks out to the table lookup below, which fires the event.
    case MSG_3DZOOM_INFO: WriteDebugLog("CWebVideoActiveXCtrl::WindowMsgCallback---MSG_3DZOOM_INFO!!!"); break;
    default: break;
    }
    // Every other document reaches the page as its UTF-8 bytes.
    const auto event = kDocumentEvents.find(info.iMsgType);
    // The lookup uses find because operator[] is not available on a const map, and a missing type
    // must not produce an event.
    if (event != kDocumentEvents.end())
        FireTextEvent(event->second, info.Text());
}

// WM_CREATE, WM_SIZE and WM_DESTROY are answered here without reaching the base class; messages
// not listed go on to it.
LRESULT CWebVideoActiveXCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_SIZE:
        // There is no main window in time-bar mode, so the handle is tested before the move.
        if (m_mainWindow.GetHwnd())
            m_mainWindow.MoveWindow(0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        // Called in both modes, so Resize must cope with a bar that was not created.
        m_timeBar.Resize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    // wParam is the event type and lParam the first parameter; the second is always 0.
    case WM_PANE_EVENT: FirePluginEventHandler(LONG(wParam), LONG(lParam), 0); return 0;
    // The message carries no time; the text is read from the bar when the message is handled.
    case WM_TIMEBAR_RELEASED: FireTextEvent(WVC_EV_GetMovePlaybackTime, m_timeBar.TimeText().c_str()); return 0;
    case WM_TIMEBAR_ROW_CLICKED: FireLongEvent(WVC_EV_SelectTimeBarItem, LONG(wParam)); return 0;
    default: break;
    }
    return ActiveXControl::WindowProc(msg, wParam, lParam);
}

// Gives the main window for a script call, or null in time-bar mode, when the control has no
// window, or when the main window was not made. The pointer is to a member, so callers must not
// delete it.
CMainWindow* CWebVideoActiveXCtrl::MainWindow()
{
    // EnsureWindow has to come before the handle test below, because the main window is created
    // during this control's WM_CREATE.
    if (IsTimeBarMode() || !EnsureWindow())
        return nullptr;
    return m_mainWindow.GetHwnd() ? &m_mainWindow : nullptr;
}

void CWebVideoActiveXCtrl::ShowAboutBox()
{
    DialogBoxParamW(ComModule::Instance(), MAKEINTRESOURCEW(IDD_ABOUTBOX), Window(), AboutProc, 0);
}

// The order matters: CallOwnMember comes first and can finish a call that the drawing table would
// otherwise get, as it does for empty documents. The member is looked up before MainWindow is
// asked, so an unknown id does not cause a window to be made.
void CWebVideoActiveXCtrl::CallMember(DispCall& call)
{
    if (CallOwnMember(call) || CallTimeBarMember(call))
        return;
    // Without a main window a member keeps the failure value of its result type.
    MainWindowMember member = FindMainWindowMember(call.Entry().id);
    if (!member)
        return;
    if (CMainWindow* window = MainWindow())
        member(*this, call, *window);
}

// Returns true when the call is finished and false to pass it on to the time bar and main-window
// members. A case that sets no result leaves the one the call came with.
bool CWebVideoActiveXCtrl::CallOwnMember(DispCall& call)
{
    switch (call.Entry().id) {
    case WVC_ID_m_iSelWnd:
        if (call.IsPut()) {
            int32_t value = call.Long(0);
            // Held to 0 to 15: -3 becomes 0 and 20 becomes 15.
            m_iSelWnd = value < 0 ? 0 : value > 15 ? 15 : value;
            SetModified();
        } else {
            call.SetLong(m_iSelWnd);
        }
        break;
    case WVC_ID_VKB_GetLastError: call.SetLong(GetPluginLastError()); break;
    case WVC_ID_GetFileVersion: call.SetText(std::string()); break;
    case WVC_ID_VKB_GetProtectModeWithoutAdmin:
        // 0 needs protected mode reported as exactly 0 or the administrator test as exactly 1.
        // Other values, such as an error code from either test, give 1.
        call.SetLong((IsProtectedModeOn() == 0 || IsUserAdmin() == 1) ? 0 : 1);
        break;
    case WVC_ID_VKB_CheckPluginUpdate:
        call.SetBool(CheckPluginUpdate(GetPluginManager()->GetInstallDir().c_str(), call.Text(0).c_str()));
        break;
    case WVC_ID_VKB_GetInstallFileVersion:
        call.SetText(GetInstallFileVersionXml(GetPluginManager()->GetInstallDir().c_str()));
        break;
    case WVC_ID_VKB_GetInfo:
        // Only kind 0 has an answer; other kinds give an empty text.
        if (call.Long(0) == 0)
            call.SetText(FromZeroedBuffer(kNetworkInfoSize,
                                          [](char* b) { GetPluginManager()->GetTravenetDso().GetNetworkInfo(b); }));
        else
            call.SetText(std::string());
        break;
    case WVC_ID_VKB_GetIpcImportErrorInfo: call.SetText(GetPluginManager()->GetIpcImportErrorInfo()); break;
    case WVC_ID_GetLocalConfig:
    case WVC_ID_VKB_GetLocalConfig: call.SetText(GetPluginManager()->GetLocalConfigObject().GetLocalConfig()); break;
    case WVC_ID_SetLocalConfig:
    case WVC_ID_VKB_SetLocalConfig:
        // SetLocalConfig reports success as 0, which the page receives as true.
        call.SetBool(GetPluginManager()->GetLocalConfigObject().SetLocalConfig(call.Text(0).c_str()) == 0);
        break;
    case WVC_ID_VKB_SetSpecialInfo:
        call.SetLong(GetPluginManager()->SetSpecialInfo(call.Text(0).c_str(), call.Long(1)));
        break;
    case WVC_ID_VKB_GetSpecialInfo: call.SetText(GetPluginManager()->GetSpecialInfo(call.Long(0))); break;
    case WVC_ID_VKB_GetWpqVersion: call.SetText(GetPluginManager()->GetWpqVersion()); break;
    case WVC_ID_VKB_GetWpqPointList:
        call.SetText(GetPluginManager()->GetWpqPointList(call.Text(0).c_str(), call.Text(1).c_str()));
        break;
    case WVC_ID_VKB_UploadFile: call.SetLong(UploadFile(call)); break;
    case WVC_ID_AboutBox: ShowAboutBox(); break;
    // The document is the first argument, except for SetImgZoomInfo, where it is the second. With
    // a document present the case returns false, so the call travels on to the member tables.
    case WVC_ID_VKB_ClearTargetPolygon:
    case WVC_ID_VKB_SetSnapLineInfo:
    case WVC_ID_VKB_SetSnapPolygonInfo:
    case WVC_ID_VKB_SetTextOverlay:
    case WVC_ID_VKB_SetImgZoomInfo:
        // A missing document is refused before the drawing work is asked.
        if (!call.Text(call.Entry().id == WVC_ID_VKB_SetImgZoomInfo ? 1 : 0).empty())
            return false;
        // The call ends here with only the last error set; its result stays at the failure value.
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        break;
    default: return false;
    }
    return true;
}

// Any page may call: the file sent (the fourth text) is one the user picks
// when the page names none, else it must lie below the media folders.
int32_t CWebVideoActiveXCtrl::UploadFile(const DispCall& call)
{
    std::string file = call.Text(3);
    if (file.empty()) {
        // Closing the dialog without a choice returns 1 and sets no last error, so the page can
        // tell it from the refusal below, which returns -1.
        file = SystemFileDialogs().PickOpenFile(Window(), std::string());
        if (file.empty())
            return 1;
    } else if (!GetPluginManager()->GetLocalConfigObject().IsInMediaFolder(AnsiToUtf8String(file.c_str()))) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    // Sends the path as the page or the dialog gave it; the UTF-8 form served only for the folder
    // test.
    return GetPluginManager()->GetTravenetDso().Upload(call.Text(0).c_str(), call.Text(1).c_str(), call.Text(2).c_str(),
                                                       file.c_str(), call.Long(4));
}

// Looks the id up in a table of small functions and returns null for an unknown id. The functions
// capture nothing and get the control, the call and the window as arguments, so the static tables,
// built on the first call, can serve several controls.
CWebVideoActiveXCtrl::MainWindowMember CWebVideoActiveXCtrl::FindMainWindowMember(DISPID id)
{
    using C = CWebVideoActiveXCtrl;
    using D = DispCall;
    using W = CMainWindow;
    // A layout outside 1 to 8 is ignored: 0 or 9 changes neither the window nor the stored type. A
    // valid one is stored too, because OnCreate arranges a newly made window from m_wndType.
    static const MainWindowMember arrange = [](C& self, D& c, W& w) {
        if (c.Long(0) < 1 || c.Long(0) > kMaxWndType)
            return;
        self.m_wndType = c.Long(0);
        w.ArrangeWindow(c.Long(0));
    };
    // Shared by three ids, so a change here affects them all.
    static const MainWindowMember capture = [](C&, D& c, W& w) {
        c.SetLong(w.JPEGCapture(c.Long(0), c.Text(1).c_str()));
    };
    // Serves both spellings of the id in the table, so scripts may call either.
    static const MainWindowMember pause = [](C&, D& c, W& w) { c.SetLong(w.Pause(c.Long(0))); };
    static const MainWindowMember closeSound = [](C&, D& c, W& w) { c.SetLong(w.CloseSound()); };
    // A member that returns without setting a result leaves the call's failure value in place. Ids
    // must be unique in this list, since a map keeps the first entry of a repeated key.
    static const std::map<DISPID, MainWindowMember> members = {
        // Live view by channel, pages, recording of all panes.
        {WVC_ID_StartRealPlay, [](C&, D& c, W& w) { c.SetLong(w.StartRealPlay(c.Long(0), c.Long(1))); }},
        {WVC_ID_SetServerInfo, [](C&, D& c, W& w) { w.SetServerInfo(c.Text(0).c_str()); }},
        {WVC_ID_StopRealPlay, [](C&, D& c, W& w) { c.SetLong(w.StopRealPlay(c.Long(0))); }},
        {WVC_ID_StartRealPlayAll, [](C&, D&, W& w) { w.StartRealPlayAll(); }},
        {WVC_ID_StartRecord, [](C&, D& c, W& w) { c.SetLong(w.StartRecord(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_StopRecord, [](C&, D& c, W& w) { c.SetLong(w.StopRecord(c.Long(0))); }},
        {WVC_ID_StopRealPlayAll, [](C&, D&, W& w) { w.StopRealPlayAll(); }},
        {WVC_ID_JPEGCapturePicture, capture},
        {WVC_ID_StartRecordAll, [](C&, D&, W& w) { w.StartRecordAll(); }},
        {WVC_ID_StopRecordAll, [](C&, D&, W& w) { w.StopRecordAll(); }},
        {WVC_ID_Frontpage, [](C&, D&, W& w) { w.Frontpage(); }},
        {WVC_ID_Nextpage, [](C&, D&, W& w) { w.Nextpage(); }},
        {WVC_ID_OpenSound, [](C&, D& c, W& w) { c.SetLong(w.OpenSound(c.Long(0))); }},
        {WVC_ID_CloseSound, closeSound},
        {WVC_ID_SetVolume, [](C&, D& c, W& w) { c.SetLong(w.SetVolume(c.Long(0), c.Long(1))); }},
        // Layout and display.
        {WVC_ID_ArrangeWindow, arrange},
        {WVC_ID_VKB_ArrangeWindow, arrange},
        {WVC_ID_SetActivexType,
         [](C&, D& c, W& w) {
             // Only type 1 has an effect; other values are ignored.
             if (c.Long(0) == 1)
                 w.Show();
         }},
        {WVC_ID_VKB_SetPlayModeType,
         [](C& self, D& c, W& w) {
             // Kept as well as applied, because OnCreate sets the play mode of a newly made main
             // window from it.
             self.m_playModeIndex = c.Long(0);
             w.SetPlayModeType(c.Long(0));
             // The result reports only that a main window was there to take the call.
             c.SetLong(0);
         }},
        {WVC_ID_VKB_FullScreenDisplay,
         [](C&, D& c, W& w) { c.SetLong((c.Bool(0) ? w.EnterFullScreen() : w.ExitFullScreen()) != 0 ? 0 : -1); }},
        {WVC_ID_VKB_SetCanFullScreen,
         [](C&, D& c, W& w) {
             w.SetCanFullScreen(c.Long(0));
             c.SetLong(0);
         }},
        {WVC_ID_VKB_ArrangeCustomWindow,
         [](C&, D& c, W& w) {
             w.ArrangeCustomWindow(c.Text(0).c_str());
             c.SetLong(0);
         }},
        {WVC_ID_VKB_SetIsHttps, [](C&, D& c, W& w) { c.SetLong(w.SetIsHttps(c.Bool(0) ? 1 : 0)); }},
        {WVC_ID_VKB_setOriginResolution,
         [](C&, D& c, W& w) { c.SetLong(w.SetOriginResolution(c.Long(0), c.Long(1), c.Long(2))); }},
        {WVC_ID_VKB_setPlayWndMode, [](C&, D& c, W& w) { c.SetLong(w.SetPlayWndMode(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_setPlayWndFillBkColor,
         [](C&, D& c, W& w) { c.SetLong(w.SetPlayWndFillBkColor(c.Long(0), c.Long(1), c.Long(2))); }},
        // Playback, recording, snapshots and sound by pane.
        {WVC_ID_VKB_CapturePicture, capture},
        {WVC_ID_VKB_Play,
         [](C&, D& c, W& w) {
             c.SetLong(w.Play(c.Text(0).c_str(), c.Text(1).c_str(), c.Long(2), c.Text(3).c_str(), c.Text(4).c_str()));
         }},
        {WVC_ID_VKB_ReversePlay,
         [](C&, D& c, W& w) {
             c.SetLong(
                 w.ReversePlay(c.Text(0).c_str(), c.Text(1).c_str(), c.Long(2), c.Text(3).c_str(), c.Text(4).c_str()));
         }},
        {WVC_ID_VKB_Stop, [](C&, D& c, W& w) { c.SetLong(w.Stop(c.Long(0))); }},
        {WVC_ID_VKB_Pasue, pause},
        {WVC_ID_VKB_Pause, pause},
        {WVC_ID_VKB_Resume, [](C&, D& c, W& w) { c.SetLong(w.Resume(c.Long(0))); }},
        {WVC_ID_VKB_Fast, [](C&, D& c, W& w) { c.SetLong(w.Fast(c.Long(0))); }},
        {WVC_ID_VKB_Slow, [](C&, D& c, W& w) { c.SetLong(w.Slow(c.Long(0))); }},
        {WVC_ID_VKB_FrameForward, [](C&, D& c, W& w) { c.SetLong(w.FrameForward(c.Long(0))); }},
        {WVC_ID_VKB_GetPlayedTime, [](C&, D& c, W& w) { c.SetLong(w.GetPlayedTime(c.Long(0))); }},
        {WVC_ID_VKB_GetOSDTime, [](C&, D& c, W& w) { c.SetLong(w.GetOSDTime(c.Long(0))); }},
        {WVC_ID_VKB_ChangeRange,
         [](C&, D& c, W& w) { c.SetLong(w.ChangeRange(c.Long(0), c.Text(1).c_str(), c.Text(2).c_str())); }},
        {WVC_ID_VKB_JPEGCapture, capture},
        {WVC_ID_VKB_StartSave, [](C&, D& c, W& w) { c.SetLong(w.StartSave(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_VKB_StopSave, [](C&, D& c, W& w) { c.SetLong(w.StopSave(c.Long(0))); }},
        {WVC_ID_VKB_OpenSound, [](C&, D& c, W& w) { c.SetLong(w.OpenWndSound(c.Long(0))); }},
        {WVC_ID_VKB_CloseSound, closeSound},
        {WVC_ID_VKB_GetVolume, [](C&, D& c, W& w) { c.SetLong(w.GetWndVolume(c.Long(0))); }},
        {WVC_ID_VKB_SetVolume, [](C&, D& c, W& w) { c.SetLong(w.SetWndVolume(c.Long(0), c.Long(1))); }},
        {WVC_ID_VKB_SetZeroChanInfo,
         [](C&, D& c, W& w) {
             // Enlarging needs zero-channel play.
             if (c.Long(1) == 1 && c.Long(0) != 1)
                 return;
             // Only 1 counts as true for both flags. A call with 0 and 1 was refused above and
             // keeps the failure value, while 1 and 1 reaches this line.
             w.SetZeroChanInfo(c.Long(0) == 1, c.Long(1) == 1, c.Long(2));
             c.SetLong(0);
         }},
        {WVC_ID_VKB_SetTrsPlayBackParam,
         [](C&, D& c, W& w) { c.SetLong(w.SetTrsPlayBackParam(c.Long(0), c.Text(1).c_str())); }},
        {WVC_ID_VKB_EnableIVS, [](C&, D& c, W& w) { c.SetLong(w.EnableIVS(c.Long(0), c.Long(1), c.Bool(2) ? 1 : 0)); }},
        {WVC_ID_VKB_SetPlayBackType, [](C&, D& c, W& w) { c.SetLong(w.SetPlayBackType(c.Long(0))); }},
        {WVC_ID_VKB_GetPictureSize, [](C&, D& c, W& w) { c.SetText(w.GetPictureSize(c.Long(0))); }},
        {WVC_ID_VKB_GetEngineSupport, [](C&, D& c, W& w) { c.SetText(w.GetEngineSupport()); }},
        {WVC_ID_VKB_SetReconnectInfo,
         [](C&, D& c, W& w) { c.SetLong(w.SetReconnectInfo(c.Long(0), c.Text(1).c_str())); }},
    };
    // Tables are searched in this order and the first match wins, so an id repeated in a later
    // table would not be reached. Their addresses are taken here, so the three functions must
    // return references to tables that outlive the loop.
    for (const auto* table : {&members, &FisheyeMembers(), &TransfersMembers(), &DrawingMembers()}) {
        const auto member = table->find(id);
        if (member != table->end())
            return member->second;
    }
    return nullptr;
}
