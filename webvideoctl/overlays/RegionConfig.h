// The detection regions of one pane: a motion grid or a list of four-point
// regions, read from the device's region documents and written back in the
// form they came in. Region coordinates have their origin at the bottom-left
// corner of the picture (y grows upward); P0..P3 run counter-clockwise, for a
// rectangle P0 bottom-left, P1 bottom-right, P2 top-right, P3 top-left.
// Portable: no Win32. The region editor's lock guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XmlNode.h"

struct RegionPoint {
    int32_t x;
    int32_t y;
};

struct DetectionRegion {
    RegionPoint pt[4];
};

bool operator==(const RegionPoint& a, const RegionPoint& b);
bool operator==(const DetectionRegion& a, const DetectionRegion& b);

enum RegionDocumentKind : int32_t {
    REGION_DOC_DETECTION = 0, // DetectionRegionInfo
    REGION_DOC_MOTION = 1,    // MotionDetection
    REGION_DOC_TAMPER = 2,    // TamperDetectionChannel
    REGION_DOC_PRIVACY = 3,   // PrivacyMask
    REGION_DOC_MOVE_GRID = 6, // MoveDetection
};

enum RegionDisplayMode : int32_t {
    REGION_DISPLAY_TRANSPARENT = 0, // outlined, move only
    REGION_DISPLAY_SHELTER = 1,     // filled rectangles
    REGION_DISPLAY_QUADRILATERAL = 2,
};

class CRegionConfig {
public:
    enum {
        GRID_ROWS = 18,
        GRID_COLUMNS = 22,
        // Most regions the model holds (a bound on its memory, 128 KiB of
        // points; devices' documents hold a few dozen at most).
        MAX_REGIONS = 4096,
    };
    // Largest coordinate magnitude a document may give.
    static constexpr long MAX_COORDINATE = 1L << 24;

    virtual ~CRegionConfig() = default;

    // 0; -1 with last error 22 (does not parse) or 23 (no known root, or a
    // region list beyond the model's capacity or coordinate range). Null
    // clears everything.
    int ParseXml(const char* xml);
    // The document of the current kind, owned by the model until the next
    // call; empty with last error 23 when a stored document lost its list.
    const char* BuildXml();
    void ClearRegions();
    // Appends when fewer regions than the limit (taken as unsigned) exist.
    void AddRegion(const DetectionRegion& region);
    // Overwrites the 1-based index-th region when it exists.
    void SetRegion(const DetectionRegion& region, unsigned index);

    int32_t Cell(int row, int column) const { return m_cells[row][column]; }
    void SetCell(int row, int column, int32_t value) { m_cells[row][column] = value; }
    const std::vector<DetectionRegion>& Regions() const { return m_regions; }
    unsigned RegionCount() const { return unsigned(m_regions.size()); }
    uint32_t m_uiCurPosIn = 0;
    int32_t m_iRegionCountLimit = -1;
    bool IsGridMode() const { return m_iGridMode != 0; }
    // Rows of the grid in grid mode, else the picture width.
    int32_t RowsOrWidth() const { return m_iRowsOrWidth; }
    // Columns of the grid in grid mode, else the picture height.
    int32_t ColumnsOrHeight() const { return m_iColumnsOrHeight; }
    int32_t DisplayMode() const { return m_iDisplayMode; }
    int32_t Kind() const { return m_iKind; }
    bool IsNtsc() const { return m_iNtsc != 0; }

private:
    int ReadDetectionRegionInfo(const XMLNode& root);
    int ReadMoveDetection(const XMLNode& root);
    int ReadMotionDetection(const XMLNode& root);
    int ReadMaskDocument(const XMLNode& root, int32_t kind);
    // False when the list holds more regions than the model.
    bool ReadRegionList(const XMLNode& list, const char* regionName);
    void DecodeGridMap(const char* text);
    std::string GridMapText() const;
    void AddSpace(XMLNode& root) const;
    std::string BuildStoredDocument();

    int32_t m_cells[GRID_ROWS][GRID_COLUMNS] = {};
    std::string m_strXml;
    std::vector<DetectionRegion> m_regions;
    int32_t m_iGridMode = 0;
    int32_t m_iRowsOrWidth = 0;
    int32_t m_iColumnsOrHeight = 0;
    int32_t m_iDisplayMode = REGION_DISPLAY_TRANSPARENT;
    int32_t m_iNtsc = 0;
    int32_t m_iKind = REGION_DOC_DETECTION;
    XMLNode m_storedDocument;
};
