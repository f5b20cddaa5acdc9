/*
 * Keeps the list of snap lines and converts it from and to the SnapLineList document. ParseXml
 * turns each element into a record with ReadLine and passes it to AddLine, which replaces a line
 * or appends it; BuildXml takes the held records through WriteLine. Marks and arrows are derived
 * from the two ends, so the ends must be set before the Compute functions run, and these may lower
 * the stored widths. The list is used under m_lock, and m_changes counts the calls that may alter
 * it.
 */
#include "SnapLineList.h"

#include <cmath>
#include <cstdint>

#include "SnapXml.h"

namespace {

constexpr float kMinLength = 1e-6f;
constexpr float kCountMarkHalf = 0.15f;
constexpr float kParkingMarkHalf = 0.02f;
constexpr float kArrowLength = 0.05f;

float Length(float dx, float dy)
{
    // The result is used as a divisor, so a line whose ends coincide gets 1e-6 instead of 0; its
    // dx and dy are 0, and its marks shrink to a point.
    float l = std::sqrt(dx * dx + dy * dy);
    return std::fabs(l) < kMinLength ? kMinLength : l;
}

float ClampDocumentEnd(float v)
{
    // A document value of 1.0 becomes 0.99999, which ClampStart then keeps; without this step
    // ClampStart would turn 1.0 into 1e-6, the opposite side of the picture.
    return v > 0.99999f ? 0.99999f : v < 0.00001f ? 0.00001f : v;
}

SnapSegment Across(float qx, float qy, float nx, float ny, float half)
{
    // The full length is 2 * half in fractions, so on a picture that is not square a slanted
    // line's mark is not at right angles in pixels.
    return {qx + half * nx, qy + half * ny, qx - half * nx, qy - half * ny};
}

// The end with the smaller x (smaller y when the x are equal) first.
void LeftFirst(const SnapLineInfo& line, SnapFloatPoint& a, SnapFloatPoint& b)
{
    a = line.stStartPos;
    b = line.stEndPos;
    if (b.fX < a.fX || (b.fX == a.fX && b.fY < a.fY))
        std::swap(a, b);
}

// Where the counting mark of a line sits: fCountWidth (lowered to the line
// length) from its left (else upper) end, across the line.
struct CountMarkPlace {
    SnapFloatPoint leftEnd;
    SnapFloatPoint centre;
    SnapFloatPoint normal; // unit vector across the line
};

// With ends (0.8, 0.5) and (0.2, 0.5) and fCountWidth 0.15, a is (0.2, 0.5) and dx and l are 0.6,
// so the centre is (0.35, 0.5) and the normal (0, 1). A lowered width is written back to the
// record, which is why the line is not const.
CountMarkPlace PlaceCountMark(SnapLineInfo& line)
{
    SnapFloatPoint a, b;
    LeftFirst(line, a, b);
    const float dx = b.fX - a.fX, dy = b.fY - a.fY, l = Length(dx, dy);
    if (line.fCountWidth >= l)
        line.fCountWidth = l;
    return {a, {a.fX + line.fCountWidth * dx / l, a.fY + line.fCountWidth * dy / l}, {-dy / l, dx / l}};
}

// A reader for the elements whose missing or empty text leaves the field.
void ReadDecimalInto(const XMLNode& parent, const char* name, int32_t& field)
{
    if (const char* text = ChildText(parent, name))
        field = ReadDecimal(text);
}

void ReadBoolInto(const XMLNode& parent, const char* name, uint8_t& field)
{
    if (const char* text = ChildText(parent, name))
        field = uint8_t(ReadBoolText(text));
}

void ReadEnds(const XMLNode& element, SnapLineInfo& line)
{
    XMLNode start = element.getChildNode("StartPos");
    XMLNode end = element.getChildNode("EndPos");
    if (!start.isEmpty() && !end.isEmpty()) {
        const auto read = [](const XMLNode& pos, SnapFloatPoint& p) {
            const char* x = ChildText(pos, "x");
            const char* y = ChildText(pos, "y");
            if (x && y)
                p = {ClampDocumentEnd(ReadNumber(x)), ClampDocumentEnd(ReadNumber(y))};
        };
        read(start, line.stStartPos);
        read(end, line.stEndPos);
    }
    // Runs even when an end was not read: the default 0 then becomes 1e-6, so both ends leave here
    // within 1e-6 to 0.999999.
    line.stStartPos = ClampStart(line.stStartPos);
    line.stEndPos = ClampEnd(line.stEndPos);
}

void ReadBreakLine(const XMLNode& breakLine, SnapLineInfo& line)
{
    ReadBoolInto(breakLine, "isClosed", line.bIsClosed);
    line.iMinClosed = ReadMinClosed(breakLine, 2);
    // Must be read before the points, as PointCapacity() in the loop depends on it.
    line.iPointNumMax = ReadPointNumMax(breakLine, kSnapLinePoints);

    XMLNode list = breakLine.getChildNode("pointList");
    int count = list.nChildNode("point");
    // ReadLine has read LineSelected by now, so an empty list selects the line whatever that
    // element said.
    if (count == 0) {
        line.iPointNum = 0;
        line.bIsClosed = 0;
        line.bLineSelected = 1;
    }
    SnapFloatPoint p;
    for (int i = 0; i < count; ++i) {
        ReadPoint(list.getChildNode("point", i), p);
        // A point beyond the capacity discards them all instead of cutting the list: with capacity
        // 20, the 20th point closes the line and a 21st leaves it open with iPointNum 0.
        if (line.iPointNum < 0 || line.iPointNum >= line.PointCapacity()) {
            line.iPointNum = 0;
            line.bIsClosed = 0;
            break;
        }
        line.stPointList[line.iPointNum] = p;
        (line.iPointNum == 0 ? line.stStartPos : line.stEndPos) = p;
        if (++line.iPointNum >= line.PointCapacity())
            line.bIsClosed = 1;
    }
    ReadBoolInto(breakLine, "isShowArrow", line.bIsShowArrow);
    if (const char* tips = ChildText(breakLine, "directionTips"))
        line.strDirectionTips = tips;
}

void ReadParking(const XMLNode& parking, SnapLineInfo& line)
{
    int count = parking.nChildNode("parkingWidth");
    if (count == 0)
        line.iParkingNum = 0;
    for (int i = 0; i < count; ++i) {
        const char* text = parking.getChildNode("parkingWidth", i).getText();
        if (!text)
            continue;
        // As with break points, one width too many empties the list: an eleventh sets iParkingNum
        // to 0. Elements without text take no slot.
        if (line.iParkingNum < 0 || line.iParkingNum >= kParkingMarks) {
            line.iParkingNum = 0;
            break;
        }
        line.fParkingWidth[line.iParkingNum] = ReadNumber(text);
        ComputeParkingMarks(line, line.iParkingNum);
        ++line.iParkingNum;
    }
}

SnapLineInfo ReadLine(const XMLNode& element)
{
    SnapLineInfo line;
    ReadDecimalInto(element, "id", line.iId);
    // Without LineTypeEx the kind stays -1, and both BreakLine and ParkingPointList are read if
    // present; with it, each is read for its own kind only.
    const bool hasKind = !element.getChildNode("LineTypeEx").isEmpty();
    ReadDecimalInto(element, "LineTypeEx", line.iLineTypeEx);
    // LineType wins over CustomType by its mere presence: when it is there but empty, CustomType
    // is not consulted and the field keeps 0.
    if (!element.getChildNode("LineType").isEmpty())
        ReadDecimalInto(element, "LineType", line.iCustomType);
    else
        ReadDecimalInto(element, "CustomType", line.iCustomType);
    ReadDecimalInto(element, "MoveChange", line.iMoveChange);
    ReadDecimalInto(element, "ArrowType", line.iArrowType);
    ReadColour(element, line.iColorR, line.iColorG, line.iColorB);
    if (const char* shoulder = ChildText(element, "bSpShoulder"))
        line.bSpShoulder = std::string(shoulder) == "true" ? 1 : 0;
    XMLNode tips = element.getChildNode("Tips");
    if (!tips.isEmpty())
        TipsFromUtf8(tips.getText(), &line.strTips);
    ReadEnds(element, line);
    if (const char* width = ChildText(element, "CountWidth")) {
        line.fCountWidth = ReadNumber(width);
        ComputeCountMarks(line);
    }
    ReadBoolInto(element, "LineSelected", line.bLineSelected);
    XMLNode arrowPos = element.getChildNode("PDCArrowPos");
    const char* ex = ChildText(arrowPos, "Ep_x");
    const char* ey = ChildText(arrowPos, "Ep_y");
    if (ex && ey) {
        float epx = ReadNumber(ex), epy = ReadNumber(ey);
        const SnapFloatPoint& s = line.stStartPos;
        const SnapFloatPoint& p = line.stEndPos;
        // The sign tells on which side of start->end the point lies, and the result replaces the
        // ArrowType read above. Ends (0.2, 0.5) and (0.8, 0.5) with the point (0.5, 0.4) give 0.6
        // * -0.1 = -0.06 and so type 1; a point on the line gives type 0.
        float c = (p.fX - s.fX) * (epy - s.fY) - (p.fY - s.fY) * (epx - s.fX);
        line.iArrowType = c < -1e-6f ? 1 : 0;
    }
    ReadBoolInto(element, "PDCShowMark", line.bPDCShowMark);
    XMLNode breakLine = element.getChildNode("BreakLine");
    if (!breakLine.isEmpty() && (!hasKind || line.iLineTypeEx == SNAP_LINE_BREAK))
        ReadBreakLine(breakLine, line);
    ReadDecimalInto(element, "EditType", line.iEditType);
    ReadBoolInto(element, "ParkingNoShow", line.bParkingNoShow);
    XMLNode parking = element.getChildNode("ParkingPointList");
    if (!parking.isEmpty() && (!hasKind || line.iLineTypeEx == SNAP_LINE_PARKING))
        ReadParking(parking, line);
    return line;
}

void AddPoint(XMLNode& parent, const char* name, const char* xName, const char* yName, float x, float y)
{
    XMLNode e = parent.addChild(name);
    AddFloat(e, xName, x);
    AddFloat(e, yName, y);
}

void AddSegment(XMLNode& parent, const char* name, const SnapSegment& s)
{
    XMLNode e = parent.addChild(name);
    AddFloat(e, "Sp_x", s.fStartX);
    AddFloat(e, "Sp_y", s.fStartY);
    AddFloat(e, "Ep_x", s.fEndX);
    AddFloat(e, "Ep_y", s.fEndY);
}

// Sp is the left end, Ep the middle of the counting mark.
SnapSegment Demarcation(SnapLineInfo& line)
{
    const CountMarkPlace place = PlaceCountMark(line);
    return {place.leftEnd.fX, place.leftEnd.fY, place.centre.fX, place.centre.fY};
}

void WriteParking(XMLNode& parent, SnapLineInfo& line)
{
    XMLNode list = parent.addChild("ParkingPointList");
    int n = line.iParkingNum < 0 ? 0 : line.iParkingNum > kParkingMarks ? kParkingMarks : line.iParkingNum;
    // Insertion sort into ascending order, done in the record itself, so the list keeps the sorted
    // widths after the document is built.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && line.fParkingWidth[j] < line.fParkingWidth[j - 1]; --j)
            std::swap(line.fParkingWidth[j], line.fParkingWidth[j - 1]);
    for (int k = 0; k < n; ++k) {
        // Sorting moves the widths but not their marks, so each mark is worked out again before it
        // is read.
        ComputeParkingMarks(line, k);
        const SnapSegment& nearMark = line.stParkingNearLine[k];
        XMLNode point = list.addChild("ParkingPoint");
        AddFloat(point, "PN_Width", line.fParkingWidth[k]);
        // x carries one whole picture width: the device tells parking points by it.
        AddPoint(point, "PN_Point", "PN_X", "PN_Y", (nearMark.fStartX + nearMark.fEndX) * 0.5f + 1.0f,
                 (nearMark.fStartY + nearMark.fEndY) * 0.5f);
    }
}

void WriteBreakLine(XMLNode& parent, const SnapLineInfo& line)
{
    XMLNode e = parent.addChild("BreakLine");
    AddBoolText(e, "isClosed", line.bIsClosed != 0);
    AddBoolText(e, "isShowArrow", line.bIsShowArrow != 0);
    XMLNode list = e.addChild("pointList");
    int n = line.iPointNum < 0 ? 0 : line.iPointNum > kSnapLinePoints ? kSnapLinePoints : line.iPointNum;
    for (int i = 0; i < n; ++i)
        AddPoint(list, "point", "x", "y", line.stPointList[i].fX, line.stPointList[i].fY);
    if (!line.bIsShowArrow)
        return;
    XMLNode arrows = e.addChild("BLArrowList");
    for (int i = 1; i < n; ++i)
        AddSegment(
            arrows, "BLArrow",
            DirectionArrow(ClampStart(line.stPointList[i - 1]), ClampEnd(line.stPointList[i]), line.iArrowType, -1));
}

void WriteLine(XMLNode& list, SnapLineInfo& line)
{
    XMLNode e = list.addChild("SnapLine");
    AddNumber(e, "id", line.iId);
    AddNumber(e, "LineTypeEx", line.iLineTypeEx);
    AddNumber(e, "CustomType", line.iCustomType);
    AddNumber(e, "MoveChange", line.iMoveChange);
    AddNumber(e, "ArrowType", line.iArrowType);
    e.addChild("Tips").setText(TipsToUtf8(line.strTips).c_str());
    AddPoint(e, "StartPos", "x", "y", line.stStartPos.fX, line.stStartPos.fY);
    AddPoint(e, "EndPos", "x", "y", line.stEndPos.fX, line.stEndPos.fY);
    AddBoolText(e, "LineSelected", line.bLineSelected != 0);
    if (line.iLineTypeEx == SNAP_LINE_COUNTING) {
        // Must come before CountWidth is written: Demarcation lowers fCountWidth to the line
        // length when it is larger, and the document has to carry the lowered value.
        SnapSegment demarcation = Demarcation(line);
        AddFloat(e, "CountWidth", line.fCountWidth);
        AddSegment(e, "Demarcation", demarcation);
        AddSegment(e, "PDCArrow", DirectionArrow(line.stStartPos, line.stEndPos, line.iArrowType, -1));
        AddBoolText(e, "PDCShowMark", line.bPDCShowMark != 0);
    }
    if (line.iLineTypeEx == SNAP_LINE_PARKING)
        WriteParking(e, line);
    XMLNode colour = e.addChild("color");
    AddNumber(colour, "r", line.iColorR);
    AddNumber(colour, "g", line.iColorG);
    AddNumber(colour, "b", line.iColorB);
    if (line.iLineTypeEx == SNAP_LINE_BREAK)
        WriteBreakLine(e, line);
}

} // namespace

