/*
 * Turns a mouse drag over the video pane into a zoom. MouseDown records the start, MouseDrag keeps
 * the rectangle that Draw paints, and MouseUp acts by mode: electronic zoom changes the display
 * region of the port and reports it, while 3D zoom only reports the two points. Both reports reach
 * the callback given to Enable as XML, through Deliver.
 */
#include "ZoomRectTool.h"

#include <algorithm>

#include "Utility.h"
#include "XmlNode.h"

namespace {

// The point's coordinate when it lies in 0..limit (limit itself only when
// `limitIncluded`), else the last accepted one; an accepted one is kept.
LONG Accept(LONG value, int limit, bool limitIncluded, LONG& last)
{
    if (value >= 0 && (value < limit || (limitIncluded && value == limit)))
        last = value;
    return last;
}

std::string EZoomDocument(int32_t pw, int32_t ph, const RECT& r)
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("SetEZoom");
    AddNumber(root, "PicWidth", pw);
    AddNumber(root, "PicHeight", ph);
    AddNumber(root, "top", r.top);
    AddNumber(root, "left", r.left);
    AddNumber(root, "bottom", r.bottom);
    AddNumber(root, "right", r.right);
    return doc.createXMLString();
}

void AddPoint(XMLNode& root, const char* name, int32_t x, int32_t y)
{
    XMLNode point = root.addChild(name);
    AddNumber(point, "positionX", x);
    AddNumber(point, "positionY", y);
}

} // namespace

int CZoomRectTool::Enable(int mode, PFN_ZoomToolCallback callback, void* user)
{
    CAutoLock lock(m_lock);
    // A second Enable is refused and leaves the callback and mode in force untouched.
    if (m_bEnabled)
        return -1;
    m_pUser = user;
    m_pfnCallback = callback;
    m_iMode = mode;
    m_bEnabled = 1;
    m_bPaused = 0;
    return 0;
}

void CZoomRectTool::Disable()
{
    CAutoLock lock(m_lock);
    m_bEnabled = 0;
    m_bPaused = 0;
    // Without a stream there is no picture to reset.
    if (m_iMode == ZOOMTOOL_EZOOM && m_iPort != -1)
        m_dso.SetDisplayRegion(m_iPort, 0, nullptr, nullptr, 1);
    // Cleared after the region is reset, because that call still needs m_iPort.
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
    m_iPort = -1;
    m_bZoomed = 0;
    m_rcDrag = {0, 0, 0, 0};
}

int CZoomRectTool::Pause()
{
    CAutoLock lock(m_lock);
    if (!m_bEnabled)
        return -1;
    m_bPaused = 1;
    return 0;
}

RECT CZoomRectTool::DragRect()
{
    CAutoLock lock(m_lock);
    return m_rcDrag;
}

int CZoomRectTool::MouseDown(const POINT* point, int, int)
{
    if (!Active())
        return 0;
    CAutoLock lock(m_lock);
    // Nothing is painted until the first move.
    m_rcDrag = {0, 0, 0, 0};
    m_ptDown = *point;
    return 0;
}

int CZoomRectTool::MouseDrag(const POINT* point, int width, int height)
{
    // A press point of (0, 0) counts as none, so no rectangle is tracked from it.
    if (!Active() || (m_ptDown.x == 0 && m_ptDown.y == 0))
        return 0;
    const LONG x = Accept(point->x, width, false, m_ptLast.x);
    const LONG y = Accept(point->y, height, true, m_ptLast.y);
    CAutoLock lock(m_lock);
    // Sorted so that left and top are the smaller values whichever way the mouse moves.
    m_rcDrag = {std::min(m_ptDown.x, x), std::min(m_ptDown.y, y), std::max(m_ptDown.x, x), std::max(m_ptDown.y, y)};
    return 0;
}

int CZoomRectTool::MouseUp(const POINT* point, int width, int height)
{
    if (!Active())
        return 0;
    // Unlike the drag, the release accepts x equal to the width, so a zoom can reach the right
    // edge. The points are passed on unsorted, because the direction of the drag matters in both
    // modes.
    const POINT up = {Accept(point->x, width, true, m_ptLast.x), Accept(point->y, height, true, m_ptLast.y)};
    if (m_iMode == ZOOMTOOL_EZOOM)
        ApplyEZoomRect(m_ptDown, up, width, height);
    else if (m_iMode == ZOOMTOOL_3D)
        Send3DZoomRect(m_ptDown, up, width, height);
    CAutoLock lock(m_lock);
    m_rcDrag = {0, 0, 0, 0};
    return 0;
}

