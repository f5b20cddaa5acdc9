/*
 * Runs one video pane: an outer window that paints the background and border and takes the mouse,
 * with a child window inside it for the picture. A size change runs through ResetPlayWindowPos,
 * which picks the ratio, to LayoutRenderWindow, which moves the child and stores the picture's
 * rectangle and size. The mouse handlers tell the owner first, then use that rectangle to turn
 * pane points into picture points for the tool of the current play mode, and post events to the
 * parent window. Play mode and picture size are atomic, so other threads can read them without a
 * lock. Create must come before layout, and Destroy also forgets the owner.
 */
#include "PlayWindow.h"

#include "WinUtility.h"

namespace {

const COLORREF kDefaultBackground = RGB(52, 52, 52);
const COLORREF kDefaultBorder = RGB(23, 28, 32);
const COLORREF kDefaultSelectedBorder = RGB(255, 204, 0);
// A backward wheel notch as the message's unsigned high word is 65416; a
// forward one is 120.
const int kWheelTowardsUser = 1200;

// Decides more than painting: in the other modes the picture also gets the whole pane, without
// border or ratio.
bool TakesBorderPaint(int mode)
{
    return mode == PLAYMODE_NORMAL || mode == PLAYMODE_TEXTOVERLAY || mode == PLAYMODE_SNAPDRAW ||
           mode == PLAYMODE_FISHEYE;
}

uint64_t PackSize(int width, int height)
{
    // Width fills the low half and height the high half, so one atomic store changes both. Going
    // through uint32_t keeps the sign bits of a negative width out of the height.
    return uint64_t(uint32_t(width)) | (uint64_t(uint32_t(height)) << 32);
}

// Ratio of the picture for a ratio kind, 0 for filling the pane.
float RatioOfKind(int kind, int pictureWidth, int pictureHeight)
{
    switch (kind) {
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    // Kind 3 is the picture's own ratio. Until a size is known it gives 0, so the picture fills
    // the pane and nothing is divided by zero.
    case 3: return pictureWidth > 0 && pictureHeight > 0 ? float(pictureWidth) / float(pictureHeight) : 0.0f;
    case 4: return 1.0f;
    default: return 0.0f;
    }
}

} // namespace

// Here -1 means not set: no pane index, no ratio mode of its own, no play handle, no channel and
// no click point.
CPlayWindow::CPlayWindow()
    : m_iWndIndex(-1), m_bCreated(0), m_pMainWindow(nullptr), m_hRenderWnd(nullptr), m_iPlayModeType(0),
      m_bCanFullScreen(0), m_bNeedBorder(0), m_iBorderWidth(1), m_bSelected(0), m_bkColor(kDefaultBackground),
      m_fillBkColor(kDefaultBackground), m_borderColor(kDefaultBorder), m_selBorderColor(kDefaultSelectedBorder),
      m_iPlayWndMode(-1), m_iOriginWidth(0), m_iOriginHeight(0), m_videoRect(), m_videoSize(0), m_bCaptured(0),
      m_bLButtonUp(false), m_mouseDownPoint(), m_lastPoint(), m_lastMoveStep(), m_pfnZoomInfoCallback(nullptr),
      m_pZoomInfoUser(nullptr), m_bZeroChanPlay(0), m_bZeroChanEnlarged(0), m_zeroChanClick{-1, -1}, m_iPlayID(-1),
      m_iChannel(-1), m_iPlayState(PLAYSTATE_STOPPED), m_iUrlKind(URLKIND_LIVE), m_trsParam(), m_bPDCCallbackOn(0)
{}

CPlayWindow::~CPlayWindow()
{
    // The library must not draw into a pane that is gone.
    if (IsPlaying())
        Stop();
    Destroy();
}

int CPlayWindow::Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent)
{
    // Uses the index and colours the pane already holds. Destroy leaves these in place, so a pane
    // can be created again without naming them.
    return Create(name, style, x, y, width, height, parent, m_iWndIndex, m_bkColor, m_borderColor, m_selBorderColor);
}

