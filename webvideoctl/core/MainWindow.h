// The plug-in's main window: a child window of the control that owns the 64
// video panes and lays them out (N x N grid, custom layout, one pane alone),
// keeps the selection, the device's server information and the page state of
// live view, and reports to the control through one callback. Everything runs
// on the control's user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "CustomWindowLayout.h"
#include "FileDialogs.h"
#include "FishEyeOwner.h"
#include "PlayWindow.h"
#include "PluginServices.h"
#include "PluginWindow.h"
#include "TravenetDso.h"

struct WND_MSG_INFO;
// The control's window message callback, called synchronously with a record
// whose text is valid only during the call.
typedef void (*PFN_WndMsgCallback)(WND_MSG_INFO* info, void* user);

constexpr int kPaneCount = 64;
constexpr int kMaxSplitNum = 8;

// Positions in the colour block that the control hands to CreateWithPanes.
enum MainWindowColour {
    COLOUR_PLUGIN_BACKGROUND = 0,
    COLOUR_PANE_BACKGROUND = 1,
    COLOUR_PANE_BORDER = 2,
    COLOUR_PANE_SELECTED_BORDER = 3,
};

class CMainWindow : public CPluginWindow, public IPlayWindowOwner, public IFishEyeOwner {
public:
    CMainWindow();
    ~CMainWindow() override;

    // ---- window base operations ---------------------------------------------

    // Destroys the panes, the window and the background brush; 1.
    int Destroy() override;
    // Stops whatever still runs: panes, transfers, talk, channels.
    void OnDestroy() override;
    void OnSize(UINT type, int width, int height) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    // Pane events (WM_PLUGIN_SUBWND_EVENT).
    void OnSubWndEvent(WPARAM code, LPARAM value) override;
    // Streaming messages routed by the plugin manager (WM_PLUGIN_TRAVENET_EVENT).
    void OnTravenetEvent(WPARAM code, LPARAM value) override;

    // Creates the window and its 64 panes; 1, or 0 when the window could not
    // be made. `colours` holds at least the four MainWindowColour entries.
    virtual int CreateWithPanes(const char* name, DWORD style, int x, int y, int width, int height, HWND parent,
                                const uint32_t* colours);

    // A pane's own mouse input, reported as a MouseEvent.
    using CPluginWindow::OnLButtonDblClk;
    using CPluginWindow::OnLButtonDown;
    using CPluginWindow::OnLButtonUp;
    using CPluginWindow::OnMouseMove;
    using CPluginWindow::OnMouseWheel;
    using CPluginWindow::OnRButtonUp;
    void OnLButtonDown(UINT flags, POINT& point, int pane) override;
    void OnLButtonDblClk(UINT flags, POINT& point, int pane) override;
    void OnLButtonUp(UINT flags, POINT& point, int pane) override;
    virtual void OnRButtonDown(UINT flags, POINT& point, int pane);
    void OnRButtonUp(UINT flags, POINT& point, int pane) override;
    void OnMouseMove(UINT flags, POINT& point, int pane) override;
    void OnMouseDrag(UINT flags, POINT& point, int pane) override;
    void OnMouseWheel(UINT flags, POINT& point, int delta, int pane) override;
    virtual void FireMouseEvent(int pane, int eventType, POINT& point, int delta);
    virtual void FireKeyBoardEvent(int key);

    int GetIsHttps() const override { return m_bIsHttps; }

    // ---- window life ----------------------------------------------------------

    void SetWindowMsgCallback(PFN_WndMsgCallback callback, void* user);
    // The binding and settings of the window and its panes; needed before the
    // window is created.
    void SetPluginServices(IPluginServices* services);
    // The lowest pane playing the handle, else -1.
    int GetWndIndexByPlayID(int32_t playId) const;
    int32_t GetVoiceTalkHandle() const { return m_iVoiceTalkHandle; }
    int32_t GetAlarmChanHandle() const { return m_iAlarmChanHandle; }
    int32_t GetManualCapHandle() const { return m_iManualCapHandle; }
    int32_t GetFishListenerHandle() const { return m_iFishListenerHandle; }

    // ---- layout and display ---------------------------------------------------

