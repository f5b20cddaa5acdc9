// The main window's fish-eye correction: window modes and their layout, the
// fish-eye play, core parameters, box lists, the pane events of the views,
// the commands on the selected view and the fish-eye listener.
#include <cmath>
#include <cstring>
#include <vector>

#include "FishEyeDocument.h"
#include "LastError.h"
#include "MainWindow.h"
#include "RoutedMessages.h"

namespace {

enum ViewSlot {
    VIEW_FIRST = 0,
    VIEW_SECOND = 1,
    VIEW_THIRD = 2,
    VIEW_FOURTH = 3,
    VIEW_NONE = -1
};

// One window mode: N shown panes, the pane with a special view (its view
// index, type, code and whether it holds the boxes), and how many panes get
// the source handle. Every other shown pane follows the next box.
struct FecMode {
    int paneCount;
    int slot;
    int specialPane; // -1: every shown pane follows a box
    int viewType;
    bool withBoxes;
    // Counts panes from 0. Where it is one more than paneCount it also reaches the first hidden
    // pane behind the shown ones.
    int sourceHandles;
};

// The row number is the mode, so rows must keep their places. Row 6 reads: four panes; pane 1
// shows view type 2, is stored in the third slot and holds the boxes; panes 0, 2 and 3 follow
// boxes 1, 2 and 3; panes 0 to 4 get the source handle.
const FecMode kModes[CMainWindow::FEC_WND_MODES] = {
    {1, VIEW_FIRST, 0, 5, false, 2},  {1, VIEW_THIRD, 0, 2, false, 2},  {1, VIEW_NONE, -1, 0, false, 2},
    {1, VIEW_SECOND, 0, 1, false, 2}, {3, VIEW_THIRD, 0, 2, true, 4},   {4, VIEW_NONE, 0, 5, false, 5},
    {4, VIEW_THIRD, 1, 2, true, 5},   {4, VIEW_NONE, -1, 0, false, 5},  {9, VIEW_FIRST, 4, 5, false, 9},
    {9, VIEW_THIRD, 4, 2, true, 9},   {9, VIEW_NONE, -1, 0, false, 10}, {1, VIEW_NONE, 0, 5, false, 2},
    {1, VIEW_FOURTH, 0, 4, false, 2}, {4, VIEW_FOURTH, 1, 4, true, 5},  {9, VIEW_FOURTH, 4, 4, true, 9},
    {2, VIEW_NONE, -1, 0, false, 3},  {2, VIEW_THIRD, 1, 2, false, 3},  {7, VIEW_NONE, 6, 2, false, 8},
    {1, VIEW_FIRST, 0, 6, false, 2},  {1, VIEW_FIRST, 0, 6, false, 2},  {1, VIEW_FIRST, 0, 7, false, 2},
    {1, VIEW_FIRST, 0, 8, false, 2},
};

// A COLORREF keeps red in its lowest byte, so 0x0000FF is red and 0xFF0000 is blue.
const COLORREF kBoxColours[CMainWindow::FEC_MAX_PANES] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF0080,
                                                          0xFFFF00, 0x0080FF, 0x808000, 0x3A6190};
const int kFrameFlag = 255;
// A box zoom that carries no zoom: the view takes the position alone.
const float kNoZoom = -0.05f;
// Returned when no pane can be asked. It differs from kNoZoom, so PlayFEC would send it as a real
// zoom.
const float kNoPaneZoom = 0.00001f;

struct BoxPoint {
    int id;
    float x, y;
};

// The boxes a mode starts with when the page gives none.
std::vector<BoxPoint> DefaultBoxes(int mode)
{
    const float third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
    // Each listed mode gets as many boxes as it has panes that follow one, numbered from 1 as
    // AssignFECRoles numbers them: mode 8 shows nine panes, one of them special, so it has eight.
    switch (mode) {
    case 4:
    case 15: return {{1, 0.25f, 0.5f}, {2, 0.75f, 0.5f}};
    case 5:
    case 6:
    case 13: return {{1, 0.5f, third}, {2, third, twoThirds}, {3, twoThirds, twoThirds}};
    case 7: return {{1, third, third}, {2, twoThirds, third}, {3, third, twoThirds}, {4, twoThirds, twoThirds}};
    case 8:
    case 9:
    case 14:
        return {{1, 0.3375f, 0.3125f}, {2, 0.5f, 0.25f},      {3, 0.6625f, 0.3125f}, {4, 0.2625f, 0.5f},
                {5, 0.7375f, 0.5f},    {6, 0.3375f, 0.6875f}, {7, 0.5f, 0.75f},      {8, 0.6625f, 0.6875f}};
    case 10:
        return {{1, 0.25f, 0.25f}, {2, 0.5f, 0.25f},  {3, 0.75f, 0.25f}, {4, 0.25f, 0.5f}, {5, 0.6f, 0.6f},
                {6, 0.75f, 0.5f},  {7, 0.25f, 0.75f}, {8, 0.5f, 0.75f},  {9, 0.75f, 0.75f}};
    case 16: return {{1, 0.5f, 0.2f}};
    case 17:
        return {{1, 0.25f, 0.25f}, {2, 0.5f, 0.25f}, {3, 0.75f, 0.25f},
                {4, 0.25f, 0.75f}, {5, 0.5f, 0.75f}, {6, 0.75f, 0.75f}};
    // The remaining modes get ids 0 to 9, all at the same point.
    default: {
        std::vector<BoxPoint> boxes;
        for (int id = 0; id <= 9; ++id)
            boxes.push_back({id, 0.6f, 0.6f});
        return boxes;
    }
    }
}

