// The events of the control, in the order of their dispatch ids (1 to 15).
// The type library's event interface is generated from this list.
//   E(dispatch id, name, parameters as "type:name" separated by blanks)
// Types: L long, S text.
#pragma once

// clang-format off
#define WVC_EVENT_TABLE(E) \
    E( 1, GetSelectWndInfo,     "S:lpSelWindowInfo") \
    E( 2, GetAllWndInfo,        "S:lpAllWindowInfo") \
    E( 3, PluginEventHandler,   "L:lEventType L:lParam1 L:lParam2") \
    E( 4, GetMovePlaybackTime,  "S:lpGetTime") \
    E( 5, ZoomInfoCallback,     "S:lpZoomInfo") \
    E( 6, SetZeroChanEnlarge,   "S:lpMCP") \
    E( 7, GetFishPTZInfo,       "S:lpInfo") \
    E( 8, UploadAlarmInfo,      "S:lpAlarmInfo") \
    E( 9, UploadLightsInfo,     "S:lpLightsInfo") \
    E(10, UploadTrafficCollect, "S:lpTrafficInfo") \
    E(11, GetImgZoomInfo,       "S:lpInfo") \
    E(12, SelectTimeBarItem,    "L:lItemID") \
    E(13, MouseEvent,           "S:lpInfo") \
    E(14, KeyBoardEvent,        "S:lpInfo") \
    E(15, EZoomInfoCallback,    "S:lpZoomInfo")
// clang-format on