    static bool IsValidWndIndex(int index) { return index >= 0 && index < kPaneCount; }
    // Leaves the custom layout; for 1..8 shows an n x n grid with pane 0 selected.
    void ArrangeWindow(int n);
    // Reads the page's CustomWindowList and shows the custom layout with pane 0 selected.
    void ArrangeCustomWindow(const char* xml);
    void SetServerInfo(const char* xml);
    int SetPlayModeType(int mode);
    // 0 for a flag of 0 or 1, else -1.
    int SetCanFullScreen(int flag);
    int SetNeedBorder(int flag);
    // Index 64 reaches every pane; always 0.
    int SetPlayWndMode(int index, int mode);
    int SetOriginResolution(int index, int width, int height);
    // -1 unless each component lies in 0..255.
    int SetPlayWndFillBkColor(int red, int green, int blue);
    int SetIsHttps(int flag);
    // Moves the selection; an invalid index clears it.
    void SelectWnd(int index);

    // ---- one pane alone -------------------------------------------------------

    void EnlargeWnd(int index, int fullScreen);
    void RestoreWnd(int index);
    void RestoreFECWnd(int index);
    void OnWndDblClk(int index);
    void OnZeroChanRestore(int index);
    void OnEscKey(int key);
    void OnCustomWndDrag(int index);

    // ---- event documents of the layout ---------------------------------------

    static void ZoomInfoProc(int pane, int kind, const char* xml, void* user);
    void FireSelectWndInfo(int pane);
    void FireZeroChanInfo(int pane);

    // ---- events: event documents, live view, playback and recording ---------

    // MouseEvent "EventType" values.
    enum MouseEventType {
        MOUSE_EVENT_LBUTTON_DOWN = 1,
        MOUSE_EVENT_LBUTTON_DBLCLK = 2,
        MOUSE_EVENT_LBUTTON_UP = 3,
        MOUSE_EVENT_RBUTTON_DOWN = 4,
        MOUSE_EVENT_RBUTTON_UP = 5,
        MOUSE_EVENT_MOVE = 6,
        MOUSE_EVENT_DRAG = 7,
        MOUSE_EVENT_WHEEL = 8,
    };
    // Pane event 21: a drawing reached its target.
    using DrawTargetEvent = PaneDrawTargetEvent;
    using FishPtzReport = FishPtzRecord;

    void FireWindowMsg(WND_MSG_INFO& record);
    void FireAllWndInfo();
    void FireFishPtzInfo(int id, int viewKind, const FishPtzReport& report) override;

    long StartRealPlay(long channel, int index);
    long StopRealPlay(long channel);
    long StartRecord(long channel, const char* fileName);
    long StopRecord(long channel);
    long OpenSound(long channel);
    long SetVolume(long channel, long volume);
    void StartRealPlayAll();
    void StopRealPlayAll();
    void Nextpage();
    void Frontpage();
    void StartRecordAll();
    void StopRecordAll();

    long Play(const char* url, const char* authorization, int index, const char* start, const char* stop);
    long ReversePlay(const char* url, const char* authorization, int index, const char* start, const char* stop);
    long Stop(int index);
    long Pause(int index);
    long Resume(int index);
    long Fast(int index);
    long Slow(int index);
    long FrameForward(int index);
    long GetPlayedTime(int index);
    long GetOSDTime(int index);
    long ChangeRange(int index, const char* start, const char* stop);
    long JPEGCapture(int index, const char* fileName);
    long StartSave(int index, const char* fileName);
    long StopSave(int index);
    long OpenWndSound(int index);
    long CloseSound();
    long GetWndVolume(int index);
    long SetWndVolume(int index, long volume);
    void SetZeroChanInfo(long zeroChannelPlay, long enlarged, int index);
    long SetTrsPlayBackParam(int index, const char* xml);
    long SetPlayBackType(long type);
    long EnableIVS(int index, long type, long enable);
    long SetReconnectInfo(int index, const char* xml);
    std::string GetPictureSize(int index);
    std::string GetEngineSupport();

    // ---- media folders, files and transfers -----------------------------------

