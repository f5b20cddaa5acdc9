// The main window's reports under Wine: real mouse and key messages sent to
// its panes, pane events and the streaming library's routed messages posted to
// it, each turned into the record and event document the control receives.
// Every document is also left in WVC_EVENT_DOCS for xmllint.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "MainWindowHost.h"
#include "PluginManager.h"
#include "TravenetStub.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"
#include "test_paths.h"

namespace {

// One record as the control's callback saw it; texts copied during the call.
struct Record {
    // Decides which other fields are filled: text types leave the three numbers 0, number types
    // leave the text empty.
    int32_t type;
    std::string text; // document and zoom types
    // Copied from pData, lParam1 and lParam2 in that order; for a stream event value1 is the pane
    // index, not the play ID.
    int32_t code, value1, value2;
};

// Types named here carry plain numbers, and anything else is read as text. A new number type has
// to be added to this list, or Collect would ask its record for a text.
bool IsTextType(int32_t type)
{
    return type != MSG_WND_EVENT && type != MSG_STREAM_EVENT && type != MSG_SNAPPIC_EVENT &&
           type != MSG_SNAPLINE_EVENT && type != MSG_SNAPPOLYGON_EVENT && type != MSG_DRAWLINE_EVENT;
}

// The user pointer is the fixture's records vector, registered in SetUp, so records appear there
// in the order the callback ran.
void Collect(WND_MSG_INFO* info, void* user)
{
    auto* records = static_cast<std::vector<Record>*>(user);
    // A null text is stored as an empty string, because a std::string must not be built from a
    // null pointer.
    if (IsTextType(info->iMsgType))
        records->push_back({info->iMsgType, info->Text() ? info->Text() : "", 0, 0, 0});
    else
        records->push_back({info->iMsgType, "", int32_t(info->pData), info->lParam1, info->lParam2});
}

// Six decimals, so 0.25 becomes "0.250000". Positions are compared as strings, which means the
// expected value has to be printed with the same format as the document.
std::string Decimal(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

// Walks a slash-separated path from the given node. For "Position/x" the loop descends into
// "Position" and leaves "x", which is looked up after the loop; a path without a slash skips the
// loop.
std::string TextAt(const XMLNode& node, const char* path)
{
    XMLNode at = node;
    std::string rest = path;
    for (size_t cut; (cut = rest.find('/')) != std::string::npos; rest = rest.substr(cut + 1))
        at = at.getChildNode(rest.substr(0, cut).c_str());
    // A missing element and one without text both give a null here. The marker turns that into a
    // readable mismatch in the expectation.
    const char* text = at.getChildNode(rest.c_str()).getText();
    return text ? text : "<none>";
}

// Where the documents go for xmllint; emptied once per run.
std::string DocumentFolder()
{
    // The static's initializer runs on the first call, so documents written later in the run are
    // not deleted again. If it throws, the static stays uninitialized and the next call tries once
    // more.
    static const std::string folder = [] {
        const char* unixPath = std::getenv("WVC_EVENT_DOCS");
        if (!unixPath)
            throw std::runtime_error("WVC_EVENT_DOCS is not set");
        const std::string path = WinPath(unixPath);
        // The result is ignored because the call also fails when the folder already exists, which
        // is fine here.
        CreateDirectoryA(path.c_str(), nullptr);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + "\\*.xml").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // FindFirstFileA has already filled in the first match, so that file is deleted before
            // the next one is asked for.
            do
                DeleteFileA((path + "\\" + found.cFileName).c_str());
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        return path;
    }();
    return folder;
}

// Keeps the document for xmllint and answers it parsed.
XMLNode KeepDocument(const std::string& name, const std::string& text)
{
    // Binary mode keeps the bytes as the control received them; text mode would turn each line
    // feed into a carriage return and line feed. A second document with the same name replaces the
    // first.
    FILE* file = std::fopen((DocumentFolder() + "\\" + name + ".xml").c_str(), "wb");
    if (file) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return XMLNode::parseString(text.c_str());
}

const int kWidth = 800, kHeight = 600;

// Hosts a main window and gathers what its callback reports. Tests usually clear records, send or
// post a message, pump if something was queued, then check the records.
class MainWindowEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the window
        // without checking it again.
        ASSERT_TRUE(host.created);
        host.main.SetWindowMsgCallback(Collect, &records);
        // Messages left over from creating the window are handled first and their records dropped,
        // so each test starts with an empty list.
        Pump();
        records.clear();
    }

    // Empties this thread's queue without waiting. Posted messages reach their window here, while
    // SendMessageA to a window of this thread runs its procedure at once. There is no
    // TranslateMessage, so a key press does not add a character message.
    void Pump()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    // Returns copies in arrival order. One click can produce records of several types, so tests
    // count the type they are about.
    std::vector<Record> OfType(int32_t type) const
    {
        std::vector<Record> found;
        for (const Record& r : records)
            if (r.type == type)
                found.push_back(r);
        return found;
    }

    // The point's fractions of the pane's video rectangle, as the documents print them.
    std::pair<std::string, std::string> Fractions(int pane, POINT point) const
    {
        // The rectangle is in the pane's client coordinates, like the points passed in. The
        // differences are converted to float before dividing, since an integer division would give
        // 0 for any point short of the right or bottom edge.
        const RECT video = host.main.m_playWnd[pane].GetVideoRect();
        return {Decimal(float(point.x - video.left) / float(video.right - video.left)),
                Decimal(float(point.y - video.top) / float(video.bottom - video.top))};
    }

    MainWindowHost host{kWidth, kHeight, 2};
    std::vector<Record> records;
};

