// Fish-eye correction through the main window under Wine, on the stand-in
// streaming library: which panes each window mode shows and where, which view
// each plays (the stand-in's records and the pixels of its frames), the boxes
// steered by real mouse messages with the reports they give the page, and the
// commands on the selected view.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LastError.h"
#include "PluginManager.h"
#include "RoutedMessages.h"
#include "StandinMainWindowTest.h"
#include "TravenetStub.h"
#include "TravenetStubFisheye.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"
#include "test_paths.h"

namespace {

// The expected rectangles in the layout tests follow from this size. A column of a three by three
// grid is 640 / 3 = 213 pixels wide after integer division, so such a grid ends at 639 and not at
// 640.
const int kWidth = 640, kHeight = 480;
const char kUrl[] = "rtsp://127.0.0.1/fisheye";
// A macro rather than a constant, because the compiler joins it to the string literal written
// after it only if both are literals.
#define XML_DECLARATION "<?xml version=\"1.0\" encoding=\"utf-8\"?>"

// The fish-eye PTZ reports, the selected pane's reports and the zoom tool's documents.
struct Reports {
    // Each list keeps its texts in order of arrival, so index 0 is the first report since the test
    // began or since the test cleared the list.
    std::vector<std::string> fish, selected, zoom;
};

// Runs as the main window's message callback. `user` must be the address of a Reports that
// outlives the registration; message types other than the three handled here are dropped.
void CollectFishReports(WND_MSG_INFO* info, void* user)
{
    Reports& reports = *static_cast<Reports*>(user);
    if (info->iMsgType == MSG_FISH_PTZ_INFO)
        reports.fish.push_back(info->Text());
    else if (info->iMsgType == MSG_SELWND_INFO)
        reports.selected.push_back(info->Text());
    else if (info->iMsgType == MSG_3DZOOM_INFO)
        reports.zoom.push_back(info->Text());
}

// Each box is an id, x, y and, if a fourth entry is given, a zoom. The texts go into the document
// unconverted, so a test can write values outside the valid range. A box needs at least three
// entries, because the first three are read without a check.
std::string BoxList(const std::vector<std::vector<const char*>>& boxes)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FishBoxList>";
    for (const auto& b : boxes)
        xml += std::string("<PointPos><id>") + b[0] + "</id><xPoint>" + b[1] + "</xPoint><yPoint>" + b[2] +
               "</yPoint>" + (b.size() > 3 ? std::string("<zPoint>") + b[3] + "</zPoint>" : std::string()) +
               "</PointPos>";
    return xml + "</FishBoxList>";
}

float Number(const XMLNode& parent, const char* name)
{
    const char* text = parent.getChildNode(name).getText();
    // A missing element has no text and gives -999, which is outside the values the tests expect,
    // so an absent element fails the comparison. Text that isn't a number reads as 0, as atof
    // defines it.
    return text ? float(std::atof(text)) : -999.0f;
}

// Holds one main window of 640 by 480 with the reports it sends. The helpers read a view twice
// over: its parameters through TNS_FecView and its picture through the pixels of the last frame. A
// test normally calls FishEyeLayout first, then Play on pane 0, then steers panes and compares the
// view before and after.
class MainWindowFisheyeTest : public StandinMainWindowTest {
protected:
    MainWindowFisheyeTest() : StandinMainWindowTest(kWidth, kHeight, 1) {}

    void SetUp() override
    {
        StandinMainWindowTest::SetUp();
        // A failed ASSERT in the base class returns only from the base SetUp, so this stops the
        // rest from using a window that wasn't set up.
        if (HasFatalFailure())
            return;
        // GetModuleHandleA finds a library that is already loaded and doesn't load it, so this has
        // to come after the base SetUp. The same library instance then serves both the window and
        // these inspection functions.
        HMODULE module = GetModuleHandleA("Travenet.dll");
        fecView = reinterpret_cast<PFN_TNS_FecView>(reinterpret_cast<void*>(GetProcAddress(module, "TNS_FecView")));
        fecColour = reinterpret_cast<PFN_TNS_FecViewColour>(
            reinterpret_cast<void*>(GetProcAddress(module, "TNS_FecViewColour")));
        ASSERT_TRUE(fecView && fecColour);
        // `reports` is a member of the fixture, so its address stays valid through TearDown, where
        // stopping panes may still send messages.
        host.main.SetWindowMsgCallback(CollectFishReports, &reports);
        // The starting mode for the tests here; the super-resolution test sets 0 itself before its
        // play.
        host.main.SetPlayModeType(7);
    }
    void TearDown() override
    {
        // Pane 0 is stopped while the correction is still on, since in a fish-eye layout that one
        // stop ends the source and its views. Only then is the correction switched off, and the
        // loop afterwards stops whatever single panes remain. Results are ignored because many of
        // the panes have no play.
        host.main.Stop(0);
        host.main.SetCorrectionType(-1);
        for (int i = 0; i < 64; ++i)
            host.main.Stop(i);
        StandinMainWindowTest::TearDown();
    }

    // Empties the message queue and returns without waiting for more. Timer messages are delivered
    // here too, so a scan, a cruise or a delayed report makes progress only while something pumps.
    void Pump()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    // Pumps messages while the stand-in draws, until `done` or ten seconds passed.
    bool WaitFor(const std::function<bool()>& done)
    {
        // The difference of two unsigned tick counts stays right when the counter wraps round to
        // 0.
        const DWORD start = GetTickCount();
        for (;;) {
            Pump();
            // Checked after pumping and before the time limit, so the condition is evaluated at
            // least once and a condition that already holds returns without a wait.
            if (done())
                return true;
            if (GetTickCount() - start > 10000)
                return false;
            stub.WaitIdle(1, 100);
        }
    }

