// The stand-in libraries the Windows tests play against: callbacks from the
// library's own thread, plays that paint real frames into a window and hand the
// draw callback a real device context, and the files they write.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "TravenetDso.h"
#include "TravenetStub.h"
#include "WpqApi.h"
#include "test_paths.h"

namespace {

// Upper limit for one WaitIdle call; the tests go on as soon as it returns, so the value costs
// time only when something hangs.
const int32_t kFrameTimeoutMs = 5000;

// The fields are atomic because the library's thread writes them while the test's thread reads
// them.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    std::atomic<int32_t> a{0}, b{0}, c{0};
};
// These are globals because the fish and alarm callbacks receive no user pointer through which a
// test could hand them its own log.
CallbackLog g_message, g_fish, g_alarm;
// A plain vector without a lock: the test may read it only after WaitIdle has reported that the
// alarm was delivered.
std::vector<char> g_alarmData;

int32_t TN_CALL OnMessage(int32_t handle, int32_t code, void* user)
{
    g_message.thread = GetCurrentThreadId();
    g_message.a = handle, g_message.b = code, g_message.c = int32_t(reinterpret_cast<intptr_t>(user));
    // Counted last, so whoever sees the new count also sees the values stored before it.
    ++g_message.calls;
    return 0;
}

int32_t TN_CALL OnFish(int32_t kind, int32_t listener, const void* data, int32_t length)
{
    g_fish.thread = GetCurrentThreadId();
    g_fish.a = kind, g_fish.b = listener;
    // The record is read only if it is there and has exactly the expected size; otherwise -1 is
    // logged, which no test expects.
    g_fish.c =
        (data && length == int32_t(sizeof(TN_FISH_DATA))) ? static_cast<const TN_FISH_DATA*>(data)->words[1] : -1;
    ++g_fish.calls;
    return 0;
}

int32_t TN_CALL OnAlarm(int32_t type, int32_t channel, const void* data, int32_t length)
{
    g_alarm.thread = GetCurrentThreadId();
    g_alarm.a = type, g_alarm.b = channel;
    // The bytes are copied during the callback, so the test does not depend on how long the
    // library keeps its buffer. The length counts, not a terminator.
    g_alarmData.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    ++g_alarm.calls;
    return 0;
}

// What the per-frame draw callback saw, and what it painted.
struct DrawLog {
    std::atomic<int> frames{0};
    std::atomic<int> colourMismatches{0};
    std::atomic<DWORD> thread{0};
    std::atomic<int> width{0}, height{0};
    // Must be set before the callback is registered, because OnDraw calls it on the library's
    // thread for each frame.
    PFN_TNS_FrameColor frameColor = nullptr;
    int32_t play = -1;
};
const COLORREF kMark = RGB(255, 0, 0);

void TN_CALL OnDraw(int32_t play, HDC dc, void* user)
{
    DrawLog& log = *static_cast<DrawLog*>(user);
    log.thread = GetCurrentThreadId();
    BITMAP bitmap = {};
    // The bitmap selected into the context tells the frame's size, which the callback is not given
    // as an argument.
    GetObject(GetCurrentObject(dc, OBJ_BITMAP), sizeof bitmap, &bitmap);
    log.width = bitmap.bmWidth, log.height = bitmap.bmHeight;
    // The frame arrives painted in its colour; the pane's overlay goes on top.
    const COLORREF pixel = GetPixel(dc, bitmap.bmWidth / 2, bitmap.bmHeight / 2);
    bool known = false;
    // The callback is not told which frame it gets, so the centre pixel is compared with every
    // colour this play can have. It was read before the mark is painted.
    for (int32_t f = 0; f < 32 && !known; ++f)
        known = pixel == log.frameColor(play, f); // colours repeat every 32 frames
    if (!known)
        ++log.colourMismatches;
    HBRUSH brush = CreateSolidBrush(kMark);
    // Right and bottom edges are exclusive, so the mark covers the pixels 0 to 9 each way and
    // stays clear of the centre of a 320 by 240 frame.
    RECT mark = {0, 0, 10, 10};
    FillRect(dc, &mark, brush);
    DeleteObject(brush);
    // Raised at the end, so a counted frame has been checked and marked completely.
    ++log.frames;
}

HWND MakeRenderWindow(int width, int height)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "StandinRenderWindow";
    // The result is not looked at: if the class is already registered the call fails, but the
    // class is there and the window can still be created.
    RegisterClassA(&wc);
    // A popup without a border has a client area of exactly the given size, which the frame size
    // checks rely on.
    return CreateWindowExA(0, wc.lpszClassName, "render", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, dso.InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        // Each test writes into a new folder, so files of an earlier run cannot satisfy its
        // checks.
        folder = MakeTempFolder();
    }
    void TearDown() override { dso.FiniLib(); }

    CTravenetDso dso;
    TravenetStubControl stub;
    std::string folder;
};

