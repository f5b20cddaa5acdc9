// The video pane under Wine (Xvfb): its windows, layout, border painting read
// back from the screen, real mouse and key messages turned into the events it
// posts to its parent, and its streams on the stand-in streaming library,
// whose journal shows what the pane asked of it.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "LastError.h"
#include "PlayWindow.h"
#include "PluginManager.h"
#include "TravenetStub.h"
#include "test_paths.h"

namespace {

const int kPane = 7; // index of the pane under test
// The three pane colours differ from one another and from the idle colour, so a pixel or brush
// read back identifies which one was used.
const COLORREF kBackground = RGB(10, 20, 30);
const COLORREF kBorder = RGB(0, 200, 0);
const COLORREF kSelected = RGB(0, 0, 250);
// The pane takes this colour at its first layout. It shows wherever no border, fill colour or
// frame is painted, so many pixel checks compare against it.
const COLORREF kIdleBackground = RGB(52, 52, 52);

// One WM_PLUGIN_SUBWND_EVENT as the parent receives it: code is the PANE_EVENT_ value in wParam.
// The value is the pane index for mouse events but the virtual key code for PANE_EVENT_KEYDOWN.
struct Posted {
    WPARAM code;
    LPARAM value;
    bool operator==(const Posted& o) const { return code == o.code && value == o.value; }
};

// Lets a failed comparison print the events as numbers instead of raw bytes. It has to sit in the
// same namespace as Posted for googletest to find it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Posted& p)
{
    return out << "{" << p.code << ", " << p.value << "}";
}

LRESULT CALLBACK ParentProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is null until the Parent constructor has stored it, so messages sent during
    // CreateWindowExA fall through to the default handling.
    auto* posted = reinterpret_cast<std::vector<Posted>*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    if (message == WM_PLUGIN_SUBWND_EVENT && posted) {
        posted->push_back({wParam, lParam});
        return 0;
    }
    return DefWindowProcA(wnd, message, wParam, lParam);
}

// A top-level window that keeps what its panes post to it.
class Parent {
public:
    Parent()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = "PaneTestParent";
        RegisterClassA(&wc);
        // A WS_POPUP window without a frame has a client area equal to its full 640 x 480, the
        // size the full-screen check expects. WS_CLIPCHILDREN keeps the black background brush off
        // the panes when the parent is erased.
        wnd = CreateWindowExA(0, wc.lpszClassName, "parent", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 640, 480,
                              nullptr, nullptr, wc.hInstance, nullptr);
        // The window holds the address of the member vector, so a Parent must stay where it was
        // built; a copy would leave the window writing to the original.
        SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&posted));
    }
    // Runs before the members are destroyed, so messages sent during DestroyWindow still find a
    // live vector.
    ~Parent() { DestroyWindow(wnd); }
    // Everything posted since the last call.
    std::vector<Posted> Take()
    {
        // Panes post their events, so these wait in the thread's queue until this loop dispatches
        // them to ParentProc. The null window handle takes the messages of every window of this
        // thread, paints of the panes included.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        std::vector<Posted> out;
        // Swapping empties the member but keeps the vector object at the address stored in the
        // window.
        out.swap(posted);
        return out;
    }
    HWND wnd;
    std::vector<Posted> posted;
};

// The main window's side: every mouse call as one line.
class Owner : public IPlayWindowOwner {
public:
    void OnLButtonDown(UINT f, POINT& p, int pane) override { Add("down", f, p, pane); }
    void OnLButtonDblClk(UINT f, POINT& p, int pane) override { Add("dblclk", f, p, pane); }
    void OnLButtonUp(UINT f, POINT& p, int pane) override { Add("up", f, p, pane); }
    void OnRButtonUp(UINT f, POINT& p, int pane) override { Add("rup", f, p, pane); }
    void OnMouseMove(UINT f, POINT& p, int pane) override { Add("move", f, p, pane); }
    void OnMouseDrag(UINT f, POINT& p, int pane) override { Add("drag", f, p, pane); }
    // The wheel line has one number more than the others: the signed delta comes before the flags,
    // as in "wheel 120 0 300,400 7".
    void OnMouseWheel(UINT f, POINT& p, int delta, int pane) override
    {
        Add(("wheel " + std::to_string(delta)).c_str(), f, p, pane);
    }
    // Answers the current value of the member, so a test can change https between two plays
    // without handing the owner to the pane again.
    int GetIsHttps() const override { return https; }

    std::vector<std::string> calls;
    int https = 0;

private:
    // Builds "name flags x,y pane", for example "down 0 10,10 7". The expected strings in the
    // tests repeat this format, so the two must change together.
    void Add(const char* name, UINT flags, const POINT& p, int pane)
    {
        calls.push_back(std::string(name) + " " + std::to_string(flags) + " " + std::to_string(p.x) + "," +
                        std::to_string(p.y) + " " + std::to_string(pane));
    }
};

// The manager's binding and settings with a layout override of the test's own,
// which the process-wide manager cannot take back once a page set it.
class OverridingServices : public IPluginServices {
public:
    // The binding and the settings are still the manager's, so the stub library and Settings()
    // keep working while this object is in use; the layout answers alone are its own.
    CTravenetDso& GetTravenetDso() override { return GetPluginManager()->GetTravenetDso(); }
    const CLocalConfig& GetLocalConfigObject() override { return GetPluginManager()->GetLocalConfigObject(); }
    int32_t GetPlayWndType() const override { return type; }
    uint8_t IsPlayWndTypeSet() const override { return set; }

    int32_t type = 0;
    uint8_t set = 0;
};

