// One video pane of the main window: a plug-in window with a "STATIC" render
// window into which the streaming library draws, the placement of the picture
// inside the pane, the selection border, the mouse and key input reported to
// the main window, and the one stream the pane plays.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "EZoomManager.h"
#include "FishEyeOwner.h"
#include "OverlayDrawer.h"
#include "PluginServices.h"
#include "RegionDrawer.h"
#include "SnapDrawer_GDI.h"
#include "ZoomRectTool.h"
#include "PluginWindow.h"
#include "TravenetApi.h"

// Event codes a pane posts to its parent as WM_PLUGIN_SUBWND_EVENT (wParam);
// lParam is the pane index unless said otherwise.
enum PlayWindowEvent {
    PANE_EVENT_LBUTTONDOWN = 0,
    PANE_EVENT_DBLCLK = 3,
    PANE_EVENT_RBUTTONUP = 4,
    PANE_EVENT_RECORD_DISK_FULL = 5,
    PANE_EVENT_KEYDOWN = 6,             // lParam: the virtual key code
    PANE_EVENT_SNAP_DOWNLOAD_DONE = 16, // lParam: 0 success, -1 failure
    PANE_EVENT_SNAPLINE_PICKED = 17,
    PANE_EVENT_POLYGON_PICKED = 18,
    PANE_EVENT_RECTANGLE_PICKED = 19,
    PANE_EVENT_IMGZOOM_MOVE = 20,
    PANE_EVENT_DRAW_TARGET = 21, // lParam: a new PaneDrawTargetEvent, which the parent deletes
    PANE_EVENT_MOVE_STEP = 22,
};

// A drawing reached its target.
struct PaneDrawTargetEvent {
    int32_t iCode; // 69 search region complete, 70 polygon closed
    int32_t iWndIndex;
    int32_t iValue; // the closed polygon's id, else 0
};

// Play modes, the index of the control's playmode parameter.
enum PlayModeType {
    PLAYMODE_NORMAL = 0,
    PLAYMODE_MOTIONDETECT = 1,
    PLAYMODE_TAMPERDETECT = 2,
    PLAYMODE_PRIVACYMASK = 3,
    PLAYMODE_TEXTOVERLAY = 4,
    PLAYMODE_OSDSETTING = 5,
    PLAYMODE_SNAPDRAW = 6,
    PLAYMODE_FISHEYE = 7,
    PLAYMODE_LINEDETECT = 8,
    PLAYMODE_FIELDDETECT = 9,
};

// Play states of a pane.
enum PlayState {
    PLAYSTATE_STOPPED = 0,
    PLAYSTATE_PLAYING = 1,
    PLAYSTATE_PAUSED = 2,
    PLAYSTATE_FRAME_STEP = 3,
    PLAYSTATE_REVERSE = 4,
};

// Kind of a stream's URL; it chooses the media folders.
enum UrlKind {
    URLKIND_LIVE = 0,
    URLKIND_PLAYBACK = 1,
    URLKIND_OTHER = 2
};

#pragma pack(push, 1)
// Transcoding of a playback, handed to the library as it stands.
struct TRANS_PLAYBACK_PARAM {
    uint8_t reserved0;
    uint8_t resolution;
    uint8_t reserved2[2];
    int32_t bitrate;
    int32_t frameRate;
    uint8_t reserved12[16];
};
#pragma pack(pop)
static_assert(sizeof(TRANS_PLAYBACK_PARAM) == 28, "transcoding record");

// Receives the zoom tools' documents: pane index, 0 for "Set3DZoom" or 1 for
// "SetEZoom", the text (valid during the call only), the user value.
typedef void (*PFN_ZoomInfoCallback)(int pane, int kind, const char* xml, void* user);

