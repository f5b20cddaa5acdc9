// The region editor and the zoom tools of a pane under Wine, driven by real
// mouse messages through the main window's commands: region documents edited
// by gestures and written back, the painted regions, the electronic zoom's and
// the rectangle tool's display regions on the stand-in library (its journal
// and the pixels it shows) and the zoom documents the page receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "LastError.h"
#include "MainWindowHost.h"
#include "PluginManager.h"
#include "TravenetStub.h"
#include "WndMsgInfo.h"
#include "test_paths.h"

namespace {

struct Report {
    int32_t type;
    std::string text;
};

// The documents and events of the drawing objects that reach the page.
void KeepDrawingReports(WND_MSG_INFO* info, void* user)
{
    auto* reports = static_cast<std::vector<Report>*>(user);
    switch (info->iMsgType) {
    case MSG_3DZOOM_INFO:
    case MSG_EZOOM_INFO:
    case MSG_IMGZOOM_INFO: reports->push_back({info->iMsgType, info->Text()}); break;
    case MSG_SNAPLINE_EVENT:
    case MSG_SNAPPOLYGON_EVENT:
    case MSG_DRAWLINE_EVENT:
        reports->push_back({info->iMsgType, std::to_string(info->pData) + " " + std::to_string(info->lParam1) + " " +
                                                std::to_string(info->lParam2)});
        break;
    default: break;
    }
}

std::string Coordinates(const std::vector<POINT>& points)
{
    std::string out = "<RegionCoordinatesList>";
    for (const POINT& p : points)
        out += "<RegionCoordinates><positionX>" + std::to_string(p.x) + "</positionX><positionY>" +
               std::to_string(p.y) + "</positionY></RegionCoordinates>";
    return out + "</RegionCoordinatesList>";
}

// A mouse message at a point of the pane's video area.
struct Gesture {
    UINT message;
    int x, y;
};

// Pane 0 of a one-pane main window whose video area is `videoWidth` x
// `videoHeight`, on the stand-in library.
class PaneDrawingTest : public ::testing::Test {
protected:
    PaneDrawingTest(int videoWidth, int videoHeight) : host(videoWidth + 2, videoHeight + 2, 1) {}
    void SetUp() override
    {
        ASSERT_TRUE(host.created);
        ASSERT_EQ(0, GetPluginManager()->GetTravenetDso().InitLib(StandinFolder("full").c_str()));
        ASSERT_TRUE(stub.Load());
        host.main.SetWindowMsgCallback(KeepDrawingReports, &reports);
        host.main.SetCanFullScreen(0);
        stub.Reset();
    }
    void TearDown() override
    {
        host.main.Stop(0);
        GetPluginManager()->GetTravenetDso().FiniLib();
    }
    CPlayWindow& Pane() { return host.main.m_playWnd[0]; }
    void Send(const Gesture& g)
    {
        const RECT video = Pane().GetVideoRect();
        const WPARAM buttons = g.message == WM_MOUSEMOVE && dragging ? MK_LBUTTON : 0;
        if (g.message == WM_LBUTTONDOWN)
            dragging = true;
        if (g.message == WM_LBUTTONUP)
            dragging = false;
        SendMessageA(Pane().GetHwnd(), g.message, buttons, MAKELPARAM(video.left + g.x, video.top + g.y));
    }
    // Hover at the first point, press there, move through the others, release at the last.
    void Drag(const std::vector<POINT>& path)
    {
        Send({WM_MOUSEMOVE, int(path.front().x), int(path.front().y)});
        Send({WM_LBUTTONDOWN, int(path.front().x), int(path.front().y)});
        for (size_t i = 1; i < path.size(); ++i)
            Send({WM_MOUSEMOVE, int(path[i].x), int(path[i].y)});
        Send({WM_LBUTTONUP, int(path.back().x), int(path.back().y)});
    }
    void Drag(int x0, int y0, int x1, int y1) { Drag({{x0, y0}, {x1, y1}}); }
    // Hands the events the pane posted to the main window.
    void Pump()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    void Wheel(int amount) { SendMessageA(Pane().GetHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, amount), 0); }
    int32_t PlayPane()
    {
        EXPECT_EQ(0, host.main.Play("rtsp://127.0.0.1/live", "", 0, "", ""));
        return Pane().GetPlayID();
    }
    static std::string Rect(int l, int t, int r, int b)
    {
        return "{" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," + std::to_string(b) +
               "}";
    }

    MainWindowHost host;
    TravenetStubControl stub;
    std::vector<Report> reports;
    bool dragging = false;
};

// ---- region editor ------------------------------------------------------------------