int CPlayWindow::Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent, int index,
                        COLORREF background, COLORREF border, COLORREF selectedBorder)
{
    if (!CPluginWindow::Create(name, style, x, y, width, height, parent))
        return 0;
    m_hRenderWnd = CreateWindowExA(0, "STATIC", nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, width,
                                   height, m_hWnd, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!m_hRenderWnd) {
        // Without the child window the pane is of no use, so the outer window goes too and no
        // half-made pane remains.
        CPluginWindow::Destroy();
        return 0;
    }
    ShowWindow(m_hRenderWnd, SW_SHOW);
    SetColors(background, border, selectedBorder);
    m_iWndIndex = index;
    SetPaneBrush(background);
    PutBrushIntoClass();
    // Set last, because Windows can send size messages while the window is still being created,
    // and OnSize ignores them until the child exists.
    m_bCreated = 1;
    return 1;
}

int CPlayWindow::Destroy()
{
    // Cleared first, so messages that arrive during the teardown no longer reach the owner. A pane
    // created again needs SetMainWindow once more.
    m_pMainWindow = nullptr;
    // Its poll timer goes with the window: a download left running would never end.
    StopSnapPicDownLoad();
    StopSnapImageTimer();
    if (m_hRenderWnd) {
        DestroyWindow(m_hRenderWnd);
        m_hRenderWnd = nullptr;
    }
    // The class must let go of the brush before it is deleted below, or it would keep a dead
    // handle.
    ReleaseClassBrush(m_hStaticBrush);
    CPluginWindow::Destroy();
    DropPartMoves();
    if (m_hStaticBrush) {
        DeleteObject(m_hStaticBrush);
        m_hStaticBrush = nullptr;
    }
    m_bCreated = 0;
    return 1;
}

int CPlayWindow::EnterFullScreen()
{
    if (CPluginWindow::EnterFullScreen() <= 0)
        return 0;
    // Laid out again because full screen drops the border, so the picture's place changes with the
    // state as well as with the size.
    RelayoutForClientSize();
    return 1;
}

int CPlayWindow::FillParent()
{
    if (CPluginWindow::FillParent() <= 0)
        return 0;
    RelayoutForClientSize();
    return 1;
}

int CPlayWindow::ExitFullScreen()
{
    if (CPluginWindow::ExitFullScreen() <= 0)
        return 0;
    RelayoutForClientSize();
    return 1;
}

void CPlayWindow::RelayoutForClientSize()
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    // Goes through OnSize rather than straight to the layout, so a zoomed panorama gets its own
    // treatment here too.
    OnSize(SIZE_RESTORED, client.right, client.bottom);
}

void CPlayWindow::SetMainWindow(IPlayWindowOwner* mainWindow)
{
    // Null is ignored, so this cannot clear the owner; only Destroy does.
    if (mainWindow)
        m_pMainWindow = mainWindow;
}

void CPlayWindow::SetPlayModeType(int mode)
{
    // Relaxed order is enough because the mode stands alone: no other data is published with it.
    m_iPlayModeType.store(mode, std::memory_order_relaxed);
}

int CPlayWindow::GetPlayModeType() const
{
    return m_iPlayModeType.load(std::memory_order_relaxed);
}

void CPlayWindow::SetZoomInfoCallback(PFN_ZoomInfoCallback callback, void* user)
{
    m_pfnZoomInfoCallback = callback;
    m_pZoomInfoUser = user;
}

void CPlayWindow::SetColors(COLORREF background, COLORREF border, COLORREF selectedBorder)
{
    m_bkColor = background;
    m_borderColor = border;
    m_selBorderColor = selectedBorder;
}

void CPlayWindow::SetSelected(int flag)
{
    m_bSelected = flag;
    DrawBorder();
}

void CPlayWindow::SetPaneBrush(COLORREF colour)
{
    // The new brush is made first, so a failure keeps the old one in use. The mask leaves only the
    // three colour bytes.
    HBRUSH brush = CreateSolidBrush(colour & 0xFFFFFF);
    if (!brush)
        return;
    ReleaseClassBrush(m_hStaticBrush);
    if (m_hStaticBrush)
        DeleteObject(m_hStaticBrush);
    m_hStaticBrush = brush;
}

void CPlayWindow::PutBrushIntoClass()
{
    // A class brush serves all windows of that class, so OnPaint puts this pane's brush back
    // before BeginPaint may erase the background.
    if (m_hWnd && m_hStaticBrush)
        SetClassLongValue(m_hWnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(m_hStaticBrush));
}

// ---- layout ---------------------------------------------------------------------

