// Snap polygons: the rectangles (kind 0) and polygons (kind 1) of the analysis
// rules, their list under its own lock and the SnapPolygonList document.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "SnapGeometry.h"

constexpr int kSnapPolygonPoints = 21; // points a shape holds, its closing point included

enum SnapPolygonKind : int32_t {
    SNAP_RECTANGLE = 0,
    SNAP_POLYGON = 1,
    SNAP_ALL_SHAPES = 2, // for removal and deselection: every kind
};

struct SnapPolygonInfo {
    uint8_t bSelected = 0;
    uint8_t bIsClosed = 0;
    uint8_t bCheckGon = 0;
    uint8_t bFill = 0;
    uint8_t bShowWH = 0;
    float fShowSquare = -1.0f;
    int32_t iId = 0;
    int32_t iPolygonType = SNAP_RECTANGLE;
    int32_t iPointNum = 0;
    int32_t iMinClosed = 4;
    int32_t iPointNumMax = kSnapPolygonPoints; // as given; PointCapacity bounds its use
    int32_t iColorR = 0;
    int32_t iColorG = 0;
    int32_t iColorB = 0;
    std::string strTips; // ANSI code page
    SnapFloatPoint stFirstPoint;
    SnapFloatPoint stLastPoint;
    SnapFloatPoint stPointList[kSnapPolygonPoints];
    int32_t iEditType = 0;
    int32_t iTipsPos = 0;
    uint8_t bAutoClose = 1;

    void SetId(int id) { iId = id > 0 ? id : 0; }
    void SetPolygonType(int type) { iPolygonType = type < 0 ? 0 : type; }
    void SetTipsPos(int pos) { iTipsPos = pos >= 0 && pos <= 4 ? pos : 0; }
    void SetTips(const char* tips);
    void SetSelected(bool on) { bSelected = on ? 1 : 0; }
    void SetIsClosed(bool on) { bIsClosed = on ? 1 : 0; }
    void SetShowWH(bool on) { bShowWH = on ? 1 : 0; }
    void SetAutoClose(bool on) { bAutoClose = on ? 1 : 0; }
    void SetShowSquare(float ratio) { fShowSquare = ratio; }

    // Point i, or (1e-6, 1e-6) for an index the shape does not hold.
    SnapFloatPoint PointAt(int i) const;
    // The points the record can take: iPointNumMax within its capacity.
    int PointCapacity() const;
};

class CSnapPolygonList {
public:
    CSnapPolygonList() = default;
    CSnapPolygonList(const CSnapPolygonList&) = delete;
    CSnapPolygonList& operator=(const CSnapPolygonList&) = delete;

    // Drops shapes without points and the shape of the same id and kind, then
    // appends a copy; ids below 1 are ignored.
    void AddPolygon(const SnapPolygonInfo& shape);
    // One point under the closing rules; 0 taken, -1 refused. No lock.
    static int AddPolygonPoint(const SnapFloatPoint& p, SnapPolygonInfo& shape);
    SnapPolygonInfo GetSelectedPolygon(int kind);
    SnapPolygonInfo GetOpenPolygon(int kind);
    // The live list: callers copy it while holding their drawer lock.
    const std::list<SnapPolygonInfo>& GetPolygonList() const { return m_shapes; }
    std::list<SnapPolygonInfo> GetPolygonListCopy();
    int SelectPolygon(int kind, int id);
    void DeselectOtherKinds(int kind);
    int RemoveSelectedPolygon();
    void RemovePolygon(int id, int kind);
    void RemoveByKind(int kind);
    // Removes the shapes a document names by id and polygonType; 0, or -1 with
    // last error 22 or 23.
    int RemoveByXml(const char* xml);
    // 0, or -1 with last error 22 or 23; null is 0.
    int ParseXml(const char* xml);
    // Valid until the next call.
    const char* BuildXml();
    // Counts the changes of the list, for a painter that repaints only when it moved.
    uint32_t Changes() const { return m_changes.load(); }

private:
    std::mutex m_lock; // innermost
    std::string m_strXml;
    std::list<SnapPolygonInfo> m_shapes;
    std::atomic<uint32_t> m_changes{0};
};
