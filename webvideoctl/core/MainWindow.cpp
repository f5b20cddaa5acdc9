/*
 * Places the video panes inside the main window, as an N x N grid, as custom rectangles or with
 * one pane alone, and keeps the selection and page count that go with the layout. Layout requests
 * end in ArrangeGrid, ArrangeCustomLayout or ArrangeFECLayout, which read the client area afresh,
 * so a resize only has to run them again. m_bCustomLayout, m_iSplitNum and m_iCorrectionType
 * decide which one applies, and must be set before it is called. SetPluginServices has to come
 * before creation, and m_bCreated keeps size messages away from panes that do not exist yet.
 */
#include "MainWindow.h"

#include <algorithm>
#include <cstdlib>

#include "WinUtility.h"
#include "XmlNode.h"

namespace {

// Texts of the server information are read through a buffer of this size.
constexpr size_t kServerInfoBufferSize = 1024;

// The element's text cut to what the reading buffer holds; empty when the
// element is missing or has no text.
std::string ReadServerInfoText(const XMLNode& info, const char* name)
{
    // A missing element yields null text, and a std::string must not be built from null.
    const char* text = info.getChildNode(name).getText();
    // One place of the buffer size is kept for a terminator, so at most 1023 characters remain.
    return std::string(text ? text : "").substr(0, kServerInfoBufferSize - 1);
}

int ReadServerInfoNumber(const XMLNode& info, const char* name)
{
    // atoi answers 0 for empty text, so a missing element reads as 0.
    return std::atoi(ReadServerInfoText(info, name).c_str());
}

RECT ClientRectOf(HWND wnd)
{
    RECT client = {};
    GetClientRect(wnd, &client);
    return client;
}

} // namespace

// Handles start at -1 because 0 counts as a running operation in StopHandle.
CMainWindow::CMainWindow()
    : m_bIsHttps(0), m_iFECWndMode(0), m_iSplitNum(1), m_iFECState(0), m_bFECFlag(0), m_iFECSrcWnd(-1),
      m_iCorrectionType(-1), m_bCreated(0), m_iSelectWnd(-1), m_pfnWndMsgCallback(nullptr), m_pCallbackUser(nullptr),
      m_iAsynUploadHandle(-1), m_iUpgradeHandle(-1), m_iVoiceTalkHandle(-1), m_iFishListenerHandle(-1),
      m_iAlarmChanHandle(-1), m_iManualCapHandle(-1), m_iEnlargedWnd(-1), m_iPlayBackType(-1), m_wRTSPPort(554),
      m_iTotalChannelNum(0), m_iPageNum(0), m_iCurPage(0), m_iAnalogChannelNum(0), m_bCustomLayout(0),
      m_hBackgroundBrush(nullptr)
{}

CMainWindow::~CMainWindow()
{
    // No window may outlive the object its messages are handed to.
    if (m_bCreated)
        Destroy();
}

int CMainWindow::CreateWithPanes(const char* name, DWORD style, int x, int y, int width, int height, HWND parent,
                                 const uint32_t* colours)
{
    // The window comes first because the panes need its handle as their parent.
    if (!CPluginWindow::Create(name, style, x, y, width, height, parent))
        return 0;
    for (int i = 0; i < kPaneCount; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        // The style has no WS_VISIBLE and the size is provisional; a layout call later moves and
        // shows the pane.
        pane.Create(nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 11, 12, m_hWnd, i,
                    colours[COLOUR_PANE_BACKGROUND], colours[COLOUR_PANE_BORDER], colours[COLOUR_PANE_SELECTED_BORDER]);
        pane.SetZoomInfoCallback(&CMainWindow::ZoomInfoProc, this);
        pane.SetMainWindow(this);
        pane.SetFishEyeOwner(this);
    }
    // The mask clears the top byte, which a COLORREF must have as zero: 0xFF102030 becomes
    // 0x102030.
    m_hBackgroundBrush = CreateSolidBrush(colours[COLOUR_PLUGIN_BACKGROUND] & 0xFFFFFF);
    // This changes the window class, not just this window, so Destroy has to take the brush out of
    // the class again before deleting it.
    SetClassLongValue(m_hWnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(m_hBackgroundBrush));
    // Set last, so that a size message arriving during creation is ignored by OnSize.
    m_bCreated = 1;
    return 1;
}

