// The snap points of a rule drawer and their SnapPointList document.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "SnapGeometry.h"

struct SnapPointInfo {
    virtual ~SnapPointInfo() = default;

    int32_t iId = 0;
    SnapFloatPoint stPos;
    int32_t iType = 2; // 1 a cross, 2 a dot, others are not painted
    int32_t iColorR = 0;
    int32_t iColorG = 0;
    int32_t iColorB = 255;
};

class CSnapPointManager {
public:
    CSnapPointManager() = default;
    virtual ~CSnapPointManager() = default;
    CSnapPointManager(const CSnapPointManager&) = delete;
    CSnapPointManager& operator=(const CSnapPointManager&) = delete;

    // Valid until the next call.
    virtual const char* BuildXml();
    // 0 or -1 (no XML, no SnapPointList or no mode: nothing changes).
    virtual int ParseXml(const char* xml);

    void Clear();
    // Mode 1: the set becomes one point at p with the template's type and
    // colour. Always false.
    bool PlacePoint(const SnapFloatPoint& p);
    void AddPoint(int type, const SnapFloatPoint& p, const RgbTriple& colour);
    std::list<SnapPointInfo> GetPointListCopy();
    int GetMode() const { return m_iMode; }
    // Counts the changes of the list, for a painter that repaints only when it moved.
    uint32_t Changes() const { return m_changes.load(); }

private:
    void AddPointLocked(int type, const SnapFloatPoint& p, const RgbTriple& colour);

    std::mutex m_lock;
    std::list<SnapPointInfo> m_pointList;
    int32_t m_iMode = 0;
    SnapPointInfo m_templatePoint;
    int32_t m_iMaxPointNum = 0;
    std::string m_strXml;
    std::atomic<uint32_t> m_changes{0};
};