// Gives the child's rectangle in the parent's client coordinates, the same system GetVideoRect
// uses, so the two can be compared as text.
RECT ChildRect(HWND child, HWND parent)
{
    RECT r;
    GetWindowRect(child, &r);
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners in one call.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Turns a rectangle into "left,top,right,bottom". RECT has no comparison operator, and the text
// also makes a failure readable.
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The pane's pixels as the screen shows them.
COLORREF ScreenPixel(HWND wnd, int x, int y)
{
    // RDW_UPDATENOW paints before the call returns, and RDW_ALLCHILDREN takes in the render
    // window. Without them GetPixel could read the picture from before the last change.
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    HDC dc = GetDC(wnd);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(wnd, dc);
    return colour;
}

// Asks the pane for the brush it hands to its static render window and returns that brush's
// colour. If no brush came back, the zeroed LOGBRUSH would give 0, which matches none of the
// expected colours.
COLORREF BrushColour(CPlayWindow& pane)
{
    LOGBRUSH brush = {};
    GetObjectA(reinterpret_cast<HBRUSH>(SendMessageA(pane.GetHwnd(), WM_CTLCOLORSTATIC, 0, 0)), sizeof brush, &brush);
    return brush.lbColor;
}

std::string Journal(TravenetStubControl& stub)
{
    // The first call passes no buffer and is used for the length alone. The extra element leaves
    // room for the terminating zero.
    std::vector<char> text(size_t(stub.Journal(nullptr, 0)) + 1);
    stub.Journal(text.data(), int32_t(text.size()));
    return text.data();
}

// The journal's calls, without the binding's last-error queries after failures.
std::vector<std::string> JournalLines(TravenetStubControl& stub)
{
    std::vector<std::string> lines;
    const std::string text = Journal(stub);
    size_t start = 0;
    // Splits at newlines and drops a line only if the whole of it is GetLastError(). Text after
    // the last newline would not be returned, so the splitting relies on every journal line being
    // terminated.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text.compare(start, end - start, "GetLastError()") != 0)
            lines.push_back(text.substr(start, end - start));
    return lines;
}

// A 200 x 100 pane at (20, 30) of the parent, with the stand-in library
// loaded through the plugin manager. Settings the tests change are restored.
// One parent serves every test: Wine takes long to unmap a top-level window.
class PlayWindowTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, which the reference member parent depends on:
    // it dereferences this pointer while the fixture is constructed.
    static void SetUpTestSuite() { sharedParent = new Parent; }
    static void TearDownTestSuite()
    {
        delete sharedParent;
        sharedParent = nullptr;
    }
    void SetUp() override
    {
        // The window class has to exist before a pane can be created, and the library has to be
        // loaded before its journal can be reached. ASSERT stops the set-up at the first step that
        // fails.
        ASSERT_EQ(1, RegisterPluginWindowClass());
        ASSERT_EQ(0, manager->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        // The settings belong to the process-wide manager and outlive this test, so they are kept
        // here and put back in TearDown.
        savedConfig = manager->GetLocalConfigObject().GetLocalConfig();
        // As the main window does: created small, then moved into place.
        ASSERT_EQ(1, pane.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 11, 12,
                                 parent.wnd, kPane, kBackground, kBorder, kSelected));
        pane.SetMainWindow(&owner);
        pane.SetPluginServices(manager);
        pane.MoveWindow(20, 30, 200, 100, TRUE);
        // Fixes the transport number, so the Play lines in the journal carry 0 unless a test
        // chooses another protocol.
        Settings("<ProtocolType>0</ProtocolType>");
        // Set-up itself may leave journal lines and posted messages. Clearing both lets a test
        // compare the complete journal and the complete event list.
        stub.Reset();
        parent.Take();
    }
    void TearDown() override
    {
        // The window goes first, because Windows refuses to unregister a class while a window of
        // that class still exists.
        pane.Destroy();
        manager->GetLocalConfigObject().SetLocalConfig(savedConfig.c_str());
        manager->GetTravenetDso().FiniLib();
        UnregisterPluginWindowClass();
    }
    // Wraps the elements in the root element that SetLocalConfig expects and fails the test if the
    // document is refused.
    void Settings(const std::string& elements)
    {
        ASSERT_EQ(0, manager->GetLocalConfigObject().SetLocalConfig(
                         ("<?xml version=\"1.0\"?><LocalConfigInfo>" + elements + "</LocalConfigInfo>").c_str()));
    }
    // Starts channel 1 and then clears the journal, so what a test reads afterwards contains none
    // of the calls made for starting the stream.
    void PlayLive()
    {
        ASSERT_EQ(0, pane.StartRealPlay("10.0.0.5", 554, "auth", 1));
        stub.Reset();
    }
    // SendMessageA runs the pane's handler before it returns, so the owner's calls are complete at
    // once. Events the pane posts to its parent still have to be fetched with Take.
    LRESULT Send(UINT message, WPARAM wParam, int x, int y)
    {
        return SendMessageA(pane.GetHwnd(), message, wParam, MAKELPARAM(x, y));
    }

    static Parent* sharedParent;
    CPluginManager* manager = GetPluginManager();
    TravenetStubControl stub;
    std::string savedConfig;
    Parent& parent = *sharedParent;
    Owner owner;
    // Declared after owner, and therefore destroyed before it: the pane keeps the owner's address
    // from SetMainWindow.
    CPlayWindow pane;
};

Parent* PlayWindowTest::sharedParent = nullptr;

// ---- window -----------------------------------------------------------------------

TEST_F(PlayWindowTest, CreateMakesTheRenderWindowAndDestroyRemovesBoth)
{
    // Both handles are kept in locals because the pane's own getters no longer give them after
    // Destroy, when IsWindow has to be asked about the old values.
    HWND wnd = pane.GetHwnd(), render = pane.GetRenderHwnd();
    EXPECT_EQ(1, pane.IsCreated());
    EXPECT_EQ(kPane, pane.GetWndIndex());
    EXPECT_EQ(parent.wnd, GetParent(wnd));
    ASSERT_NE(nullptr, render);
    EXPECT_EQ(wnd, GetParent(render));
    char name[32] = {};
    GetClassNameA(render, name, sizeof name);
    EXPECT_STREQ("Static", name);
    // The high word holds the general WS_ styles. The low word belongs to the static control's own
    // styles and is masked out of the comparison.
    const DWORD style = DWORD(GetWindowLongA(render, GWL_STYLE));
    EXPECT_EQ(DWORD(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VISIBLE), style & 0xFFFF0000u);
    // The render window is erased with the pane's brush: the given colour
    // until the first layout, which fills the pane and takes the idle colour.
    CPlayWindow fresh;
    // This pane is created but never moved, so no layout has replaced its brush or resized its
    // render window. It shows the state straight after Create.
    ASSERT_EQ(1, fresh.Create(nullptr, WS_CHILD, 0, 0, 11, 12, parent.wnd, 3, kBackground, kBorder, kSelected));
    EXPECT_EQ(kBackground, BrushColour(fresh));
    EXPECT_EQ("0,0,11,12", Text(ChildRect(fresh.GetRenderHwnd(), fresh.GetHwnd())));
    EXPECT_EQ(kIdleBackground, BrushColour(pane));

    EXPECT_EQ(1, pane.Destroy());
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_FALSE(IsWindow(render));
    EXPECT_EQ(0, pane.IsCreated());
    EXPECT_EQ(nullptr, pane.GetRenderHwnd());
    // Created again through the window base's creation with the stored index.
    CPluginWindow& base = pane;
    ASSERT_EQ(1, base.Create(nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 50, 40, parent.wnd));
    EXPECT_EQ(kPane, pane.GetWndIndex());
    EXPECT_NE(nullptr, pane.GetRenderHwnd());
}

TEST_F(PlayWindowTest, ThePaneClassNeverKeepsADeletedBrush)
{
    // The background brush is class data, shared by all windows of the class. Reading it through
    // pane therefore shows what another pane has put there, even after that pane is gone.
    const auto classBrush = [&] { return HBRUSH(GetClassLongPtrA(pane.GetHwnd(), GCLP_HBRBACKGROUND)); };
    {
        CPlayWindow other;
        ASSERT_EQ(1, other.Create(nullptr, WS_CHILD, 0, 0, 11, 12, parent.wnd, 3, kBackground, kBorder, kSelected));
        other.MoveWindow(0, 0, 40, 30, TRUE); // the layout puts its brush into the class
        ASSERT_EQ(other.OnCtlColorStatic(), classBrush());
        // Destroying a pane whose brush is in the class must not leave the class with a dead
        // handle, since the remaining panes would be erased with it.
        EXPECT_EQ(1, other.Destroy());
    }
    // GetObjectType answers 0 for a handle that no longer names a GDI object, so a deleted brush
    // fails this comparison.
    EXPECT_EQ(DWORD(OBJ_BRUSH), GetObjectType(classBrush()));
}

TEST_F(PlayWindowTest, CreateFailsWithoutAPaneWindow)
{
    CPlayWindow orphan;
    // A child window needs a parent.
    EXPECT_EQ(0, orphan.Create(nullptr, WS_CHILD, 0, 0, 10, 10, nullptr, 1, kBackground, kBorder, kSelected));
    EXPECT_EQ(0, orphan.IsCreated());
    EXPECT_EQ(nullptr, orphan.GetRenderHwnd());
}

TEST_F(PlayWindowTest, AnIdlePaneFillsItselfLessTheBorderWhateverTheRatio)
{
    // The picture size and mode 2 would give a 16:9 layout while playing. They are set here to
    // show that an idle pane ignores them.
    pane.SetOriginResolution(1600, 900);
    EXPECT_EQ(0, pane.SetPlayWndMode(2));
    // Modes run from 0 to 4. The values just beyond either end are refused with -1.
    EXPECT_EQ(-1, pane.SetPlayWndMode(5));
    EXPECT_EQ(-1, pane.SetPlayWndMode(-1));
    pane.MoveWindow(20, 30, 300, 120, TRUE);
    // One border pixel on each side of 300 x 120 leaves 298 x 118, the size GetVideoSize has to
    // report.
    const RECT expected = {1, 1, 299, 119};
    EXPECT_EQ(Text(expected), Text(pane.GetVideoRect()));
    EXPECT_EQ(Text(expected), Text(ChildRect(pane.GetRenderHwnd(), pane.GetHwnd())));
    int w, h;
    pane.GetVideoSize(w, h);
    EXPECT_EQ(298, w);
    EXPECT_EQ(118, h);
    float fx, fy;
    // The point is in pane coordinates, so the border is taken off first: 150 - 1 = 149 of 298
    // across and 60 - 1 = 59 of 118 down.
    pane.ToVideoFraction({150, 60}, fx, fy);
    EXPECT_FLOAT_EQ(149.0f / 298.0f, fx);
    EXPECT_FLOAT_EQ(59.0f / 118.0f, fy);
}

