// The playback time bar: a horizontal time scale whose middle line marks the
// playback time, with the recorded segments of one or two rows below it in
// colours by record type. The user drags the scale or clicks on it; the bar
// reports the new time through its change callback and posts
// WM_TIMEBAR_RELEASED (and WM_TIMEBAR_ROW_CLICKED in two-row mode) to its
// parent. Times are seconds since 1970-01-01 UTC, shown in local time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum {
    WM_TIMEBAR_RELEASED = WM_USER + 3500,    // wParam 0, lParam 0
    WM_TIMEBAR_ROW_CLICKED = WM_USER + 3501, // wParam the row, lParam the time clicked
};
enum {
    TIMEBAR_CHANGE_MIDLINE = 201
};

constexpr int32_t kTimeBarMinTime = 31507200;   // every time the bar sets is clamped
constexpr int32_t kTimeBarMaxTime = 2145887999; // to this range
constexpr int kTimeBarMinSpan = 5;
constexpr int kTimeBarMaxSpan = 12;

// Positions in the colour scheme.
enum TimeBarColour {
    TBC_BAR_BACKGROUND = 4,
    TBC_TITLE_BACKGROUND = 5,
    TBC_RECORD_BACKGROUND = 6,
    TBC_CUR_TIME = 7,
    TBC_SCALE_TIME = 8,
    TBC_MOUSE_TIME = 9,
    TBC_MIDLINE = 10,
    TBC_SELECTED_ROW = 11,
    TBC_SCALE_LINE = 12,
    TBC_SCHEDULE_RECORD = 13,
    TBC_MANUAL_RECORD = 14,
    TBC_ALARM_RECORD = 15,
    TBC_COMMAND_RECORD = 16,
    TIMEBAR_COLOURS = 17,
};

struct TimeBarSegment {
    int32_t itemId = -1;
    int32_t start = 0;
    int32_t end = 0;
    int32_t recordType = -1;
};
using TimeBarSegmentList = std::vector<TimeBarSegment>;

struct TimeBarItem {
    int32_t id = 0;
    std::string name; // at most 31 bytes
    TimeBarSegmentList segments;
};

typedef void (*PFN_TimeBarChange)(int code, int32_t time, void* user);

class CPlayBarTimeCtrl_Base {
public:
    CPlayBarTimeCtrl_Base();
    virtual ~CPlayBarTimeCtrl_Base();
    CPlayBarTimeCtrl_Base(const CPlayBarTimeCtrl_Base&) = delete;
    CPlayBarTimeCtrl_Base& operator=(const CPlayBarTimeCtrl_Base&) = delete;

    // A shown child window with the tab stop; false when it cannot be made.
    virtual BOOL Create(const RECT& rect, HWND parent, UINT id, PFN_TimeBarChange callback, void* user);
    // Run last after each resize; nothing of its own.
    virtual void OnBarResized() {}
    virtual void UpdateSecondsPerDivision();
    virtual void UpdatePixelsPerDivision();
    virtual void UpdateLayout();
    virtual void UpdateVisibleRange();

    void Destroy();
    HWND GetHwnd() const { return m_hWnd; }

    // False for a span outside 5..12 or the current one.
    bool SetSpanType(int span);
    int GetSpanType() const { return m_iSpanType; }
    int32_t GetMidLineTime() const { return m_midTime; }
    // False outside the time range or while the left button is down.
    bool SetMidLineTime(int32_t time);
    // False when an item with the id exists; the copy starts without segments.
    bool AddTimeBarItem(int32_t id, const std::string& name);
    // A negative id removes every item.
    void DeleteTimeBarItem(int32_t id);
    // The item (every item for a negative id) takes copies of the list's
    // segments that carry its id.
    void SetTimeBarItemFileList(const TimeBarSegmentList& list, int32_t id);
    void SetSelectedItem(int row) { m_iSelectedRow = row; }
    bool SetRecordTypeColor(int16_t type, COLORREF colour);
    // 17 colours; before Create, which makes the pens and brushes.
    void SetColorScheme(const uint32_t* colours);
    void SetNormalCursor(int resource);
    void SetDragCursor(int resource);
    void SetTwoRowMode(bool on);
    bool IsButtonDown() const { return m_bButtonDown; }

