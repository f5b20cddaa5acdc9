// A hostile page's documents: 100,000 elements nested inside each other, given
// to every member that reads a document. The host must live to print each
// answer, and a stored region document must come back whole.
var c = new ActiveXObject("WebVideoActiveX.webvideoctlCtrl.1");
var settings = c.GetLocalConfig();
var levels = 100000;
function repeated(part, times) { return new Array(times + 1).join(part); }
var nested = repeated("<a>", levels) + "deep" + repeated("</a>", levels);
var decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
function deep(root) { return decl + "<" + root + ">" + nested + "</" + root + ">"; }
c.VKB_ArrangeWindow(1);

var calls = [
    ["SetLocalConfig", function () { return c.SetLocalConfig(deep("LocalConfigInfo")); }],
    ["SetServerInfo", function () { return c.SetServerInfo(deep("ServerInfo")); }],
    ["VKB_CheckPluginUpdate", function () { return c.VKB_CheckPluginUpdate(deep("FileVersion")); }],
    ["VKB_SetSpecialInfo", function () { return c.VKB_SetSpecialInfo(deep("Information"), 1); }],
    ["VKB_SetRegionInfo", function () { return c.VKB_SetRegionInfo(deep("DetectionRegionInfo")); }],
    ["VKB_SetTextOverlay", function () { return c.VKB_SetTextOverlay(deep("OSD")); }],
    ["VKB_SetSnapLineInfo", function () { return c.VKB_SetSnapLineInfo(deep("SnapLineList")); }],
    ["VKB_SetSnapPolygonInfo", function () { return c.VKB_SetSnapPolygonInfo(deep("SnapPolygonList")); }],
    ["VKB_ClearTargetPolygon", function () { return c.VKB_ClearTargetPolygon(deep("SnapPolygonList")); }],
    ["VKB_SetSnapPointInfo", function () { return c.VKB_SetSnapPointInfo(0, deep("SnapPointList")); }],
    ["VKB_SetImgZoomInfo", function () { return c.VKB_SetImgZoomInfo(0, deep("ImgZoomInfo")); }],
    ["VKB_GetSnapPolygonByRoadLine", function () { return c.VKB_GetSnapPolygonByRoadLine(0, deep("SnapLineList")); }],
    ["VKB_SetTrsPlayBackParam", function () { return c.VKB_SetTrsPlayBackParam(0, deep("CompressionInfo")); }],
    ["VKB_ArrangeCustomWindow", function () { return c.VKB_ArrangeCustomWindow(deep("CustomWindowList")); }],
    ["VKB_SetFishParams", function () { return c.VKB_SetFishParams(deep("FishParams")); }],
    ["VKB_FECSetPreset", function () { return c.VKB_FECSetPreset(deep("FishPreset")); }],
    ["VKB_StartFECCruise", function () { return c.VKB_StartFECCruise(deep("FishCruise")); }],
    ["VKB_SetFishBoxListInfo", function () { return c.VKB_SetFishBoxListInfo(deep("FishBoxList")); }],
    ["VKB_ArrangeFECWindow", function () { c.VKB_ArrangeFECWindow(1, deep("FECWindow")); return "done"; }],
    ["AddFileList", function () { return c.AddFileList(deep("CMSearchResult"), 0); }]
];
for (var i = 0; i < calls.length; ++i)
    WScript.Echo(calls[i][0] + " " + calls[i][1]());

// A device's region document is kept as it came, the unknown element too.
var motion = decl + "<MotionDetection><Unknown>" + nested + "</Unknown><MotionDetectionRegionList>" +
    "</MotionDetectionRegionList></MotionDetection>";
WScript.Echo("motion regions " + c.VKB_SetRegionInfo(motion));
var back = c.VKB_GetRegionInfo();
WScript.Echo("given back whole " + (back.indexOf("<Unknown>" + nested + "</Unknown>") > 0));
WScript.Echo("settings given back " + c.SetLocalConfig(settings.replace(/<SecretKey\/>|<SecretKey>[^<]*<\/SecretKey>/, "")));
