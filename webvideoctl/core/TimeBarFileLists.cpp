/*
 * Stores record-search results as time segments, by window number and row, and feeds them to the
 * bar window. AddFileList parses a search document, turns its time texts into seconds with
 * ParseTimeBarTime and hands the row's whole list to the bar; Repaint shows the stored lists
 * again. Create has to come before the calls that fill the bar, since it makes the bar window and
 * its item 0. Moves of the middle line come back through OnChange and end up in m_timeText.
 */
#include "TimeBarFileLists.h"

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "XmlNode.h"

namespace {

const RECT kBarRect = {0, 0, 700, 53};
const UINT kBarId = 291;
const int kStartSpan = 7;
// Cursor resources of the control's module (its resource.h).
const int kNormalCursor = 209;
const int kDragCursor = 210;
const char kTimeFormat[] = "%Y-%m-%d %H:%M:%S";

// Record type <- colour index.
const struct {
    int16_t type;
    int colour;
} kRecordColours[] = {{1, TBC_SCHEDULE_RECORD}, {2, TBC_ALARM_RECORD}, {3, TBC_COMMAND_RECORD}, {4, TBC_MANUAL_RECORD}};

// localtime returns null for a time it cannot convert; the zeroed buffer then gives an empty
// string.
std::string FormatLocal(time_t time)
{
    char text[32] = {};
    if (const struct tm* local = localtime(&time))
        strftime(text, sizeof text, kTimeFormat, local);
    return text;
}

std::string TodayAtMidnight()
{
    const time_t now = time(nullptr);
    // Copied by value, because FormatLocal calls localtime again and that overwrites the shared
    // result.
    struct tm local = *localtime(&now);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    return FormatLocal(mktime(&local));
}

// The root of a document given with or without its declaration.
XMLNode Root(const XMLNode& document, const char* name)
{
    // With a declaration the root sits one level down, without one the parsed node is the root
    // itself, so the node's own name is tried first, ignoring case.
    const char* own = document.getName();
    if (own && _stricmp(own, name) == 0)
        return document;
    return document.getChildNode(name);
}

int32_t RowOf(const XMLNode& root)
{
    const char* text = root.getChildNode("timebarItemId").getText();
    if (!text)
        return 0;
    char* end = nullptr;
    const long row = std::strtol(text, &end, 10);
    // The whole text must be a number of at least 0: "1" gives row 1, while "1a", "-1" and an
    // empty text give row 0.
    return end != text && *end == '\0' && row >= 0 && row <= INT32_MAX ? int32_t(row) : 0;
}

} // namespace

bool ParseTimeBarTime(const std::string& given, int32_t& time)
{
    std::string text;
    for (char c : given) {
        // "2024-05-01T08:00:00Z" becomes "2024-05-01 08:00:00"; the Z is dropped without any shift
        // from UTC.
        if (c == 'T')
            text += ' ';
        else if (c != 'Z')
            text += c;
    }
    // The page's and the device's own form is range-checked here; the OLE
    // conversion reads every form.
    int year, month, day, hour, minute, second;
    char tail;
    // The trailing %c makes sscanf return 7 when something follows the seconds, so the ranges are
    // checked for a text of exactly six numbers. 24:00:00 is refused here; day 31 of a short month
    // passes and is left to the conversion below.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &year, &month, &day, &hour, &minute, &second, &tail) == 6 &&
        (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
         second < 0 || second > 59))
        return false;
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    // The length counts the terminating zero, so 1 means an empty text and 0 a failed conversion.
    if (wideLength <= 1)
        return false;
    std::wstring wide(size_t(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], wideLength);
    DATE date = 0;
    SYSTEMTIME parts = {};
    if (FAILED(VarDateFromStr(&wide[0], LOCALE_USER_DEFAULT, 0, &date)) || !VariantTimeToSystemTime(date, &parts))
        return false;
    struct tm local = {};
    // 543 is the distance between the Buddhist and the Gregorian year: 2024 read as a Buddhist
    // year arrives as 1481, and 1481 + 543 gives 2024 again. tm_year counts from 1900, so 124 is
    // stored.
    local.tm_year = (parts.wYear < 1970 ? parts.wYear + 543 : parts.wYear) - 1900;
    local.tm_mon = parts.wMonth - 1;
    local.tm_mday = parts.wDay;
    local.tm_hour = parts.wHour;
    local.tm_min = parts.wMinute;
    local.tm_sec = parts.wSecond;
    // -1 lets mktime decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == time_t(-1) || seconds < INT32_MIN || seconds > INT32_MAX)
        return false;
    // Written on success alone; a false return leaves the caller's value as it was.
    time = int32_t(seconds);
    return true;
}

int32_t RecordTypeOfDescriptor(const char* descriptor)
{
    if (!descriptor)
        return 2;
    // The kind is what follows the first slash, or the whole text without one: "a/timing" gives 1,
    // but "a/b/timing" compares "b/timing" and gives 2.
    const char* slash = std::strchr(descriptor, '/');
    const char* kind = slash ? slash + 1 : descriptor;
    if (std::strcmp(kind, "timing") == 0)
        return 1;
    if (std::strcmp(kind, "command") == 0)
        return 3;
    if (std::strcmp(kind, "manual") == 0)
        return 4;
    return 2;
}