// What a pane calls on its main window, which implements it: its mouse input,
// before its own handling (points in pane client coordinates, the wheel's in
// screen coordinates; flags always 0), and the secure-transport flag its
// streams follow.
class IPlayWindowOwner {
public:
    virtual void OnLButtonDown(UINT flags, POINT& point, int pane) = 0;
    virtual void OnLButtonDblClk(UINT flags, POINT& point, int pane) = 0;
    virtual void OnLButtonUp(UINT flags, POINT& point, int pane) = 0;
    virtual void OnRButtonUp(UINT flags, POINT& point, int pane) = 0;
    virtual void OnMouseMove(UINT flags, POINT& point, int pane) = 0;
    virtual void OnMouseDrag(UINT flags, POINT& point, int pane) = 0;
    virtual void OnMouseWheel(UINT flags, POINT& point, int delta, int pane) = 0;
    virtual int GetIsHttps() const = 0;

protected:
    ~IPlayWindowOwner() = default;
};

class CPlayWindow : public CPluginWindow {
public:
    CPlayWindow();
    ~CPlayWindow() override;

    // ---- window -------------------------------------------------------------

    // Creates the pane with its stored index and colours.
    int Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent) override;
    int Destroy() override;
    int EnterFullScreen() override;
    int FillParent() override;
    int ExitFullScreen() override;
    void OnLButtonDown(UINT flags, POINT& point) override;
    void OnPaint() override;
    void OnLButtonDblClk(UINT flags, POINT& point) override;
    void OnRButtonUp(UINT flags, POINT& point) override;
    void OnMouseMove(UINT flags, POINT& point) override;
    void OnMouseWheel(UINT flags, int delta, POINT& point) override;
    void OnLButtonUp(UINT flags, POINT& point) override;
    void OnSize(UINT type, int width, int height) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;

    // The pane window and its render window: 1, or 0 when either could not be made.
    virtual int Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent, int index,
                       COLORREF background, COLORREF border, COLORREF selectedBorder);

    void SetMainWindow(IPlayWindowOwner* mainWindow);
    // The binding and settings the pane works with; needed before it plays.
    void SetPluginServices(IPluginServices* services) { m_pServices = services; }
    void SetPlayModeType(int mode);
    int GetPlayModeType() const;
    void SetCanFullScreen(int flag) { m_bCanFullScreen = flag; }
    void SetNeedBorder(int flag) { m_bNeedBorder = flag; }
    void SetZoomInfoCallback(PFN_ZoomInfoCallback callback, void* user);
    void SetColors(COLORREF background, COLORREF border, COLORREF selectedBorder);
    void SetSelected(int flag);
    int IsSelected() const { return m_bSelected; }
    int GetWndIndex() const { return m_iWndIndex; }
    int IsCreated() const { return m_bCreated; }
    HWND GetRenderHwnd() const { return m_hRenderWnd; }

    // Lays the render window out for the play state and ratio settings; -1
    // stands for the client size.
    void ResetPlayWindowPos(int width, int height);
    // Places the render window: ratio 0 fills, border -1 is the pane's border.
    void LayoutRenderWindow(int width, int height, float ratio, int border);
    // 0, or -1 for a mode outside 0..4.
    int SetPlayWndMode(int mode);
    int SetOriginResolution(int width, int height);
    int SetFillBkColor(int red, int green, int blue);
    void SetZeroChanInfo(int zeroChanPlay, int enlarged);
    void GetZeroChanInfo(int& zeroChanPlay, int& enlarged) const;
    // The last double-click in thousandths of the render window, -1, -1 for none.
    POINT GetZeroChanClick() const { return m_zeroChanClick; }

    // Size of the video rectangle, or of the client area while it is empty; at least 1 x 1.
    void GetVideoSize(int& width, int& height) const;
    void ToVideoFraction(const POINT& point, float& x, float& y) const;
    POINT GetLastMoveStep() const { return m_lastMoveStep; }
    RECT GetVideoRect() const { return m_videoRect; }
    bool IsPointInVideo(const POINT& point) const;
    POINT ToVideoPoint(const POINT& point) const;
    void DrawBorder();

    // ---- live view and playback ---------------------------------------------
    // 0 success, -1 failure; an operation that needs a stream fails with last
    // error 6 while the pane plays nothing.

    int StartRealPlay(const char* ip, int port, const char* authorization, int channel);
    int Play(const char* url, const char* authorization, const char* startTime, const char* stopTime, int playbackType);
    int ReversePlay(const char* url, const char* authorization, const char* startTime, const char* stopTime);
    // 0, or -2 when the pane plays nothing.
    int Stop();
    int Pause();
    int Resume();
    int Fast();
    int Slow();
    int FrameForward();
    int ChangeRange(const char* startTime, const char* stopTime);
    int GetPlayedTime();
    // The picture's local time, or 0.
    time_t GetOSDTime();
    int OpenSound();
    int SetVolume(int volume);
    int GetVolume();
    int EnableIVS(int type, int enable);
    int SetReconnectInfo(const char* value);
    // "%d*%d" of the picture size, empty when unknown; valid until the next call.
    const char* GetPictureSize();
    int SetTrsPlayBackParam(const TRANS_PLAYBACK_PARAM* param);
    int GetUrlKind() const { return m_iUrlKind; }
    void SetUrlKind(int kind);
    int32_t GetPlayID() const { return m_iPlayID; }
    int GetChannel() const { return m_iChannel; }
    int GetPlayState() const { return m_iPlayState; }
    int EnablePDC(int flag);

    static int GetUrlKindOf(const char* url);
    int GetProtocolType() const;

    static void TN_CALL DrawCallback(int32_t play, HDC dc, void* user);
    static void TN_CALL PDCCallback(int32_t play, const void* record, void* user);

    // The overlay painter's on-screen-text document.
    const char* GetTextOverlay();
    int SetTextOverlay(const char* xml);

    // ---- region editor and zoom tools ------------------------------------------

    const char* GetRegionInfo();
    int SetRegionInfo(const char* xml);
    // 0; the low byte of flag enables drawing new regions.
    int SetDrawStatus(int flag);
    int ClearRegion();
    // -1 while the pane does not play, or type 0/1 while the rectangle tool is
    // already on; type 2 is the electronic zoom, others the rectangle tool.
    int EnableZoom(int type);
    void DisableZoom();
    int PauseZoom();
    static void ZoomInfoCallbackThunk(ZoomToolInfo* info, void* user);

    // ---- rule drawer (play modes 6, 8, 9; search region in mode 0) -------------

    // Drawing modes: where the mouse of play modes 6, 8 and 9 goes.
    enum SnapDrawMode {
        SNAPDRAW_NONE = -1,
        SNAPDRAW_LINE = 0,
        SNAPDRAW_RECTANGLE = 1,
        SNAPDRAW_POLYGON = 2,
        SNAPDRAW_SELECT = 3,
        SNAPDRAW_POINT = 5,
    };
    // Ignored while a polygon or break line is drawn point by point.
    void SetSnapDrawMode(int mode);
    int GetSnapDrawMode() const { return m_iSnapDrawMode; }
    int SetSnapLineInfo(const char* xml);
    const char* GetSnapLineInfo();
    int SetSnapPolygonInfo(const char* xml);
    const char* GetSnapPolygonInfo();
    int SetSnapPointInfo(const char* xml);
    const char* GetSnapPointInfo();
    int SelectDraw(int kind, int id);
    int ClearTargetPolygon(const char* xml);
    // Kinds 0..6, else -1.
    int ClearSnapInfo(int kind);
    void GetCurSnapLine(SnapLineInfo* out);
    // kind 1 the picked polygon, 0 the picked rectangle, else the default record.
    void GetCurShape(SnapPolygonInfo* out, int kind);
    // -1 unless all three are above 0.
    int EnableRuler(int segments, int picWidth, int picHeight);
    void DisableRuler();
    // -1 while the pane does not play.
    int SetPlaybackDrawType(int type);
    const char* GetDrawLineInfo();
    int ClearDrawLineInfo();
    // The picture is read only from a plain name in the scene picture folder,
    // a path inside it, or the media base folder's test picture. 0 or -1.
    int SnapLoadImage(const char* file);
    void StopSnapImageTimer();
    // 0, 1: the image-zoom reporting flag; 2, 3: the drawer's image zoom off, on.
    void EnableImgZoom(int type);
    void GetImgZoomInfo(float out[4]) const;
    int SetImgZoomInfo(const float* centre);