// The library's code for the view a pane shows.
int ViewCode(int viewType, int mode)
{
    switch (viewType) {
    case 0: return 0x100;
    case 1: return 0x200;
    case 2: return 0x300;
    case 4: return 0x400;
    // Type 5 is the only one whose code depends on the mode; in mode 11 it shares the code of type
    // 0.
    case 5: return mode == 11 ? 0x100 : 0x000;
    case 6: return 0x500;
    case 7: return 0x600;
    case 8: return 0x800;
    default: return 0x000;
    }
}

// |speed| for the speed tables, 0 for what lies outside them (the most
// negative value has no magnitude of its own).
int SpeedMagnitude(long speed)
{
    return speed < -7 || speed > 7 ? 0 : int(speed < 0 ? -speed : speed);
}

bool IsFraction(float value)
{
    return value >= 0.0f && value <= 1.0f;
}

bool IsBoxId(int id)
{
    return id >= 1 && id <= 9;
}

// Grid cell `index` of `columns` x `columns` cells; spare pixels split on both sides.
RECT GridCell(int index, int columns, int width, int height)
{
    // With 800 pixels and 3 columns a cell is 266 wide and 2 pixels are spare, so the grid starts
    // at 1 and column 2 runs from 533 to 799. An index past the last cell lands in a row below the
    // grid, which ArrangeFECLayout uses.
    const int cw = width / columns, ch = height / columns;
    const int x0 = (width - cw * columns) / 2, y0 = (height - ch * columns) / 2;
    const int x = x0 + (index % columns) * cw, y = y0 + (index / columns) * ch;
    return {x, y, x + cw, y + ch};
}

} // namespace

// ---- set-up ---------------------------------------------------------------------------

void CMainWindow::SetCorrectionType(int type)
{
    // Type 1 works with window modes and type 0 with boxes on the source pane; anything else is
    // stored as -1. Both valid types also put the default box colours back.
    if (type == 0 || type == 1) {
        m_iCorrectionType = type;
        std::memcpy(m_fishBoxColor, kBoxColours, sizeof m_fishBoxColor);
    } else {
        m_iCorrectionType = -1;
    }
    for (CPlayWindow& pane : m_playWnd)
        pane.SetCorrectionType(m_iCorrectionType);
}

// Stores 1 as 2, 2 as 3 and anything else as 1, but returns the argument unchanged. Later tests of
// m_iPlaceType, as in FECPTZ, compare with the stored numbers.
int CMainWindow::SetPlaceType(int type)
{
    m_iPlaceType = type == 1 ? 2 : type == 2 ? 3 : 1;
    return type;
}

void CMainWindow::ArrangeFECWindow(int mode, const char* xml)
{
    m_bCustomLayout = 0;
    if (m_iCorrectionType != 1)
        return;
    // Uses the old split count, so this must come before m_iSplitNum changes; otherwise panes that
    // the new mode drops would keep their timers.
    for (int i = 0; i < m_iSplitNum && i < kPaneCount; ++i)
        m_playWnd[i].StopSubViewMarkTimer();
    if (mode < 0 || mode >= FEC_WND_MODES)
        return;
    m_iSplitNum = kModes[mode].paneCount;
    m_iFECWndMode = mode;
    m_iCurPage = 0;
    // The layout comes before the boxes because it sets the slots and the source pane by which
    // GetSelFECWnd finds the pane that takes them.
    ArrangeFECLayout(true, 0, true);
    if (SetFECBoxesByXml(xml) != 0)
        AddDefaultFECBoxes();
}

void CMainWindow::AddDefaultFECBoxes()
{
    const int pane = GetSelFECWnd();
    if (!IsValidWndIndex(pane))
        return;
    for (const BoxPoint& box : DefaultBoxes(m_iFECWndMode))
        m_playWnd[pane].AddFishBox(box.id, box.x, box.y, kNoZoom);
}

RECT CMainWindow::GetFECCellRect(int pane, int width, int height) const
{
    const int mode = m_iFECWndMode;
    switch (m_iSplitNum) {
    case 2:
        if (mode == 15)
            return {pane * (width / 2), 0, (pane + 1) * (width / 2), height};
        if (mode == 16) {
            // The upper pane takes two thirds. At height 602 a third is 200 with 2 rows over, so
            // shift is 1: pane 0 spans 1 to 401 and pane 1 the rest, 401 to 602.
            const int shift = (height % 3) / 2, upper = 2 * (height / 3);
            return pane == 0 ? RECT{0, shift, width, shift + upper} : RECT{0, shift + upper, width, height};
        }
        return {0, pane * (height / 2), width, (pane + 1) * (height / 2)};
    case 3:
        if (pane == 0)
            return {0, 0, width, height / 2};
        return {(pane - 1) * (width / 2), height / 2, pane * (width / 2), height};
    case 4: return GridCell(pane, 2, width, height);
    case 7:
        // Six panes fill the two upper rows of a 3 by 3 grid; the seventh joins cells 6, 7 and 8
        // into one.
        if (pane == 6) {
            const RECT left = GridCell(6, 3, width, height), right = GridCell(8, 3, width, height);
            return {left.left, left.top, right.right, right.bottom};
        }
        return GridCell(pane, 3, width, height);
    case 9: return GridCell(pane, 3, width, height);
    default: return GridCell(pane, 1, width, height);
    }
}

