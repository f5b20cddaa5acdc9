// The main window's reports to its control: pane events, the streaming
// library's routed messages, mouse and key input, and the event documents.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MainWindow.h"
#include "RoutedMessages.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"

namespace {

// Taken where the argument is a float, such as a mouse position: 0.5 is written as 0.500000. The
// longest finite float in this form has 47 characters, so 64 bytes are enough.
void AddNumber(XMLNode& parent, const char* name, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    parent.addChild(name).setText(text);
}

// The state columns of a pane in RealPlayInfo and RealPlayAllInfo; the
// fish-eye scan and cruise flags where asked.
void AddPaneState(XMLNode& parent, const CPlayWindow& pane, bool fishEyeFlags = false)
{
    AddNumber(parent, "ChannelNumber", pane.GetChannel());
    if (fishEyeFlags) {
        AddNumber(parent, "IsFECScan", pane.IsFECScanRunning());
        AddNumber(parent, "IsFECCruise", pane.IsFECCruiseRunning());
    }
    // A play handle may be 0, so 0 counts as playing and only a negative handle means no play.
    AddNumber(parent, "RealPlaying", pane.GetPlayID() >= 0 ? 1 : 0);
    AddNumber(parent, "Recording", pane.IsRecording());
}

// A routed stream message carries a pane index (or -1); an alarm copy is a
// heap address, which never lies in the first 64 KiB that Windows keeps free.
bool IsPaneIndexValue(LPARAM value)
{
    // OnTravenetEvent releases what fails this test, so the range must cover each plain number
    // such a message carries.
    return value >= -1 && value < LPARAM(kPaneCount);
}

// A fish-eye record's word 2 is the length of the data at the address in word
// 3; null when fewer than `needed` bytes are there.
const uint8_t* FishData(const TN_FISH_DATA* record, int32_t needed)
{
    // The length is tested before the address is formed. An address word of 0 comes out as a null
    // pointer, which the callers' own test also catches.
    if (!record || record->words[2] < needed)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(intptr_t(record->words[3]));
}

} // namespace

void CMainWindow::FireWindowMsg(WND_MSG_INFO& record)
{
    // Without a callback, events are dropped silently. The record passed by FireEvent and FireText
    // sits on their stack, so a receiver must copy what it needs before it returns.
    if (m_pfnWndMsgCallback)
        m_pfnWndMsgCallback(&record, m_pCallbackUser);
}

void CMainWindow::FireEvent(int32_t type, int32_t code, int32_t value1, int32_t value2)
{
    WND_MSG_INFO record{type, intptr_t(code), value1, value2};
    FireWindowMsg(record);
}

// The second field carries the text's address here, where FireEvent puts a code; the type tells
// the receiver which of the two it holds.
void CMainWindow::FireText(int32_t type, const char* text)
{
    WND_MSG_INFO record{type, reinterpret_cast<intptr_t>(text), 0, 0};
    FireWindowMsg(record);
}

// ---- pane events -------------------------------------------------------------

