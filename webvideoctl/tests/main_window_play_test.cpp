// Live view, paging, playback, recording and sound of the main window under
// Wine, on the stand-in streaming library: its journal shows what the panes
// asked of it, the panes' channels show what each page holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LastError.h"
#include "PluginManager.h"
#include "StandinMainWindowTest.h"
#include "TravenetStub.h"
#include "WndMsgInfo.h"
#include "XmlNode.h"
#include "test_paths.h"

namespace {

// The channel count is the one variable part. Together with the split given to Device it fixes the
// number of pages, and the address, port and authorization must turn up again in the Play calls of
// the journal.
const char kServerInfo[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><ServerInfo><IP>127.0.0.1</IP><RTSPPort>8554</RTSPPort>"
    "<TotalChannelNum>%d</TotalChannelNum>"
    "<Authorization>Basic YWRtaW46MTIzNDU=</Authorization></ServerInfo>";

// Keeps the text of the reports about all panes and drops the other message types. The user
// pointer is cast without a check, so it has to be the vector handed over with the callback.
void CountAllWndReports(WND_MSG_INFO* info, void* user)
{
    if (info->iMsgType == MSG_ALLWND_INFO)
        static_cast<std::vector<std::string>*>(user)->push_back(info->Text());
}

class MainWindowPlayTest : public StandinMainWindowTest {
protected:
    MainWindowPlayTest() : StandinMainWindowTest(640, 480, 1) {}

    void SetUp() override
    {
        StandinMainWindowTest::SetUp();
        // An ASSERT that fails in the base class leaves that function alone, not this one. Without
        // the test the callback would be set on a window that may not exist.
        if (HasFatalFailure())
            return;
        // The window keeps the address of a fixture member, which therefore has to outlive the
        // reports.
        host.main.SetWindowMsgCallback(CountAllWndReports, &allWndReports);
    }
    void TearDown() override
    {
        // Ends whatever a test left playing while the library is still there. An idle pane answers
        // -2 and stores an error, so the results are ignored.
        for (int i = 0; i < 64; ++i)
            host.main.Stop(i);
        StandinMainWindowTest::TearDown();
    }

    // A device with `channels` channels, shown in an n x n grid.
    void Device(int channels, int n)
    {
        char xml[512];
        std::snprintf(xml, sizeof xml, kServerInfo, channels);
        host.main.SetServerInfo(xml);
        // Comes after the server information, so the split works out its pages from the new
        // channel count: 10 channels in 2 x 2 panes make 3 pages.
        host.main.ArrangeWindow(n);
    }

    // What the first panes hold, in index order. An idle pane gives -1, and so does one with a
    // playback by address.
    std::vector<int> Channels(int panes) const
    {
        std::vector<int> channels;
        for (int i = 0; i < panes; ++i)
            channels.push_back(host.main.m_playWnd[i].GetChannel());
        return channels;
    }

    std::vector<std::string> Journal() const
    {
        // The first call, without a buffer, asks for the length alone. The added byte holds the
        // terminator, and as the vector starts zeroed, an empty journal gives an empty string and
        // no lines.
        std::vector<char> text(size_t(stub.Journal(nullptr, 0)) + 1);
        stub.Journal(text.data(), int32_t(text.size()));
        std::vector<std::string> lines;
        // Relies on a newline after each entry, the last one included, because strchr would
        // otherwise give a null end.
        for (const char* at = text.data(); *at;) {
            const char* end = std::strchr(at, '\n');
            lines.emplace_back(at, end);
            at = end + 1;
        }
        return lines;
    }

    std::vector<std::string> JournalOf(const char* name) const
    {
        std::vector<std::string> found;
        // The bracket belongs to the prefix, so that "Stop" does not also count StopSave calls.
        // Matching at position 0 keeps ReversePlay out of the Play calls.
        const std::string prefix = std::string(name) + "(";
        for (const std::string& line : Journal())
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        return found;
    }

    // Texts of the all-pane reports, oldest first. Tests clear it before the step whose reports
    // they count.
    std::vector<std::string> allWndReports;
};

// ---- live view by channel ----------------------------------------------------------

TEST_F(MainWindowPlayTest, LiveViewPlaysTheRtspAddressOfTheServerInformation)
{
    Device(16, 2);
    ASSERT_EQ(0, host.main.StartRealPlay(3, 1));
    const auto plays = JournalOf("Play");
    ASSERT_EQ(1u, plays.size());
    // Finding the text at position 0 makes this a prefix test, which leaves the later arguments
    // open. Channel 3 becomes 301 in the address.
    EXPECT_EQ(0u, plays[0].find("Play(rtsp://127.0.0.1:8554/PSIA/streaming/channels/301,Basic YWRtaW46MTIzNDU=,"))
        << plays[0];
    EXPECT_EQ(3, host.main.m_playWnd[1].GetChannel());
    // Pane 64 is one past the last pane. The journal must still hold one Play afterwards, so the
    // refusal comes before the library is called.
    EXPECT_EQ(-1, host.main.StartRealPlay(3, 64));
    EXPECT_EQ(1u, JournalOf("Play").size());
}

TEST_F(MainWindowPlayTest, ChannelOperationsFindTheLowestPaneShowingTheChannel)
{
    Device(16, 2);
    ASSERT_EQ(0, host.main.StartRealPlay(7, 2));
    ASSERT_EQ(0, host.main.StartRealPlay(7, 3));
    // Both panes show channel 7 under different play handles, so the handle in the journal tells
    // which pane was picked.
    const int32_t lowest = host.main.m_playWnd[2].GetPlayID();
    const std::string handle = std::to_string(lowest);
    stub.Reset();
    EXPECT_EQ(0, host.main.OpenSound(7));
    EXPECT_EQ(0, host.main.SetVolume(7, 50));
    // Full volume is 65534 for the library, so 50 percent becomes 65534 * 50 / 100 = 32767.
    EXPECT_EQ((std::vector<std::string>{"OpenSound(" + handle + ")", "SetVolume(" + handle + ",32767)"}), Journal());

    // Channel 8 is shown nowhere; -1 is what the idle panes and the playback in
    // pane 0 hold, which names no channel either.
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101", "auth", 0, "", ""));
    // Lambdas without captures convert to plain function pointers, which brings calls with
    // different parameters under one signature and lets one loop check the same refusal for them.
    struct Case {
        const char* name;
        long (*call)(CMainWindow&, long);
    } unshown[] = {
        {"StopRealPlay", [](CMainWindow& m, long channel) { return m.StopRealPlay(channel); }},
        {"StartRecord", [](CMainWindow& m, long channel) { return m.StartRecord(channel, "door"); }},
        {"StopRecord", [](CMainWindow& m, long channel) { return m.StopRecord(channel); }},
        {"OpenSound", [](CMainWindow& m, long channel) { return m.OpenSound(channel); }},
        {"SetVolume", [](CMainWindow& m, long channel) { return m.SetVolume(channel, 50); }},
    };
    stub.Reset();
    // A marker: stopping a channel that is shown sets the page to 0, so a page still at 2 proves
    // that the refused stops changed nothing.
    host.main.m_iCurPage = 2;
    for (long channel : {8L, -1L}) {
        for (const Case& c : unshown) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(channel));
            // Cleared before each call, so an error left by the previous row cannot pass for this
            // one.
            SetPluginLastError(0);
            EXPECT_EQ(-1, c.call(host.main, channel));
            EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
        }
    }
    EXPECT_EQ(2, host.main.m_iCurPage);
    EXPECT_EQ(std::vector<std::string>(), Journal());
    // The playback in pane 0 holds channel -1. A search that simply compared channel numbers would
    // have found and stopped it.
    EXPECT_LE(0, host.main.m_playWnd[0].GetPlayID());

