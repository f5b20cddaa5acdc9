// The main window's drawing and zoom commands: each picks its pane and hands
// the call to the pane operation of the same name. An index outside 0..63
// gives -1 (text getters: no text) before any pane is touched.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LastError.h"
#include "MainWindow.h"
#include "RoadLineGeometry.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"

namespace {

// The pane operation's result, or -1 without a pane.
template <class Call> long ResultOn(CPlayWindow* pane, Call call)
{
    // The cast gives both branches one type, whatever type the pane operation returns. Since an
    // operation may return -1 itself, -1 alone does not prove that the pane was missing.
    return pane ? long(call(*pane)) : -1;
}

// The pane operation's text, or no text without a pane.
template <class Call> std::string TextOn(CPlayWindow* pane, Call call)
{
    // A null from the pane and a missing pane both end as an empty string. The text is copied, so
    // the caller holds no pointer into the pane.
    const char* text = pane ? call(*pane) : nullptr;
    return text ? std::string(text) : std::string();
}

} // namespace

std::string CMainWindow::GetRegionInfo(int index)
{
    return TextOn(ValidWnd(index), [&](CPlayWindow& p) { return p.GetRegionInfo(); });
}

long CMainWindow::SetRegionInfo(int index, const char* xml)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SetRegionInfo(xml); });
}

long CMainWindow::SetDrawStatus(int index, int flag)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SetDrawStatus(flag); });
}

long CMainWindow::ClearRegion(int index)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.ClearRegion(); });
}

std::string CMainWindow::GetTextOverlay()
{
    return TextOn(ValidWnd(m_iSelectWnd), [&](CPlayWindow& p) { return p.GetTextOverlay(); });
}

long CMainWindow::SetTextOverlay(const char* xml)
{
    return ResultOn(ValidWnd(m_iSelectWnd), [&](CPlayWindow& p) { return p.SetTextOverlay(xml); });
}

// A valid index pins the snap drawing to that pane and returns 1. Any other index, for example -1,
// removes the pin, stores -1 and returns 0, after which GetSnapDrawWnd follows the selection
// again.
long CMainWindow::SetSnapDrawWndIndex(int index)
{
    m_bFixedSnapDrawWnd = IsValidWndIndex(index);
    m_iSnapDrawWnd = m_bFixedSnapDrawWnd ? index : -1;
    return m_bFixedSnapDrawWnd ? 1 : 0;
}

// The polygon and clear commands below find their pane here, so they act on the pinned pane even
// while another one is selected.
int CMainWindow::GetSnapDrawWnd() const
{
    return m_bFixedSnapDrawWnd ? m_iSnapDrawWnd : m_iSelectWnd;
}

long CMainWindow::EnablePDC(int index, int flag)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.EnablePDC(flag); });
}

long CMainWindow::EnableZoom(int index, int type)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.EnableZoom(type); });
}

void CMainWindow::DisableZoom(int index)
{
    if (CPlayWindow* pane = ValidWnd(index))
        pane->DisableZoom();
}

long CMainWindow::PauseZoom(int index)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.PauseZoom(); });
}

// ---- rule drawer ----------------------------------------------------------------

long CMainWindow::SetSnapDrawMode(int index, int mode)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    pane->SetSnapDrawMode(mode);
    return 0;
}

std::string CMainWindow::GetSnapLineInfo(int index)
{
    return TextOn(ValidWnd(index), [&](CPlayWindow& p) { return p.GetSnapLineInfo(); });
}

// While a pane is pinned the index argument is ignored: with pane 3 pinned, a call for index 7
// writes to pane 3. GetSnapLineInfo has no such step and reads the pane its index names.
long CMainWindow::SetSnapLineInfo(int index, const char* xml)
{
    const int chosen = m_bFixedSnapDrawWnd ? m_iSnapDrawWnd : index;
    CPlayWindow* pane = ValidWnd(chosen);
    if (!pane)
        return m_bFixedSnapDrawWnd ? 0 : -1;
    return pane->SetSnapLineInfo(xml);
}

std::string CMainWindow::GetSnapPolygonInfo()
{
    return TextOn(ValidWnd(GetSnapDrawWnd()), [&](CPlayWindow& p) { return p.GetSnapPolygonInfo(); });
}

long CMainWindow::SetSnapPolygonInfo(const char* xml)
{
    CPlayWindow* pane = ValidWnd(GetSnapDrawWnd());
    if (!pane)
        return m_bFixedSnapDrawWnd ? 0 : -1;
    return pane->SetSnapPolygonInfo(xml);
}