// A 352 x 288 video area: grid cells of 16 x 16 pixels, picture space of the
// 704 x 576 documents at half scale.
class RegionEditorTest : public PaneDrawingTest {
protected:
    RegionEditorTest() : PaneDrawingTest(352, 288) {}
};

struct GestureCase {
    const char* label;
    int playMode;
    std::string document;
    std::vector<std::vector<POINT>> drags; // paths in the video area
    std::vector<std::string> expected;     // parts of the written document, in order
    std::vector<std::string> absent;
};

std::vector<GestureCase> GestureCases()
{
    const std::string roi = "<ROI><HorizontalResolution>352</HorizontalResolution><VerticalResolution>288"
                            "</VerticalResolution></ROI>";
    auto detection = [&](const char* mode, const std::vector<POINT>& points) {
        return "<DetectionRegionInfo><RegionType>roi</RegionType>" + roi + "<DisplayMode>" + mode +
               "</DisplayMode><DetectionRegionList><DetectionRegion>" + Coordinates(points) +
               "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>";
    };
    const std::string shelter = detection("shelter", {{50, 128}, {150, 128}, {150, 228}, {50, 228}});
    const std::string quadrilateral = detection("quadrilateral", {{50, 50}, {150, 50}, {150, 150}, {50, 150}});
    std::string eightRegions;
    for (int i = 0; i < 8; ++i)
        eightRegions +=
            "<MotionDetectionRegion>" + Coordinates({{0, 0}, {1, 0}, {1, 1}, {0, 1}}) + "</MotionDetectionRegion>";
    return {
        // New region (50,60)-(150,160); moved by its inside 20 right and 10 up;
        // its bottom-right corner (handle 6) dragged 30 right and 20 down.
        {"DetectionRegionNewMoveResize",
         PLAYMODE_MOTIONDETECT,
         "<DetectionRegionInfo><RegionType>roi</RegionType>" + roi +
             "<DisplayMode>shelter</DisplayMode><MaxRegionNum>4</MaxRegionNum><DetectionRegionList/>"
             "</DetectionRegionInfo>",
         {{{50, 60}, {150, 160}}, {{100, 110}, {120, 100}}, {{171, 150}, {201, 170}}},
         {"<DetectionRegionList><DetectionRegion>" + Coordinates({{70, 118}, {200, 118}, {200, 238}, {70, 238}}) +
          "</DetectionRegion></DetectionRegionList>"},
         {}},
        // A drag in the grid goes to the nearest grid lines.
        {"MotionDetectionGrid",
         PLAYMODE_MOTIONDETECT,
         "<MotionDetection><Grid><rowGranularity>18</rowGranularity><columnGranularity>22</columnGranularity>"
         "</Grid><MotionDetectionRegionList><MotionDetectionRegion><sensitivityLevel>90</sensitivityLevel>" +
             Coordinates({{0, 0}, {1, 0}, {1, 1}, {0, 1}}) +
             "</MotionDetectionRegion></MotionDetectionRegionList>"
             "</MotionDetection>",
         {{{40, 40}, {100, 90}}},
         {"<id>1</id>", "<id>2</id><enabled>true</enabled><maskEnabled>false</maskEnabled><sensitivityLevel>50"
                        "</sensitivityLevel><detectionThreshold>50</detectionThreshold>" +
                            Coordinates({{2, 12}, {6, 12}, {6, 15}, {2, 15}})},
         {"<sensitivityLevel>90"}},
        // The one tamper region is replaced by the new one.
        {"TamperRegionReplaced",
         PLAYMODE_TAMPERDETECT,
         "<TamperDetectionChannel><TamperDetectionRegionList><TamperDetectionRegion>" +
             Coordinates({{0, 0}, {100, 0}, {100, 100}, {0, 100}}) +
             "</TamperDetectionRegion></TamperDetectionRegionList></TamperDetectionChannel>",
         {{{10, 20}, {60, 80}}},
         {"<TamperDetectionRegionList version=\"1.0\"><TamperDetectionRegion version=\"1.0\"><id>1</id>"
          "<enabled>true</enabled><sensitivityLevel>50</sensitivityLevel>" +
          Coordinates({{20, 416}, {120, 416}, {120, 536}, {20, 536}}) +
          "</TamperDetectionRegion></TamperDetectionRegionList>"},
         {"<positionX>100</positionX>"}},
        // A second mask is added beside the first; a click without a drag adds none.
        {"PrivacyMaskAdded",
         PLAYMODE_PRIVACYMASK,
         "<PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion>" +
             Coordinates({{0, 0}, {100, 0}, {100, 100}, {0, 100}}) +
             "</PrivacyMaskRegion></PrivacyMaskRegionList>"
             "</PrivacyMask>",
         {{{200, 200}, {250, 260}}, {{300, 20}, {300, 20}}},
         {"<id>1</id><enabled>true</enabled>" + Coordinates({{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
          "<id>2</id><enabled>true</enabled>" + Coordinates({{400, 56}, {500, 56}, {500, 176}, {400, 176}})},
         {"<id>3</id>"}},
        // A region already selected by a click: the right side (handle 4)
        // follows to x 120, then is not dragged past the left side.
        {"RightSideStopsBeforeTheLeft",
         PLAYMODE_MOTIONDETECT,
         shelter,
         {{{100, 110}, {100, 110}}, {{150, 110}, {120, 110}, {30, 110}}},
         {Coordinates({{50, 128}, {120, 128}, {120, 228}, {50, 228}})},
         {}},
        // Moved from inside against the right edge: x stays, y follows.
        {"MovedAgainstTheRightEdge",
         PLAYMODE_MOTIONDETECT,
         shelter,
         {{{100, 110}, {100, 110}}, {{100, 110}, {320, 100}}},
         {Coordinates({{50, 138}, {150, 138}, {150, 238}, {50, 238}})},
         {}},
        // A quadrilateral's top-right corner (handle 5) taken out to (160, 160);
        // taken again across the diagonal, it goes back where it was pressed.
        // Its right side (handle 4) moves nothing.
        {"QuadrilateralCornerKeptConvex",
         PLAYMODE_MOTIONDETECT,
         quadrilateral,
         {{{100, 188}, {100, 188}}, {{150, 138}, {160, 128}}, {{160, 128}, {40, 248}}, {{160, 183}, {200, 183}}},
         {Coordinates({{50, 50}, {150, 50}, {160, 160}, {50, 150}})},
         {}},
        // A new shape whose drag leaves the pane keeps the last x inside it.
        {"LeavingThePaneFreezesX",
         PLAYMODE_MOTIONDETECT,
         shelter,
         {{{250, 50}, {300, 60}, {400, 100}}},
         {Coordinates({{250, 188}, {300, 188}, {300, 238}, {250, 238}})},
         {}},
        // Eight motion regions: a ninth is dropped at the release.
        {"NinthMotionRegionDropped",
         PLAYMODE_MOTIONDETECT,
         "<MotionDetection><Grid><rowGranularity>18</rowGranularity><columnGranularity>22</columnGranularity>"
         "</Grid><MotionDetectionRegionList>" +
             eightRegions + "</MotionDetectionRegionList></MotionDetection>",
         {{{40, 40}, {100, 90}}},
         {"<id>8</id>"},
         {"<id>9</id>"}},
        // Cells (1..2, 1..2) marked by a drag; dragging back over them keeps them.
        {"MoveDetectionCells",
         PLAYMODE_MOTIONDETECT,
         "<MoveDetection><Grid><rowGranularity>18</rowGranularity><columnGranularity>22</columnGranularity></Grid>"
         "<gridMap></gridMap></MoveDetection>",
         {{{20, 20}, {50, 40}}, {{50, 40}, {20, 20}}},
         {"<gridMap>000000600000600000" + std::string(90, '0') + "</gridMap>"},
         {}},
    };
}

class RegionGestures : public RegionEditorTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(RegionGestures, EditTheDocumentWrittenBackInItsForm)
{
    const GestureCase& c = GetParam();
    ASSERT_EQ(0, host.main.SetPlayModeType(c.playMode));
    ASSERT_EQ(0, host.main.SetRegionInfo(0, c.document.c_str()));
    ASSERT_EQ(0, host.main.SetDrawStatus(0, 1));
    for (const auto& d : c.drags)
        Drag(d);
    const std::string written = host.main.GetRegionInfo(0);
    size_t at = 0;
    for (const std::string& part : c.expected) {
        const size_t found = written.find(part, at);
        EXPECT_NE(std::string::npos, found) << part << "\nin " << written;
        at = found == std::string::npos ? at : found + part.size();
    }
    for (const std::string& part : c.absent)
        EXPECT_EQ(std::string::npos, written.find(part)) << part << "\nin " << written;
}

INSTANTIATE_TEST_SUITE_P(FiveKinds, RegionGestures, ::testing::ValuesIn(GestureCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Hover over a handle of the selected region, press there, move 10 right and
// 10 down, release: the cursor the drag shows and the region written back.
TEST_F(RegionEditorTest, HandlesUnderTheMouseDragTheirSides)
{
    // Region space is the video area (ROI 352 x 288), y upward: left 50,
    // right 150, bottom 128, top 228; on the pane top 60 and bottom 160.
    const auto document = [](const char* mode, int left, int right, int bottom, int top) {
        return "<DetectionRegionInfo><RegionType>roi</RegionType><ROI><HorizontalResolution>352"
               "</HorizontalResolution><VerticalResolution>288</VerticalResolution></ROI><DisplayMode>" +
               std::string(mode) + "</DisplayMode><DetectionRegionList><DetectionRegion>" +
               Coordinates({{left, bottom}, {right, bottom}, {right, top}, {left, top}}) +
               "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>";
    };
    struct Case {
        const char* label;
        const char* mode;
        int x, y; // where the gesture starts on the pane
        LPCSTR cursor;
        int left, right, bottom, top; // the region afterwards
    } cases[] = {
        {"LeftSide", "shelter", 50, 110, IDC_SIZEWE, 60, 150, 128, 228},
        {"TopLeft", "shelter", 50, 60, IDC_SIZENWSE, 60, 150, 128, 218},
        {"BottomLeft", "shelter", 50, 160, IDC_SIZENESW, 60, 150, 118, 228},
        {"RightSide", "shelter", 150, 110, IDC_SIZEWE, 50, 160, 128, 228},
        {"TopRight", "shelter", 150, 60, IDC_SIZENESW, 50, 160, 128, 218},
        {"BottomRight", "shelter", 150, 160, IDC_SIZENWSE, 50, 160, 118, 228},
        {"TopSide", "shelter", 100, 60, IDC_SIZENS, 50, 150, 128, 218},
        {"BottomSide", "shelter", 100, 160, IDC_SIZENS, 50, 150, 118, 228},
        {"Inside", "shelter", 100, 110, IDC_SIZEALL, 60, 160, 118, 218},
        // Beside the region: no handle, a new region is drawn instead.
        {"Outside", "shelter", 250, 200, IDC_ARROW, 50, 150, 128, 228},
        // Transparent regions only move; a quadrilateral's sides move nothing.
        {"TransparentNearTheCorner", "transparent", 45, 55, IDC_ARROW, 50, 150, 128, 228},
        {"TransparentInside", "transparent", 100, 110, IDC_SIZEALL, 60, 160, 118, 218},
        {"QuadrilateralSide", "quadrilateral", 50, 110, IDC_SIZEWE, 50, 150, 128, 228},
    };
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_MOTIONDETECT));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(0, host.main.SetRegionInfo(0, document(c.mode, 50, 150, 128, 228).c_str()));
        ASSERT_EQ(0, host.main.SetDrawStatus(0, 1));
        SetCursor(nullptr);
        Send({WM_MOUSEMOVE, c.x, c.y});
        Send({WM_LBUTTONDOWN, c.x, c.y});
        Send({WM_MOUSEMOVE, c.x + 10, c.y + 10});
        EXPECT_EQ(LoadCursorA(nullptr, c.cursor), GetCursor());
        Send({WM_LBUTTONUP, c.x + 10, c.y + 10});
        const std::string written = host.main.GetRegionInfo(0);
        const std::string region =
            "<DetectionRegion>" +
            Coordinates({{c.left, c.bottom}, {c.right, c.bottom}, {c.right, c.top}, {c.left, c.top}}) +
            "</DetectionRegion>";
        EXPECT_NE(std::string::npos, written.find(region)) << written;
    }
}

TEST_F(RegionEditorTest, DrawingOffAndCommandsOnBadPanes)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_PRIVACYMASK));
    ASSERT_EQ(0, host.main.SetRegionInfo(0, "<PrivacyMask><PrivacyMaskRegionList/></PrivacyMask>"));
    Drag(10, 10, 60, 60); // drawing not enabled
    EXPECT_EQ(std::string::npos, host.main.GetRegionInfo(0).find("<PrivacyMaskRegion "));
    SetPluginLastError(0);
    EXPECT_EQ(-1, host.main.SetRegionInfo(0, "<Nothing/>"));
    EXPECT_EQ(PLUGIN_ERR_XML_ELEMENT, GetPluginLastError());
    EXPECT_EQ(-1, host.main.SetRegionInfo(64, "<PrivacyMask/>"));
    EXPECT_EQ("", host.main.GetRegionInfo(-1));
    EXPECT_EQ(-1, host.main.ClearRegion(64));
    EXPECT_EQ(-1, host.main.SetDrawStatus(64, 1));
}

