// The search region a user clicks out on a playing pane: a line (type 2), a
// field (type 4) or motion points (any other type); the type is also the
// number of points that completes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "SnapGeometry.h"

class CSearchRegionInfo {
public:
    CSearchRegionInfo() = default;
    virtual ~CSearchRegionInfo() = default;
    CSearchRegionInfo(const CSearchRegionInfo&) = delete;
    CSearchRegionInfo& operator=(const CSearchRegionInfo&) = delete;

    void SetRegionType(int type)
    {
        if (type != m_iRegionType)
            ++m_changes;
        m_iRegionType = type;
    }
    int GetRegionType() const { return m_iRegionType; }
    void AddPoint(const SnapFloatPoint& p);
    void Clear();
    int GetPointCount();
    std::list<SnapFloatPoint> GetPointList();
    // The SearchRegionInfo document; valid until the next call.
    const char* BuildXml();
    // Counts the changes of the list, for a painter that repaints only when it moved.
    uint32_t Changes() const { return m_changes.load(); }

private:
    std::mutex m_lock;
    int32_t m_iRegionType = 2;
    std::string m_strXml;
    std::list<SnapFloatPoint> m_regionPoints;
    std::atomic<uint32_t> m_changes{0};
};
