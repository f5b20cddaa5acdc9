// A page's script for the members of transfers, talk, channels, texts and the
// time bar: each on its main path and with a bad argument. Members that show
// a dialog are left to the Windows tests, which answer it.
var c = new ActiveXObject("WebVideoActiveX.webvideoctlCtrl.1");
var fso = new ActiveXObject("Scripting.FileSystemObject");
var temp = fso.GetSpecialFolder(2).Path;
var media = fso.BuildPath(temp, "wvc-transfers-js");
if (fso.FolderExists(media)) fso.DeleteFolder(media, true);
fso.CreateFolder(media);
var settings = c.GetLocalConfig();
function setFolder(text, name, folder) {
    return text.replace(new RegExp("<" + name + ">[^<]*</" + name + ">"), "<" + name + ">" + folder + "</" + name + ">");
}
WScript.Echo("media folders " + c.SetLocalConfig(setFolder(settings, "DownloadPath", media)));
var now = new Date();
function two(n) { return (n < 10 ? "0" : "") + n; }
var today = now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
var url = "http://127.0.0.1/ISAPI/file";

var d = c.VKB_StartDownload(url, "auth", "clip", "");
WScript.Echo("download " + (d >= 0) + " " + fso.FileExists(media + "\\" + today + "\\clip.mp4") + " progress " +
    c.VKB_GetDownloadProgress(d) + " status " + c.VKB_GetDownloadStatus(d) + " stop " + c.VKB_StopDownload(d) +
    " again " + c.VKB_StopDownload(d));
WScript.Echo("download refused " + c.VKB_StartDownload(url, "auth", "..\\clip", "") + " " + c.VKB_GetLastError() +
    " unknown progress " + c.VKB_GetDownloadProgress(-5) + " status " + c.VKB_GetDownloadStatus(-5));
var e = c.VKB_StartDownloadEx(url, "auth", "face.jpg", "", "faceSnap:ip10.0.0.7");
WScript.Echo("download ex " + (e >= 0) + " " + c.VKB_StopDownload(e) + " refused " +
    c.VKB_StartDownloadEx(url, "auth", "face.jpg", "", "faceSnap:ip..\\.."));
var h = c.VKB_StartDownloadEx(url, "auth", "evil.hta", "", "");
WScript.Echo("download named evil.hta " + (h >= 0) + " " + fso.FileExists(media + "\\" + today + "\\evil.hta") + " " +
    fso.FileExists(media + "\\" + today + "\\evil.hta.mp4") + " " + c.VKB_StopDownload(h));

var firmware = media + "\\firmware.bin";
fso.CreateTextFile(firmware, true).Close();
WScript.Echo("upgrade " + c.VKB_StartUpgrade(url, "status", "auth", firmware) + " status " + c.VKB_UpgradeStatus() +
    " progress " + c.VKB_UpgradeProgress() + " stop " + c.VKB_StopUpgrade() + " outside " +
    c.VKB_StartUpgrade(url, "status", "auth", "c:\\windows\\win.ini") + " idle " + c.VKB_UpgradeStatus() + " " +
    c.VKB_UpgradeProgress());
WScript.Echo("upgrade ex " + c.VKB_StartUpgradeEx(url, "status", "auth", firmware, "a", "b") + " " + c.VKB_StopUpgrade() +
    " without its fifth " + c.VKB_StartUpgradeEx(url, "status", "auth", firmware, "", "b"));
WScript.Echo("upload " + c.VKB_StartAsynUpload(url, "a", "b", firmware, 0) + " [" + c.VKB_GetUploadErrorInfo() + "]");
c.VKB_StopAsynUpload();
WScript.Echo("upload stopped [" + c.VKB_GetUploadErrorInfo() + "] no url " + c.VKB_StartAsynUpload("", "a", "b", firmware, 0) +
    " http [" + c.VKB_GetHttpErrorInfo() + "]");

WScript.Echo("log " + c.VKB_ExportDeviceLog(url, "device.log", 0) + " " + fso.FileExists(media + "\\device.log") +
    " refused " + c.VKB_ExportDeviceLog(url, "..\\device.log", 0) + " " + c.VKB_GetLastError());