private:
    // The region editor and zoom tools' share of the mouse, after the pane's
    // own handling; points in pane client coordinates.
    void DrawingMouseDown(const POINT& point);
    void DrawingMouseMove(const POINT& point);
    void DrawingMouseUp(const POINT& point);
    void DrawingRightButtonUp(const POINT& point);
    // True when the wheel zoomed the picture.
    bool DrawingMouseWheel(UINT delta);
    // Paints the region editor (modes 1-3) or the zoom rectangle (mode 0);
    // false for the other modes.
    bool PaintDrawingTools(HDC dc, int mode);
    void SetCursorForHandle(int handle);
    // The rule drawer's share of the mouse in play modes 6, 8, 9 (v, w, h as
    // the drawing objects take them) and of the search region in mode 0.
    void SnapMouseDown(POINT v, int width, int height);
    void SnapMouseMove(POINT v, int width, int height, bool captured);
    void SnapMouseUp(POINT v, int width, int height);
    void SnapRightButtonUp(POINT v, int width, int height);
    void SnapPick(POINT v, int width, int height);
    void PaintRuleDrawer(HDC dc, int mode, int width, int height);
    void PostDrawTarget(int32_t code, int32_t value);
    void DrawSnapImage();

    CTravenetDso& Dso() const { return m_pServices->GetTravenetDso(); }
    const CLocalConfig& Config() const { return m_pServices->GetLocalConfigObject(); }
    void SetPaneBrush(COLORREF colour);
    void PutBrushIntoClass();
    void RelayoutForClientSize();
    void PostEvent(int code, LPARAM value);
    // Registers the draw callback, sets the overlay flags, enters `state`.
    void StartDrawing(int state);
    void SetOverlayFlags();
    // 0 while a stream runs, else -1 with last error 6.
    int RequireStream() const;
    // The overlay painter in play modes 4 and 5, else null.
    CMouseDrawBase* MouseDrawerForMode();
    bool IsPlaying() const { return m_iPlayID >= 0; }
    // Runs a play-control call of the library on the stream and, when it
    // succeeds, enters `state`.
    template <class Call> int PlayControl(Call call, int state);

    // window
    int m_iWndIndex;
    int m_bCreated;
    IPlayWindowOwner* m_pMainWindow;
    IPluginServices* m_pServices = nullptr;
    HWND m_hRenderWnd;
    std::atomic<int> m_iPlayModeType;
    int m_bCanFullScreen;
    int m_bNeedBorder;
    int m_iBorderWidth;
    int m_bSelected;
    COLORREF m_bkColor;
    COLORREF m_fillBkColor;
    COLORREF m_borderColor;
    COLORREF m_selBorderColor;
    int m_iPlayWndMode;
    int m_iOriginWidth;
    int m_iOriginHeight;
    RECT m_videoRect;
    // The video rectangle's width (low half) and height, for the library's threads.
    std::atomic<uint64_t> m_videoSize;
    int m_bCaptured;
    bool m_bLButtonUp;
    POINT m_mouseDownPoint;
    POINT m_lastPoint;
    POINT m_lastMoveStep;
    PFN_ZoomInfoCallback m_pfnZoomInfoCallback;
    void* m_pZoomInfoUser;
    int m_bZeroChanPlay;
    int m_bZeroChanEnlarged;
    POINT m_zeroChanClick;
    COverlayDrawer_GDI m_overlayDrawer;
    CRegionDrawer_GDI m_regionDrawer;
    CZoomRectTool_GDI m_zoomRectTool;
    CEZoomManager m_eZoom;
    uint8_t m_bRegionDrawing = 0;
    std::atomic<int32_t> m_iZoomRectToolOn{0}; // also read by the draw callback
    int32_t m_iEZoomOn = 0;
    CSnapDrawer_GDI m_snapDrawer;
    int32_t m_iSnapDrawMode = SNAPDRAW_NONE;
    int32_t m_iPickedKind = -1;
    bool m_bRulerOn = false;
    int32_t m_iSearchRegionType = 0;
    UINT_PTR m_uSnapImageTimer = 0;
    bool m_bImgZoomReport = false;
    float m_fImgZoomInfo[4] = {0, 0, 0, 0};

    // live view and playback
    // Also read on the library's thread, which finds the pane of a stream message by it.
    std::atomic<int32_t> m_iPlayID;
    int m_iChannel;
    std::string m_strDeviceIP;
    int m_iPlayState;
    int m_iUrlKind;
    TRANS_PLAYBACK_PARAM m_trsParam;
    int m_bPDCCallbackOn;
    std::string m_strPictureSize;

    // ---- recording and snapshots --------------------------------------------

