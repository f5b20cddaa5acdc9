// A pane's side of fish-eye correction: the corrected views it plays, the
// library calls it wraps, PTZ moves, zoom, scan and cruise, the sub-view mark,
// its boxes and what the mouse does on it in play mode 7.
#include <algorithm>
#include <cstring>

#include "FishEyeDocument.h"
#include "LastError.h"
#include "PlayWindow.h"

namespace {

const UINT kSubViewMarkMs = 5000;
const UINT kScanStepMs = 25;
// The first preset is applied almost at once; CruiseStep then sets the timer again with that
// preset's own dwell.
const UINT kFirstCruiseStepMs = 1;
const UINT kWheelEndMs = 100;
// One full turn in radians, which DragViewValues gives to a drag across the whole video.
const float kTwoPi = 6.2831852f;
// A wheel delta (the message's unsigned high word) from here on is a turn
// towards the user.
const int kWheelBackward = 4800;
const float kViewTypeSixZoomMin = 0.005f, kViewTypeSixZoomMax = 3.0f;

bool IsBoxId(int id)
{
    return id >= 1 && id <= 9;
}

bool IsSteeredView(int viewType)
{
    return viewType >= 6 && viewType <= 8;
}

} // namespace

// ---- configuration ----------------------------------------------------------------

void CPlayWindow::SetFishWndType(int type)
{
    // A negative type is ignored and the former one stays in force.
    if (type >= 0)
        m_iFishWndType = type;
}

// The flag has two uses in FEC_Play: non-zero makes this colour replace the caller's frame, and
// its low byte becomes the fourth frame value.
void CPlayWindow::SetFECFrameColour(COLORREF colour, int flag)
{
    m_fecFrameColour = colour;
    m_iFECFrameFlag = flag;
}

// A client rectangle starts at 0,0, so its right and bottom are the size. It is zeroed first, so a
// failed query yields 0 by 0.
void CPlayWindow::ClientSize(int& width, int& height) const
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    width = client.right;
    height = client.bottom;
}

// With correction type 1, view type 5 keeps the ratio in any layout, but types 1, 2 and 4 do so
// just when the owner has a single fish-eye pane. With correction type 0, view type 3 alone does.
bool CPlayWindow::KeepsPictureRatio() const
{
    const int viewType = m_iFECViewType;
    if (m_iCorrectionType == 1) {
        const bool onePane = m_pFishEyeOwner && m_pFishEyeOwner->GetFishPaneCount() == 1;
        return viewType == 5 || (onePane && (viewType == 1 || viewType == 2 || viewType == 4));
    }
    return m_iCorrectionType == 0 && viewType == 3;
}

void CPlayWindow::PostEvents(std::initializer_list<int> codes)
{
    for (int code : codes)
        PostEvent(code, m_iWndIndex);
}

// ---- plays ------------------------------------------------------------------------

int CPlayWindow::PlayFECSource(const char* url, const char* authorization, const char* startTime, const char* stopTime)
{
    if (IsPlaying()) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    // The display buffer count is set before Play is called, so the configured value is in place
    // when the stream opens.
    CTravenetDso& dso = Dso();
    dso.SetDisplayBuf(Config().GetBufferFrames());
    m_iPlayID =
        dso.Play(url, authorization, GetProtocolType(), m_hRenderWnd, startTime, stopTime, 1, nullptr, nullptr, -1);
    if (!IsPlaying())
        return -1;
    dso.RigisterDrawFun(m_iPlayID, DrawCallback, this);
    m_iUrlKind = GetUrlKindOf(url);
    SetOverlayFlags();
    m_iPlayState = PLAYSTATE_PLAYING;
    const int wndType = m_iFishWndType;
    // Window types 8, 9 and 14 use draw type 1 and the rest use 2. The value is stored before the
    // call because FEC_SetDrawType falls back on it, and so do later calls that pass -1.
    m_iFECDrawType = wndType == 8 || wndType == 9 || wndType == 14 ? 1 : 2;
    FEC_SetDrawType(m_iFECDrawType);
    PostEvent(PANE_EVENT_FEC_VIEW_STARTED, m_iWndIndex);
    return 0;
}

// Opens a corrected view of a source that plays under another port. A pane whose view type is 3,
// or one that already plays, is refused. The members change after the library succeeds, so a
// failed call leaves the pane's state untouched.
int CPlayWindow::FEC_Play(int32_t sourcePort, const TN_FEC_PARAM* param, int placeType, int viewMode)
{
    if (!param)
        return -1;
    if (sourcePort < 0 || m_iFECViewType == 3 || IsPlaying()) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    // The frame settings go into a copy, so the caller's record is not altered. The mask bit is
    // added because the caller may not have marked the frame as set.
    TN_FEC_PARAM record = *param;
    if (m_iFECFrameFlag) {
        record.frame[0] = GetRValue(m_fecFrameColour);
        record.frame[1] = GetGValue(m_fecFrameColour);
        record.frame[2] = GetBValue(m_fecFrameColour);
        record.frame[3] = uint8_t(m_iFECFrameFlag & 0xFF);
        record.mask |= TN_FEC_FRAME;
    }
    CTravenetDso& dso = Dso();
    const int32_t play = dso.FEC_Play(sourcePort, m_hRenderWnd, &record, placeType, viewMode);
    if (play < 0)
        return -1;
    m_iPlayID = play;
    m_iSourcePort = sourcePort;
    m_iPlayState = PLAYSTATE_PLAYING;
    dso.FECRigisterDrawFun(sourcePort, play, FECDrawCallback, this);
    return 0;
}