void CPlayWindow::ResetPlayWindowPos(int width, int height)
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    // A -1 stands for the current client size, for each side separately.
    if (width == -1)
        width = client.right;
    if (height == -1)
        height = client.bottom;
    if (!IsPlaying()) {
        LayoutRenderWindow(width, height, 0.0f, -1);
        return;
    }
    // The ratio kind is settled from weakest to strongest: the setting, or the service's value
    // when one is set, then the picture's own ratio if it must be kept, then the mode given to
    // this pane.
    int kind = m_pServices->IsPlayWndTypeSet() ? m_pServices->GetPlayWndType() : Config().GetPlayWndType();
    if (KeepsPictureRatio())
        kind = 3;
    if (m_iPlayWndMode != -1)
        kind = m_iPlayWndMode;
    if (!TakesBorderPaint(GetPlayModeType())) {
        LayoutRenderWindow(width, height, 0.0f, 0);
        return;
    }
    LayoutRenderWindow(width, height, RatioOfKind(kind, m_iOriginWidth, m_iOriginHeight), -1);
}

void CPlayWindow::LayoutRenderWindow(int width, int height, float ratio, int border)
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    if (width == -1 || height == -1) {
        width = client.right;
        height = client.bottom;
    }
    // A -1 asks for the usual border, which is none when the pane covers the screen or its parent.
    if (border == -1)
        border = IsFullScreen() || IsFillParent() ? 0 : m_iBorderWidth;
    // In double precision: the single-precision ratio times a pixel count is exact.
    const double w = width, h = height, r = ratio;
    int x = border, y = border, cx = width - 2 * border, cy = height - 2 * border;
    // A ratio of 0, or one outside this range, skips the fitting and fills the pane inside the
    // border.
    if (ratio >= 0.001f && ratio <= 1000.0f) {
        // With a ratio of 1 and a border of 1, a pane of 1000 by 600 gets x = 1 + 200 = 201 and cx
        // = 600 - 2 = 598, leaving equal bars at both sides. A pane of 600 by 1000 takes the other
        // branch and gets y = 201 and cy = 598.
        if (w > r * h) {
            x = border + int((w - r * h) / 2);
            cx = int(r * h) - 2 * border;
        } else {
            y = border + int((h - w / r) / 2);
            cy = int(w / r) - 2 * border;
        }
    }
    // The chosen fill colour is used only with a ratio, when bars can show. Setting the new brush
    // takes the old one out of the class, so PutBrushIntoClass has to follow.
    m_bkColor = ratio != 0.0f ? m_fillBkColor : kDefaultBackground;
    SetPaneBrush(m_bkColor);
    PutBrushIntoClass();
    ::MoveWindow(m_hRenderWnd, x, y, cx, cy, TRUE);
    // Right and bottom lie just outside the picture, which is why IsPointInVideo compares them
    // with "less than".
    m_videoRect = {x, y, x + cx, y + cy};
    // A single store, so a reader never sees the new width with the old height.
    m_videoSize.store(PackSize(cx, cy), std::memory_order_relaxed);
}

void CPlayWindow::OnSize(UINT, int width, int height)
{
    if (!m_bCreated)
        return;
    // A zoomed panorama places its picture itself, so the normal layout must not run after it.
    if (IsZoomedPanorama()) {
        FECZoomRegion(0.0f, {-1, -1});
        return;
    }
    ResetPlayWindowPos(width, height);
}

int CPlayWindow::SetPlayWndMode(int mode)
{
    // The values are the kinds of RatioOfKind, where 0 fills the pane. Since -1 is refused, a pane
    // given a mode here cannot return to the general setting through this method.
    if (mode < 0 || mode > 4)
        return -1;
    m_iPlayWndMode = mode;
    ResetPlayWindowPos(-1, -1);
    return 0;
}

int CPlayWindow::SetOriginResolution(int width, int height)
{
    FishEyePictureSize(width, height);
    // Only remembered: the size takes effect at the next layout, and just for kind 3.
    m_iOriginWidth = width;
    m_iOriginHeight = height;
    return 0;
}

int CPlayWindow::SetFillBkColor(int red, int green, int blue)
{
    // Each part is cut to one byte, so 256 counts as 0. The colour shows after the next layout, as
    // nothing is repainted here.
    m_fillBkColor = RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
    return 0;
}

void CPlayWindow::SetZeroChanInfo(int zeroChanPlay, int enlarged)
{
    m_bZeroChanPlay = zeroChanPlay;
    m_bZeroChanEnlarged = enlarged;
}