SnapFloatPoint ClampStart(SnapFloatPoint p)
{
    // The negated range also catches NaN, for which both comparisons are false. 1.0 becomes 1e-6
    // here, but 0.999999 in ClampEnd.
    const auto clamp = [](float v) { return !(v >= 1e-6f && v <= 0.999999f) ? 1e-6f : v; };
    return {clamp(p.fX), clamp(p.fY)};
}

SnapFloatPoint ClampEnd(SnapFloatPoint p)
{
    const auto clamp = [](float v) { return v > 0.999999f ? 0.999999f : !(v >= 1e-6f) ? 1e-6f : v; };
    return {clamp(p.fX), clamp(p.fY)};
}

void SnapLineInfo::SetId(int id)
{
    if (id > 0)
        iId = id;
}

void SnapLineInfo::SetCustomType(int type)
{
    if (type >= 0)
        iCustomType = type;
}

void SnapLineInfo::SetMoveChange(int change)
{
    if (change >= 0)
        iMoveChange = change;
}

void SnapLineInfo::SetTips(const char* tips)
{
    if (tips)
        strTips = tips;
}

void SnapLineInfo::SetStartEndPos(const SnapFloatPoint& start, const SnapFloatPoint& end)
{
    stStartPos = ClampStart(start);
    stEndPos = ClampEnd(end);
}

