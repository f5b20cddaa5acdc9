/*
 * Keeps a middle time, a span type and the client rectangle, and derives from them the window's
 * whole scale: pixels and seconds per division, the two ends and the first division mark.
 * UpdateLayout and SetSpanType recompute the ratio first and then call UpdateVisibleRange, which
 * works out the ends and asks for a repaint. Painting only reads these results, and the mouse
 * handlers turn pixels back into seconds with the same ratio. Create takes a use of the shared
 * window class and Destroy gives it back, so a bar whose parent destroyed its window still needs
 * Destroy before another Create.
 */
#include "TimeBar.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const char kTimeBarClass[] = "PlayBarTimeCtrl_Base";
const COLORREF kUnknownRecordColour = 255; // pure red

// Indexed by the TimeBarColour positions. Each bar starts with its own copy, which SetColorScheme
// overwrites.
const uint32_t kDefaultColours[TIMEBAR_COLOURS] = {
    2104343,  3421236, 2104343, 52479,   3158064,  0,      0,       16777215, 8421504,
    15263976, 52479,   65535,   5131854, 15498595, 378871, 8275960, 10205265,
};

// The divisions are how many should fit across the bar, so seconds times divisions is roughly the
// time shown: type 6 gives 7200 * 12 = 24 hours, type 12 gives 300 * 6 = 30 minutes.
struct Scale {
    int seconds;
    int divisions;
};
// By span type 5..12.
const Scale kScales[] = {{21600, 12}, {7200, 12}, {3600, 12}, {1800, 12}, {1800, 8}, {600, 12}, {300, 12}, {300, 6}};

struct FontSpec {
    const char* face;
    int height, width;
};
// Font 0 writes the middle line's time and its line height sets the title band; font 1 writes the
// scale labels and the time under the mouse.
const FontSpec kFonts[2] = {{"MS Sans Serif", 18, 6}, {"Arial", 14, 5}};

int32_t Clamp(int64_t time)
{
    // The argument is 64 bits wide so that a sum past the 32-bit range is limited before it is
    // narrowed.
    return int32_t(std::min<int64_t>(std::max<int64_t>(time, kTimeBarMinTime), kTimeBarMaxTime));
}

// a / b to the nearest integer, halves up, for a >= 0 and b > 0.
int64_t RoundDiv(int64_t a, int64_t b)
{
    // Doubling both sides adds the half without fractions: 5 / 2 becomes (10 + 2) / 4 = 3, and 4 /
    // 3 becomes (8 + 3) / 6 = 1.
    return (2 * a + b) / (2 * b);
}

// Local rather than UTC seconds, so that division marks fall on round local times. Gives 0 when
// the time cannot be converted.
int LocalSecondOfDay(int32_t time)
{
    const time_t t = time;
    const struct tm* local = localtime(&t);
    return local ? local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec : 0;
}

// Gives an empty string when the time cannot be converted. The buffer holds 63 characters; the
// longest format used here needs 19.
std::string FormatLocal(int32_t time, const char* format)
{
    const time_t t = time;
    const struct tm* local = localtime(&t);
    char text[64] = {};
    if (local)
        strftime(text, sizeof text, format, local);
    return text;
}