CTimeBarFileLists::CTimeBarFileLists() : m_timeText(TodayAtMidnight()) {}

bool CTimeBarFileLists::Create(HWND parent, const uint32_t* colours)
{
    m_bar.SetColorScheme(colours);
    // The bar keeps `this` for OnChange, so the object must stay at its address while the bar
    // exists.
    if (!m_bar.Create(kBarRect, parent, kBarId, OnChange, this))
        return false;
    m_bar.AddTimeBarItem(0, std::string());
    m_bar.SetSpanType(kStartSpan);
    m_bar.SetNormalCursor(kNormalCursor);
    m_bar.SetDragCursor(kDragCursor);
    m_timeText = TodayAtMidnight();
    // Without a colour table each record type gets the value 255.
    for (const auto& entry : kRecordColours)
        m_bar.SetRecordTypeColor(entry.type, colours ? colours[entry.colour] : 255);
    return true;
}

void CTimeBarFileLists::Destroy()
{
    m_bar.Destroy();
    for (auto& row : m_lists)
        for (TimeBarSegmentList& list : row)
            list.clear();
}

void CTimeBarFileLists::Resize(int width, int height)
{
    if (m_bar.GetHwnd())
        MoveWindow(m_bar.GetHwnd(), 0, 0, width, height, TRUE);
}

void CTimeBarFileLists::OnChange(int code, int32_t time, void* user)
{
    if (code == TIMEBAR_CHANGE_MIDLINE && user)
        static_cast<CTimeBarFileLists*>(user)->m_timeText = FormatLocal(time);
}

bool CTimeBarFileLists::AddFileList(const char* document, int window)
{
    if (!IsWindowNumber(window) || !document)
        return false;
    int parsed = 0;
    const XMLNode parsedDocument = XMLNode::parseString(document, &parsed);
    if (parsed != 0 && parsed != 1)
        return false;
    XMLNode root = Root(parsedDocument, "CMSearchResult");
    if (root.isEmpty())
        root = Root(parsedDocument, "SmartSearchResult");
    if (root.isEmpty())
        return false;
    const int32_t row = RowOf(root);
    // Rows other than 1 share list 0, while the bar still receives the document's own row number
    // as item id.
    TimeBarSegmentList& list = m_lists[row == 1 ? 1 : 0][window];
    const XMLNode matches = root.getChildNode("matchList");
    const int count = matches.nChildNode("searchMatchItem");
    for (int i = 0; i < count; ++i) {
        const XMLNode match = matches.getChildNode("searchMatchItem", i);
        const XMLNode span = match.getChildNode("timeSpan");
        const char* start = span.getChildNode("startTime").getText();
        const char* end = span.getChildNode("endTime").getText();
        TimeBarSegment segment;
        // A match with a missing or unreadable time is skipped and the rest of the document still
        // counts.
        if (!start || !end || !ParseTimeBarTime(start, segment.start) || !ParseTimeBarTime(end, segment.end))
            continue;
        segment.itemId = row;
        segment.recordType =
            RecordTypeOfDescriptor(match.getChildNode("metadataMatches").getChildNode("metadataDescriptor").getText());
        list.push_back(segment);
    }
    // The bar gets the whole list, earlier documents included. Segments are appended without a
    // check for duplicates, so a new search needs the row cleared first.
    m_bar.SetTimeBarItemFileList(list, row);
    if (row != 1)
        m_bar.SetSelectedItem(row);
    return !list.empty();
}

void CTimeBarFileLists::Repaint(int window)
{
    if (!IsWindowNumber(window))
        return;
    // Row 0 alone decides: when it is empty, segments in row 1 are not shown either.
    if (!m_lists[0][window].empty()) {
        m_bar.SetTimeBarItemFileList(m_lists[0][window], 0);
        if (m_iBarMode == 2)
            m_bar.SetTimeBarItemFileList(m_lists[1][window], 1);
        return;
    }
    const int items = m_iBarMode == 2 ? 2 : 1;
    for (int id = 0; id < items; ++id) {
        // Deleting and adding the item again under the same id leaves it without segments.
        m_bar.DeleteTimeBarItem(id);
        m_bar.AddTimeBarItem(id, std::string());
    }
}

void CTimeBarFileLists::ClearWndFileList(int window)
{
    if (!IsWindowNumber(window))
        return;
    m_lists[0][window].clear();
    m_lists[1][window].clear();
}

void CTimeBarFileLists::ClearWndItemFileList(int window, int row)
{
    if (IsWindowNumber(window) && (row == 0 || row == 1))
        m_lists[row][window].clear();
}

int CTimeBarFileLists::SetTimeBarMode()
{
    m_iBarMode = 2;
    m_bar.SetTwoRowMode(true);
    m_bar.AddTimeBarItem(1, std::string());
    return 0;
}

void CTimeBarFileLists::SetSpanType(int span)
{
    m_bar.SetSpanType(span);
}

void CTimeBarFileLists::SetMidLineTime(const char* text)
{
    int32_t time = 0;
    if (text && ParseTimeBarTime(text, time))
        m_bar.SetMidLineTime(time);
}

std::string CTimeBarFileLists::GetPlayBackTime() const
{
    // Asks the bar for its present position, whereas TimeText gives the text stored at the last
    // reported change.
    return FormatLocal(m_bar.GetMidLineTime());
}