TEST_F(RegionEditorTest, DoubleClickFillsTheMotionGrid)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_MOTIONDETECT));
    ASSERT_EQ(0, host.main.SetRegionInfo(0, "<MoveDetection><gridMap/></MoveDetection>"));
    ASSERT_EQ(0, host.main.SetDrawStatus(0, 1));
    Drag(5, 5, 5, 5);
    Send({WM_LBUTTONDBLCLK, 5, 5});
    std::string rows;
    for (int i = 0; i < 18; ++i)
        rows += "fffffc";
    EXPECT_NE(std::string::npos, host.main.GetRegionInfo(0).find("<gridMap>" + rows + "</gridMap>"));
    EXPECT_EQ(0, host.main.ClearRegion(0));
    EXPECT_NE(std::string::npos, host.main.GetRegionInfo(0).find("<gridMap>" + std::string(108, '0')));
}

TEST_F(RegionEditorTest, SelectedShelterIsPaintedOverTheFrames)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_PRIVACYMASK));
    // (140, 156)-(400, 416) of 704 x 576: pane (70, 80)-(200, 210).
    ASSERT_EQ(0, host.main.SetRegionInfo(0, ("<PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion>" +
                                             Coordinates({{140, 156}, {400, 156}, {400, 416}, {140, 416}}) +
                                             "</PrivacyMaskRegion></PrivacyMaskRegionList></PrivacyMask>")
                                                .c_str()));
    const int32_t play = PlayPane();
    // A playing pane in this mode has no border: its video fills the main window.
    host.Resize(352, 288);
    int width = 0, height = 0;
    Pane().GetVideoSize(width, height);
    ASSERT_EQ(352, width);
    ASSERT_EQ(288, height);
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    const COLORREF red = RGB(255, 0, 0), grey = RGB(100, 100, 100);
    struct Probe {
        int x, y;
        COLORREF colour;
    };
    for (const Probe& p : {Probe{100, 150, grey}, Probe{70, 150, red}, Probe{199, 150, red}, Probe{100, 80, red},
                           Probe{100, 209, red}, Probe{67, 77, red}}) // the top-left handle mark
        EXPECT_EQ(p.colour, stub.FramePixel(play, p.x, p.y)) << p.x << "," << p.y;
    EXPECT_NE(grey, stub.FramePixel(play, 60, 150));
    EXPECT_NE(red, stub.FramePixel(play, 60, 150));
}

