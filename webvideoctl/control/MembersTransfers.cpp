// Scripting members of files and transfers, voice talk, alarm channels and
// texts (the main window's work), and of the playback time bar, which the
// control answers itself.
#include <map>

#include "WebVideoActiveXCtrl.h"
#include "WinUtility.h"

namespace {

using C = CWebVideoActiveXCtrl;
using D = DispCall;
using W = CMainWindow;

// The pointer leads into the string behind c.Text(i). Code here hands it on within the same call
// expression and does not store it.
const char* T(const D& c, size_t i)
{
    return c.Text(i).c_str();
}

// Names the table hands over in UTF-8 go to the main window in the ANSI code page.
std::string Ansi(const D& c, size_t i)
{
    // The converted string is returned by value, so a caller's Ansi(c, 1).c_str() stays valid only
    // until the end of the full expression. That covers the main-window call it is an argument of,
    // but the pointer must not be kept in a variable.
    return Utf8ToAnsiString(T(c, i));
}

// The shorter voice-talk members pass -1 for the values they lack.
long VoiceTalk(W& w, const D& c, size_t values)
{
    // The slots take the arguments from position 4 on. With values = 3, v[0] to v[2] come from
    // arguments 4, 5 and 6, while v[3] and v[4] stay -1. A count above 5 would write past the
    // array.
    long v[5] = {-1, -1, -1, -1, -1};
    for (size_t i = 0; i < values; ++i)
        v[i] = c.Long(4 + i);
    return w.StartVoiceTalk(T(c, 0), T(c, 1), T(c, 2), T(c, 3), v[0], v[1], v[2], v[3], v[4]);
}

} // namespace

// Pairs each dispatch id with a function that reads its arguments from the call by position, runs
// one main-window method and stores the answer back in the call as a number or text.
// StopAsynUpload is the exception and stores no result. The control parameter is unnamed because
// these members need nothing but the call and the window.
const std::map<DISPID, C::MainWindowMember>& TransfersMembers()
{
    // Built on the first call and kept for later ones, so the returned reference stays valid
    // between calls. The ids are map keys: an id entered twice would silently keep only one of its
    // entries. ChangeSaveFilePath and OpenFileBrowser share one window method and differ in the
    // second argument, which is null for the first of them.
    static const std::map<DISPID, C::MainWindowMember> members = {
        // Downloads and snapshots.
        {WVC_ID_VKB_StartDownload,
         [](C&, D& c, W& w) { c.SetLong(w.StartDownload(T(c, 0), T(c, 1), T(c, 2), T(c, 3))); }},
        {WVC_ID_VKB_StartDownloadEx,
         [](C&, D& c, W& w) { c.SetLong(w.StartDownloadEx(T(c, 0), T(c, 1), T(c, 2), T(c, 3), T(c, 4))); }},
        {WVC_ID_VKB_StopDownload, [](C&, D& c, W& w) { c.SetLong(w.StopDownload(c.Long(0))); }},
        {WVC_ID_VKB_GetDownloadProgress, [](C&, D& c, W& w) { c.SetLong(w.GetDownloadProgress(c.Long(0))); }},
        {WVC_ID_VKB_GetDownloadStatus, [](C&, D& c, W& w) { c.SetLong(w.GetDownloadStatus(c.Long(0))); }},
        {WVC_ID_VKB_StartSnapPicDownLoad,
         [](C&, D& c, W& w) { c.SetLong(w.StartSnapPicDownLoad(T(c, 0), T(c, 1), T(c, 2), T(c, 3), T(c, 4))); }},
        {WVC_ID_VKB_DelSnapTestPic, [](C&, D& c, W& w) { c.SetLong(w.DelSnapTestPic()); }},
        // Upgrades and uploads.
        {WVC_ID_VKB_StartUpgrade,
         [](C&, D& c, W& w) { c.SetLong(w.StartUpgrade(T(c, 0), T(c, 1), T(c, 2), T(c, 3))); }},
        {WVC_ID_VKB_StartUpgradeEx,
         [](C&, D& c, W& w) { c.SetLong(w.StartUpgradeEx(T(c, 0), T(c, 1), T(c, 2), T(c, 3), T(c, 4), T(c, 5))); }},
        {WVC_ID_VKB_StopUpgrade, [](C&, D& c, W& w) { c.SetLong(w.StopUpgrade()); }},
        {WVC_ID_VKB_UpgradeStatus, [](C&, D& c, W& w) { c.SetLong(w.UpgradeStatus()); }},
        {WVC_ID_VKB_UpgradeProgress, [](C&, D& c, W& w) { c.SetLong(w.UpgradeProgress()); }},
        {WVC_ID_VKB_StartAsynUpload,
         [](C&, D& c, W& w) { c.SetLong(w.StartAsynUpload(T(c, 0), T(c, 1), T(c, 2), T(c, 3))); }},
        {WVC_ID_VKB_StopAsynUpload, [](C&, D&, W& w) { w.StopAsynUpload(); }},
        {WVC_ID_VKB_GetUploadErrorInfo, [](C&, D& c, W& w) { c.SetText(w.GetUploadErrorInfo()); }},
        {WVC_ID_VKB_GetHttpErrorInfo, [](C&, D& c, W& w) { c.SetText(w.GetHttpErrorInfo()); }},
        // Exports and imports.
        {WVC_ID_VKB_ExportDeviceLog, [](C&, D& c, W& w) { c.SetLong(w.ExportDeviceLog(T(c, 0), T(c, 1), c.Long(2))); }},
        {WVC_ID_VKB_ExportReport,
         [](C&, D& c, W& w) { c.SetLong(w.ExportReport(T(c, 0), Ansi(c, 1).c_str(), c.Long(2))); }},
        {WVC_ID_VKB_ExportDeviceConfig,
         [](C&, D& c, W& w) { c.SetLong(w.ExportDeviceConfig(T(c, 0), T(c, 1), Ansi(c, 2).c_str(), c.Long(3))); }},
        {WVC_ID_VKB_ExportFile,
         [](C&, D& c, W& w) { c.SetLong(w.ExportFile(T(c, 0), T(c, 1), T(c, 2), c.Long(3), c.Long(4))); }},
        {WVC_ID_VKB_ImportDeviceConfig,
         [](C&, D& c, W& w) { c.SetLong(w.ImportDeviceConfig(T(c, 0), T(c, 1), T(c, 2))); }},
        // Voice talk and channels.
        {WVC_ID_VKB_StartVoiceTalk, [](C&, D& c, W& w) { c.SetLong(VoiceTalk(w, c, 1)); }},
        {WVC_ID_VKB_StartVoiceTalkEx, [](C&, D& c, W& w) { c.SetLong(VoiceTalk(w, c, 3)); }},
        {WVC_ID_VKB_StartVoiceTalk_V20, [](C&, D& c, W& w) { c.SetLong(VoiceTalk(w, c, 5)); }},
        {WVC_ID_VKB_StopVoiceTalk, [](C&, D& c, W& w) { c.SetLong(w.StopVoiceTalk()); }},
        {WVC_ID_VKB_StartAlarmChan, [](C&, D& c, W& w) { c.SetLong(w.StartAlarmChan(T(c, 0), T(c, 1), T(c, 2))); }},
        {WVC_ID_VKB_StopAlarmChan, [](C&, D& c, W& w) { c.SetLong(w.StopAlarmChan()); }},
        // Texts, keys and packages.
        {WVC_ID_VKB_SetOriginalString,
         [](C&, D& c, W& w) { c.SetLong(w.SetOriginalString(T(c, 0), c.Bool(1) ? 1 : 0)); }},
        {WVC_ID_VKB_GetEncryptString, [](C&, D& c, W& w) { c.SetText(w.GetEncryptString(c.Long(0))); }},
        {WVC_ID_VKB_GetDecryptString, [](C&, D& c, W& w) { c.SetText(w.GetDecryptString(c.Long(0), T(c, 2))); }},
        {WVC_ID_VKB_SetSecretKey, [](C&, D& c, W& w) { c.SetLong(w.SetSecretKey(c.Long(0), T(c, 1))); }},
        {WVC_ID_VKB_SetPackageType, [](C&, D& c, W& w) { c.SetLong(w.SetPackageType(c.Long(0))); }},
        // Pickers.
        {WVC_ID_VKB_ChangeSaveFilePath, [](C&, D& c, W& w) { c.SetText(w.OpenFileBrowser(c.Long(0), nullptr)); }},
        {WVC_ID_VKB_OpenFileBrowser, [](C&, D& c, W& w) { c.SetText(w.OpenFileBrowser(c.Long(0), T(c, 1))); }},
        {WVC_ID_VKB_OpenDirectory, [](C&, D& c, W& w) { c.SetLong(w.OpenDirectory(T(c, 0))); }},
    };
    return members;
}