public:
    // Timers of the pane window used by recording and snapshot downloads.
    enum RecordTimer : UINT_PTR {
        TIMER_RECORD_WATCH = 2,
        TIMER_SNAP_DOWNLOAD = 3,
        TIMER_SNAP_IMAGE = 4,
        TIMER_PART_MOVE = 8
    };
    // Attempts to give the first record part its part name, one every 200 ms.
    enum {
        PART_MOVE_TRIES = 25
    };

    // Records the stream to "<name>.mp4", or to an automatic name, in today's
    // folder below the recording folder: 0 (also when already recording); -1
    // not playing (6), or a name that is not a plain name or a path of 1024
    // characters or more (5); -4 folder not writable (605), -3 not created
    // (603), -2 less than 1 GiB free (602); or the library's own result.
    int StartRecord(const char* fileName);
    // The library's result, or -1 when not recording.
    int StopRecord();
    // Continues the recording in the next part file: 0, or -1.
    int SwitchRecordPart();
    // A JPEG or BMP picture in today's folder below the picture folder: 0; -1
    // not playing (6), a refused name or path (5) or the capture failed; -4,
    // -3, -2 as for recording, with a 16 MiB limit.
    // A pane showing a corrected fish-eye view (correction type 1, not the
    // source picture) captures through CaptureFEC.
    int Capture(const char* fileName);
    // The corrected view's picture through the library's fish-eye capture; the
    // CaptureFileFormat setting (0 JPEG, 1 BMP) gives the extension of a name
    // without one. Results as Capture; a null name: -1 (6).
    int CaptureFEC(const char* fileName);
    // Downloads a snapshot picture of the device into the scene picture
    // folder, or as the view picture ("viewpic") into the media base folder;
    // its end is posted as event 16. 0; -2 folder not writable (605), -1 not
    // created (603), a refused name or path (5) or the download did not start.
    int StartSnapPicDownLoad(const char* url, const char* authorization, const char* fileName, const char* downloadText,
                             const char* kind);
    // Stops a running snapshot download without an event.
    void StopSnapPicDownLoad();
    void SetPackageType(int type) { m_iPackageType = type; }
    int IsRecording() const { return m_bRecording; }
    // 0 when at least `limit` bytes are free for the user on the drive of the
    // folder (its text up to the first "\"), else -1.
    static int CheckDiskSpace(const std::string& folder, uint64_t limit);
    void OnTimer(UINT_PTR id) override;

