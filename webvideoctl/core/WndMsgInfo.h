// The record through which the main window tells its control what happened:
// one record per report, handed synchronously to the control's callback on the
// user-interface thread.
#pragma once

#include <cstdint>

// Record types.
enum WndMsgType : int32_t {
    MSG_SELWND_INFO = 0,       // RealPlayInfo document of the selected pane
    MSG_ALLWND_INFO = 1,       // RealPlayAllInfo document of all panes
    MSG_3DZOOM_INFO = 2,       // text of the 3-D zoom tool
    MSG_WND_EVENT = 3,         // code 21 (recording stopped, disk full), pane index
    MSG_STREAM_EVENT = 4,      // streaming message code, value
    MSG_SNAPPIC_EVENT = 5,     // code 66, download result
    MSG_SNAPLINE_EVENT = 6,    // code 67, line id, line type
    MSG_ZEROCHAN_INFO = 7,     // ZeroChanInfo document
    MSG_FISH_PTZ_INFO = 8,     // FishPtzInfo document
    MSG_SNAPPOLYGON_EVENT = 9, // code 68, polygon id, polygon type
    MSG_ALARM_INFO = 10,       // PictureInformation document
    MSG_LIGHTS_INFO = 11,      // TrafficLight document
    MSG_TRAFFIC_COLLECT = 12,  // TrafficCollect document
    MSG_IMGZOOM_INFO = 13,     // ImgZoomInfo document
    MSG_DRAWLINE_EVENT = 14,   // code 69 or 70, value
    MSG_MOUSE_EVENT = 15,      // MouseEvent document
    MSG_KEYBOARD_EVENT = 16,   // KeyBoardEvent document
    MSG_EZOOM_INFO = 17,       // text of the electronic zoom
};

// Event codes the page receives with the event record types.
enum WndEventCode : int32_t {
    WND_EVENT_RECORD_DISK_FULL = 21,
    WND_EVENT_SNAPPIC_DOWNLOAD = 66,
    WND_EVENT_SNAPLINE_PICKED = 67,
    WND_EVENT_SNAPPOLYGON_PICKED = 68,
    WND_EVENT_SEARCH_REGION_DONE = 69,
    WND_EVENT_POLYGON_CLOSED = 70,
};

// Document types carry the UTF-8 text in pData, valid only during the callback;
// event types carry the event code there and their values in lParam1, lParam2
// (0 where a type has fewer).
struct WND_MSG_INFO {
    int32_t iMsgType;
    intptr_t pData;
    int32_t lParam1;
    int32_t lParam2;

    const char* Text() const { return reinterpret_cast<const char*>(pData); }
};