// Answers a member from the time bar without a main window. The return value tells whether the id
// belongs here, not whether the operation worked; that outcome, where there is one, goes into the
// call. Members such as repaint or setMidLineTime set no result.
bool CWebVideoActiveXCtrl::CallTimeBarMember(DispCall& call)
{
    CTimeBarFileLists& bar = m_timeBar;
    switch (call.Entry().id) {
    case WVC_ID_AddFileList: call.SetBool(bar.AddFileList(T(call, 0), call.Long(1))); break;
    // The window to repaint for is the control's current selection, not an argument from the
    // script.
    case WVC_ID_repaint: bar.Repaint(m_iSelWnd); break;
    case WVC_ID_clearWndFileList: bar.ClearWndFileList(call.Long(0)); break;
    case WVC_ID_VKB_ClearWndItemFileList: bar.ClearWndItemFileList(call.Long(0), call.Long(1)); break;
    case WVC_ID_setMidLineTime: bar.SetMidLineTime(T(call, 0)); break;
    case WVC_ID_GetPlayBackTime: call.SetText(bar.GetPlayBackTime()); break;
    case WVC_ID_GetMouseDown: call.SetBool(bar.GetMouseDown()); break;
    case WVC_ID_SetSpantype: bar.SetSpanType(call.Long(0)); break;
    case WVC_ID_VKB_SetTimeBarMode:
        // The bar is switched only while the control itself is in time bar mode; otherwise the
        // request does nothing.
        if (IsTimeBarMode())
            bar.SetTimeBarMode();
        // The script receives 0 in both cases, so the answer does not show whether the bar was
        // switched.
        call.SetLong(0);
        break;
    // An unknown id leaves the call untouched, and false tells the caller that it was not handled.
    default: return false;
    }
    return true;
}