int CMainWindow::Destroy()
{
    for (CPlayWindow& pane : m_playWnd)
        pane.Destroy();
    // The class lets go of the brush while the window handle is still valid; the brush itself is
    // deleted only after the window is gone, so no painting can use a dead brush.
    ReleaseClassBrush(m_hBackgroundBrush);
    CPluginWindow::Destroy();
    if (m_hBackgroundBrush) {
        DeleteObject(m_hBackgroundBrush);
        m_hBackgroundBrush = nullptr;
    }
    m_bCreated = 0;
    return 1;
}

void CMainWindow::OnDestroy()
{
    if (m_iCorrectionType == 0)
        StopHandle(m_iFishListenerHandle, &CTravenetDso::StopFishListener);
    for (CPlayWindow& pane : m_playWnd)
        if (pane.GetPlayID() >= 0)
            pane.Stop();
    StopHandle(m_iAsynUploadHandle, &CTravenetDso::StopAsynUpload);
    StopHandle(m_iUpgradeHandle, &CTravenetDso::StopUpgrade);
    StopHandle(m_iVoiceTalkHandle, &CTravenetDso::StopVoiceTalk);
    // Taken by reference because StopHandle writes -1 back into the entry.
    for (int32_t& download : m_downloadList)
        StopHandle(download, &CTravenetDso::StopDownload);
    m_downloadList.clear();
    StopHandle(m_iAlarmChanHandle, &CTravenetDso::StopAlarmChan);
    StopHandle(m_iManualCapHandle, &CTravenetDso::StopAlarmChan);
}

// Takes the stop function as a member pointer so one routine serves all kinds of operation. A
// negative handle is left alone, and the reset to -1 makes a second call harmless. The library's
// answer is dropped.
void CMainWindow::StopHandle(int32_t& handle, int32_t (CTravenetDso::*stop)(int32_t))
{
    if (handle < 0)
        return;
    (Dso().*stop)(handle);
    handle = -1;
}

// The size arguments are unused, since the layout routines ask the window for its client area.
// They are called without selecting, so a resize neither moves the selection nor reports one.
void CMainWindow::OnSize(UINT, int, int)
{
    if (!m_bCreated)
        return;
    if (m_iCorrectionType == 1) {
        ArrangeFECLayout(false, 0, false);
        return;
    }
    if (m_iFullScreen) {
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, m_monitorRect.left, m_monitorRect.top,
                       m_monitorRect.right - m_monitorRect.left, m_monitorRect.bottom - m_monitorRect.top,
                       SWP_SHOWWINDOW);
        SetFocus(m_hWnd);
    }
    // While a pane of the layout is full screen the grid is left as it is, as arranging would pull
    // that pane back into its cell.
    if (!IsAnyPaneFullScreen())
        ArrangeGrid(false, 0);
}

void CMainWindow::SetWindowMsgCallback(PFN_WndMsgCallback callback, void* user)
{
    m_pfnWndMsgCallback = callback;
    m_pCallbackUser = user;
}

void CMainWindow::SetPluginServices(IPluginServices* services)
{
    m_pServices = services;
    for (CPlayWindow& pane : m_playWnd)
        pane.SetPluginServices(services);
}

int CMainWindow::GetWndIndexByPlayID(int32_t playId) const
{
    for (int i = 0; i < kPaneCount; ++i)
        if (m_playWnd[i].GetPlayID() == playId)
            return i;
    return -1;
}

void CMainWindow::ArrangeWindow(int n)
{
    // Cleared before the range check, so even a rejected n ends the custom mode, though the panes
    // are not moved then.
    m_bCustomLayout = 0;
    if (n < 1 || n > kMaxSplitNum)
        return;
    m_iSplitNum = n;
    // The page count depends on the number of panes per page, so it follows each change of N.
    UpdatePageNum();
    ArrangeGrid(true, 0);
}