    long StartDownload(const char* url, const char* authorization, const char* fileName, const char* range);
    long StartDownloadEx(const char* url, const char* authorization, const char* fileName, const char* range,
                         const char* kind);
    long StopDownload(long handle);
    long GetDownloadProgress(long handle);
    long GetDownloadStatus(long handle);
    long StartSnapPicDownLoad(const char* url, const char* authorization, const char* fileName, const char* text,
                              const char* kind);
    long DelSnapTestPic();
    long StartUpgrade(const char* url, const char* statusUrl, const char* authorization, const char* fileName);
    long StartUpgradeEx(const char* url, const char* statusUrl, const char* authorization, const char* fileName,
                        const char* extraA, const char* extraB);
    long StopUpgrade();
    long UpgradeStatus();
    long UpgradeProgress();
    long StartAsynUpload(const char* url, const char* valueA, const char* valueB, const char* fileName);
    void StopAsynUpload();
    std::string GetUploadErrorInfo();
    std::string GetHttpErrorInfo();
    long ExportReport(const char* url, const char* fileName, long type);
    long ExportDeviceLog(const char* url, const char* fileName, long type);
    long ExportFile(const char* url, const char* text, const char* textB, long valueA, long valueB);
    long ExportDeviceConfig(const char* url, const char* text, const char* fileName, long type);
    long ImportDeviceConfig(const char* url, const char* text, const char* fileName);
    long StartVoiceTalk(const char* a, const char* b, const char* url, const char* d, long v1, long v2, long v3,
                        long v4, long v5);
    long StopVoiceTalk();
    long StartAlarmChan(const char* url, const char* value, const char* text);
    long StartManualCap(const char* url, const char* value);
    long StopAlarmChan();
    long StopManualCap();
    long SetOriginalString(const char* text, long mode);
    std::string GetEncryptString(long type);
    std::string GetDecryptString(long type, const char* text);
    long SetSecretKey(long type, const char* key);
    long SetPackageType(long type);
    // The picked file or folder; empty when the user cancels.
    std::string OpenFileBrowser(long mode, const char* extension);
    long OpenDirectory(const char* path);
    // The dialogs the transfers show; tests hand in their own.
    void SetFileDialogs(IFileDialogs* dialogs) { m_pFileDialogs = dialogs; }

protected:
    // The traffic reports of alarm and manual-capture channels (routed copies).
    void OnTrafficReport(WPARAM code, LPARAM copy);
    // Sends a file away: the one the page names when it lies below the media
    // folders or the user picked it in OpenFileBrowser (else -1, last error 5),
    // or, with `pickWhenUnnamed`, the one the user picks when the page names
    // none (1 when the user cancels); else what `send` answers.
    long SendFile(const char* fileName, bool pickWhenUnnamed, const std::function<long(const char* file)>& send);
    std::string SaveFileInDownloadFolder(const char* fileName);
    std::string CipherOutput(const std::function<int32_t(char* out, int32_t* length)>& cipher);
    long BeginUpgrade(const char* url, const char* statusUrl, const char* authorization, const char* fileName,
                      const char* extraA, const char* extraB);

public:
    // ---- drawing and zoom commands ----------------------------------------------