void CMainWindow::OnSubWndEvent(WPARAM code, LPARAM value)
{
    // The value is a pane index for some codes only. A finished download sends its result, a key
    // event its key, and the draw target a heap address, which goes on as the full value because
    // int would cut a 64-bit pointer.
    const int index = int(value);
    switch (code) {
    case PANE_EVENT_LBUTTONDOWN: SelectWnd(index); break;
    case PANE_EVENT_DBLCLK: OnWndDblClk(index); break;
    case PANE_EVENT_RBUTTONUP: OnZeroChanRestore(index); break;
    case PANE_EVENT_RECORD_DISK_FULL: OnRecordDiskFull(index); break;
    case PANE_EVENT_KEYDOWN: OnEscKey(index); break;
    case PANE_EVENT_SNAP_DOWNLOAD_DONE: OnSnapPicDownloadEnd(index); break;
    case PANE_EVENT_SNAPLINE_PICKED: OnSnapLinePicked(index); break;
    case PANE_EVENT_POLYGON_PICKED: OnSnapPolygonPicked(index, 1); break;
    case PANE_EVENT_RECTANGLE_PICKED: OnSnapPolygonPicked(index, 0); break;
    case PANE_EVENT_IMGZOOM_MOVE: FireImgZoomInfo(index); break;
    case PANE_EVENT_DRAW_TARGET: OnDrawLineCountReached(value); break;
    case CPlayWindow::PANE_EVENT_FEC_MARK_END:
    case CPlayWindow::PANE_EVENT_FEC_VIEW_CHANGED:
    case CPlayWindow::PANE_EVENT_FEC_BOXES_CHANGED:
    case CPlayWindow::PANE_EVENT_FEC_SELECT_BOX:
    case CPlayWindow::PANE_EVENT_FEC_MARK_CURRENT:
    case CPlayWindow::PANE_EVENT_FEC_SELECT_CURRENT:
    case CPlayWindow::PANE_EVENT_FEC_VIEW_STARTED:
    case CPlayWindow::PANE_EVENT_FEC_SYNC_BOX: OnFishEyePaneEvent(code, value); break;
    case PANE_EVENT_MOVE_STEP:
        // Outside the custom layout a drag step changes nothing.
        if (m_bCustomLayout)
            OnCustomWndDrag(index);
        break;
    default: break;
    }
}

void CMainWindow::OnRecordDiskFull(int index)
{
    if (IsValidWndIndex(index))
        FireEvent(MSG_WND_EVENT, WND_EVENT_RECORD_DISK_FULL, index, 0);
}

void CMainWindow::OnSnapPicDownloadEnd(int result)
{
    // The number is the download's result, not a pane, so it gets no index test.
    FireEvent(MSG_SNAPPIC_EVENT, WND_EVENT_SNAPPIC_DOWNLOAD, result, 0);
}

void CMainWindow::OnDrawLineCountReached(LPARAM value)
{
    // Takes ownership of the heap record: unique_ptr deletes it on each way out, also when the
    // index is bad and nothing is fired. The sender must create it with new and leave it alone
    // after sending.
    const std::unique_ptr<DrawTargetEvent> event(reinterpret_cast<DrawTargetEvent*>(value));
    if (event && IsValidWndIndex(event->iWndIndex))
        FireEvent(MSG_DRAWLINE_EVENT, event->iCode, event->iValue, 0);
}

// ---- streaming messages --------------------------------------------------------

void CMainWindow::OnTravenetEvent(WPARAM code, LPARAM value)
{
    switch (code) {
    case PLUGIN_MSG_MANUAL_TRAFFIC:
    case PLUGIN_MSG_MANUAL_CAPTURE:
        // A manual-capture channel stops after its first picture and when its end is reported.
        OnTrafficReport(code, value);
        StopHandle(m_iManualCapHandle, &CTravenetDso::StopAlarmChan);
        break;
    case TN_ALARM_TRAFFIC:
    case TRAFFIC_FLOW_TYPE:
    case TRAFFIC_LIGHT_TYPE:
    case TRAFFIC_LIGHT_EX_TYPE: OnTrafficReport(code, value); break;
    case PLUGIN_MSG_FISH_PTZ: OnFishPtzData(reinterpret_cast<const TN_FISH_DATA*>(value)); break;
    case PLUGIN_MSG_FISH_STATE_3: OnFishEyeState(reinterpret_cast<const TN_FISH_DATA*>(value)); break;
    case PLUGIN_MSG_FISH_STATE_1: OnFishEyeFlag(reinterpret_cast<const TN_FISH_DATA*>(value)); break;
    default:
        // A value in the pane range is passed on as the index. Anything else is a heap copy, which
        // is released first; the event then carries 0, so the address of released memory is not
        // reported.
        if (IsPaneIndexValue(value)) {
            FireEvent(MSG_STREAM_EVENT, int32_t(code), int32_t(value), 0);
        } else {
            ReleaseRoutedCopy(value);
            FireEvent(MSG_STREAM_EVENT, int32_t(code), 0, 0);
        }
        break;
    }
}

