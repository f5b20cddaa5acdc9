// A pane's recordings, snapshots and snapshot downloads against the stand-in
// streaming library under Wine: the files in their dated folders, record parts,
// picture formats, the download poll, free-space limits on small real drives
// and names that would leave the media folders. The pane's timers are driven
// by real WM_TIMER messages sent to the pane window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LastError.h"
#include "PlayWindow.h"
#include "PluginManager.h"
#include "TravenetStub.h"
#include "WinUtility.h"
#include "test_paths.h"

namespace {

// The index given to the pane at creation. It comes back as the lParam of the disk-full event,
// which is how the parent knows which pane stopped recording.
const int kPane = 3;
// The three addresses differ in their path, and the pane picks its media folders from that: tracks
// means playback, while channels and an unknown path both use the live folders.
const char kLiveUrl[] = "rtsp://127.0.0.1:554/PSIA/streaming/channels/201";
const char kPlaybackUrl[] = "rtsp://127.0.0.1:554/PSIA/streaming/tracks/201";
const char kOtherUrl[] = "rtsp://127.0.0.1:554/stream";
const int64_t kMiB = 1048576;

// True for folders and drive roots as well as files. Every failure to read the attributes counts
// as missing.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns bare names without their folder. A folder that does not exist gives an empty list, the
// same as an empty folder, so tests can call it without checking first.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFile already delivers the first entry, so the body must run once before the next
    // one is asked for.
    do {
        // Also drops "." and "..", which carry the directory attribute.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Must match the name the pane itself builds: local time, with month and day padded to two digits
// but the year left as it is. The clock is read again at each call.
std::string DayFolder(const std::string& media)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char day[16];
    std::snprintf(day, sizeof day, "%d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return media + "\\" + day;
}

// Fifteen characters, largest unit first and of fixed width, so comparing two stamps as strings
// compares their times. Tests take one before and one after an operation and expect the stamp in
// the file name to lie between them.
std::string Stamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return stamp;
}

// The drive letter ("R:") the test's CMake line mapped to a small tmpfs, or
// empty when it could not be mounted.
std::string SmallDrive(const char* variable)
{
    const char* letter = std::getenv(variable);
    // An unset and an empty variable mean the same: no drive, so the test is skipped.
    if (!letter || !*letter)
        return "";
    const std::string drive = letter;
    // The backslash matters: "R:" alone names the current folder of that drive, while "R:\" names
    // its root.
    return Exists(drive + "\\") ? drive : "";
}

// Tests fill this by position as well as by name, so a change in the member order also changes
// what Configure writes for each folder.
struct MediaFolders {
    std::string record, playbackFiles, capture, playbackPics, snapScene;
};

// Five different folders, so a file that lands in the wrong one is noticed.
MediaFolders FoldersBelow(const std::string& root)
{
    return {root + "\\rec", root + "\\pbrec", root + "\\pic", root + "\\pbpic", root + "\\scene"};
}

// The settings the operations read beside the folders.
struct Settings {
    // Picks the size at which a recording moves on to its next part: 0 stands for 256 MiB, 1 for
    // 512 and 2 for 1024. Tests that script a size of 600 MiB rely on this default of 1.
    int packageSize = 1;
    // Either this or captureTemp set to 1 sends a plain capture through D3DCapture. Table rows
    // such as {1, 1, 0} fill the members in this order.
    int d3dCapture = 0;
    int captureTemp = 0;
    // Read for corrected fish-eye views whose name has no picture extension of its own: 1 writes
    // BMP, while 0 and 7 write JPEG.
    int captureFileFormat = 0;
};

// Sends a complete settings document each time, so a test can change one value while the pane
// lives and still know all the others. A failed assertion leaves only this helper, not the calling
// test.
void Configure(const MediaFolders& f, const Settings& s = {})
{
    // The value is inserted without escaping, so the folder paths must not hold markup characters.
    auto element = [](const char* name, const std::string& value) {
        return std::string("<") + name + ">" + value + "</" + name + ">";
    };
    const std::string document =
        "<?xml version=\"1.0\"?><LocalConfigInfo>" + element("RecordPath", f.record) +
        element("CapturePath", f.capture) + element("PlaybackFilePath", f.playbackFiles) +
        element("PlaybackPicPath", f.playbackPics) + element("SnapScenePicPath", f.snapScene) +
        element("PackgeSize", std::to_string(s.packageSize)) + element("D3DCapture", std::to_string(s.d3dCapture)) +
        element("CaptureTemp", std::to_string(s.captureTemp)) +
        element("CaptureFileFormat", std::to_string(s.captureFileFormat)) + "</LocalConfigInfo>";
    ASSERT_EQ(0, GetPluginManager()->GetLocalConfigObject().SetLocalConfig(document.c_str()));
}

// The library, the stub control and the window class are shared by the suite. Each test gets its
// own temporary root, parent window and pane object, and starts with an empty journal.
class PaneRecordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, GetPluginManager()->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(s_stub.Load());
        ASSERT_EQ(1, RegisterPluginWindowClass());
        // Saved before the first Configure call can overwrite it, so that the suite can put it
        // back at its end.
        s_savedConfig = GetPluginManager()->GetLocalConfigObject().GetLocalConfig();
    }
    // The settings file is shared by the test programs of the prefix.
    static void TearDownTestSuite()
    {
        GetPluginManager()->GetLocalConfigObject().SetLocalConfig(s_savedConfig.c_str());
        // Windows refuses to unregister a class that still has windows, so this relies on each
        // test's TearDown having destroyed its pane.
        UnregisterPluginWindowClass();
        GetPluginManager()->GetTravenetDso().FiniLib();
    }

    void SetUp() override
    {
        // Clears the calls and the scripted results of the previous test, which the shared control
        // would otherwise carry over.
        s_stub.Reset();
        m_root = MakeTempFolder();
        m_folders = FoldersBelow(m_root);
        Configure(m_folders);
        // The parent is never shown. It exists to own the pane and to receive the events the pane
        // posts, which wait in the queue until TakeEvents fetches them.
        m_parent = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, m_parent);
        m_pane.SetPluginServices(GetPluginManager());
        ASSERT_EQ(1, CreatePane());
    }
    // The download and the stream are stopped while the pane window still exists. The parent goes
    // last, because destroying it would take its child window along. Results are ignored, since
    // many tests have stopped things already.
    void TearDown() override
    {
        m_pane.StopSnapPicDownLoad();
        m_pane.Stop();
        m_pane.Destroy();
        DestroyWindow(m_parent);
    }

    // Separate from SetUp because some tests destroy the window and make it again on the same pane
    // object.
    int CreatePane()
    {
        return m_pane.Create("pane", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, m_parent, kPane, RGB(1, 2, 3), RGB(4, 5, 6),
                             RGB(7, 8, 9));
    }
    void PlayLive() { ASSERT_EQ(0, m_pane.StartRealPlay("127.0.0.1", 554, "auth", 2)); }
    // SendMessage runs the timer handler at once and returns when it is done, so no test has to
    // wait. It also works when no such timer is set, which is why TimerRan is needed to learn
    // whether one really existed.
    void Tick(UINT_PTR timer) { SendMessageA(m_pane.GetHwnd(), WM_TIMER, timer, 0); }
    // Whether the pane's timer ran (it is stopped by asking).
    bool TimerRan(UINT_PTR timer) { return KillTimer(m_pane.GetHwnd(), timer) != FALSE; }

    // The events the pane posted to its parent since the last call.
    std::vector<std::pair<WPARAM, LPARAM>> TakeEvents()
    {
        std::vector<std::pair<WPARAM, LPARAM>> events;
        MSG msg;
        // Filtering by window and message leaves everything else in the queue. Removing what is
        // found makes the next call report only newer events.
        while (PeekMessageA(&msg, m_parent, WM_PLUGIN_SUBWND_EVENT, WM_PLUGIN_SUBWND_EVENT, PM_REMOVE))
            events.emplace_back(msg.wParam, msg.lParam);
        return events;
    }
    std::vector<std::string> Journal() const
    {
        // The first call, without a buffer, asks for the length. The extra byte leaves room for
        // the terminating zero.
        std::vector<char> text(size_t(s_stub.Journal(nullptr, 0)) + 1);
        s_stub.Journal(text.data(), int32_t(text.size()));
        std::vector<std::string> lines;
        std::string line;
        // A line is stored when its line break is reached, so text after the last break would not
        // be reported.
        for (const char* c = text.data(); *c; ++c) {
            if (*c != '\n')
                line += *c;
            else
                lines.push_back(line), line.clear();
        }
        return lines;
    }
    // The whole line must match, arguments included. Use Calls when only the number of calls
    // matters.
    bool Journaled(const std::string& line) const
    {
        for (const std::string& l : Journal())
            if (l == line)
                return true;
        return false;
    }
    // The opening bracket is part of the comparison, so a longer function name with the same
    // beginning is not counted.
    int Calls(const std::string& name) const
    {
        int calls = 0;
        for (const std::string& l : Journal())
            calls += l.compare(0, name.size() + 1, name + "(") == 0;
        return calls;
    }
    // The play ID as the journal prints it. It is read from the pane at each use, so it belongs to
    // the stream that is running now.
    std::string Play() const { return std::to_string(m_pane.GetPlayID()); }

    static TravenetStubControl s_stub;
    static std::string s_savedConfig;
    std::string m_root;
    MediaFolders m_folders;
    HWND m_parent = nullptr;
    // Outlives its window: after Destroy the same object can be created again, and whatever state
    // it holds goes with it.
    CPlayWindow m_pane;
};
TravenetStubControl PaneRecordTest::s_stub;
std::string PaneRecordTest::s_savedConfig;