HMODULE ThisModule()
{
    // Looking the module up by an address inside it gives the DLL's own handle when this code sits
    // in a DLL, not the program's. The reference count is left alone, so no FreeLibrary is due.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// A cursor of this module's resources that the bar owns (not shared, so it
// may be destroyed); null for 0 or a cursor that does not load.
HCURSOR LoadOwnCursor(int resource)
{
    if (!resource)
        return nullptr;
    return static_cast<HCURSOR>(
        LoadImageA(ThisModule(), MAKEINTRESOURCEA(resource), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
}

// Bars holding the window class; the class goes with the last one, so a
// module loaded again registers its own procedure. User-interface thread only.
int g_classUses = 0;

bool UseTimeBarClass(WNDPROC procedure)
{
    if (g_classUses == 0) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = procedure;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kTimeBarClass;
        // A failed registration leaves the count at 0, so the next bar tries again.
        if (!RegisterClassA(&wc))
            return false;
    }
    ++g_classUses;
    return true;
}

// Call it only after the bar's window is gone: Windows does not unregister a class that still has
// windows.
void ReleaseTimeBarClass()
{
    if (g_classUses > 0 && --g_classUses == 0)
        UnregisterClassA(kTimeBarClass, ThisModule());
}

void FillFramed(HDC dc, const RECT& rect, COLORREF fill, COLORREF frame)
{
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
    brush = CreateSolidBrush(frame);
    FrameRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Fill(HDC dc, const RECT& rect, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Line(HDC dc, COLORREF colour, int x1, int y1, int x2, int y2)
{
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

} // namespace

CPlayBarTimeCtrl_Base::CPlayBarTimeCtrl_Base() : m_midTime(Clamp(time(nullptr)))
{
    std::copy(std::begin(kDefaultColours), std::end(kDefaultColours), m_colours);
}

CPlayBarTimeCtrl_Base::~CPlayBarTimeCtrl_Base()
{
    Destroy();
    // Cursors are freed here and not in Destroy, so they survive a Destroy followed by a new
    // Create.
    if (m_normalCursor)
        DestroyCursor(m_normalCursor);
    if (m_dragCursor)
        DestroyCursor(m_dragCursor);
}

BOOL CPlayBarTimeCtrl_Base::Create(const RECT& rect, HWND parent, UINT id, PFN_TimeBarChange callback, void* user)
{
    // m_bClassUsed stays set when the parent destroyed the window, so Create then refuses until
    // Destroy has released the fonts and the class use.
    if (m_hWnd || m_bClassUsed || !UseTimeBarClass(&CPlayBarTimeCtrl_Base::WindowProc))
        return FALSE;
    m_bClassUsed = true;
    m_pfnChange = callback;
    m_pChangeUser = user;
    if (CreateWindowExA(0, kTimeBarClass, "PlayBarTimeCtrl_Base", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left,
                        rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                        reinterpret_cast<HMENU>(UINT_PTR(id)), ThisModule(), this))
        return TRUE;
    // The window may have failed after the class was taken and fonts were made; Destroy gives back
    // both.
    Destroy();
    return FALSE;
}

void CPlayBarTimeCtrl_Base::Destroy()
{
    if (m_hWnd) {
        // With the pointer cleared first, the messages sent during DestroyWindow go to default
        // processing and no longer reach this object. That is why m_hWnd is reset by hand below.
        SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }
    ReleaseDrawingObjects();
    if (m_bClassUsed)
        ReleaseTimeBarClass();
    m_bClassUsed = false;
}

LRESULT CALLBACK CPlayBarTimeCtrl_Base::WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // Create passes `this` as the creation parameter. Storing the handle here, before
        // CreateWindowExA returns, lets the WM_CREATE and WM_SIZE handlers already use m_hWnd.
        auto* created = static_cast<CPlayBarTimeCtrl_Base*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        created->m_hWnd = wnd;
        SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<CPlayBarTimeCtrl_Base*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    // Covers messages that come before WM_NCCREATE or after the pointer was cleared.
    if (!self)
        return DefWindowProcA(wnd, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT CPlayBarTimeCtrl_Base::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_CREATE: OnCreate(); return 0;
    case WM_NCDESTROY: // also when the parent takes the bar with it
        SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
        m_hWnd = nullptr;
        return 0;
    case WM_SIZE: OnSize(); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(point); return 0;
    case WM_LBUTTONUP: OnLButtonUp(point); return 0;
    case WM_MOUSEMOVE: OnMouseMove(point); return 0;
    case WM_MOUSELEAVE: OnMouseLeave(); return 0;
    case WM_SETCURSOR: SetCursor(m_normalCursor ? m_normalCursor : LoadCursor(nullptr, IDC_HAND)); return TRUE;
    // Painting the full bar here and returning 1 replaces the background brush, which the class
    // does not have.
    case WM_ERASEBKGND: PaintWindow(reinterpret_cast<HDC>(wParam)); return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(m_hWnd, &paint);
        PaintWindow(dc);
        EndPaint(m_hWnd, &paint);
        return 0;
    }
    default: return DefWindowProcA(m_hWnd, message, wParam, lParam);
    }
}

// ---- scale and layout ------------------------------------------------------------

void CPlayBarTimeCtrl_Base::OnCreate()
{
    // The fonts come first because the layout is built on their line heights.
    MakeDrawingObjects();
    UpdateLayout();
}

void CPlayBarTimeCtrl_Base::OnSize()
{
    UpdateLayout();
    OnBarResized();
}

void CPlayBarTimeCtrl_Base::MakeDrawingObjects()
{
    HDC dc = GetDC(m_hWnd);
    for (int i = 0; i < 2; ++i) {
        m_fonts[i] =
            CreateFontA(kFonts[i].height, kFonts[i].width, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, kFonts[i].face);
        HGDIOBJ old = SelectObject(dc, m_fonts[i]);
        TEXTMETRICA metrics = {};
        GetTextMetricsA(dc, &metrics);
        // Measured from the font actually selected, which may differ from the height asked for.
        m_lineHeight[i] = int(metrics.tmHeight + metrics.tmExternalLeading);
        SelectObject(dc, old);
    }
    ReleaseDC(m_hWnd, dc);
}

void CPlayBarTimeCtrl_Base::ReleaseDrawingObjects()
{
    for (HFONT& font : m_fonts) {
        if (font)
            DeleteObject(font);
        font = nullptr;
    }
}

void CPlayBarTimeCtrl_Base::UpdateSecondsPerDivision()
{
    // An out-of-range type keeps the previous value, so the divisor is never zero.
    if (m_iSpanType >= kTimeBarMinSpan && m_iSpanType <= kTimeBarMaxSpan)
        m_iSecondsPerDivision = kScales[m_iSpanType - kTimeBarMinSpan].seconds;
}

void CPlayBarTimeCtrl_Base::UpdatePixelsPerDivision()
{
    if (m_iSpanType < kTimeBarMinSpan || m_iSpanType > kTimeBarMaxSpan) {
        m_iPixelsPerDivision = 1;
        return;
    }
    const int usable = int(m_barRect.right - m_barRect.left) - m_iLeftMargin;
    // At least 1, because the time conversions divide by it. The division drops the remainder: a
    // bar 605 wide at type 6 gets 605 / 12 = 50 pixels, and the 5 left over show a little more
    // than 24 hours.
    m_iPixelsPerDivision = std::max(1, usable / kScales[m_iSpanType - kTimeBarMinSpan].divisions);
}

// A bar lower than its fonts need gets a row height of zero: rows are then
// not painted.
void CPlayBarTimeCtrl_Base::UpdateLayout()
{
    if (m_hWnd)
        GetClientRect(m_hWnd, &m_barRect);
    m_iLeftMargin = 0;
    m_midX = int(m_barRect.right - m_barRect.left) / 2;
    // With a line height of 18 and a bar 100 high, the record area starts at 46, each row is (100
    // - 9 - 46) / 2 = 22 high, and the rows start at 49 and 74.
    m_recordTop = 2 * m_lineHeight[0] + 10;
    m_rowHeight = std::max(0, (int(m_barRect.bottom) - 3 * m_rowGap - m_recordTop) / 2);
    for (int i = 0; i < 2; ++i)
        m_rowTop[i] = m_recordTop + i * m_rowHeight + (i + 1) * m_rowGap;
    UpdatePixelsPerDivision();
    UpdateSecondsPerDivision();
    // Must run last: it reads the middle, the pixels and the seconds per division set above.
    UpdateVisibleRange();
}

void CPlayBarTimeCtrl_Base::UpdateVisibleRange()
{
    // 64-bit copies keep the products of seconds and pixels from overflowing. The examples below
    // use S = 7200, P = 50, M = 300 and a local middle time of 10:30.
    const int64_t S = m_iSecondsPerDivision, P = m_iPixelsPerDivision, T = m_midTime, M = m_midX;
    // Seconds since the last division mark: 10:30 is 37800 s into the day, so b = 1800 and the
    // mark is 10:00.
    const int64_t b = LocalSecondOfDay(m_midTime) % S;
    // The same distance in pixels, rounded with an exact half going down: 50 * 1800 / 7200 = 12.5
    // gives 12, so the 10:00 mark stands at x = 288.
    const int64_t o = P * b / S + ((P * b) % S > S / 2 ? 1 : 0);
    if (T - b >= kTimeBarMinTime) {
        m_firstDivisionTime = int32_t(T - b);
        m_firstDivisionX = int(M - o);
    } else {
        // The mark before the middle would lie below the allowed range, so the next one, a
        // division further right, is taken.
        m_firstDivisionTime = int32_t(T - b + S);
        m_firstDivisionX = int(M + P - o);
    }
    int64_t l = M - m_iLeftMargin;
    // Normally the left end is the bar's edge: 300 pixels are 43200 s, so the scale starts 12
    // hours before the middle.
    int64_t leftTime = T - RoundDiv(S * l, P);
    if (leftTime < kTimeBarMinTime) {
        leftTime = kTimeBarMinTime;
        // The scale is cut at the earliest time and its end moves inwards: with the middle 7200 s
        // after that time, l becomes 50 and the left end x = 250.
        l = RoundDiv(P * (T - kTimeBarMinTime), S);
    }
    m_leftTime = int32_t(leftTime);
    m_leftX = int(M - l);
    int64_t r = int64_t(m_barRect.right) - M;
    int64_t rightTime = T + RoundDiv(S * std::max<int64_t>(r, 0), P);
    if (rightTime > kTimeBarMaxTime) {
        rightTime = kTimeBarMaxTime;
        // The same cut on the right: with 14400 s left before the latest time, the scale ends 100
        // pixels right of the middle.
        r = RoundDiv(P * (kTimeBarMaxTime - T), S);
    }
    m_rightTime = int32_t(rightTime);
    m_rightX = int(M + r);
    Invalidate();
}

void CPlayBarTimeCtrl_Base::Invalidate()
{
    if (m_hWnd)
        InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CPlayBarTimeCtrl_Base::SetSpanType(int span)
{
    if (span == m_iSpanType || span < kTimeBarMinSpan || span > kTimeBarMaxSpan)
        return false;
    m_iSpanType = span;
    UpdatePixelsPerDivision();
    UpdateSecondsPerDivision();
    UpdateVisibleRange();
    return true;
}

bool CPlayBarTimeCtrl_Base::SetMidLineTime(int32_t time)
{
    // Refusing while the button is down keeps a caller that follows playback from pulling the
    // scale away under the user's drag.
    if (time < kTimeBarMinTime || time > kTimeBarMaxTime || m_bButtonDown)
        return false;
    m_midTime = time;
    UpdateVisibleRange();
    return true;
}

int CPlayBarTimeCtrl_Base::TimeToX(int32_t time) const
{
    // The product needs 64 bits: a time 50,000,000 s from the left end at 50 pixels per division
    // already exceeds 32 bits.
    return m_leftX + int((int64_t(time) - m_leftTime) * m_iPixelsPerDivision / m_iSecondsPerDivision);
}

// ---- items -----------------------------------------------------------------------

bool CPlayBarTimeCtrl_Base::AddTimeBarItem(int32_t id, const std::string& name)
{
    for (const TimeBarItem& item : m_items)
        if (item.id == id)
            return false;
    TimeBarItem item;
    item.id = id;
    item.name = name.substr(0, 31);
    m_items.push_back(std::move(item));
    return true;
}

void CPlayBarTimeCtrl_Base::DeleteTimeBarItem(int32_t id)
{
    if (id < 0)
        m_items.clear();
    else
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [id](const TimeBarItem& i) { return i.id == id; }),
                      m_items.end());
    Invalidate();
}

void CPlayBarTimeCtrl_Base::SetTimeBarItemFileList(const TimeBarSegmentList& list, int32_t id)
{
    for (TimeBarItem& item : m_items) {
        if (id >= 0 && item.id != id)
            continue;
        // Cleared before copying, so a list without segments for this item empties it. List order
        // is kept, and where segments overlap the later one is painted on top.
        item.segments.clear();
        for (const TimeBarSegment& segment : list)
            if (segment.itemId == item.id)
                item.segments.push_back(segment);
    }
    Invalidate();
}

bool CPlayBarTimeCtrl_Base::SetRecordTypeColor(int16_t type, COLORREF colour)
{
    m_recordColours[type] = colour;
    return true;
}

void CPlayBarTimeCtrl_Base::SetColorScheme(const uint32_t* colours)
{
    // Painting reads m_colours each time, so new colours show from the next repaint on.
    if (colours)
        std::copy(colours, colours + TIMEBAR_COLOURS, m_colours);
}

void CPlayBarTimeCtrl_Base::SetNormalCursor(int resource)
{
    if (m_normalCursor)
        DestroyCursor(m_normalCursor);
    m_normalCursor = LoadOwnCursor(resource);
}

void CPlayBarTimeCtrl_Base::SetDragCursor(int resource)
{
    if (m_dragCursor)
        DestroyCursor(m_dragCursor);
    m_dragCursor = LoadOwnCursor(resource);
}

void CPlayBarTimeCtrl_Base::SetTwoRowMode(bool on)
{
    m_bTwoRows = on;
    Invalidate();
}

COLORREF CPlayBarTimeCtrl_Base::RecordColour(int32_t type) const
{
    // The type is cut to the map's 16-bit key, so 65537 finds the colour of type 1.
    const auto it = m_recordColours.find(int16_t(type));
    return it == m_recordColours.end() ? kUnknownRecordColour : it->second;
}

// ---- mouse -------------------------------------------------------------------------

int32_t CPlayBarTimeCtrl_Base::SecondsOf(int pixels) const
{
    // Works on the distance without its sign because RoundDiv needs a >= 0; OffsetTime puts the
    // direction back.
    return int32_t(RoundDiv(int64_t(std::abs(pixels)) * m_iSecondsPerDivision, m_iPixelsPerDivision));
}

int32_t CPlayBarTimeCtrl_Base::OffsetTime(int pixels) const
{
    const int32_t seconds = SecondsOf(pixels);
    return Clamp(pixels > 0 ? int64_t(m_midTime) + seconds : int64_t(m_midTime) - seconds);
}

void CPlayBarTimeCtrl_Base::MoveMidLine(int pixels)
{
    // A move that rounds to zero seconds is dropped, so the callback does not run for it.
    if (SecondsOf(pixels) == 0)
        return;
    m_midTime = OffsetTime(pixels);
    // The callback runs before the range is recomputed: it sees the new middle time but still the
    // old ends.
    if (m_pfnChange)
        m_pfnChange(TIMEBAR_CHANGE_MIDLINE, m_midTime, m_pChangeUser);
    UpdateVisibleRange();
}

void CPlayBarTimeCtrl_Base::OnLButtonDown(POINT point)
{
    m_bButtonDown = true;
    m_bDragging = false;
    // Capture brings the moves and the release here even when the pointer leaves the bar.
    SetCapture(m_hWnd);
    m_lastDown = point;
}

void CPlayBarTimeCtrl_Base::OnMouseMove(POINT point)
{
    if (m_bButtonDown) {
        // Old position minus new, so the scale follows the pointer: dragging left gives a positive
        // distance and a later middle time.
        const int d = m_lastDown.x - point.x;
        // Zero means no time under the mouse; it cannot clash with a real one, since the scale
        // never starts below kTimeBarMinTime.
        m_hoverTime = 0;
        // A shift of one pixel still counts as a click, which OnLButtonUp then handles.
        if (!m_bDragging && std::abs(d) > 1)
            m_bDragging = true;
        if (m_bDragging) {
            // Windows sends no WM_SETCURSOR while the mouse is captured, so the drag cursor is set
            // here.
            SetCursor(m_dragCursor ? m_dragCursor : LoadCursor(nullptr, IDC_HAND));
            // Moves on with each step, so the next distance covers only what is new.
            m_lastDown = point;
            MoveMidLine(d);
        }
        return;
    }
    if (point.x > m_leftX && point.x < m_rightX) {
        m_hoverX = point.x;
        m_hoverTime =
            int32_t(RoundDiv(int64_t(point.x - m_leftX) * m_iSecondsPerDivision, m_iPixelsPerDivision) + m_leftTime);
        Invalidate();
    }
    if (!m_bTrackingLeave) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE | TME_HOVER, m_hWnd, 1};
        // A leave request serves once; OnMouseLeave clears the flag so that the next move asks
        // again.
        m_bTrackingLeave = TrackMouseEvent(&track) != FALSE;
    }
}