// ---- mouse and keys --------------------------------------------------------------

TEST_F(MainWindowEventsTest, MouseMessagesOnAPaneBecomeMouseEventDocuments)
{
    const int pane = 3;
    const HWND wnd = host.PaneHwnd(pane);
    const RECT video = host.main.m_playWnd[pane].GetVideoRect();
    // A quarter across and a third down: the two fractions differ, so swapped coordinates would
    // show up.
    const POINT at = {video.left + (video.right - video.left) / 4, video.top + (video.bottom - video.top) / 3};
    POINT onScreen = at;
    // Wheel messages carry screen coordinates, unlike the other mouse messages, so the same point
    // is needed in both forms.
    ClientToScreen(wnd, &onScreen);
    const LPARAM client = MAKELPARAM(at.x, at.y);
    // "drag" and "move" send the same message and differ in the MK_LBUTTON flag alone, which gives
    // event type 7 instead of 6. The delta is expected as an unsigned 16-bit number, so a backward
    // turn of -120 reads 65536 - 120 = 65416.
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        int eventType;
        int delta;
    } cases[] = {
        {"down", WM_LBUTTONDOWN, MK_LBUTTON, client, 1, 0},
        {"drag", WM_MOUSEMOVE, MK_LBUTTON, client, 7, 0},
        {"up", WM_LBUTTONUP, 0, client, 3, 0},
        {"move", WM_MOUSEMOVE, 0, client, 6, 0},
        {"dblclk", WM_LBUTTONDBLCLK, MK_LBUTTON, client, 2, 0},
        {"rup", WM_RBUTTONUP, 0, client, 5, 0},
        {"wheel-forward", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(onScreen.x, onScreen.y), 8, 120},
        {"wheel-back", WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(onScreen.x, onScreen.y), 8, 65416},
    };
    // One expectation serves all cases, so the wheel's screen point has to come back as the same
    // fractions as the client points.
    const auto expected = Fractions(pane, at);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        // The record is already there when this returns, because the pane's procedure runs inside
        // the call.
        SendMessageA(wnd, c.message, c.wParam, c.lParam);
        const auto mouse = OfType(MSG_MOUSE_EVENT);
        ASSERT_EQ(1u, mouse.size());
        const XMLNode doc = KeepDocument(std::string("mouse-") + c.name, mouse[0].text);
        EXPECT_NE(nullptr, std::strstr(mouse[0].text.c_str(), "<?xml version=\"1.0\"?><MouseEvent>")) << mouse[0].text;
        const XMLNode root = doc.getChildNode("MouseEvent");
        EXPECT_EQ(std::to_string(pane), TextAt(root, "WndIndex"));
        EXPECT_EQ(std::to_string(c.eventType), TextAt(root, "EventType"));
        EXPECT_EQ(expected.first, TextAt(root, "Position/x"));
        EXPECT_EQ(expected.second, TextAt(root, "Position/y"));
        EXPECT_EQ(std::to_string(c.delta), TextAt(root, "delta"));
        // Handles whatever the message caused to be posted, so it cannot arrive in the middle of
        // the next case.
        Pump();
    }
    // The pane never reports a right button press itself; the main window's
    // operation still has its event type.
    records.clear();
    POINT point = at;
    host.main.OnRButtonDown(0, point, pane);
    ASSERT_EQ(1u, OfType(MSG_MOUSE_EVENT).size());
    EXPECT_EQ("4", TextAt(XMLNode::parseString(records[0].text.c_str()).getChildNode("MouseEvent"), "EventType"));
}