// Moves the shown panes into their cells in each case. Without withRoles it ends there, so views
// and boxes keep their state; with it the roles are dealt out again and panes are shown or hidden.
void CMainWindow::ArrangeFECLayout(bool select, int index, bool withRoles)
{
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    const int count = m_iSplitNum;
    const int mode = m_iFECWndMode;
    for (int i = 0; i < count; ++i) {
        const RECT cell = GetFECCellRect(i, client.right, client.bottom);
        m_playWnd[i].MoveWindow(cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, TRUE);
    }
    // In these modes the source is the first pane behind the shown ones and gets a cell below the
    // visible grid: index 9 with 3 columns falls in row 3, while the shown rows are 0 to 2. It
    // thus has the size of a cell but lies outside the shown ones.
    if (mode == 2 || mode == 7 || mode == 10) {
        const RECT below = GridCell(count, count == 1 ? 1 : count == 4 ? 2 : 3, client.right, client.bottom);
        m_playWnd[count].MoveWindow(below.left, below.top, below.right - below.left, below.bottom - below.top, TRUE);
    }
    if (!withRoles)
        return;
    // Must run before the loop: the loop resets each hidden pane except the source, which would
    // otherwise lose the view type 3 given here.
    AssignFECRoles();
    for (int i = 0; i < kPaneCount; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        pane.SetPlaceType(m_iPlaceType);
        pane.SetFishWndType(mode);
        if (i < count) {
            pane.Show();
        } else {
            pane.Hide();
            if (i != m_iFECSrcWnd)
                ResetFECPane(pane);
        }
    }
    if (select)
        SelectWnd(index);
}

void CMainWindow::ResetFECPane(CPlayWindow& pane)
{
    pane.SetFECViewType(-1);
    pane.SetFishBoxId(-1);
    pane.SetBoxLinked(0);
    pane.SetBoxSource(0);
    pane.SetShowBoxes(0);
}

void CMainWindow::AssignFECRoles()
{
    const int mode = m_iFECWndMode;
    const FecMode& roles = kModes[mode];
    for (int32_t& view : m_iFECView)
        view = -1;
    if (roles.slot != VIEW_NONE)
        m_iFECView[roles.slot] = roles.specialPane;
    // The source is the first pane after the shown ones. Mode 16 is the exception: it shows panes
    // 0 and 1 but plays the source in pane 3.
    m_iFECSrcWnd = mode == 16 ? 3 : roles.paneCount;
    CPlayWindow& source = m_playWnd[m_iFECSrcWnd];
    ResetFECPane(source);
    source.SetFECViewType(3);
    // In these three modes the views are not linked to boxes, so MarkViewMoved skips the mark of
    // the current view.
    const bool linked = mode != 7 && mode != 10 && mode != 15;
    int box = 0;
    for (int i = 0; i < roles.paneCount; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        if (i == roles.specialPane) {
            pane.SetFECViewType(roles.viewType);
            pane.SetFishBoxId(-1);
            pane.SetBoxLinked(0);
            pane.SetBoxSource(roles.withBoxes);
            pane.SetShowBoxes(roles.withBoxes);
            // The panorama of mode 4 takes the first colour; its second box view none.
            if (mode == 4)
                pane.SetFECFrameColour(m_fishBoxColor[0], kFrameFlag);
            continue;
        }
        pane.SetFECViewType(0);
        // Counted apart from i because the special pane uses up no box number; ids start at 1.
        pane.SetFishBoxId(++box);
        pane.SetBoxLinked(linked);
        pane.SetBoxSource(0);
        pane.SetShowBoxes(0);
        if (mode != 4 || i == 1)
            pane.SetFECFrameColour(m_fishBoxColor[i], kFrameFlag);
    }
}

// Kind 0 makes the pane follow the box named by value, which must be positive; kinds 2 to 4 are
// view types without a box. Other kinds return before anything changes.
void CMainWindow::SetFishWndPty(int index, int kind, int value)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return;
    switch (kind) {
    case 0:
        if (value <= 0)
            return;
        pane->SetFECViewType(0);
        pane->SetFishBoxId(value);
        break;
    case 2:
    case 3:
    case 4:
        pane->SetFECViewType(kind);
        pane->SetFishBoxId(-1);
        // View type 3 belongs to the source, so the next PlayFEC plays into this pane.
        if (kind == 3)
            m_iFECSrcWnd = index;
        break;
    default: return;
    }
    pane->SetBoxLinked(0);
    pane->SetBoxSource(0);
    pane->SetShowBoxes(0);
}

long CMainWindow::SetFishParams(const char* xml)
{
    // Cleared first, so a refused document leaves InitFECParam without core values instead of with
    // the old ones.
    m_bFishParamsSet = 0;
    XMLNode doc;
    if (!ParseFishDocument(xml, doc))
        return -1;
    const XMLNode core = doc.getChildNode("FishParams").getChildNode("CoreParams");
    float left, right, top, bottom;
    if (!ReadFishNumber(core, "top", top) || !ReadFishNumber(core, "right", right) ||
        !ReadFishNumber(core, "bottom", bottom) || !ReadFishNumber(core, "left", left))
        return -1;
    // The order is left, right, top, bottom; InitFECParam reads by the same positions.
    m_fishParams[0] = left, m_fishParams[1] = right, m_fishParams[2] = top, m_fishParams[3] = bottom;
    m_bFishParamsSet = 1;
    return 0;
}