// ---- recording -----------------------------------------------------------------

TEST_F(PaneRecordTest, RecordingWithoutNameGoesToTodaysFolderUnderAnAutomaticName)
{
    PlayLive();
    m_pane.SetPackageType(0);
    const std::string folder = DayFolder(m_folders.record);
    // Taken on both sides of the start, because the second may change between them.
    const std::string before = Stamp();
    ASSERT_EQ(0, m_pane.StartRecord(nullptr));
    const std::string after = Stamp();
    EXPECT_EQ(1, m_pane.IsRecording());

    const std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(1u, files.size());
    const std::string prefix = "127.0.0.1_02_";
    const std::string& name = files[0];
    // Prefix, stamp and the four characters of ".mp4". Checking the length first keeps the substr
    // calls below within the name.
    ASSERT_EQ(prefix.size() + before.size() + 4, name.size()) << name;
    EXPECT_EQ(prefix, name.substr(0, prefix.size()));
    const std::string stamp = name.substr(prefix.size(), before.size());
    EXPECT_TRUE(before <= stamp && stamp <= after) << stamp;
    EXPECT_EQ(".mp4", name.substr(name.size() - 4));
    EXPECT_TRUE(Journaled("StartSave(" + Play() + "," + folder + "\\" + name + ",0)"));

    // A second start keeps the running file.
    EXPECT_EQ(0, m_pane.StartRecord("other"));
    EXPECT_EQ(1, Calls("StartSave"));
    EXPECT_FALSE(Exists(folder + "\\other.mp4"));

    EXPECT_EQ(0, m_pane.StopRecord());
    EXPECT_EQ(0, m_pane.IsRecording());
    EXPECT_FALSE(TimerRan(CPlayWindow::TIMER_RECORD_WATCH));
    // Stopping when nothing is recorded answers -1 and does not reach the library, so StopSave
    // stays at one call.
    EXPECT_EQ(-1, m_pane.StopRecord());
    EXPECT_EQ(1, Calls("StopSave"));
}

