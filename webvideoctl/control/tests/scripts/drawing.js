// A page's script for the drawing and zoom members: each once on its main
// path and once with a bad argument, on the streaming stand-in.
var c = new ActiveXObject("WebVideoActiveX.webvideoctlCtrl.1");
function show(label, value) { WScript.Echo(label + " " + value); }
function has(text, part) { return text.indexOf(part) >= 0; }

// Region editor of pane 0.
var masks = "<?xml version=\"1.0\"?><PrivacyMask><PrivacyMaskRegionList><PrivacyMaskRegion><RegionCoordinatesList>" +
    "<RegionCoordinates><positionX>10</positionX><positionY>20</positionY></RegionCoordinates>" +
    "<RegionCoordinates><positionX>110</positionX><positionY>20</positionY></RegionCoordinates>" +
    "<RegionCoordinates><positionX>110</positionX><positionY>220</positionY></RegionCoordinates>" +
    "<RegionCoordinates><positionX>10</positionX><positionY>220</positionY></RegionCoordinates>" +
    "</RegionCoordinatesList></PrivacyMaskRegion></PrivacyMaskRegionList></PrivacyMask>";
show("set region", c.VKB_SetRegionInfo(masks));
show("get region", has(c.VKB_GetRegionInfo(), "<PrivacyMaskRegion version=\"1.0\"><id>1</id>"));
show("bad region", c.VKB_SetRegionInfo("<PrivacyMask>") + " " + c.VKB_GetLastError() + " " +
    c.VKB_SetRegionInfo("<Masks/>") + " " + c.VKB_GetLastError());
show("emptied region", has(c.VKB_GetRegionInfo(), "<PrivacyMaskRegionList version=\"1.0\"/>"));
show("draw status", c.VKB_SetDrawStatus(1) + " " + c.VKB_SetDrawStatus(-7));
c.VKB_SetRegionInfo(masks);
show("clear region", c.VKB_ClearRegion() + " " + has(c.VKB_GetRegionInfo(), "<PrivacyMaskRegion "));

// On-screen texts of the selected pane.
var osd = "<?xml version=\"1.0\"?><OSD><TextOverlayList><TextOverlay><id>1</id><enabled>true</enabled>" +
    "<displayText>DOOR</displayText></TextOverlay></TextOverlayList></OSD>";
show("no selected pane", c.VKB_SetTextOverlay(osd) + " [" + c.VKB_GetTextOverlay() + "]");
c.VKB_ArrangeWindow(1);
show("set text overlay", c.VKB_SetTextOverlay(osd));
show("get text overlay", has(c.VKB_GetTextOverlay(), "<displayText>DOOR</displayText>"));
show("bad text overlay", c.VKB_SetTextOverlay("") + " " + c.VKB_GetLastError() + " " + c.VKB_SetTextOverlay("<x/>") +
    " " + c.VKB_GetLastError());

// Zoom tools and people counting need a playing pane.
show("zoom without play", c.VKB_EnableZoom(0, 0));
show("play", c.VKB_Play("rtsp://127.0.0.1/live", "", 0, "", ""));
show("enable zoom", c.VKB_EnableZoom(0, 0) + " again " + c.VKB_EnableZoom(0, 1) + " pane 64 " + c.VKB_EnableZoom(64, 0));
show("pause zoom", c.VKB_PauseZoom(0) + " pane 64 " + c.VKB_PauseZoom(64));
c.VKB_DisableZoom(0);
c.VKB_DisableZoom(64);
show("after disable", c.VKB_PauseZoom(0) + " " + c.VKB_EnableZoom(0, 2));
c.VKB_DisableZoom(0);
show("people counting", c.VKB_EnablePDC(0, 1) + " " + c.VKB_EnablePDC(0, 0) + " pane 99 " + c.VKB_EnablePDC(99, 1));
c.VKB_SetSnapDrawWndIndex(3);
c.VKB_SetSnapDrawWndIndex(-1);
show("stop", c.VKB_Stop(0));
