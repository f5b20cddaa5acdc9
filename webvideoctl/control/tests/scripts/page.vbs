' A page's script in VBScript: names without regard to case, coercion.
Set c = CreateObject("WebVideoActiveX.webvideoctlCtrl.1")
WScript.Echo "last error " & c.vkb_getlasterror()
c.M_ISELWND = "4"
WScript.Echo "selected " & c.m_iSelWnd
c.m_iSelWnd = -2
WScript.Echo "clamped " & c.m_iSelWnd
WScript.Echo "text [" & c.GetFileVersion(1, 2) & "]"
WScript.Echo "stop unknown download " & c.VKB_StopDownload(0)
On Error Resume Next
c.NoSuchMethod
WScript.Echo "unknown name " & Hex(Err.Number)
Err.Clear
c.m_iSelWnd = "many"
WScript.Echo "mismatch " & Hex(Err.Number)

On Error GoTo 0

' Live view by channel with automatic file names, into folders the page
' configures; the settings are given back at the end.
Set fso = CreateObject("Scripting.FileSystemObject")
media = fso.BuildPath(fso.GetSpecialFolder(2).Path, "wvc-page-vbs")
If fso.FolderExists(media) Then fso.DeleteFolder media, True
fso.CreateFolder media
settings = c.GetLocalConfig()
mine = settings
For Each name In Array("RecordPath", "PlaybackFilePath", "CapturePath", "PlaybackPicPath")
  Set folder = New RegExp
  folder.Pattern = "<" & name & ">[^<]*</" & name & ">"
  mine = folder.Replace(mine, "<" & name & ">" & media & "</" & name & ">")
Next
WScript.Echo "media folders " & c.SetLocalConfig(mine)
c.SetServerInfo "<?xml version=""1.0""?><ServerInfo><IP>127.0.0.1</IP><RTSPPort>554</RTSPPort>" & _
  "<TotalChannelNum>4</TotalChannelNum></ServerInfo>"
c.ArrangeWindow 2
WScript.Echo "live " & c.StartRealPlay(3, 0)
WScript.Echo "record " & c.StartRecord(3, "") & " snapshot " & c.JPEGCapturePicture(0, "")
WScript.Echo "no such channel " & c.StopRecord(7) & " " & c.VKB_GetLastError() & " volume " & c.SetVolume(7, 50)
WScript.Echo "stop record " & c.StopRecord(3) & " stop " & c.StopRealPlay(3) & " again " & c.StopRealPlay(3)
' Device address, channel and time stamp name the files of the dated folder.
Set named = CreateObject("Scripting.Dictionary")
For Each dated In fso.GetFolder(media).SubFolders
  For Each made In dated.Files
    If Left(made.Name, 13) = "127.0.0.1_03_" Then named(fso.GetExtensionName(made.Name)) = named(fso.GetExtensionName(made.Name)) + 1
  Next
Next
WScript.Echo "automatic names mp4 " & named("mp4") & " jpg " & named("jpg")
WScript.Echo "settings given back " & c.SetLocalConfig(settings)
fso.DeleteFolder media, True