void CMainWindow::ArrangeCustomWindow(const char* xml)
{
    m_iSplitNum = 1;
    m_iPageNum = 1;
    m_iCurPage = 0;
    // Must be set before arranging, because GetLayoutPaneCount uses it to choose the custom list
    // over the grid.
    m_bCustomLayout = 1;
    m_customWndList.ParseXml(xml);
    ArrangeCustomLayout(true, 0);
}

void CMainWindow::SetServerInfo(const char* xml)
{
    const XMLNode info = XMLNode::parseString(xml).getChildNode("ServerInfo");
    m_strIP = ReadServerInfoText(info, "IP");
    // The cast keeps the low 16 bits; a missing element replaces the earlier port with 0.
    m_wRTSPPort = uint16_t(ReadServerInfoNumber(info, "RTSPPort"));
    m_iTotalChannelNum = ReadServerInfoNumber(info, "TotalChannelNum");
    UpdatePageNum();
    m_iAnalogChannelNum = ReadServerInfoNumber(info, "AnalogChannelNum");
    m_strAuthorization = ReadServerInfoText(info, "Authorization");
}

void CMainWindow::UpdatePageNum()
{
    // Squared in 64 bits so that a large N cannot overflow.
    const int64_t perPage = int64_t(m_iSplitNum) * m_iSplitNum;
    if (perPage == 0)
        return;
    // Rounded up; the division of a negative count already rounds up.
    const int64_t total = m_iTotalChannelNum;
    // 17 channels on a 4 x 4 grid give (17 + 15) / 16 = 2 pages; no channels give 0.
    m_iPageNum = int32_t(total > 0 ? (total + perPage - 1) / perPage : total / perPage);
    m_iCurPage = 0;
}

int CMainWindow::SetPlayModeType(int mode)
{
    for (CPlayWindow& pane : m_playWnd)
        pane.SetPlayModeType(mode);
    return 0;
}

int CMainWindow::SetCanFullScreen(int flag)
{
    if (flag != 0 && flag != 1)
        return -1;
    for (CPlayWindow& pane : m_playWnd)
        pane.SetCanFullScreen(flag);
    return 0;
}

int CMainWindow::SetNeedBorder(int flag)
{
    for (CPlayWindow& pane : m_playWnd)
        pane.SetNeedBorder(flag != 0);
    return 0;
}

int CMainWindow::SetPlayWndMode(int index, int mode)
{
    if (IsValidWndIndex(index)) {
        m_playWnd[index].SetPlayWndMode(mode);
    } else if (index == kPaneCount) {
        // An index outside 0..64 changes nothing and still answers 0.
        for (CPlayWindow& pane : m_playWnd)
            pane.SetPlayWndMode(mode);
    }
    return 0;
}

int CMainWindow::SetOriginResolution(int index, int width, int height)
{
    if (!IsValidWndIndex(index))
        return -1;
    // In window mode 8 pane 4 gets the same resolution as well; only the answer for the named pane
    // is returned.
    if (m_iFECWndMode == 8)
        m_playWnd[4].SetOriginResolution(width, height);
    return m_playWnd[index].SetOriginResolution(width, height);
}

int CMainWindow::SetPlayWndFillBkColor(int red, int green, int blue)
{
    const auto isComponent = [](int value) { return value >= 0 && value <= 255; };
    // All three components are checked before the first pane changes, so a bad colour is never
    // half applied.
    if (!isComponent(red) || !isComponent(green) || !isComponent(blue))
        return -1;
    for (CPlayWindow& pane : m_playWnd)
        pane.SetFillBkColor(red, green, blue);
    return 0;
}

int CMainWindow::SetIsHttps(int flag)
{
    m_bIsHttps = flag;
    return 0;
}

void CMainWindow::SelectWnd(int index)
{
    // The old pane is deselected first, so choosing the same pane again leaves it selected and
    // reports it once more.
    if (IsValidWndIndex(m_iSelectWnd))
        m_playWnd[m_iSelectWnd].SetSelected(0);
    if (IsValidWndIndex(index)) {
        m_playWnd[index].SetSelected(1);
        FireSelectWndInfo(index);
    }
    // Stored after the report, so code run by FireSelectWndInfo still finds the previous index
    // here. An invalid index is stored as given, which is why readers check it.
    m_iSelectWnd = index;
}

