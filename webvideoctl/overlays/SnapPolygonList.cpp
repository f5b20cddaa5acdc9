/*
 * Keeps the rule shapes as a list, edits it, and reads and writes it as XML. ParseXml turns an
 * element into a shape with ReadShape, which feeds its points through AddPolygonPoint so that
 * documents meet the same closing rules as other callers, and then hands it to AddPolygon.
 * BuildXml goes the other way through WriteShape. The members here that read or change the list do
 * so under m_lock, and the changing ones raise m_changes; AddPolygonPoint works on the caller's
 * shape alone and takes no lock.
 */
#include "SnapPolygonList.h"

#include <cmath>
#include <cstdint>

#include "LastError.h"
#include "SnapXml.h"
#include "Utility.h"

namespace {

// In the same units as the points, which are written clamped to the unit range. From a first point
// (0.500, 0.500), a point at (0.503, 0.503) is about 0.0042 away and counts as the same; (0.504,
// 0.504) is about 0.0057 away and does not.
constexpr float kCloseDistance = 0.005f;

float Distance(const SnapFloatPoint& a, const SnapFloatPoint& b)
{
    return std::sqrt((a.fX - b.fX) * (a.fX - b.fX) + (a.fY - b.fY) * (a.fY - b.fY));
}

// Stores an exact copy of the first point, not the nearby point that was offered, so the outline
// ends where it began. The slot at iPointNum must be free; AddPolygonPoint checks that before it
// calls.
void Close(SnapPolygonInfo& shape)
{
    shape.stPointList[shape.iPointNum] = shape.stFirstPoint;
    shape.stLastPoint = shape.stFirstPoint;
    shape.bIsClosed = 1;
    ++shape.iPointNum;
}

// Old coordinates stay in stPointList; the zero count is what hides them and what lets the next
// AddPolygon drop the shape.
void Empty(SnapPolygonInfo& shape)
{
    shape.iPointNum = 0;
    shape.bIsClosed = 0;
}

void ReadPoints(const XMLNode& element, SnapPolygonInfo& shape)
{
    XMLNode list = element.getChildNode("pointList");
    if (list.isEmpty()) {
        // Only the last error tells of the missing list: the shape still reaches AddPolygon,
        // without points, and ParseXml can still return 0.
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        Empty(shape);
        return;
    }
    int count = list.nChildNode("point");
    if (count == 0) {
        Empty(shape);
        return;
    }
    // Declared outside the loop because ReadPoint leaves it alone when x or y is missing; such a
    // point repeats the one before it.
    SnapFloatPoint p;
    for (int i = 0; i < count; ++i) {
        ReadPoint(list.getChildNode("point", i), p);
        // One refused point empties the whole shape, so no partial outline is kept.
        if (CSnapPolygonList::AddPolygonPoint(p, shape) != 0) {
            Empty(shape);
            return;
        }
    }
    // A closed shape is written without its closing point, so the first point is offered again
    // here. Three stored points then become four, which meets the default iMinClosed of 4.
    if (shape.bIsClosed && CSnapPolygonList::AddPolygonPoint(shape.stFirstPoint, shape) != 0)
        Empty(shape);
}

SnapPolygonInfo ReadShape(const XMLNode& element)
{
    SnapPolygonInfo shape;
    shape.bCheckGon = uint8_t(ReadBoolText(ChildText(element, "CheckGon")));
    shape.iMinClosed = ReadMinClosed(element, 4);
    shape.iPointNumMax = ReadPointNumMax(element, kSnapPolygonPoints);
    // A missing element leaves the field's default, which matters for bAutoClose because it starts
    // at 1.
    const auto flag = [&](const char* name, uint8_t& field) {
        if (const char* text = ChildText(element, name))
            field = uint8_t(ReadBoolText(text));
    };
    flag("isClosed", shape.bIsClosed);
    flag("showWH", shape.bShowWH);
    flag("fill", shape.bFill);
    if (const char* square = ChildText(element, "showSquare"))
        shape.fShowSquare = ReadNumber(square);
    shape.bSelected = 0;
    if (const char* id = ChildText(element, "id"))
        shape.iId = ReadDecimal(id);
    ReadColour(element, shape.iColorR, shape.iColorG, shape.iColorB);
    if (const char* kind = ChildText(element, "polygonType"))
        shape.iPolygonType = ReadDecimal(kind);
    XMLNode tips = element.getChildNode("Tips");
    if (!tips.isEmpty())
        TipsFromUtf8(tips.getText(), &shape.strTips);
    // Must come after iMinClosed, iPointNumMax and bIsClosed are set, since they decide which
    // points are accepted and whether the outline is closed.
    ReadPoints(element, shape);
    if (const char* edit = ChildText(element, "EditType"))
        shape.iEditType = ReadDecimal(edit);
    if (!element.getChildNode("TipsPos").isEmpty())
        shape.SetTipsPos(ReadDecimal(ChildText(element, "TipsPos")));
    flag("autoClose", shape.bAutoClose);
    return shape;
}

void WriteShape(XMLNode& list, const SnapPolygonInfo& shape)
{
    XMLNode e = list.addChild("SnapPolygon");
    AddNumber(e, "id", shape.iId);
    AddNumber(e, "polygonType", shape.iPolygonType);
    XMLNode colour = e.addChild("color");
    AddNumber(colour, "r", shape.iColorR);
    AddNumber(colour, "g", shape.iColorG);
    AddNumber(colour, "b", shape.iColorB);
    e.addChild("Tips").setText(TipsToUtf8(shape.strTips).c_str());
    AddNumber(e, "TipsPos", shape.iTipsPos);
    AddBoolText(e, "isClosed", shape.bIsClosed != 0);
    XMLNode points = e.addChild("pointList");
    // Bounds the count to 0..21 so the loop below stays inside stPointList.
    int n = shape.iPointNum < 0 ? 0 : shape.iPointNum > kSnapPolygonPoints ? kSnapPolygonPoints : shape.iPointNum;
    // The closing point repeats the first; the reader adds it again.
    if (shape.bIsClosed && n > 0)
        --n;
    for (int i = 0; i < n; ++i) {
        XMLNode point = points.addChild("point");
        AddFloat(point, "x", ClampToUnit(shape.stPointList[i].fX));
        AddFloat(point, "y", ClampToUnit(shape.stPointList[i].fY));
    }
    AddNumber(e, "EditType", shape.iEditType);
    AddBoolText(e, "autoClose", shape.bAutoClose != 0);
}

} // namespace