TEST_F(RegionEditorTest, AGridFinerThanThePanePaintsOneLineAPixel)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_MOTIONDETECT));
    // 16 million rows, one column: the region covers the whole picture.
    ASSERT_EQ(0, host.main.SetRegionInfo(0, ("<DetectionRegionInfo><RegionType>grid</RegionType><Grid>"
                                             "<rowGranularity>16000000</rowGranularity><columnGranularity>1"
                                             "</columnGranularity></Grid><DetectionRegionList><DetectionRegion>" +
                                             Coordinates({{0, 0}, {1, 0}, {1, 16000000}, {0, 16000000}}) +
                                             "</DetectionRegion></DetectionRegionList></DetectionRegionInfo>")
                                                .c_str()));
    const int32_t play = PlayPane();
    host.Resize(352, 288);
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    for (int y : {100, 101, 150})
        EXPECT_EQ(RGB(255, 0, 0), stub.FramePixel(play, 100, y)) << y;
    EXPECT_NE(std::string::npos, host.main.GetRegionInfo(0).find("<rowGranularity>16000000</rowGranularity>"));
}

// ---- zoom tools -------------------------------------------------------------------

// A 320 x 180 video area over the stand-in's 1280 x 720 picture: four picture
// pixels to a pane pixel.
class ZoomToolTest : public PaneDrawingTest {
protected:
    ZoomToolTest() : PaneDrawingTest(320, 180) {}
    std::vector<std::string> Regions() const { return stub.Lines("SetDisplayRegion"); }
    std::string Shown(int32_t play, const std::string& rect) const
    {
        return "SetDisplayRegion(" + std::to_string(play) + ",0," + rect + ",null,1)";
    }
};