void CPlayWindow::GetZeroChanInfo(int& zeroChanPlay, int& enlarged) const
{
    zeroChanPlay = m_bZeroChanPlay;
    enlarged = m_bZeroChanEnlarged;
}

void CPlayWindow::GetVideoSize(int& width, int& height) const
{
    const uint64_t size = m_videoSize.load(std::memory_order_relaxed);
    width = int(uint32_t(size));
    height = int(uint32_t(size >> 32));
    // Before the first layout the stored size is 0, so the client area stands in for it.
    if (width <= 0 || height <= 0) {
        RECT client = {};
        GetClientRect(m_hWnd, &client);
        width = client.right;
        height = client.bottom;
    }
    // At least 1 by 1, because ToVideoFraction divides by these values.
    if (width < 1)
        width = 1;
    if (height < 1)
        height = 1;
}

void CPlayWindow::ToVideoFraction(const POINT& point, float& x, float& y) const
{
    int width, height;
    GetVideoSize(width, height);
    // With the picture's left edge at 201 and a width of 598, x = 500 gives 299 / 598 = 0.5.
    // Points outside are not clamped, so they give values below 0 or from 1 up.
    x = float(point.x - m_videoRect.left) / float(width);
    y = float(point.y - m_videoRect.top) / float(height);
}

bool CPlayWindow::IsPointInVideo(const POINT& point) const
{
    return point.x >= m_videoRect.left && point.x < m_videoRect.right && point.y >= m_videoRect.top &&
           point.y < m_videoRect.bottom;
}

POINT CPlayWindow::ToVideoPoint(const POINT& point) const
{
    // Not clamped either: a drag that leaves the picture to the left or top gives negative values.
    return {point.x - m_videoRect.left, point.y - m_videoRect.top};
}

// ---- painting -------------------------------------------------------------------

void CPlayWindow::OnPaint()
{
    // In frame stepping no new frame arrives to cover the damage, so the library is asked to draw
    // the current one again. The child's pending paint is done first so that it cannot wipe that
    // picture.
    if (m_iPlayState == PLAYSTATE_FRAME_STEP && IsPlaying()) {
        UpdateWindow(m_hRenderWnd);
        Dso().RefreshPlay(m_iPlayID);
    }
    PutBrushIntoClass();
    if (!TakesBorderPaint(GetPlayModeType()))
        return;
    PAINTSTRUCT paint;
    BeginPaint(m_hWnd, &paint);
    DrawBorder();
    EndPaint(m_hWnd, &paint);
}

void CPlayWindow::DrawBorder()
{
    if (!m_hParent || !m_bNeedBorder || IsFullScreen() || IsFillParent())
        return;
    HDC dc = GetDC(m_hWnd);
    if (!dc)
        return;
    RECT r = {};
    GetClientRect(m_hWnd, &r);
    // The client rectangle ends one pixel past the window, so this brings the right and bottom
    // lines inside.
    r.right -= 1;
    r.bottom -= 1;
    // A selected pane gets the fish-eye frame colour only while all three conditions hold;
    // otherwise it gets the normal selection colour.
    const bool framed = m_iCorrectionType == 1 && m_iFECViewType == 0 && m_iFECFrameFlag;
    const COLORREF colour = m_bSelected ? (framed ? m_fecFrameColour : m_selBorderColor) : m_borderColor;
    HPEN pen = CreatePen(PS_SOLID, m_iBorderWidth, colour & 0xFFFFFF);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, r.left, r.top, nullptr);
    LineTo(dc, r.right, r.top);
    MoveToEx(dc, r.left, r.top, nullptr);
    LineTo(dc, r.left, r.bottom);
    MoveToEx(dc, r.right, r.top, nullptr);
    LineTo(dc, r.right, r.bottom);
    MoveToEx(dc, r.left, r.bottom, nullptr);
    // LineTo leaves out its end point, so one pixel more closes the lower right corner.
    LineTo(dc, r.right + 1, r.bottom);
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(m_hWnd, dc);
}

// ---- input ----------------------------------------------------------------------

void CPlayWindow::PostEvent(int code, LPARAM value)
{
    // A null window would make it a message of the thread.
    if (m_hParent)
        PostMessageA(m_hParent, WM_PLUGIN_SUBWND_EVENT, WPARAM(code), value);
}