SnapFloatPoint SnapLineInfo::PointAt(int i) const
{
    return HeldPoint(stPointList, iPointNum, i);
}

int SnapLineInfo::PointCapacity() const
{
    return HeldCapacity(iPointNumMax, kSnapLinePoints);
}

// For a centre of (0.35, 0.5) and a normal of (0, 1) the mark runs from (0.35, 0.65) to (0.35,
// 0.35). It is not clipped, so near an edge it can leave the range 0 to 1.
void ComputeCountMarks(SnapLineInfo& line)
{
    const CountMarkPlace place = PlaceCountMark(line);
    line.stCountLine1 = Across(place.centre.fX, place.centre.fY, place.normal.fX, place.normal.fY, kCountMarkHalf);
    line.stCountLine2 = line.stCountLine1;
}

// The near mark is measured from the start and the far one from the end, not from the left end as
// the counting mark is. Ends (0.2, 0.5) and (0.8, 0.5) with width 0.1 put them at x = 0.3 and x =
// 0.7, both covering y from 0.48 to 0.52. The far normal is negated, so the two run in opposite
// directions.
void ComputeParkingMarks(SnapLineInfo& line, int k)
{
    if (k < 0 || k >= kParkingMarks)
        return;
    const SnapFloatPoint& s = line.stStartPos;
    const SnapFloatPoint& e = line.stEndPos;
    float dx = e.fX - s.fX, dy = e.fY - s.fY, l = Length(dx, dy);
    if (!(l > line.fParkingWidth[k]))
        line.fParkingWidth[k] = l;
    float w = line.fParkingWidth[k];
    float nx = -dy / l, ny = dx / l;
    line.stParkingNearLine[k] = Across(s.fX + w * dx / l, s.fY + w * dy / l, nx, ny, kParkingMarkHalf);
    line.stParkingFarLine[k] = Across(e.fX - w * dx / l, e.fY - w * dy / l, -nx, -ny, kParkingMarkHalf);
}