// Resets the pane's own state and makes no call to stop the play in the library. Full screen is
// left first, and the render window is invalidated so that the last picture gets repainted. The
// source port keeps its value.
void CPlayWindow::ResetPlayState()
{
    if (IsFullScreen())
        ExitFullScreen();
    m_iPlayID = -1;
    if (m_hRenderWnd)
        InvalidateRect(m_hRenderWnd, nullptr, TRUE);
    m_iPlayState = PLAYSTATE_STOPPED;
}

// ---- library calls ------------------------------------------------------------------

int CPlayWindow::GetFECParam(int32_t port, TN_FEC_PARAM* param)
{
    // The port names the view to read, which may be a sub-view and not this pane's own play. The
    // source port is the pane's, so the view has to belong to the same source.
    if (port < 0 || !param)
        return -1;
    return Dso().FEC_GetParam(m_iSourcePort, port, param);
}

int CPlayWindow::UpDateFECParam(int32_t port, TN_FEC_PARAM* param)
{
    if (port < 0 || !param)
        return -1;
    const int result = Dso().FEC_UpDateParam(m_iSourcePort, port, param);
    // Both events are posted whatever the library answered, so a handler can't take them as proof
    // that the change was accepted. The result is what tells.
    PostEvents({PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED});
    return result;
}

int CPlayWindow::FEC_GetViewParam(int32_t port, int kind, float* value)
{
    if (port < 0)
        return -1;
    return Dso().FEC_GetViewParam(m_iSourcePort, port, kind, value);
}

int CPlayWindow::FEC_SetViewParam(int32_t port, int kind, float value)
{
    if (port < 0)
        return -1;
    // The library takes the float's bits in a 32-bit argument.
    int32_t bits;
    // Copying the bytes keeps the float's pattern: 0.5 is sent as 0x3F000000, where a plain
    // conversion to an integer would send 0.
    std::memcpy(&bits, &value, sizeof bits);
    return Dso().FEC_SetViewParam(m_iSourcePort, port, kind, bits);
}

int CPlayWindow::FEC_SetDisplayRegion(int32_t a, int32_t b, void* region, int32_t c, int32_t d)
{
    if (!IsPlaying())
        return -1;
    return Dso().FEC_SetDisplayRegion(m_iSourcePort, m_iPlayID, a, b, region, c, d);
}

int CPlayWindow::FEC_SetCorrectEffect(int32_t a, int32_t b)
{
    if (!IsPlaying())
        return -1;
    return Dso().FEC_SetCorrectEffect(m_iSourcePort, m_iPlayID, a, b);
}

int CPlayWindow::FEC_Set3DModelParam(int32_t kind, void* value)
{
    if (!IsPlaying())
        return -1;
    return Dso().FEC_Set3DModelParam(m_iSourcePort, m_iPlayID, kind, value);
}

// Takes a point as fractions of the picture and returns the play of the sub-view found there. A
// failed call gives -1, which callers treat as no hit.
int32_t CPlayWindow::FEC_IsInFishDraw(float x, float y)
{
    int32_t view = -1;
    if (Dso().FEC_IsInFinshDraw(m_iSourcePort, x, y, &view) != 0)
        return -1;
    return view;
}

int CPlayWindow::FEC_SetFishDraw()
{
    if (!IsPlaying())
        return -1;
    return Dso().FEC_SetFinshDraw(m_iSourcePort, m_iPlayID);
}

// A type of -1, or a pane that isn't playing, selects the stored m_iFECDrawType. A type passed in
// is handed on without being stored, so a later call with -1 goes back to the stored one.
int CPlayWindow::FEC_SetDrawType(int type)
{
    return Dso().FEC_SetDrawType(m_iPlayID, type != -1 && IsPlaying() ? type : m_iFECDrawType);
}

// Tells whether this pane shows the picture on which sub-views can be picked and dragged. The view
// type that does so depends on the window layout: in window type 4 it is view type 2, in 5 it is
// view type 5. Layouts not listed have no such pane.
bool CPlayWindow::FEC_JudgeToShow() const
{
    const int viewType = m_iFECViewType;
    switch (m_iFishWndType) {
    case 4:
    case 6:
    case 9:
    case 16:
    case 17: return viewType == 2;
    case 5:
    case 8: return viewType == 5;
    case 13:
    case 14: return viewType == 4;
    default: return false;
    }
}

// ---- steering -----------------------------------------------------------------------

int CPlayWindow::UpdateViewPosition(int32_t port, float x, float y)
{
    // The mask marks the position as the one part that is set; the remaining fields stay zero.
    // Going through UpDateFECParam also posts the view events.
    TN_FEC_PARAM record = {};
    record.mask = TN_FEC_PTZ;
    record.ptzX = x, record.ptzY = y;
    return UpDateFECParam(port, &record);
}

