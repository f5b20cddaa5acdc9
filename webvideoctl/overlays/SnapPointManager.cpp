/*
 * Holds marked points and converts them from and to the SnapPointList document. In mode 1 the
 * document gives only a template, and PlacePoint then keeps a single point with the template's
 * type and colour at the given position; in other modes the document's points are added to those
 * already held. The list is read and changed under m_lock, its changes raise m_changes, and
 * AddPointLocked expects its caller to hold the lock.
 */
#include "SnapPointManager.h"

#include "SnapXml.h"

namespace {

// A component missing inside an existing element takes the value the same
// component had in the point before it in the document (0 for the first).
void ReadCarried(const XMLNode& parent, const char* name, float& carried)
{
    if (const char* text = ChildText(parent, name))
        carried = ReadNumber(text);
}

void ReadCarried(const XMLNode& parent, const char* name, int32_t& carried)
{
    if (const char* text = ChildText(parent, name))
        carried = ReadDecimal(text);
}

} // namespace

const char* CSnapPointManager::BuildXml()
{
    std::lock_guard<std::mutex> hold(m_lock);
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode list = doc.addChild("SnapPointList");
    AddNumber(list, "mode", m_iMode);
    AddNumber(list, "maxPointNum", m_iMaxPointNum);
    // The template of mode 1 is kept outside this list, so it is not written until PlacePoint has
    // made a point of it.
    for (const SnapPointInfo& p : m_pointList) {
        XMLNode e = list.addChild("SnapPoint");
        AddNumber(e, "id", p.iId);
        XMLNode colour = e.addChild("color");
        AddNumber(colour, "r", p.iColorR);
        AddNumber(colour, "g", p.iColorG);
        AddNumber(colour, "b", p.iColorB);
        AddNumber(e, "type", p.iType);
        XMLNode position = e.addChild("position");
        AddFloat(position, "positionX", p.stPos.fX);
        AddFloat(position, "positionY", p.stPos.fY);
    }
    m_strXml = doc.createXMLString();
    return m_strXml.c_str();
}

int CSnapPointManager::ParseXml(const char* xml)
{
    if (!xml)
        return 0;
    XMLNode list = OpenRuleDocument(xml, "SnapPointList", false);
    // A document without a mode element is refused before any field is touched. An empty mode
    // element is accepted and keeps the earlier mode.
    if (list.isEmpty() || list.getChildNode("mode").isEmpty())
        return -1;
    if (const char* mode = ChildText(list, "mode"))
        m_iMode = ReadDecimal(mode);
    XMLNode max = list.getChildNode("maxPointNum");
    // A missing element resets the limit to 0, while one without text keeps the earlier value.
    if (max.isEmpty())
        m_iMaxPointNum = 0;
    else if (max.getText())
        m_iMaxPointNum = ReadDecimal(max.getText());

    SnapPointInfo carried;
    // Set by hand so that a first colour without b reads as 0; p keeps its own defaults when the
    // whole element is missing.
    carried.iColorB = 0;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    for (int i = 0, n = list.nChildNode("SnapPoint"); i < n; ++i) {
        XMLNode e = list.getChildNode("SnapPoint", i);
        SnapPointInfo p;
        if (const char* id = ChildText(e, "id"))
            p.iId = ReadDecimal(id);
        if (const char* type = ChildText(e, "type"))
            p.iType = ReadDecimal(type);
        XMLNode position = e.getChildNode("position");
        if (!position.isEmpty()) {
            ReadCarried(position, "positionX", carried.stPos.fX);
            ReadCarried(position, "positionY", carried.stPos.fY);
            p.stPos = carried.stPos;
        }
        XMLNode colour = e.getChildNode("color");
        // After a colour of 10, 20, 30, one that holds only r = 40 gives 40, 20, 30. A point
        // without a color element takes nothing over and leaves carried as it is for the points
        // after it.
        if (!colour.isEmpty()) {
            ReadCarried(colour, "r", carried.iColorR);
            ReadCarried(colour, "g", carried.iColorG);
            ReadCarried(colour, "b", carried.iColorB);
            p.iColorR = carried.iColorR;
            p.iColorG = carried.iColorG;
            p.iColorB = carried.iColorB;
        }
        m_pointList.push_back(p);
    }
    // Mode 1: the document supplies only the template; the user places the point.
    if (m_iMode == 1 && !m_pointList.empty()) {
        m_templatePoint = m_pointList.front();
        m_pointList.clear();
    }
    return 0;
}

void CSnapPointManager::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_pointList.clear();
}

bool CSnapPointManager::PlacePoint(const SnapFloatPoint& p)
{
    if (m_iMode != 1)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    // Emptying the list first keeps it at one point, which AddPointLocked then numbers 1 each
    // time.
    m_pointList.clear();
    AddPointLocked(m_templatePoint.iType, p,
                   {m_templatePoint.iColorR, m_templatePoint.iColorG, m_templatePoint.iColorB});
    return false;
}

void CSnapPointManager::AddPoint(int type, const SnapFloatPoint& p, const RgbTriple& colour)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    AddPointLocked(type, p, colour);
}

void CSnapPointManager::AddPointLocked(int type, const SnapFloatPoint& p, const RgbTriple& colour)
{
    // Held ids 2 and 5 give the new point 6, and an empty list gives it 1.
    int32_t largest = 0;
    for (const SnapPointInfo& held : m_pointList)
        if (held.iId > largest)
            largest = held.iId;
    SnapPointInfo point;
    point.iId = largest + 1;
    point.iType = type;
    point.stPos = p;
    point.iColorR = colour.r;
    point.iColorG = colour.g;
    point.iColorB = colour.b;
    m_pointList.push_back(point);
}

std::list<SnapPointInfo> CSnapPointManager::GetPointListCopy()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The returned copy is complete before hold releases the lock, so the caller can walk it
    // without locking.
    return m_pointList;
}