    EXPECT_EQ(0, host.main.StopRealPlay(7));
    EXPECT_EQ(0, host.main.m_iCurPage);
    // One stop ends one pane, the lowest. Pane 3 goes on showing channel 7 and would be found by
    // the next call.
    EXPECT_EQ((std::vector<int>{-1, -1, -1, 7}), Channels(4));
}

TEST_F(MainWindowPlayTest, VolumeByPane)
{
    Device(4, 2);
    ASSERT_EQ(0, host.main.StartRealPlay(1, 0));
    // 150 is cut to 100 percent, which the journal shows as 65534 at the end of the test.
    EXPECT_EQ(0, host.main.SetWndVolume(0, 150));
    EXPECT_EQ(50, host.main.GetWndVolume(0)); // the stand-in's volume is 32767
    EXPECT_EQ(-1, host.main.SetWndVolume(64, 50));
    EXPECT_EQ(-1, host.main.GetWndVolume(-1));
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.SetWndVolume(1, 50));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    SetPluginLastError(0);
    // Reading the volume of an idle pane gives 0, the same as a silent one, while setting it gives
    // -1. A caller tells the two zeros apart by the last error.
    EXPECT_EQ(0, host.main.GetWndVolume(1));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ((std::vector<std::string>{"SetVolume(" + std::to_string(host.main.m_playWnd[0].GetPlayID()) + ",65534)"}),
              JournalOf("SetVolume"));
}