void CZoomRectTool::ApplyEZoomRect(const POINT& d, const POINT& u, int width, int height)
{
    int32_t pw = 0, ph = 0;
    if (m_iPort == -1 || m_dso.GetPictureSize(m_iPort, &pw, &ph) != 0)
        return;
    // Nothing to scale by: the drag is dropped.
    if (width <= 0 || height <= 0 || pw <= 0 || ph <= 0)
        return;
    // Only a drag down and to the right zooms in; another direction, or a plain click, restores
    // the full picture.
    if (u.x > d.x && u.y > d.y) {
        const double w = unsigned(width), h = unsigned(height);
        RECT r;
        if (!m_bZoomed) {
            // Pane to picture: in a 960x540 pane over a 1920x1080 picture, a drag from (240, 135)
            // to (720, 405) gives left 480, top 270, right 1440, bottom 810.
            r = {LONG(pw * (d.x / w)), LONG(ph * (d.y / h)), LONG(pw * (u.x / w)), LONG(ph * (u.y / h))};
        } else {
            // The dragged rectangle taken inside the region in force, both scaled to the pane.
            const double rl = LONG(w / pw * m_rcCur.left), rr = LONG(w / pw * m_rcCur.right);
            const double rt = LONG(h / ph * m_rcCur.top), rb = LONG(h / ph * m_rcCur.bottom);
            // Repeating that drag with that region in force: rl is 240 and rr is 720, so left is
            // 1920 * ((480 * 240 / 960 + 240) / 960) = 720, and right comes to 1200.
            r.top = LONG(ph * (((rb - rt) * d.y / h + rt) / h));
            r.bottom = LONG(ph * ((rb - (rb - rt) * (h - u.y) / h) / h));
            r.left = LONG(pw * (((rr - rl) * d.x / w + rl) / w));
            r.right = LONG(pw * ((rr - (rr - rl) * (w - u.x) / w) / w));
        }
        // On refusal m_rcCur and m_bZoomed keep their values, so the next drag is still measured
        // against the earlier region.
        if (m_dso.SetDisplayRegion(m_iPort, 0, &r, nullptr, 1) != 0) {
            WriteDebugLog("zoom rectangle: display region refused\n");
            return;
        }
        m_bZoomed = 1;
        m_rcCur = r;
        Deliver(ZOOMINFO_EZOOM, EZoomDocument(pw, ph, r));
        return;
    }
    if (m_dso.SetDisplayRegion(m_iPort, 0, nullptr, nullptr, 1) != 0)
        WriteDebugLog("zoom rectangle: display region not reset\n");
    Deliver(ZOOMINFO_EZOOM, EZoomDocument(pw, ph, RECT{0, 0, pw, ph}));
    m_bZoomed = 0;
}

void CZoomRectTool::Send3DZoomRect(const POINT& d, const POINT& u, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const double w = unsigned(width), h = unsigned(height);
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("Set3DZoom");
    // Scales the pane to 0..255 and truncates: x 480 in a 960 wide pane gives 127.
    AddPoint(root, "StartPoint", int32_t(d.x / w * 255), int32_t(d.y / h * 255));
    AddPoint(root, "EndPoint", int32_t(u.x / w * 255), int32_t(u.y / h * 255));
    Deliver(ZOOMINFO_3DZOOM, doc.createXMLString());
}

// The lock is held during the callback, so a Disable on another thread waits until it returns. The
// text belongs to the caller and is valid only for the duration of the callback.
void CZoomRectTool::Deliver(int32_t kind, const std::string& xml)
{
    CAutoLock lock(m_lock);
    if (!m_pfnCallback)
        return;
    ZoomToolInfo info = {kind, xml.c_str(), {0, 0, 0}};
    m_pfnCallback(&info, m_pUser);
}

CZoomRectTool_GDI::CZoomRectTool_GDI() : m_hPen(CreatePen(PS_SOLID, 1, RGB(255, 0, 0))) {}

CZoomRectTool_GDI::~CZoomRectTool_GDI()
{
    DeleteObject(m_hPen);
}

void CZoomRectTool_GDI::Draw(HDC dc, int, int)
{
    const RECT r = DragRect();
    // Both sides must be zero to skip painting; a purely horizontal or vertical drag still shows
    // as a line.
    if (r.left == r.right && r.top == r.bottom)
        return;
    HGDIOBJ old = SelectObject(dc, m_hPen);
    MoveToEx(dc, r.left, r.top, nullptr);
    LineTo(dc, r.right, r.top);
    LineTo(dc, r.right, r.bottom);
    LineTo(dc, r.left, r.bottom);
    LineTo(dc, r.left, r.top);
    // Takes the pen out of the device context again, since the destructor deletes it and a pen
    // must not be deleted while selected.
    SelectObject(dc, old);
}