TN_FEC_PARAM CMainWindow::InitFECParam() const
{
    TN_FEC_PARAM record = {};
    if (m_bFishParamsSet) {
        record.mask = TN_FEC_CORE;
        record.coreLeft = m_fishParams[0], record.coreRight = m_fishParams[1];
        record.coreTop = m_fishParams[2], record.coreBottom = m_fishParams[3];
    }
    return record;
}

// ---- boxes ----------------------------------------------------------------------------

int CMainWindow::SetFECBoxesByXml(const char* xml)
{
    XMLNode doc;
    if (!ParseFishDocument(xml, doc))
        return -1;
    const XMLNode list = doc.getChildNode("FishBoxList");
    const int pane = GetSelFECWnd();
    if (list.nChildNode("PointPos") != 9 || !IsValidWndIndex(pane))
        return -1;
    for (int i = 0; i < 9; ++i) {
        const XMLNode point = list.getChildNode("PointPos", i);
        int32_t id;
        float x, y, z;
        if (!ReadFishInteger(point, "id", id) || !ReadFishNumber(point, "xPoint", x) ||
            !ReadFishNumber(point, "yPoint", y) || !ReadFishNumber(point, "zPoint", z))
            return -1;
        // z may be a fraction or exactly kNoZoom. Points are added one by one, so those before a
        // bad point have already reached the pane when -1 comes back.
        if (id < 0 || id > 9 || !IsFraction(x) || !IsFraction(y) || !(IsFraction(z) || z == kNoZoom))
            return -1;
        m_playWnd[pane].AddFishBox(id, x, y, z);
    }
    return 0;
}

// Differs from SetFECBoxesByXml: the list may have any length from 1, goes to the source pane, has
// no zoom read and sets no upper limit on ids.
long CMainWindow::SetFishBoxListByXml(const char* xml)
{
    XMLNode doc;
    if (!ParseFishDocument(xml, doc))
        return -1;
    const XMLNode list = doc.getChildNode("FishBoxList");
    const int count = list.nChildNode("PointPos");
    if (count < 1 || !IsValidWndIndex(m_iFECSrcWnd))
        return -1;
    CPlayWindow& source = m_playWnd[m_iFECSrcWnd];
    // The old boxes go before the points are read, so a list refused halfway leaves only the
    // points added so far.
    source.ClearFishBoxes();
    for (int i = 0; i < count; ++i) {
        const XMLNode point = list.getChildNode("PointPos", i);
        int32_t id;
        float x, y;
        if (!ReadFishInteger(point, "id", id) || !ReadFishNumber(point, "xPoint", x) ||
            !ReadFishNumber(point, "yPoint", y) || id < 0 || !IsFraction(x) || !IsFraction(y))
            return -1;
        source.AddFishBox(id, x, y, 0.0f);
    }
    source.SetBoxSource(1);
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        if (i != m_iFECSrcWnd)
            m_playWnd[i].SetBoxLinked(1);
    return 0;
}

void CMainWindow::ClearAllWndFishBoxInfo()
{
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        m_playWnd[i].ClearFishBoxes();
}

std::string CMainWindow::FECGetBoxPosList()
{
    XMLNode doc = XMLNode::createDeclaration(true);
    XMLNode list = doc.addChild("FishBoxList");
    for (int id = 1; id <= 9; ++id) {
        float pos[2];
        GetFECViewPos(id, pos);
        XMLNode point = list.addChild("PointPos");
        AddNumber(point, "id", id);
        AddFishNumber(point, "xPoint", pos[0]);
        AddFishNumber(point, "yPoint", pos[1]);
        AddFishNumber(point, "zPoint", GetFECViewZoom(id));
    }
    return doc.createXMLString();
}

// Finds the pane on which box and view commands act. In mode 6 the third slot names pane 1; in
// mode 7 no slot is filled, so the source, pane 4, is taken.
int CMainWindow::GetSelFECWnd() const
{
    for (int slot : {VIEW_FIRST, VIEW_THIRD, VIEW_SECOND, VIEW_FOURTH})
        if (IsValidWndIndex(m_iFECView[slot]))
            return m_iFECView[slot];
    return IsValidWndIndex(m_iFECSrcWnd) ? m_iFECSrcWnd : -1;
}

int CMainWindow::GetPaneViewType(int pane) const
{
    return IsValidWndIndex(pane) ? m_playWnd[pane].GetFECViewType() : -1;
}

void CMainWindow::GetFECViewPos(int boxId, float pos[2])
{
    pos[0] = pos[1] = 0.0f;
    const int pane = GetSelFECWnd();
    if (IsValidWndIndex(pane))
        m_playWnd[pane].GetFishBoxPos(boxId, pos);
}

float CMainWindow::GetFECViewZoom(int boxId)
{
    const int pane = GetSelFECWnd();
    return IsValidWndIndex(pane) ? m_playWnd[pane].GetFishBoxZoom(boxId) : kNoPaneZoom;
}

void CMainWindow::SetFECBoxZoom(int boxId, float zoom)
{
    const int pane = GetSelFECWnd();
    if (IsValidWndIndex(pane))
        m_playWnd[pane].SetFishBoxZoom(boxId, zoom);
}

