/*
 * Turns a device's XML region document into grid cells or four-point regions, and turns that state
 * back into XML. ParseXml picks a reader by the root element's name; the reader fills in sizes,
 * display mode and region limit, and sets the kind only once the document is accepted. BuildXml
 * then branches on that kind. Motion, tamper and privacy documents are rebuilt from the root kept
 * at reading time with a fresh region list, while the other two kinds are written from the fields
 * alone. Nothing here takes a lock, so callers must hold one across a call.
 */
#include "RegionConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "LastError.h"

namespace {

const int kGridMapDigitsPerRow = 6;

const char* TextOf(const XMLNode& element, const char* name)
{
    const char* text = element.getChildNode(name).getText();
    // Missing text and empty text both come back as null, so callers need one test for either.
    return (text && *text) ? text : nullptr;
}

bool TextIs(const XMLNode& element, const char* name, const char* value)
{
    const char* text = element.getChildNode(name).getText();
    // Exact, case-sensitive match; an absent child counts as no match, so each caller's fallback
    // applies.
    return text && std::strcmp(text, value) == 0;
}

// The root element of a parsed document: below the declaration, or the node itself.
XMLNode RootOf(const XMLNode& doc)
{
    if (doc.isDeclaration() || !doc.getName())
        return doc.getChildNode(0);
    return doc;
}

bool NameIs(const XMLNode& element, const char* name)
{
    const char* own = element.getName();
    return own && std::strcmp(own, name) == 0;
}

// strtoll saturates where atoi would overflow.
bool InRange(const char* text, long long lowest, long long highest)
{
    // Text without leading digits reads as 0, so it fails a range starting at 1 but passes one
    // that includes 0. A value that passes fits an int, which is what makes the later atoi calls
    // well defined.
    const long long value = std::strtoll(text, nullptr, 10);
    return value >= lowest && value <= highest;
}

// Both sizes of the Grid element when both carry text and lie within 1 and
// the model's grid; false leaves them unchanged.
bool ReadGrid(const XMLNode& root, int32_t& rows, int32_t& columns)
{
    XMLNode grid = root.getChildNode("Grid");
    const char* r = TextOf(grid, "rowGranularity");
    const char* c = TextOf(grid, "columnGranularity");
    if (!r || !c || !InRange(r, 1, CRegionConfig::GRID_ROWS) || !InRange(c, 1, CRegionConfig::GRID_COLUMNS))
        return false;
    rows = std::atoi(r);
    columns = std::atoi(c);
    return true;
}

// The two values of `element` when both children exist, each replacing its
// value when it carries text, as the document gives it.
void ReadPair(const XMLNode& element, const char* first, const char* second, int32_t& a, int32_t& b)
{
    // Both children must exist, but either may be empty. With 1280 in the first and no text in the
    // second, a default of 704 by 576 becomes 1280 by 576.
    if (element.getChildNode(first).isEmpty() || element.getChildNode(second).isEmpty())
        return;
    if (const char* text = TextOf(element, first))
        a = std::atoi(text);
    if (const char* text = TextOf(element, second))
        b = std::atoi(text);
}

int HexDigit(char c)
{
    // The character 0 needs no branch, because it ends at the final return along with characters
    // that are not digits.
    if (c >= '1' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0; // capitals too, as the devices write lowercase only
}

DetectionRegion BoundingRectangle(const DetectionRegion& r)
{
    int32_t minX = r.pt[0].x, maxX = r.pt[0].x, minY = r.pt[0].y, maxY = r.pt[0].y;
    for (const RegionPoint& p : r.pt) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // Built in P0 to P3 order, counter-clockwise from the bottom left. Points (10,20), (50,10),
    // (60,40), (5,30) give (5,10), (60,10), (60,40), (5,40).
    return {{{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}}};
}

void AddCoordinates(XMLNode parent, const DetectionRegion& region)
{
    // The parent comes by value, yet the list lands in the caller's tree: copies of an XMLNode are
    // relied on to refer to the same element.
    XMLNode list = parent.addChild("RegionCoordinatesList");
    for (const RegionPoint& p : region.pt) {
        XMLNode point = list.addChild("RegionCoordinates");
        AddNumber(point, "positionX", p.x);
        AddNumber(point, "positionY", p.y);
    }
}

// What a stored device document calls its list and regions, and the values
// each new region element carries before its coordinates.
struct StoredKind {
    const char* root;
    const char* list;
    const char* region;
    std::vector<std::pair<const char*, const char*>> values;
};

const StoredKind& StoredKindOf(int32_t kind)
{
    // Static, so the returned reference stays valid after the call. A kind that is neither motion
    // nor tamper gets the privacy names, so callers must pass one of the three stored kinds.
    static const StoredKind motion = {
        "MotionDetection",
        "MotionDetectionRegionList",
        "MotionDetectionRegion",
        {{"maskEnabled", "false"}, {"sensitivityLevel", "50"}, {"detectionThreshold", "50"}}};
    static const StoredKind tamper = {
        "TamperDetectionChannel", "TamperDetectionRegionList", "TamperDetectionRegion", {{"sensitivityLevel", "50"}}};
    static const StoredKind privacy = {"PrivacyMask", "PrivacyMaskRegionList", "PrivacyMaskRegion", {}};
    return kind == REGION_DOC_MOTION ? motion : kind == REGION_DOC_TAMPER ? tamper : privacy;
}

// Copies `from` below `to` except the children of `from` named `skip`; no
// recursion, so a deeply nested stored document cannot exhaust the stack.
void CopyElementInto(XMLNode to, const XMLNode& from, const char* skip)
{
    // Pairs of a target element and the source element still to be copied into it. Work is taken
    // from the back, so depth costs heap memory instead of stack.
    std::vector<std::pair<XMLNode, XMLNode>> pending{{to, from}};
    bool top = true;
    while (!pending.empty()) {
        // Copied out before the pop, because the emplace_back below may reallocate the vector and
        // would invalidate a reference into it.
        auto [target, source] = pending.back();
        pending.pop_back();
        for (int i = 0; i < source.nAttribute(); ++i)
            target.addAttribute(source.getAttributeName(i), source.getAttributeValue(i));
        if (source.getText())
            target.setText(source.getText());
        for (int i = 0; i < source.nChildNode(); ++i) {
            XMLNode child = source.getChildNode(i);
            // The skip applies to direct children of the first element only; a deeper element of
            // the same name is copied.
            if (top && NameIs(child, skip))
                continue;
            // The child is added to its target now and filled later, so siblings keep their source
            // order although the pending ones are taken last first.
            pending.emplace_back(target.addChild(child.getName()), child);
        }
        top = false;
    }
}

} // namespace

bool operator==(const RegionPoint& a, const RegionPoint& b)
{
    return a.x == b.x && a.y == b.y;
}

bool operator==(const DetectionRegion& a, const DetectionRegion& b)
{
    return std::equal(std::begin(a.pt), std::end(a.pt), std::begin(b.pt));
}

void CRegionConfig::ClearRegions()
{
    // Kind, sizes, limit and stored document stay as they are, so BuildXml afterwards still writes
    // the same kind of document, with no regions or marked cells.
    m_regions.clear();
    std::memset(m_cells, 0, sizeof m_cells);
    m_uiCurPosIn = 0;
}

void CRegionConfig::AddRegion(const DetectionRegion& region)
{
    // The cast turns the limit -1 into 4294967295, which leaves MAX_REGIONS as the effective
    // bound. A limit of 0 accepts nothing, and a region over the limit is dropped without an
    // error.
    if (m_regions.size() < uint32_t(m_iRegionCountLimit) && m_regions.size() < MAX_REGIONS)
        m_regions.push_back(region);
}

void CRegionConfig::SetRegion(const DetectionRegion& region, unsigned index)
{
    // Index 0 stands for no selection and is ignored like one past the end, so callers can pass
    // m_uiCurPosIn unchecked.
    if (index >= 1 && index <= m_regions.size())
        m_regions[index - 1] = region;
}

int CRegionConfig::ParseXml(const char* xml)
{
    if (!xml) {
        ClearRegions();
        return 0;
    }
    // The old regions go before parsing starts, so a document that fails leaves an empty list
    // instead of the previous one.
    m_regions.clear();
    // Starts out as an error, so the check below passes only when parseString reports success.
    int result = eXMLErrorEmpty;
    XMLNode doc = XMLNode::parseString(xml, &result);
    if (doc.isEmpty() || result != eXMLErrorNone) {
        SetPluginLastError(PLUGIN_ERR_XML_PARSE);
        return -1;
    }
    XMLNode root = RootOf(doc);
    if (NameIs(root, "DetectionRegionInfo"))
        return ReadDetectionRegionInfo(root);
    if (NameIs(root, "MoveDetection"))
        return ReadMoveDetection(root);
    if (NameIs(root, "MotionDetection"))
        return ReadMotionDetection(root);
    if (NameIs(root, "TamperDetectionChannel"))
        return ReadMaskDocument(root, REGION_DOC_TAMPER);
    if (NameIs(root, "PrivacyMask"))
        return ReadMaskDocument(root, REGION_DOC_PRIVACY);
    SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
    return -1;
}

bool CRegionConfig::ReadRegionList(const XMLNode& list, const char* regionName)
{
    // Refused whole beyond the model's memory bound or coordinate range: a
    // partly read list would be written back to the device as if complete.
    if (list.nChildNode(regionName) > MAX_REGIONS) {
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        return false;
    }
    for (int i = 0; i < list.nChildNode(regionName); ++i) {
        XMLNode coordinates = list.getChildNode(regionName, i).getChildNode("RegionCoordinatesList");
        // A region needs four points. One with fewer is left out without failing the document, and
        // points after the fourth are not read.
        if (coordinates.nChildNode("RegionCoordinates") <= 3)
            continue;
        // Zeroed first, because a point that lacks either coordinate is skipped below and then
        // stays at (0,0).
        DetectionRegion region = {};
        for (int k = 0; k < 4; ++k) {
            XMLNode point = coordinates.getChildNode("RegionCoordinates", k);
            const char* x = TextOf(point, "positionX");
            const char* y = TextOf(point, "positionY");
            if (!x || !y)
                continue;
            // The editor moves points by mouse steps and scales them to the pane.
            if (!InRange(x, -MAX_COORDINATE, MAX_COORDINATE) || !InRange(y, -MAX_COORDINATE, MAX_COORDINATE)) {
                SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
                return false;
            }
            region.pt[k] = {std::atoi(x), std::atoi(y)};
        }
        // Shelter mode draws and edits rectangles, so a skewed outline is widened here to the
        // rectangle that encloses it.
        if (m_iDisplayMode == REGION_DISPLAY_SHELTER)
            region = BoundingRectangle(region);
        // Stored directly instead of through AddRegion, so the document's region limit does not
        // cut down the list it came with.
        m_regions.push_back(region);
        if (!m_iGridMode)
            m_uiCurPosIn = 1;
    }
    return true;
}

int CRegionConfig::ReadMoveDetection(const XMLNode& root)
{
    m_iNtsc = TextIs(root, "videoFormat", "NTSC");
    // The full grid is the default, and a size out of range keeps it: 40 rows with 11 columns
    // gives 18 rows by 11 columns.
    int32_t rows = GRID_ROWS, columns = GRID_COLUMNS;
    XMLNode grid = root.getChildNode("Grid");
    const char* r = TextOf(grid, "rowGranularity");
    const char* c = TextOf(grid, "columnGranularity");
    if (r && c) {
        // Each size on its own; 0 is a grid without rows or columns.
        if (InRange(r, 0, GRID_ROWS))
            rows = std::atoi(r);
        if (InRange(c, 0, GRID_COLUMNS))
            columns = std::atoi(c);
    }
    // Both sizes must be in place before DecodeGridMap runs, as its loops are bounded by them.
    m_iRowsOrWidth = rows;
    m_iColumnsOrHeight = columns;
    m_iDisplayMode = REGION_DISPLAY_TRANSPARENT;
    m_iRegionCountLimit = -1;
    m_iGridMode = 1;
    m_regions.clear();
    if (const char* map = root.getChildNode("gridMap").getText())
        DecodeGridMap(map);
    m_iKind = REGION_DOC_MOVE_GRID;
    return 0;
}

int CRegionConfig::ReadDetectionRegionInfo(const XMLNode& root)
{
    m_iNtsc = TextIs(root, "videoFormat", "NTSC");
    m_iGridMode = TextIs(root, "RegionType", "grid");
    if (!m_iGridMode) {
        m_iRowsOrWidth = 704;
        // Depends on m_iNtsc having been read above: the default picture is 704 by 480 for NTSC
        // and 704 by 576 otherwise.
        m_iColumnsOrHeight = m_iNtsc ? 480 : 576;
        // Taken as given: the editor scales and draws only with a space above 0.
        ReadPair(root.getChildNode("ROI"), "HorizontalResolution", "VerticalResolution", m_iRowsOrWidth,
                 m_iColumnsOrHeight);
    } else {
        m_iRowsOrWidth = GRID_ROWS;
        m_iColumnsOrHeight = GRID_COLUMNS;
        ReadPair(root.getChildNode("Grid"), "rowGranularity", "columnGranularity", m_iRowsOrWidth, m_iColumnsOrHeight);
    }
    // Must come before the list is read, since ReadRegionList consults the display mode to decide
    // whether a region becomes its bounding rectangle. A missing or unknown value means
    // transparent.
    m_iDisplayMode = TextIs(root, "DisplayMode", "shelter")         ? REGION_DISPLAY_SHELTER
                     : TextIs(root, "DisplayMode", "quadrilateral") ? REGION_DISPLAY_QUADRILATERAL
                                                                    : REGION_DISPLAY_TRANSPARENT;
    const char* limit = TextOf(root, "MaxRegionNum");
    // Without a MaxRegionNum the limit is -1, which AddRegion treats as no limit below
    // MAX_REGIONS.
    m_iRegionCountLimit = limit ? std::atoi(limit) : -1;
    m_uiCurPosIn = 0;
    m_regions.clear();
    if (!ReadRegionList(root.getChildNode("DetectionRegionList"), "DetectionRegion")) {
        // ReadRegionList may have stored some regions before it met a bad one, so the partial list
        // is dropped here.
        m_regions.clear();
        return -1;
    }
    m_iKind = REGION_DOC_DETECTION;
    return 0;
}

int CRegionConfig::ReadMotionDetection(const XMLNode& root)
{
    int32_t rows = 0, columns = 0;
    if (ReadGrid(root, rows, columns)) {
        m_iGridMode = 1;
        m_iRowsOrWidth = rows;
        m_iColumnsOrHeight = columns;
    }
    if (!ReadRegionList(root.getChildNode("MotionDetectionRegionList"), "MotionDetectionRegion")) {
        m_regions.clear();
        return -1;
    }
    // Kept only after the list was accepted; BuildStoredDocument copies everything but the region
    // list from it, which preserves settings this class does not model.
    m_storedDocument = root;
    m_iDisplayMode = REGION_DISPLAY_TRANSPARENT;
    // The limit restrains AddRegion alone. A document that arrives with more than 8 regions keeps
    // them all.
    m_iRegionCountLimit = 8;
    m_iKind = REGION_DOC_MOTION;
    return 0;
}

int CRegionConfig::ReadMaskDocument(const XMLNode& root, int32_t kind)
{
    m_iGridMode = 0;
    m_iRowsOrWidth = 704;
    // The format is accepted in capitals or lowercase here, and it decides only the height of the
    // coordinate space.
    m_iColumnsOrHeight = (TextIs(root, "videoFormat", "NTSC") || TextIs(root, "videoFormat", "ntsc")) ? 480 : 576;
    const StoredKind& names = StoredKindOf(kind);
    if (!ReadRegionList(root.getChildNode(names.list), names.region)) {
        m_regions.clear();
        return -1;
    }
    m_storedDocument = root;
    m_iDisplayMode = REGION_DISPLAY_SHELTER;
    // A limit of 1 also changes how drawing works: CRegionDrawer then replaces the existing region
    // when a new shape is started.
    m_iRegionCountLimit = kind == REGION_DOC_TAMPER ? 1 : 4;
    m_iKind = kind;
    return 0;
}

void CRegionConfig::DecodeGridMap(const char* text)
{
    const size_t length = std::strlen(text);
    // Bounded by the array as well as by the document's sizes. Cells outside the sizes are left
    // untouched.
    for (int i = 0; i < m_iRowsOrWidth && i < GRID_ROWS; ++i)
        for (int j = 0; j < m_iColumnsOrHeight && j < GRID_COLUMNS; ++j) {
            // Digits past the end of a short map count as 0.
            const size_t at = size_t(kGridMapDigitsPerRow * i + j / 4);
            const int digit = at < length ? HexDigit(text[at]) : 0;
            // Each digit covers four columns with the leftmost in the highest bit, so a first
            // digit of c (binary 1100) marks columns 0 and 1. Row 2, column 5 is bit 2 of the
            // digit at 6 * 2 + 5 / 4 = 13.
            m_cells[i][j] = (digit >> (3 - j % 4)) & 1;
        }
}

std::string CRegionConfig::GridMapText() const
{
    static const char kHex[] = "0123456789abcdef";
    // The text has its full length of 6 * 18 = 108 digits whatever the grid size, so a row keeps
    // its offset; rows and columns outside the grid read as 0.
    std::string map(size_t(kGridMapDigitsPerRow * GRID_ROWS), '0');
    for (int i = 0; i < m_iRowsOrWidth && i < GRID_ROWS; ++i) {
        int digit = 0;
        for (int j = 0; j < m_iColumnsOrHeight && j < GRID_COLUMNS; ++j) {
            digit |= (m_cells[i][j] ? 1 : 0) << (3 - j % 4);
            // A digit is stored after its fourth column, or early at the last column of the row.
            // With 22 columns the sixth digit holds only columns 20 and 21, and both marked give 8
            // + 4, the digit c.
            if (j % 4 == 3 || j == m_iColumnsOrHeight - 1 || j == GRID_COLUMNS - 1) {
                map[size_t(kGridMapDigitsPerRow * i + j / 4)] = kHex[digit];
                digit = 0;
            }
        }
    }
    return map;
}

void CRegionConfig::AddSpace(XMLNode& root) const
{
    root.addChild("videoFormat").setText(m_iNtsc ? "NTSC" : "PAL");
    root.addChild("RegionType").setText(m_iGridMode ? "grid" : "roi");
    // Mirrors the readers: the same two fields are written as rows and columns in grid mode and as
    // width and height otherwise.
    if (m_iGridMode) {
        XMLNode grid = root.addChild("Grid");
        AddNumber(grid, "rowGranularity", m_iRowsOrWidth);
        AddNumber(grid, "columnGranularity", m_iColumnsOrHeight);
    } else {
        XMLNode roi = root.addChild("ROI");
        AddNumber(roi, "HorizontalResolution", m_iRowsOrWidth);
        AddNumber(roi, "VerticalResolution", m_iColumnsOrHeight);
    }
}

std::string CRegionConfig::BuildStoredDocument()
{
    const StoredKind& names = StoredKindOf(m_iKind);
    // The stored root has to match the current kind and contain a region list; otherwise there is
    // no document to put the regions into.
    if (!NameIs(m_storedDocument, names.root) || m_storedDocument.getChildNode(names.list).isEmpty()) {
        SetPluginLastError(PLUGIN_ERR_XML_ELEMENT);
        return std::string();
    }
    // The device's document as read, with its region list replaced at the end.
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild(names.root);
    CopyElementInto(root, m_storedDocument, names.list);
    XMLNode list = root.addChild(names.list);
    list.addAttribute("version", "1.0");
    // Region elements are made anew, so ids run from 1 in list order and follow the regions'
    // present positions.
    int32_t id = 0;
    for (const DetectionRegion& region : m_regions) {
        XMLNode element = list.addChild(names.region);
        element.addAttribute("version", "1.0");
        AddNumber(element, "id", ++id);
        element.addChild("enabled").setText("true");
        for (const auto& value : names.values)
            element.addChild(value.first).setText(value.second);
        AddCoordinates(element, region);
    }
    return doc.createXMLString();
}

const char* CRegionConfig::BuildXml()
{
    if (m_iKind == REGION_DOC_MOTION || m_iKind == REGION_DOC_TAMPER || m_iKind == REGION_DOC_PRIVACY) {
        // A refused build gives an empty string, so the caller gets a pointer to an empty text and
        // not null.
        m_strXml = BuildStoredDocument();
        return m_strXml.c_str();
    }
    XMLNode doc = XMLNode::createDeclaration();
    if (m_iKind == REGION_DOC_MOVE_GRID) {
        XMLNode root = doc.addChild("MoveDetection");
        AddSpace(root);
        root.addChild("DisplayMode").setText(m_iDisplayMode != 0 ? "shelter" : "transparent");
        root.addChild("gridMap").setText(GridMapText().c_str());
    } else {
        XMLNode root = doc.addChild("DetectionRegionInfo");
        AddSpace(root);
        root.addChild("DisplayMode")
            .setText(m_iDisplayMode == REGION_DISPLAY_TRANSPARENT     ? "transparent"
                     : m_iDisplayMode == REGION_DISPLAY_QUADRILATERAL ? "quadrilateral"
                                                                      : "shelter");
        char limit[16];
        // Written unsigned, in line with AddRegion's comparison: -1 comes out as 4294967295. Its
        // ten digits and the terminator fit the buffer.
        std::snprintf(limit, sizeof limit, "%u", unsigned(m_iRegionCountLimit));
        root.addChild("MaxRegionNum").setText(limit);
        // The list element is written even without regions, which tells an empty list from a
        // missing one.
        XMLNode list = root.addChild("DetectionRegionList");
        for (const DetectionRegion& region : m_regions)
            AddCoordinates(list.addChild("DetectionRegion"), region);
    }
    // The text is held in a member because the returned pointer must outlive this call.
    m_strXml = doc.createXMLString();
    return m_strXml.c_str();
}