int CPlayWindow::FECPTZ(int boxId, int32_t port, int direction, float step, const float current[2])
{
    if (!m_pFishEyeOwner || !IsPlaying() || port < 0 || m_iSourcePort < 0 || !IsBoxId(boxId))
        return -1;
    float x = current[0], y = current[1];
    if (m_iPlaceType == 1) {
        switch (direction) {
        case 0: y -= step; break;
        case 1: y += step; break;
        case 2: x -= step; break;
        case 3: x += step; break;
        default: break;
        }
    } else {
        TN_POINTF target = {0.5f, 0.5f};
        switch (direction) {
        case 0: target.y = 0.5f - step; break;
        case 1: target.y = 0.5f + step; break;
        case 2: target.x = 0.5f - step; break;
        case 3: target.x = 0.5f + step; break;
        default: break;
        }
        // With no sub-view picked, the view being moved stands for itself. The value stays until
        // the next press under correction type 1 resets or replaces it.
        if (m_iInSubPlayID == -1)
            m_iInSubPlayID = port;
        if (Dso().FEC_PTZ2WindowEx(m_iSourcePort, port, m_iInSubPlayID, {current[0], current[1]}, {0.5f, 0.5f}, target,
                                   &x, &y) != 0)
            return -1;
    }
    // The box moves after the library accepts the new position, so the mark on the source picture
    // doesn't run ahead of the view.
    const int result = UpdateViewPosition(port, x, y);
    if (result == 0)
        m_pFishEyeOwner->MoveFECBox(boxId, x, y);
    return result;
}

// Adds a step to the current zoom, read afresh from the library, so changes made elsewhere are
// kept. View type 0 uses the parameter record and updates its box; types 6 to 8 use view value 3.
// Other view types are refused.
int CPlayWindow::FECZoom(float step)
{
    const int viewType = m_iFECViewType;
    if ((viewType != 0 && !IsSteeredView(viewType)) || !IsPlaying() || !m_pFishEyeOwner)
        return -1;
    if (viewType == 0) {
        TN_FEC_PARAM record = {};
        if (GetFECParam(m_iPlayID, &record) != 0)
            return -1;
        m_fFECWheelZoom = record.zoom + step;
        TN_FEC_PARAM update = {};
        update.mask = TN_FEC_ZOOM;
        update.zoom = m_fFECWheelZoom;
        const int result = UpDateFECParam(m_iPlayID, &update);
        if (result != -1)
            m_pFishEyeOwner->SetFECBoxZoom(m_iFishBoxId, m_fFECWheelZoom);
        return result;
    }
    float zoom = 0.0f;
    if (FEC_GetViewParam(m_iPlayID, 3, &zoom) != 0)
        return -1;
    m_fViewValueZoom = zoom + step;
    // Type 6 alone has limits here. A zoom of 2.95 plus a step of 0.1 would be 3.05 and is held at
    // 3.0.
    if (viewType == 6) {
        if (m_fViewValueZoom < kViewTypeSixZoomMin)
            m_fViewValueZoom = kViewTypeSixZoomMin;
        else if (m_fViewValueZoom > kViewTypeSixZoomMax)
            m_fViewValueZoom = kViewTypeSixZoomMax;
    }
    const int result = FEC_SetViewParam(m_iPlayID, 3, m_fViewValueZoom);
    // Type 7 also reshapes its 3D model: height and radius change by the same step in opposite
    // directions. Their results are not looked at; the return value is that of the zoom call.
    if (viewType == 7) {
        m_f3DHeight += step;
        m_f3DRadius -= step;
        FEC_Set3DModelParam(1, &m_f3DHeight);
        FEC_Set3DModelParam(2, &m_f3DRadius);
    }
    return result;
}

// Reads the preset list and starts the timer that drives CruiseStep. A call made while a cruise
// runs stops that cruise and returns -1, so a new one needs a second call.
int CPlayWindow::StartFECCruise(int32_t port, int boxId, const char* xml)
{
    if (!IsBoxId(boxId) || port < 0)
        return -1;
    if (!xml) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    if (m_fecCruise.timer) {
        StopFECCruise();
        return -1;
    }
    XMLNode doc;
    if (!ParseFishDocument(xml, doc))
        return -1;
    const XMLNode list = doc.getChildNode("FishEyePresetList");
    const int count = list.nChildNode("Preset");
    if (list.isEmpty() || count == 0)
        return -1;
    // No entry past the record's room is written: later presets are left out.
    const int kept = count < FEC_CRUISE_PRESETS ? count : int(FEC_CRUISE_PRESETS);
    // The record is cleared once the document is known to hold presets, so nothing from an earlier
    // cruise is mixed in. The timer starts after the loop, so a document refused inside it sets
    // nothing moving.
    m_fecCruise = FecCruise();
    m_fecCruise.port = port, m_fecCruise.boxId = boxId, m_fecCruise.count = kept;
    for (int i = 0; i < kept; ++i) {
        const XMLNode preset = list.getChildNode("Preset", i);
        if (preset.nChildNode() == 0)
            continue;
        float x, y, z;
        int32_t seconds;
        if (!ReadFishNumber(preset, "xPoint", x) || !ReadFishNumber(preset, "yPoint", y) ||
            !ReadFishNumber(preset, "zPoint", z) || !ReadFishInteger(preset, "time", seconds))
            return -1;
        // The limits themselves are excluded: 0.0 and 1.0 are both refused. One value out of range
        // rejects the whole document, not just its preset.
        const auto inside = [](float v) { return v > 0.0f && v < 1.0f; };
        if (!inside(x) || !inside(y) || !inside(z) || seconds < 0)
            return -1;
        // The order follows the record's fields: dwell, zoom, then position. The document's zPoint
        // thus becomes the zoom that CruiseStep sends.
        m_fecCruise.presets[i] = {seconds, z, x, y};
    }
    m_fecCruise.timer = SetTimer(m_hWnd, TIMER_FEC_CRUISE, kFirstCruiseStepMs, nullptr);
    return 0;
}