TEST_F(MainWindowPlayTest, CloseSoundAnswersTheLibrarysResult)
{
    EXPECT_EQ(0, host.main.CloseSound());
    // The forced result 7 must come back unchanged, not turned into -1, and the library's own
    // error number must become the plug-in's last error.
    stub.SetResult("CloseSound", 7);
    stub.SetLastError(4321);
    EXPECT_EQ(7, host.main.CloseSound());
    EXPECT_EQ(4321, GetPluginLastError());
    EXPECT_EQ(2u, JournalOf("CloseSound").size());
}

// ---- all panes and pages -----------------------------------------------------------------

TEST_F(MainWindowPlayTest, StartingAllFillsTheGridUpToTheChannelCount)
{
    // Nine panes but four channels, so the channel count is the limit and panes 4 to 8 stay idle.
    Device(4, 3);
    host.main.StartRealPlayAll();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, -1, -1, -1, -1, -1}), Channels(9));
    EXPECT_EQ(1, host.main.m_iCurPage);
    ASSERT_EQ(2u, allWndReports.size()); // after stopping all, after starting
    const XMLNode all = XMLNode::parseString(allWndReports[1].c_str()).getChildNode("RealPlayAllInfo");
    // Entries count from 0 in pane order: entry 3 is the pane with channel 4, entry 4 the first
    // idle one.
    EXPECT_STREQ("1", all.getChildNode("PlayWndInfo", 3).getChildNode("RealPlaying").getText());
    EXPECT_STREQ("4", all.getChildNode("PlayWndInfo", 3).getChildNode("ChannelNumber").getText());
    EXPECT_STREQ("0", all.getChildNode("PlayWndInfo", 4).getChildNode("RealPlaying").getText());

    host.main.StopRealPlayAll();
    EXPECT_EQ(std::vector<int>(9, -1), Channels(9));
    EXPECT_EQ(0, host.main.m_iCurPage);
    // The journal runs from the start of the test. Four stops for four channels mean that the stop
    // before starting made no library call for idle panes.
    EXPECT_EQ(4u, JournalOf("Stop").size());
}