void CPlayBarTimeCtrl_Base::OnMouseLeave()
{
    m_bTrackingLeave = false;
    m_hoverTime = 0;
    Invalidate();
}

void CPlayBarTimeCtrl_Base::OnLButtonUp(POINT point)
{
    m_bButtonDown = false;
    ReleaseCapture();
    if (!m_bDragging && point.x >= m_leftX && point.x <= m_rightX) {
        // New position minus middle, the reverse of dragging: a click right of the middle line
        // selects a later time.
        const int d = point.x - m_midX;
        if (m_bTwoRows) {
            if (SecondsOf(d) != 0) {
                const int row = point.y < m_recordTop || point.y - m_recordTop < m_rowHeight ? 0 : 1;
                m_iSelectedRow = row;
                // In two-row mode the bar does not move its own middle line but leaves the clicked
                // time to the parent. Being posted first, this message arrives before
                // WM_TIMEBAR_RELEASED.
                PostMessageA(GetParent(m_hWnd), WM_TIMEBAR_ROW_CLICKED, WPARAM(row), LPARAM(OffsetTime(d)));
                Invalidate();
            }
        } else {
            MoveMidLine(d);
        }
    }
    m_bDragging = false;
    PostMessageA(GetParent(m_hWnd), WM_TIMEBAR_RELEASED, 0, 0);
}

