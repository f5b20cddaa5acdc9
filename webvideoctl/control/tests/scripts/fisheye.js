// A fish-eye page: a layout of box views, one moved by the page, its box read
// back, presets and the listener; then in box mode the PTZ report of a wheel
// turn on a box view.
function ctl::GetFishPTZInfo(info) {
    host.Echo("ptz info id " + /<id>(\d+)<\/id>/.exec(info)[1] + " zoom " + /<zoomCmd>(-?\d+)<\/zoomCmd>/.exec(info)[1] +
        " kind " + /<infoType>(\d+)<\/infoType>/.exec(info)[1]);
}
function box(n) {
    var list = ctl.VKB_FECGetBoxPosList();
    return /<xPoint>([^<]*)<\/xPoint>/g.exec(list.split("<PointPos>")[n])[1];
}
ctl.VKB_SetCorrectionType(1);
ctl.VKB_SetPlaceType(0);
ctl.VKB_ArrangeFECWindow(7, "");
ctl.VKB_ArrangeFECWindow(99, "");
host.Echo("play " + ctl.VKB_Play("rtsp://127.0.0.1/fisheye", "", 0, "", ""));
host.Echo("box 1 at " + box(1));
host.Echo("move right " + ctl.VKB_FECPTZ(3, 4) + ", box 1 at " + box(1));
host.Echo("zoom in by 2, out with no speed " + ctl.VKB_FECZoomIn(2) + " " + ctl.VKB_FECZoomOut(-2147483648));
var preset = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FishEyePreset><xPoint>0.25</xPoint>" +
    "<yPoint>0.5</yPoint><zPoint>0.75</zPoint></FishEyePreset>";
host.Echo("preset " + ctl.VKB_FECSetPreset(preset) + " " + /<zPoint>([^<]*)</.exec(ctl.VKB_FECGetPreset())[1] +
    ", box 1 at " + box(1));
host.Echo("listener " + ctl.VKB_StartFishListener("rtsp://127.0.0.1/ptz", "", "") + " " +
    ctl.VKB_StartFishListener("rtsp://127.0.0.1/ptz", "", "") + " " + ctl.VKB_GetLastError() + " " +
    ctl.VKB_StopFishListener());
host.Echo("stop " + ctl.VKB_Stop(0));

ctl.VKB_SetCorrectionType(0);
ctl.VKB_SetPlayModeType(7);
ctl.VKB_ArrangeWindow(1);
ctl.VKB_SetFishWndPty(0, 0, 2);
host.Echo("play " + ctl.VKB_Play("rtsp://127.0.0.1/fisheye", "", 0, "", ""));
host.Wheel(-120);
host.Echo("stop " + ctl.VKB_Stop(0));
host.Pump();
host.Echo("done");
