// The pane's rule drawer: its documents and switches, the routing of the
// mouse of play modes 6, 8 and 9 by drawing mode, the search region of play
// mode 0, the loaded snapshot picture and the image zoom.
#include <cstring>

#include "PlayWindow.h"
#include "Utility.h"
#include "WinUtility.h"
#include "WndMsgInfo.h"

namespace {

const UINT kSnapImageMs = 100;
// The marker searched for in the request ends in "jgp" while the file read from disk ends in
// "jpg". StartSnapPicDownLoad stores its view picture under the second name in the same media base
// folder.
const char kSnapTestName[] = "Snaptest.jgp";
const char kSnapTestFile[] = "Snaptest.jpg";

bool IsRuleMode(int mode)
{
    return mode == PLAYMODE_SNAPDRAW || mode == PLAYMODE_LINEDETECT || mode == PLAYMODE_FIELDDETECT;
}

// Where a page-given picture name is read from (UTF-8), empty when refused.
std::string SnapImagePath(const std::string& file, const CLocalConfig& config)
{
    // The marker may stand anywhere in the text; what surrounds it is ignored and the fixed file
    // is read.
    if (file.find(kSnapTestName) != std::string::npos)
        return config.GetMediaBasePath() + "\\" + kSnapTestFile;
    const std::string& folder = config.GetSnapScenePicPath();
    // A name with a backslash has to be a plain absolute path inside the scene picture folder. A
    // name without one is checked as a file name and joined to that folder.
    if (file.find('\\') != std::string::npos)
        return IsPlainAbsolutePath(file) && IsInsideFolder(file, folder) ? file : std::string();
    return !file.empty() && IsPlainFileName(file) ? folder + "\\" + file : std::string();
}

} // namespace

void CPlayWindow::SetSnapDrawMode(int mode)
{
    // While a shape is being drawn the request is dropped without notice, so the unfinished shape
    // keeps the mode its next clicks depend on.
    if (!m_snapDrawer.IsDrawIdle())
        return;
    switch (mode) {
    case SNAPDRAW_LINE:
    case SNAPDRAW_SELECT:
        // Line mode starts with edit mode 1, so existing lines can be worked on; SetSnapLineInfo
        // switches it to 0 when a document brings a line to draw. The shape modes below start at
        // 0.
        m_iSnapDrawMode = mode;
        m_snapDrawer.SetEditMode(1);
        break;
    case SNAPDRAW_RECTANGLE:
    case SNAPDRAW_POLYGON:
    case SNAPDRAW_POINT:
        m_iSnapDrawMode = mode;
        m_snapDrawer.SetEditMode(0);
        break;
    default:
        // A value outside the known modes turns drawing off and also drops the selection.
        m_iSnapDrawMode = SNAPDRAW_NONE;
        m_snapDrawer.SetEditMode(1);
        m_snapDrawer.DeselectShapes(3);
        break;
    }
}

int CPlayWindow::SetSnapLineInfo(const char* xml)
{
    // A new line document is refused in rectangle mode and while a polygon is unfinished, before
    // the drawer sees it.
    if (m_iSnapDrawMode == SNAPDRAW_RECTANGLE || (m_iSnapDrawMode == SNAPDRAW_POLYGON && !m_snapDrawer.IsDrawIdle()))
        return -1;
    // Select mode is kept so that loading lines does not take the user out of picking shapes.
    if (m_iSnapDrawMode != SNAPDRAW_SELECT)
        SetSnapDrawMode(SNAPDRAW_LINE);
    const int result = m_snapDrawer.SetSnapLineXml(xml);
    // A document that hands over a break line still to be drawn.
    if (result == 0 && m_snapDrawer.HasCurLine()) {
        // The mode is set directly, because SetSnapDrawMode would pair line mode with edit mode 1,
        // and the new line needs 0.
        m_iSnapDrawMode = SNAPDRAW_LINE;
        m_snapDrawer.SetEditMode(0);
    }
    return result;
}

const char* CPlayWindow::GetSnapLineInfo()
{
    return m_snapDrawer.GetSnapLineXml();
}

int CPlayWindow::SetSnapPolygonInfo(const char* xml)
{
    return m_snapDrawer.SetSnapPolygonXml(xml);
}

const char* CPlayWindow::GetSnapPolygonInfo()
{
    return m_snapDrawer.GetSnapPolygonXml();
}

int CPlayWindow::SetSnapPointInfo(const char* xml)
{
    return m_snapDrawer.SetSnapPointXml(xml);
}

const char* CPlayWindow::GetSnapPointInfo()
{
    return m_snapDrawer.GetSnapPointXml();
}