int CMainWindow::SetFECCurBoxPos(const float pos[2])
{
    const int pane = GetSelFECWnd();
    return IsValidWndIndex(pane) ? m_playWnd[pane].SetCurFishBoxPos(pos) : -1;
}

void CMainWindow::MoveFECBox(int boxId, float x, float y)
{
    const int pane = GetSelFECWnd();
    const float pos[2] = {x, y};
    if (IsValidWndIndex(pane))
        m_playWnd[pane].MoveFishBox(boxId, pos);
}

void CMainWindow::SetFECBoxPos(int boxId, float x, float y, float zoom)
{
    const int pane = GetSelFECWnd();
    const float pos[2] = {x, y};
    if (IsValidWndIndex(pane))
        m_playWnd[pane].SetFishBoxPos(boxId, pos, zoom);
}

// ---- the fish-eye play ---------------------------------------------------------------

long CMainWindow::PlayFEC(const char* url, const char* authorization, const char* start, const char* stop)
{
    if (!IsValidWndIndex(m_iFECSrcWnd))
        return -1;
    CPlayWindow& source = m_playWnd[m_iFECSrcWnd];
    // The source must play first, because each view is started on its handle.
    if (source.PlayFECSource(url, authorization, start, stop) != 0)
        return -1;
    const int32_t handle = source.GetPlayID();
    for (int i = 0; i < m_iSplitNum; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        // SetFishWndPty can make a shown pane the source, which must not be started as a view of
        // itself.
        if (i == m_iFECSrcWnd)
            continue;
        pane.SetUrlKind(source.GetUrlKind());
        TN_FEC_PARAM record = {};
        const int box = pane.GetFishBoxId();
        if (pane.GetFECViewType() == 0 && box > 0) {
            // Fills ptzX and ptzY in one call, so the two must stay neighbours in TN_FEC_PARAM.
            GetFECViewPos(box, &record.ptzX);
            const float zoom = GetFECViewZoom(box);
            // A box at kNoZoom sends its position alone; the zoom bit would pass off the record's
            // zero as a zoom.
            record.mask = zoom == kNoZoom ? TN_FEC_PTZ : TN_FEC_PTZ | TN_FEC_ZOOM;
            if (zoom != kNoZoom)
                record.zoom = zoom;
        } else {
            record = InitFECParam();
        }
        // One failed view undoes the whole start: the views are reset, the source is stopped, and
        // m_iFECSourcePlay is not set.
        if (pane.FEC_Play(handle, &record, m_iPlaceType, ViewCode(pane.GetFECViewType(), m_iFECWndMode)) != 0) {
            ResetFECSubViews();
            source.Stop();
            return -1;
        }
    }
    // Set only once the views have started, since CanSteerViews takes it as the sign of a running
    // play.
    m_iFECSourcePlay = handle;
    const int mode = m_iFECWndMode;
    const int handles = mode >= 0 && mode < FEC_WND_MODES ? kModes[mode].sourceHandles : 0;
    // Mode 4 shows three panes and hands the source to four, 0 to 3. An invalid mode hands it to
    // none.
    for (int i = 0; i < handles; ++i)
        m_playWnd[i].SetSourcePort(handle);
    // Modes 18 and 19 have equal table rows; this call sets them apart.
    if (mode == 19)
        m_playWnd[0].FEC_SetCorrectEffect(0x100, 0);
    return 0;
}

void CMainWindow::ResetFECSubViews()
{
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        if (i != m_iFECSrcWnd)
            m_playWnd[i].ResetPlayState();
}

long CMainWindow::StopFEC(int index)
{
    if (!IsValidWndIndex(m_iFECSrcWnd))
        return -1;
    // Sent before the source is stopped, so that its drawing or boxes are switched off first.
    OnFishEyePaneEvent(CPlayWindow::PANE_EVENT_FEC_MARK_END, m_iFECSrcWnd);
    const long result = m_playWnd[m_iFECSrcWnd].Stop();
    ResetFECSubViews();
    m_iFECSourcePlay = -1;
    for (int i = 0; i < FEC_MAX_PANES; ++i) {
        CPlayWindow& pane = m_playWnd[i];
        pane.StopFECScan();
        pane.StopFECCruise();
        pane.SetFECScanRunning(0);
        pane.SetFECCruiseRunning(0);
    }
    CPlayWindow& pane = m_playWnd[index];
    pane.SetBoxSource(0);
    pane.SetShowBoxes(0);
    pane.SetBoxLinked(0);
    return result;
}

// ---- pane events 7 to 15 --------------------------------------------------------------