    // The index isn't checked; callers pass indexes within the window's pane array.
    CPlayWindow& Pane(int i) { return host.main.m_playWnd[i]; }
    // Reads the parameters the library holds for the pane's play, and the view's code if `code` is
    // given. The check is an EXPECT because a fatal gtest assertion can't be used in a function
    // that returns a value; on failure the caller gets what is in the zeroed structure.
    TN_FEC_PARAM ViewOf(int pane, int32_t* code = nullptr)
    {
        TN_FEC_PARAM p = {};
        EXPECT_EQ(0, fecView(Pane(pane).GetPlayID(), &p, nullptr, code)) << "pane " << pane;
        return p;
    }
    // The pixel at a fraction of the pane's last frame.
    COLORREF PixelOf(int pane, float x, float y)
    {
        // Frame coordinates start at 0, so only the size of the video rectangle matters and not
        // its position in the pane. The product is truncated: 0.5 of a width of 320 is column 160.
        // Fractions must stay below 1, as 1 would be the column after the last.
        const RECT v = Pane(pane).GetVideoRect();
        return stub.FramePixel(Pane(pane).GetPlayID(), int(float(v.right - v.left) * x),
                               int(float(v.bottom - v.top) * y));
    }
    // The correction type is set first because ArrangeFECWindow makes no fish-eye layout without
    // it. A null `boxes` leaves the views at the mode's own boxes.
    void FishEyeLayout(int mode, const char* boxes = nullptr)
    {
        host.main.SetCorrectionType(1);
        host.main.SetPlaceType(0);
        host.main.ArrangeFECWindow(mode, boxes);
    }
    // Sends a mouse message to the pane at a point of its video rectangle.
    void Mouse(int pane, UINT message, int x, int y)
    {
        // Button and move messages carry client coordinates, so the corner of the video rectangle
        // is added to the given point.
        const RECT v = Pane(pane).GetVideoRect();
        // Windows reports the buttons as they are after the event: held for the press and the
        // moves of a drag, no longer held for the release.
        const WPARAM keys = message == WM_LBUTTONUP ? 0 : MK_LBUTTON;
        // SendMessageA returns after the window procedure has handled the message, so a test can
        // check the result at once. The pump afterwards delivers what the handler posted.
        SendMessageA(host.PaneHwnd(pane), message, keys, MAKELPARAM(v.left + x, v.top + y));
        Pump();
    }
    // Lines of the stand-in's journal that start with `prefix`.
    size_t JournalCount(const char* prefix) const
    {
        // The first call, without a buffer, gives the length of the text; the extra byte holds the
        // terminating zero.
        std::vector<char> text(size_t(stub.Journal(nullptr, 0)) + 1);
        stub.Journal(text.data(), int32_t(text.size()));
        size_t count = 0;
        // Steps from line to line by the newline that ends each one. Prefixes are given with their
        // opening bracket, so a function's name doesn't also count longer names that begin with
        // it.
        for (const char* at = text.data(); *at; at = std::strchr(at, '\n') + 1)
            count += std::strncmp(at, prefix, std::strlen(prefix)) == 0;
        return count;
    }
    // `at` throws when fewer reports have arrived, which gtest records as a failure of the test.
    XMLNode Report(size_t i) const
    {
        return XMLNode::parseString(reports.fish.at(i).c_str()).getChildNode("FishPtzInfo");
    }
    // The selected pane's report for `pane`, as the page gets it.
    XMLNode SelectReport(int pane)
    {
        // Selecting the pane is what makes the window send the report, so the newest entry is the
        // one for `pane`.
        host.main.SelectWnd(pane);
        return XMLNode::parseString(reports.selected.back().c_str()).getChildNode("RealPlayInfo");
    }

    // Both point into Travenet.dll and are set in SetUp, which fails the test if either is
    // missing.
    PFN_TNS_FecView fecView = nullptr;
    PFN_TNS_FecViewColour fecColour = nullptr;
    Reports reports;
};

// ---- window modes ---------------------------------------------------------------

TEST_F(MainWindowFisheyeTest, EveryWindowModeShowsItsPanesAndPlaysTheirViews)
{
    // In a row with `special` -1 every shown pane follows a box, and `type` and `code` aren't
    // used. Mode 6, for example, shows four panes: pane 1 has type 2 and code 0x300, while panes
    // 0, 2 and 3 follow boxes 1, 2 and 3 with code 0x100. `source` is the pane that plays the
    // uncorrected stream; it lies past the shown ones and stays hidden.
    struct Mode {
        int mode, panes, source;
        int special, type, code; // the pane with a view of its own; the others follow boxes
    } modes[] = {
        {0, 1, 1, 0, 5, 0x000},  {1, 1, 1, 0, 2, 0x300},  {2, 1, 1, -1, 0, 0},     {3, 1, 1, 0, 1, 0x200},
        {4, 3, 3, 0, 2, 0x300},  {5, 4, 4, 0, 5, 0x000},  {6, 4, 4, 1, 2, 0x300},  {7, 4, 4, -1, 0, 0},
        {8, 9, 9, 4, 5, 0x000},  {9, 9, 9, 4, 2, 0x300},  {10, 9, 9, -1, 0, 0},    {11, 1, 1, 0, 5, 0x100},
        {12, 1, 1, 0, 4, 0x400}, {13, 4, 4, 1, 4, 0x400}, {14, 9, 9, 4, 4, 0x400}, {15, 2, 2, -1, 0, 0},
        {16, 2, 3, 1, 2, 0x300}, {17, 7, 7, 6, 2, 0x300}, {18, 1, 1, 0, 6, 0x500}, {19, 1, 1, 0, 6, 0x500},
        {20, 1, 1, 0, 7, 0x600}, {21, 1, 1, 0, 8, 0x800},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE("mode " + std::to_string(m.mode));
        FishEyeLayout(m.mode);
        // Clears what earlier modes left, so that the journal counts below belong to this mode's
        // play alone.
        stub.Reset();
        ASSERT_EQ(m.panes, host.main.m_iSplitNum);
        EXPECT_EQ(m.source, host.main.m_iFECSrcWnd);
        EXPECT_EQ(3, Pane(m.source).GetFECViewType());
        // Twelve reaches past the largest layout of nine panes, so the hidden source at index 9 is
        // checked as well.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(i < m.panes, host.IsPaneVisible(i)) << "pane " << i;
        // One play on pane 0 starts the source and the views of all shown panes.
        ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
        EXPECT_GE(Pane(m.source).GetPlayID(), 0);
        // One call for each shown pane and none for the source, which has a play of its own but no
        // corrected view.
        EXPECT_EQ(size_t(m.panes), JournalCount("FEC_Play("));
        EXPECT_EQ(size_t(m.panes), JournalCount("FECRigisterDrawFun("));
        int box = 0;
        for (int i = 0; i < m.panes; ++i) {
            SCOPED_TRACE("pane " + std::to_string(i));
            const bool follows = i != m.special;
            EXPECT_EQ(follows ? 0 : m.type, Pane(i).GetFECViewType());
            // Box numbers start at 1 and go up in pane order, skipping the special pane. EXPECT_EQ
            // evaluates its arguments once, so the increment counts each following pane once.
            EXPECT_EQ(follows ? ++box : -1, Pane(i).GetFishBoxId());
            // Starts at a value no view has, so a call that leaves it unset fails the comparison.
            int32_t code = -1;
            ViewOf(i, &code);
            EXPECT_EQ(follows ? 0x100 : m.code, code);
        }
        // Each shown pane shows its own view's picture.
        ASSERT_TRUE(WaitFor([&] {
            // Frames arrive some time after the play starts, hence the wait. The point near the
            // lower right corner must have the colour the library gives for exactly this pane's
            // view, which tells a swapped view from the right one.
            for (int i = 0; i < m.panes; ++i)
                if (PixelOf(i, 0.95f, 0.95f) != fecColour(Pane(i).GetPlayID()))
                    return false;
            return true;
        }));
        // Stopping pane 0 ends the whole group. The loop runs one index past the shown panes,
        // which takes in the hidden source wherever its index equals the number of panes.
        ASSERT_EQ(0, host.main.Stop(0));
        for (int i = 0; i <= m.panes; ++i)
            EXPECT_LT(Pane(i).GetPlayID(), 0) << "pane " << i;
    }
}

