// The control's side of the playback time bar (time-bar mode): the bar
// window, the record segments of each window number in two rows, the bar's
// mode and the moving time text that the GetMovePlaybackTime event carries.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "TimeBar.h"

class CTimeBarFileLists {
public:
    static constexpr int kWindows = 16;

    CTimeBarFileLists();

    // Creates the bar in `parent` with the control's 17 colours; false when
    // the window cannot be made.
    bool Create(HWND parent, const uint32_t* colours);
    void Destroy();
    void Resize(int width, int height);

    // Appends a record-search document's segments to one row of the window
    // and shows that row; true when the row is not empty afterwards.
    bool AddFileList(const char* document, int window);
    // Shows the window's rows, or empty items when its row 0 is empty.
    void Repaint(int window);
    // Free the lists; the bar keeps what it shows until the next Repaint.
    void ClearWndFileList(int window);
    void ClearWndItemFileList(int window, int row);
    // Two rows from now on; 0.
    int SetTimeBarMode();
    void SetSpanType(int span);
    // A refused or unreadable text leaves the middle line.
    void SetMidLineTime(const char* text);
    std::string GetPlayBackTime() const;
    bool GetMouseDown() const { return m_bar.IsButtonDown(); }
    const std::string& TimeText() const { return m_timeText; }
    CPlayBarTimeCtrl_Base& Bar() { return m_bar; }
    const TimeBarSegmentList& List(int window, int row) const { return m_lists[row == 1 ? 1 : 0][window]; }

private:
    static void OnChange(int code, int32_t time, void* user);
    static bool IsWindowNumber(int window) { return window >= 0 && window < kWindows; }

    CPlayBarTimeCtrl_Base m_bar;
    TimeBarSegmentList m_lists[2][kWindows];
    int m_iBarMode = 0;
    std::string m_timeText;
};

// A search answer's time ("T" between date and time, "Z" at the end) or the
// page's "%Y-%m-%d %H:%M:%S", read as local time; a year below 1970 has 543
// added. False for a text that is not a date and time, or whose hour, minute
// or second is out of range.
bool ParseTimeBarTime(const std::string& text, int32_t& time);
// The record type of a metadata descriptor: 1 timing, 3 command, 4 manual,
// 2 any other.
int32_t RecordTypeOfDescriptor(const char* descriptor);