void CMainWindow::OnFishEyePaneEvent(WPARAM code, LPARAM value)
{
    // Correction type 0 keeps the boxes on the source pane; otherwise GetSelFECWnd names their
    // pane. The pointers are null for indexes out of range, so each case tests the ones it uses.
    const bool boxMode = m_iCorrectionType == 0;
    CPlayWindow* source = IsValidWndIndex(m_iFECSrcWnd) ? &m_playWnd[m_iFECSrcWnd] : nullptr;
    const int selFEC = boxMode ? m_iFECSrcWnd : GetSelFECWnd();
    CPlayWindow* boxPane = IsValidWndIndex(selFEC) ? &m_playWnd[selFEC] : nullptr;
    CPlayWindow* selected = IsValidWndIndex(m_iSelectWnd) ? &m_playWnd[m_iSelectWnd] : nullptr;
    switch (code) {
    case CPlayWindow::PANE_EVENT_FEC_MARK_END:
    case CPlayWindow::PANE_EVENT_FEC_VIEW_CHANGED: {
        const bool ended = code == CPlayWindow::PANE_EVENT_FEC_MARK_END;
        if (!source)
            break;
        // The two events share a body and differ only in what they switch: the end sends draw type
        // 0 or hides the boxes, a changed view sends -1 or shows them.
        if (m_iCorrectionType == 1)
            source->FEC_SetDrawType(ended ? 0 : -1);
        else if (boxMode)
            source->SetShowBoxes(ended ? 0 : 1);
        break;
    }
    case CPlayWindow::PANE_EVENT_FEC_BOXES_CHANGED: {
        const int mode = m_iFECWndMode;
        // The counts match the panes that follow a box in the modes named here; the other modes
        // give 0, so the loop does nothing. Correction type 0 overrides the count with nine.
        int count = mode == 4                                ? 2
                    : (mode == 5 || mode == 6 || mode == 13) ? 3
                    : (mode == 8 || mode == 9 || mode == 14) ? 8
                                                             : 0;
        if (boxMode)
            count = 9;
        if (boxPane)
            for (int id = 1; id <= count; ++id)
                boxPane->ShowFishBox(id);
        break;
    }
    case CPlayWindow::PANE_EVENT_FEC_SELECT_BOX:
        if (boxMode && source)
            source->SelectFishBox(int(value));
        break;
    case CPlayWindow::PANE_EVENT_FEC_MARK_CURRENT:
        // Marks the selected view and clears the other marks, but only if that view follows a box;
        // otherwise the marks stay as they are.
        if (selected && selected->GetFECViewType() == 0 && selected->GetFishBoxId() > 0)
            for (int i = 0; i < FEC_MAX_PANES; ++i)
                m_playWnd[i].SetSubViewMark(i == m_iSelectWnd ? 1 : 0);
        break;
    case CPlayWindow::PANE_EVENT_FEC_SELECT_CURRENT:
        if (boxMode && source && selected)
            source->SelectFishBox(selected->GetFishBoxId());
        break;
    case CPlayWindow::PANE_EVENT_FEC_VIEW_STARTED:
        for (int i = 0; i < FEC_MAX_PANES; ++i)
            if (m_playWnd[i].GetFECViewType() == 0 && m_playWnd[i].GetFishBoxId() > 0)
                m_playWnd[i].SetSubViewMark(1);
        break;
    case CPlayWindow::PANE_EVENT_FEC_SYNC_BOX:
        if (boxPane)
            boxPane->SyncCurFishBoxPos();
        break;
    default: break;
    }
}

void CMainWindow::OnFishPtzData(const TN_FISH_DATA* record)
{
    // Two 32-bit positions, read by their offsets in the device's data.
    const int32_t kPositionBytes = 8;
    if (!record || record->words[2] != kPositionBytes || record->words[3] == 0)
        return;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(intptr_t(record->words[3]));
    float x, y;
    std::memcpy(&x, data, sizeof x);
    std::memcpy(&y, data + sizeof x, sizeof y);
    int box;
    // The record's first word is not the box number itself: in state 0 a word of 3 means box 1, in
    // states 1 and 2 a word of 2 does. In another state the position is ignored.
    if (m_iFECState == 0)
        box = record->words[0] - 2;
    else if (m_iFECState == 1 || m_iFECState == 2)
        box = record->words[0] - 1;
    else
        return;
    if (box >= 1 && box <= 8)
        SetFECBoxPos(box, x, y, 0.0f);
}

// ---- commands on the selected view ---------------------------------------------------

float CMainWindow::GetFECSpeedStep(int kind, int speed)
{
    if (speed < 1 || speed > 7)
        return 0.0f;
    const float s = float(speed);
    // Kind 0 serves the scan, 1 the zoom, 2 the move of a box view and 3 the wide scan in FECPTZ.
    // At speed 4 they give 0.006, 0.025, about 0.0019 and 0.021; the zoom step is the same at each
    // speed.
    switch (kind) {
    case 0: return 0.001f * s + 0.002f;
    case 1: return 0.025f;
    case 2: return float((0.001 * s + 0.002) * 0.31545741324921134);
    case 3: return 0.004f * s + 0.005f;
    default: return 0.0f;
    }
}

// Callers rely on this before they index m_playWnd with m_iSelectWnd.
bool CMainWindow::CanSteerViews() const
{
    return m_iCorrectionType == 1 && m_iFECSourcePlay >= 0 && IsValidWndIndex(m_iSelectWnd);
}

// Null when the selected pane shows a special view or has no box from 1 to 9, so a non-null result
// can be steered by its box.
CPlayWindow* CMainWindow::SelectedBoxFollower()
{
    if (!IsValidWndIndex(m_iSelectWnd))
        return nullptr;
    CPlayWindow& pane = m_playWnd[m_iSelectWnd];
    return pane.GetFECViewType() == 0 && IsBoxId(pane.GetFishBoxId()) ? &pane : nullptr;
}

// Expects a valid m_iSelectWnd, which its callers have tested. A linked view is marked as the
// current one first; the view-changed event then switches the source's drawing.
void CMainWindow::MarkViewMoved()
{
    if (m_playWnd[m_iSelectWnd].IsBoxLinked())
        OnFishEyePaneEvent(CPlayWindow::PANE_EVENT_FEC_MARK_CURRENT, m_iSelectWnd);
    OnFishEyePaneEvent(CPlayWindow::PANE_EVENT_FEC_VIEW_CHANGED, m_iSelectWnd);
}

