// A page's script that sinks the zoom tools' events while the user drags a
// rectangle over pane 0 (the host's drags), on streams of the stand-in.
function ctl::ZoomInfoCallback(xml) {
    host.Echo("ZoomInfoCallback " + xml);
}
function ctl::EZoomInfoCallback(xml) {
    host.Echo("EZoomInfoCallback " + xml);
}
host.Reset();
ctl.VKB_ArrangeWindow(1);
host.Echo("play " + ctl.VKB_Play("rtsp://127.0.0.1/live", "", 0, "", ""));
host.Echo("3-D zoom " + ctl.VKB_EnableZoom(0, 1));
host.Drag("100,75,300,225");
host.Pump();
ctl.VKB_DisableZoom(0);
host.Echo("electronic zoom " + ctl.VKB_EnableZoom(0, 0));
host.Drag("100,75,300,225");
host.Pump();
// Toward the upper left: the whole picture again.
host.Drag("300,225,100,75");
host.Pump();
host.Echo("stop " + ctl.VKB_Stop(0));