int CPlayWindow::SelectDraw(int kind, int id)
{
    return m_snapDrawer.SelectShapeById(kind, id);
}

int CPlayWindow::ClearTargetPolygon(const char* xml)
{
    const int result = m_snapDrawer.DeleteShapesByXml(xml);
    // Drawing mode ends even when the deletion reports a failure.
    m_iSnapDrawMode = SNAPDRAW_NONE;
    return result;
}

int CPlayWindow::ClearSnapInfo(int kind)
{
    int result = -1;
    switch (kind) {
    // These kinds are not the drawer's own throughout: 0 and 1 pass unchanged, but 3 here is the
    // drawer's 2, and 2 here means the lines.
    case 0:
    case 1: result = m_snapDrawer.ClearShapesOfKind(kind); break;
    case 2: result = m_snapDrawer.ClearSnapLines(); break;
    case 3: result = m_snapDrawer.ClearShapesOfKind(2); break;
    case 4: {
        // All three are cleared before the results are tested, so a failure with the lines does
        // not keep the shapes or points. On failure the drawing mode stays as it was.
        const int lines = m_snapDrawer.ClearSnapLines();
        const int shapes = m_snapDrawer.ClearShapesOfKind(2);
        m_snapDrawer.ClearSnapPoints();
        if (lines != 0 || shapes != 0)
            return -1;
        result = 0;
        break;
    }
    case 5:
        m_snapDrawer.ClearSnapPoints();
        result = 0;
        break;
    // Deleting the selected shape returns at once and so keeps the drawing mode, unlike the
    // clearing kinds, which fall through to the reset below.
    case 6: return m_snapDrawer.DeleteSelectedShape();
    default: return -1;
    }
    m_iSnapDrawMode = SNAPDRAW_NONE;
    return result;
}

void CPlayWindow::GetCurSnapLine(SnapLineInfo* out)
{
    m_snapDrawer.GetCurSnapLine(out);
}

void CPlayWindow::GetCurShape(SnapPolygonInfo* out, int kind)
{
    *out = SnapPolygonInfo();
    // For a kind other than 0 or 1 the caller gets the emptied record, not leftovers of an earlier
    // call.
    if (kind == 1)
        m_snapDrawer.GetCurPolygon(out);
    else if (kind == 0)
        m_snapDrawer.GetCurRectangle(out);
}

int CPlayWindow::EnableRuler(int segments, int picWidth, int picHeight)
{
    // Sizes that are not positive are refused before the ruler's current state is touched.
    if (segments <= 0 || picWidth <= 0 || picHeight <= 0)
        return -1;
    m_bRulerOn = true;
    return m_snapDrawer.EnableRuler(segments, picWidth, picHeight) ? 0 : -1;
}

void CPlayWindow::DisableRuler()
{
    m_bRulerOn = false;
    m_snapDrawer.DisableRuler();
}

int CPlayWindow::SetPlaybackDrawType(int type)
{
    if (!IsPlaying())
        return -1;
    // The type doubles as the number of points the region needs: SnapMouseUp reports the region as
    // done when the point count equals it. Zero turns the tool off and removes the region.
    m_iSearchRegionType = type;
    if (type == 0)
        m_snapDrawer.ClearSearchRegion();
    return 0;
}

const char* CPlayWindow::GetDrawLineInfo()
{
    return m_snapDrawer.GetSearchRegionXml();
}

int CPlayWindow::ClearDrawLineInfo()
{
    // This works without a playing stream, unlike SetPlaybackDrawType(0), which refuses then.
    m_snapDrawer.ClearSearchRegion();
    m_iSearchRegionType = 0;
    return 0;
}

int CPlayWindow::SnapLoadImage(const char* file)
{
    if (!m_hParent)
        return -1;
    const std::string path = SnapImagePath(file ? file : "", Config());
    HDC dc = GetDC(m_hRenderWnd);
    RECT client = {0, 0, 0, 0};
    GetClientRect(m_hRenderWnd, &client);
    // A refused path skips the loader but still passes the release below, so the device context is
    // given back on every route.
    const int result = path.empty() ? -1
                                    : m_snapDrawer.LoadSnapImage(Utf8ToAnsiString(path.c_str()).c_str(), dc,
                                                                 client.right, client.bottom);
    if (dc)
        ReleaseDC(m_hRenderWnd, dc);
    // A failed load has the render window repainted and sets no new timer.
    if (result != 0) {
        if (m_hRenderWnd)
            InvalidateRect(m_hRenderWnd, nullptr, TRUE);
        return -1;
    }
    StopSnapImageTimer();
    // From here DrawSnapImage runs about ten times a second until StopSnapImageTimer.
    m_uSnapImageTimer = SetTimer(m_hWnd, TIMER_SNAP_IMAGE, kSnapImageMs, nullptr);
    return 0;
}