bool CMainWindow::FEC_SetPreset(const char* xml)
{
    if (!CanSteerViews())
        return false;
    if (!xml || !*xml) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return false;
    }
    CPlayWindow& selected = m_playWnd[m_iSelectWnd];
    const int pane = GetSelFECWnd();
    if (selected.GetFECViewType() != 0 || selected.GetPlayID() < 0 || !IsValidWndIndex(pane))
        return false;
    // A running scan or cruise would move the view away again. Both are stopped before the
    // document is read, so a bad document ends them too.
    StopFECScan();
    StopFECCruise();
    XMLNode doc;
    if (!ParseFishDocument(xml, doc))
        return false;
    const XMLNode preset = doc.getChildNode("FishEyePreset");
    TN_FEC_PARAM record = {};
    if (!ReadFishNumber(preset, "xPoint", record.ptzX) || !ReadFishNumber(preset, "yPoint", record.ptzY) ||
        !ReadFishNumber(preset, "zPoint", record.zoom) || !IsFraction(record.ptzX) || !IsFraction(record.ptzY) ||
        !IsFraction(record.zoom))
        return false;
    record.mask = TN_FEC_PTZ | TN_FEC_ZOOM;
    if (m_playWnd[pane].UpDateFECParam(selected.GetPlayID(), &record) != 0)
        return false;
    SetFECBoxPos(selected.GetFishBoxId(), record.ptzX, record.ptzY, record.zoom);
    MarkViewMoved();
    return true;
}

std::string CMainWindow::FEC_GetPreset()
{
    if (!CanSteerViews())
        return std::string();
    CPlayWindow* selected = SelectedBoxFollower();
    if (!selected)
        return std::string();
    TN_FEC_PARAM record = {};
    // A failed query may have filled part of the record, so it is zeroed again; the document then
    // reads 0 for all three values.
    if (Dso().FEC_GetParam(m_iFECSourcePlay, selected->GetPlayID(), &record) != 0)
        record = TN_FEC_PARAM();
    XMLNode doc = XMLNode::createDeclaration(true);
    XMLNode preset = doc.addChild("FishEyePreset");
    AddFishNumber(preset, "xPoint", record.ptzX);
    AddFishNumber(preset, "yPoint", record.ptzY);
    AddFishNumber(preset, "zPoint", record.zoom);
    return doc.createXMLString();
}

long CMainWindow::FECPTZ(long direction, long speed)
{
    const int pane = GetSelFECWnd();
    if (!CanSteerViews() || !IsValidWndIndex(pane))
        return -1;
    CPlayWindow& selected = m_playWnd[m_iSelectWnd];
    // In these modes the view is shifted by its wide-scan value instead of by moving a box, and
    // only directions 2 and 3 apply.
    if (m_iFECWndMode == 3 || (m_iFECWndMode == 1 && m_iPlaceType != 1)) {
        if (direction != 2 && direction != 3)
            return -1;
        // The step is added to the value the view has now, so that is fetched first. The mask is
        // then set to the wide scan alone, so the other fetched fields are not marked as changes.
        // At speed 4, direction 3 lowers the value by 0.021.
        TN_FEC_PARAM record = {};
        if (m_playWnd[pane].GetFECParam(selected.GetPlayID(), &record) != 0)
            return -1;
        const float step = GetFECSpeedStep(3, SpeedMagnitude(speed));
        record.mask = TN_FEC_WIDE_SCAN;
        record.wideScan += direction == 3 ? -step : step;
        return m_playWnd[pane].UpDateFECParam(selected.GetPlayID(), &record);
    }
    if (selected.GetFECViewType() != 0)
        return -1;
    const int box = selected.GetFishBoxId();
    float current[2];
    GetFECViewPos(box, current);
    const long result = m_playWnd[pane].FECPTZ(box, selected.GetPlayID(), int(direction),
                                               GetFECSpeedStep(2, SpeedMagnitude(speed)), current);
    if (result == 0)
        MarkViewMoved();
    return result;
}

long CMainWindow::FECZoom(long step)
{
    if (m_iFECSourcePlay < 0)
        return -1;
    CPlayWindow* selected = SelectedBoxFollower();
    if (!selected)
        return -1;
    // The sign of step is the direction, and any size from 1 to 7 gives the same 0.025; 0 and
    // larger sizes give a zoom step of 0.
    const float size = GetFECSpeedStep(1, SpeedMagnitude(step));
    const long result = selected->FECZoom(step < 0 ? -size : size);
    if (result == 0 && selected->IsBoxLinked())
        MarkViewMoved();
    return result;
}