// The pane has to end the recording itself when its stream stops. The test checks all three
// traces: the state, the library call and the watch timer.
TEST_F(PaneRecordTest, StoppingTheStreamStopsItsRecording)
{
    PlayLive();
    ASSERT_EQ(0, m_pane.StartRecord("door"));
    EXPECT_EQ(0, m_pane.Stop());
    EXPECT_EQ(0, m_pane.IsRecording());
    EXPECT_EQ(1, Calls("StopSave"));
    EXPECT_FALSE(TimerRan(CPlayWindow::TIMER_RECORD_WATCH));
}

TEST_F(PaneRecordTest, RecordAndCaptureNeedAStream)
{
    // Set to 0 before each call, so the second check cannot pass on the code left by the first.
    SetPluginLastError(0);
    EXPECT_EQ(-1, m_pane.StartRecord("door"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    SetPluginLastError(0);
    EXPECT_EQ(-1, m_pane.Capture("door"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(0, Calls("StartSave") + Calls("JPEGCapture"));
}

TEST_F(PaneRecordTest, MediaFolderFollowsTheUrlKind)
{
    // The pointers to members name the folder expected for each address, so one loop body serves
    // every row.
    struct Case {
        const char* url;
        std::string MediaFolders::*record;
        std::string MediaFolders::*capture;
    } const cases[] = {
        {kLiveUrl, &MediaFolders::record, &MediaFolders::capture},
        {kPlaybackUrl, &MediaFolders::playbackFiles, &MediaFolders::playbackPics},
        {kOtherUrl, &MediaFolders::record, &MediaFolders::capture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(0, m_pane.Play(c.url, "auth", "", "", -1));
        ASSERT_EQ(0, m_pane.StartRecord("door"));
        EXPECT_TRUE(Exists(DayFolder(m_folders.*c.record) + "\\door.mp4"));
        EXPECT_EQ(0, m_pane.Capture("door"));
        EXPECT_TRUE(Exists(DayFolder(m_folders.*c.capture) + "\\door.jpg"));
        // The stream is stopped first, which also closes the recording, so that its file can be
        // deleted.
        ASSERT_EQ(0, m_pane.Stop());
        // The first and third rows expect the same folders and file names. Without this cleanup,
        // files left from the first row would satisfy the checks of the third.
        for (const std::string& f :
             {m_folders.record, m_folders.playbackFiles, m_folders.capture, m_folders.playbackPics})
            for (const std::string& name : FilesIn(DayFolder(f)))
                DeleteFileA((DayFolder(f) + "\\" + name).c_str());
    }
}

// ---- record parts --------------------------------------------------------------

TEST_F(PaneRecordTest, PartsSwitchWhenTheFileGrowsPastTheConfiguredSize)
{
    const struct {
        int packageSize;
        int64_t limit;
    } cases[] = {{0, 256 * kMiB}, {1, 512 * kMiB}, {2, 1024 * kMiB}};
    PlayLive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packageSize);
        Settings settings;
        settings.packageSize = c.packageSize;
        Configure(m_folders, settings);
        // Each size gets its own base name, so the parts of an earlier round cannot be taken for
        // new ones.
        const std::string base = "door" + std::to_string(c.packageSize);
        const std::string folder = DayFolder(m_folders.record) + "\\" + base;
        ASSERT_EQ(0, m_pane.StartRecord(base.c_str()));

        // Exactly the limit is still allowed. The next check adds a single byte, and only that
        // causes the switch.
        s_stub.SetResult("GetRecordFileSize", c.limit);
        Tick(CPlayWindow::TIMER_RECORD_WATCH);
        EXPECT_EQ(0, Calls("SwitchFile"));

        s_stub.SetResult("GetRecordFileSize", c.limit + 1);
        Tick(CPlayWindow::TIMER_RECORD_WATCH);
        // The second part is started under "_2" and the first file, until now without a number, is
        // renamed to "_1". A recording that never grows too large therefore keeps its plain name.
        EXPECT_TRUE(Journaled("SwitchFile(" + Play() + "," + folder + "_2.mp4)"));
        EXPECT_FALSE(Exists(folder + ".mp4"));
        EXPECT_TRUE(Exists(folder + "_1.mp4"));
        EXPECT_TRUE(Exists(folder + "_2.mp4"));

        // The scripted size is still above the limit, so this tick switches again. Only the first
        // switch renames a file; this one just goes on to "_3".
        Tick(CPlayWindow::TIMER_RECORD_WATCH);
        EXPECT_TRUE(Exists(folder + "_3.mp4"));
        EXPECT_TRUE(Exists(folder + "_1.mp4"));
        EXPECT_EQ(1, m_pane.IsRecording());

        ASSERT_EQ(0, m_pane.StopRecord());
        // Removes the scripted size and the journal. The next round expects no SwitchFile call at
        // its start.
        s_stub.Reset();
    }
}

// When the library cannot switch, the pane keeps writing to the one file under its plain name. The
// watch timer ends, so the switch is not tried again at every tick.
TEST_F(PaneRecordTest, FailedSwitchEndsTheWatchButNotTheRecording)
{
    PlayLive();
    ASSERT_EQ(0, m_pane.StartRecord("door"));
    // Above the 512 MiB that apply with the default packageSize of 1.
    s_stub.SetResult("GetRecordFileSize", 600 * kMiB);
    s_stub.SetResult("SwitchFile", -1);
    Tick(CPlayWindow::TIMER_RECORD_WATCH);
    EXPECT_EQ(1, Calls("SwitchFile"));
    EXPECT_FALSE(TimerRan(CPlayWindow::TIMER_RECORD_WATCH));
    EXPECT_EQ(1, m_pane.IsRecording());
    EXPECT_TRUE(Exists(DayFolder(m_folders.record) + "\\door.mp4"));
    EXPECT_EQ(0, m_pane.StopRecord());
}

// Holds a file open the way a reader that does not allow renaming does.
class HeldFile {
public:
    // Leaving out FILE_SHARE_DELETE is what blocks the rename, while others may still read and
    // write. The file must exist already; callers check IsHeld, since a failed open leaves nothing
    // held.
    explicit HeldFile(const std::string& path)
        : m_file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr))
    {}
    ~HeldFile() { Release(); }
    bool IsHeld() const { return m_file != INVALID_HANDLE_VALUE; }
    // May be called more than once. The handle is reset after closing, so the destructor does
    // nothing after an early release.
    void Release()
    {
        if (IsHeld())
            CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_file;
};

// The switch itself does not wait for the rename: "_2" is already being written while the first
// part still has its plain name. The rename is then tried from its own timer, a limited number of
// times.
TEST_F(PaneRecordTest, FirstPartRenameIsRetriedFromATimerAndGivesUp)
{
    PlayLive();
    for (const bool releasedInTime : {true, false}) {
        SCOPED_TRACE(releasedInTime ? "released in time" : "held too long");
        const std::string base = releasedInTime ? "kept" : "stuck";
        const std::string folder = DayFolder(m_folders.record) + "\\" + base;
        ASSERT_EQ(0, m_pane.StartRecord(base.c_str()));
        HeldFile held(folder + ".mp4");
        ASSERT_TRUE(held.IsHeld());
        s_stub.SetResult("GetRecordFileSize", 600 * kMiB);
        Tick(CPlayWindow::TIMER_RECORD_WATCH);
        ASSERT_TRUE(Exists(folder + "_2.mp4"));
        EXPECT_TRUE(Exists(folder + ".mp4"));
        EXPECT_FALSE(Exists(folder + "_1.mp4"));

        // One tick while held leaves tries over, so the rename succeeds after the release.
        // PART_MOVE_TRIES ticks use them all up.
        const int heldTicks = releasedInTime ? 1 : CPlayWindow::PART_MOVE_TRIES;
        for (int i = 0; i < heldTicks; ++i)
            Tick(CPlayWindow::TIMER_PART_MOVE);
        held.Release();
        // The tick after the release decides: in the first round it renames the file, in the
        // second nothing is left to try and the plain name remains.
        Tick(CPlayWindow::TIMER_PART_MOVE);
        EXPECT_EQ(releasedInTime, Exists(folder + "_1.mp4"));
        EXPECT_EQ(!releasedInTime, Exists(folder + ".mp4"));
        // The timer ends in both cases, after success as well as after giving up.
        EXPECT_FALSE(TimerRan(CPlayWindow::TIMER_PART_MOVE));
        ASSERT_EQ(0, m_pane.StopRecord());
        s_stub.Reset();
    }
}

// The control makes its main window, and so its panes, again when it is activated again.
TEST_F(PaneRecordTest, RenameRetryRunsForAPaneMadeAgain)
{
    // A recording whose first part is held while the parts switch: its rename waits for the retry.
    const auto switchWhileHeld = [this](const std::string& base) {
        PlayLive();
        ASSERT_EQ(0, m_pane.StartRecord(base.c_str()));
        // Held only until the lambda ends. The file is free afterwards, but no retry has run yet,
        // so the rename is still pending when the window goes.
        HeldFile held(DayFolder(m_folders.record) + "\\" + base + ".mp4");
        ASSERT_TRUE(held.IsHeld());
        s_stub.SetResult("GetRecordFileSize", 600 * kMiB);
        Tick(CPlayWindow::TIMER_RECORD_WATCH);
        // Takes back the scripted size before the next stream starts.
        s_stub.Reset();
    };
    switchWhileHeld("first");
    // As the main window goes: its panes destroyed first, their streams stopped after.
    m_pane.Destroy();
    // Stop has to succeed without a window, since here the window is gone before the stream ends.
    ASSERT_EQ(0, m_pane.Stop());
    ASSERT_EQ(1, CreatePane());
    switchWhileHeld("second");
    // Asks for the real timer on the new window. A simulated tick would reach the handler even if
    // the pane still believed that the timer of its old window was running.
    EXPECT_TRUE(TimerRan(CPlayWindow::TIMER_PART_MOVE));
}

// ---- snapshots -----------------------------------------------------------------

enum class Format {
    Jpeg,
    Bmp
};

// A BMP starts with "BM" and has 54 bytes of headers, so a longer file holds some picture data. A
// JPEG starts with FF D8 and ends with FF D9, so a file cut off at its end fails.
bool HasFormat(const std::string& bytes, Format format)
{
    if (format == Format::Bmp)
        return bytes.size() > 54 && bytes.compare(0, 2, "BM") == 0;
    return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 &&
           bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

TEST_F(PaneRecordTest, CaptureWritesThePictureFormatItsNameAsksFor)
{
    // Only the last extension counts. A final ".bmp" selects BMP and a final ".jpg" is kept;
    // anything else gets ".jpg" added, so "x.bmp.exe" is written as "x.bmp.exe.jpg".
    const struct {
        const char* name;
        Settings settings;
        const char* file;
        const char* call; // the library call and its trailing arguments
        Format format;
    } cases[] = {
        {"door.bmp", {}, "door.bmp", "BMPCapture", Format::Bmp},
        {"door.jpg", {}, "door.jpg", "JPEGCapture", Format::Jpeg},
        {"door", {}, "door.jpg", "JPEGCapture", Format::Jpeg},
        // A page's name ends with the extension of what is written.
        {"x.jpg.hta", {}, "x.jpg.hta.jpg", "JPEGCapture", Format::Jpeg},
        {"x.bmp.exe", {}, "x.bmp.exe.jpg", "JPEGCapture", Format::Jpeg},
        {"x.jpg.bmp", {}, "x.jpg.bmp", "BMPCapture", Format::Bmp},
        {"door.bmp", {1, 1, 0}, "door.bmp", "D3DCapture", Format::Bmp},
        {"door", {1, 0, 1}, "door.jpg", "D3DCapture", Format::Jpeg},
    };
    PlayLive();
    const std::string folder = DayFolder(m_folders.capture);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.settings.d3dCapture << c.settings.captureTemp);
        Configure(m_folders, c.settings);
        s_stub.Reset();
        ASSERT_EQ(0, m_pane.Capture(c.name));
        const std::string file = folder + "\\" + c.file;
        std::string call = std::string(c.call) + "(" + Play() + "," + file;
        // D3DCapture is told the format as a last argument, 1 for BMP and 0 for JPEG. The other
        // two calls have the format in their name.
        if (std::string(c.call) == "D3DCapture")
            call += c.format == Format::Bmp ? ",1" : ",0";
        EXPECT_TRUE(Journaled(call + ")"));
        EXPECT_TRUE(HasFormat(ReadWholeFile(file), c.format));
        // Several rows write the same file name, so a file left behind could hide a capture that
        // wrote nothing.
        DeleteFileA(file.c_str());
    }
}

TEST_F(PaneRecordTest, CorrectedFishEyeViewsCaptureThroughTheFishEyeCall)
{
    // An arbitrary value that must come back as the second argument of the fish-eye call.
    const int32_t kSourcePort = 77;
    const struct {
        int correction, viewType;
        const char* name;
        int fileFormat;
        const char* file;
        // The first number is the format, 1 for BMP and 0 for JPEG, followed by the source port.
        // Plain calls end at the bracket, so the play ID and the file can be added to both kinds
        // in the same way.
        const char* call; // with its leading arguments
        Format format;
    } cases[] = {
        {1, 0, "door", 1, "door.bmp", "FEC_CapturePIC(1,77,", Format::Bmp},
        {1, 0, "door", 0, "door.jpg", "FEC_CapturePIC(0,77,", Format::Jpeg},
        {1, 6, "door", 7, "door.jpg", "FEC_CapturePIC(0,77,", Format::Jpeg},
        // A name's own extension picks the format.
        {1, 2, "door.jpg", 1, "door.jpg", "FEC_CapturePIC(0,77,", Format::Jpeg},
        {1, 2, "door.bmp", 0, "door.bmp", "FEC_CapturePIC(1,77,", Format::Bmp},
        {1, 0, "x.bmp.hta", 1, "x.bmp.hta.bmp", "FEC_CapturePIC(1,77,", Format::Bmp},
        // The source picture and the box mode capture the plain way.
        {1, 3, "door", 1, "door.jpg", "JPEGCapture(", Format::Jpeg},
        {0, 0, "door", 1, "door.jpg", "JPEGCapture(", Format::Jpeg},
    };
    PlayLive();
    m_pane.SetSourcePort(kSourcePort);
    const std::string folder = DayFolder(m_folders.capture);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.correction << " " << c.viewType << " " << c.name << " " << c.fileFormat);
        Settings settings;
        settings.captureFileFormat = c.fileFormat;
        // The last two rows set the file format to 1 and still expect a JPEG: the setting has no
        // effect once the capture goes the plain way.
        Configure(m_folders, settings);
        m_pane.SetCorrectionType(c.correction);
        m_pane.SetFECViewType(c.viewType);
        s_stub.Reset();
        ASSERT_EQ(0, m_pane.Capture(c.name));
        const std::string file = folder + "\\" + c.file;
        EXPECT_TRUE(Journaled(c.call + Play() + "," + file + ")")) << testing::PrintToString(Journal());
        EXPECT_TRUE(HasFormat(ReadWholeFile(file), c.format));
        DeleteFileA(file.c_str());
    }
}