// Byte 0 becomes m_iFECState, which later decides how OnFishPtzData numbers boxes and which ids
// FireFishPtzInfo holds back.
void CMainWindow::OnFishEyeState(const TN_FISH_DATA* record)
{
    const uint8_t* data = FishData(record, 1);
    if (!data)
        return;
    m_iFECState = data[0];
    FireEvent(MSG_STREAM_EVENT, PLUGIN_MSG_FISH_STATE_3, m_iFECState, 0);
}

void CMainWindow::OnFishEyeFlag(const TN_FISH_DATA* record)
{
    // Byte 4 is read below, so five bytes must be there.
    const uint8_t* data = FishData(record, 5);
    if (!data)
        return;
    // 1 sets the flag and 2 clears it; another value changes nothing and fires nothing. The event
    // reports the byte itself, so a cleared flag is reported as 2, not 0.
    const uint8_t decider = data[4];
    if (decider == 1)
        m_bFECFlag = 1;
    else if (decider == 2)
        m_bFECFlag = 0;
    else
        return;
    FireEvent(MSG_STREAM_EVENT, PLUGIN_MSG_FISH_STATE_1, decider, 0);
}

// ---- mouse and keys ------------------------------------------------------------

void CMainWindow::OnLButtonDown(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_LBUTTON_DOWN, point, 0);
}

void CMainWindow::OnLButtonDblClk(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_LBUTTON_DBLCLK, point, 0);
}

void CMainWindow::OnLButtonUp(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_LBUTTON_UP, point, 0);
}

void CMainWindow::OnRButtonDown(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_RBUTTON_DOWN, point, 0);
}

void CMainWindow::OnRButtonUp(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_RBUTTON_UP, point, 0);
}

void CMainWindow::OnMouseMove(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_MOVE, point, 0);
}

void CMainWindow::OnMouseDrag(UINT, POINT& point, int index)
{
    FireMouseEvent(index, MOUSE_EVENT_DRAG, point, 0);
}

// The wheel's point comes in screen coordinates.
void CMainWindow::OnMouseWheel(UINT, POINT& point, int delta, int index)
{
    // The test is needed here although FireMouseEvent repeats it, because the pane's window handle
    // is taken first.
    if (!IsValidWndIndex(index))
        return;
    // Converts a copy, so the caller's point stays in screen coordinates.
    POINT client = point;
    ScreenToClient(m_playWnd[index].GetHwnd(), &client);
    FireMouseEvent(index, MOUSE_EVENT_WHEEL, client, delta);
}

// The mouse handlers above end here. The point is turned into a fraction of the video picture, and
// the event is fired only if both parts lie in 0 to 1, edges included.
void CMainWindow::FireMouseEvent(int index, int type, POINT& point, int delta)
{
    if (!IsValidWndIndex(index))
        return;
    float x = 0, y = 0;
    m_playWnd[index].ToVideoFraction(point, x, y);
    // Written as a negated condition so that a NaN, which fails each comparison, is refused too.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1))
        return;
    XMLNode document = XMLNode::createDeclaration(false);
    XMLNode root = document.addChild("MouseEvent");
    AddNumber(root, "WndIndex", index);
    AddNumber(root, "EventType", type);
    XMLNode position = root.addChild("Position");
    AddNumber(position, "x", x);
    AddNumber(position, "y", y);
    AddNumber(root, "delta", delta);
    FireText(MSG_MOUSE_EVENT, document.createXMLString().c_str());
}

void CMainWindow::OnKeyDown(UINT key, UINT, UINT)
{
    OnEscKey(int(key));
}

void CMainWindow::FireKeyBoardEvent(int key)
{
    XMLNode document = XMLNode::createDeclaration(false);
    XMLNode root = document.addChild("KeyBoardEvent");
    AddNumber(root, "keyCode", key);
    FireText(MSG_KEYBOARD_EVENT, document.createXMLString().c_str());
}