void CPlayWindow::StopSnapImageTimer()
{
    if (!m_uSnapImageTimer)
        return;
    KillTimer(m_hWnd, TIMER_SNAP_IMAGE);
    m_uSnapImageTimer = 0;
}

void CPlayWindow::DrawSnapImage()
{
    if (!m_hParent)
        return;
    // The device context is fetched and released within each tick; one kept between ticks would
    // leak or go stale with the window.
    HDC dc = GetDC(m_hRenderWnd);
    if (!dc)
        return;
    RECT client = {0, 0, 0, 0};
    GetClientRect(m_hRenderWnd, &client);
    m_snapDrawer.DrawSnapImage(dc, client.right, client.bottom);
    ReleaseDC(m_hRenderWnd, dc);
}

void CPlayWindow::EnableImgZoom(int type)
{
    switch (type) {
    // The values drive two independent switches: 0 and 1 set the pane's zoom reporting, 2 and 3
    // turn the drawer's zoom off and on.
    case 0:
    case 1: m_bImgZoomReport = type != 0; break;
    case 2: m_snapDrawer.EnableImgZoom(false); break;
    case 3: m_snapDrawer.EnableImgZoom(true); break;
    default: break;
    }
}

void CPlayWindow::GetImgZoomInfo(float out[4]) const
{
    // The size is taken from the member because `out` is really a pointer, whose sizeof would be
    // that of an address. The caller must provide room for four floats.
    std::memcpy(out, m_fImgZoomInfo, sizeof m_fImgZoomInfo);
}

int CPlayWindow::SetImgZoomInfo(const float* centre)
{
    // `centre` must point to two floats, which are read without a null check. The video size goes
    // along as the scale for the drawer.
    int width, height;
    GetVideoSize(width, height);
    m_snapDrawer.SetImgZoomCenter({centre[0], centre[1]}, unsigned(width), unsigned(height));
    return 0;
}

// ---- mouse ---------------------------------------------------------------------------

void CPlayWindow::PostDrawTarget(int32_t code, int32_t value)
{
    // The main window takes the record and deletes it.
    auto* record = new PaneDrawTargetEvent{code, m_iWndIndex, value};
    // A posted record belongs to the receiver. With no parent or a failed post nobody would take
    // it, so it is deleted here.
    if (!m_hParent || !PostMessageA(m_hParent, WM_PLUGIN_SUBWND_EVENT, WPARAM(PANE_EVENT_DRAW_TARGET),
                                    reinterpret_cast<LPARAM>(record)))
        delete record;
}

// Hit tests run from the most specific target to the least: a line, a polygon vertex, a rectangle
// vertex, then the interiors. Vertices come first so that a corner lying inside another shape can
// still be grabbed.
void CPlayWindow::SnapPick(POINT v, int w, int h)
{
    const bool snapMode = GetPlayModeType() == PLAYMODE_SNAPDRAW;
    // The kind stored here steers the later drag and release in select mode. The line event is
    // posted only in snapshot drawing mode; the other two events go out in each rule mode.
    auto picked = [&](int kind, int event) {
        m_iPickedKind = kind;
        if (event != PANE_EVENT_SNAPLINE_PICKED || snapMode)
            PostEvent(event, m_iWndIndex);
        SetCursorForHandle(REGION_HANDLE_INSIDE);
    };
    m_snapDrawer.DeselectShapes(3);
    if (m_snapDrawer.MouseDown_Line(&v, w, h))
        return picked(0, PANE_EVENT_SNAPLINE_PICKED);
    if (m_snapDrawer.MouseDown_Polygon(&v, w, h) == SNAP_HIT_VERTEX)
        return picked(2, PANE_EVENT_POLYGON_PICKED);
    // The polygon test may have hit an interior without counting as a pick, so the selection is
    // cleared before the next shape is tried.
    m_snapDrawer.DeselectShapes(3);
    if (m_snapDrawer.MouseDown_Rectangle(&v, w, h) == SNAP_HIT_VERTEX)
        return picked(1, PANE_EVENT_RECTANGLE_PICKED);
    // Inside both a rectangle and a polygon, the kind picked last is tried first.
    if (m_iPickedKind != -1) {
        m_snapDrawer.DeselectShapes(3);
        // If a rectangle was picked last, a click where it overlaps a polygon picks the rectangle
        // again; with 2 stored, the polygon wins.
        if (m_iPickedKind == 1 && m_snapDrawer.MouseDown_Rectangle(&v, w, h))
            return picked(1, PANE_EVENT_RECTANGLE_PICKED);
        if (m_iPickedKind == 2 && m_snapDrawer.MouseDown_Polygon(&v, w, h))
            return picked(2, PANE_EVENT_POLYGON_PICKED);
    }
    m_snapDrawer.DeselectShapes(3);
    // A click that hits nothing leaves -1, so SnapMouseMove and SnapMouseUp find no shape to act
    // on.
    m_iPickedKind = -1;
    if (m_snapDrawer.MouseDown_Rectangle(&v, w, h))
        return picked(1, PANE_EVENT_RECTANGLE_PICKED);
    if (m_snapDrawer.MouseDown_Polygon(&v, w, h))
        return picked(2, PANE_EVENT_POLYGON_PICKED);
}