long CMainWindow::ClearSnapInfo(int kind)
{
    return ResultOn(ValidWnd(GetSnapDrawWnd()), [&](CPlayWindow& p) { return p.ClearSnapInfo(kind); });
}

long CMainWindow::ClearTargetPolygon(const char* xml)
{
    return ResultOn(ValidWnd(GetSnapDrawWnd()), [&](CPlayWindow& p) { return p.ClearTargetPolygon(xml); });
}

long CMainWindow::SelectDraw(int index, int kind, int id)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SelectDraw(kind, id); });
}

std::string CMainWindow::GetSnapPointInfo(int index)
{
    return TextOn(ValidWnd(index), [&](CPlayWindow& p) { return p.GetSnapPointInfo(); });
}

long CMainWindow::SetSnapPointInfo(int index, const char* xml)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SetSnapPointInfo(xml); });
}

std::string CMainWindow::GetDrawLineInfo(int index)
{
    return TextOn(ValidWnd(index), [&](CPlayWindow& p) { return p.GetDrawLineInfo(); });
}

long CMainWindow::ClearDrawLineInfo(int index)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.ClearDrawLineInfo(); });
}

long CMainWindow::SetPlaybackDrawType(int index, int type)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SetPlaybackDrawType(type); });
}

long CMainWindow::EnableRuler(int index, int segments, int picWidth, int picHeight)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.EnableRuler(segments, picWidth, picHeight); });
}

void CMainWindow::DisableRuler(int index)
{
    if (CPlayWindow* pane = ValidWnd(index))
        pane->DisableRuler();
}

// Turns the document's x, y, width and height into four floats, in that order, for the pane. A
// document that cannot be used sets the last error and never reaches the pane.
long CMainWindow::SetImgZoomInfo(int index, const char* xml)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    // No document is not an error: the pane is not called and the last error stays untouched.
    if (!xml)
        return 0;
    int result = eXMLErrorEmpty;
    XMLNode doc = XMLNode::parseString(xml, &result);
    if (doc.isEmpty() || result != eXMLErrorNone) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    // With an XML declaration the root element is a child of the parsed node; without one the
    // parsed node is the root itself. The name test below therefore covers a missing child and a
    // foreign root alike.
    XMLNode root = doc.isDeclaration() ? doc.getChildNode("ImgZoomInfo") : doc;
    if (root.isEmpty() || !root.getName() || std::strcmp(root.getName(), "ImgZoomInfo") != 0) {
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        return -1;
    }
    // Absent elements stay 0, and atof also gives 0 for text that is no number: a document with an
    // x of 0.25 and nothing else yields 0.25, 0, 0, 0.
    float values[4] = {0, 0, 0, 0};
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i)
        if (const char* text = root.getChildNode(names[i]).getText())
            values[i] = float(std::atof(text));
    return pane->SetImgZoomInfo(values);
}

void CMainWindow::EnableImgZoom(int index, int type)
{
    if (CPlayWindow* pane = ValidWnd(index))
        pane->EnableImgZoom(type);
}

long CMainWindow::SnapLoadImage(int index, const char* file)
{
    return ResultOn(ValidWnd(index), [&](CPlayWindow& p) { return p.SnapLoadImage(file); });
}

namespace {

// All four coordinates must have text; otherwise out is left unwritten and the caller drops the
// line.
bool ReadSegment(const XMLNode& line, SnapSegment& out)
{
    const char* sx = line.getChildNode("StartPos").getChildNode("x").getText();
    const char* sy = line.getChildNode("StartPos").getChildNode("y").getText();
    const char* ex = line.getChildNode("EndPos").getChildNode("x").getText();
    const char* ey = line.getChildNode("EndPos").getChildNode("y").getText();
    if (!sx || !sy || !ex || !ey)
        return false;
    out = {float(std::atof(sx)), float(std::atof(sy)), float(std::atof(ex)), float(std::atof(ey))};
    return true;
}

int NumberOf(const XMLNode& root, const char* name)
{
    const char* text = root.getChildNode(name).getText();
    return text ? std::atoi(text) : 0;
}

// Writes six decimals, so 0.25 becomes 0.250000. Text that would pass 31 characters is cut by
// snprintf instead of running over the buffer.
void AddFloat(XMLNode& parent, const char* name, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%f", double(value));
    parent.addChild(name).setText(text);
}

} // namespace