TEST_F(MainWindowFisheyeTest, LayoutsPlaceThePanesInTheirCells)
{
    // Worked out from the 640 by 480 client area. Mode 8 is a three by three grid of 213 by 160
    // cells, so pane 4 in the middle is (213, 160, 426, 320). In mode 7 the hidden source takes
    // the next cell of a two-column grid, below the visible area at 480 to 720.
    struct Cell {
        int mode, pane;
        RECT rect;
    } cells[] = {
        {0, 0, {0, 0, 640, 480}},     {4, 0, {0, 0, 640, 240}},     {4, 1, {0, 240, 320, 480}},
        {4, 2, {320, 240, 640, 480}}, {7, 3, {320, 240, 640, 480}}, {7, 4, {0, 480, 320, 720}}, // the hidden source
        {8, 4, {213, 160, 426, 320}}, {8, 8, {426, 320, 639, 480}}, {15, 1, {320, 0, 640, 480}},
        {16, 0, {0, 0, 640, 320}},    {16, 1, {0, 320, 640, 480}},  {17, 6, {0, 320, 639, 480}},
        {17, 2, {426, 0, 639, 160}},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " pane " + std::to_string(c.pane));
        FishEyeLayout(c.mode);
        const RECT r = host.PaneRect(c.pane);
        EXPECT_EQ(c.rect.left, r.left);
        EXPECT_EQ(c.rect.top, r.top);
        EXPECT_EQ(c.rect.right, r.right);
        EXPECT_EQ(c.rect.bottom, r.bottom);
    }
    // A resize lays the fish-eye panes out again.
    FishEyeLayout(4);
    // No call to ArrangeFECWindow follows, so the resize itself must place the panes. Pane 2 of
    // mode 4 is the lower right quarter: 400 / 2 = 200 and 300 / 2 = 150.
    host.Resize(400, 300);
    const RECT r = host.PaneRect(2);
    EXPECT_EQ(200, r.left);
    EXPECT_EQ(150, r.top);
    EXPECT_EQ(400, r.right);
    EXPECT_EQ(300, r.bottom);
}

TEST_F(MainWindowFisheyeTest, ArrangingWithoutCorrectionOnlyLeavesTheCustomLayout)
{
    // Neither -1 nor 0 corrects in the plug-in. Mode 8 would give nine panes, so a split number
    // still at 1 shows that no layout was made, while the custom layout flag is cleared all the
    // same.
    for (int type : {-1, 0}) {
        host.main.SetCorrectionType(type);
        host.main.m_bCustomLayout = 1;
        host.main.ArrangeFECWindow(8, nullptr);
        EXPECT_EQ(0, host.main.m_bCustomLayout);
        EXPECT_EQ(1, host.main.m_iSplitNum);
    }
}

// ---- boxes ------------------------------------------------------------------------