void CPlayWindow::SnapMouseDown(POINT v, int w, int h)
{
    const int mode = GetPlayModeType();
    if (mode == PLAYMODE_NORMAL) {
        if (m_iSearchRegionType != 0) {
            m_snapDrawer.SetSearchRegionType(m_iSearchRegionType);
            m_snapDrawer.MouseDown_SearchRegion(&v, w, h);
        }
        return;
    }
    if (!IsRuleMode(mode))
        return;
    // The zoom rectangle sees the press in addition to the drawing tools, as there is no return
    // here. The ruler below takes the press for itself.
    if (m_iZoomRectToolOn)
        m_zoomRectTool.MouseDown(&v, w, h);
    const auto sizeAllWhen = [this](bool hit) {
        if (hit)
            SetCursorForHandle(REGION_HANDLE_INSIDE);
    };
    if (m_bRulerOn) {
        sizeAllWhen(m_snapDrawer.MouseDown_Ruler(&v, w, h));
        return;
    }
    switch (m_iSnapDrawMode) {
    case SNAPDRAW_LINE:
        if (m_snapDrawer.MouseDown_Line(&v, w, h)) {
            SetCursorForHandle(REGION_HANDLE_INSIDE);
            if (mode == PLAYMODE_SNAPDRAW)
                PostEvent(PANE_EVENT_SNAPLINE_PICKED, m_iWndIndex);
        }
        break;
    case SNAPDRAW_RECTANGLE: sizeAllWhen(m_snapDrawer.MouseDown_Rectangle(&v, w, h) != 0); break;
    case SNAPDRAW_POLYGON:
        sizeAllWhen(m_snapDrawer.MouseDown_Polygon(&v, w, h) != 0);
        // When this click closes the polygon, the mode changes to select so that the next press
        // picks a shape instead of adding a point, and the main window gets the polygon's id.
        if (m_snapDrawer.MouseDown_AddPointAndDrawOver()) {
            m_iSnapDrawMode = SNAPDRAW_SELECT;
            PostDrawTarget(WND_EVENT_POLYGON_CLOSED, m_snapDrawer.GetFinishedPolygonId());
        }
        break;
    case SNAPDRAW_SELECT: SnapPick(v, w, h); break;
    case SNAPDRAW_POINT: sizeAllWhen(m_snapDrawer.MouseDown_SnapPoint(&v, w, h)); break;
    default: break;
    }
}

void CPlayWindow::SnapMouseMove(POINT v, int w, int h, bool captured)
{
    const int mode = GetPlayModeType();
    if (!IsRuleMode(mode))
        return;
    // Without mouse capture only the preview of an unfinished shape follows the pointer; nothing
    // is moved.
    if (!captured) {
        // The rubber band of the line or polygon being drawn.
        if (mode == PLAYMODE_LINEDETECT)
            return;
        if (m_iSnapDrawMode == SNAPDRAW_POLYGON)
            m_snapDrawer.MouseDrag_Polygon(&v, w, h);
        else if (m_iSnapDrawMode == SNAPDRAW_LINE)
            m_snapDrawer.MouseDrag_Line(&v, w, h);
        return;
    }
    // Both far edges count as inside, so x equal to w is accepted. Beyond them the drag pauses at
    // its last position.
    if (v.x < 0 || v.y < 0 || v.x > w || v.y > h)
        return;
    if (m_iZoomRectToolOn)
        m_zoomRectTool.MouseDrag(&v, w, h);
    if (m_bRulerOn) {
        m_snapDrawer.MouseDrag_Ruler(&v, w, h);
        return;
    }
    // Picked kinds and drawing modes share one switch, so 0, 1 and 2 from SnapPick have to stay
    // equal to SNAPDRAW_LINE, SNAPDRAW_RECTANGLE and SNAPDRAW_POLYGON.
    const int kind = m_iSnapDrawMode == SNAPDRAW_SELECT ? m_iPickedKind : m_iSnapDrawMode;
    switch (kind) {
    case SNAPDRAW_LINE: m_snapDrawer.MouseDrag_Line(&v, w, h); break;
    case SNAPDRAW_RECTANGLE: m_snapDrawer.MouseDrag_Rectangle(&v, w, h); break;
    case SNAPDRAW_POLYGON:
        if (m_snapDrawer.MouseDrag_Polygon(&v, w, h))
            SetCursorForHandle(REGION_HANDLE_INSIDE);
        break;
    default: break;
    }
}

