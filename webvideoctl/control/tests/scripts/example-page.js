// The example page's own script, run as the browser runs it: its elements
// are stand-ins, its object element first without a control, then with the
// registered control. Its buttons' functions are called in turn.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var here = fso.GetParentFolderName(WScript.ScriptFullName);
var html = fso.OpenTextFile(fso.BuildPath(here, "..\\..\\..\\examples\\live-view.html"), 1).ReadAll();
// The page's script element; those with a "for" attribute are its event handlers.
var pageScript = /<script>([\s\S]*?)<\/script>/.exec(html)[1];

var elements;
function Element(value) {
    this.value = value;
    this.style = {};
    this.text = "";
}
Element.prototype.appendChild = function (child) {
    this.text += child.text !== undefined ? child.text : child.data;
    if (this === elements.log)
        WScript.Echo("log: " + child.text);
    return child;
};
var document = {
    getElementById: function (id) { return elements[id]; },
    createElement: function () { return new Element(""); },
    createTextNode: function (data) { return { data: data }; }
};

// The page's elements around the object element; the page's script is then
// run at global scope, as a browser runs it.
function newPage(plugin) {
    elements = {
        plugin: plugin,
        url: new Element("rtsp://127.0.0.1:554/PSIA/streaming/channels/101"),
        auth: new Element(""),
        log: new Element(""),
        missing: new Element("")
    };
}
function echoNotice() {
    WScript.Echo("notice " + (elements.missing.style.display === "block" ? "shown" : "hidden"));
}

// An object element that holds no control.
WScript.Echo("-- without the control");
newPage({});
eval(pageScript);
echoNotice();

WScript.Echo("-- with the control");
var control = new ActiveXObject("WebVideoActiveX.webvideoctlCtrl.1");
// The page's files go to a folder of the test; the settings are given back at the end.
var settings = control.GetLocalConfig();
var media = fso.BuildPath(fso.GetSpecialFolder(2).Path, "wvc-example-page");
if (fso.FolderExists(media)) fso.DeleteFolder(media, true);
fso.CreateFolder(media);
function setFolder(text, name) {
    return text.replace(new RegExp("<" + name + ">[^<]*</" + name + ">"), "<" + name + ">" + media + "</" + name + ">");
}
control.SetLocalConfig(setFolder(setFolder(settings, "RecordPath"), "CapturePath"));
newPage(control);
eval(pageScript);
echoNotice();
play();
snapshot();
record();
stopRecord();
stop();
stop();
layout(3);
var now = new Date();
function two(n) { return (n < 10 ? "0" : "") + n; }
var today = fso.BuildPath(media, now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()));
WScript.Echo("files " + fso.FileExists(fso.BuildPath(today, "door.jpg")) + " " +
    fso.FileExists(fso.BuildPath(today, "door.mp4")));
control.SetLocalConfig(settings);
fso.DeleteFolder(media, true);