// Applies one preset, picks the next and sets the timer again for the dwell of the preset just
// applied.
void CPlayWindow::CruiseStep()
{
    if (!m_pFishEyeOwner || m_fecCruise.count <= 0)
        return;
    // A negative index means the cruise hasn't stepped yet and stands for the first preset;
    // StopFECCruise leaves -1 behind.
    const int i = m_fecCruise.index < 0 ? 0 : m_fecCruise.index;
    const FecPreset& preset = m_fecCruise.presets[i];
    TN_FEC_PARAM record = {};
    record.mask = TN_FEC_PTZ | TN_FEC_ZOOM;
    record.ptzX = preset.x, record.ptzY = preset.y, record.zoom = preset.zoom;
    if (UpDateFECParam(m_fecCruise.port, &record) == 0)
        m_pFishEyeOwner->MoveFECBox(m_fecCruise.boxId, preset.x, preset.y);
    // The index advances even if the library refused the move, so one bad position can't hold up
    // the cruise. With three presets it runs 0, 1, 2, 0.
    m_fecCruise.index = i + 1 < m_fecCruise.count ? i + 1 : 0;
    // The longest dwell the platform's timer takes stands for any longer one.
    const uint64_t dwellMs = uint64_t(preset.dwellSeconds) * 1000u;
    // Using the same timer id replaces the running interval, so the 1 ms start doesn't repeat. The
    // product is taken in 64 bits: 3,000,000 seconds is 3,000,000,000 ms, which is over the
    // timer's maximum of 2,147,483,647 and is cut to it.
    m_fecCruise.timer =
        SetTimer(m_hWnd, TIMER_FEC_CRUISE, UINT(std::min<uint64_t>(dwellMs, USER_TIMER_MAXIMUM)), nullptr);
}

int CPlayWindow::StopFECCruise()
{
    if (m_fecCruise.timer)
        KillTimer(m_hWnd, TIMER_FEC_CRUISE);
    m_fecCruise.timer = 0;
    m_fecCruise.index = -1;
    return 0;
}

// A scan already under way is left alone and the call fails. The box id is stored unchecked, and
// ScanStep does nothing while it is outside 1 to 9.
int CPlayWindow::StartFECScan(int32_t port, int boxId, float p1, float p2, int32_t p3)
{
    if (port < 0 || m_fecScan.timer)
        return -1;
    m_fecScan.port = port, m_fecScan.boxId = boxId;
    m_fecScan.p1 = p1, m_fecScan.p2 = p2, m_fecScan.p3 = p3;
    m_fecScan.timer = SetTimer(m_hWnd, TIMER_FEC_SCAN, kScanStepMs, nullptr);
    return 0;
}

void CPlayWindow::ScanStep()
{
    if (!m_pFishEyeOwner || !IsBoxId(m_fecScan.boxId) || m_fecScan.port < 0)
        return;
    // The library reads and overwrites these local copies. The stored p1 and p2 don't change, so
    // each step hands in the same pair and takes back the new position.
    float x = m_fecScan.p1, y = m_fecScan.p2;
    if (Dso().FEC_TestScan(m_iSourcePort, m_fecScan.port, m_fecScan.p3, &x, &y, m_iPlaceType) != 0)
        return;
    if (UpdateViewPosition(m_fecScan.port, x, y) == 0)
        m_pFishEyeOwner->MoveFECBox(m_fecScan.boxId, x, y);
}

int CPlayWindow::StopFECScan()
{
    if (m_fecScan.timer)
        KillTimer(m_hWnd, TIMER_FEC_SCAN);
    // KillTimer doesn't remove a timer message already in the queue. The port of -1 makes ScanStep
    // return at once if one still arrives.
    m_fecScan.timer = 0;
    m_fecScan.port = -1;
    m_fecScan.boxId = 0;
    return 0;
}

void CPlayWindow::SetSubViewMark(int on)
{
    if (!IsPlaying())
        return;
    // Stopping the old timer first gives a repeated call the full five seconds again. Any value
    // other than 1 takes the mark away.
    StopSubViewMarkTimer();
    if (on == 1) {
        m_bSubViewMark = 1;
        SetTimer(m_hWnd, TIMER_FEC_SUBVIEW_MARK, kSubViewMarkMs, nullptr);
    } else {
        m_bSubViewMark = 0;
    }
}

BOOL CPlayWindow::StopSubViewMarkTimer()
{
    return KillTimer(m_hWnd, TIMER_FEC_SUBVIEW_MARK);
}