// Goes through the failures in the order they can arise: no stream, no name, a name that leaves
// the folder, and a library call that fails.
TEST_F(PaneRecordTest, FishEyeCaptureFailures)
{
    m_pane.SetCorrectionType(1);
    m_pane.SetFECViewType(0);
    SetPluginLastError(0);
    EXPECT_EQ(-1, m_pane.CaptureFEC("door"));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    PlayLive();
    SetPluginLastError(0);
    // A null name gives the state code here, not the argument code that the bad name below gets.
    EXPECT_EQ(-1, m_pane.CaptureFEC(nullptr));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(-1, m_pane.Capture("..\\door"));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    // A failed fish-eye call ends the capture. The pane does not fall back to a plain one, which
    // would save the uncorrected picture.
    s_stub.SetResult("FEC_CapturePIC", 3);
    EXPECT_EQ(-1, m_pane.Capture("door"));
    EXPECT_EQ(0, Calls("JPEGCapture") + Calls("BMPCapture") + Calls("D3DCapture"));
}

TEST_F(PaneRecordTest, CaptureWithoutNameTakesTheAutomaticJpegName)
{
    PlayLive();
    const std::string before = Stamp();
    ASSERT_EQ(0, m_pane.Capture(""));
    const std::string after = Stamp();
    const std::vector<std::string> files = FilesIn(DayFolder(m_folders.capture));
    ASSERT_EQ(1u, files.size());
    // Skips the fixed prefix and takes as many characters as a stamp has. The full name is then
    // put together again and compared, so the extension is checked too.
    const std::string stamp = files[0].substr(std::string("127.0.0.1_02_").size(), before.size());
    EXPECT_TRUE(before <= stamp && stamp <= after) << files[0];
    EXPECT_EQ("127.0.0.1_02_" + stamp + ".jpg", files[0]);
    EXPECT_TRUE(HasFormat(ReadWholeFile(DayFolder(m_folders.capture) + "\\" + files[0]), Format::Jpeg));
}