int CMainWindow::GetLayoutPaneCount() const
{
    const int count = m_bCustomLayout ? m_customWndList.GetCount() : m_iSplitNum * m_iSplitNum;
    // The cap keeps loops inside m_playWnd: a custom list of 80 windows counts as 64.
    return std::min(count, kPaneCount);
}

bool CMainWindow::IsAnyPaneFullScreen() const
{
    const int count = GetLayoutPaneCount();
    for (int i = 0; i < count; ++i)
        if (m_playWnd[i].IsFullScreen())
            return true;
    return false;
}

void CMainWindow::ArrangeGrid(bool select, int index)
{
    if (m_bCustomLayout) {
        ArrangeCustomLayout(select, index);
        return;
    }
    const RECT client = ClientRectOf(m_hWnd);
    const int n = m_iSplitNum;
    // With a width of 1003 and n = 4 a cell is 250 wide, 3 pixels are spare and left is 1. Pane 5
    // lies in column 1, row 1, so its x is 251.
    const int cellWidth = client.right / n, cellHeight = client.bottom / n;
    // The spare pixels are split on both sides.
    const int left = (client.right - n * cellWidth) / 2, top = (client.bottom - n * cellHeight) / 2;
    const int count = GetLayoutPaneCount();
    // Runs over all panes, not just the shown ones, to hide those left from a larger layout.
    for (int i = 0; i < kPaneCount; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        if (i >= count) {
            pane.Hide();
            continue;
        }
        pane.MoveWindow(left + i % n * cellWidth, top + i / n * cellHeight, cellWidth, cellHeight, TRUE);
        pane.Show();
    }
    if (select)
        SelectWnd(index);
}

void CMainWindow::ArrangeCustomLayout(bool select, int index)
{
    const RECT client = ClientRectOf(m_hWnd);
    const float width = float(client.right), height = float(client.bottom);
    const int count = GetLayoutPaneCount();
    for (int i = 0; i < kPaneCount; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        if (i >= count) {
            pane.Hide();
            continue;
        }
        // The custom list numbers its windows from 1, the panes count from 0.
        const int id = i + 1;
        // The z value travels as a window handle, the form in which Windows defines HWND_TOP (0)
        // and HWND_BOTTOM (1).
        pane.SetWindowPos(reinterpret_cast<HWND>(INT_PTR(m_customWndList.GetZIndex(id))));
        const CustomWindowInfo w = m_customWndList.GetWindow(id);
        // Positions are fractions of the client area and are cut to whole pixels: 0.5 of 801 gives
        // 400.
        pane.MoveWindow(int(width * w.x), int(height * w.y), int(width * w.width), int(height * w.height), TRUE);
        pane.Show();
    }
    if (select)
        SelectWnd(index);
}

void CMainWindow::OnCustomWndDrag(int index)
{
    if (!m_bCustomLayout || !IsValidWndIndex(index))
        return;
    const int id = index + 1;
    const RECT client = ClientRectOf(m_hWnd);
    // An empty client area would make the divisions below divide by zero.
    if (m_customWndList.GetWindow(id).editType != 1 || client.right <= 0 || client.bottom <= 0)
        return;
    const POINT step = m_playWnd[index].GetLastMoveStep();
    // The pixel step becomes a fraction, as the list stores it: 40 pixels in a width of 800 move
    // the window by 0.05.
    m_customWndList.DragWindow(id, float(step.x) / float(client.right), float(step.y) / float(client.bottom));
    ArrangeCustomLayout(true, index);
}

void CMainWindow::EnlargeWnd(int index, int fullScreen)
{
    if (!IsValidWndIndex(index))
        return;
    CPlayWindow& pane = m_playWnd[index];
    // When the pane answers 0 the others stay visible and no enlarged pane is recorded.
    if ((fullScreen ? pane.EnterFullScreen() : pane.FillParent()) == 0)
        return;
    for (int i = 0; i < kPaneCount; ++i)
        if (i != index)
            m_playWnd[i].Hide();
    m_iEnlargedWnd = index;
}