private:
    struct PendingPartMove {
        std::string from, to;
        int triesLeft;
    };

    std::string AutoBaseName(const SYSTEMTIME& now) const;
    // The picture file in today's folder below the picture folder, for a name
    // (an empty or null one: the automatic name) and the extension of a name
    // without one: 0, or Capture's failures.
    int PrepareCaptureFile(const char* fileName, const char* extension, std::string& file);
    // Direct3D 11 rendering as the library's engine capabilities report it.
    bool RendersWithD3D11() const;
    std::string RecordPartFile(int part) const;
    void StopRecordWatch();
    // Renames a finished part file; a failed rename is retried from a timer.
    void MovePartFile(const std::string& from, const std::string& to);
    void RetryPartMoves();
    // The retry timer went with the pane window: the queued renames are given up.
    void DropPartMoves();
    // Record watch: free space and part size.
    void WatchRecord();
    void PollSnapPicDownLoad();

    int m_bRecording = 0;
    int m_iRecordPart = 0;
    std::string m_strRecordFolder;   // ANSI
    std::string m_strRecordBaseName; // without extension
    UINT_PTR m_uRecordWatchTimer = 0;
    int m_iPackageType = 2;
    int32_t m_iSnapDownloadHandle = -1;
    UINT_PTR m_uDownloadPollTimer = 0;
    std::vector<PendingPartMove> m_pendingPartMoves;
    UINT_PTR m_uPartMoveTimer = 0;

    // ---- end of recording and snapshots -------------------------------------

    // ---- fish-eye correction ------------------------------------------------