TEST_F(PaneRecordTest, FailedCaptureCallAnswersMinusOne)
{
    PlayLive();
    // A library result other than 0 becomes -1 for the caller; the 7 itself is not passed on.
    s_stub.SetResult("JPEGCapture", 7);
    EXPECT_EQ(-1, m_pane.Capture("door"));
}

// ---- snapshot download ---------------------------------------------------------

TEST_F(PaneRecordTest, DownloadEndsWithEvent16FromItsPollTimer)
{
    ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/snap.jpg", "auth", "scene.jpg", "text", "snappic"));
    EXPECT_TRUE(Exists(m_folders.snapScene + "\\scene.jpg"));
    EXPECT_TRUE(Journaled("StartDownload(http://127.0.0.1/snap.jpg,auth," + m_folders.snapScene + "\\scene.jpg,text)"));

    // The real timer: run the message loop until the pane reports the end.
    std::vector<std::pair<WPARAM, LPARAM>> events;
    const DWORD start = GetTickCount();
    // Gives up after 30 seconds. The unsigned subtraction stays right even if the tick count wraps
    // around during the wait.
    while (events.empty() && GetTickCount() - start < 30000) {
        MSG msg;
        // Takes only messages for the pane window. Without that filter, the event posted to the
        // parent would be removed and dispatched here, and TakeEvents would never see it.
        while (PeekMessageA(&msg, m_pane.GetHwnd(), 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        events = TakeEvents();
        Sleep(10);
    }
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(WPARAM(PANE_EVENT_SNAP_DOWNLOAD_DONE), events[0].first);
    EXPECT_EQ(0, events[0].second);
    // The pane closes the download itself once it sees the end; the receiver of the event does not
    // have to.
    EXPECT_EQ(1, Calls("StopDownload"));
    EXPECT_FALSE(TimerRan(CPlayWindow::TIMER_SNAP_DOWNLOAD));
}

TEST_F(PaneRecordTest, DownloadPollReadsStatusAndProgress)
{
    // Differs from 0 and -1, the two values the event can carry in this table.
    const int kPolling = 1; // no event yet
    // With state 0 the download is finished from 100 upward, so 150 counts as well, while 50 keeps
    // polling. State 3 is a failure even at 100, and so is a status call that fails.
    const struct {
        int64_t callResult; // 0: the stand-in answers; else its scripted failure
        int32_t state, progress;
        int expected; // kPolling, or event 16's lParam
    } cases[] = {
        {0, 0, 50, kPolling}, {0, 0, 100, 0}, {0, 0, 150, 0}, {0, 3, 100, -1}, {-1, 0, 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.callResult << " " << c.state << " " << c.progress);
        s_stub.Reset();
        ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "auth", "a.jpg", "", "snappic"));
        s_stub.SetDownloadStatus(c.state, c.progress);
        if (c.callResult)
            s_stub.SetResult("GetDownloadStatus", c.callResult);
        Tick(CPlayWindow::TIMER_SNAP_DOWNLOAD);
        const auto events = TakeEvents();
        if (c.expected == kPolling) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(0, Calls("StopDownload"));
            // A row that is still polling has a running download, which must be ended by hand. In
            // the other rows the poll has already done it.
            m_pane.StopSnapPicDownLoad();
            continue;
        }
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(WPARAM(PANE_EVENT_SNAP_DOWNLOAD_DONE), events[0].first);
        EXPECT_EQ(c.expected, events[0].second);
        EXPECT_EQ(1, Calls("StopDownload"));
    }
}