TEST_F(StandinTest, CallbacksRunOnTheLibrarysOwnThread)
{
    // The number 77 travels as the user pointer and is never dereferenced; it must come back
    // unchanged in the callback.
    ASSERT_EQ(0, dso.SetMessageHandler(OnMessage, reinterpret_cast<void*>(intptr_t(77))));
    ASSERT_EQ(0, dso.SetFishMsgCallBack(OnFish));
    ASSERT_EQ(0, dso.SetDVRMessageCallBack(OnAlarm));
    const char alarm[] = "<Alarm>motion</Alarm>";
    stub.FireMessage(5, 9);
    stub.FireFish(2, 4, 2, int32_t(sizeof(TN_FISH_DATA)));
    stub.FireAlarm(170, 6, alarm, int32_t(sizeof alarm));
    // The callbacks run on another thread, so their logs may be read only after this wait.
    ASSERT_EQ(0, stub.WaitIdle(0, kFrameTimeoutMs));

    const DWORD libraryThread = stub.ThreadId();
    EXPECT_NE(0u, libraryThread);
    EXPECT_NE(GetCurrentThreadId(), libraryThread);
    EXPECT_EQ(1, g_message.calls.load());
    EXPECT_EQ(libraryThread, g_message.thread.load());
    EXPECT_EQ(5, g_message.a.load());
    EXPECT_EQ(9, g_message.b.load());
    EXPECT_EQ(77, g_message.c.load());
    EXPECT_EQ(libraryThread, g_fish.thread.load());
    EXPECT_EQ(2, g_fish.a.load());
    EXPECT_EQ(4, g_fish.b.load());
    EXPECT_EQ(2, g_fish.c.load()); // word 1 of the record carries the sub-kind
    EXPECT_EQ(libraryThread, g_alarm.thread.load());
    EXPECT_EQ(170, g_alarm.a.load());
    // sizeof counts the terminating zero, so 22 bytes are sent for 21 characters and all 22 must
    // arrive.
    EXPECT_EQ(std::string(alarm, sizeof alarm), std::string(g_alarmData.begin(), g_alarmData.end()));
}