WScript.Echo("exports without url " + c.VKB_ExportReport("", "r.txt", 0) + " " + c.VKB_ExportDeviceConfig("", "", "c.xls", 1) +
    " " + c.VKB_ExportFile("", "a", "b", 0, 0));
WScript.Echo("import " + c.VKB_ImportDeviceConfig(url, "v", firmware, 0) + " outside " +
    c.VKB_ImportDeviceConfig(url, "v", "c:\\windows\\win.ini", 0));

WScript.Echo("talk " + c.VKB_StartVoiceTalk("a", "b", url, "d", 1) + " again " + c.VKB_StartVoiceTalk("a", "b", url, "d", 1) +
    " " + c.VKB_GetLastError() + " stop " + c.VKB_StopVoiceTalk() + " again " + c.VKB_StopVoiceTalk());
WScript.Echo("talk ex " + c.VKB_StartVoiceTalkEx("a", "b", url, "d", 1, 2, 3) + " " + c.VKB_StopVoiceTalk() + " v20 " +
    c.VKB_StartVoiceTalk_V20("a", "b", url, "d", 1, 2, 3, 4, 5) + " " + c.VKB_StopVoiceTalk() + " no url " +
    c.VKB_StartVoiceTalk("a", "b", "", "d", 1) + " " + c.VKB_GetLastError());
WScript.Echo("alarm " + c.VKB_StartAlarmChan(url, "v", "alarm") + " again " + c.VKB_StartAlarmChan(url, "v", "alarm") +
    " stop " + c.VKB_StopAlarmChan() + " again " + c.VKB_StopAlarmChan() + " no text " + c.VKB_StartAlarmChan(url, "v", ""));

WScript.Echo("texts " + c.VKB_SetOriginalString("door", true, "") + " [" + c.VKB_GetEncryptString(1) + "] [" +
    c.VKB_GetDecryptString(1, false, "enc:door") + "] [" + c.VKB_GetDecryptString(1, false, "plain") + "] key " +
    c.VKB_SetSecretKey(1, "key") + " package " + c.VKB_SetPackageType(2));

WScript.Echo("snapshot " + c.VKB_StartSnapPicDownLoad(url, "auth", "", "", "viewpic") + " refused " +
    c.VKB_StartSnapPicDownLoad(url, "auth", "..\\s.jpg", "", "snappic") + " delete " + c.VKB_DelSnapTestPic() +
    " again " + c.VKB_DelSnapTestPic());
WScript.Echo("open folder " + c.VKB_OpenDirectory("c:\\windows\\notepad.exe") + " " + c.VKB_OpenDirectory(""));

// The time bar's lists (this host shows no bar: activextype 1).
var answer = "<?xml version=\"1.0\" encoding=\"utf-8\"?><CMSearchResult><matchList><searchMatchItem><timeSpan>" +
    "<startTime>2024-01-01T09:00:00Z</startTime><endTime>2024-01-01T09:30:00Z</endTime></timeSpan>" +
    "<metadataMatches><metadataDescriptor>x/timing</metadataDescriptor></metadataMatches></searchMatchItem>" +
    "</matchList></CMSearchResult>";
WScript.Echo("file list " + c.AddFileList(answer, 0) + " " + c.AddFileList(answer, 16) + " " + c.AddFileList("<x/>", 1));
c.m_iSelWnd = 0;
c.Repaint();
c.clearWndFileList(0);
c.clearWndFileList(99);
c.VKB_ClearWndItemFileList(0, 1);
c.VKB_ClearWndItemFileList(0, 7);
c.setMidLineTime("2024-01-01 10:00:00");
c.setMidLineTime("2024-01-01 25:00:00");
c.SetSpantype(12);
c.SetSpantype(13);
WScript.Echo("time " + c.GetPlayBackTime() + " down " + c.GetMouseDown() + " mode " + c.VKB_SetTimeBarMode(0));

WScript.Echo("settings given back " + c.SetLocalConfig(settings.replace(/<SecretKey\/>|<SecretKey>[^<]*<\/SecretKey>/, "")));
fso.DeleteFolder(media, true);