TEST_F(PaneRecordTest, ViewPictureAndRestartedDownload)
{
    // The settings hold the path as UTF-8, but the library gets ANSI file names, so the expected
    // text needs the same conversion.
    const std::string base = Utf8ToAnsiString(GetPluginManager()->GetLocalConfigObject().GetMediaBasePath().c_str());
    // With "viewpic" the given name is ignored, and the picture goes to the fixed name
    // Snaptest.jpg in the base folder. The empty text shows up as the comma before the closing
    // bracket.
    ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/v.jpg", "auth", "ignored.jpg", "", "viewpic"));
    EXPECT_TRUE(Journaled("StartDownload(http://127.0.0.1/v.jpg,auth," + base + "\\Snaptest.jpg,)"));
    EXPECT_EQ(0, Calls("StopDownload"));
    // A new start stops the running download first.
    ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/s.jpg", "auth", "s.jpg", "", nullptr));
    EXPECT_EQ(1, Calls("StopDownload"));
    EXPECT_TRUE(Exists(m_folders.snapScene + "\\s.jpg"));
}

// A destroyed pane has no poll timer left, so its download would run unowned.
TEST_F(PaneRecordTest, DestroyingAPaneStopsItsDownload)
{
    // Runs through several play modes because the download must be stopped in each of them, not
    // just in the one meant for snapshots.
    for (const int mode : {PLAYMODE_SNAPDRAW, PLAYMODE_NORMAL, PLAYMODE_TEXTOVERLAY}) {
        SCOPED_TRACE(mode);
        s_stub.Reset();
        m_pane.SetPlayModeType(mode);
        ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "auth", "a.jpg", "", "snappic"));
        m_pane.Destroy();
        EXPECT_EQ(1, Calls("StopDownload"));
        // The next round needs a window again, and so does TearDown after the last one.
        ASSERT_EQ(1, CreatePane());
    }
}