// (dy, -dx) / l is a unit vector across the line, which makes the arrow 0.05 long. Ends (0.2, 0.5)
// and (0.8, 0.5) give (0.5, 0.5) to (0.5, 0.45) for type 0 and to (0.5, 0.55) for type 1. The
// document writers pass side -1, so type 2 comes out like type 0 there.
SnapSegment DirectionArrow(const SnapFloatPoint& start, const SnapFloatPoint& end, int arrowType, int side)
{
    float dx = end.fX - start.fX, dy = end.fY - start.fY, l = Length(dx, dy);
    float mx = (start.fX + end.fX) * 0.5f, my = (start.fY + end.fY) * 0.5f;
    bool other = arrowType == 1 || (arrowType == 2 && side == 1);
    float sign = other ? -1.0f : 1.0f;
    return {mx, my, mx + sign * kArrowLength * dy / l, my - sign * kArrowLength * dx / l};
}

void CSnapLineList::AddLineLocked(const SnapLineInfo& line)
{
    if (line.iId < 1)
        return;
    bool found = false;
    bool openBreakLine = false;
    const bool newOpen = line.iLineTypeEx == SNAP_LINE_BREAK && !line.bIsClosed;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (newOpen && it->iLineTypeEx == SNAP_LINE_BREAK && !it->bIsClosed)
            openBreakLine = true;
        if (it->iId == line.iId && it->iLineTypeEx == line.iLineTypeEx) {
            found = true;
            it = m_lines.erase(it);
        } else {
            ++it;
        }
    }
    // When another open break line blocks the new one, found is false, so nothing has been erased
    // and the list is as before. An open break line with the new one's id and kind does not block
    // it, since it is being replaced.
    if (openBreakLine && !found)
        return;
    m_lines.push_back(line);
}