void CPlayWindow::OnFishEyeTimer(UINT_PTR id)
{
    switch (id) {
    case TIMER_FEC_SUBVIEW_MARK:
        if (m_hParent && m_hRenderWnd && IsPlaying())
            PostEvent(PANE_EVENT_FEC_MARK_END, m_iWndIndex);
        // Platform timers repeat until killed, so the one-shot mark has to end its timer here. The
        // flag is cleared even when the play has already stopped and no event is posted.
        m_bSubViewMark = 0;
        StopSubViewMarkTimer();
        break;
    case TIMER_FEC_SCAN: ScanStep(); break;
    case TIMER_FEC_CRUISE: CruiseStep(); break;
    case TIMER_FEC_WHEEL_END:
        // Ends a wheel zoom: the record last sent goes out again with its command set to 0.
        // FishEyeWheel restarts this timer at each turn, so the stop is sent once the wheel has
        // rested for 100 ms.
        KillTimer(m_hWnd, TIMER_FEC_WHEEL_END);
        m_wheelRecord.zoomCmd = 0;
        FireFishPtz(m_iWheelBoxId, m_iWheelViewType, m_wheelRecord);
        break;
    default: break;
    }
}

// ---- boxes ----------------------------------------------------------------------------

void CPlayWindow::AddFishBox(int id, float x, float y, float zoom)
{
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.AddOneFishEyeBox(id, x, y, zoom, true, width, height, true);
}

int CPlayWindow::ClearFishBoxes()
{
    return m_overlayDrawer.ClearFishBoxes();
}

void CPlayWindow::MoveFishBox(int id, const float pos[2])
{
    // Ids outside 1 to 9 are ignored without an error, here and in the position and zoom setters
    // below.
    if (!IsBoxId(id))
        return;
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.MoveFishBox(id, pos, width, height);
}

void CPlayWindow::SetFishBoxPos(int id, const float pos[2], float zoom)
{
    if (!IsBoxId(id))
        return;
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.SetFishBoxPos(id, pos, zoom, width, height);
}

void CPlayWindow::SetFishBoxZoom(int id, float zoom)
{
    // A zoom outside 0 to 1 is dropped, not clamped: 1.2 leaves the box with its former zoom.
    if (IsBoxId(id) && zoom >= 0.0f && zoom <= 1.0f)
        m_overlayDrawer.SetFishBoxZoom(id, zoom);
}

float CPlayWindow::GetFishBoxZoom(int id)
{
    return m_overlayDrawer.GetFishBoxZoom(id);
}

void CPlayWindow::GetFishBoxPos(int id, float pos[2])
{
    m_overlayDrawer.GetFishBoxPos(id, pos);
}

int CPlayWindow::SetCurFishBoxPos(const float pos[2])
{
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.SetCurFishBoxPos(pos, width, height);
    return 0;
}

void CPlayWindow::GetCurFishBoxPos(float pos[2]) const
{
    m_overlayDrawer.GetCurFishBoxPos(pos);
}

int CPlayWindow::GetCurFishBoxId() const
{
    return m_overlayDrawer.GetCurFishBoxId();
}

void CPlayWindow::SyncCurFishBoxPos()
{
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.SyncCurFishBoxPos(width, height);
}

void CPlayWindow::ShowFishBox(int id)
{
    int width, height;
    ClientSize(width, height);
    m_overlayDrawer.ShowFishBox(id, width, height);
}

// Selection is measured against the video size, as picking and painting are, while the calls above
// that place or move a box use the client area.
void CPlayWindow::SelectFishBox(int id)
{
    int width, height;
    GetVideoSize(width, height);
    m_overlayDrawer.SelectFishBox(id, width, height);
}

// ---- painting -------------------------------------------------------------------------

void CPlayWindow::DrawFishEyeOverlay(HDC dc)
{
    // Painting for correction type 0. Under type 1 the boxes are drawn from FECDrawCallback on the
    // library's own device context.
    if (m_iCorrectionType != 0)
        return;
    int width, height;
    GetVideoSize(width, height);
    // An active zoom rectangle tool has the overlay to itself, so neither the boxes nor the number
    // is painted while it is on.
    if (m_iZoomRectToolOn) {
        m_zoomRectTool.Draw(dc, width, height);
        return;
    }
    if (m_bShowBoxes)
        m_overlayDrawer.DrawFishBoxes(dc, 1, 1, width, height);
    if (m_iFECViewType == 0 && m_bSubViewMark)
        m_overlayDrawer.DrawFishBoxNumber(dc, 1, 1, width, height, m_iFishBoxId);
}

// FEC_Play registers this with the pane as user pointer, so the pane must outlive the
// registration. View type 0 shows its box number, and types 2 and 4 show the boxes.
void TN_CALL CPlayWindow::FECDrawCallback(void* user, int32_t, int32_t, HDC dc, int32_t, int32_t)
{
    auto* pane = static_cast<CPlayWindow*>(user);
    if (!pane || !dc)
        return;
    int width, height;
    pane->GetVideoSize(width, height);
    const int viewType = pane->m_iFECViewType;
    if (viewType == 0) {
        if (pane->m_bSubViewMark && pane->m_bBoxLinked && pane->m_iCorrectionType == 0)
            pane->m_overlayDrawer.DrawFishBoxNumber(dc, 1, 1, width, height, pane->m_iFishBoxId);
    } else if ((viewType == 2 || viewType == 4) && pane->m_bShowBoxes) {
        pane->m_overlayDrawer.DrawFishBoxes(dc, 1, 1, width, height);
    }
}

// ---- mouse in play mode 7 ----------------------------------------------------------