public:
    enum FishEyeTimer : UINT_PTR {
        TIMER_FEC_SUBVIEW_MARK = 5,
        TIMER_FEC_SCAN = 6,
        TIMER_FEC_CRUISE = 7,
        TIMER_FEC_WHEEL_END = 9 // the zoom command's end, 100 ms after a wheel turn
    };
    // Fish-eye events posted to the main window (lParam: pane index).
    enum FishEyeEvent {
        PANE_EVENT_FEC_MARK_END = 7,
        PANE_EVENT_FEC_VIEW_CHANGED = 8,
        PANE_EVENT_FEC_BOXES_CHANGED = 9,
        PANE_EVENT_FEC_SELECT_BOX = 10, // lParam: the box id
        PANE_EVENT_FEC_MARK_CURRENT = 12,
        PANE_EVENT_FEC_SELECT_CURRENT = 13,
        PANE_EVENT_FEC_VIEW_STARTED = 14,
        PANE_EVENT_FEC_SYNC_BOX = 15, // lParam: 0
    };
    enum {
        FEC_CRUISE_PRESETS = 256
    };

    void SetFishEyeOwner(IFishEyeOwner* owner) { m_pFishEyeOwner = owner; }
    void SetCorrectionType(int type) { m_iCorrectionType = type; }
    int GetCorrectionType() const { return m_iCorrectionType; }
    // 0..8, else -1.
    void SetFECViewType(int type) { m_iFECViewType = type >= 0 && type <= 8 ? type : -1; }
    int GetFECViewType() const { return m_iFECViewType; }
    void SetFishBoxId(int id) { m_iFishBoxId = id; }
    int GetFishBoxId() const { return m_iFishBoxId; }
    void SetSourcePort(int32_t port) { m_iSourcePort = port; }
    int32_t GetSourcePort() const { return m_iSourcePort; }
    void SetPlaceType(int type) { m_iPlaceType = type; }
    // Negative layouts are ignored.
    void SetFishWndType(int type);
    void SetBoxLinked(int flag) { m_bBoxLinked = flag; }
    int IsBoxLinked() const { return m_bBoxLinked; }
    void SetBoxSource(int flag) { m_bBoxSource = flag; }
    int IsBoxSource() const { return m_bBoxSource; }
    void SetShowBoxes(int flag) { m_bShowBoxes = flag; }
    int IsShowBoxes() const { return m_bShowBoxes; }
    int IsSubViewMarked() const { return m_bSubViewMark; }
    void SetFECFrameColour(COLORREF colour, int flag);
    void SetFECScanRunning(int flag) { m_bFECScanRunning = flag; }
    int IsFECScanRunning() const { return m_bFECScanRunning; }
    void SetFECCruiseRunning(int flag) { m_bFECCruiseRunning = flag; }
    int IsFECCruiseRunning() const { return m_bFECCruiseRunning; }

    // Plays the source stream of a fish-eye camera.
    int PlayFECSource(const char* url, const char* authorization, const char* startTime, const char* stopTime);
    // Starts a corrected view of the source stream; 0 or -1 (last error 6 for a
    // busy or source pane).
    int FEC_Play(int32_t sourcePort, const TN_FEC_PARAM* param, int placeType, int viewMode);
    // Forgets the view's stream without the library: it ended with its source.
    void ResetPlayState();
    int GetFECParam(int32_t port, TN_FEC_PARAM* param);
    // Posts events 8 and 14 whatever the library answers.
    int UpDateFECParam(int32_t port, TN_FEC_PARAM* param);
    // Kind 1 vertical angle, 2 horizontal angle, 3 view zoom.
    int FEC_GetViewParam(int32_t port, int kind, float* value);
    int FEC_SetViewParam(int32_t port, int kind, float value);
    int FEC_SetDisplayRegion(int32_t a, int32_t b, void* region, int32_t c, int32_t d);
    int FEC_SetCorrectEffect(int32_t a, int32_t b);
    int FEC_Set3DModelParam(int32_t kind, void* value);
    // The view whose outline holds the point (fractions of the source picture), -1 for none.
    int32_t FEC_IsInFishDraw(float x, float y);
    int FEC_SetFishDraw();
    int FEC_SetDrawType(int type);
    // This pane is the panorama on which the layout's views are picked.
    bool FEC_JudgeToShow() const;

    // Moves the view `port` one step (0 up, 1 down, 2 left, 3 right) from `current`.
    int FECPTZ(int boxId, int32_t port, int direction, float step, const float current[2]);
    int FECZoom(float step);
    int StartFECCruise(int32_t port, int boxId, const char* xml);
    int StopFECCruise();
    int StartFECScan(int32_t port, int boxId, float p1, float p2, int32_t p3);
    int StopFECScan();
    // 1 paints the box number for five seconds; anything else clears it.
    void SetSubViewMark(int on);
    BOOL StopSubViewMarkTimer();

    // Boxes of the overlay painter, for the client size.
    void AddFishBox(int id, float x, float y, float zoom);
    int ClearFishBoxes();
    void MoveFishBox(int id, const float pos[2]);
    void SetFishBoxPos(int id, const float pos[2], float zoom);
    void SetFishBoxZoom(int id, float zoom);
    float GetFishBoxZoom(int id);
    void GetFishBoxPos(int id, float pos[2]);
    int SetCurFishBoxPos(const float pos[2]);
    void GetCurFishBoxPos(float pos[2]) const;
    int GetCurFishBoxId() const;
    void SyncCurFishBoxPos();
    void ShowFishBox(int id);
    void SelectFishBox(int id);

    static void TN_CALL FECDrawCallback(void* user, int32_t a, int32_t b, HDC dc, int32_t width, int32_t height);

    // Panorama zoom and pan: the displayed part of a panorama view in
    // thousandths of the picture, handed to the library.
    void FECZoomInit();
    // A wheel step (+-0.01, point relative to the video rectangle), or the
    // relayout after a resize (step 0, point (-1, -1)); 0 or -1.
    int FECZoomRegion(float step, POINT point);
    // The vertical pan and the panorama's turn of a drag; 0 or -1.
    int UpDateWideScanOffset(POINT point, int width, int height);
    // left, top, right, bottom in thousandths.
    void GetFishDisplayRegion(int32_t region[4]) const;

    // Super-resolution view: on from SRInit until the stream stops; the
    // next play hands it to the library and the mouse of play mode 0 steers it.
    int SRInit(int value);
    // Turns the view by fractions of a turn: pan step[0], tilt step[1].
    int SRRotate(const float step[2]);
    int SRZoom(float step);
    int IsSuperResolutionOn() const { return m_srParam.on; }