CMouseDrawBase* CPlayWindow::MouseDrawerForMode()
{
    // Null means that the mode has no such tool. The handlers ask again at each event, so a mode
    // change during a drag also changes the tool that gets the rest of it.
    const int mode = GetPlayModeType();
    if (mode == PLAYMODE_TEXTOVERLAY || mode == PLAYMODE_OSDSETTING)
        return &m_overlayDrawer;
    if (mode == PLAYMODE_MOTIONDETECT || mode == PLAYMODE_TAMPERDETECT || mode == PLAYMODE_PRIVACYMASK)
        return &m_regionDrawer;
    return nullptr;
}

void CPlayWindow::OnLButtonDown(UINT flags, POINT& point)
{
    if (m_pMainWindow)
        m_pMainWindow->OnLButtonDown(flags, point, m_iWndIndex);
    SetFocus(m_hWnd);
    m_bLButtonUp = false;
    const int mode = GetPlayModeType();
    if ((mode == PLAYMODE_NORMAL || mode == PLAYMODE_TEXTOVERLAY || mode == PLAYMODE_SNAPDRAW) && m_hRenderWnd)
        PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
    // A press on the border or the bars has been reported by now, but it starts no drag.
    if (!IsPointInVideo(point))
        return;
    m_mouseDownPoint = point;
    m_lastPoint = point;
    m_bCaptured = 1;
    // With the capture, moves and the release reach this pane even outside it. The flag beside it
    // is what lets OnMouseMove and OnLButtonUp treat them as a drag.
    SetCapture(m_hWnd);
    // In play mode 7 the zoom rectangle tool, while on, takes the mouse from the fish-eye steering.
    if (mode == PLAYMODE_FISHEYE && m_hRenderWnd) {
        if (m_iZoomRectToolOn)
            PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
        else
            FishEyeMouseDown(ToVideoPoint(point));
    }
    if (mode == PLAYMODE_NORMAL && m_hRenderWnd && m_srParam.on)
        m_PrePoint = ToVideoPoint(point);
    if (CMouseDrawBase* drawer = MouseDrawerForMode()) {
        POINT v = ToVideoPoint(point);
        int width, height;
        GetVideoSize(width, height);
        drawer->MouseDown(&v, width, height);
    }
    DrawingMouseDown(point);
}

void CPlayWindow::OnMouseMove(UINT flags, POINT& point)
{
    if (m_pMainWindow) {
        if (m_bCaptured)
            m_pMainWindow->OnMouseDrag(flags, point, m_iWndIndex);
        else
            m_pMainWindow->OnMouseMove(flags, point, m_iWndIndex);
    }
    // Called before the capture test, so the drawing code also sees moves with no button held.
    DrawingMouseMove(point);
    if (!m_bCaptured)
        return;
    bool changed = false;
    if (point.x != m_lastPoint.x || point.y != m_lastPoint.y) {
        const POINT step = {point.x - m_lastPoint.x, point.y - m_lastPoint.y};
        // False when a step exactly undoes the one before: (3, 0) after (-3, 0) is no change,
        // while (3, 0) after (3, 0) is. A mouse trembling between two points therefore posts no
        // step events.
        changed = step.x != -m_lastMoveStep.x || step.y != -m_lastMoveStep.y;
        m_lastMoveStep = step;
        m_lastPoint = point;
    }
    if (IsFishEyeMode() && !m_iZoomRectToolOn && IsPointInVideo(point))
        FishEyeMouseMove(ToVideoPoint(point));
    if (GetPlayModeType() == PLAYMODE_NORMAL && m_srParam.on) {
        if (!IsPointInVideo(point))
            return;
        SRMouseMove(ToVideoPoint(point));
    }
    if (CMouseDrawBase* drawer = MouseDrawerForMode()) {
        POINT v = ToVideoPoint(point);
        int width, height;
        GetVideoSize(width, height);
        drawer->MouseDrag(&v, width, height);
    } else if (GetPlayModeType() == PLAYMODE_NORMAL && changed && !m_iZoomRectToolOn) {
        PostEvent(PANE_EVENT_MOVE_STEP, m_iWndIndex);
    }
}

