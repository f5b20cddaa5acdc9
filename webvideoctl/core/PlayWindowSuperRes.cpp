// A pane's super-resolution view: the record the library plays it with, and
// its turns and zoom by the page and by the mouse of play mode 0.
#include "PlayWindow.h"

namespace {

const float kFourPi = 12.56637f, kTwoPi = 6.283185f;
// A drag across the whole video turns by 8 pi across and 4 pi down.
const float kDragPan = 25.13274f, kDragTilt = 12.56637f;
const float kWheelZoom = 0.05f;
// A wheel delta (the message's unsigned high word) below this is a forward turn.
const int kWheelForward = 1200;

} // namespace

int CPlayWindow::SRInit(int value)
{
    m_srParam = {1, 1, value};
    return 0;
}

int CPlayWindow::SendSuperResolution(float axisX, float axisY, float zoom)
{
    TN_SR_COMMAND command = {};
    command.axes = &command.fAxisX;
    command.fAxisX = axisX, command.fAxisY = axisY, command.zoomStep = zoom;
    return Dso().SR_Rotate(m_iPlayID, &command) == 0 ? 0 : -1;
}

int CPlayWindow::SRRotate(const float step[2])
{
    return SendSuperResolution(step[0] * kFourPi, step[1] * kTwoPi, 0.0f);
}

int CPlayWindow::SRZoom(float step)
{
    if (!IsPlaying())
        return -1;
    return SendSuperResolution(0.0f, 0.0f, step);
}

void CPlayWindow::SRMouseMove(const POINT& v)
{
    int width, height;
    GetVideoSize(width, height);
    const float pan = float(v.x - m_PrePoint.x) / float(width) * kDragPan;
    const float tilt = float(v.y - m_PrePoint.y) / float(height) * kDragTilt;
    // Each accepted move turns by the distance since the last one.
    if (SendSuperResolution(pan, tilt, 0.0f) == 0)
        m_PrePoint = v;
}

void CPlayWindow::SRWheel(int delta)
{
    SRZoom(delta < kWheelForward ? kWheelZoom : -kWheelZoom);
}

void CPlayWindow::SRMouseUp()
{
    if (IsPlaying())
        m_bFECDragging = 0;
    else if (m_hRenderWnd)
        PostEvent(PANE_EVENT_LBUTTONDOWN, m_iWndIndex);
}