TEST_F(MainWindowFisheyeTest, ViewsStartAtTheBoxesOfTheLayout)
{
    FishEyeLayout(4); // no document: the mode's own boxes, zoom -0.05
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    TN_FEC_PARAM first = ViewOf(1);
    // The frame bit is masked out because the comparison concerns only which of position and zoom
    // were sent.
    EXPECT_EQ(TN_FEC_PTZ, first.mask & ~TN_FEC_FRAME); // a zoom of -0.05 sends the position alone
    EXPECT_FLOAT_EQ(0.25f, first.ptzX);
    EXPECT_FLOAT_EQ(0.5f, first.ptzY);
    EXPECT_FLOAT_EQ(0.75f, ViewOf(2).ptzX);
    // The views take their starting position when a play begins, so the first play ends before the
    // new boxes are given.
    host.main.Stop(0);

    // The document has nine boxes although mode 4 shows views for two. Box 1 differs from the
    // rest, so a view that starts at another box is noticed.
    std::vector<std::vector<const char*>> nine;
    const char* ids[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (const char* id : ids)
        nine.push_back({id, "0.4", "0.3", "0.2"});
    nine[0] = {"1", "0.6", "0.7", "0.3"};
    FishEyeLayout(4, BoxList(nine).c_str());
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    first = ViewOf(1);
    // A zoom of 0.3 is sent together with the position, unlike the -0.05 of the mode's own boxes.
    EXPECT_EQ(TN_FEC_PTZ | TN_FEC_ZOOM, first.mask & ~TN_FEC_FRAME);
    EXPECT_FLOAT_EQ(0.6f, first.ptzX);
    EXPECT_FLOAT_EQ(0.3f, first.zoom);
    const XMLNode list = XMLNode::parseString(host.main.FECGetBoxPosList().c_str()).getChildNode("FishBoxList");
    // All nine boxes are kept and given back in order, including those without a view in this
    // layout: entry 0 is box 1 and entry 8 is box 9.
    ASSERT_EQ(9, list.nChildNode("PointPos"));
    EXPECT_FLOAT_EQ(0.6f, Number(list.getChildNode("PointPos", 0), "xPoint"));
    EXPECT_FLOAT_EQ(0.2f, Number(list.getChildNode("PointPos", 8), "zPoint"));
}

TEST_F(MainWindowFisheyeTest, BoxDocumentsOutsideTheirRangesAreRefused)
{
    // Positions run from 0 to 1 with both ends allowed, as the last case shows. Only missing text
    // and broken XML set an error code; a document that parses but holds bad values returns -1 and
    // leaves the last error as it was.
    struct Case {
        const char* what;
        std::string xml;
        long result;
        int lastError;
    } cases[] = {
        {"no text", "", -1, PLUGIN_ERR_ARGUMENT},
        {"not XML", "<FishBoxList></PointPos>", -1, PLUGIN_ERR_XML_PARSE},
        {"no boxes", BoxList({}), -1, 0},
        {"negative id", BoxList({{"-1", "0.5", "0.5"}}), -1, 0},
        {"x beyond the picture", BoxList({{"1", "1.5", "0.5"}}), -1, 0},
        {"y below the picture", BoxList({{"1", "0.5", "-0.1"}}), -1, 0},
        {"a missing y",
         XML_DECLARATION "<FishBoxList><PointPos><id>1</id><xPoint>0.5</xPoint></PointPos></FishBoxList>", -1, 0},
        {"two good boxes", BoxList({{"1", "0.5", "0.5"}, {"2", "0", "1"}}), 0, 0},
    };
    host.main.SetCorrectionType(0);
    host.main.SetFishWndPty(0, 3, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each case, so an expected 0 means that this call set no error.
        SetPluginLastError(0);
        EXPECT_EQ(c.result, host.main.SetFishBoxListByXml(c.xml.c_str()));
        EXPECT_EQ(c.lastError, GetPluginLastError());
    }
    // Read after the whole table has run, whose last document was accepted with boxes 1 and 2.
    EXPECT_EQ(1, Pane(0).IsBoxSource());
    EXPECT_EQ(1, Pane(1).IsBoxLinked());
    // Box 1 was at 0.5 before this call, so reading 0 afterwards shows that it was cleared.
    host.main.ClearAllWndFishBoxInfo();
    float pos[2];
    Pane(0).GetFishBoxPos(1, pos);
    EXPECT_FLOAT_EQ(0.0f, pos[0]);

    // A nine-box document with an id past 9 falls back to the mode's boxes.
    std::vector<std::vector<const char*>> nine(9, {"1", "0.4", "0.3", "0.2"});
    // Only the ninth entry is out of range, yet the document is dropped as a whole: box 1 then
    // reads (0.5, 0.2) from mode 16 and not (0.4, 0.3).
    nine[8] = {"10", "0.4", "0.3", "0.2"};
    FishEyeLayout(16, BoxList(nine).c_str());
    const XMLNode list = XMLNode::parseString(host.main.FECGetBoxPosList().c_str()).getChildNode("FishBoxList");
    EXPECT_FLOAT_EQ(0.5f, Number(list.getChildNode("PointPos", 0), "xPoint"));
    EXPECT_FLOAT_EQ(0.2f, Number(list.getChildNode("PointPos", 0), "yPoint"));
}

TEST_F(MainWindowFisheyeTest, HostileIndexesAndModesTouchNothing)
{
    FishEyeLayout(4);
    // The valid modes run from 0 to 21, so -1 and 22 lie just outside. A refused mode leaves the
    // earlier layout in force.
    for (int mode : {-1, 22, INT_MAX, INT_MIN}) {
        host.main.ArrangeFECWindow(mode, nullptr);
        EXPECT_EQ(4, host.main.m_iFECWndMode);
        EXPECT_EQ(3, host.main.m_iSplitNum);
    }
    // Pane indexes end at 63. Type 3 would make a pane the source, so the source staying at 3
    // shows that none of these calls took effect.
    for (int pane : {-1, 64, INT_MAX})
        host.main.SetFishWndPty(pane, 3, 0);
    EXPECT_EQ(3, host.main.m_iFECSrcWnd);
    host.main.SetFishWndPty(5, 0, -4); // a box number must be positive
    EXPECT_EQ(-1, Pane(5).GetFECViewType());
    // Box number 1 would be accepted, so here it is the type that is refused. Pane 5 isn't used by
    // mode 4 and keeps -1, meaning no view.
    host.main.SetFishWndPty(5, 9, 1);
    EXPECT_EQ(-1, Pane(5).GetFECViewType());
}

// ---- boxes steered with the mouse (correction in the device) ----------------------

TEST_F(MainWindowFisheyeTest, DraggingABoxReportsEveryStepAndPaintsItThere)
{
    host.main.SetCorrectionType(0);
    host.main.SetFishWndPty(0, 3, 0); // the source picture with the boxes
    host.main.SetFishWndPty(1, 0, 1); // a view that follows box 1
    ASSERT_EQ(0, host.main.SetFishBoxListByXml(BoxList({{"1", "0.5", "0.5"}, {"2", "0.25", "0.25"}}).c_str()));
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(0);
    const RECT v = Pane(0).GetVideoRect();
    const int w = v.right - v.left, h = v.bottom - v.top;

    // The middle of the picture is where box 1 lies, so the press picks it. The press itself gives
    // no report: the three counted below come from two moves and the release.
    Mouse(0, WM_LBUTTONDOWN, w / 2, h / 2);
    EXPECT_EQ(1, Pane(0).IsShowBoxes()); // event 8 shows them
    Mouse(0, WM_MOUSEMOVE, w / 2 + 20, h / 2);
    Mouse(0, WM_MOUSEMOVE, w / 2 + 40, h / 2 + 10);
    Mouse(0, WM_LBUTTONUP, w / 2 + 40, h / 2 + 10);
    // Fatal, because the loop below reads three reports by index.
    ASSERT_EQ(3u, reports.fish.size());
    // The box moves by the mouse's distance as a fraction of the video size. With a video 640
    // wide, 20 pixels are 20 / 640 = 0.03125 and the box goes from 0.5 to 0.53125.
    struct Step {
        float posX, posY;
        int point;
    } steps[] = {
        {0.5f + 20.0f / float(w), 0.5f, 0},
        {0.5f + 40.0f / float(w), 0.5f + 10.0f / float(h), 1},
        {0.5f + 40.0f / float(w), 0.5f + 10.0f / float(h), 0}, // the release starts the point count again
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const XMLNode r = Report(i);
        EXPECT_FLOAT_EQ(1.0f, Number(r, "id"));
        EXPECT_FLOAT_EQ(3.0f, Number(r, "WndType"));
        EXPECT_FLOAT_EQ(0.0f, Number(r, "infoType"));
        EXPECT_NEAR(steps[i].posX, Number(r, "posX"), 1e-5);
        EXPECT_NEAR(steps[i].posY, Number(r, "posY"), 1e-5);
        // The sequence number belongs to the drag and stays the same over its steps, while the
        // point number counts within it.
        EXPECT_FLOAT_EQ(1.0f, Number(r, "tracSequence"));
        EXPECT_FLOAT_EQ(float(steps[i].point), Number(r, "pointSequence"));
    }
    EXPECT_NEAR(0.5f, Number(Report(2), "pos2X"), 1e-5); // the press point

    // The box is painted where it was dropped: translucent yellow over the
    // frame's blue 0x80, outside it the frame as it is. A frame painted during
    // the drag may still show the box a step back, over both points.
    const float x = steps[2].posX, y = steps[2].posY;
    ASSERT_TRUE(WaitFor([&] {
        // Looks 14 pixels from the box's centre, which is inside it, and 18 pixels to the left,
        // which is outside. Yellow has no blue, so painting it translucently lowers the blue from
        // 128 to about 102; the range allows for rounding.
        const COLORREF inside = PixelOf(0, x - 14.0f / float(w), y - 14.0f / float(h));
        return GetBValue(inside) >= 101 && GetBValue(inside) <= 104 &&
               GetBValue(PixelOf(0, x - 18.0f / float(w), y)) == 0x80;
    }));
    // The box has moved 40 pixels right and 10 down, so this point, once inside it, must show the
    // bare frame again.
    EXPECT_EQ(0x80, GetBValue(PixelOf(0, 0.5f - 14.0f / float(w), 0.5f - 14.0f / float(h)))); // where it was
}

TEST_F(MainWindowFisheyeTest, TheZoomRectangleToolTakesTheMouseFromTheBoxesWhileOn)
{
    host.main.SetCorrectionType(0);
    host.main.SetFishWndPty(0, 3, 0);
    ASSERT_EQ(0, host.main.SetFishBoxListByXml(BoxList({{"1", "0.5", "0.5"}}).c_str()));
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    // The boxes are switched on by hand, so their absence from the picture below is due to the
    // zoom tool and not to their being hidden.
    Pane(0).SetShowBoxes(1);
    ASSERT_EQ(0, host.main.EnableZoom(0, 1));
    const RECT v = Pane(0).GetVideoRect();
    const int w = v.right - v.left, h = v.bottom - v.top;
    const int32_t play = Pane(0).GetPlayID();
    const COLORREF red = RGB(255, 0, 0);

    // A drag over box 1 draws the tool's rectangle; the box is neither picked nor painted.
    reports.selected.clear();
    Mouse(0, WM_LBUTTONDOWN, w / 2, h / 2);
    EXPECT_EQ(1u, reports.selected.size()); // event 0 selects the pane
    Mouse(0, WM_MOUSEMOVE, w / 2 + 80, h / 2 + 60);
    // The rectangle runs from the press point to the mouse, 80 pixels right and 60 down. This
    // samples the middle of its left edge, and the next check the middle of its bottom edge.
    ASSERT_TRUE(WaitFor([&] { return stub.FramePixel(play, w / 2, h / 2 + 30) == red; }));
    EXPECT_EQ(red, stub.FramePixel(play, w / 2 + 40, h / 2 + 60));
    // Inside box 1 but up and left of the rectangle, so the plain frame colour shows that the box
    // isn't painted.
    EXPECT_EQ(0x80, GetBValue(PixelOf(0, 0.5f - 14.0f / float(w), 0.5f - 14.0f / float(h))));
    Mouse(0, WM_LBUTTONUP, w / 2 + 80, h / 2 + 60);
    EXPECT_EQ(1u, reports.zoom.size()); // its Set3DZoom document
    EXPECT_TRUE(reports.fish.empty());

    // Switched off, the boxes are painted and steered again.
    host.main.DisableZoom(0);
    ASSERT_TRUE(WaitFor([&] {
        const COLORREF inside = PixelOf(0, 0.5f - 14.0f / float(w), 0.5f - 14.0f / float(h));
        return GetBValue(inside) >= 101 && GetBValue(inside) <= 104;
    }));
    Mouse(0, WM_LBUTTONDOWN, w / 2, h / 2);
    Mouse(0, WM_MOUSEMOVE, w / 2 + 20, h / 2);
    Mouse(0, WM_LBUTTONUP, w / 2 + 20, h / 2);
    EXPECT_FALSE(reports.fish.empty());
    // Still the one document from the first drag: the second drag went to the box alone.
    EXPECT_EQ(1u, reports.zoom.size());
}

TEST_F(MainWindowFisheyeTest, AWheelTurnOnABoxViewSendsAZoomCommandAndItsEnd)
{
    host.main.SetCorrectionType(0);
    host.main.SetFishWndPty(0, 0, 2); // a view of box 2
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    // Wheel messages carry screen coordinates, unlike the button and move messages, so the point
    // is converted first.
    POINT screen = {10, 10};
    ClientToScreen(host.PaneHwnd(0), &screen);
    // The high word is the signed turn, where 120 is one notch; -120 stored in a WORD is read back
    // as a signed value.
    SendMessageA(host.PaneHwnd(0), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(screen.x, screen.y));
    // Nothing more is sent after the single turn, so the second report, which ends the zoom, comes
    // by itself while messages are pumped.
    ASSERT_TRUE(WaitFor([&] { return reports.fish.size() >= 2; }));
    EXPECT_FLOAT_EQ(1.0f, Number(Report(0), "infoType"));
    EXPECT_FLOAT_EQ(2.0f, Number(Report(0), "id"));
    EXPECT_FLOAT_EQ(1.0f, Number(Report(0), "zoomCmd")); // a turn towards the user
    EXPECT_FLOAT_EQ(0.0f, Number(Report(1), "zoomCmd"));
}

// ---- commands on the selected view (correction in the plug-in) --------------------

TEST_F(MainWindowFisheyeTest, SelectedViewMovesZoomsAndTakesPresets)
{
    FishEyeLayout(4);
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    Pump(); // the source's start marks every view with its box number
    EXPECT_EQ(1, Pane(1).IsSubViewMarked());
    EXPECT_EQ(1, Pane(2).IsSubViewMarked());
    EXPECT_EQ(0, Pane(0).IsSubViewMarked()); // the panorama follows no box
    host.main.SelectWnd(1);                  // follows box 1 at (0.25, 0.5)
    // Taken from the same table the command uses, so the test checks direction and effect without
    // repeating the table's value. Direction 3 raises x by this step and direction 0 lowers y by
    // it.
    const float step = CMainWindow::GetFECSpeedStep(2, 4);
    ASSERT_EQ(0, host.main.FECPTZ(3, 4));
    EXPECT_EQ(1, Pane(1).IsSubViewMarked()); // a moved view alone keeps its mark
    EXPECT_EQ(0, Pane(2).IsSubViewMarked());
    EXPECT_NEAR(0.25f + step, ViewOf(1).ptzX, 1e-6);
    float box[2];
    host.main.GetFECViewPos(1, box);
    EXPECT_NEAR(0.25f + step, box[0], 1e-6); // the box follows the view
    ASSERT_EQ(0, host.main.FECPTZ(0, 4));
    EXPECT_NEAR(0.5f - step, ViewOf(1).ptzY, 1e-6);

    // Compared with the zoom before the command: 2 adds 0.025 and -2 takes the same amount away
    // again, back to the start.
    const float zoom = ViewOf(1).zoom;
    ASSERT_EQ(0, host.main.FECZoom(2));
    EXPECT_NEAR(zoom + 0.025f, ViewOf(1).zoom, 1e-6);
    ASSERT_EQ(0, host.main.FECZoom(-2));
    EXPECT_NEAR(zoom, ViewOf(1).zoom, 1e-6);
    // INT_MIN has no positive counterpart in an int, which makes it the edge case for finding the
    // size of a step.
    EXPECT_EQ(0, host.main.FECZoom(INT_MIN)); // no step: the view stays
    EXPECT_NEAR(zoom, ViewOf(1).zoom, 1e-6);

    const char preset[] =
        XML_DECLARATION "<FishEyePreset><xPoint>0.3</xPoint><yPoint>0.4</yPoint><zPoint>0.5</zPoint></FishEyePreset>";
    ASSERT_TRUE(host.main.FEC_SetPreset(preset));
    const XMLNode read = XMLNode::parseString(host.main.FEC_GetPreset().c_str()).getChildNode("FishEyePreset");
    EXPECT_FLOAT_EQ(0.3f, Number(read, "xPoint"));
    EXPECT_FLOAT_EQ(0.4f, Number(read, "yPoint"));
    EXPECT_FLOAT_EQ(0.5f, Number(read, "zPoint"));
    EXPECT_FLOAT_EQ(0.5f, host.main.GetFECViewZoom(1));
    // Only the zoom is out of range, but the preset is refused as a whole: x stays at 0.3 and
    // doesn't become 0.1.
    EXPECT_FALSE(host.main.FEC_SetPreset(
        XML_DECLARATION "<FishEyePreset><xPoint>0.1</xPoint><yPoint>0.1</yPoint><zPoint>1.5</zPoint></FishEyePreset>"));
    EXPECT_FLOAT_EQ(0.3f, ViewOf(1).ptzX);

    // Moves, zooms and presets need a view that follows a box, so the same commands that worked on
    // pane 1 fail here.
    host.main.SelectWnd(0); // the panorama follows no box
    EXPECT_EQ(-1, host.main.FECPTZ(3, 4));
    EXPECT_EQ(-1, host.main.FECZoom(2));
    EXPECT_EQ("", host.main.FEC_GetPreset());
}

TEST_F(MainWindowFisheyeTest, ScanAndCruiseStepTheViewFromTheirTimers)
{
    FishEyeLayout(4);
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(2); // box 2 at (0.75, 0.5)
    ASSERT_EQ(0, host.main.StartFECScan(3));
    EXPECT_EQ(1, Pane(2).IsFECScanRunning());
    EXPECT_EQ(-1, host.main.StartFECScan(3)); // already scanning here
    EXPECT_FLOAT_EQ(1.0f, Number(SelectReport(2), "IsFECScan"));
    EXPECT_FLOAT_EQ(0.0f, Number(SelectReport(2), "IsFECCruise"));
    // The scan moves x up from 0.75 in small steps. It advances only while WaitFor pumps the timer
    // messages.
    ASSERT_TRUE(WaitFor([&] { return ViewOf(2).ptzX > 0.755f; }));
    ASSERT_EQ(0, host.main.StopFECScan());
    EXPECT_EQ(0, Pane(2).IsFECScanRunning());

    const char cruise[] =
        XML_DECLARATION "<FishEyePresetList>"
                        "<Preset><xPoint>0.2</xPoint><yPoint>0.3</yPoint><zPoint>0.4</zPoint><time>1</time></Preset>"
                        "<Preset><xPoint>0.6</xPoint><yPoint>0.7</yPoint><zPoint>0.8</zPoint><time>1</time></Preset>"
                        "</FishEyePresetList>";
    ASSERT_EQ(0, host.main.StartFECCruise(cruise));
    EXPECT_EQ(1, Pane(2).IsFECCruiseRunning());
    // An exact comparison works because the cruise sets the preset's own value and doesn't add
    // steps to reach it. The two waits also check the order of the presets.
    ASSERT_TRUE(WaitFor([&] { return ViewOf(2).ptzX == 0.2f; }));
    ASSERT_TRUE(WaitFor([&] { return ViewOf(2).ptzX == 0.6f; }));
    float box[2];
    // The cruise goes on while this waits, so the box may be at either preset.
    ASSERT_TRUE(WaitFor([&] {
        host.main.GetFECViewPos(2, box);
        return box[0] == 0.2f || box[0] == 0.6f;
    }));
    EXPECT_FLOAT_EQ(1.0f, Number(SelectReport(2), "IsFECCruise"));
    ASSERT_EQ(0, host.main.StopFECCruise());
    EXPECT_EQ(0, Pane(2).IsFECCruiseRunning());

    // A cruise is stricter than a box document: x at 0 is refused here, though a box may lie
    // there. As with boxes, only broken XML sets the last error.
    struct Case {
        const char* what;
        const char* xml;
        int lastError;
    } refused[] = {
        {"not XML", "<FishEyePresetList></Preset>", PLUGIN_ERR_XML_PARSE},
        {"no preset", XML_DECLARATION "<FishEyePresetList></FishEyePresetList>", 0},
        {"x on the edge",
         XML_DECLARATION "<FishEyePresetList><Preset><xPoint>0</xPoint><yPoint>0.3</yPoint><zPoint>0.4</zPoint>"
                         "<time>1</time></Preset></FishEyePresetList>",
         0},
        {"a negative dwell",
         XML_DECLARATION "<FishEyePresetList><Preset><xPoint>0.2</xPoint><yPoint>0.3</yPoint><zPoint>0.4</zPoint>"
                         "<time>-1</time></Preset></FishEyePresetList>",
         0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        SetPluginLastError(0);
        EXPECT_EQ(-1, host.main.StartFECCruise(c.xml));
        EXPECT_EQ(c.lastError, GetPluginLastError());
        EXPECT_EQ(0, Pane(2).IsFECCruiseRunning());
    }
    // More presets than the cruise holds: the first 256 are taken.
    std::string many = XML_DECLARATION "<FishEyePresetList>";
    for (int i = 0; i < 300; ++i)
        many += "<Preset><xPoint>0.5</xPoint><yPoint>0.5</yPoint><zPoint>0.5</zPoint><time>5</time></Preset>";
    EXPECT_EQ(0, host.main.StartFECCruise((many + "</FishEyePresetList>").c_str()));
    EXPECT_EQ(0, host.main.StopFECCruise());
}

TEST_F(MainWindowFisheyeTest, CommandsRefusedByTheirModes)
{
    // Direction 0 is refused because a panorama only turns sideways; direction 2 raises its scan
    // angle by one step of table 3.
    FishEyeLayout(3); // a panorama alone: left and right turn it
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(0);
    EXPECT_EQ(-1, host.main.FECPTZ(0, 3));
    const float turn = ViewOf(0).wideScan;
    ASSERT_EQ(0, host.main.FECPTZ(2, 3));
    EXPECT_NEAR(turn + CMainWindow::GetFECSpeedStep(3, 3), ViewOf(0).wideScan, 1e-6);
    // Ends the play before the layout changes, so the next play starts with mode 11's view.
    host.main.Stop(0);
    FishEyeLayout(11);
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(0);
    // No scan is running yet, so there is nothing to stop.
    EXPECT_EQ(-1, host.main.StopFECScan());
    EXPECT_EQ(-1, host.main.StartFECScan(1)); // not a box view: the scan stops
    host.main.Stop(0);
    host.main.SelectWnd(0);
    EXPECT_EQ(-1, host.main.FECPTZ(2, 3)); // no fish-eye play
}

TEST_F(MainWindowFisheyeTest, SpeedTablesGiveNoStepOutsideOneToSeven)
{
    // 0 and 8 are the first speeds on either side of the valid range. The comparison is exact
    // because the answer is a plain 0, not a small step.
    for (int kind = 0; kind <= 3; ++kind) {
        EXPECT_EQ(0.0f, CMainWindow::GetFECSpeedStep(kind, 8)) << kind;
        EXPECT_EQ(0.0f, CMainWindow::GetFECSpeedStep(kind, 0)) << kind;
    }
    EXPECT_FLOAT_EQ(0.005f, CMainWindow::GetFECSpeedStep(0, 3));
    EXPECT_FLOAT_EQ(0.025f, CMainWindow::GetFECSpeedStep(1, 7));
    EXPECT_FLOAT_EQ(float(0.004 * 0.31545741324921134), CMainWindow::GetFECSpeedStep(2, 2));
    EXPECT_FLOAT_EQ(0.009f, CMainWindow::GetFECSpeedStep(3, 1));
}

TEST_F(MainWindowFisheyeTest, DraggingAViewMovesItThroughTheLibrary)
{
    FishEyeLayout(4);
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(1);
    const RECT v = Pane(1).GetVideoRect();
    const int w = v.right - v.left;
    Mouse(1, WM_LBUTTONDOWN, 50, 50);
    // The distance is a whole number of pixels, w / 10 rounded down, and the expected value uses
    // the same number. With a width of 320 that is 32 pixels, or 0.1, so x goes from 0.25 to 0.35.
    Mouse(1, WM_MOUSEMOVE, 50 + w / 10, 50);
    // Checked before the release, so the view must already follow the mouse during the drag.
    EXPECT_NEAR(0.25f + float(w / 10) / float(w), ViewOf(1).ptzX, 1e-5);
    Mouse(1, WM_LBUTTONUP, 50 + w / 10, 50);
    // A wheel turn away from the user zooms the view in by 0.05.
    const float zoom = ViewOf(1).zoom;
    POINT screen = {50, 50};
    ClientToScreen(host.PaneHwnd(1), &screen);
    SendMessageA(host.PaneHwnd(1), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
    EXPECT_NEAR(zoom + 0.05f, ViewOf(1).zoom, 1e-6);
}

// ---- panorama zoom and pan ------------------------------------------------------------

TEST_F(MainWindowFisheyeTest, PanoramaWheelZoomKeepsTheThirdUnderTheMouse)
{
    HMODULE module = GetModuleHandleA("Travenet.dll");
    auto region = reinterpret_cast<PFN_TNS_FecRegion>(reinterpret_cast<void*>(GetProcAddress(module, "TNS_FecRegion")));
    ASSERT_TRUE(region);
    FishEyeLayout(3); // one panorama
    // Zooming a region needs the picture's ratio, which comes from this size; the end of the test
    // shows that a size of 0 makes it fail.
    ASSERT_EQ(0, host.main.SetOriginResolution(0, 1920, 1080));
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    const int32_t play = Pane(0).GetPlayID();
    // Turns the wheel one notch at a fraction of the width, halfway down the video. The rectangle
    // is read anew on each call because a zoom changes the ratio at which the video is laid out.
    const auto wheelAt = [&](float x) {
        const RECT v = Pane(0).GetVideoRect();
        POINT screen = {v.left + LONG(float(v.right - v.left) * x), (v.top + v.bottom) / 2};
        ClientToScreen(host.PaneHwnd(0), &screen);
        SendMessageA(host.PaneHwnd(0), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(screen.x, screen.y));
    };
    int32_t shown[4] = {};
    wheelAt(0.1f);
    ASSERT_EQ(0, region(play, shown));
    // The region is given in thousandths of the picture, left edge first and right edge third, so
    // 0 to 1000 is the full width. A turn at 0.1 is in the left third and takes the cut from the
    // right side.
    EXPECT_EQ(0, shown[0]); // the left edge stays
    EXPECT_LT(shown[2], 1000);
    const int32_t width = shown[2] - shown[0];
    // Puts the whole picture back, so the second notch starts from the same state and must give a
    // region of the same width.
    Pane(0).FECZoomInit();
    wheelAt(0.9f);
    ASSERT_EQ(0, region(play, shown));
    EXPECT_EQ(1000, shown[2]); // the right edge stays
    EXPECT_EQ(width, shown[2] - shown[0]);

    // A resize lays the render window out again at the displayed part's ratio.
    RECT v = Pane(0).GetVideoRect();
    const float ratio = float(v.right - v.left) / float(v.bottom - v.top);
    host.Resize(400, 300);
    v = Pane(0).GetVideoRect();
    // The sides are whole pixels, so the ratio can be met only approximately.
    EXPECT_NEAR(ratio, float(v.right - v.left) / float(v.bottom - v.top), 0.02f);
    EXPECT_LE(v.right, 400);
    EXPECT_LE(v.bottom, 300);

    // A picture without size has no ratio: nothing is sent.
    host.main.SetOriginResolution(0, 0, 0);
    const size_t sent = stub.Journal(nullptr, 0);
    EXPECT_EQ(-1, Pane(0).FECZoomRegion(0.01f, {10, 10}));
    EXPECT_EQ(sent, size_t(stub.Journal(nullptr, 0)));
}

TEST_F(MainWindowFisheyeTest, PanoramaDragTurnsItAndPansOnlyInsideThePicture)
{
    FishEyeLayout(3);
    ASSERT_EQ(0, host.main.SetOriginResolution(0, 1920, 1080));
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(0);
    const RECT v = Pane(0).GetVideoRect();
    const int w = v.right - v.left;
    Mouse(0, WM_LBUTTONDOWN, 100, 100);
    Mouse(0, WM_MOUSEMOVE, 150, 100);
    // A drag over the full width is one whole turn of 2 pi. With a width of 640, 50 pixels give 50
    // / 640 * 6.2832 = 0.49.
    EXPECT_NEAR(50.0f / float(w) * 6.2831852f, ViewOf(0).wideScan, 1e-4);
    Mouse(0, WM_LBUTTONUP, 150, 100);
    // The whole picture is shown: a pan either way leaves it.
    for (int y : {90, 110})
        EXPECT_EQ(-1, Pane(0).UpDateWideScanOffset({100, y}, w, v.bottom - v.top)) << y;
    // The region's second and fourth values are its top and bottom; 0 and 1000 mean that neither
    // pan moved it.
    int32_t shown[4];
    Pane(0).GetFishDisplayRegion(shown);
    EXPECT_EQ(0, shown[1]);
    EXPECT_EQ(1000, shown[3]);
    // Without a size a distance in pixels can't be turned into a fraction, so the pan is refused.
    EXPECT_EQ(-1, Pane(0).UpDateWideScanOffset({100, 90}, 0, 0)); // no size
}

TEST_F(MainWindowFisheyeTest, AViewPickedOnThePanoramaIsDraggedThroughTheLibrary)
{
    FishEyeLayout(4); // pane 0 shows the panorama with the boxes; panes 1 and 2 follow them
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    host.main.SelectWnd(0);
    const RECT v = Pane(0).GetVideoRect();
    const int w = v.right - v.left, h = v.bottom - v.top;
    const TN_FEC_PARAM before = ViewOf(2); // box 2's view at (0.75, 0.5)
    // Starts the journal afresh, so the counts below cover only this drag.
    stub.Reset();
    Mouse(0, WM_LBUTTONDOWN, int(float(w) * 0.75f), h / 2);
    // The press asks the library once which view lies under the mouse; the moves that follow act
    // on the view it named.
    EXPECT_EQ(1u, JournalCount("FEC_IsInFinshDraw("));
    Mouse(0, WM_MOUSEMOVE, int(float(w) * 0.75f) - 30, h / 2 + 12);
    const TN_FEC_PARAM after = ViewOf(2);
    // The mouse goes 30 pixels left, so x falls by 30 / w. With a width of 640 a pixel is about
    // 0.0016, so the tolerance allows for a rounding of roughly one pixel.
    EXPECT_NEAR(before.ptzX - 30.0f / float(w), after.ptzX, 2e-3);
    EXPECT_NEAR(before.ptzY + 12.0f / float(h), after.ptzY, 2e-3);
    EXPECT_FLOAT_EQ(ViewOf(1).ptzX, 0.25f); // the other view stays
    Mouse(0, WM_LBUTTONUP, int(float(w) * 0.75f) - 30, h / 2 + 12);
    EXPECT_EQ(1u, JournalCount("FEC_PTZ2WindowEx("));
    // A press beside every view picks none and moves nothing.
    Mouse(0, WM_LBUTTONDOWN, 5, 5);
    Mouse(0, WM_MOUSEMOVE, 25, 25);
    Mouse(0, WM_LBUTTONUP, 25, 25);
    // Still the one call of the first drag, so the press at (5, 5) led to no move.
    EXPECT_EQ(1u, JournalCount("FEC_PTZ2WindowEx("));
}

// ---- listener and the device's PTZ data -------------------------------------------

TEST_F(MainWindowFisheyeTest, OneListenerAtATime)
{
    // Each refusal below is checked with its error code: an empty address is a bad argument, while
    // stopping without a listener or starting a second one is a wrong state.
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.StartFishListener("", "b", "c"));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    EXPECT_EQ(-1, host.main.StopFishListener());
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    ASSERT_EQ(0, host.main.StartFishListener("rtsp://127.0.0.1/ptz", "b", "c"));
    EXPECT_GE(host.main.GetFishListenerHandle(), 0);
    EXPECT_EQ(-1, host.main.StartFishListener("rtsp://127.0.0.1/ptz", "b", "c"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(0, host.main.StopFishListener());
    // After a stop the handle is -1 again, the same value that means no listener is running.
    EXPECT_EQ(-1, host.main.GetFishListenerHandle());
}

TEST_F(MainWindowFisheyeTest, DevicePtzDataPlacesABoxWhenItsLengthIsRight)
{
    FishEyeLayout(7);
    // Both values are exact in binary, so the box can be compared with == below.
    const float position[2] = {0.125f, 0.875f};
    struct Case {
        const char* what;
        int32_t first, length;
        bool moves;
    } cases[] = {
        {"box 1 in state 0", 3, 8, true},
        {"too short", 3, 4, false},
        {"too long", 3, 80, false},
        {"box 0", 2, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lays out the boxes again for each case; otherwise box 1 would still be where the first
        // case put it and a refused record would look accepted.
        FishEyeLayout(7);
        TN_FISH_DATA record = {};
        record.words[0] = c.first;
        // The position is two floats of four bytes, so 8 is the only length that places the box.
        record.words[2] = c.length;
        // The record carries the address of the position in a 32-bit word, which assumes a 32-bit
        // process.
        record.words[3] = int32_t(intptr_t(position));
        // SendMessageA waits for the handler, so the record and the position on this stack frame
        // are valid while it reads them.
        SendMessageA(host.main.GetHwnd(), WM_PLUGIN_TRAVENET_EVENT, PLUGIN_MSG_FISH_PTZ,
                     reinterpret_cast<LPARAM>(&record));
        float pos[2];
        host.main.GetFECViewPos(1, pos);
        EXPECT_EQ(c.moves, pos[0] == 0.125f && pos[1] == 0.875f);
    }
}

// ---- the super-resolution view ----------------------------------------------------

TEST_F(MainWindowFisheyeTest, SuperResolutionTurnsAndZoomsTheView)
{
    HMODULE module = GetModuleHandleA("Travenet.dll");
    auto last =
        reinterpret_cast<PFN_TNS_LastSrCommand>(reinterpret_cast<void*>(GetProcAddress(module, "TNS_LastSrCommand")));
    ASSERT_TRUE(last);
    host.main.SetPlayModeType(0);
    EXPECT_EQ(-1, host.main.SR_Init(64, 3));
    // Comes before the play, because the super-resolution record is passed as part of the play
    // call.
    ASSERT_EQ(0, host.main.SR_Init(0, 3));
    ASSERT_EQ(0, host.main.Play(kUrl, "", 0, nullptr, nullptr));
    // The play was given the super-resolution record.
    EXPECT_EQ(1u, JournalCount("Play(rtsp://127.0.0.1/fisheye,,"));
    // The longer prefix describes a play with null where the record would go, so finding none
    // means that the play counted above had a record.
    EXPECT_EQ(0u, JournalCount("Play(rtsp://127.0.0.1/fisheye,,0,hwnd,null,null,0,null,null"));
    int32_t play = -1;
    float sent[3];
    const float s = CMainWindow::GetSRSpeedStep(2, 4);
    // A step is scaled to an angle: 2 pi for tilt and 4 pi for pan. Directions 0 and 2 are the
    // negative ones, and 7 still sends a command, with every part 0.
    struct Turn {
        long direction;
        float pan, tilt;
    } turns[] = {
        {0, 0, -s * 6.283185f}, {1, 0, s * 6.283185f}, {2, -s * 12.56637f, 0}, {3, s * 12.56637f, 0}, {7, 0, 0}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.direction);
        ASSERT_EQ(0, host.main.SR_PTZ(0, t.direction, 4));
        ASSERT_EQ(0, last(&play, sent));
        EXPECT_EQ(Pane(0).GetPlayID(), play);
        EXPECT_FLOAT_EQ(t.pan, sent[0]);
        EXPECT_FLOAT_EQ(t.tilt, sent[1]);
        EXPECT_FLOAT_EQ(0.0f, sent[2]);
    }
    ASSERT_EQ(0, host.main.SR_Zoom(0, 1, 2));
    ASSERT_EQ(0, last(&play, sent));
    EXPECT_FLOAT_EQ(CMainWindow::GetSRSpeedStep(1, 2), sent[2]);
    // Direction 2 isn't a zoom direction and -1 isn't a pane, so both calls are refused.
    EXPECT_EQ(-1, host.main.SR_Zoom(0, 2, 2));
    EXPECT_EQ(-1, host.main.SR_Zoom(-1, 1, 2));
    EXPECT_EQ(0.0f, CMainWindow::GetSRSpeedStep(0, 8));

    // A drag across the whole video width pans by 8 pi, step by step; a forward
    // notch zooms in.
    const RECT v = Pane(0).GetVideoRect();
    const int w = v.right - v.left;
    Mouse(0, WM_LBUTTONDOWN, 0, 10);
    Mouse(0, WM_MOUSEMOVE, w / 2, 10);
    ASSERT_EQ(0, last(&play, sent));
    // Half the width gives half of 8 pi, about 12.57.
    EXPECT_NEAR(25.13274f * float(w / 2) / float(w), sent[0], 1e-4);
    Mouse(0, WM_MOUSEMOVE, w - 1, 10); // from the last accepted point
    ASSERT_EQ(0, last(&play, sent));
    // Only the distance since the last move counts. With a width of 640 that is 639 - 320 = 319
    // pixels, and 25.13274 * 319 / 640 is about 12.53; measured from the press it would be nearly
    // twice that.
    EXPECT_NEAR(25.13274f * float(w - 1 - w / 2) / float(w), sent[0], 1e-4);
    Mouse(0, WM_LBUTTONUP, w - 1, 10);
    POINT screen = {10, 10};
    ClientToScreen(host.PaneHwnd(0), &screen);
    SendMessageA(host.PaneHwnd(0), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(screen.x, screen.y));
    ASSERT_EQ(0, last(&play, sent));
    EXPECT_FLOAT_EQ(0.05f, sent[2]);

    // A stop ends it: the next play passes no record, and a zoom needs a stream.
    ASSERT_EQ(0, host.main.Stop(0));
    EXPECT_EQ(-1, host.main.SR_Zoom(0, 1, 2));
    EXPECT_EQ(0, Pane(0).IsSuperResolutionOn());
}

} // namespace
