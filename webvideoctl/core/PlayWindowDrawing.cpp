// The pane's region editor (play modes 1 to 3) and zoom tools (play mode 0,
// and the rectangle tool in mode 7):
// their documents and switches, and the drawing objects' share of the pane's
// mouse input and frames.
#include "PlayWindow.h"

namespace {

// Opposite edges and opposite corners share a cursor because they drag along the same line. A
// value outside the listed handles, such as a miss, falls back to the plain arrow.
LPCSTR CursorForHandle(int handle)
{
    switch (handle) {
    case REGION_HANDLE_LEFT:
    case REGION_HANDLE_RIGHT: return IDC_SIZEWE;
    case REGION_HANDLE_TOP_LEFT:
    case REGION_HANDLE_BOTTOM_RIGHT: return IDC_SIZENWSE;
    case REGION_HANDLE_BOTTOM_LEFT:
    case REGION_HANDLE_TOP_RIGHT: return IDC_SIZENESW;
    case REGION_HANDLE_TOP:
    case REGION_HANDLE_BOTTOM: return IDC_SIZENS;
    case REGION_HANDLE_INSIDE: return IDC_SIZEALL;
    default: return IDC_ARROW;
    }
}

// Play modes in which the zoom rectangle tool takes the mouse while it is on.
bool IsZoomToolMode(int mode)
{
    return mode == PLAYMODE_NORMAL || mode == PLAYMODE_FISHEYE;
}

bool IsRegionMode(int mode)
{
    return mode == PLAYMODE_MOTIONDETECT || mode == PLAYMODE_TAMPERDETECT || mode == PLAYMODE_PRIVACYMASK;
}

} // namespace

const char* CPlayWindow::GetRegionInfo()
{
    return m_regionDrawer.GetRegionXml();
}

int CPlayWindow::SetRegionInfo(const char* xml)
{
    return m_regionDrawer.SetRegionXml(xml);
}

// The low byte of the flag is what both the pane and the region drawer keep, so 256 counts as 0
// here. The result is 0 whatever the flag.
int CPlayWindow::SetDrawStatus(int flag)
{
    m_bRegionDrawing = uint8_t(flag & 0xFF);
    m_regionDrawer.SetDrawStatus(uint8_t(flag & 0xFF));
    return 0;
}

int CPlayWindow::ClearRegion()
{
    return m_regionDrawer.ClearRegion();
}

// Type 2 goes to the wheel and drag zoom, and other types go to the rectangle tool. Both need a
// running play. Neither path clears the other's switch, so both tools can be on together until
// DisableZoom.
int CPlayWindow::EnableZoom(int type)
{
    if (!IsPlaying())
        return -1;
    if (type == 2) {
        m_eZoom.EnableZoom(true);
        m_eZoom.SetPort(m_iPlayID);
        m_iEZoomOn = 1;
        return 0;
    }
    // The pane passes itself as the user pointer, which ZoomInfoCallbackThunk casts back. The
    // switch below is set after the tool accepts the type, so a refused type leaves the mouse
    // routing as it was.
    if (m_zoomRectTool.Enable(type, ZoomInfoCallbackThunk, this) != 0)
        return -1;
    if (type == ZOOMTOOL_EZOOM)
        m_zoomRectTool.SetPort(m_iPlayID);
    m_iZoomRectToolOn = 1;
    return 0;
}

void CPlayWindow::DisableZoom()
{
    m_zoomRectTool.Disable();
    m_eZoom.EnableZoom(false);
    m_iZoomRectToolOn = 0;
    m_iEZoomOn = 0;
}

int CPlayWindow::PauseZoom()
{
    return m_zoomRectTool.Pause();
}

// Translates the tool's kinds into the numbers the registered callback gets: 0 for a 3D zoom, 1
// for an electronic zoom. Other kinds are dropped, as is a report with no callback set.
void CPlayWindow::ZoomInfoCallbackThunk(ZoomToolInfo* info, void* user)
{
    auto* pane = static_cast<CPlayWindow*>(user);
    if (!pane || !info || !pane->m_pfnZoomInfoCallback)
        return;
    if (info->kind == ZOOMINFO_3DZOOM)
        pane->m_pfnZoomInfoCallback(pane->m_iWndIndex, 0, info->xml, pane->m_pZoomInfoUser);
    else if (info->kind == ZOOMINFO_EZOOM)
        pane->m_pfnZoomInfoCallback(pane->m_iWndIndex, 1, info->xml, pane->m_pZoomInfoUser);
}

