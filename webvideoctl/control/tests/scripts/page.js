// A page's script: the control by ProgID, members by name.
var c = new ActiveXObject("WebVideoActiveX.webvideoctlCtrl.1");
WScript.Echo("last error " + c.VKB_GetLastError());
WScript.Echo("same entry " + (c.vkb_getlasterror() === c.VKB_GETLASTERROR()));
c.m_iSelWnd = "9";
WScript.Echo("selected " + c.m_iSelWnd);
c.m_iSelWnd = 99;
WScript.Echo("clamped " + c.m_iSelWnd);
try {
    c.VKB_GetDownloadPos(1);
    WScript.Echo("unknown name called");
} catch (e) {
    WScript.Echo("unknown name refused " + (e.number >>> 0).toString(16));
}
try {
    c.StartRealPlay(1);
    WScript.Echo("short call made");
} catch (e) {
    WScript.Echo("wrong count refused " + (e.number >>> 0).toString(16));
}
WScript.Echo("text [" + c.GetFileVersion("a", 5) + "] " + typeof c.GetFileVersion(1, true));
WScript.Echo("download refused " + c.VKB_StartDownload("a", "b", "..\\c", "d") + " " + c.VKB_GetLastError());
WScript.Echo("bool " + typeof c.VKB_FECSetPreset("x") + " " + (c.VKB_FECSetPreset("x") === false));
WScript.Echo("protected mode " + c.VKB_GetProtectModeWithoutAdmin());
WScript.Echo("network [" + c.VKB_GetInfo(0) + "] [" + c.VKB_GetInfo(1) + "]");
var installed = c.VKB_GetInstallFileVersion();
WScript.Echo("installed list " + (installed.indexOf("<name>webvideoctl.ocx</name><version>1, 0, 0, 1</version>") > 0));
WScript.Echo("update " + (c.VKB_CheckPluginUpdate("<?xml version=\"1.0\"?><FileVersion><Platform name=\"win32\">" +
    "<webvideoctl.ocx>1,0,0,2</webvideoctl.ocx><x>1</x></Platform></FileVersion>") === true));
WScript.Echo("no update " + (c.VKB_CheckPluginUpdate("<?xml version=\"1.0\"?><FileVersion><Platform name=\"win32\">" +
    "<webvideoctl.ocx>1,0,0,1</webvideoctl.ocx><x>1</x></Platform></FileVersion>") === false));
WScript.Echo("wpq " + c.VKB_GetWpqVersion());
var settings = c.GetLocalConfig();
WScript.Echo("settings " + (settings.indexOf("<LocalConfigInfo>") > 0) + " " + (c.VKB_GetLocalConfig() === settings));
WScript.Echo("settings kept " + (c.SetLocalConfig(settings) === true) + " " + (c.VKB_SetLocalConfig("") === false) +
    " " + c.VKB_GetLastError());

// Live view, recording and snapshots on the streaming stand-in, into folders
// the page configures; the settings are given back at the end.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var temp = fso.GetSpecialFolder(2).Path;
var media = fso.BuildPath(temp, "wvc-page-js");
if (fso.FolderExists(media)) fso.DeleteFolder(media, true);
fso.CreateFolder(media);
var records = fso.BuildPath(media, "record"), pictures = fso.BuildPath(media, "capture");
function setFolder(text, name, folder) {
    return text.replace(new RegExp("<" + name + ">[^<]*</" + name + ">"), "<" + name + ">" + folder + "</" + name + ">");
}
var mine = setFolder(setFolder(settings, "RecordPath", records), "PlaybackFilePath", records);
mine = setFolder(setFolder(mine, "CapturePath", pictures), "PlaybackPicPath", pictures);
WScript.Echo("media folders " + c.SetLocalConfig(mine));
var now = new Date();
function two(n) { return (n < 10 ? "0" : "") + n; }
var today = now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
WScript.Echo("play " + c.VKB_Play("rtsp://127.0.0.1/live", "", 0, "", "") + " again " + c.VKB_Play("rtsp://127.0.0.1/live", "", 0, "", "") +
    " " + c.VKB_GetLastError());