private:
    struct FecScan {
        UINT_PTR timer = 0;
        int32_t port = -1;
        int32_t boxId = 0;
        float p1 = 0.0f, p2 = 0.0f;
        int32_t p3 = 0;
    };
    struct FecPreset {
        int32_t dwellSeconds;
        float zoom, x, y;
    };
    struct FecCruise {
        UINT_PTR timer = 0;
        int32_t port = -1;
        int32_t boxId = 0;
        int32_t count = 0;
        int32_t index = -1;
        FecPreset presets[FEC_CRUISE_PRESETS] = {};
    };

    void ClientSize(int& width, int& height) const;
    bool IsFishEyeMode() const { return GetPlayModeType() == PLAYMODE_FISHEYE; }
    // The render window keeps the picture's ratio for these views.
    bool KeepsPictureRatio() const;
    // The own view's position moved to (x, y).
    int UpdateViewPosition(int32_t port, float x, float y);
    void PostEvents(std::initializer_list<int> codes);
    void FireFishPtz(int id, int viewKind, const FishPtzRecord& record);
    void OnFishEyeTimer(UINT_PTR id);
    void CruiseStep();
    void ScanStep();
    void FishEyeMouseDown(const POINT& v);
    void FishEyeMouseMove(const POINT& v);
    void FishEyeMouseUp();
    void FishEyeWheel(int delta, const POINT& point);
    void FishEyeMouseDownLibraryDrawing(const POINT& v);
    void FishEyeMouseDownBoxes(const POINT& v, int width, int height);
    void FishEyeMouseMoveLibraryDrawing(const POINT& v, int width, int height);
    void FishEyeMouseMoveBoxes(const POINT& v, int width, int height);
    int DragViewValues(const POINT& v, int width, int height);
    // The picture size of a fish-eye view, derived from the height.
    void FishEyePictureSize(int& width, int& height) const;
    // Play mode 7 with a panorama filling a one-pane layout.
    bool IsZoomedPanorama() const;
    // A panorama that pans: view type 1, or 2 on a one-view layout of a wall or ceiling camera.
    bool IsWideScanView() const;
    int GetZoomQuadrant(POINT point);
    void GetZoomRegion(int32_t region[4], POINT point, int width, int height, float offsetX, float offsetY);
    int SendDisplayRegion();
    // Paints the boxes and the sub-view number of play mode 7 over a frame.
    void DrawFishEyeOverlay(HDC dc);
    int SendSuperResolution(float axisX, float axisY, float zoom);
    void SRMouseMove(const POINT& v);
    void SRWheel(int delta);
    void SRMouseUp();

    IFishEyeOwner* m_pFishEyeOwner = nullptr;
    // Read on the library's thread by the draw callbacks.
    std::atomic<int> m_iCorrectionType{-1};
    std::atomic<int> m_iFECViewType{-1};
    std::atomic<int> m_iFishBoxId{-1};
    std::atomic<int> m_bBoxLinked{0};
    std::atomic<int> m_bShowBoxes{0};
    std::atomic<int> m_bSubViewMark{0};
    int32_t m_iSourcePort = -1;
    int m_iPlaceType = 1;
    int m_iFishWndType = 0;
    int m_iFECDrawType = 0;
    int m_bBoxSource = 0;
    COLORREF m_fecFrameColour = 0;
    int m_iFECFrameFlag = 0;
    int m_bFECScanRunning = 0;
    int m_bFECCruiseRunning = 0;
    FecScan m_fecScan;
    FecCruise m_fecCruise;
    POINT m_PrePoint = {0, 0};
    POINT m_pressCopy = {0, 0};
    float m_pressOwnPtz[2] = {0.0f, 0.0f};
    float m_pressPickedPtz[2] = {0.0f, 0.0f};
    int32_t m_iInSubPlayID = -1;
    int m_bViewPicked = 0;
    int m_bFECDragging = 0;
    float m_fFECWheelZoom = 0.5f;
    float m_fFECWideScanOffset = 0.0f;
    float m_fViewValueX = 0.0f, m_fViewValueY = 0.0f, m_fViewValueZoom = 0.0f;
    float m_f3DHeight = 2.0f, m_f3DRadius = 2.0f;
    float m_fFishDisplayWndWidth = 0.0f, m_fFishDisplayWndHeight = 0.0f;
    float m_fResolutionWidth = 0.0f, m_fResolutionHeight = 0.0f;
    int m_iWndWidthOld = 0, m_iWndHeightOld = 0;
    int m_iLastQuadrant = -1;
    int32_t m_stFishDisplayRect[4] = {0, 0, 0, 0};
    bool m_bWideScanChanged = false;
    TN_SR_PARAM m_srParam = {};
    FishPtzRecord m_wheelRecord = {};
    int m_iWheelBoxId = -1, m_iWheelViewType = -1;

    // ---- end of fish-eye correction -----------------------------------------
};