    // Paints the whole bar into `dc` (the off-screen bitmap of the window).
    void PaintTo(HDC dc);

    // Geometry, for the painter and for tests.
    int GetSecondsPerDivision() const { return m_iSecondsPerDivision; }
    int GetPixelsPerDivision() const { return m_iPixelsPerDivision; }
    int GetMidLineX() const { return m_midX; }
    int GetLeftEndX() const { return m_leftX; }
    int32_t GetLeftEndTime() const { return m_leftTime; }
    int GetRightEndX() const { return m_rightX; }
    int32_t GetRightEndTime() const { return m_rightTime; }
    int GetFirstDivisionX() const { return m_firstDivisionX; }
    int32_t GetFirstDivisionTime() const { return m_firstDivisionTime; }
    int GetRecordAreaTop() const { return m_recordTop; }
    int GetRowTop(int row) const { return m_rowTop[row == 1 ? 1 : 0]; }
    int GetRowHeight() const { return m_rowHeight; }
    int32_t GetHoverTime() const { return m_hoverTime; }
    const std::vector<TimeBarItem>& GetItems() const { return m_items; }
    // The x of a time on the scale (truncated).
    int TimeToX(int32_t time) const;

private:
    static LRESULT CALLBACK WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate();
    void OnSize();
    void OnLButtonDown(POINT point);
    void OnLButtonUp(POINT point);
    void OnMouseMove(POINT point);
    void OnMouseLeave();
    void PaintWindow(HDC target);
    void MakeDrawingObjects();
    void ReleaseDrawingObjects();
    // Seconds of a pixel distance, to the nearest second.
    int32_t SecondsOf(int pixels) const;
    // Moves the middle line by `pixels` and reports the new time.
    void MoveMidLine(int pixels);
    int32_t OffsetTime(int pixels) const;
    void PaintScale(HDC dc, const RECT& client);
    void PaintItems(HDC dc, const RECT& client);
    void PaintCentredText(HDC dc, int font, COLORREF colour, int x, int top, int32_t time);
    COLORREF RecordColour(int32_t type) const;
    void Invalidate();

    HWND m_hWnd = nullptr;
    bool m_bClassUsed = false;
    PFN_TimeBarChange m_pfnChange = nullptr;
    void* m_pChangeUser = nullptr;

    int m_iSpanType = 6;
    int m_iSecondsPerDivision = 7200;
    int m_iPixelsPerDivision = 1;
    int m_iLeftMargin = 0;
    int m_iMinSegmentWidth = 1;

    int m_midX = 0;
    int32_t m_midTime;
    int m_firstDivisionX = 0;
    int32_t m_firstDivisionTime = 0;
    int m_leftX = 0;
    int32_t m_leftTime = 0;
    int m_rightX = 0;
    int32_t m_rightTime = 0;
    int m_hoverX = 0;
    int32_t m_hoverTime = 0;

    RECT m_barRect = {};
    int m_recordTop = 0;
    int m_rowGap = 3;
    int m_rowHeight = 0;
    int m_rowTop[2] = {};
    int m_iSelectedRow = 0;

    bool m_bButtonDown = false;
    bool m_bDragging = false;
    POINT m_lastDown = {};
    bool m_bTrackingLeave = false;

    std::vector<TimeBarItem> m_items;
    bool m_bTwoRows = false;
    std::map<int16_t, COLORREF> m_recordColours;
    uint32_t m_colours[TIMEBAR_COLOURS];
    HFONT m_fonts[2] = {};
    int m_lineHeight[2] = {};
    HCURSOR m_normalCursor = nullptr;
    HCURSOR m_dragCursor = nullptr;
};