    std::string GetRegionInfo(int index);
    long SetRegionInfo(int index, const char* xml);
    long SetDrawStatus(int index, int flag);
    long ClearRegion(int index);
    // On the selected pane.
    std::string GetTextOverlay();
    long SetTextOverlay(const char* xml);
    // A valid index fixes the snap-drawing pane (1); any other value frees it (0).
    long SetSnapDrawWndIndex(int index);
    // The fixed snap-drawing pane while one is set, else the selected pane.
    int GetSnapDrawWnd() const;
    long EnablePDC(int index, int flag);
    long EnableZoom(int index, int type);
    void DisableZoom(int index);
    long PauseZoom(int index);
    long SetSnapDrawMode(int index, int mode);
    std::string GetSnapLineInfo(int index);
    // On the fixed snap-drawing pane while one is set.
    long SetSnapLineInfo(int index, const char* xml);
    // On the snap-drawing pane.
    std::string GetSnapPolygonInfo();
    long SetSnapPolygonInfo(const char* xml);
    long ClearSnapInfo(int kind);
    long ClearTargetPolygon(const char* xml);
    long SelectDraw(int index, int kind, int id);
    std::string GetSnapPointInfo(int index);
    long SetSnapPointInfo(int index, const char* xml);
    std::string GetDrawLineInfo(int index);
    long ClearDrawLineInfo(int index);
    long SetPlaybackDrawType(int index, int type);
    long EnableRuler(int index, int segments, int picWidth, int picHeight);
    void DisableRuler(int index);
    // An ImgZoomInfo document centres the rule drawer's image zoom.
    long SetImgZoomInfo(int index, const char* xml);
    void EnableImgZoom(int index, int type);
    long SnapLoadImage(int index, const char* file);
    // The lane polygons of a SnapLineList on pane 0's video size; empty on failure.
    std::string GetSnapPolygonByRoadLine(int index, const char* xml);
    void OnSnapLinePicked(int index);
    // kind 1 the picked polygon, 0 the picked rectangle.
    void OnSnapPolygonPicked(int index, int kind);
    void FireImgZoomInfo(int index);

protected:
    void FireEvent(int32_t type, int32_t code, int32_t value1, int32_t value2);
    void FireText(int32_t type, const char* text);
    void OnRecordDiskFull(int index);
    void OnSnapPicDownloadEnd(int result);
    void OnDrawLineCountReached(LPARAM value);
    void OnFishEyeState(const TN_FISH_DATA* record);
    void OnFishEyeFlag(const TN_FISH_DATA* record);
    CPlayWindow* ValidWnd(int index);
    int FindWndByChannel(long channel) const;
    // The lowest pane showing the channel; none stores last error 5.
    CPlayWindow* WndShowingChannel(long channel);
    void TurnPage(bool forward);

    // ---- end of events --------------------------------------------------------

    // ---- fish-eye correction ---------------------------------------------------

public:
    // Window modes of fish-eye correction.
    enum {
        FEC_WND_MODES = 22,
        FEC_MAX_PANES = 9
    };
    // 0 or 1 loads the box colours; any other value switches correction off (-1).
    void SetCorrectionType(int type);
    // Stores 2 for 1, 3 for 2, else 1; answers the argument.
    int SetPlaceType(int type);
    void ArrangeFECWindow(int mode, const char* xml);
    void SetFishWndPty(int pane, int kind, int value);
    long SetFishParams(const char* xml);
    long SetFishBoxListByXml(const char* xml);
    void ClearAllWndFishBoxInfo();
    std::string FECGetBoxPosList();
    // The pane the fish-eye commands act on, -1 for none.
    int GetSelFECWnd() const;
    void GetFECViewPos(int boxId, float pos[2]);
    float GetFECViewZoom(int boxId);
    void SetFECBoxZoom(int boxId, float zoom) override;
    int SetFECCurBoxPos(const float pos[2]) override;
    void MoveFECBox(int boxId, float x, float y) override;
    void SetFECBoxPos(int boxId, float x, float y, float zoom);
    int GetFishPaneCount() const override { return m_iSplitNum; }
    int GetFishWndMode() const override { return m_iFECWndMode; }
    int GetPaneViewType(int pane) const override;
    long PlayFEC(const char* url, const char* authorization, const char* start, const char* stop);
    // Ends the fish-eye play: source stopped, views forgotten, scan and cruise stopped.
    long StopFEC(int index);

    bool FEC_SetPreset(const char* xml);
    std::string FEC_GetPreset();
    long FECPTZ(long direction, long speed);
    long FECZoom(long step);
    long StartFECScan(long speed);
    long StopFECScan();
    long StartFECCruise(const char* xml);
    long StopFECCruise();
    long StartFishListener(const char* url, const char* second, const char* third);
    long StopFishListener();
    // Step sizes by kind for a speed of 1..7, else 0.
    static float GetFECSpeedStep(int kind, int speed);