TEST_F(ZoomToolTest, WheelZoomsAroundTheMouseAndDragPans)
{
    EXPECT_EQ(-1, host.main.EnableZoom(0, 2)); // the pane does not play
    const int32_t play = PlayPane();
    ASSERT_EQ(0, host.main.EnableZoom(0, 2));
    stub.Reset();
    Send({WM_MOUSEMOVE, 160, 90});
    Wheel(120);
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(64, 36, 1216, 684))}), Regions());
    // The stand-in shows only the region: its corner is the pane's corner.
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    EXPECT_EQ(TnStubPictureColor(64, 36), stub.FramePixel(play, 0, 0));
    EXPECT_EQ(TnStubPictureColor(64 + 319 * 1152 / 320, 36 + 179 * 648 / 180), stub.FramePixel(play, 319, 179));

    // Dragged 10 to the left: the picture shows 10 more pixels on its right;
    // then far to the right, stopped at the picture's left edge.
    stub.Reset();
    Drag(100, 100, 90, 100);
    Drag(90, 100, 300, 100);
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(74, 36, 1226, 684)), Shown(play, Rect(0, 36, 1152, 684))}),
              Regions());

    // Out until the whole picture shows again; further steps out call nothing.
    stub.Reset();
    for (int i = 0; i < 20 && (Regions().empty() || Regions().back() != Shown(play, "null")); ++i)
        Wheel(65416);
    ASSERT_FALSE(Regions().empty());
    EXPECT_EQ(Shown(play, "null"), Regions().back());
    stub.Reset();
    Wheel(65416);
    EXPECT_TRUE(Regions().empty());
    // Switching off resets the picture whatever the state.
    host.main.DisableZoom(0);
    EXPECT_EQ((std::vector<std::string>{Shown(play, "null")}), Regions());
}