TEST_F(PlayWindowTest, APlayingPaneKeepsThePictureRatio)
{
    // Without a display mode the settings' PlayWndType chooses: 2 is 16:9.
    Settings("<PlayWndType>2</PlayWndType>");
    // The ratio applies to a playing pane only; an idle one fills itself, as the previous test
    // shows.
    PlayLive();
    pane.ResetPlayWindowPos(320, 90);
    // 90 rows at 16:9 are a hair over 160 columns, so the left bar of just under 80 truncates to
    // 79. The border pixel makes it 80, and 160 less two border pixels is 158, which ends at 238.
    EXPECT_EQ("80,1,238,89", Text(pane.GetVideoRect()));
    // The picture is fitted into the whole pane, centred with truncated offsets, and then loses
    // one pixel on each side. For 4:3 in 200 x 100 the width is 133.3 and the offset 33.3: left 33
    // + 1 = 34, right 34 + 131 = 165.
    struct Case {
        int mode;       // display mode
        int picW, picH; // picture size
        int width, height;
        RECT video;
    };
    const Case cases[] = {
        {1, 0, 0, 200, 100, {34, 1, 165, 99}},     // 4:3, wider pane: bars left and right
        {1, 0, 0, 200, 300, {1, 76, 199, 223}},    // 4:3, taller pane: 200 / 1.3333334 truncates to 149
        {2, 0, 0, 320, 90, {80, 1, 238, 89}},      // 16:9 is 160.0000012 x 90
        {4, 0, 0, 300, 100, {101, 1, 199, 99}},    // square
        {3, 800, 200, 200, 100, {1, 26, 199, 74}}, // the picture's own 4:1
        {3, 0, 200, 200, 100, {1, 1, 199, 99}},    // no picture size: fill
        {0, 0, 0, 200, 100, {1, 1, 199, 99}},      // fill
    };
    for (const Case& c : cases) {
        pane.SetOriginResolution(c.picW, c.picH);
        ASSERT_EQ(0, pane.SetPlayWndMode(c.mode));
        pane.ResetPlayWindowPos(c.width, c.height);
        EXPECT_EQ(Text(c.video), Text(pane.GetVideoRect())) << "mode " << c.mode << " " << c.width << "x" << c.height;
        EXPECT_EQ(Text(c.video), Text(ChildRect(pane.GetRenderHwnd(), pane.GetHwnd())));
    }
    // Play modes without border painting fill the whole pane.
    pane.SetPlayModeType(PLAYMODE_MOTIONDETECT);
    ASSERT_EQ(0, pane.SetPlayWndMode(1));
    pane.ResetPlayWindowPos(200, 100);
    EXPECT_EQ("0,0,200,100", Text(pane.GetVideoRect()));
}

TEST_F(PlayWindowTest, ThePagesLayoutTypeTakesThePlaceOfTheSetting)
{
    Settings("<PlayWndType>2</PlayWndType>"); // 16:9
    OverridingServices services;
    // The pane asks this object at each layout, so the loop below can change the answers without
    // setting it again.
    pane.SetPluginServices(&services);
    PlayLive();
    // The type counts only while set is nonzero. The first row offers 4:3 but leaves it unset, so
    // the setting's 16:9 is used: width 177.8, offset 11.1, hence 12 to 187.
    struct Case {
        uint8_t set;
        int32_t type;
        RECT video; // in a 200 x 100 pane
    };
    const Case cases[] = {
        {0, 1, {12, 1, 187, 99}}, // not set: the setting's 16:9
        {1, 1, {34, 1, 165, 99}}, // 4:3
        {1, 0, {1, 1, 199, 99}},  // fill
    };
    for (const Case& c : cases) {
        services.set = c.set;
        services.type = c.type;
        pane.ResetPlayWindowPos(200, 100);
        EXPECT_EQ(Text(c.video), Text(pane.GetVideoRect())) << "set " << int(c.set) << " type " << c.type;
    }
    // The local services object ends with this test while the pane lives on into TearDown, so the
    // manager has to be put back before the scope closes.
    pane.Stop();
    pane.SetPluginServices(manager);
}

TEST_F(PlayWindowTest, RatioLayoutPaintsTheFillColourAndFillLayoutTheDefault)
{
    pane.MoveWindow(20, 30, 200, 100, TRUE);
    EXPECT_EQ(kIdleBackground, ScreenPixel(pane.GetHwnd(), 10, 50)); // render window, idle colour
    PlayLive();
    // 0x1FF keeps only its low byte, 0xFF, so red becomes 255 rather than being refused or
    // spilling into green.
    EXPECT_EQ(0, pane.SetFillBkColor(0x1FF, 128, 64)); // low 8 bits only
    ASSERT_EQ(0, pane.SetPlayWndMode(1));
    ASSERT_EQ(0, pane.Pause()); // the stand-in paints no frames over the render window
    // Left of the 4:3 picture: the pane itself, in the fill colour.
    EXPECT_EQ(RGB(255, 128, 64), ScreenPixel(pane.GetHwnd(), 10, 50));
    // The display mode is still 4:3, but this direct call asks for a fill layout. The render
    // window covers the former bar again and the default colour returns, so the same pixel
    // changes.
    pane.LayoutRenderWindow(-1, -1, 0.0f, -1);
    EXPECT_EQ(kIdleBackground, ScreenPixel(pane.GetHwnd(), 10, 50));
}

TEST_F(PlayWindowTest, BorderShowsSelectionInItsColours)
{
    HWND wnd = pane.GetHwnd();
    struct Case {
        int needBorder, selected;
        COLORREF edge; // each corner pixel
    };
    const Case cases[] = {
        {1, 0, kBorder}, {1, 1, kSelected}, {0, 1, kIdleBackground}, // no border: the pane's idle background
    };
    for (const Case& c : cases) {
        // Both flags are changed without a layout call. ScreenPixel then forces the repaint that
        // has to pick up the new border state.
        pane.SetNeedBorder(c.needBorder);
        pane.SetSelected(c.selected);
        EXPECT_EQ(c.selected, pane.IsSelected());
        // The four corners and a point on the top and left edges. In a 200 x 100 pane the last
        // column is 199 and the last row 99, so a border drawn one pixel off is noticed.
        for (POINT p : {POINT{0, 0}, POINT{199, 0}, POINT{0, 99}, POINT{199, 99}, POINT{100, 0}, POINT{0, 50}})
            EXPECT_EQ(c.edge, ScreenPixel(wnd, p.x, p.y)) << c.needBorder << c.selected << " at " << p.x << "," << p.y;
        EXPECT_EQ(kIdleBackground, ScreenPixel(wnd, 1, 1)); // inside: the render window
    }
    // Filling the parent: no border, no inset.
    pane.SetNeedBorder(1);
    // The last row of the table left the pane selected, so a border would show kSelected here. The
    // idle colour at 0,0 proves that none is drawn while the pane fills its parent.
    ASSERT_EQ(1, pane.FillParent());
    EXPECT_EQ("0,0,640,480", Text(pane.GetVideoRect()));
    EXPECT_EQ(kIdleBackground, ScreenPixel(wnd, 0, 0));
    // Leaving full screen has to bring back the old size, the one-pixel inset and the border in
    // the selected colour.
    ASSERT_EQ(1, pane.ExitFullScreen());
    EXPECT_EQ("1,1,199,99", Text(pane.GetVideoRect()));
    EXPECT_EQ(kSelected, ScreenPixel(wnd, 0, 0));
}