TEST_F(StandinTest, PlayPaintsFramesAndCallsTheDrawCallbackWithTheFrameContext)
{
    HWND wnd = MakeRenderWindow(320, 240);
    ASSERT_NE(nullptr, wnd);
    DrawLog log;
    // Filled in before the registration below, since the callback may run from that moment on.
    log.frameColor = stub.FrameColor;
    const int32_t play = dso.Play("rtsp://127.0.0.1/ch1", "", 0, wnd, nullptr, nullptr, 0, nullptr, nullptr, -1);
    ASSERT_GE(play, 0);
    log.play = play;
    ASSERT_EQ(0, dso.RigisterDrawFun(play, OnDraw, &log));
    ASSERT_EQ(0, stub.WaitIdle(3, kFrameTimeoutMs));
    EXPECT_GE(log.frames.load(), 2);
    // The assertion sits here and not in the callback, which only counts mismatches on the
    // library's thread.
    EXPECT_EQ(0, log.colourMismatches.load());
    EXPECT_EQ(stub.ThreadId(), log.thread.load());
    EXPECT_EQ(320, log.width.load());
    EXPECT_EQ(240, log.height.load());

    // The snapshot holds the frame with what the callback painted over it.
    const std::string bmp = folder + "\\shot.bmp";
    ASSERT_EQ(0, dso.BMPCapture(play, bmp.c_str()));
    const std::string bytes = ReadWholeFile(bmp);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ("BM", bytes.substr(0, 2));
    const auto word = [&](size_t at) {
        // Puts four bytes together, lowest first. Each goes through uint8_t, because a plain char
        // of 0x80 or more may be negative and would spill into the higher bits.
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(320u, word(18));
    EXPECT_EQ(240u, word(22));
    // 54 bytes of headers and 240 rows of 320 * 3 = 960 bytes make 230454. As 960 is a multiple of
    // four, the rows need no padding; another width might.
    EXPECT_EQ(54u + 320u * 3u * 240u, bytes.size());
    const size_t topLeft = 54 + size_t(239) * 320 * 3; // rows are stored bottom-up
    // The top row comes last, at 54 + 239 * 960 = 229494. A pixel is stored as blue, green, red,
    // so the bytes are taken in reverse.
    EXPECT_EQ(RGB(uint8_t(bytes[topLeft + 2]), uint8_t(bytes[topLeft + 1]), uint8_t(bytes[topLeft])), kMark);

    const std::string jpg = folder + "\\shot.jpg";
    ASSERT_EQ(0, dso.JPEGCapture(play, jpg.c_str()));
    const std::string jpeg = ReadWholeFile(jpg);
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG file starts with its start-of-image marker and the first byte of the next marker, and
    // closes with the end-of-image marker.
    EXPECT_EQ("\xFF\xD8\xFF", jpeg.substr(0, 3));
    EXPECT_EQ("\xFF\xD9", jpeg.substr(jpeg.size() - 2));

    // After Stop, no frame reaches the callback any more.
    EXPECT_EQ(0, dso.RigisterDrawFun(play, nullptr, nullptr));
    EXPECT_EQ(0, dso.Stop(play));
    const int frames = log.frames;
    ASSERT_EQ(0, stub.WaitIdle(2, kFrameTimeoutMs));
    EXPECT_EQ(frames, log.frames.load());
    // The window goes only after the play that paints into it has been stopped.
    DestroyWindow(wnd);
}

// Never set back to zero; the test compares it with a value taken just before each step.
std::atomic<int> g_fecFrames{0};

void TN_CALL OnFecDraw(void*, int32_t, int32_t, HDC, int32_t, int32_t)
{
    ++g_fecFrames;
}

// A source's fish-eye views end with it, also those of a source given a
// scripted handle, which plays nothing itself: no frame reaches a view's
// callback after the source's Stop.
TEST_F(StandinTest, FishEyeViewsEndWithTheirSource)
{
    for (const bool scripted : {false, true}) {
        SCOPED_TRACE(scripted ? "scripted source" : "playing source");
        // Takes back the scripted Play result of the previous round.
        stub.Reset();
        if (scripted)
            stub.SetResult("Play", 4711);
        const int32_t source =
            dso.Play("rtsp://127.0.0.1/fisheye", "", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1);
        ASSERT_GE(source, 0);
        TN_FEC_PARAM param = {};
        const int32_t view = dso.FEC_Play(source, nullptr, &param, 1, 256);
        ASSERT_GE(view, 0);
        ASSERT_EQ(0, dso.FECRigisterDrawFun(source, view, OnFecDraw, nullptr));
        const int before = g_fecFrames;
        ASSERT_EQ(0, stub.WaitIdle(2, kFrameTimeoutMs));
        // The view delivers frames in both rounds, so the silence after Stop means something.
        EXPECT_GT(g_fecFrames.load(), before);
        EXPECT_EQ(0, dso.Stop(source));
        // Taken after Stop has returned; from here on the count has to stand still.
        const int stopped = g_fecFrames;
        ASSERT_EQ(0, stub.WaitIdle(2, kFrameTimeoutMs));
        EXPECT_EQ(stopped, g_fecFrames.load());
        EXPECT_EQ(-1, dso.Stop(source)); // nothing of it is left
    }
}

TEST_F(StandinTest, RecordingsAndDownloadsWriteRealFiles)
{
    const int32_t play = dso.Play("rtsp://127.0.0.1/ch1", "", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, -1);
    ASSERT_GE(play, 0);
    const std::string part1 = folder + "\\part1.mp4", part2 = folder + "\\part2.mp4";
    ASSERT_EQ(0, dso.StartSave(play, part1.c_str(), 2));
    ASSERT_EQ(0, stub.WaitIdle(3, kFrameTimeoutMs));
    EXPECT_GT(dso.GetRecordFileSize(play), 0);
    // Saving goes on in the second file without a stop in between, and the reported size starts
    // again at zero for it.
    ASSERT_EQ(0, dso.SwitchFile(play, part2.c_str()));
    EXPECT_EQ(0, dso.GetRecordFileSize(play));
    ASSERT_EQ(0, stub.WaitIdle(2, kFrameTimeoutMs));
    // The recording is closed before the files are read, so their content is complete.
    ASSERT_EQ(0, dso.StopSave(play));
    EXPECT_FALSE(ReadWholeFile(part1).empty());
    EXPECT_FALSE(ReadWholeFile(part2).empty());
    EXPECT_EQ(0, dso.Stop(play));

    const std::string file = folder + "\\download.bin";
    const int32_t download = dso.StartDownload("http://127.0.0.1/file", "auth", file.c_str(), "");
    ASSERT_GE(download, 0);
    // The state starts at 1 so that the expected 0 can only come from the call; progress starts at
    // 0 for the same reason, as 100 is expected.
    int32_t state = 1, progress = 0;
    EXPECT_EQ(0, dso.GetDownloadStatus(download, &state, &progress));
    EXPECT_EQ(0, state);
    EXPECT_EQ(100, progress);
    EXPECT_EQ("download of http://127.0.0.1/file\n", ReadWholeFile(file));
    const std::string refused = folder + "\\no-such-folder\\x.bin";
    // The folder does not exist, so the file cannot be created and the download is refused at once
    // instead of failing later through its status.
    EXPECT_EQ(-1, dso.StartDownload("http://127.0.0.1/file", "auth", refused.c_str(), ""));
}

TEST(WpqStandin, AnswersPointsAndItsVersion)
{
    WPQ_POINT_LIST points = {};
    EXPECT_EQ(1, ZARQWPQ_WebProcess("a", "bc", &points));
    EXPECT_GE(points.count, 1);
    EXPECT_LE(points.count, 500);
    EXPECT_EQ(0, ZARQWPQ_WebProcess("", "bc", &points));
    // 1.25 has an exact binary form, so no rounding gets in the way of the comparison.
    EXPECT_DOUBLE_EQ(1.25, WPQ_Get_Cur_Version());
}

} // namespace