long CMainWindow::StartFECScan(long speed)
{
    const int pane = GetSelFECWnd();
    if (!CanSteerViews() || !IsValidWndIndex(pane))
        return -1;
    CPlayWindow& selected = m_playWnd[m_iSelectWnd];
    if (selected.GetFECViewType() != 0) {
        StopFECScan();
        return -1;
    }
    // Scan and cruise exclude each other, so the cruise is stopped before the scan starts.
    StopFECCruise();
    if (selected.IsFECScanRunning())
        return -1;
    // Only one view scans at a time. One stop is enough, since StopFECScan clears the flag on each
    // fish-eye pane.
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        if (m_playWnd[i].IsFECScanRunning()) {
            StopFECScan();
            break;
        }
    const int box = selected.GetFishBoxId();
    if (!IsBoxId(box) || selected.GetPlayID() < 0)
        return -1;
    float current[2];
    GetFECViewPos(box, current);
    // The library takes the step's float bits as its 32-bit scan value.
    const float step = GetFECSpeedStep(0, SpeedMagnitude(speed));
    // memcpy keeps the bit pattern; a cast would turn a step such as 0.006 into 0.
    int32_t stepBits;
    std::memcpy(&stepBits, &step, sizeof stepBits);
    const long result = m_playWnd[pane].StartFECScan(selected.GetPlayID(), box, current[0], current[1], stepBits);
    selected.SetFECScanRunning(result == 0);
    return result;
}

long CMainWindow::StopFECScan()
{
    const int pane = GetSelFECWnd();
    const int mode = m_iFECWndMode;
    // These four modes show a single pane with a special view and no box to scan, so the stop is
    // refused.
    if (!CanSteerViews() || !IsValidWndIndex(pane) || mode == 0 || mode == 1 || mode == 11 || mode == 12)
        return -1;
    m_playWnd[pane].StopFECScan();
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        m_playWnd[i].SetFECScanRunning(0);
    return 0;
}

long CMainWindow::StartFECCruise(const char* xml)
{
    const int pane = GetSelFECWnd();
    if (!CanSteerViews() || !IsValidWndIndex(pane))
        return -1;
    CPlayWindow& selected = m_playWnd[m_iSelectWnd];
    if (selected.GetFECViewType() != 0) {
        StopFECCruise();
        return -1;
    }
    const int box = selected.GetFishBoxId();
    if (!IsBoxId(box) || selected.GetPlayID() < 0)
        return -1;
    // Comes after the box and play tests, so a start refused by them leaves a running scan alone.
    // StartFECScan does it the other way round and stops the cruise before those tests.
    StopFECScan();
    if (selected.IsFECCruiseRunning())
        return -1;
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        if (m_playWnd[i].IsFECCruiseRunning()) {
            StopFECCruise();
            break;
        }
    const long result = m_playWnd[pane].StartFECCruise(selected.GetPlayID(), box, xml);
    selected.SetFECCruiseRunning(result == 0);
    return result;
}

long CMainWindow::StopFECCruise()
{
    const int pane = GetSelFECWnd();
    const int mode = m_iFECWndMode;
    if (!CanSteerViews() || !IsValidWndIndex(pane) || mode == 0 || mode == 1)
        return -1;
    m_playWnd[pane].StopFECCruise();
    for (int i = 0; i < FEC_MAX_PANES; ++i)
        m_playWnd[i].SetFECCruiseRunning(0);
    return 0;
}

// ---- the super-resolution view ------------------------------------------------------

float CMainWindow::GetSRSpeedStep(int kind, int speed)
{
    if (speed < 1 || speed > 7)
        return 0.0f;
    const float s = float(speed);
    switch (kind) {
    case 0: return 0.001f * s + 0.004f;
    case 1: return 0.005f * s + 0.0025f;
    case 2: return 0.00065f * s;
    default: return 0.0f;
    }
}

long CMainWindow::SR_Init(int index, long value)
{
    CPlayWindow* pane = ValidWnd(index);
    return pane ? pane->SRInit(int(value)) : -1;
}

long CMainWindow::SR_PTZ(int index, long direction, long speed)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane)
        return -1;
    const float s = GetSRSpeedStep(2, SpeedMagnitude(speed));
    float step[2] = {0.0f, 0.0f};
    // Directions 0 and 1 change the second component, 2 and 3 the first; direction 0 at speed 4
    // gives 0 and -0.0026. Another direction sends a step of zero instead of failing.
    switch (direction) {
    case 0: step[1] = -s; break;
    case 1: step[1] = s; break;
    case 2: step[0] = -s; break;
    case 3: step[0] = s; break;
    default: break;
    }
    return pane->SRRotate(step);
}

long CMainWindow::SR_Zoom(int index, long direction, long speed)
{
    CPlayWindow* pane = ValidWnd(index);
    if (!pane || (direction != 0 && direction != 1))
        return -1;
    const float s = GetSRSpeedStep(1, SpeedMagnitude(speed));
    return pane->SRZoom(direction == 1 ? s : -s);
}

// ---- the fish-eye listener ----------------------------------------------------------

long CMainWindow::StartFishListener(const char* url, const char* second, const char* third)
{
    if (!url || !*url) {
        SetPluginLastError(PLUGIN_ERR_ARGUMENT);
        return -1;
    }
    // One listener at a time: a second start would overwrite the handle needed to stop the first.
    if (m_iFishListenerHandle >= 0) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    m_iFishListenerHandle = Dso().StartFishListener(url, second, third);
    // Each negative handle is stored as -1, so the field has one value for no listener.
    if (m_iFishListenerHandle < 0) {
        m_iFishListenerHandle = -1;
        return -1;
    }
    return 0;
}

long CMainWindow::StopFishListener()
{
    if (m_iFishListenerHandle < 0) {
        SetPluginLastError(PLUGIN_ERR_STATE);
        return -1;
    }
    StopHandle(m_iFishListenerHandle, &CTravenetDso::StopFishListener);
    return 0;
}