TEST_F(ZoomToolTest, WheelAtTheLeftEdgeKeepsThePicturesLeftEdge)
{
    const int32_t play = PlayPane();
    ASSERT_EQ(0, host.main.EnableZoom(0, 2));
    stub.Reset();
    Send({WM_MOUSEMOVE, 0, 90});
    Wheel(120);
    // x = w lies outside the area: the zoom keeps centring on x = 0.
    Send({WM_MOUSEMOVE, 320, 90});
    Wheel(120);
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(0, 36, 1152, 684)), Shown(play, Rect(0, 69, 1036, 651))}),
              Regions());
}

TEST_F(ZoomToolTest, WheelZoomsAgainAfterTheZoomWasSwitchedOff)
{
    const int32_t play = PlayPane();
    ASSERT_EQ(0, host.main.EnableZoom(0, 2));
    Send({WM_MOUSEMOVE, 160, 90});
    Wheel(120);
    host.main.DisableZoom(0);
    ASSERT_EQ(0, host.main.EnableZoom(0, 2));
    stub.Reset();
    Wheel(120);
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(64, 36, 1216, 684))}), Regions());
}

TEST_F(ZoomToolTest, RectangleModeZeroZoomsAndReportsSetEZoom)
{
    const int32_t play = PlayPane();
    ASSERT_EQ(0, host.main.EnableZoom(0, 0));
    EXPECT_EQ(-1, host.main.EnableZoom(0, 1)); // already on
    stub.Reset();
    // While the button is held the dragged rectangle is outlined in red.
    Send({WM_LBUTTONDOWN, 80, 45});
    Send({WM_MOUSEMOVE, 240, 135});
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    const COLORREF red = RGB(255, 0, 0);
    for (POINT p : {POINT{160, 45}, POINT{240, 90}, POINT{160, 135}, POINT{80, 90}})
        EXPECT_EQ(red, stub.FramePixel(play, p.x, p.y)) << p.x << "," << p.y;
    EXPECT_NE(red, stub.FramePixel(play, 160, 90));
    Send({WM_LBUTTONUP, 240, 135});
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    EXPECT_NE(red, stub.FramePixel(play, 160, 45)); // gone with the release
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(320, 180, 960, 540))}), Regions());
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(MSG_EZOOM_INFO, reports[0].type);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><SetEZoom><PicWidth>1280</PicWidth><PicHeight>720"
              "</PicHeight><top>180</top><left>320</left><bottom>540</bottom><right>960</right></SetEZoom>",
              reports[0].text);
    ASSERT_EQ(0, stub.WaitIdle(2, 10000));
    EXPECT_EQ(TnStubPictureColor(320, 180), stub.FramePixel(play, 0, 0));

    // A drag toward the upper left shows the whole picture again.
    stub.Reset();
    Drag(240, 135, 80, 45);
    EXPECT_EQ((std::vector<std::string>{Shown(play, "null")}), Regions());
    ASSERT_EQ(2u, reports.size());
    EXPECT_NE(std::string::npos,
              reports[1].text.find("<top>0</top><left>0</left><bottom>720</bottom><right>1280</right>"));

    // A drag without extent, or the library refusing the region: no zoom.
    stub.SetResult("SetDisplayRegion", -1);
    Drag(100, 100, 200, 150);
    EXPECT_EQ(2u, reports.size());
}