// ---- input ------------------------------------------------------------------------

TEST_F(PlayWindowTest, MouseAndKeyMessagesBecomeEventsAndOwnerCalls)
{
    // The rows are one continuous session and depend on their order, because capture and the
    // button state carry over. The owner receives flags 0 even when the message carries
    // MK_LBUTTON, and a captured move is reported as "drag", any other as "move". The wheel
    // position is passed on unchanged although it lies outside the pane.
    struct Step {
        UINT message;
        WPARAM wParam;
        int x, y;
        std::vector<std::string> calls;
        std::vector<Posted> posted;
    };
    const std::string pane7 = " " + std::to_string(kPane);
    const Step steps[] = {
        // Down inside the video: event 0, the mouse is captured.
        {WM_LBUTTONDOWN, MK_LBUTTON, 10, 10, {"down 0 10,10" + pane7}, {{PANE_EVENT_LBUTTONDOWN, kPane}}},
        {WM_MOUSEMOVE, MK_LBUTTON, 15, 12, {"drag 0 15,12" + pane7}, {{PANE_EVENT_MOVE_STEP, kPane}}},
        // Exactly back: no change.
        {WM_MOUSEMOVE, MK_LBUTTON, 10, 10, {"drag 0 10,10" + pane7}, {}},
        {WM_MOUSEMOVE, MK_LBUTTON, 10, 10, {"drag 0 10,10" + pane7}, {}},
        {WM_MOUSEMOVE, MK_LBUTTON, 20, 30, {"drag 0 20,30" + pane7}, {{PANE_EVENT_MOVE_STEP, kPane}}},
        {WM_LBUTTONUP, 0, 20, 30, {"up 0 20,30" + pane7}, {}},
        {WM_MOUSEMOVE, 0, 40, 30, {"move 0 40,30" + pane7}, {}},
        // On the border, outside the video: event 0, nothing captured.
        {WM_LBUTTONDOWN, MK_LBUTTON, 0, 0, {"down 0 0,0" + pane7}, {{PANE_EVENT_LBUTTONDOWN, kPane}}},
        {WM_MOUSEMOVE, MK_LBUTTON, 30, 30, {"move 0 30,30" + pane7}, {}},
        // A double-click before any button-up is ignored.
        {WM_LBUTTONDBLCLK, 0, 30, 30, {}, {}},
        {WM_LBUTTONUP, 0, 30, 30, {"up 0 30,30" + pane7}, {}},
        // Idle pane: reported to the owner, no event.
        {WM_LBUTTONDBLCLK, 0, 30, 30, {"dblclk 0 30,30" + pane7}, {}},
        {WM_RBUTTONUP, 0, 30, 30, {"rup 0 30,30" + pane7}, {}},
        {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 300, 400, {"wheel 120 0 300,400" + pane7}, {}},
        {WM_KEYDOWN, 'A', 0, 0, {}, {{PANE_EVENT_KEYDOWN, 'A'}}},
        {WM_KEYDOWN, VK_ESCAPE, 0, 0, {}, {{PANE_EVENT_KEYDOWN, VK_ESCAPE}}},
    };
    for (const Step& s : steps) {
        // Calls and events are cleared per row, so a row with empty lists really checks that
        // nothing was reported.
        owner.calls.clear();
        Send(s.message, s.wParam, s.x, s.y);
        EXPECT_EQ(s.calls, owner.calls) << "message " << s.message << " at " << s.x << "," << s.y;
        EXPECT_EQ(s.posted, parent.Take()) << "message " << s.message << " at " << s.x << "," << s.y;
    }
    // The pane has taken the keyboard focus in the course of these messages; real key input would
    // not reach it otherwise.
    EXPECT_EQ(pane.GetHwnd(), GetFocus());
    // The step is measured from the point where the button went down, not from the previous move:
    // (20, 30) less (10, 10) is (10, 20). This is also why moving back to (10, 10) posts nothing.
    // The later press on the border starts no drag and leaves the step as it was.
    EXPECT_EQ(10, pane.GetLastMoveStep().x);
    EXPECT_EQ(20, pane.GetLastMoveStep().y);
}

TEST_F(PlayWindowTest, EventsOfAPlayingPane)
{
    PlayLive();
    // A double-click is ignored until a button-up has been seen, so one full click comes first.
    // Its own event is then thrown away with Take.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 50);
    Send(WM_LBUTTONUP, 0, 50, 50);
    parent.Take();
    Send(WM_LBUTTONDBLCLK, 0, 50, 50);
    Send(WM_RBUTTONUP, 0, 50, 50);
    EXPECT_EQ((std::vector<Posted>{{PANE_EVENT_DBLCLK, kPane}, {PANE_EVENT_RBUTTONUP, kPane}}), parent.Take());
    // Without zero-channel play a double-click still posts its event but records no position, and
    // -1 stands for none.
    EXPECT_EQ(-1, pane.GetZeroChanClick().x);

    // Play modes without full screen take no double-click; allowed, they do.
    pane.SetPlayModeType(PLAYMODE_MOTIONDETECT);
    Send(WM_LBUTTONDBLCLK, 0, 50, 50);
    Send(WM_RBUTTONUP, 0, 50, 50);
    EXPECT_TRUE(parent.Take().empty());
    pane.SetCanFullScreen(1);
    Send(WM_LBUTTONDBLCLK, 0, 50, 50);
    EXPECT_EQ((std::vector<Posted>{{PANE_EVENT_DBLCLK, kPane}}), parent.Take());
}

TEST_F(PlayWindowTest, ZeroChannelDoubleClickReportsItsPosition)
{
    PlayLive();
    pane.SetZeroChanInfo(1, 0);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 50);
    Send(WM_LBUTTONUP, 0, 50, 50);
    parent.Take();
    // The position is in thousandths of the render window, truncated: 49 * 1000 / 198 is 247 and
    // 49 * 1000 / 98 is 500. At (199, 99) the point is (198, 98) of 198 x 98, which gives 1000 on
    // both axes; one row lower is outside.
    struct Case {
        int enlarged, x, y;
        long clickX, clickY;
        bool event;
    };
    const Case cases[] = {
        {0, 50, 50, 247, 500, true},    // (49, 49) of a 198 x 98 render window
        {0, 199, 99, 1000, 1000, true}, // the right and bottom edges count as inside
        {0, 199, 100, -1, -1, false},
        {1, 50, 50, -1, -1, true}, // enlarged: no position
    };
    for (const Case& c : cases) {
        pane.SetZeroChanInfo(1, c.enlarged);
        Send(WM_LBUTTONDBLCLK, 0, c.x, c.y);
        // The rows with -1 follow rows that stored a position, so they also show that an old
        // position is cleared and not left for the page to read.
        EXPECT_EQ(c.clickX, pane.GetZeroChanClick().x) << c.x << "," << c.y;
        EXPECT_EQ(c.clickY, pane.GetZeroChanClick().y) << c.x << "," << c.y;
        EXPECT_EQ(c.event ? 1u : 0u, parent.Take().size()) << c.x << "," << c.y;
    }
    int play, enlarged;
    pane.GetZeroChanInfo(play, enlarged);
    EXPECT_EQ(1, play);
    EXPECT_EQ(1, enlarged);
}

TEST_F(PlayWindowTest, WheelTowardsTheUserStepsAFrameInFrameStep)
{
    PlayLive();
    // Frame step is the state in which the wheel acts, so it is entered first and its own
    // FrameForward line is cleared.
    ASSERT_EQ(0, pane.FrameForward());
    stub.Reset();
    const int32_t play = pane.GetPlayID();
    Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 10, 10); // away from the user
    EXPECT_EQ("", Journal(stub));
    // The delta travels as a signed 16-bit value in the high word. WORD(-120) keeps the sign bits
    // within that word, and the pane reads it back as -120.
    Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 10, 10);
    EXPECT_EQ("FrameForward(" + std::to_string(play) + ")\n", Journal(stub));
    // Resume returns the pane to normal play, where the same wheel message must not reach the
    // library.
    ASSERT_EQ(0, pane.Resume());
    stub.Reset();
    Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 10, 10);
    EXPECT_EQ("", Journal(stub));
    // A paint in frame step asks the library to redraw the picture.
    ASSERT_EQ(0, pane.FrameForward());
    stub.Reset();
    // Paints synchronously, so the journal can be read straight after. The check looks for the
    // line anywhere, because other calls may stand beside it.
    RedrawWindow(pane.GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_NE(std::string::npos, Journal(stub).find("RefreshPlay(" + std::to_string(play) + ")"));
}

