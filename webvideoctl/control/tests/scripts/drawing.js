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

// Rule drawer documents: pane 0, or the snap-drawing pane (the selected one
// unless a page fixes one).
var decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
var line = decl + "<SnapLineList><SnapLine><id>4</id><StartPos><x>0.2</x><y>0.3</y></StartPos><EndPos><x>0.5</x>" +
    "<y>0.5</y></EndPos></SnapLine></SnapLineList>";
show("set snap line", c.VKB_SetSnapLineInfo(line) + " bad " + c.VKB_SetSnapLineInfo("<SnapLineList><SnapLine>") + " " +
    c.VKB_GetLastError());
show("get snap line", has(c.VKB_GetSnapLineInfo(), "<id>4</id>"));
c.VKB_SetSnapDrawWndIndex(3);
c.VKB_SetSnapLineInfo(line.replace("<id>4</id>", "<id>5</id>"));
show("fixed snap pane leaves pane 0", !has(c.VKB_GetSnapLineInfo(), "<id>5</id>"));
c.VKB_SetSnapDrawWndIndex(-1);
var polygon = decl + "<SnapPolygonList><SnapPolygon><id>7</id><polygonType>1</polygonType><isClosed>true</isClosed>" +
    "<pointList><point><x>0.1</x><y>0.1</y></point><point><x>0.5</x><y>0.1</y></point><point><x>0.5</x>" +
    "<y>0.5</y></point></pointList></SnapPolygon></SnapPolygonList>";
show("set snap polygon", c.VKB_SetSnapPolygonInfo(polygon) + " bad " + c.VKB_SetSnapPolygonInfo("<x/>") + " " +
    c.VKB_GetLastError());
show("get snap polygon", has(c.VKB_GetSnapPolygonInfo(), "<id>7</id>"));
show("select draw", c.VKB_SelectDraw(0, 1, 7) + " unknown " + c.VKB_SelectDraw(0, 1, 99) + " pane 64 " +
    c.VKB_SelectDraw(64, 1, 7));
show("snap draw mode", c.VKB_SetSnapDrawMode(0, 3) + " pane 64 " + c.VKB_SetSnapDrawMode(64, 3));
var points = decl + "<SnapPointList><mode>0</mode><SnapPoint><id>4</id><type>1</type><position><positionX>0.25</positionX>" +
    "<positionY>0.75</positionY></position></SnapPoint></SnapPointList>";
show("set snap point", c.VKB_SetSnapPointInfo(0, points) + " pane 64 " + c.VKB_SetSnapPointInfo(64, points));
show("get snap point", has(c.VKB_GetSnapPointInfo(0), "<id>4</id>") + " [" + c.VKB_GetSnapPointInfo(64) + "]");
show("clear target polygon", c.VKB_ClearTargetPolygon(polygon) + " " + has(c.VKB_GetSnapPolygonInfo(), "<id>7</id>") +
    " empty " + c.VKB_ClearTargetPolygon("") + " " + c.VKB_GetLastError());
show("clear snap info", c.VKB_ClearSnapInfo(2) + " " + has(c.VKB_GetSnapLineInfo(), "<id>4</id>") + " kind 7 " +
    c.VKB_ClearSnapInfo(7));
show("ruler", c.VKB_EnableRuler(0, 8, 1024, 768) + " no segments " + c.VKB_EnableRuler(0, 0, 1024, 768));
c.VKB_DisableRuler(0);
c.VKB_DisableRuler(64);
show("image zoom", c.VKB_SetImgZoomInfo(0, decl + "<ImgZoomInfo><x>0.5</x><y>0.5</y></ImgZoomInfo>") + " bad " +
    c.VKB_SetImgZoomInfo(0, "<Zoom/>") + " " + c.VKB_GetLastError() + " pane 64 " +
    c.VKB_SetImgZoomInfo(64, "<ImgZoomInfo/>"));
c.VKB_EnableImgZoom(0, 3);
c.VKB_EnableImgZoom(0, 2);
c.VKB_EnableImgZoom(0, 9);
function roadLine(type, x0, y0, x1, y1) {
    return "<SnapLine><LineType>" + type + "</LineType><StartPos><x>" + x0 + "</x><y>" + y0 + "</y></StartPos>" +
        "<EndPos><x>" + x1 + "</x><y>" + y1 + "</y></EndPos></SnapLine>";
}
var lane = decl + "<SnapLineList><ImgWidth>704</ImgWidth><RoadNum>1</RoadNum>" + roadLine(0, 0.25, 0.125, 0.125, 0.875) +
    roadLine(4, 0.75, 0.125, 0.875, 0.875) + roadLine(1, 0.125, 0.25, 0.875, 0.25) + "</SnapLineList>";
var lanes = c.VKB_GetSnapPolygonByRoadLine(0, lane);
show("road lines", has(lanes, "<SnapPolygonList><SnapPolygon><id>1</id><polygonType>1</polygonType><pointList><point>") +
    " " + has(lanes, "<id>2</id>"));
var road = decl + "<SnapLineList><ImgWidth>704</ImgWidth><RoadNum>7</RoadNum></SnapLineList>";
show("road lines, seven lanes [" + c.VKB_GetSnapPolygonByRoadLine(0, road) + "] [" +
    c.VKB_GetSnapPolygonByRoadLine(0, "<x>") + "]", "");

// The search region of a playing pane.
show("search region", c.VKB_SetPlaybackDrawType(0, 2) + " " + c.VKB_GetDrawLineInfo(0).length + " clear " +
    c.VKB_ClearDrawLineInfo(0) + " pane 64 " + c.VKB_ClearDrawLineInfo(64) + " " + c.VKB_SetPlaybackDrawType(64, 2));

// Snapshot pictures are read only from the scene picture folder.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var settings = c.GetLocalConfig();
var scenes = fso.BuildPath(fso.GetSpecialFolder(2).Path, "wvc-scenes");
if (fso.FolderExists(scenes)) fso.DeleteFolder(scenes, true);
fso.CreateFolder(scenes);
var now = new Date();
function two(n) { return (n < 10 ? "0" : "") + n; }
var today = now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
var mine = settings.replace(/<CapturePath>[^<]*<\/CapturePath>/, "<CapturePath>" + scenes + "</CapturePath>");
mine = mine.replace(/<SnapScenePicPath>[^<]*<\/SnapScenePicPath>/, "<SnapScenePicPath>" + scenes + "\\" + today +
    "</SnapScenePicPath>");
show("scene folder", c.SetLocalConfig(mine) + " " + c.VKB_CapturePicture(0, "door.bmp"));
show("load picture", c.VKB_SnapLoadImage("door.bmp") + " by path " + c.VKB_SnapLoadImage(scenes + "\\" + today +
    "\\door.bmp"));
show("refused pictures", c.VKB_SnapLoadImage("..\\door.bmp") + " " + c.VKB_SnapLoadImage("c:\\windows\\win.ini") +
    " " + c.VKB_SnapLoadImage(scenes + "\\" + today + "\\..\\..\\door.bmp") + " " + c.VKB_SnapLoadImage("none.bmp") +
    " " + c.VKB_SnapLoadImage(""));
c.SetLocalConfig(settings);
show("stop", c.VKB_Stop(0));
fso.DeleteFolder(scenes, true);