void CPlayWindow::FireFishPtz(int id, int viewKind, const FishPtzRecord& record)
{
    // Reports go out just while the pane plays, which also covers the delayed wheel stop that may
    // come due after the play ended.
    if (m_pFishEyeOwner && IsPlaying())
        m_pFishEyeOwner->FireFishPtzInfo(id, viewKind, record);
}

void CPlayWindow::FishEyeMouseDown(const POINT& v)
{
    // The press point and the cleared pick are set before the checks. A press that is then ignored
    // still can't leave an older pick for a later move to drag.
    m_PrePoint = v;
    m_bViewPicked = 0;
    if (!m_pFishEyeOwner || !IsPlaying())
        return;
    int width, height;
    GetVideoSize(width, height);
    // The correction type decides who draws the views. With 1 the library is asked what was hit;
    // with 0 the pane's own boxes are tested.
    if (m_iCorrectionType == 1)
        FishEyeMouseDownLibraryDrawing(v);
    else if (m_iCorrectionType == 0)
        FishEyeMouseDownBoxes(v, width, height);
}

// Saves what the following drag starts from. Moves are worked out from the press and not from the
// previous move, so rounding doesn't add up. Which value is saved depends on the view: a picked
// sub-view's position, the view's own position, the wide-scan offset or the two view values.
void CPlayWindow::FishEyeMouseDownLibraryDrawing(const POINT& v)
{
    m_iInSubPlayID = -1;
    const int viewType = m_iFECViewType;
    TN_FEC_PARAM record = {};
    if (FEC_JudgeToShow()) {
        PostEvent(PANE_EVENT_FEC_VIEW_CHANGED, m_iWndIndex);
        m_pressCopy = v;
        int width, height;
        GetVideoSize(width, height);
        const int32_t hit = FEC_IsInFishDraw(float(v.x) / float(width), float(v.y) / float(height));
        // A press beside the sub-views leaves m_bViewPicked at 0, so the move handler drags
        // nothing and the release counts as a click.
        if (hit < 0)
            return;
        m_bViewPicked = 1;
        m_iInSubPlayID = hit;
        if (GetFECParam(hit, &record) == 0)
            m_pressPickedPtz[0] = record.ptzX, m_pressPickedPtz[1] = record.ptzY;
    } else if (viewType == 0) {
        if (m_bSelected && GetFECParam(m_iPlayID, &record) == 0)
            m_pressOwnPtz[0] = record.ptzX, m_pressOwnPtz[1] = record.ptzY;
        if (m_bBoxLinked)
            PostEvent(PANE_EVENT_FEC_VIEW_CHANGED, m_iWndIndex);
    } else if (viewType == 1 || (m_iPlaceType != 1 && m_iFishWndType == 1)) {
        if (m_bSelected && GetFECParam(m_iPlayID, &record) == 0)
            m_fFECWideScanOffset = record.wideScan;
    } else if (IsSteeredView(viewType) && (m_iPlaceType == 2 || m_iPlaceType == 3) && m_bSelected) {
        // Value 1 is the vertical one and 2 the horizontal one, the pairing DragViewValues uses
        // when it writes them back.
        FEC_GetViewParam(m_iPlayID, 1, &m_fViewValueY);
        FEC_GetViewParam(m_iPlayID, 2, &m_fViewValueX);
    }
}

void CPlayWindow::FishEyeMouseDownBoxes(const POINT& v, int width, int height)
{
    if (m_bBoxSource) {
        if (m_bSelected)
            PostEvents({PANE_EVENT_FEC_BOXES_CHANGED, PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED});
        else
            PostEvents({PANE_EVENT_FEC_MARK_CURRENT, PANE_EVENT_FEC_SELECT_CURRENT, PANE_EVENT_FEC_VIEW_CHANGED});
        // A hit lets the moves that follow drag the current box; without one,
        // FishEyeMouseMoveBoxes posts its events and stops.
        if (m_overlayDrawer.PickFishBox(&v, width, height)) {
            m_bViewPicked = 1;
            m_overlayDrawer.StepFishBoxSequence(2, -1, 0);
        }
    } else if (m_iFECViewType == 0 && m_bSelected) {
        if (m_bBoxLinked)
            PostEvent(PANE_EVENT_FEC_MARK_CURRENT, m_iWndIndex);
        PostEvents({PANE_EVENT_FEC_SELECT_CURRENT, PANE_EVENT_FEC_VIEW_CHANGED});
        PostEvent(PANE_EVENT_FEC_SYNC_BOX, 0);
    }
}

void CPlayWindow::FishEyeMouseMove(const POINT& v)
{
    if (!m_pFishEyeOwner || !IsPlaying())
        return;
    // FishEyeMouseUp reads this to tell a drag from a click and then clears it.
    m_bFECDragging = 1;
    int width, height;
    GetVideoSize(width, height);
    if (m_iCorrectionType == 1)
        FishEyeMouseMoveLibraryDrawing(v, width, height);
    else if (m_iCorrectionType == 0)
        FishEyeMouseMoveBoxes(v, width, height);
}