// ---- painting ----------------------------------------------------------------------

void CPlayBarTimeCtrl_Base::PaintWindow(HDC target)
{
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return;
    // Drawing off screen and copying once avoids flicker, as the layers below paint over each
    // other.
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    PaintTo(dc);
    BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    // The bitmap must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

void CPlayBarTimeCtrl_Base::PaintTo(HDC dc)
{
    const RECT client = m_barRect;
    FillFramed(dc, client, m_colours[TBC_BAR_BACKGROUND], m_colours[TBC_BAR_BACKGROUND]);
    const RECT band = {client.left, client.top, client.right, m_recordTop};
    FillFramed(dc, band, m_colours[TBC_TITLE_BACKGROUND], m_colours[TBC_BAR_BACKGROUND]);
    SetBkMode(dc, TRANSPARENT);
    if (!m_items.empty()) {
        PaintScale(dc, client);
        PaintItems(dc, client);
    }
    // Drawn after the items so that segments do not cover it.
    Line(dc, m_colours[TBC_MIDLINE], m_midX, client.top, m_midX, client.bottom);
    PaintCentredText(dc, 0, m_colours[TBC_CUR_TIME], m_midX, client.top + 12, m_midTime);
    // The position is checked again because the ends may have moved since the mouse did.
    if (m_hoverTime != 0 && m_hoverX > m_leftX && m_hoverX < m_rightX)
        PaintCentredText(dc, 1, m_colours[TBC_MOUSE_TIME], m_hoverX, client.top + 2, m_hoverTime);
    // Any other row number, set through SetSelectedItem, shows no frame.
    if (m_bTwoRows && (m_iSelectedRow == 0 || m_iSelectedRow == 1)) {
        const RECT row = {client.left, m_rowTop[m_iSelectedRow], client.right - 1,
                          m_rowTop[m_iSelectedRow] + m_rowHeight};
        HBRUSH brush = CreateSolidBrush(m_colours[TBC_SELECTED_ROW]);
        FrameRect(dc, &row, brush);
        DeleteObject(brush);
    }
}

void CPlayBarTimeCtrl_Base::PaintScale(HDC dc, const RECT& client)
{
    const RECT area = {client.left, m_recordTop + 3, client.right, client.bottom - 3};
    Fill(dc, area, m_colours[TBC_RECORD_BACKGROUND]);
    const int P = m_iPixelsPerDivision;
    // Steps back (or on) from the first division to the first one at or right of the left end.
    int steps = (m_firstDivisionX - m_leftX) / P;
    // With the first division at 288, the left end at 0 and 50 pixels per division, steps is 5:
    // painting starts at x = 38, ten hours before the 10:00 mark, so at 00:00.
    int x = m_firstDivisionX - steps * P;
    int64_t time = int64_t(m_firstDivisionTime) - int64_t(steps) * m_iSecondsPerDivision;
    HGDIOBJ oldFont = SelectObject(dc, m_fonts[1]);
    SetTextColor(dc, m_colours[TBC_SCALE_TIME]);
    for (; x <= m_rightX; x += P, time += m_iSecondsPerDivision) {
        // The step count truncates toward zero, so a first division just left of the end would
        // start outside the scale.
        if (x < m_leftX)
            continue;
        Line(dc, m_colours[TBC_BAR_BACKGROUND], x, m_recordTop - 4, x, m_recordTop);
        Line(dc, m_colours[TBC_SCALE_LINE], x, m_recordTop, x, client.bottom);
        const std::string label = FormatLocal(int32_t(time), "%H:%M");
        SIZE size = {};
        GetTextExtentPoint32A(dc, label.c_str(), int(label.size()), &size);
        RECT text = {x - size.cx / 2, m_recordTop - 2 - size.cy, x - size.cx / 2 + size.cx, m_recordTop - 2};
        DrawTextA(dc, label.c_str(), int(label.size()), &text, DT_SINGLELINE | DT_NOCLIP);
    }
    SelectObject(dc, oldFont);
}

// One item fills the record area; with more, items 0 and 1 take the two rows.
void CPlayBarTimeCtrl_Base::PaintItems(HDC dc, const RECT& client)
{
    const bool single = m_items.size() == 1;
    const size_t rows = single ? 1 : std::min<size_t>(m_items.size(), 2);
    for (size_t k = 0; k < rows; ++k) {
        const RECT row = single ? RECT{client.left, m_recordTop + 3, client.right, client.bottom - 3}
                                : RECT{client.left, m_rowTop[k], client.right, m_rowTop[k] + m_rowHeight};
        for (const TimeBarSegment& segment : m_items[k].segments) {
            if (segment.end < segment.start || segment.end < m_leftTime || segment.start > m_rightTime)
                continue;
            // Times are cut to the visible range before conversion, so a long recording that
            // crosses an end is painted up to that end.
            const int x1 = std::max(TimeToX(std::max(segment.start, m_leftTime)), m_leftX);
            int x2 = std::min(TimeToX(std::min(segment.end, m_rightTime)), m_rightX);
            // Keeps short recordings visible: at 144 s per pixel, one of 60 s can start and end on
            // the same x and would otherwise have no width.
            if (x2 - x1 < m_iMinSegmentWidth)
                x2 = x1 + m_iMinSegmentWidth;
            Fill(dc, RECT{x1, row.top, x2, row.bottom}, RecordColour(segment.recordType));
        }
    }
}

void CPlayBarTimeCtrl_Base::PaintCentredText(HDC dc, int font, COLORREF colour, int x, int top, int32_t time)
{
    const std::string text = FormatLocal(time, "%Y-%m-%d %H:%M:%S");
    HGDIOBJ old = SelectObject(dc, m_fonts[font]);
    SetTextColor(dc, colour);
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
    // The right edge is the left edge plus the full width, so an odd width loses no pixel to the
    // halving.
    RECT rect = {x - size.cx / 2, top, x - size.cx / 2 + size.cx, top + size.cy};
    DrawTextA(dc, text.c_str(), int(text.size()), &rect, DT_SINGLELINE | DT_NOCLIP);
    SelectObject(dc, old);
}