TEST_F(PlayWindowTest, TextOverlayModeDragsATextWithTheMouse)
{
    pane.SetPlayModeType(PLAYMODE_TEXTOVERLAY);
    // 354 x 290 less the border is 352 x 288, exactly half of the 704 x 576 text picture, so every
    // pane pixel is two picture pixels.
    pane.MoveWindow(20, 30, 354, 290, TRUE); // video 352 x 288: half the on-screen-text picture
    ASSERT_EQ(0, pane.SetTextOverlay("<?xml version=\"1.0\"?><OSD><TextOverlayList><TextOverlay><id>1</id>"
                                     "<enabled>true</enabled><displayText>AB</displayText><alignment>0</alignment>"
                                     "<positionX>64</positionX><positionY>64</positionY></TextOverlay>"
                                     "</TextOverlayList></OSD>"));
    // (34, 34) in the pane is (33, 33) in the video, (66, 66) in the picture.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 34, 34);
    // Moving 40 x 20 in the pane is 80 x 40 in the picture. Horizontally 64 + 80 gives 144.
    // Vertically 64 + 40 would be 104, but 96 is what the document holds, so a text can end up
    // slightly off the mouse.
    Send(WM_MOUSEMOVE, MK_LBUTTON, 34 + 40, 34 + 20);
    Send(WM_LBUTTONUP, 0, 34 + 40, 34 + 20);
    const std::string document = pane.GetTextOverlay();
    EXPECT_NE(std::string::npos, document.find("<positionX>144</positionX>")) << document;
    EXPECT_NE(std::string::npos, document.find("<positionY>96</positionY>")) << document;
    // Dragging a text posts no PANE_EVENT_MOVE_STEP, unlike a drag in the normal mode; the parent
    // hears of the press alone.
    EXPECT_EQ((std::vector<Posted>{{PANE_EVENT_LBUTTONDOWN, kPane}}), parent.Take());
}

// ---- live view and playback ---------------------------------------------------------

TEST_F(PlayWindowTest, LiveViewBuildsTheRtspAddressForTheStreamType)
{
    // The stream id is channel * 100 plus 2 for stream type 1 and plus 1 for types 0 and 2:
    // channel 3 gives 301 or 302, channel 12 gives 1201. Of the port the low 16 bits count, so
    // 65536 + 8554 becomes 8554.
    struct Case {
        int streamType, port, channel;
        const char* url;
    };
    const Case cases[] = {
        {0, 554, 3, "rtsp://10.0.0.5:554/PSIA/streaming/channels/301"},
        {1, 554, 3, "rtsp://10.0.0.5:554/PSIA/streaming/channels/302"},
        {2, 554, 3, "rtsp://10.0.0.5:554/PSIA/streaming/channels/301"},
        {0, 65536 + 8554, 12, "rtsp://10.0.0.5:8554/PSIA/streaming/channels/1201"},
    };
    Settings("<BuffNumberType>0</BuffNumberType>");
    // The expected buffer size is read from the settings object, so the test does not depend on
    // the number behind the setting.
    const int32_t frames = manager->GetLocalConfigObject().GetBufferFrames();
    for (const Case& c : cases) {
        Settings("<StreamType>" + std::to_string(c.streamType) + "</StreamType>");
        stub.Reset();
        ASSERT_EQ(0, pane.StartRealPlay("10.0.0.5", c.port, "Basic abc", c.channel));
        const int32_t play = pane.GetPlayID();
        const std::vector<std::string> lines = JournalLines(stub);
        // Stops here if calls are missing, because the lines below index the first three entries
        // directly.
        ASSERT_GE(lines.size(), 3u);
        // The order matters to this check: the display buffer is set before Play, and the draw
        // callback can be registered only afterwards because it needs the play id.
        EXPECT_EQ("SetDisplayBuf(" + std::to_string(frames) + ")", lines[0]);
        EXPECT_EQ(std::string("Play(") + c.url + ",Basic abc,0,hwnd,null,null,0,null,null,-1)", lines[1]);
        EXPECT_EQ("RigisterDrawFun(" + std::to_string(play) + ",ptr,ptr)", lines[2]);
        EXPECT_EQ(c.channel, pane.GetChannel());
        EXPECT_EQ(URLKIND_LIVE, pane.GetUrlKind());
        EXPECT_EQ(PLAYSTATE_PLAYING, pane.GetPlayState());
        ASSERT_EQ(0, pane.Stop());
        // Stop forgets the channel, so an idle pane answers -1 and not the last one played.
        EXPECT_EQ(-1, pane.GetChannel());
    }
}

TEST_F(PlayWindowTest, TransportFollowsTheSecureFlag)
{
    // The secure flag changes protocol 4 into transport 5 and nothing else here: 4 without the
    // flag stays 4, and 2 stays 2 even with it.
    struct Case {
        int protocol, https;
        const char* expected;
    };
    const Case cases[] = {{4, 1, ",5,hwnd"}, {4, 0, ",4,hwnd"}, {2, 1, ",2,hwnd"}};
    for (const Case& c : cases) {
        Settings("<ProtocolType>" + std::to_string(c.protocol) + "</ProtocolType>");
        owner.https = c.https;
        stub.Reset();
        ASSERT_EQ(0, pane.Play("rtsp://h/tracks/101", "a", "s", "e", 0));
        // Matches the start of the Play line up to hwnd; the times and records after it are
        // covered by the playback test.
        EXPECT_NE(std::string::npos, Journal(stub).find(std::string("Play(rtsp://h/tracks/101,a") + c.expected))
            << Journal(stub);
        ASSERT_EQ(0, pane.Stop());
    }
}