void CMainWindow::RestoreWnd(int index)
{
    if (!IsValidWndIndex(index))
        return;
    m_playWnd[index].ExitFullScreen();
    if (m_bCustomLayout)
        ArrangeCustomLayout(true, index);
    ShowRestoredLayout(GetLayoutPaneCount(), index);
}

void CMainWindow::RestoreFECWnd(int index)
{
    if (!IsValidWndIndex(index))
        return;
    m_playWnd[index].ExitFullScreen();
    // In fish-eye mode m_iSplitNum is the number of panes itself, so it is not squared here.
    ShowRestoredLayout(std::min(m_iSplitNum, kPaneCount), index);
}

void CMainWindow::ShowRestoredLayout(int count, int index)
{
    for (int i = 0; i < count; ++i)
        if (i != index)
            m_playWnd[i].Show();
    // Ends the state that OnEscKey checks, so the next Escape can leave the window's own full
    // screen.
    m_iEnlargedWnd = -1;
}

void CMainWindow::RestoreEnlargedWnd(int index)
{
    if (m_iCorrectionType == 1) {
        RestoreFECWnd(index);
    } else {
        RestoreWnd(index);
    }
}

// A zero-channel pane goes through three steps: the first double click marks it enlarged and
// reports it, the second makes it full screen, the third restores it and clears the mark. Other
// panes toggle between their cell and full screen or, when the whole window is full screen,
// between their cell and the window's area.
void CMainWindow::OnWndDblClk(int index)
{
    if (!IsValidWndIndex(index))
        return;
    CPlayWindow& pane = m_playWnd[index];
    int zeroChanPlay = 0, zeroChanEnlarged = 0;
    pane.GetZeroChanInfo(zeroChanPlay, zeroChanEnlarged);
    if (zeroChanPlay != 0) {
        if (zeroChanEnlarged == 0) {
            pane.SetZeroChanInfo(zeroChanPlay, 1);
            FireZeroChanInfo(index);
        } else if (pane.IsFullScreen()) {
            RestoreWnd(index);
            pane.SetZeroChanInfo(zeroChanPlay, 0);
            FireZeroChanInfo(index);
        } else {
            EnlargeWnd(index, 1);
        }
        return;
    }
    if (!m_iFullScreen) {
        if (pane.IsFullScreen()) {
            RestoreEnlargedWnd(index);
        } else {
            EnlargeWnd(index, 1);
        }
        return;
    }
    // A single pane already fills the window, so there is nothing to toggle.
    if (m_iSplitNum == 1)
        return;
    if (pane.IsFillParent()) {
        RestoreEnlargedWnd(index);
    } else {
        EnlargeWnd(index, 0);
    }
}

void CMainWindow::OnZeroChanRestore(int index)
{
    if (!IsValidWndIndex(index))
        return;
    CPlayWindow& pane = m_playWnd[index];
    int zeroChanPlay = 0, zeroChanEnlarged = 0;
    pane.GetZeroChanInfo(zeroChanPlay, zeroChanEnlarged);
    if (zeroChanPlay == 0 || zeroChanEnlarged == 0)
        return;
    // Full screen is left before the mark is cleared and reported, so the event describes a pane
    // already restored.
    if (pane.IsFullScreen())
        RestoreWnd(index);
    pane.SetZeroChanInfo(zeroChanPlay, 0);
    FireZeroChanInfo(index);
}

void CMainWindow::OnEscKey(int key)
{
    if (key == VK_ESCAPE) {
        // One press undoes one level: first the pane shown alone, and only with none the
        // full-screen window. The key is reported in either case.
        if (IsValidWndIndex(m_iEnlargedWnd)) {
            RestoreEnlargedWnd(m_iEnlargedWnd);
        } else if (m_iFullScreen) {
            ExitFullScreen();
        }
    }
    FireKeyBoardEvent(key);
}