    // The super-resolution view of a pane.
    long SR_Init(int index, long value);
    // Direction 0 up, 1 down, 2 left, 3 right.
    long SR_PTZ(int index, long direction, long speed);
    // Direction 0 out, 1 in.
    long SR_Zoom(int index, long direction, long speed);
    static float GetSRSpeedStep(int kind, int speed);

protected:
    void ArrangeFECLayout(bool select, int index, bool withRoles);
    RECT GetFECCellRect(int pane, int width, int height) const;
    void AssignFECRoles();
    void ResetFECPane(CPlayWindow& pane);
    int SetFECBoxesByXml(const char* xml);
    void AddDefaultFECBoxes();
    TN_FEC_PARAM InitFECParam() const;
    void OnFishEyePaneEvent(WPARAM code, LPARAM value);
    void OnFishPtzData(const TN_FISH_DATA* record);
    // The selected pane when it follows box 1..9 with view type 0, else null.
    CPlayWindow* SelectedBoxFollower();
    // Commands on the selected view need correction, a source play and a selection.
    bool CanSteerViews() const;
    void MarkViewMoved();
    void ResetFECSubViews();

    int32_t m_iFECView[4] = {-1, -1, -1, -1}; // first, second, third and fourth view index
    int32_t m_iFECSourcePlay = -1;
    int32_t m_iPlaceType = 1;
    int32_t m_bFishParamsSet = 0;
    float m_fishParams[4] = {}; // left, right, top, bottom
    COLORREF m_fishBoxColor[FEC_MAX_PANES] = {};

    // ---- end of fish-eye correction --------------------------------------------

protected:
    void ArrangeGrid(bool select, int index);
    void ArrangeCustomLayout(bool select, int index);
    // Panes shown by the current layout: N x N, or the custom windows up to the
    // number of panes.
    int GetLayoutPaneCount() const;
    bool IsAnyPaneFullScreen() const;
    // Shows the first `count` panes but `index` and ends the one-pane view.
    void ShowRestoredLayout(int count, int index);
    // The fish-eye restore in fish-eye mode, else the plain one.
    void RestoreEnlargedWnd(int index);
    void UpdatePageNum();
    CTravenetDso& Dso() const { return m_pServices->GetTravenetDso(); }
    // Stops a running library operation and marks its handle as not running.
    void StopHandle(int32_t& handle, int32_t (CTravenetDso::*stop)(int32_t));

    int32_t m_bIsHttps;
    int32_t m_iFECWndMode;
    int32_t m_iSplitNum; // N: the grid shows N x N panes
    CPlayWindow m_playWnd[kPaneCount];
    int32_t m_iFECState; // from streaming message 6001
    uint8_t m_bFECFlag;  // from streaming message 6002
    int32_t m_iFECSrcWnd;
    int32_t m_iCorrectionType; // fish-eye correction: -1 off, 0 or 1
    int32_t m_bCreated;
    int32_t m_iSelectWnd;
    PFN_WndMsgCallback m_pfnWndMsgCallback;
    void* m_pCallbackUser;
    IPluginServices* m_pServices = nullptr;
    int32_t m_iAsynUploadHandle;
    int32_t m_iUpgradeHandle;
    int32_t m_iVoiceTalkHandle;
    int32_t m_iFishListenerHandle;
    int32_t m_iAlarmChanHandle;
    int32_t m_iManualCapHandle;
    std::list<int32_t> m_downloadList;
    int32_t m_iEnlargedWnd; // the pane shown alone, -1 for none
    int32_t m_iPlayBackType;
    std::string m_strIP;
    std::string m_strAuthorization;
    uint16_t m_wRTSPPort;
    int32_t m_iTotalChannelNum;
    int32_t m_iPageNum;
    int32_t m_iCurPage; // 0: no page shown
    int32_t m_iAnalogChannelNum;
    std::string m_strEngineCap;
    CCustomWindowList m_customWndList;
    uint16_t m_bCustomLayout;
    HBRUSH m_hBackgroundBrush;
    int32_t m_iPackageType = 2;
    int32_t m_iEncryptMode = 0; // before any stored text
    std::string m_strOriginal;  // UTF-8; never logged
    IFileDialogs* m_pFileDialogs = &SystemFileDialogs();
    std::set<std::string> m_pickedFiles; // files the user chose in OpenFileBrowser

    bool m_bFixedSnapDrawWnd = false;
    int32_t m_iSnapDrawWnd = -1;

    // ---- events' fields -------------------------------------------------------

    // ---- end of events' fields ------------------------------------------------
};