TEST(PlayWindowUrl, KindsOfUrls)
{
    // The path words are matched without regard to case, and a null or empty URL is simply of the
    // other kind. "SDK/playback" begins with the letters of "sdk/play" but has to count as
    // playback.
    struct Case {
        const char* url;
        int kind;
    };
    const Case cases[] = {
        {nullptr, URLKIND_OTHER},
        {"rtsp://h/PSIA/Streaming/CHANNELS/101", URLKIND_LIVE},
        {"rtsp://h/velquor/1", URLKIND_LIVE},
        {"rtsp://h/PSIA/streaming/tracks/101?starttime=x", URLKIND_PLAYBACK},
        {"rtsp://h/vod/1", URLKIND_PLAYBACK},
        {"rtsp://h/SDK/playback/1", URLKIND_PLAYBACK},
        {"rtsp://h/sdk/play/1", URLKIND_LIVE},
        {"rtsp://h/other", URLKIND_OTHER},
        {"", URLKIND_OTHER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, CPlayWindow::GetUrlKindOf(c.url)) << (c.url ? c.url : "null");
    // Only the first 1023 characters count.
    EXPECT_EQ(URLKIND_PLAYBACK, CPlayWindow::GetUrlKindOf((std::string(1017, 'x') + "tracks").c_str()));
    EXPECT_EQ(URLKIND_OTHER, CPlayWindow::GetUrlKindOf((std::string(1018, 'x') + "tracks").c_str()));
}

TEST_F(PlayWindowTest, PlaybackPassesTimesAndTheTranscodingRecordOnlyWhenAsked)
{
    TRANS_PLAYBACK_PARAM param = {};
    param.resolution = 3;
    param.bitrate = 512;
    EXPECT_EQ(-1, pane.SetTrsPlayBackParam(nullptr));
    EXPECT_EQ(0, pane.SetTrsPlayBackParam(&param));
    // The record pointer is passed on only if the URL is a playback one and asks for transcoding,
    // in any letter case. The last row asks for it on a live URL and gets null although a record
    // has been set.
    struct Case {
        const char* url;
        const char* records; // transcoding and super-resolution arguments
        int kind;
    };
    const Case cases[] = {
        {"rtsp://h/tracks/101?TransCoding=1", ",0,ptr,null,0)", URLKIND_PLAYBACK},
        {"rtsp://h/tracks/101", ",0,null,null,0)", URLKIND_PLAYBACK},
        {"rtsp://h/channels/101?transcoding=1", ",0,null,null,0)", URLKIND_LIVE},
    };
    for (const Case& c : cases) {
        stub.Reset();
        // The final 0 of the call turns up as the last argument in the journal, where live view
        // passes -1.
        ASSERT_EQ(0, pane.Play(c.url, "a", "20240307T090503Z", "20240307T100000Z", 0));
        EXPECT_NE(std::string::npos, Journal(stub).find(std::string(c.url) +
                                                        ",a,0,hwnd,20240307T090503Z,"
                                                        "20240307T100000Z" +
                                                        c.records))
            << Journal(stub);
        EXPECT_EQ(c.kind, pane.GetUrlKind());
        ASSERT_EQ(0, pane.Stop());
    }
    stub.Reset();
    ASSERT_EQ(0, pane.ReversePlay("rtsp://h/tracks/101", "a", "s", "e"));
    EXPECT_NE(std::string::npos, Journal(stub).find("ReversePlay(rtsp://h/tracks/101,a,0,hwnd,s,e)"));
    EXPECT_EQ(PLAYSTATE_REVERSE, pane.GetPlayState());
    EXPECT_EQ(URLKIND_PLAYBACK, pane.GetUrlKind());
    // An unknown kind is ignored and the earlier one stays; a known kind replaces whatever the URL
    // gave.
    pane.SetUrlKind(7);
    EXPECT_EQ(URLKIND_PLAYBACK, pane.GetUrlKind());
    pane.SetUrlKind(URLKIND_OTHER);
    EXPECT_EQ(URLKIND_OTHER, pane.GetUrlKind());
}

TEST_F(PlayWindowTest, PlayControlsMoveThePlayState)
{
    PlayLive();
    const int32_t play = pane.GetPlayID();
    const std::string p = std::to_string(play);
    // Each row starts from the state the previous one left. FrameForward stands before Fast and
    // Slow, and Pause before ChangeRange, so that going back to PLAYSTATE_PLAYING is a real
    // change. The table must also end in PLAYSTATE_PLAYING, because the loop of failing calls
    // relies on it.
    struct Case {
        const char* name;
        int (*call)(CPlayWindow&);
        std::string line;
        int state;
    };
    const Case cases[] = {
        {"Pause", [](CPlayWindow& w) { return w.Pause(); }, "Pause(" + p + ")", PLAYSTATE_PAUSED},
        {"Resume", [](CPlayWindow& w) { return w.Resume(); }, "Resume(" + p + ")", PLAYSTATE_PLAYING},
        {"FrameForward", [](CPlayWindow& w) { return w.FrameForward(); }, "FrameForward(" + p + ")",
         PLAYSTATE_FRAME_STEP},
        {"Fast", [](CPlayWindow& w) { return w.Fast(); }, "Fast(" + p + ")", PLAYSTATE_PLAYING},
        {"FrameForward", [](CPlayWindow& w) { return w.FrameForward(); }, "FrameForward(" + p + ")",
         PLAYSTATE_FRAME_STEP},
        {"Slow", [](CPlayWindow& w) { return w.Slow(); }, "Slow(" + p + ")", PLAYSTATE_PLAYING},
        {"Pause", [](CPlayWindow& w) { return w.Pause(); }, "Pause(" + p + ")", PLAYSTATE_PAUSED},
        {"ChangeRange", [](CPlayWindow& w) { return w.ChangeRange("a", "b"); }, "ChangeRange(" + p + ",a,b)",
         PLAYSTATE_PLAYING},
    };
    for (const Case& c : cases) {
        stub.Reset();
        EXPECT_EQ(0, c.call(pane)) << c.name;
        // Comparing the whole journal shows that a control makes exactly one library call.
        EXPECT_EQ(c.line + "\n", Journal(stub)) << c.name;
        EXPECT_EQ(c.state, pane.GetPlayState()) << c.name;
    }
    // A failing call leaves the state and answers -1; the library's error stays.
    for (const Case& c : cases) {
        stub.Reset();
        // A nonzero result counts as failure. The plugin's own error is cleared first, so 4321 can
        // come only from the library by way of the failing call.
        stub.SetResult(c.name, 9);
        stub.SetLastError(4321);
        SetPluginLastError(0);
        EXPECT_EQ(-1, c.call(pane)) << c.name;
        EXPECT_EQ(PLAYSTATE_PLAYING, pane.GetPlayState()) << c.name;
        EXPECT_EQ(4321, GetPluginLastError()) << c.name;
    }
    ASSERT_EQ(0, pane.Stop());
    stub.Reset();
    // Not playing: last error 6, nothing asked of the library.
    for (const Case& c : cases) {
        // Cleared per row, so the state error is shown to be set by each call and not left over
        // from the one before.
        SetPluginLastError(0);
        EXPECT_EQ(-1, c.call(pane)) << c.name;
        EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError()) << c.name;
    }
    EXPECT_EQ("", Journal(stub));
}

TEST_F(PlayWindowTest, StopOfAnIdlePaneAnswersMinusTwo)
{
    // Stopping with nothing to stop has its own answer, -2, which callers can tell from the -1 of
    // a failed call.
    SetPluginLastError(0);
    EXPECT_EQ(-2, pane.Stop());
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ("", Journal(stub));

    PlayLive();
    const std::string p = std::to_string(pane.GetPlayID());
    // With people counting on, Stop has one more callback to take back, the last line expected
    // below.
    ASSERT_EQ(0, pane.EnablePDC(1));
    stub.Reset();
    stub.SetResult("Stop", 5); // not looked at
    EXPECT_EQ(0, pane.Stop());
    // The draw callback is removed before the stream is stopped, so no frame can call into the
    // pane during the stop. The library's failing result for Stop does not keep the pane from
    // becoming idle.
    EXPECT_EQ((std::vector<std::string>{"RigisterDrawFun(" + p + ",null,null)", "Stop(" + p + ")",
                                        "RegAdditionFun(" + p + ",2049,null,null)"}),
              JournalLines(stub));
    EXPECT_EQ(-1, pane.GetPlayID());
    EXPECT_EQ(-1, pane.GetChannel());
    EXPECT_EQ(PLAYSTATE_STOPPED, pane.GetPlayState());
    EXPECT_EQ(-2, pane.Stop());
}

TEST_F(PlayWindowTest, APaneThatGoesAwayStopsItsStream)
{
    // Kept outside the block, because the pane can no longer be asked for its id once it has gone.
    int32_t play;
    {
        CPlayWindow gone;
        gone.SetPluginServices(manager);
        ASSERT_EQ(1, gone.Create(nullptr, WS_CHILD, 0, 0, 40, 30, parent.wnd, 2, kBackground, kBorder, kSelected));
        ASSERT_EQ(0, gone.Play("rtsp://h/channels/101", "a", nullptr, nullptr, -1));
        play = gone.GetPlayID();
        // From here to the closing brace the only thing left to happen is the pane's destruction,
        // so the journal holds just what that causes. Counting was never enabled, hence no
        // RegAdditionFun line.
        stub.Reset();
    }
    const std::string p = std::to_string(play);
    EXPECT_EQ((std::vector<std::string>{"RigisterDrawFun(" + p + ",null,null)", "Stop(" + p + ")"}),
              JournalLines(stub));
}

