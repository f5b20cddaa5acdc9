// The free layout of the main window's panes: windows placed by fractions of
// the client area, read from a CustomWindowList document. Pane i takes the
// window with id i + 1.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Lock.h"

struct CustomWindowInfo {
    int32_t id = 0;         // only ids above 0 are stored
    int32_t windowType = 0; // kept and compared, not interpreted
    int32_t r = 0, g = 0, b = 0;
    float x = 0.0f, y = 0.0f;          // left and top edge, fractions of the client size
    float width = 0.0f, height = 0.0f; // fractions of the client size
    int32_t editType = 2;              // 1: the user may drag the window
    int32_t zIndex = 1;                // the pane's insert-after position in the z-order
};

class CCustomWindowList {
public:
    CCustomWindowList() = default;
    CCustomWindowList(const CCustomWindowList&) = delete;
    CCustomWindowList& operator=(const CCustomWindowList&) = delete;

    // Replaces the windows with those of the document. 0, or -1 with last error
    // 22 (does not parse) or 23 (no CustomWindowList root), the windows kept.
    // A null text answers 0 and changes nothing.
    int ParseXml(const char* xml);
    // Drops ids below 1; overwrites the first window of the same id and window
    // type (keeping its z index), else appends.
    void AddWindow(const CustomWindowInfo& w);
    int GetCount() const { return int(m_windows.size()); }
    // The first window of the id with z index 1, or the defaults.
    CustomWindowInfo GetWindow(int id);
    // The first window's z index, 1 when there is none.
    int GetZIndex(int id);
    // Moves a movable window by the step; it stops at the left and top edges,
    // and a step that carries it past the right or bottom edge is refused.
    void DragWindow(int id, float dx, float dy);
    void RemoveWindow(int id, int windowType);
    // The windows as a document, valid until the next call.
    const char* BuildXml();

private:
    // The first window of the id, or null; the caller holds the lock.
    CustomWindowInfo* Find(int id);

    CLock m_lock;
    std::string m_strXml;
    std::list<CustomWindowInfo> m_windows;
};