// ---- folders and names ---------------------------------------------------------

TEST_F(PaneRecordTest, RecordingsAndDownloadsEndWithTheExtensionOfWhatIsWritten)
{
    // A recording gets ".mp4" added even when the name already ends with it, so "x.mp4" becomes
    // "x.mp4.mp4". A download keeps a final ".jpg" and does not double it.
    const struct {
        const char* name;
        const char* recording;
        const char* download;
    } cases[] = {
        {"door", "door.mp4", "door.jpg"},
        {"x.jpg.hta", "x.jpg.hta.mp4", "x.jpg.hta.jpg"},
        {"x.mp4", "x.mp4.mp4", "x.mp4.jpg"},
        {"x.jpg", "x.jpg.mp4", "x.jpg"},
    };
    PlayLive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, m_pane.StartRecord(c.name));
        // Compares the complete folder content, so an extra file fails as well. This is why each
        // file is deleted before the next row.
        EXPECT_EQ(std::vector<std::string>{c.recording}, FilesIn(DayFolder(m_folders.record)));
        ASSERT_EQ(0, m_pane.StopRecord());
        DeleteFileA((DayFolder(m_folders.record) + "\\" + c.recording).c_str());
        ASSERT_EQ(0, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "", c.name, "", "snappic"));
        EXPECT_EQ(std::vector<std::string>{c.download}, FilesIn(m_folders.snapScene));
        m_pane.StopSnapPicDownLoad();
        DeleteFileA((m_folders.snapScene + "\\" + c.download).c_str());
    }
    // A download has no name of its own to fall back on.
    SetPluginLastError(0);
    EXPECT_EQ(-1, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "", "", "", "snappic"));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
}

TEST_F(PaneRecordTest, FolderFailuresGiveTheirCodes)
{
    // An ordinary file in the place of a parent folder, so nothing can be created below it.
    const std::string plainFile = m_root + "\\plain";
    HANDLE file = CreateFileA(plainFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    // The same two failures have different results by operation: -4 and -3 for recording and
    // capture, -2 and -1 for a download. The last error is the same for all three.
    const struct {
        // The second row uses a folder name of 1100 characters, far more than Windows accepts for
        // one path component.
        std::string media;
        int mediaResult, downloadResult;
        int32_t lastError;
    } cases[] = {
        {plainFile + "\\below", -4, -2, PLUGIN_ERR_FOLDER_ACCESS},
        {m_root + "\\" + std::string(1100, 'x'), -3, -1, PLUGIN_ERR_FOLDER_CREATE},
    };
    PlayLive();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media.substr(0, 80));
        // All five folders are bad, so the operation fails whichever one it picks.
        Configure({c.media, c.media, c.media, c.media, c.media});
        SetPluginLastError(0);
        EXPECT_EQ(c.mediaResult, m_pane.StartRecord("door"));
        EXPECT_EQ(c.lastError, GetPluginLastError());
        SetPluginLastError(0);
        EXPECT_EQ(c.mediaResult, m_pane.Capture("door"));
        EXPECT_EQ(c.lastError, GetPluginLastError());
        SetPluginLastError(0);
        EXPECT_EQ(c.downloadResult, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "", "a.jpg", "", ""));
        EXPECT_EQ(c.lastError, GetPluginLastError());
    }
    EXPECT_EQ(0, Calls("StartSave") + Calls("JPEGCapture") + Calls("StartDownload"));
}