// The main window destroys its panes before it stops their streams.
TEST_F(PlayWindowTest, StoppingADestroyedPaneRepaintsNoOtherWindow)
{
    PlayLive();
    // Destroy removes the windows but leaves the stream running, which is why Stop can still
    // answer 0 afterwards.
    pane.Destroy();
    parent.Take();
    // Clears what destroying the child left to repaint, so an update region found later must come
    // from Stop. Windows takes a null handle in InvalidateRect as a request to repaint all
    // windows, which Stop must avoid once its own window is gone.
    ValidateRect(parent.wnd, nullptr);
    EXPECT_EQ(0, pane.Stop());
    EXPECT_FALSE(GetUpdateRect(parent.wnd, nullptr, FALSE));
}

TEST_F(PlayWindowTest, AFailingPlayStoresTheLibrarysLastError)
{
    stub.SetResult("Play", -1);
    stub.SetLastError(4242);
    EXPECT_EQ(-1, pane.StartRealPlay("10.0.0.5", 554, "a", 2));
    EXPECT_EQ(4242, GetPluginLastError());
    // The failed play leaves no usable id, so the channel and state stay those of an idle pane and
    // the Stop below finds nothing to stop.
    EXPECT_LT(pane.GetPlayID(), 0);
    EXPECT_EQ(-1, pane.GetChannel());
    EXPECT_EQ(PLAYSTATE_STOPPED, pane.GetPlayState());
    // Registering the draw callback needs a valid play id, so it must not be attempted after a
    // failure.
    EXPECT_EQ(std::string::npos, Journal(stub).find("RigisterDrawFun"));
    EXPECT_EQ(-2, pane.Stop());

    stub.SetResult("ReversePlay", -1);
    stub.SetLastError(4343);
    EXPECT_EQ(-1, pane.ReversePlay("rtsp://h/tracks/1", "a", "s", "e"));
    EXPECT_EQ(4343, GetPluginLastError());
}

TEST_F(PlayWindowTest, StartingWhileAStreamRunsLeavesItAlone)
{
    PlayLive();
    const int32_t play = pane.GetPlayID();
    SetPluginLastError(0);
    EXPECT_EQ(-1, pane.StartRealPlay("10.0.0.6", 554, "a", 4));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(-1, pane.Play("rtsp://h/channels/1", "a", nullptr, nullptr, -1));
    EXPECT_EQ(-1, pane.ReversePlay("rtsp://h/tracks/1", "a", "s", "e"));
    // All three starts are refused before the library is asked, and the running stream keeps its
    // id and its channel 1, not the 4 of the refused call.
    EXPECT_EQ("", Journal(stub));
    EXPECT_EQ(play, pane.GetPlayID());
    EXPECT_EQ(1, pane.GetChannel());
    ASSERT_EQ(0, pane.Stop());
    SetPluginLastError(0);
    // The two entry points report a null string differently: Play sets the state error,
    // StartRealPlay the argument error.
    EXPECT_EQ(-1, pane.Play(nullptr, "a", nullptr, nullptr, -1));
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    EXPECT_EQ(-1, pane.StartRealPlay(nullptr, 554, "a", 1));
    EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError());
}

TEST_F(PlayWindowTest, ChannelsWithoutAStreamIdAreRefused)
{
    // A stream id is channel * 100 plus at most 2 and has to fit an int. (INT_MAX - 2) / 100 is
    // 21474836, whose ids end at 2147483602; one channel more would pass 2147483647.
    for (const int channel : {-1, -5, (INT_MAX - 2) / 100 + 1, INT_MAX}) {
        SetPluginLastError(0);
        EXPECT_EQ(-1, pane.StartRealPlay("10.0.0.5", 554, "a", channel)) << channel;
        EXPECT_EQ(PLUGIN_ERR_ARGUMENT, GetPluginLastError()) << channel;
        EXPECT_EQ(-1, pane.GetChannel());
    }
    EXPECT_EQ("", Journal(stub));
    // The largest accepted channel gives 21474836 * 100 + 1 = 2147483601.
    ASSERT_EQ(0, pane.StartRealPlay("10.0.0.5", 554, "a", (INT_MAX - 2) / 100));
    EXPECT_NE(std::string::npos, Journal(stub).find("/channels/2147483601"));
}

TEST_F(PlayWindowTest, OverlayFlagsFollowTheSettings)
{
    Settings("<IVSMode>1</IVSMode><OSDPosInfo>0</OSDPosInfo><OSDPicInfo>1</OSDPicInfo><HumanTrack>0</HumanTrack>"
             "<VehicleTrack>1</VehicleTrack><ShowFireBox>1</ShowFireBox><ShowFireDistance>0</ShowFireDistance>"
             "<ShowFireMaxTemp>0</ShowFireMaxTemp><ShowFireMaxTempPos>0</ShowFireMaxTempPos>"
             "<ShowTemPoint>0</ShowTemPoint><ShowTemLine>0</ShowTemLine><ShowTemBox>0</ShowTemBox>"
             "<CaptureTemp>1</CaptureTemp><ShieldMask>0</ShieldMask><WasteGasDection>1</WasteGasDection>");
    ASSERT_EQ(0, pane.StartRealPlay("10.0.0.5", 554, "a", 1));
    const std::string p = std::to_string(pane.GetPlayID());
    std::vector<std::string> lines = JournalLines(stub);
    // Three lines belong to starting the stream: the display buffer, Play and the draw callback.
    // They are removed so the remaining 21 can be compared as one list.
    ASSERT_EQ(3u + 21u, lines.size());
    lines.erase(lines.begin(), lines.begin() + 3);
    const auto ivs = [&](int type, int on) {
        return "EnableIVS(" + p + "," + std::to_string(type) + "," + std::to_string(on) + ")";
    };
    const auto pri = [&](int type, int sub, int on) {
        return "RenderPrivateDataEx(" + p + "," + std::to_string(type) + "," + std::to_string(sub) + "," +
               std::to_string(on) + ")";
    };
    // The comparison covers order as well as values. Where a type has sub-flags, its EnableIVS
    // line comes first and is on if at least one of them is: type 16 has one of four on and is
    // enabled, type 32 has none of three and is off.
    EXPECT_EQ((std::vector<std::string>{ivs(1, 1),
                                        ivs(2, 1),
                                        ivs(4, 0),
                                        ivs(8, 1),
                                        ivs(64, 1),
                                        pri(64, 1, 0),
                                        pri(64, 2, 1),
                                        ivs(16, 1),
                                        pri(16, 1, 1),
                                        pri(16, 2, 0),
                                        pri(16, 4, 0),
                                        pri(16, 8, 0),
                                        ivs(32, 0),
                                        pri(32, 1, 0),
                                        pri(32, 2, 0),
                                        pri(32, 4, 0),
                                        "SetOverlayPriInfoFlag(" + p + ",32,1)",
                                        ivs(128, 1),
                                        pri(128, 1, 0),
                                        pri(128, 2, 1),
                                        pri(128, 4, 1)}),
              lines);
}

TEST_F(PlayWindowTest, VolumeAndSound)
{
    SetPluginLastError(0);
    // Without a stream the setters fail with -1, while GetVolume answers 0, so a caller cannot
    // tell an idle pane from a muted one by the volume alone.
    EXPECT_EQ(-1, pane.SetVolume(50));
    EXPECT_EQ(0, pane.GetVolume());
    EXPECT_EQ(-1, pane.OpenSound());
    EXPECT_EQ(PLUGIN_ERR_STATE, GetPluginLastError());
    PlayLive();
    const std::string p = std::to_string(pane.GetPlayID());
    // The percentage is clamped to 0 to 100 and scaled so that 100 becomes 65534, with fractions
    // cut off: 50 gives 32767, and 1 gives 655 from 655.34.
    struct Case {
        int volume;
        int sent;
    };
    for (const Case& c : {Case{150, 65534}, Case{100, 65534}, Case{50, 32767}, Case{-5, 0}, Case{1, 655}}) {
        stub.Reset();
        EXPECT_EQ(0, pane.SetVolume(c.volume));
        EXPECT_EQ("SetVolume(" + p + "," + std::to_string(c.sent) + ")\n", Journal(stub)) << c.volume;
    }
    // Reading rounds to the nearest percent: 328 is just over half of 655.34 and gives 1, while
    // 295 is about 0.45 and gives 0. Rounding also makes a volume set to 1, sent as 655, read back
    // as 1 where truncation would give 0.
    struct Read {
        int raw;
        int percent;
    };
    for (const Read& r : {Read{32767, 50}, Read{65535, 100}, Read{0, 0}, Read{655, 1}, Read{1343, 2}, Read{1344, 2},
                          Read{294, 0}, Read{295, 0}, Read{328, 1}}) {
        stub.SetResult("GetVolume", r.raw);
        EXPECT_EQ(r.percent, pane.GetVolume()) << r.raw;
    }
    EXPECT_EQ(0, pane.OpenSound());
    stub.SetResult("OpenSound", 3);
    EXPECT_EQ(-1, pane.OpenSound());
}