void CPlayWindow::SetCursorForHandle(int handle)
{
    SetCursor(LoadCursorA(nullptr, CursorForHandle(handle)));
}

void CPlayWindow::DrawingMouseDown(const POINT& point)
{
    if (!m_hRenderWnd)
        return;
    // The tools work in video coordinates together with the video size, so the pane point is
    // converted once and shared by them.
    POINT v = ToVideoPoint(point);
    int width, height;
    GetVideoSize(width, height);
    if (IsZoomToolMode(GetPlayModeType()) && m_iZoomRectToolOn)
        m_zoomRectTool.MouseDown(&v, width, height);
    if (GetPlayModeType() == PLAYMODE_NORMAL && m_iEZoomOn)
        m_eZoom.MouseDown(&v, width, height);
    SnapMouseDown(v, width, height);
}

void CPlayWindow::DrawingMouseMove(const POINT& point)
{
    const int mode = GetPlayModeType();
    POINT v = ToVideoPoint(point);
    int width, height;
    GetVideoSize(width, height);
    // The position is stored as a fraction of the video before the event is posted, since the
    // event carries just the pane index. At x = 320 in a video 640 wide, the first value is 0.5.
    if (m_bImgZoomReport) {
        m_fImgZoomInfo[0] = float(v.x) / float(width);
        m_fImgZoomInfo[1] = float(v.y) / float(height);
        PostEvent(PANE_EVENT_IMGZOOM_MOVE, m_iWndIndex);
    }
    SnapMouseMove(v, width, height, m_bCaptured != 0);
    if (mode == PLAYMODE_NORMAL && m_iEZoomOn)
        m_eZoom.MouseDrag(&v, width, height);
    // The rectangle tool follows the mouse during a captured drag, whereas the region drawer also
    // gets uncaptured moves.
    if (IsZoomToolMode(mode)) {
        if (m_bCaptured && m_iZoomRectToolOn)
            m_zoomRectTool.MouseDrag(&v, width, height);
    } else if (IsRegionMode(mode)) {
        // Hover finds the handle under the mouse; a drag also sets its cursor.
        const int handle = m_regionDrawer.MouseDragEx(&v, width, height);
        if (m_bCaptured)
            SetCursorForHandle(handle);
    }
}

void CPlayWindow::DrawingMouseUp(const POINT& point)
{
    POINT v = ToVideoPoint(point);
    int width, height;
    GetVideoSize(width, height);
    if (IsZoomToolMode(GetPlayModeType()) && m_iZoomRectToolOn)
        m_zoomRectTool.MouseUp(&v, width, height);
    if (GetPlayModeType() == PLAYMODE_NORMAL && m_iEZoomOn)
        m_eZoom.MouseUp(&v, width, height);
    SnapMouseUp(v, width, height);
}

void CPlayWindow::DrawingRightButtonUp(const POINT& point)
{
    int width, height;
    GetVideoSize(width, height);
    SnapRightButtonUp(ToVideoPoint(point), width, height);
}

// Returns true when the electronic zoom took the wheel, and false when the play mode or the switch
// rules it out.
bool CPlayWindow::DrawingMouseWheel(UINT delta)
{
    if (GetPlayModeType() != PLAYMODE_NORMAL || !m_iEZoomOn)
        return false;
    int width, height;
    GetVideoSize(width, height);
    // The zoom centres on the last mouse position the zoom saw, not on the wheel's point.
    const POINT unused = {0, 0};
    // Masking leaves the delta as an unsigned 16-bit word, so -120 is passed as 65416.
    m_eZoom.MouseWheel(&unused, unsigned(width), unsigned(height), delta & 0xFFFF);
    return true;
}

// Returns false for modes that draw nothing here. Region modes finish with their own drawer, while
// normal mode draws the zoom rectangle first and the rule drawer over it.
bool CPlayWindow::PaintDrawingTools(HDC dc, int mode)
{
    int width, height;
    GetVideoSize(width, height);
    if (IsRegionMode(mode)) {
        m_regionDrawer.Draw(dc, width, height);
        return true;
    }
    if (mode == PLAYMODE_NORMAL)
        // The tool's rectangle is empty unless a drag is under way; its flags
        // are not read on this thread.
        m_zoomRectTool.Draw(dc, width, height);
    else if (mode != PLAYMODE_SNAPDRAW && mode != PLAYMODE_LINEDETECT && mode != PLAYMODE_FIELDDETECT)
        return false;
    PaintRuleDrawer(dc, mode, width, height);
    return true;
}
