/*
 * Collects clicked points behind a lock and writes them out as an XML document of fractions. Each
 * change of the list also raises a counter under the same lock, so a painter can compare numbers
 * instead of points.
 */
#include "SearchRegionInfo.h"

#include "SnapXml.h"
#include "Utility.h"

void CSearchRegionInfo::AddPoint(const SnapFloatPoint& p)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_regionPoints.push_back(p);
}

void CSearchRegionInfo::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_regionPoints.clear();
}

int CSearchRegionInfo::GetPointCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return int(m_regionPoints.size());
}

std::list<SnapFloatPoint> CSearchRegionInfo::GetPointList()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_regionPoints;
}

const char* CSearchRegionInfo::BuildXml()
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode info = doc.addChild("SearchRegionInfo");
    info.addChild("RegionType")
        .setText(m_iRegionType == 2   ? "traversePlaneDetection"
                 : m_iRegionType == 4 ? "FieldDetection"
                                      : "motionDetection");
    XMLNode list = info.addChild("RegionCoordinatesList");
    // GetPointList hands over a copy, so the lock is free again while the document is built. Both
    // fractions pass through ClampToUnit first, as stored points are kept unchecked.
    for (const SnapFloatPoint& p : GetPointList()) {
        XMLNode e = list.addChild("RegionCoordinates");
        AddFloat(e, "positionX", ClampToUnit(p.fX));
        AddFloat(e, "positionY", ClampToUnit(p.fY));
    }
    m_strXml = doc.createXMLString();
    return m_strXml.c_str();
}
