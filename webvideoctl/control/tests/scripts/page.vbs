' A page's script in VBScript: names without regard to case, coercion.
Set c = CreateObject("WebVideoActiveX.webvideoctlCtrl.1")
WScript.Echo "last error " & c.vkb_getlasterror()
c.M_ISELWND = "4"
WScript.Echo "selected " & c.m_iSelWnd
c.m_iSelWnd = -2
WScript.Echo "clamped " & c.m_iSelWnd
WScript.Echo "text [" & c.GetFileVersion(1, 2) & "]"
WScript.Echo "not built " & c.VKB_Stop(0)
On Error Resume Next
c.NoSuchMethod
WScript.Echo "unknown name " & Hex(Err.Number)
Err.Clear
c.m_iSelWnd = "many"
WScript.Echo "mismatch " & Hex(Err.Number)