void CPlayWindow::SnapMouseUp(POINT v, int w, int h)
{
    const int mode = GetPlayModeType();
    if (mode == PLAYMODE_NORMAL) {
        if (m_iSearchRegionType != 0) {
            m_snapDrawer.MouseUp_SearchRegion(&v, w, h);
            // With type 2, the release that brings the count to two points posts the event; the
            // release after one point does not.
            if (m_snapDrawer.GetSearchRegionPointCount() == m_iSearchRegionType)
                PostDrawTarget(WND_EVENT_SEARCH_REGION_DONE, 0);
        }
        return;
    }
    if (!IsRuleMode(mode))
        return;
    if (m_iZoomRectToolOn)
        m_zoomRectTool.MouseUp(&v, w, h);
    if (m_bRulerOn) {
        m_snapDrawer.MouseUp_Ruler(&v, w, h);
        return;
    }
    switch (m_iSnapDrawMode) {
    case SNAPDRAW_LINE:
        m_snapDrawer.MouseUp_Line(&v, w, h);
        // A line still in progress keeps line mode for its next point; once it is finished,
        // further presses pick shapes.
        if (!m_snapDrawer.HasCurLine())
            m_iSnapDrawMode = SNAPDRAW_SELECT;
        break;
    case SNAPDRAW_RECTANGLE:
        if (m_snapDrawer.MouseUp_Rectangle(&v, w, h))
            m_iSnapDrawMode = SNAPDRAW_SELECT;
        break;
    // Releasing the button does not end a polygon; it closes through SnapMouseDown or
    // SnapRightButtonUp.
    case SNAPDRAW_POLYGON: m_snapDrawer.MouseUp_Polygon(); break;
    case SNAPDRAW_SELECT:
        if (m_iPickedKind == 0)
            m_snapDrawer.MouseUp_Line(&v, w, h);
        else if (m_iPickedKind == 1)
            m_snapDrawer.MouseUp_Rectangle(&v, w, h);
        else if (m_iPickedKind == 2)
            m_snapDrawer.MouseUp_Polygon();
        break;
    default: break;
    }
}

void CPlayWindow::SnapRightButtonUp(POINT, int, int)
{
    const int mode = GetPlayModeType();
    if (mode != PLAYMODE_SNAPDRAW && mode != PLAYMODE_FIELDDETECT)
        return;
    // The right button ends a line or closes a polygon, if the drawer accepts that; otherwise the
    // mode stays and drawing goes on.
    if (m_iSnapDrawMode == SNAPDRAW_LINE) {
        if (m_snapDrawer.FinishCurLine())
            m_iSnapDrawMode = SNAPDRAW_SELECT;
    } else if (m_iSnapDrawMode == SNAPDRAW_POLYGON && m_snapDrawer.AddPosToPolygonEx()) {
        m_iSnapDrawMode = SNAPDRAW_SELECT;
        PostDrawTarget(WND_EVENT_POLYGON_CLOSED, m_snapDrawer.GetFinishedPolygonId());
    }
}

void CPlayWindow::PaintRuleDrawer(HDC dc, int mode, int width, int height)
{
    switch (mode) {
    case PLAYMODE_NORMAL:
        if (m_iSearchRegionType != 0)
            m_snapDrawer.DrawSearchRegions(dc, width, height);
        break;
    case PLAYMODE_SNAPDRAW:
        // Later calls paint over earlier ones, so lines and points stay visible on top of polygons
        // and the zoom rectangle.
        m_zoomRectTool.Draw(dc, width, height);
        m_snapDrawer.DrawPolygon_GDI(dc, width, height);
        m_snapDrawer.DrawSnapLines(dc, width, height);
        m_snapDrawer.DrawSnapPoints(dc, width, height);
        break;
    case PLAYMODE_LINEDETECT: m_snapDrawer.DrawSnapLinesSimple(dc, width, height); break;
    case PLAYMODE_FIELDDETECT: m_snapDrawer.DrawPolygon_GDI(dc, width, height); break;
    default: break;
    }
}