WScript.Echo("record " + c.VKB_StartSave(0, "door"));
WScript.Echo("snapshot " + c.VKB_CapturePicture(0, "door.bmp") + " " + c.VKB_JPEGCapture(0, "gate"));
WScript.Echo("outside the folders " + c.VKB_JPEGCapture(0, "..\\..\\..\\wvc-outside") + " " + c.VKB_GetLastError() +
    " " + c.VKB_StartSave(1, "c:\\wvc-outside"));
WScript.Echo("page's extension " + c.VKB_JPEGCapture(0, "x.jpg.hta") + " " + c.VKB_CapturePicture(0, "y.bmp.hta"));
WScript.Echo("devices " + c.VKB_JPEGCapture(0, "COM\u00b9") + " " + c.VKB_JPEGCapture(0, "LPT\u00b3.jpg") + " " +
    c.VKB_JPEGCapture(0, "CONIN$") + " " + c.VKB_JPEGCapture(0, "conout$.bmp") + " " + c.VKB_GetLastError());
WScript.Echo("stop record " + c.VKB_StopSave(0) + " again " + c.VKB_StopSave(0));
WScript.Echo("stop " + c.VKB_Stop(0) + " again " + c.VKB_Stop(0));
WScript.Echo("files " + fso.FileExists(records + "\\" + today + "\\door.mp4") + " " +
    fso.FileExists(pictures + "\\" + today + "\\door.bmp") + " " + fso.FileExists(pictures + "\\" + today + "\\gate.jpg") +
    " outside " + fso.FileExists(temp + "\\wvc-outside.jpg"));
WScript.Echo("page's extension files " + fso.FileExists(pictures + "\\" + today + "\\x.jpg.hta.jpg") + " " +
    fso.FileExists(pictures + "\\" + today + "\\y.bmp.hta.jpg") + " kept as given " +
    fso.FileExists(pictures + "\\" + today + "\\x.jpg.hta"));

// Folders a page gives are taken only as plain absolute paths.
var refused = ["..\\..\\wvc-outside", "wvc-relative", "\\\\127.0.0.1\\share", "\\\\?\\" + media,
               "\\\\.\\COM1", records + "\\..\\..\\wvc-outside"];
for (var i = 0; i < refused.length; ++i) {
    var answered = c.SetLocalConfig(setFolder(mine, "RecordPath", refused[i]));
    WScript.Echo("folder refused " + answered + " " + (c.GetLocalConfig().indexOf("<RecordPath>" + records + "</RecordPath>") > 0));
}

// The secret key is write-only: pages read it back empty, and writing back what
// they read keeps it (the prefix's settings hold no key of their own).
var keyed = mine.replace(/<SecretKey\/>|<SecretKey>[^<]*<\/SecretKey>/, "<SecretKey>page-key-1</SecretKey>");
WScript.Echo("key set " + c.SetLocalConfig(keyed) + " read back " + (c.GetLocalConfig().indexOf("page-key-1") < 0) +
    " " + (c.VKB_GetLocalConfig().indexOf("page-key-1") < 0) + " written back " + c.SetLocalConfig(c.GetLocalConfig()));

// Uploads send only files below the media folders.
var secret = fso.BuildPath(temp, "wvc-secret.txt");
fso.CreateTextFile(secret, true).Close();
WScript.Echo("upload outside " + c.VKB_UploadFile("http://127.0.0.1/up", "", "", secret, 0) + " " + c.VKB_GetLastError() +
    " " + c.VKB_UploadFile("http://127.0.0.1/up", "", "", records + "\\..\\..\\wvc-secret.txt", 0) + " " +
    c.VKB_UploadFile("http://127.0.0.1/up", "", "", "c:\\windows\\win.ini", 0));
WScript.Echo("upload inside " + c.VKB_UploadFile("http://127.0.0.1/up", "", "", records + "\\" + today + "\\door.mp4", 0));
fso.DeleteFile(secret);
WScript.Echo("settings given back " + c.SetLocalConfig(settings.replace(/<SecretKey\/>|<SecretKey>[^<]*<\/SecretKey>/, "")));
fso.DeleteFolder(media, true);