// Page p of a 2 x 2 grid begins at channel (p - 1) * 4 + 1. With 10 channels page 3 begins at 9
// and has two idle panes. Starting all shows page 1, so the first step back wraps to page 3.
TEST_F(MainWindowPlayTest, PagesOfAGridTurnAndWrap)
{
    Device(10, 2);
    host.main.StartRealPlayAll();
    struct Step {
        bool next;
        int page;
        std::vector<int> channels;
    } steps[] = {
        {false, 3, {9, 10, -1, -1}}, {false, 2, {5, 6, 7, 8}}, {true, 3, {9, 10, -1, -1}},
        {true, 1, {1, 2, 3, 4}},     {true, 2, {5, 6, 7, 8}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.page);
        allWndReports.clear();
        s.next ? host.main.Nextpage() : host.main.Frontpage();
        EXPECT_EQ(s.page, host.main.m_iCurPage);
        EXPECT_EQ(s.channels, Channels(4));
        // Each turn stops all panes and starts the new page, and both halves report once.
        EXPECT_EQ(2u, allWndReports.size());
    }
}

// In a 1 x 1 grid the turn begins at the channel the pane shows, not at the stored page: 5 leads
// to 6, 8 wraps to 1, and 1 wraps back to 8. With nothing shown the stored page is the starting
// point.
TEST_F(MainWindowPlayTest, PagesOfOnePaneAreItsChannels)
{
    Device(8, 1);
    struct Step {
        int shown; // channel put into pane 0 first, 0 for none
        bool next;
        int expected;
    } steps[] = {
        {5, true, 6}, {8, true, 1}, {1, false, 8}, {0, true, 2}, // from the current page, channel 1 of the last step
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.shown);
        if (s.shown) {
            // The previous step left its channel in the pane. On the first step the pane is idle
            // and the result of the stop does not matter.
            host.main.Stop(0);
            ASSERT_EQ(0, host.main.StartRealPlay(s.shown, 0));
        } else {
            host.main.Stop(0);
            // Set after the stop, so that the turn begins at page 1 whatever the stop did to the
            // page.
            host.main.m_iCurPage = 1;
        }
        s.next ? host.main.Nextpage() : host.main.Frontpage();
        EXPECT_EQ(s.expected, host.main.m_playWnd[0].GetChannel());
        EXPECT_EQ(s.expected, host.main.m_iCurPage);
    }
}

TEST_F(MainWindowPlayTest, TurningBackWithNoPageShownGoesToTheLastPage)
{
    Device(10, 2);
    // No page is shown yet, so the current page is 0. Going back from there must wrap to page 3
    // and not reach 0 or -1.
    host.main.Frontpage();
    EXPECT_EQ(3, host.main.m_iCurPage);
    EXPECT_EQ((std::vector<int>{9, 10, -1, -1}), Channels(4));
    host.main.StopRealPlayAll();
    // Stopping all sets the page back to 0, from where the next page is 1.
    host.main.Nextpage();
    EXPECT_EQ(1, host.main.m_iCurPage);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Channels(4));
}

// ---- recording and snapshots -------------------------------------------------------------