// ---- zoom tools ----------------------------------------------------------------

void CMainWindow::ZoomInfoProc(int, int kind, const char* text, void* user)
{
    // A static callback has no object of its own, so the window arrives as the user pointer. Kinds
    // other than 0 and 1 are dropped.
    auto* window = static_cast<CMainWindow*>(user);
    if (!window)
        return;
    if (kind == 0)
        window->FireText(MSG_3DZOOM_INFO, text);
    else if (kind == 1)
        window->FireText(MSG_EZOOM_INFO, text);
}

// ---- documents -----------------------------------------------------------------

void CMainWindow::FireSelectWndInfo(int index)
{
    if (!IsValidWndIndex(index))
        return;
    XMLNode document = XMLNode::createDeclaration(false);
    XMLNode root = document.addChild("RealPlayInfo");
    AddNumber(root, "SelectWnd", index);
    // The scan and cruise flags appear only under correction type 1.
    AddPaneState(root, m_playWnd[index], m_iCorrectionType == 1);
    FireText(MSG_SELWND_INFO, document.createXMLString().c_str());
}

void CMainWindow::FireAllWndInfo()
{
    XMLNode document = XMLNode::createDeclaration(false);
    XMLNode root = document.addChild("RealPlayAllInfo");
    // Covers all panes, not just those of the current split, and leaves out the fish-eye flags.
    for (int i = 0; i < kPaneCount; ++i) {
        XMLNode pane = root.addChild("PlayWndInfo");
        AddNumber(pane, "PlayWndIndex", i);
        AddPaneState(pane, m_playWnd[i]);
    }
    FireText(MSG_ALLWND_INFO, document.createXMLString().c_str());
}

void CMainWindow::FireZeroChanInfo(int index)
{
    if (!IsValidWndIndex(index))
        return;
    const CPlayWindow& pane = m_playWnd[index];
    int zeroChanPlay = 0, enlarged = 0;
    pane.GetZeroChanInfo(zeroChanPlay, enlarged);
    XMLNode document = XMLNode::createDeclaration(false);
    XMLNode root = document.addChild("ZeroChanInfo");
    // Only the exact value 1 counts as enlarged.
    AddNumber(root, "BeState", enlarged == 1 ? 1 : 0);
    const POINT click = pane.GetZeroChanClick();
    AddNumber(root, "MCP_x", int32_t(click.x));
    AddNumber(root, "MCP_y", int32_t(click.y));
    FireText(MSG_ZEROCHAN_INFO, document.createXMLString().c_str());
}

void CMainWindow::FireFishPtzInfo(int id, int viewKind, const FishPtzReport& report)
{
    if (viewKind != 0 && viewKind != 2 && viewKind != 3)
        return;
    if (id <= 0)
        return;
    // While the flag is set, one id is held back per state: id 3 in state 0, id 4 in state 1. With
    // the flag clear, or in state 2, both go through.
    if (m_bFECFlag && ((id == 3 && m_iFECState == 0) || (id == 4 && m_iFECState == 1)))
        return;
    XMLNode document = XMLNode::createDeclaration(true);
    XMLNode root = document.addChild("FishPtzInfo");
    AddNumber(root, "infoType", report.infoType);
    // Kind 0 goes out as window type 1; 2 and 3 keep their numbers. Only these two add the
    // sequence fields below.
    AddNumber(root, "WndType", viewKind == 0 ? 1 : viewKind);
    AddNumber(root, "id", id);
    AddNumber(root, "posX", report.posX);
    AddNumber(root, "posY", report.posY);
    AddNumber(root, "pos2X", report.pos2X);
    AddNumber(root, "pos2Y", report.pos2Y);
    AddNumber(root, "zoomCmd", report.zoomCmd);
    if (viewKind != 0) {
        AddNumber(root, "tracSequence", report.tracSequence);
        AddNumber(root, "pointSequence", report.pointSequence);
    }
    FireText(MSG_FISH_PTZ_INFO, document.createXMLString().c_str());
}