TEST_F(ZoomToolTest, RectangleModeOneReportsSet3DZoomAndPauseStopsIt)
{
    PlayPane();
    ASSERT_EQ(0, host.main.EnableZoom(0, 1));
    stub.Reset();
    // A press at (0, 0) draws no outline but its release still reports.
    Drag(0, 0, 320, 180);
    EXPECT_TRUE(Regions().empty());
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(MSG_3DZOOM_INFO, reports[0].type);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Set3DZoom><StartPoint><positionX>0</positionX>"
              "<positionY>0</positionY></StartPoint><EndPoint><positionX>255</positionX><positionY>255"
              "</positionY></EndPoint></Set3DZoom>",
              reports[0].text);
    // Toward the upper left the end comes before the start.
    Drag(160, 90, 80, 45);
    ASSERT_EQ(2u, reports.size());
    EXPECT_NE(std::string::npos, reports[1].text.find("<StartPoint><positionX>127</positionX><positionY>127"));
    EXPECT_NE(std::string::npos, reports[1].text.find("<EndPoint><positionX>63</positionX><positionY>63"));

    EXPECT_EQ(0, host.main.PauseZoom(0));
    Drag(10, 10, 100, 100);
    EXPECT_EQ(2u, reports.size());
    EXPECT_EQ(-1, host.main.EnableZoom(0, 1));
    host.main.DisableZoom(0);
    EXPECT_EQ(-1, host.main.PauseZoom(0));
    EXPECT_EQ(0, host.main.EnableZoom(0, 1));
}

// An area without size, or a press without extent, gives no factor to zoom by:
// nothing reaches the library and no document is made.
TEST_F(ZoomToolTest, DegenerateAreasZoomNothing)
{
    const int32_t play = PlayPane();
    stub.Reset();
    const POINT centre = {0, 0};
    CEZoomManager wheel;
    wheel.SetPort(play);
    wheel.EnableZoom(true);
    wheel.MouseWheel(&centre, 0, 180, 120);
    wheel.MouseWheel(&centre, 320, 0, 120);
    EXPECT_FALSE(wheel.IsZoomed());
    std::vector<ZoomToolInfo> documents;
    CZoomRectTool_GDI rectangle;
    ASSERT_EQ(
        0, rectangle.Enable(
               ZOOMTOOL_EZOOM,
               [](ZoomToolInfo* info, void* user) { static_cast<std::vector<ZoomToolInfo>*>(user)->push_back(*info); },
               &documents));
    rectangle.SetPort(play);
    const POINT down = {10, 10}, up = {100, 100};
    rectangle.MouseDown(&down, 0, 0);
    rectangle.MouseUp(&up, 0, 0);
    EXPECT_TRUE(documents.empty());
    EXPECT_TRUE(Regions().empty());
    // A release outside the area is taken at the last point inside it.
    rectangle.MouseDown(&down, 320, 180);
    const POINT inside = {160, 90}, outside = {900, -40};
    rectangle.MouseDrag(&inside, 320, 180);
    rectangle.MouseUp(&outside, 320, 180);
    EXPECT_EQ((std::vector<std::string>{Shown(play, Rect(40, 40, 640, 360))}), Regions());
    rectangle.Disable();
}

// ---- rule drawer ----------------------------------------------------------------------

class RuleDrawerTest : public RegionEditorTest {};

TEST_F(RuleDrawerTest, RectangleDrawnThenPickedByTheMouse)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_SNAPDRAW));
    host.main.SelectWnd(0);
    // The page names the rectangle to draw; the mouse gives its corners.
    ASSERT_EQ(0, host.main.SetSnapPolygonInfo("<?xml version=\"1.0\"?><SnapPolygonList><SnapPolygon><id>3</id>"
                                              "<polygonType>0</polygonType></SnapPolygon></SnapPolygonList>"));
    ASSERT_EQ(0, host.main.SetSnapDrawMode(0, CPlayWindow::SNAPDRAW_RECTANGLE));
    Drag(50, 50, 150, 120);
    EXPECT_EQ(CPlayWindow::SNAPDRAW_SELECT, Pane().GetSnapDrawMode()); // a finished rectangle selects
    const std::string shapes = Pane().GetSnapPolygonInfo();
    EXPECT_NE(std::string::npos, shapes.find("<id>3</id>")) << shapes;
    EXPECT_NE(std::string::npos, shapes.find("<isClosed>true</isClosed>")) << shapes;
    Pump();
    reports.clear();
    Drag(100, 90, 100, 90);
    Pump();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(MSG_SNAPPOLYGON_EVENT, reports[0].type);
    EXPECT_EQ("68 3 0", reports[0].text);
    // A press on nothing picks nothing.
    reports.clear();
    Drag(300, 250, 300, 250);
    Pump();
    EXPECT_TRUE(reports.empty());
}