// The files directly inside the folders below `folder` (the dated folders).
std::vector<std::string> FilesOneLevelDown(const std::string& folder)
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA day;
    HANDLE days = FindFirstFileA((folder + "\\*").c_str(), &day);
    // A folder that does not exist counts as empty, so a test can ask before anything has been
    // written.
    if (days == INVALID_HANDLE_VALUE)
        return files;
    do {
        // Skips plain files as well as the entries "." and "..". Following those would list the
        // folder itself and its parent.
        if (!(day.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || day.cFileName[0] == '.')
            continue;
        WIN32_FIND_DATAA file;
        HANDLE inside = FindFirstFileA((folder + "\\" + day.cFileName + "\\*").c_str(), &file);
        // In a do loop, continue goes on to the condition, so the next folder is still fetched.
        if (inside == INVALID_HANDLE_VALUE)
            continue;
        do
            if (!(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                files.push_back(file.cFileName);
        while (FindNextFileA(inside, &file));
        FindClose(inside);
    } while (FindNextFileA(days, &day));
    FindClose(days);
    return files;
}

TEST_F(MainWindowPlayTest, RecordingAndSnapshotsOfOneOrAllPanes)
{
    // A fresh folder for recordings and pictures makes the exact file counts below hold.
    const std::string root = MakeTempFolder();
    const std::string config = "<?xml version=\"1.0\"?><LocalConfigInfo><RecordPath>" + root +
                               "\\rec</RecordPath><CapturePath>" + root + "\\pic</CapturePath></LocalConfigInfo>";
    ASSERT_EQ(0, GetPluginManager()->GetLocalConfigObject().SetLocalConfig(config.c_str()));
    Device(4, 2);
    host.main.StartRealPlayAll();
    // Leaves pane 2 idle among three live ones, so the calls for all panes have something to skip.
    ASSERT_EQ(0, host.main.Stop(2));
    stub.Reset();
    allWndReports.clear();

    host.main.StartRecordAll();
    EXPECT_EQ(3u, JournalOf("StartSave").size());
    ASSERT_EQ(1u, allWndReports.size());
    const XMLNode recording = XMLNode::parseString(allWndReports[0].c_str()).getChildNode("RealPlayAllInfo");
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(i == 2 ? "0" : "1", recording.getChildNode("PlayWndInfo", i).getChildNode("Recording").getText());
    // The three recordings start together, so their names must differ or one file would replace
    // another.
    EXPECT_EQ(3u, FilesOneLevelDown(root + "\\rec").size());
    host.main.StopRecordAll();
    EXPECT_EQ(3u, JournalOf("StopSave").size());
    // Stopping a pane that no longer records is a failure, not a silent success.
    EXPECT_EQ(-1, host.main.StopSave(0));

    EXPECT_EQ(0, host.main.StartSave(1, "door"));
    EXPECT_EQ(0, host.main.StopSave(1));
    // This pair goes by channel and the pair before by pane: channel 4 is in pane 3, pane 1 holds
    // channel 2.
    EXPECT_EQ(0, host.main.StartRecord(4, "front"));
    EXPECT_EQ(0, host.main.StopRecord(4));
    EXPECT_EQ(0, host.main.JPEGCapture(0, "door.jpg"));
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.JPEGCapture(2, "idle.jpg"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(-1, host.main.JPEGCapture(64, "none.jpg"));
    EXPECT_EQ(-1, host.main.StartSave(-1, "none"));
    const auto records = FilesOneLevelDown(root + "\\rec");
    // Recordings get ".mp4" added to the given name, whereas a snapshot keeps the name it was
    // given.
    EXPECT_NE(records.end(), std::find(records.begin(), records.end(), "door.mp4"));
    EXPECT_NE(records.end(), std::find(records.begin(), records.end(), "front.mp4"));
    // Comparing the whole list also proves that the two refused captures left no file behind.
    EXPECT_EQ(std::vector<std::string>{"door.jpg"}, FilesOneLevelDown(root + "\\pic"));
}

// ---- by pane ------------------------------------------------------------------------------

TEST_F(MainWindowPlayTest, PlaybackByPane)
{
    const char url[] = "rtsp://127.0.0.1:8554/PSIA/streaming/tracks/101";
    struct Case {
        const char* name;
        long (*call)(CMainWindow&, const char*);
        long result;
        int32_t error; // expected last error, 0 for none stored
    } cases[] = {
        {"play", [](CMainWindow& m, const char* u) { return m.Play(u, "auth", 5, "20240307T090000Z", ""); }, 0, 0},
        {"play again", [](CMainWindow& m, const char* u) { return m.Play(u, "auth", 5, "", ""); }, -1,
         PLUGIN_ERR_STATE},
        {"play no pane", [](CMainWindow& m, const char* u) { return m.Play(u, "auth", 64, "", ""); }, -1, 0},
        {"pause", [](CMainWindow& m, const char*) { return m.Pause(5); }, 0, 0},
        {"resume", [](CMainWindow& m, const char*) { return m.Resume(5); }, 0, 0},
        {"fast", [](CMainWindow& m, const char*) { return m.Fast(5); }, 0, 0},
        {"slow", [](CMainWindow& m, const char*) { return m.Slow(5); }, 0, 0},
        {"frame", [](CMainWindow& m, const char*) { return m.FrameForward(5); }, 0, 0},
        {"range", [](CMainWindow& m, const char*) { return m.ChangeRange(5, "a", "b"); }, 0, 0},
        {"pause idle pane", [](CMainWindow& m, const char*) { return m.Pause(4); }, -1, PLUGIN_ERR_STATE},
        {"pause no pane", [](CMainWindow& m, const char*) { return m.Pause(-1); }, -1, 0},
        {"stop", [](CMainWindow& m, const char*) { return m.Stop(5); }, 0, 0},
        {"stop idle", [](CMainWindow& m, const char*) { return m.Stop(5); }, -2, PLUGIN_ERR_STATE},
        {"stop no pane", [](CMainWindow& m, const char*) { return m.Stop(64); }, -1, 0},
        {"reverse", [](CMainWindow& m, const char* u) { return m.ReversePlay(u, "auth", 6, "", ""); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPluginLastError(0);
        EXPECT_EQ(c.result, c.call(host.main, url));
        EXPECT_EQ(c.error, GetPluginLastError());
    }
    const auto plays = JournalOf("Play");
    // "play again" was refused before it reached the library, so a single Play is recorded.
    ASSERT_EQ(1u, plays.size());
    EXPECT_EQ(0u, plays[0].find(std::string("Play(") + url + ",auth,")) << plays[0];
    EXPECT_NE(std::string::npos, plays[0].find(",20240307T090000Z,,0,null,null,-1)")) << plays[0];
    EXPECT_EQ(1u, JournalOf("ReversePlay").size());
    EXPECT_EQ(6, host.main.GetWndIndexByPlayID(host.main.m_playWnd[6].GetPlayID()));
}

// The type becomes the last argument of Play: 1 is sent as 0, and 7 as -1, which is also what goes
// out when no type was set. Both calls answer 0, so the journal alone shows the difference.
TEST_F(MainWindowPlayTest, PlaybackTypeReachesEveryPlay)
{
    EXPECT_EQ(0, host.main.SetPlayBackType(1));
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101", "auth", 0, "", ""));
    EXPECT_EQ(0, host.main.SetPlayBackType(7));
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101", "auth", 1, "", ""));
    const auto plays = JournalOf("Play");
    ASSERT_EQ(2u, plays.size());
    // ",0)" has three characters, so its last occurrence has to begin three before the end.
    EXPECT_EQ(plays[0].size() - 3, plays[0].rfind(",0)")) << plays[0];
    EXPECT_EQ(plays[1].size() - 4, plays[1].rfind(",-1)")) << plays[1];
}

TEST_F(MainWindowPlayTest, TranscodingParametersAreReadFromTheirDocument)
{
    struct Case {
        const char* name;
        int pane;
        const char* xml;
        long result;
        int32_t error;
    } cases[] = {
        {"empty elements", 2,
         "<?xml version=\"1.0\"?><CompressionInfo><TransBitrate/><TransFrameRate/><TransResolution/>"
         "</CompressionInfo>",
         0, 0},
        {"complete", 2,
         "<?xml version=\"1.0\"?><CompressionInfo><TransBitrate>2048</TransBitrate>"
         "<TransFrameRate>25</TransFrameRate><TransResolution>300</TransResolution></CompressionInfo>",
         0, 0},
        {"an element missing", 2,
         "<?xml version=\"1.0\"?><CompressionInfo><TransBitrate>1</TransBitrate><TransFrameRate>2</TransFrameRate>"
         "</CompressionInfo>",
         -1, 0},
        {"other root", 2, "<?xml version=\"1.0\"?><Compression><TransBitrate>1</TransBitrate></Compression>", -1, 0},
        {"does not parse", 2, "<?xml version=\"1.0\"?><CompressionInfo></Other>", -1, PLUGIN_ERR_XML_PARSE},
        {"no text", 2, nullptr, -1, PLUGIN_ERR_ARGUMENT},
        {"empty text", 2, "", -1, PLUGIN_ERR_ARGUMENT},
        {"no pane", 64, "<CompressionInfo/>", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetPluginLastError(0);
        EXPECT_EQ(c.result, host.main.SetTrsPlayBackParam(c.pane, c.xml));
        EXPECT_EQ(c.error, GetPluginLastError());
    }
    // The last record taken goes with a transcoded playback of the pane.
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101?transcoding=1", "auth", 2, "", ""));
    TRANS_PLAYBACK_PARAM sent;
    // The size returned must match the structure here, or the fields below would be read from the
    // wrong places.
    ASSERT_EQ(int32_t(sizeof sent), stub.LastTranscode(&sent, sizeof sent));
    EXPECT_EQ(0, sent.reserved0);
    // The low byte is what remains: 300 - 256 = 44.
    EXPECT_EQ(44, sent.resolution); // 300 in 8 bits
    EXPECT_EQ(2048, sent.bitrate);
    EXPECT_EQ(25, sent.frameRate);
}

TEST_F(MainWindowPlayTest, EngineCapabilitiesAreKeptFromTheLastSuccess)
{
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><EngineCap><HardDecodeCap><GPUType>0</GPUType>"
        "<D3D9Support>false</D3D9Support><D3D11Support>false</D3D11Support></HardDecodeCap><RenderCap>"
        "<DDrawSupport>false</DDrawSupport><D3D9SurfaceSupport>false</D3D9SurfaceSupport>"
        "<D3D9TextureSupport>false</D3D9TextureSupport><D3D11Support>true</D3D11Support></RenderCap></EngineCap>";
    stub.SetResult("GetEngineSupport", -1);
    // Nothing has been kept yet, so a failure gives an empty text. After one success the same
    // failure gives the kept text.
    EXPECT_EQ("", host.main.GetEngineSupport());
    // Also takes back the forced result, so the next call succeeds.
    stub.Reset();
    EXPECT_EQ(expected, host.main.GetEngineSupport());
    stub.SetResult("GetEngineSupport", -1);
    EXPECT_EQ(expected, host.main.GetEngineSupport());
}

TEST_F(MainWindowPlayTest, PaneTextsAndSettings)
{
    ASSERT_EQ(0, host.main.Play("rtsp://127.0.0.1/tracks/101", "auth", 9, "", ""));
    EXPECT_EQ("1280*720", host.main.GetPictureSize(9));
    // An idle pane and an invalid index give the same empty text.
    EXPECT_EQ("", host.main.GetPictureSize(10));
    EXPECT_EQ("", host.main.GetPictureSize(64));
    EXPECT_EQ(0, host.main.EnableIVS(9, 4, 1));
    EXPECT_EQ(-1, host.main.EnableIVS(64, 4, 1));
    EXPECT_EQ(-1, host.main.SetReconnectInfo(-1, "<Reconnect/>"));
    EXPECT_EQ(-1, host.main.GetPlayedTime(64));
    EXPECT_EQ(-1, host.main.GetOSDTime(64));
    EXPECT_NE(0, host.main.GetOSDTime(9));
    // The pane index comes last here, unlike in the neighbouring calls, where it comes first.
    host.main.SetZeroChanInfo(1, 1, 9);
    int play = 0, enlarged = 0;
    host.main.m_playWnd[9].GetZeroChanInfo(play, enlarged);
    EXPECT_EQ(1, play);
    EXPECT_EQ(1, enlarged);
    // Returns nothing to check. The call must simply get past an index without a pane.
    host.main.SetZeroChanInfo(0, 0, 64);
}

} // namespace