TEST_F(MainWindowEventsTest, OnlyPointsWithinTheVideoRectangleAreReported)
{
    const int pane = 0;
    const RECT video = host.main.m_playWnd[pane].GetVideoRect();
    // The first case lies one pixel left of the picture, which must still be a valid point inside
    // the pane.
    ASSERT_GT(video.left, 0) << "the pane's border keeps the picture off its edge";
    // Keeps y well inside the picture, so x alone decides whether a point is reported.
    const int midY = (video.top + video.bottom) / 2;
    // Both edges count as inside: x equal to left gives 0 and x equal to right gives width / width
    // = 1. One pixel further out on either side gives no record at all.
    struct Case {
        LONG x;
        bool reported;
        const char* fraction;
    } cases[] = {
        {video.left - 1, false, ""},
        {video.left, true, "0.000000"},
        {video.right, true, "1.000000"},
        {video.right + 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        records.clear();
        SendMessageA(host.PaneHwnd(pane), WM_MOUSEMOVE, 0, MAKELPARAM(c.x, midY));
        const auto mouse = OfType(MSG_MOUSE_EVENT);
        ASSERT_EQ(c.reported ? 1u : 0u, mouse.size());
        if (c.reported) {
            EXPECT_EQ(c.fraction,
                      TextAt(XMLNode::parseString(mouse[0].text.c_str()).getChildNode("MouseEvent"), "Position/x"));
        }
    }
}

TEST_F(MainWindowEventsTest, KeysPressedInAPaneBecomeKeyBoardEventDocuments)
{
    // The document holds the virtual key code in decimal: 65 for 'A', 27 for Escape and 116 for
    // F5. The pane is not named in it.
    for (WPARAM key : {WPARAM('A'), WPARAM(VK_ESCAPE), WPARAM(VK_F5)}) {
        SCOPED_TRACE(key);
        records.clear();
        SendMessageA(host.PaneHwnd(5), WM_KEYDOWN, key, 1);
        Pump();
        const auto keys = OfType(MSG_KEYBOARD_EVENT);
        ASSERT_EQ(1u, keys.size());
        EXPECT_EQ("<?xml version=\"1.0\"?><KeyBoardEvent><keyCode>" + std::to_string(key) +
                      "</keyCode></KeyBoardEvent>",
                  keys[0].text);
        KeepDocument("key-" + std::to_string(key), keys[0].text);
    }
}

// ---- pane events ------------------------------------------------------------------

TEST_F(MainWindowEventsTest, PaneEventsPostedToTheMainWindowBecomeEventRecords)
{
    using Draw = CMainWindow::DrawTargetEvent;
    // Panes run from 0 to 63, so 63 is the last one accepted and 64 must yield nothing. In a Draw
    // the first number becomes the record's code, the second is the pane and the third becomes
    // value1: {70, 63, 7} is reported as 70, 7. The Draw objects travel by address in lParam, and
    // the test does not touch them after posting.
    struct Case {
        const char* name;
        WPARAM code;
        LPARAM value;
        std::vector<int32_t> expected; // type, code, value1, value2; empty: nothing
    } cases[] = {
        {"disk full", 5, 9, {MSG_WND_EVENT, 21, 9, 0}},
        {"disk full, no such pane", 5, 64, {}},
        {"snapshot done", 16, 0, {MSG_SNAPPIC_EVENT, 66, 0, 0}},
        {"snapshot failed", 16, -1, {MSG_SNAPPIC_EVENT, 66, -1, 0}},
        {"search region", 21, reinterpret_cast<LPARAM>(new Draw{69, 2, 0}), {MSG_DRAWLINE_EVENT, 69, 0, 0}},
        {"polygon", 21, reinterpret_cast<LPARAM>(new Draw{70, 63, 7}), {MSG_DRAWLINE_EVENT, 70, 7, 0}},
        {"polygon, no such pane", 21, reinterpret_cast<LPARAM>(new Draw{70, 64, 7}), {}},
        {"never posted", 1, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        // Posting just queues the message; the main window handles it in the Pump that follows.
        ASSERT_TRUE(PostMessageA(host.main.GetHwnd(), WM_PLUGIN_SUBWND_EVENT, c.code, c.value));
        Pump();
        if (c.expected.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // Counts records of all types, so an extra report of another kind would fail the case too.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.expected,
                  (std::vector<int32_t>{records[0].type, records[0].code, records[0].value1, records[0].value2}));
    }
}

TEST_F(MainWindowEventsTest, AClickedPaneIsReportedWithItsState)
{
    // Press and release together must give one selection report. Mouse documents arrive as well,
    // which is why the records are filtered by type.
    SendMessageA(host.PaneHwnd(2), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    SendMessageA(host.PaneHwnd(2), WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    Pump();
    const auto selected = OfType(MSG_SELWND_INFO);
    ASSERT_EQ(1u, selected.size());
    // Pane 2 plays nothing here, so its channel number is -1 and both state flags are 0.
    EXPECT_EQ("<?xml version=\"1.0\"?><RealPlayInfo><SelectWnd>2</SelectWnd><ChannelNumber>-1</ChannelNumber>"
              "<RealPlaying>0</RealPlaying><Recording>0</Recording></RealPlayInfo>",
              selected[0].text);
    KeepDocument("select", selected[0].text);
}

TEST_F(MainWindowEventsTest, EveryPaneIsListedInTheAllPanesDocument)
{
    host.main.FireAllWndInfo();
    const auto all = OfType(MSG_ALLWND_INFO);
    ASSERT_EQ(1u, all.size());
    const XMLNode root = KeepDocument("all-idle", all[0].text).getChildNode("RealPlayAllInfo");
    // All 64 panes are listed even when idle, in index order: the i-th PlayWndInfo must carry
    // index i.
    ASSERT_EQ(64, root.nChildNode("PlayWndInfo"));
    for (int i = 0; i < 64; ++i) {
        const XMLNode pane = root.getChildNode("PlayWndInfo", i);
        EXPECT_EQ(std::to_string(i), TextAt(pane, "PlayWndIndex"));
        EXPECT_EQ("-1", TextAt(pane, "ChannelNumber"));
        EXPECT_EQ("0", TextAt(pane, "RealPlaying"));
        EXPECT_EQ("0", TextAt(pane, "Recording"));
    }
}

TEST_F(MainWindowEventsTest, ZoomToolTextsReachTheControlByKind)
{
    // The second argument picks the record type: 0 gives the 3D zoom type and 1 the e-zoom type.
    // Kind 2 and a null user pointer must both be dropped, so four calls leave two records.
    CMainWindow::ZoomInfoProc(4, 0, "<Set3DZoom/>", &host.main);
    CMainWindow::ZoomInfoProc(4, 1, "<SetEZoom/>", &host.main);
    CMainWindow::ZoomInfoProc(4, 2, "<Other/>", &host.main);
    CMainWindow::ZoomInfoProc(4, 0, "<Set3DZoom/>", nullptr);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(MSG_3DZOOM_INFO, records[0].type);
    EXPECT_EQ("<Set3DZoom/>", records[0].text);
    EXPECT_EQ(MSG_EZOOM_INFO, records[1].type);
    EXPECT_EQ("<SetEZoom/>", records[1].text);
}

// ---- fish-eye reports -------------------------------------------------------------

// Sends a fish-eye message as the plugin manager does: a record whose word 2
// is the data's length and word 3 its address.
void SendFishRecord(HWND wnd, WPARAM code, const std::vector<uint8_t>& data, int32_t length)
{
    // The record lives on this stack frame and points into the caller's vector. That works because
    // SendMessageA returns only after the window has handled the message; a posted message would
    // find the record gone.
    TN_FISH_DATA record = {};
    record.words[2] = length;
    record.words[3] = int32_t(reinterpret_cast<intptr_t>(data.data()));
    SendMessageA(wnd, WM_PLUGIN_TRAVENET_EVENT, code, reinterpret_cast<LPARAM>(&record));
}

TEST_F(MainWindowEventsTest, FishEyeStateAndFlagMessagesAreReportedAndKept)
{
    const HWND wnd = host.main.GetHwnd();
    std::vector<uint8_t> block(68, 0);
    // The order matters, since the window keeps the last state and flag: the final two cases leave
    // state 0 and flag 1, which the end of the test relies on. The flag is the byte at offset 4,
    // so a length of 5 is enough and 4 is not. Flag values 1 and 2 are reported, 3 is not.
    struct Case {
        const char* name;
        WPARAM code;
        uint8_t byte; // first byte for the state, fifth for the flag
        int32_t length;
        bool reported;
    } cases[] = {
        {"state 1", 6001, 1, 1, true},       {"state without data", 6001, 2, 0, false},
        {"flag set", 6002, 1, 68, true},     {"flag with another value", 6002, 3, 68, false},
        {"flag cleared", 6002, 2, 68, true}, {"flag block shorter than its fifth byte", 6002, 1, 4, false},
        {"state 0", 6001, 0, 1, true},       {"flag set again", 6002, 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        // Zeroed again for each case, so a byte set for the state cannot be taken for part of a
        // flag block.
        block.assign(68, 0);
        block[c.code == 6001 ? 0 : 4] = c.byte;
        SendFishRecord(wnd, c.code, block, c.length);
        if (!c.reported) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(MSG_STREAM_EVENT, records[0].type);
        EXPECT_EQ(int32_t(c.code), records[0].code);
        EXPECT_EQ(c.byte, records[0].value1);
    }
    // State 0 with the flag set hides the reports of box 3 only.
    const CMainWindow::FishPtzReport report = {1, 0.5f, 0.25f, 0.125f, 0.75f, 2, 3, 4};
    records.clear();
    // The first argument is the box number. Both calls pass the same report and view kind, so the
    // single record left must come from box 4.
    host.main.FireFishPtzInfo(3, 2, report);
    host.main.FireFishPtzInfo(4, 2, report);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("4", TextAt(XMLNode::parseString(records[0].text.c_str()).getChildNode("FishPtzInfo"), "id"));
}

TEST_F(MainWindowEventsTest, FishPtzReportsFollowTheViewKind)
{
    // The values differ so that a mixed-up field shows. The document does not follow the
    // initializer's order: posX and posY take the fourth and fifth values, pos2X and pos2Y the
    // second and third.
    const CMainWindow::FishPtzReport report = {6, 0.5f, 0.25f, 0.125f, 0.75f, 2, 3, 4};
    const char* const head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FishPtzInfo><infoType>6</infoType>";
    const char* const positions = "<posX>0.125000</posX><posY>0.750000</posY><pos2X>0.500000</pos2X>"
                                  "<pos2Y>0.250000</pos2Y><zoomCmd>2</zoomCmd>";
    // View kind 0 is written as WndType 1 and has no sequence elements; kinds 2 and 3 keep their
    // number and add both sequences. Kind 1 and id 0 yield nothing.
    struct Case {
        int id, viewKind;
        std::string expected; // empty: nothing reported
    } cases[] = {
        {1, 0, std::string(head) + "<WndType>1</WndType><id>1</id>" + positions + "</FishPtzInfo>"},
        {2, 2,
         std::string(head) + "<WndType>2</WndType><id>2</id>" + positions +
             "<tracSequence>3</tracSequence><pointSequence>4</pointSequence></FishPtzInfo>"},
        {5, 3,
         std::string(head) + "<WndType>3</WndType><id>5</id>" + positions +
             "<tracSequence>3</tracSequence><pointSequence>4</pointSequence></FishPtzInfo>"},
        {1, 1, ""},
        {0, 2, ""},
    };
    for (const Case& c : cases) {
        // Packs both numbers into the trace: id 5 with view kind 3 shows as 53.
        SCOPED_TRACE(c.id * 10 + c.viewKind);
        records.clear();
        host.main.FireFishPtzInfo(c.id, c.viewKind, report);
        if (c.expected.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(MSG_FISH_PTZ_INFO, records[0].type);
        EXPECT_EQ(c.expected, records[0].text);
        KeepDocument("fishptz-" + std::to_string(c.viewKind), records[0].text);
    }
}

// ---- streaming messages through the plugin manager ---------------------------------

class MainWindowStreamTest : public MainWindowEventsTest {
protected:
    // The base goes first because the control wraps its window. The library is then loaded before
    // the stub attaches to it and before the message handler is set, and adding the control last
    // opens the route to the window.
    void SetUp() override
    {
        MainWindowEventsTest::SetUp();
        CTravenetDso& dso = GetPluginManager()->GetTravenetDso();
        ASSERT_EQ(0, dso.InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        stub.Reset();
        ASSERT_EQ(0, dso.SetMessageHandler(PluginStreamMsgCallBack, nullptr));
        ASSERT_TRUE(GetPluginManager()->AddControl(&control));
    }
    // Undoes the setup in reverse: the control leaves the routing first, then all 64 panes are
    // stopped while the library is still loaded, and the library is released last.
    void TearDown() override
    {
        GetPluginManager()->RemoveControl(&control);
        for (int i = 0; i < 64; ++i)
            host.main.Stop(i);
        GetPluginManager()->GetTravenetDso().FiniLib();
    }
    // Lets the library's thread deliver what it queued while this thread
    // handles what reaches the window.
    void Deliver()
    {
        // WaitIdle answers non-zero while work is left. The 500 rounds put a limit on the wait, so
        // a library that never goes idle fails the test's checks instead of hanging it.
        for (int i = 0; i < 500 && stub.WaitIdle(0, 10) != 0; ++i)
            Pump();
        // The loop ends without pumping once the library is idle, so messages posted just before
        // that are still queued.
        Pump();
    }

    // Base members are constructed first, so host.main exists by the time the control takes it.
    HostedControl control{host.main};
    TravenetStubControl stub;
};

TEST_F(MainWindowStreamTest, TheLibrarysMessagesOfAPlayReachTheControlWithItsPane)
{
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101", "Basic dXNlcjpwYXNz", 6, "", ""));
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/201", "Basic dXNlcjpwYXNz", 41, "", ""));
    const int32_t six = host.main.m_playWnd[6].GetPlayID(), fortyOne = host.main.m_playWnd[41].GetPlayID();
    // Drops what starting the two plays may have reported, leaving the fired messages alone to be
    // counted.
    records.clear();
    // Fired for the later play first, so the records show both that the play ID finds the right
    // pane and that the order is kept.
    stub.FireMessage(fortyOne, 11);
    stub.FireMessage(six, 4);
    stub.FireMessage(fortyOne + six + 100, 12); // nobody plays it
    Deliver();
    const auto stream = OfType(MSG_STREAM_EVENT);
    ASSERT_EQ(2u, stream.size());
    EXPECT_EQ(11, stream[0].code);
    EXPECT_EQ(41, stream[0].value1);
    EXPECT_EQ(4, stream[1].code);
    EXPECT_EQ(6, stream[1].value1);
}

TEST_F(MainWindowStreamTest, AZeroChannelPaneReportsWhereItWasDoubleClicked)
{
    const int pane = 2;
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/PSIA/streaming/channels/001", "auth", pane, "", ""));
    host.main.SetZeroChanInfo(1, 0, pane);
    const HWND wnd = host.PaneHwnd(pane);
    const RECT video = host.main.m_playWnd[pane].GetVideoRect();
    // Offsets are measured from the picture's corner rather than the pane's, matching the sums
    // expected below.
    const POINT at = {video.left + 30, video.top + 45};
    const LPARAM where = MAKELPARAM(at.x, at.y);
    SendMessageA(wnd, WM_LBUTTONDOWN, MK_LBUTTON, where);
    SendMessageA(wnd, WM_LBUTTONUP, 0, where);
    // Windows does not derive a double click from sent messages, so it is sent explicitly after
    // the press and release that would come before it.
    SendMessageA(wnd, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
    Pump();
    SendMessageA(wnd, WM_RBUTTONUP, 0, where);
    Pump();
    const auto zero = OfType(MSG_ZEROCHAN_INFO);
    ASSERT_EQ(2u, zero.size());
    // Thousandths of the picture's size, rounded down. Multiplying first matters: in a picture 400
    // wide, 30 * 1000 / 400 is 75, while 30 / 400 would already be 0.
    const std::string x = std::to_string(30 * 1000 / (video.right - video.left));
    const std::string y = std::to_string(45 * 1000 / (video.bottom - video.top));
    // The double click reports state 1 and the right button's release state 0, both with the same
    // position.
    EXPECT_EQ("<?xml version=\"1.0\"?><ZeroChanInfo><BeState>1</BeState><MCP_x>" + x + "</MCP_x><MCP_y>" + y +
                  "</MCP_y></ZeroChanInfo>",
              zero[0].text);
    EXPECT_EQ("<?xml version=\"1.0\"?><ZeroChanInfo><BeState>0</BeState><MCP_x>" + x + "</MCP_x><MCP_y>" + y +
                  "</MCP_y></ZeroChanInfo>",
              zero[1].text);
    KeepDocument("zerochan", zero[0].text);
    const auto selected = OfType(MSG_SELWND_INFO);
    // The number of selection reports is left open here; the first one has to show the pane as
    // playing, still with channel number -1.
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ("<?xml version=\"1.0\"?><RealPlayInfo><SelectWnd>2</SelectWnd><ChannelNumber>-1</ChannelNumber>"
              "<RealPlaying>1</RealPlaying><Recording>0</Recording></RealPlayInfo>",
              selected[0].text);
}

TEST_F(MainWindowEventsTest, AlarmCopiesAreReleasedAndReportedWithoutTheirAddress)
{
    for (WPARAM code : {WPARAM(4), WPARAM(5), WPARAM(6), WPARAM(170), WPARAM(171), WPARAM(990), WPARAM(991),
                        WPARAM(100), WPARAM(1001)}) {
        SCOPED_TRACE(code);
        records.clear();
        // Handed over by address in the posted message, so the test does not delete it. Being
        // zeroed, it gives a fixed outcome for each code.
        uint8_t* copy = new uint8_t[900]();
        ASSERT_TRUE(PostMessageA(host.main.GetHwnd(), WM_PLUGIN_TRAVENET_EVENT, code, reinterpret_cast<LPARAM>(copy)));
        Pump();
        // A zeroed report: no pictures, no roads, lights all 0.
        if (code == 990 || code == 991) {
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ(MSG_LIGHTS_INFO, records[0].type);
            continue;
        }
        if (code > 6) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(1u, records.size());
        // Codes 4 to 6 are passed on as stream events with both values 0, which proves that the
        // copy's address does not reach the control.
        EXPECT_EQ((std::vector<int32_t>{MSG_STREAM_EVENT, int32_t(code), 0, 0}),
                  (std::vector<int32_t>{records[0].type, records[0].code, records[0].value1, records[0].value2}));
    }
}

} // namespace