// Works in three stages: read the lines into fixed arrays, have the lane polygons calculated,
// write them as a document. The unnamed index is ignored and the video size comes from pane 0.
// Each failure returns an empty string; only a failed calculation can also set the last error
// here.
std::string CMainWindow::GetSnapPolygonByRoadLine(int, const char* xml)
{
    XMLNode doc = XMLNode::parseString(xml);
    XMLNode root = doc.isDeclaration() ? doc.getChildNode("SnapLineList") : doc;
    if (root.isEmpty() || !root.getName() || std::strcmp(root.getName(), "SnapLineList") != 0)
        return std::string();
    RoadLineInput input;
    const int refWidth = NumberOf(root, "ImgWidth");
    input.iRoadNum = NumberOf(root, "RoadNum");
    if (input.iRoadNum <= 0 || input.iRoadNum > kMaxLanes)
        return std::string();
    const int flags = NumberOf(root, "ReCogMode");
    int lanes = 0, crossings = 0;
    for (int i = 0; i < root.nChildNode("SnapLine"); ++i) {
        XMLNode line = root.getChildNode("SnapLine", i);
        const char* type = line.getChildNode("LineType").getText();
        SnapSegment segment;
        // An incomplete line is skipped without error and takes no array slot.
        if (!type || !ReadSegment(line, segment))
            continue;
        const int kind = std::atoi(type);
        // Kinds 0 and 4 share the lane array, which has one place more than the lanes because
        // lanes side by side have one border more than their number: 3 lanes need 4 lines. Lines
        // past the room, and other kinds, are dropped.
        if ((kind == 0 || kind == 4) && lanes < kMaxLanes + 1)
            input.stLaneLine[lanes++] = segment;
        else if (kind == 1 && crossings < kMaxLanes)
            input.stCrossLine[crossings++] = segment;
    }
    int width = 0, height = 0;
    m_playWnd[0].GetVideoSize(width, height);
    RoadLinePolygons polygons;
    const uint32_t result = uint32_t(CalcSnapPolygonsByRoadLineChecked(&input, unsigned(refWidth), unsigned(width),
                                                                       unsigned(height), flags, &polygons));
    if (result != ROADLINE_OK) {
        // Only codes in this range become a last error, counted from ROADLINE_FAIL: a code two
        // above it is stored as 2. Other results leave the last error alone.
        if (result >= ROADLINE_FAIL && result <= ROADLINE_LANES_CROSS)
            SetPluginLastError(int32_t(result - ROADLINE_FAIL));
        return std::string();
    }
    if (polygons.iLaneNum > kMaxLanes)
        return std::string();
    XMLNode out = XMLNode::createDeclaration();
    XMLNode list = out.addChild("SnapPolygonList");
    for (int i = 0; i < polygons.iLaneNum; ++i) {
        XMLNode polygon = list.addChild("SnapPolygon");
        AddNumber(polygon, "id", i + 1);
        AddNumber(polygon, "polygonType", 1);
        XMLNode points = polygon.addChild("pointList");
        const LanePolygon& lane = polygons.stLane[i];
        // The second test keeps k inside the fixed point array even if iPointNum is larger.
        for (int k = 0; k < lane.iPointNum && k < kLanePolygonPoints; ++k) {
            XMLNode point = points.addChild("point");
            AddFloat(point, "x", lane.stPoint[k].fX);
            AddFloat(point, "y", lane.stPoint[k].fY);
        }
    }
    return out.createXMLString();
}

// ---- rule drawer events -----------------------------------------------------------

void CMainWindow::OnSnapLinePicked(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return;
    SnapLineInfo line;
    // The pane event brings only the index, so the picked line is read back from the pane.
    pane->GetCurSnapLine(&line);
    FireEvent(MSG_SNAPLINE_EVENT, WND_EVENT_SNAPLINE_PICKED, line.iId, line.iLineTypeEx);
}

// kind is 1 for a polygon and 0 for a rectangle, as OnSubWndEvent passes it. Both report through
// the same event, which carries the shape's own type.
void CMainWindow::OnSnapPolygonPicked(int index, int kind)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return;
    SnapPolygonInfo shape;
    pane->GetCurShape(&shape, kind);
    FireEvent(MSG_SNAPPOLYGON_EVENT, WND_EVENT_SNAPPOLYGON_PICKED, shape.iId, shape.iPolygonType);
}

// Builds the document that SetImgZoomInfo reads, with the same names in the same order, so the two
// lists must change together.
void CMainWindow::FireImgZoomInfo(int index)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return;
    float values[4];
    pane->GetImgZoomInfo(values);
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("ImgZoomInfo");
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i)
        AddFloat(root, names[i], values[i]);
    // The string is a temporary that lives until this call returns, so the text pointer is good
    // only during the callback.
    FireText(MSG_IMGZOOM_INFO, doc.createXMLString().c_str());
}