// Tries the cases in turn: the view's own position, the wide scan, the view values, and last a
// picked sub-view. The first three need the pane to be selected; the last needs a pick from the
// press.
void CPlayWindow::FishEyeMouseMoveLibraryDrawing(const POINT& v, int width, int height)
{
    const int viewType = m_iFECViewType;
    const TN_POINTF press = {float(m_PrePoint.x) / float(width), float(m_PrePoint.y) / float(height)};
    const TN_POINTF now = {float(v.x) / float(width), float(v.y) / float(height)};
    float x = 0.0f, y = 0.0f;
    if (viewType == 0 && m_bSelected) {
        // The library turns the movement from press to present point into a new position, starting
        // from the one saved at the press. This pane is both the moved view and the window dragged
        // in, so its play is passed twice.
        if (Dso().FEC_PTZ2WindowEx(m_iSourcePort, m_iPlayID, m_iPlayID, {m_pressOwnPtz[0], m_pressOwnPtz[1]}, press,
                                   now, &x, &y) != 0)
            return;
        if (UpdateViewPosition(m_iPlayID, x, y) == 0) {
            const float pos[2] = {x, y};
            m_pFishEyeOwner->SetFECCurBoxPos(pos);
        }
        return;
    }
    if (m_bSelected && IsWideScanView()) {
        UpDateWideScanOffset(v, width, height);
        return;
    }
    if (m_bSelected && IsSteeredView(viewType) && (m_iPlaceType == 2 || m_iPlaceType == 3)) {
        DragViewValues(v, width, height);
        return;
    }
    if (!FEC_JudgeToShow() || !m_bViewPicked)
        return;
    // In view type 2 the sub-view is moved but the drag happens in this pane, so the two plays
    // differ. The other view types that get here shift the position in proportion to the drag.
    if (viewType == 2) {
        if (Dso().FEC_PTZ2WindowEx(m_iSourcePort, m_iInSubPlayID, m_iPlayID, {m_pressPickedPtz[0], m_pressPickedPtz[1]},
                                   press, now, &x, &y) == 0)
            UpdateViewPosition(m_iInSubPlayID, x, y);
        return;
    }
    TN_FEC_PARAM record = {};
    if (GetFECParam(m_iInSubPlayID, &record) != 0)
        return;
    record.mask = TN_FEC_PTZ;
    // A saved position of 0.5 and a drag of 64 pixels right in a width of 640 give 0.6.
    record.ptzX = m_pressPickedPtz[0] + float(v.x - m_pressCopy.x) / float(width);
    record.ptzY = m_pressPickedPtz[1] + float(v.y - m_pressCopy.y) / float(height);
    UpDateFECParam(m_iInSubPlayID, &record);
}

// Turns a drag into angles, a full width or height being one turn. Moving 160 pixels right in a
// width of 640 is a quarter turn, so about 1.571 is taken off the horizontal value saved at the
// press.
int CPlayWindow::DragViewValues(const POINT& v, int width, int height)
{
    const float sx = float(v.x - m_PrePoint.x) / float(width) * kTwoPi;
    const float sy = float(v.y - m_PrePoint.y) / float(height) * kTwoPi;
    float vertical = m_fViewValueY - sy;
    const float horizontal = m_fViewValueX - sx;
    // Without an owner, or in window mode 18, the vertical angle is held between half a turn and a
    // full one. The horizontal angle has no limit here.
    if (!m_pFishEyeOwner || m_pFishEyeOwner->GetFishWndMode() == 18) {
        if (vertical < 3.1415926f)
            vertical = 3.1415925f;
        else if (vertical > 6.2831852f)
            vertical = 6.283185f;
    }
    // Both values are sent even if the first is refused, so one may take effect although the
    // result is -1.
    const int a = FEC_SetViewParam(m_iPlayID, 1, vertical);
    const int b = FEC_SetViewParam(m_iPlayID, 2, horizontal);
    return a == 0 && b == 0 ? 0 : -1;
}

void CPlayWindow::FishEyeMouseMoveBoxes(const POINT& v, int width, int height)
{
    const int viewType = m_iFECViewType;
    float now[2];
    m_overlayDrawer.PaneToFraction(now, &v, width, height);
    if (viewType == 0 && m_bSelected) {
        FishPtzRecord record = {};
        // PaneToFraction writes two floats, so this fills pos2X and the field after it. The record
        // relies on the two being adjacent.
        m_overlayDrawer.PaneToFraction(&record.pos2X, &m_PrePoint, width, height);
        record.posX = now[0], record.posY = now[1];
        FireFishPtz(m_iFishBoxId, 0, record);
        if (m_bBoxLinked)
            PostEvent(PANE_EVENT_FEC_MARK_CURRENT, m_iWndIndex);
        PostEvents({PANE_EVENT_FEC_SELECT_CURRENT, PANE_EVENT_FEC_VIEW_CHANGED});
        return;
    }
    // Boxes can be dragged on the source picture, view type 3, while pane 1 holds a view, or on
    // view type 2 in a pane flagged as box source.
    const bool sourcePicture = viewType == 3 && m_pFishEyeOwner->GetPaneViewType(1) != -1;
    if (!sourcePicture && !(m_bBoxSource && viewType == 2))
        return;
    if (m_bSelected)
        PostEvents({PANE_EVENT_FEC_BOXES_CHANGED, PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED});
    else
        PostEvents({PANE_EVENT_FEC_MARK_CURRENT, PANE_EVENT_FEC_SELECT_CURRENT, PANE_EVENT_FEC_VIEW_CHANGED});
    if (!m_bViewPicked)
        return;
    float pos[2];
    m_overlayDrawer.GetDragFishBoxPos(pos, &v, width, height);
    m_overlayDrawer.DragCurFishBox(pos, width, height);
    // The box is read after the drag, so the record carries the position and sequence numbers it
    // has now, next to the requested position.
    const FishBoxInfo box = m_overlayDrawer.GetCurFishBox();
    const FishPtzRecord record = {0, pos[0], pos[1], box.x, box.y, 0, box.traceSequence, box.pointSequence};
    FireFishPtz(box.id, viewType, record);
}