void SnapPolygonInfo::SetTips(const char* tips)
{
    if (tips)
        strTips = tips;
}

SnapFloatPoint SnapPolygonInfo::PointAt(int i) const
{
    return HeldPoint(stPointList, iPointNum, i);
}

int SnapPolygonInfo::PointCapacity() const
{
    return HeldCapacity(iPointNumMax, kSnapPolygonPoints);
}

// A shape that has no points itself is still appended, and stays until the next accepted call.
// Replacing a shape moves it to the end of the list.
void CSnapPolygonList::AddPolygon(const SnapPolygonInfo& shape)
{
    if (shape.iId < 1)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_shapes.remove_if([&](const SnapPolygonInfo& s) {
        return s.iPointNum == 0 || (s.iId == shape.iId && s.iPolygonType == shape.iPolygonType);
    });
    m_shapes.push_back(shape);
}

// Points are taken in drawing order. The first one also sets stFirstPoint, against which later
// ones are measured to decide whether they close the outline.
int CSnapPolygonList::AddPolygonPoint(const SnapFloatPoint& p, SnapPolygonInfo& shape)
{
    const int n = shape.iPointNum;
    const int m = shape.PointCapacity();
    if (n < 0 || n >= m)
        return -1;
    if (n == 0) {
        shape.stFirstPoint = p;
        shape.stPointList[0] = p;
        shape.stLastPoint = p;
        shape.iPointNum = 1;
        return 0;
    }
    const bool nearFirst = Distance(p, shape.stFirstPoint) <= kCloseDistance;
    // The last free slot is kept for the closing point: with a capacity of 21 and 20 points held,
    // only a point near the first is accepted.
    if (n == m - 1) {
        if (!nearFirst)
            return -1;
        Close(shape);
        return 0;
    }
    // With fewer than three points held, a point near the first is stored as an ordinary one.
    if (n >= 3 && nearFirst) {
        // The closing point counts towards the minimum: with iMinClosed 6 and four points held, 5
        // is too few and the point is refused.
        if (uint32_t(n + 1) < uint32_t(shape.iMinClosed))
            return -1;
        Close(shape);
        return 0;
    }
    shape.stPointList[n] = p;
    shape.stLastPoint = p;
    shape.iPointNum = n + 1;
    return 0;
}