void CSnapLineList::AddLine(const SnapLineInfo& line)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    AddLineLocked(line);
}

// Lines are merged into the list, not put in place of it. AddLine takes the lock for each line;
// holding it here as well would deadlock, as std::mutex is not recursive.
int CSnapLineList::ParseXml(const char* xml)
{
    return ReadRuleList(xml, "SnapLineList", "SnapLine", ReadLine, [this](const SnapLineInfo& l) { AddLine(l); });
}

const char* CSnapLineList::BuildXml()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Counts as a change because WriteLine can lower count and parking widths and sort the latter
    // in the stored lines.
    ++m_changes;
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode list = doc.addChild("SnapLineList");
    for (SnapLineInfo& line : m_lines)
        WriteLine(list, line);
    std::string text = doc.createXMLString();
    // An empty result keeps the document of the call before.
    if (!text.empty())
        m_strXml = std::move(text);
    return m_strXml.c_str();
}

SnapLineInfo CSnapLineList::GetSelectedLine()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const SnapLineInfo& line : m_lines)
        if (line.bLineSelected)
            return line;
    // The default record has iId 0, which no line in the list can have, so a caller can tell that
    // nothing is selected.
    return SnapLineInfo();
}

const std::list<SnapLineInfo>& CSnapLineList::GetLineListCopy()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_copy = m_lines;
    return m_copy;
}

int CSnapLineList::SelectLine(int id)
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    bool matched = false;
    for (SnapLineInfo& line : m_lines) {
        // An id is unique only together with the kind, so lines of different kinds that share it
        // are all selected. -1 matches none, as held ids start at 1, and clears the selection with
        // result 0.
        line.bLineSelected = line.iId == id ? 1 : 0;
        matched = matched || line.iId == id;
    }
    return matched || id == -1 ? 0 : -1;
}

int CSnapLineList::RemoveSelectedLine()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->bLineSelected) {
            int id = it->iId;
            m_lines.erase(it);
            return id;
        }
    }
    return -1;
}

void CSnapLineList::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    m_lines.clear();
}

void CSnapLineList::DeselectAll()
{
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_changes;
    for (SnapLineInfo& line : m_lines)
        line.bLineSelected = 0;
}