void CPlayWindow::FishEyeMouseUp()
{
    if (!m_pFishEyeOwner)
        return;
    // Without a play there is nothing to steer, and the release is reported as an ordinary click
    // on the pane.
    if (!IsPlaying()) {
        if (m_hRenderWnd)
            PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
        return;
    }
    const int viewType = m_iFECViewType;
    if (m_iCorrectionType == 0 && viewType == 0) {
        if (!m_bSelected && m_hRenderWnd)
            PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
        if (m_bBoxLinked)
            PostEvent(PANE_EVENT_FEC_MARK_CURRENT, m_iWndIndex);
        // These two events carry the box id, where most others in this method carry the pane's
        // index.
        PostEvent(PANE_EVENT_FEC_SELECT_BOX, m_iFishBoxId);
        PostEvent(PANE_EVENT_FEC_VIEW_CHANGED, m_iFishBoxId);
    } else if (m_iCorrectionType == 0) {
        if (!m_bBoxSource) {
            PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
        } else {
            if (m_bSelected) {
                PostEvents({PANE_EVENT_FEC_BOXES_CHANGED, PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED});
            } else if (m_bFECDragging && m_bViewPicked) {
                PostEvents({PANE_EVENT_FEC_MARK_CURRENT, PANE_EVENT_FEC_SELECT_CURRENT, PANE_EVENT_FEC_VIEW_CHANGED});
            } else {
                PostEvents({PANE_EVENT_FEC_BOXES_CHANGED, PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED,
                            PANE_EVENT_LBUTTONDOWN});
            }
            if (m_bViewPicked) {
                m_overlayDrawer.StepFishBoxSequence(4, 0, 1);
                int width, height;
                GetVideoSize(width, height);
                const FishBoxInfo box = m_overlayDrawer.GetCurFishBox();
                FishPtzRecord record = {0, 0.0f, 0.0f, box.x, box.y, 0, box.traceSequence, box.pointSequence};
                m_overlayDrawer.PaneToFraction(&record.pos2X, &m_PrePoint, width, height);
                FireFishPtz(box.id, viewType, record);
            }
        }
    } else if (m_iCorrectionType == 1 && viewType == 0) {
        FEC_SetFishDraw();
        if (m_bSelected) {
            PostEvent(PANE_EVENT_FEC_VIEW_STARTED, m_iWndIndex);
        } else {
            if (m_hRenderWnd)
                PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
            if (m_bBoxLinked)
                PostEvents({PANE_EVENT_FEC_VIEW_CHANGED, PANE_EVENT_FEC_VIEW_STARTED});
        }
    } else if (m_iCorrectionType == 1 && FEC_JudgeToShow()) {
        PostEvent(PANE_EVENT_FEC_VIEW_STARTED, m_iWndIndex);
        // A drag that moved a picked sub-view is not reported as a click. Any other release on an
        // unselected pane is, so that the pane can be selected.
        if (!m_bSelected && !(m_bViewPicked && m_bFECDragging))
            PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
    }
    m_bFECDragging = 0;
}

void CPlayWindow::FishEyeWheel(int delta, const POINT& screenPoint)
{
    if (!m_pFishEyeOwner)
        return;
    // The delta is an unsigned word: a turn away from the user gives 120, while one towards the
    // user, -120, arrives as 65416 and passes the threshold.
    const bool backward = delta >= kWheelBackward;
    const int viewType = m_iFECViewType;
    if (m_iCorrectionType == 0) {
        m_wheelRecord = {1, 0.0f, 0.0f, 0.0f, 0.0f, backward ? 1 : -1, 0, 0};
        // The box id and view type are kept with the record because the stop is sent later from
        // the timer, by which time the pane's own values may have changed.
        m_iWheelBoxId = m_iFishBoxId, m_iWheelViewType = viewType;
        FireFishPtz(m_iWheelBoxId, m_iWheelViewType, m_wheelRecord);
        SetTimer(m_hWnd, TIMER_FEC_WHEEL_END, kWheelEndMs, nullptr);
        return;
    }
    if (m_iCorrectionType != 1 || m_iSourcePort < 0 || viewType == -1 || (viewType >= 3 && viewType <= 5))
        return;
    if (viewType == 0) {
        // The sign differs by view: turning towards the user lowers the zoom value of view type 0
        // by 0.05 but raises that of types 6 to 8 by 0.1.
        FECZoom(backward ? -0.05f : 0.05f);
    } else if (IsSteeredView(viewType)) {
        FECZoom(backward ? 0.1f : -0.1f);
    } else if (IsWideScanView()) {
        // Wheel messages give screen coordinates, so the point is made relative to the pane before
        // it is tested against the video. A wheel turn outside the picture does nothing.
        POINT point = screenPoint;
        ScreenToClient(m_hWnd, &point);
        if (IsPointInVideo(point))
            FECZoomRegion(backward ? 0.01f : -0.01f, ToVideoPoint(point));
    }
}