// The check is wider than leaving the folder: "door..mp4" is refused for its two dots alone.
// Device names match in any case, with blanks before the extension, and with the superscript
// digits that Windows also takes as port numbers.
TEST_F(PaneRecordTest, NamesThatLeaveTheFolderAreRefused)
{
    // The last ones are devices, in any folder and with any extension.
    const char* const names[] = {
        "..",          "..\\door", "sub\\door",  "sub/door", "../door", "C:door", "D:\\door",   "\\\\host\\share\\door",
        "door..mp4",   "NUL",      "con.jpg",    "Aux .bmp", "prn",     "COM1",   "lpt9.x.jpg", "COM\xB9",
        "LPT\xB3.jpg", "CONIN$",   "conout$.bmp"};
    // With a stream running, a refusal must come from the name and not from the missing stream.
    PlayLive();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        SetPluginLastError(0);
        EXPECT_EQ(-1, m_pane.StartRecord(name));
        EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
        SetPluginLastError(0);
        EXPECT_EQ(-1, m_pane.Capture(name));
        EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
        SetPluginLastError(0);
        EXPECT_EQ(-1, m_pane.StartSnapPicDownLoad("http://127.0.0.1/a.jpg", "", name, "", "snappic"));
        EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    }
    EXPECT_EQ(0, m_pane.IsRecording());
    EXPECT_EQ(0, Calls("StartSave") + Calls("JPEGCapture") + Calls("BMPCapture") + Calls("StartDownload"));
}

// The device address becomes part of the automatic name, so that name has to pass the same check
// as one given by the caller. Playing itself still succeeds with this address.
TEST_F(PaneRecordTest, AutomaticNamesFromAnUnsafeDeviceAddressAreRefused)
{
    ASSERT_EQ(0, m_pane.StartRealPlay("..\\..\\evil", 554, "auth", 2));
    SetPluginLastError(0);
    EXPECT_EQ(-1, m_pane.StartRecord(""));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
    EXPECT_EQ(-1, m_pane.Capture(nullptr));
    EXPECT_EQ(0, Calls("StartSave") + Calls("JPEGCapture"));
}

// ---- free space on small drives ------------------------------------------------

TEST_F(PaneRecordTest, NearlyFullDriveRefusesRecordingAndCapture)
{
    const std::string drive = SmallDrive("WVC_SMALL_DRIVE");
    if (drive.empty())
        GTEST_SKIP() << "no small drive mapped (mounting needs root)";
    // A folder named after the test keeps its files apart from those of other tests on the same
    // drive.
    const std::string media = drive + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Configure({media, media, media, media, media});
    PlayLive();
    SetPluginLastError(0);
    // A full drive has its own result, -2, so a caller can tell it from the general failure -1.
    EXPECT_EQ(-2, m_pane.StartRecord("door"));
    EXPECT_EQ(PLUGIN_ERR_DISK_FULL, GetPluginLastError());
    SetPluginLastError(0);
    EXPECT_EQ(-2, m_pane.Capture("door"));
    EXPECT_EQ(PLUGIN_ERR_DISK_FULL, GetPluginLastError());
    EXPECT_EQ(0, Calls("StartSave") + Calls("JPEGCapture"));
    EXPECT_TRUE(Exists(DayFolder(media))); // made before the space test
}

TEST_F(PaneRecordTest, RecordingStopsWhenItsDriveFillsUp)
{
    const std::string drive = SmallDrive("WVC_ROOMY_DRIVE");
    if (drive.empty())
        GTEST_SKIP() << "no small drive mapped (mounting needs root)";
    const std::string media = drive + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Configure({media, media, media, media, media});
    PlayLive();
    // CheckDiskSpace answers 0 when enough is free. The drive must start with at least 1 GiB, or
    // the recording below would be refused at once.
    ASSERT_EQ(0, CPlayWindow::CheckDiskSpace(media, 1073741824ull));
    ASSERT_EQ(0, m_pane.StartRecord("door"));
    // A tick with enough space must change nothing, so the stop further down is caused by the
    // filled drive.
    Tick(CPlayWindow::TIMER_RECORD_WATCH);
    EXPECT_EQ(1, m_pane.IsRecording());
    EXPECT_TRUE(TakeEvents().empty());

    // Fill the drive until less than 1 GiB is free.
    const std::string filler = drive + "\\filler.bin";
    HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const std::vector<char> block(kMiB, 'x');
    // Asks the same check the test is about after every block of 1 MiB, so the loop ends as soon
    // as the limit is crossed.
    while (CPlayWindow::CheckDiskSpace(media, 1073741824ull) == 0) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, block.data(), DWORD(block.size()), &written, nullptr));
    }
    CloseHandle(file);

    Tick(CPlayWindow::TIMER_RECORD_WATCH);
    // Deleted before the checks, so that a failing assertion does not leave the drive full for
    // later tests.
    DeleteFileA(filler.c_str());
    const auto events = TakeEvents();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(WPARAM(PANE_EVENT_RECORD_DISK_FULL), events[0].first);
    // Carries the pane index, whereas the download event uses its lParam for the result.
    EXPECT_EQ(kPane, events[0].second);
    EXPECT_EQ(0, m_pane.IsRecording());
    EXPECT_EQ(1, Calls("StopSave"));
}

} // namespace
