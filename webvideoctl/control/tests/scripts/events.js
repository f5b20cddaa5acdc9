// A page's script that sinks the control's events: a handler bound to the
// control's object by the event's name, called with the event's arguments.
function ctl::PluginEventHandler(type, param1, param2) {
    host.Echo("event " + type + " " + param1 + " " + param2 + " " + typeof param1);
}
host.Echo("play " + ctl.VKB_Play("rtsp://127.0.0.1/live", "", 2, "", ""));
host.StreamMessage(9);
host.StreamMessage(12);
host.Pump();
host.Echo("stop " + ctl.VKB_Stop(2));
// No pane shows the play any more: its messages reach no page.
host.StreamMessage(9);
host.Pump();
host.Echo("done");
