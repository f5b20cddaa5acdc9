// Snap lines: plain, counting, parking and break lines of the analysis rules,
// their list under its own lock and the SnapLineList document.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "SnapGeometry.h"

// Kinds of lines by iLineTypeEx; every other value is a plain two-point line.
enum SnapLineKind : int32_t {
    SNAP_LINE_BREAK = 2,
    SNAP_LINE_CROSSING = 3,
    SNAP_LINE_COUNTING = 4,
    SNAP_LINE_PARKING = 5,
};

constexpr int kSnapLinePoints = 20; // points a break line holds
constexpr int kParkingMarks = 10;   // parking widths a parking line holds

struct SnapLineInfo {
    uint8_t bLineSelected = 0;
    int32_t iId = 0;
    uint8_t bSpShoulder = 0;
    int32_t iLineTypeEx = -1;
    float fCountWidth = 1e-6f;
    int32_t iSelCountMark = -1;
    SnapSegment stCountLine1;
    SnapSegment stCountLine2;
    uint8_t bPDCShowMark = 0;
    int32_t iColorR = 0;
    int32_t iColorG = 0;
    int32_t iColorB = 0;
    std::string strTips; // ANSI code page
    std::string strDirectionTips;
    SnapFloatPoint stStartPos;
    SnapFloatPoint stEndPos;
    int32_t iPointNum = 0;
    uint8_t bIsClosed = 0;
    uint8_t bIsShowArrow = 0;
    int32_t iMinClosed = 2;
    int32_t iPointNumMax = kSnapLinePoints; // as given; PointCapacity bounds its use
    SnapFloatPoint stPointList[kSnapLinePoints];
    int32_t iArrowType = 0;
    int32_t iCustomType = 0;
    int32_t iMoveChange = 0;
    int32_t iEditType = 0;
    uint8_t bParkingNoShow = 0;
    int32_t iParkingNum = 0;
    SnapSegment stParkingNearLine[kParkingMarks];
    SnapSegment stParkingFarLine[kParkingMarks];
    float fParkingWidth[kParkingMarks] = {};
    int32_t iSelParkingMark = -1;

    void SetId(int id);
    void SetLineSelected(bool selected) { bLineSelected = selected ? 1 : 0; }
    void SetCustomType(int type);
    void SetMoveChange(int change);
    void SetTips(const char* tips);
    // Both ends by the start and end rules (ClampStart, ClampEnd).
    void SetStartEndPos(const SnapFloatPoint& start, const SnapFloatPoint& end);
    void SetIsClosed(bool closed) { bIsClosed = closed ? 1 : 0; }

    // Break-line point i, or (1e-6, 1e-6) for an index the line does not hold.
    SnapFloatPoint PointAt(int i) const;
    // The break-line points the record can take: iPointNumMax within its capacity.
    int PointCapacity() const;
};

// The start rule: a coordinate below 1e-6 or above 0.999999 becomes 1e-6.
SnapFloatPoint ClampStart(SnapFloatPoint p);
// The end rule: below 1e-6 becomes 1e-6, above 0.999999 becomes 0.999999.
SnapFloatPoint ClampEnd(SnapFloatPoint p);

// Both counting marks of a counting line: a segment across the line of
// half-length 0.15 at fCountWidth from its left (else upper) end, fCountWidth
// lowered to the line length first.
void ComputeCountMarks(SnapLineInfo& line);
// Near and far parking mark k (half-length 0.02) at fParkingWidth[k], the width
// lowered to the line length first.
void ComputeParkingMarks(SnapLineInfo& line, int k);
// The direction arrow of the segment start-end: from its middle 0.05 to the
// right of start->end on the screen, or to the left for arrow type 1 (and for
// type 2 with side 1).
SnapSegment DirectionArrow(const SnapFloatPoint& start, const SnapFloatPoint& end, int arrowType, int side);

class CSnapLineList {
public:
    CSnapLineList() = default;
    CSnapLineList(const CSnapLineList&) = delete;
    CSnapLineList& operator=(const CSnapLineList&) = delete;

    // Replaces the line of the same id and kind (the new one goes to the end);
    // ignores ids below 1 and a second unfinished break line.
    void AddLine(const SnapLineInfo& line);
    // 0, or -1 with last error 22 (no XML) or 23 (no SnapLineList); null is 0.
    int ParseXml(const char* xml);
    // The document of every line; valid until the next call.
    const char* BuildXml();
    SnapLineInfo GetSelectedLine();
    // Every line copied into the copy list; the reference stays valid, its
    // content changes at the next call.
    const std::list<SnapLineInfo>& GetLineListCopy();
    // 0 when a line matched or id is -1, else -1.
    int SelectLine(int id);
    // iId of the first selected line, which is removed; -1 when none.
    int RemoveSelectedLine();
    void Clear();
    // Clears bLineSelected of every line.
    void DeselectAll();
    // Counts the changes of the list, for a painter that repaints only when it moved.
    uint32_t Changes() const { return m_changes.load(); }

private:
    void AddLineLocked(const SnapLineInfo& line);

    std::mutex m_lock; // innermost: nothing that locks is called under it
    std::string m_strXml;
    std::list<SnapLineInfo> m_lines;
    std::list<SnapLineInfo> m_copy;
    std::atomic<uint32_t> m_changes{0};
};