SnapPolygonInfo CSnapPolygonList::GetSelectedPolygon(int kind)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (kind == SNAP_RECTANGLE || kind == SNAP_POLYGON)
        for (const SnapPolygonInfo& s : m_shapes)
            if (s.iPolygonType == kind && s.bSelected && s.iId > 0)
                return s;
    // No match gives a default shape, recognisable by its id 0, because AddPolygon admits no id
    // below 1.
    return SnapPolygonInfo();
}

SnapPolygonInfo CSnapPolygonList::GetOpenPolygon(int kind)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (kind == SNAP_RECTANGLE || kind == SNAP_POLYGON)
        for (const SnapPolygonInfo& s : m_shapes)
            if (s.iPolygonType == kind && s.iId > 0 && !s.bIsClosed)
                return s;
    return SnapPolygonInfo();
}

std::list<SnapPolygonInfo> CSnapPolygonList::GetPolygonListCopy()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_shapes;
}

// Selecting one shape deselects the others of both kinds. An id of -1 matches nothing, so it
// clears the selection and still returns 0; another unknown id clears it too but returns -1.
int CSnapPolygonList::SelectPolygon(int kind, int id)
{
    if (kind != SNAP_RECTANGLE && kind != SNAP_POLYGON)
        return -1;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    bool matched = false;
    for (SnapPolygonInfo& s : m_shapes) {
        bool hit = s.iPolygonType == kind && s.iId == id;
        s.bSelected = hit ? 1 : 0;
        matched = matched || hit;
    }
    return matched || id == -1 ? 0 : -1;
}

void CSnapPolygonList::DeselectOtherKinds(int kind)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    // SNAP_ALL_SHAPES, or another value that is neither kind, spares no shape.
    const bool oneKind = kind == SNAP_RECTANGLE || kind == SNAP_POLYGON;
    for (SnapPolygonInfo& s : m_shapes)
        if (!oneKind || s.iPolygonType != kind)
            s.bSelected = 0;
}

// Removes the first selected shape in list order and returns its id, or -1 when none is selected.
// The change count rises either way, costing at most a needless repaint.
int CSnapPolygonList::RemoveSelectedPolygon()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    for (auto it = m_shapes.begin(); it != m_shapes.end(); ++it) {
        if (it->bSelected && it->iId > 0) {
            int id = it->iId;
            m_shapes.erase(it);
            return id;
        }
    }
    return -1;
}

void CSnapPolygonList::RemovePolygon(int id, int kind)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_shapes.remove_if([&](const SnapPolygonInfo& s) { return s.iId == id && s.iPolygonType == kind; });
}

void CSnapPolygonList::RemoveByKind(int kind)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    if (kind == SNAP_ALL_SHAPES)
        m_shapes.clear();
    else if (kind == SNAP_RECTANGLE || kind == SNAP_POLYGON)
        m_shapes.remove_if([&](const SnapPolygonInfo& s) { return s.iPolygonType == kind; });
}

int CSnapPolygonList::RemoveByXml(const char* xml)
{
    const auto named = [](const XMLNode& e) { return e; };
    // RemovePolygon takes m_lock for each element, so the lock must not be held here: std::mutex
    // is not recursive. Elements lacking id or polygonType are skipped.
    return ReadRuleList(xml, "SnapPolygonList", "SnapPolygon", named, [this](const XMLNode& e) {
        const char* id = ChildText(e, "id");
        const char* kind = ChildText(e, "polygonType");
        if (id && kind)
            RemovePolygon(ReadDecimal(id), ReadDecimal(kind));
    });
}

// Merges into the list: shapes with points that the document does not name stay. The lock is taken
// per shape, so another thread can see a document half applied.
int CSnapPolygonList::ParseXml(const char* xml)
{
    return ReadRuleList(xml, "SnapPolygonList", "SnapPolygon", ReadShape,
                        [this](const SnapPolygonInfo& shape) { AddPolygon(shape); });
}

const char* CSnapPolygonList::BuildXml()
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode list = doc.addChild("SnapPolygonList");
    {
        // Held only while the shapes are copied into the tree, not while the text is produced.
        std::lock_guard<std::mutex> hold(m_lock);
        for (const SnapPolygonInfo& s : m_shapes)
            WriteShape(list, s);
    }
    std::string text = doc.createXMLString();
    // An empty result leaves the previous text in place.
    if (!text.empty())
        m_strXml = std::move(text);
    return m_strXml.c_str();
}