void CPlayWindow::OnLButtonUp(UINT flags, POINT& point)
{
    if (m_pMainWindow)
        m_pMainWindow->OnLButtonUp(flags, point, m_iWndIndex);
    // Without a drag only the owner hears of the release. With one, the tools finish before the
    // flag and the capture are dropped.
    if (m_bCaptured) {
        if (CMouseDrawBase* drawer = MouseDrawerForMode()) {
            POINT v = ToVideoPoint(point);
            int width, height;
            GetVideoSize(width, height);
            drawer->MouseUp(&v, width, height);
        }
        if (IsFishEyeMode() && !m_iZoomRectToolOn)
            FishEyeMouseUp();
        if (GetPlayModeType() == PLAYMODE_NORMAL && m_srParam.on)
            SRMouseUp();
        DrawingMouseUp(point);
        m_bCaptured = 0;
        ReleaseCapture();
    }
    m_bLButtonUp = true;
}

void CPlayWindow::OnRButtonUp(UINT flags, POINT& point)
{
    if (m_pMainWindow)
        m_pMainWindow->OnRButtonUp(flags, point, m_iWndIndex);
    DrawingRightButtonUp(point);
    if (GetPlayModeType() == PLAYMODE_NORMAL && IsPlaying())
        PostEvent(PANE_EVENT_RBUTTONUP, m_iWndIndex);
}

void CPlayWindow::OnLButtonDblClk(UINT flags, POINT& point)
{
    // A double click counts only after the first click's release has been seen.
    if (!m_bLButtonUp)
        return;
    if (m_pMainWindow)
        m_pMainWindow->OnLButtonDblClk(flags, point, m_iWndIndex);
    const int mode = GetPlayModeType();
    // In other modes a double click goes no further unless full screen is allowed. Its one use
    // there is to fill the grid while motion regions are being drawn.
    if (mode != PLAYMODE_NORMAL && mode != PLAYMODE_FISHEYE && !m_bCanFullScreen) {
        if (mode == PLAYMODE_MOTIONDETECT && m_bRegionDrawing)
            m_regionDrawer.FillGrid();
        return;
    }
    if (!IsPlaying())
        return;
    // Set before the event is posted, so whoever handles it finds the point of this click or -1
    // for none.
    m_zeroChanClick = {-1, -1};
    if (m_bZeroChanPlay) {
        if (point.x < m_videoRect.left || point.x > m_videoRect.right || point.y < m_videoRect.top ||
            point.y > m_videoRect.bottom)
            return;
        RECT render = {};
        GetWindowRect(m_hRenderWnd, &render);
        const int width = render.right - render.left, height = render.bottom - render.top;
        // The click is kept in thousandths of the picture: 150 pixels from the left of one 600
        // wide gives 250. An enlarged picture keeps -1, as does one without a size.
        if (!m_bZeroChanEnlarged && width > 0 && height > 0)
            m_zeroChanClick = {(point.x - m_videoRect.left) * 1000 / width,
                               (point.y - m_videoRect.top) * 1000 / height};
    }
    PostEvent(PANE_EVENT_DBLCLK, m_iWndIndex);
}

void CPlayWindow::OnMouseWheel(UINT flags, int delta, POINT& point)
{
    if (m_pMainWindow)
        m_pMainWindow->OnMouseWheel(flags, point, delta, m_iWndIndex);
    // When the drawing code takes the wheel, neither frame stepping nor zooming may act on the
    // same notch.
    if (DrawingMouseWheel(UINT(delta)))
        return;
    if (GetPlayModeType() == PLAYMODE_NORMAL && m_iPlayState == PLAYSTATE_FRAME_STEP && delta > kWheelTowardsUser)
        FrameForward();
    if (GetPlayModeType() == PLAYMODE_NORMAL && m_srParam.on)
        SRWheel(delta);
    if (IsFishEyeMode())
        FishEyeWheel(delta, point);
}

void CPlayWindow::OnKeyDown(UINT key, UINT, UINT)
{
    // This event carries the key, where the mouse events carry the pane index, so the receiver
    // cannot tell from it which pane had the focus.
    PostEvent(PANE_EVENT_KEYDOWN, LPARAM(key));
}

// ---- drawing objects ------------------------------------------------------------

const char* CPlayWindow::GetTextOverlay()
{
    // Goes to the overlay drawer whatever the play mode is, so the texts can be read while another
    // tool is in use.
    return m_overlayDrawer.GetOSDXml();
}

int CPlayWindow::SetTextOverlay(const char* xml)
{
    return m_overlayDrawer.SetOSDXml(xml);
}