TEST_F(PlayWindowTest, PictureTimeIsCheckedBeforeUse)
{
    EXPECT_EQ(time_t(0), pane.GetOSDTime());
    PlayLive();
    // The rejected rows break one field at a time: years outside the accepted range, month 13,
    // days missing from their month, and hours, minutes or seconds out of range. 29 February
    // passes in 2024 and fails in 2023.
    struct Case {
        TN_OSD_TIME time;
        bool valid;
    };
    const Case cases[] = {
        {{2024, 3, 7, 9, 5, 3}, true},     {{2024, 2, 29, 23, 59, 59}, true}, {{2038, 1, 1, 0, 0, 0}, false},
        {{1969, 12, 31, 23, 0, 0}, false}, {{2024, 13, 1, 0, 0, 0}, false},   {{2023, 2, 29, 0, 0, 0}, false},
        {{2024, 4, 31, 0, 0, 0}, false},   {{2024, 3, 7, 24, 0, 0}, false},   {{2024, 3, 7, 9, 60, 0}, false},
        {{2024, 3, 7, 9, 5, 60}, false},   {{2024, 3, 7, -1, 5, 3}, false},
    };
    for (const Case& c : cases) {
        stub.SetOsdTime(&c.time);
        time_t expected = 0;
        if (c.valid) {
            // The picture's time is taken as local time, so the expected value comes from mktime
            // and follows the machine's time zone. tm counts years from 1900 and months from 0.
            struct tm local = {};
            local.tm_year = c.time.year - 1900;
            local.tm_mon = c.time.month - 1;
            local.tm_mday = c.time.day;
            local.tm_hour = c.time.hour;
            local.tm_min = c.time.minute;
            local.tm_sec = c.time.second;
            // -1 leaves it to the C library to decide whether daylight saving applies on that
            // date.
            local.tm_isdst = -1;
            expected = mktime(&local);
            // Guards the expectation itself: mktime answers -1 on failure, and 0 is what the pane
            // returns for a refused time.
            ASSERT_GT(expected, 0);
        }
        EXPECT_EQ(expected, pane.GetOSDTime()) << c.time.year << "-" << c.time.month << "-" << c.time.day << " "
                                               << c.time.hour << ":" << c.time.minute << ":" << c.time.second;
    }
    stub.SetResult("GetOSDTime", 1);
    EXPECT_EQ(time_t(0), pane.GetOSDTime());
}

TEST_F(PlayWindowTest, StreamQueries)
{
    // An idle pane gives an empty string rather than null, so the caller can use the result
    // directly.
    EXPECT_STREQ("", pane.GetPictureSize());
    EXPECT_EQ(-1, pane.SetReconnectInfo("<x/>"));
    EXPECT_EQ(-1, pane.EnablePDC(1));
    EXPECT_EQ(-1, pane.EnableIVS(1, 1));
    EXPECT_EQ(0, pane.GetPlayedTime());
    PlayLive();
    const std::string p = std::to_string(pane.GetPlayID());
    EXPECT_STREQ("1280*720", pane.GetPictureSize());
    stub.SetResult("GetPictureSize", 1);
    EXPECT_STREQ("", pane.GetPictureSize());
    // The result of SetReconnectInfo is handed on unchanged. EnableIVS below differs: any nonzero
    // result becomes -1.
    stub.SetResult("SetReconnectInfo", 17);
    EXPECT_EQ(17, pane.SetReconnectInfo("<x/>"));
    stub.SetResult("GetPlayedTime", 42);
    EXPECT_EQ(42, pane.GetPlayedTime());
    EXPECT_EQ(0, pane.EnableIVS(4, 1));
    stub.SetResult("EnableIVS", 2);
    EXPECT_EQ(-1, pane.EnableIVS(4, 1));
    // People counting: a result of -1 fails; off answers the library's result.
    stub.Reset();
    stub.SetResult("RegAdditionFun", -1);
    EXPECT_EQ(-1, pane.EnablePDC(1));
    stub.SetResult("RegAdditionFun", 3);
    EXPECT_EQ(3, pane.EnablePDC(1));
    stub.SetResult("RegAdditionFun", 7);
    EXPECT_EQ(7, pane.EnablePDC(0));
    // The failed attempt is in the journal too, since it did reach the library. Turning counting
    // off passes null for both pointers, which removes the callback.
    EXPECT_EQ(
        (std::vector<std::string>{"RegAdditionFun(" + p + ",2049,ptr,ptr)", "RegAdditionFun(" + p + ",2049,ptr,ptr)",
                                  "RegAdditionFun(" + p + ",2049,null,null)"}),
        JournalLines(stub));
}

TEST_F(PlayWindowTest, DrawCallbackPaintsTheOnScreenTextOverEachFrame)
{
    pane.MoveWindow(20, 30, 354, 290, TRUE); // video 352 x 288
    ASSERT_EQ(0, pane.SetTextOverlay("<?xml version=\"1.0\"?><OSD><TextOverlayList><TextOverlay><id>1</id>"
                                     "<enabled>true</enabled><displayText>HELLO</displayText><alignment>0"
                                     "</alignment><positionX>64</positionX><positionY>64</positionY>"
                                     "</TextOverlay></TextOverlayList></OSD>"));
    const COLORREF red = RGB(255, 0, 0);
    // The on-screen text is painted in the two text modes alone; in the others the same text is
    // loaded but must leave the frame untouched.
    struct Case {
        int mode;
        bool painted;
    };
    for (const Case& c : {Case{PLAYMODE_TEXTOVERLAY, true}, Case{PLAYMODE_OSDSETTING, true},
                          Case{PLAYMODE_NORMAL, false}, Case{PLAYMODE_SNAPDRAW, false}}) {
        pane.SetPlayModeType(c.mode);
        ASSERT_EQ(0, pane.Play("rtsp://h/channels/101", "a", nullptr, nullptr, -1));
        const int32_t play = pane.GetPlayID();
        // The pixels are read only after this wait has succeeded; before that there might be no
        // finished frame to look at. The frame starts at half of (64, 64) and its last column and
        // row are 32 + 40 - 1 = 71 and 32 + 16 - 1 = 47.
        ASSERT_EQ(0, stub.WaitIdle(2, 10000));
        // "HELLO" at (64, 64) of the 704 x 576 picture: a 40 x 16 red frame at (32, 32).
        for (POINT p : {POINT{32, 32}, POINT{71, 32}, POINT{32, 47}, POINT{71, 47}})
            EXPECT_EQ(c.painted, stub.FramePixel(play, p.x, p.y) == red)
                << "mode " << c.mode << " " << p.x << "," << p.y;
        // One pixel outside the frame's corner, and a point far from it: the painting has to stay
        // within the text's rectangle in the text modes and be absent in the others.
        EXPECT_NE(red, stub.FramePixel(play, 31, 31));
        EXPECT_NE(red, stub.FramePixel(play, 200, 200));
        // A running stream would make the next Play fail, so every mode is stopped before the next
        // is tried.
        ASSERT_EQ(0, pane.Stop());
    }
}

} // namespace