TEST_F(RuleDrawerTest, ShapesFarOutsideThePicturePaintAndWriteBackAsTheyCame)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_SNAPDRAW));
    host.main.SelectWnd(0);
    ASSERT_EQ(
        0,
        host.main.SetSnapLineInfo(
            0,
            "<?xml version=\"1.0\"?><SnapLineList><SnapLine><id>1</id><LineTypeEx>2</LineTypeEx><BreakLine><pointList>"
            "<point><x>0.5</x><y>0.5</y></point><point><x>-3e38</x><y>3e38</y></point>"
            "<point><x>2</x><y>-7</y></point></pointList></BreakLine></SnapLine></SnapLineList>"));
    ASSERT_EQ(0, host.main.SetSnapPointInfo(
                     0, "<?xml version=\"1.0\"?><SnapPointList><mode>0</mode><SnapPoint><id>1</id><position>"
                        "<positionX>3e38</positionX><positionY>-2</positionY></position>"
                        "</SnapPoint></SnapPointList>"));
    ASSERT_EQ(0,
              host.main.SetSnapPolygonInfo("<?xml version=\"1.0\"?><SnapPolygonList><SnapPolygon><id>2</id><pointList>"
                                           "<point><x>0.1</x><y>0.1</y></point><point><x>1e30</x><y>0.1</y>"
                                           "</point><point><x>0.5</x><y>-1e30</y></point></pointList>"
                                           "</SnapPolygon></SnapPolygonList>"));
    const int32_t play = PlayPane();
    ASSERT_EQ(0, stub.WaitIdle(3, 10000)); // frames go on being painted
    EXPECT_NE(CLR_INVALID, stub.FramePixel(play, 10, 10));
    const std::string lines = Pane().GetSnapLineInfo();
    EXPECT_NE(std::string::npos, lines.find("<x>2.000000</x><y>-7.000000</y>")) << lines;
    const std::string points = Pane().GetSnapPointInfo();
    EXPECT_NE(std::string::npos, points.find("<positionY>-2.000000</positionY>")) << points;
}

TEST_F(RuleDrawerTest, ModeChangesAndClearing)
{
    ASSERT_EQ(0, host.main.SetPlayModeType(PLAYMODE_SNAPDRAW));
    ASSERT_EQ(0, host.main.SetSnapDrawMode(0, 4)); // unknown: none
    EXPECT_EQ(CPlayWindow::SNAPDRAW_NONE, Pane().GetSnapDrawMode());
    ASSERT_EQ(0, host.main.SetSnapDrawMode(0, CPlayWindow::SNAPDRAW_SELECT));
    EXPECT_EQ(-1, host.main.ClearSnapInfo(7));
    EXPECT_EQ(CPlayWindow::SNAPDRAW_SELECT, Pane().GetSnapDrawMode());
    EXPECT_EQ(-1, host.main.ClearSnapInfo(6)); // nothing selected; the mode stays
    EXPECT_EQ(CPlayWindow::SNAPDRAW_SELECT, Pane().GetSnapDrawMode());
    EXPECT_EQ(0, host.main.ClearSnapInfo(2));
    EXPECT_EQ(CPlayWindow::SNAPDRAW_NONE, Pane().GetSnapDrawMode());
    EXPECT_EQ(-1, host.main.EnableRuler(0, 0, 1, 1));
    EXPECT_EQ(0, host.main.EnableRuler(0, 8, 1024, 768));
    EXPECT_EQ(-1, host.main.ClearDrawLineInfo(64));
}

TEST_F(RuleDrawerTest, SearchRegionClicksAndImageZoomMoves)
{
    host.main.EnableImgZoom(0, 1);
    Send({WM_MOUSEMOVE, 88, 72});
    Pump();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(MSG_IMGZOOM_INFO, reports[0].type);
    EXPECT_NE(std::string::npos, reports[0].text.find("<ImgZoomInfo><x>0.250000</x><y>0.250000</y><width>0.000000"))
        << reports[0].text;
    host.main.EnableImgZoom(0, 0);
    reports.clear();

    EXPECT_EQ(-1, host.main.SetPlaybackDrawType(0, 2)); // the pane does not play
    PlayPane();
    ASSERT_EQ(0, host.main.SetPlaybackDrawType(0, 2));
    Drag(20, 20, 20, 20);
    Pump();
    EXPECT_TRUE(reports.empty());
    Drag(100, 80, 100, 80);
    Pump();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(MSG_DRAWLINE_EVENT, reports[0].type);
    EXPECT_EQ("69 0 0", reports[0].text);
    EXPECT_NE("", host.main.GetDrawLineInfo(0));
    EXPECT_EQ(0, host.main.ClearDrawLineInfo(0));
}

} // namespace
