// What the plugin manager hands a main window as WM_PLUGIN_TRAVENET_EVENT
// beside the streaming library's own message types: the codes it puts into
// wParam, the traffic record an alarm copy holds, and how the copy is released.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// wParam codes of routed messages beside the library's own message types.
enum {
    PLUGIN_MSG_FISH_PTZ = 6000,
    PLUGIN_MSG_FISH_STATE_3 = 6001,
    PLUGIN_MSG_FISH_STATE_1 = 6002,
    PLUGIN_MSG_MANUAL_CAPTURE = 1001,
    PLUGIN_MSG_MANUAL_TRAFFIC = 100,
};
enum {
    TN_ALARM_TRAFFIC = 170
};

// Layout of the traffic record of alarm type 170: a header of 77 words, then
// six picture entries of 23 words; an entry's word 0 is the picture's length,
// word 19 its address.
enum {
    TRAFFIC_HEADER_WORDS = 77,
    TRAFFIC_PICTURES = 6,
    TRAFFIC_ENTRY_WORDS = 23,
    TRAFFIC_ENTRY_POINTER_WORD = 19,
    TRAFFIC_RECORD_BYTES = (TRAFFIC_HEADER_WORDS + TRAFFIC_PICTURES * TRAFFIC_ENTRY_WORDS) * 4,
};
static_assert(TRAFFIC_RECORD_BYTES == 860, "traffic record");

// The other traffic records: statistics (type 171) and light states (990, 991).
enum {
    TRAFFIC_FLOW_TYPE = 171,
    TRAFFIC_LIGHT_TYPE = 990,
    TRAFFIC_LIGHT_EX_TYPE = 991,
    TRAFFIC_FLOW_RECORD_BYTES = 368,
    TRAFFIC_LIGHT_RECORD_BYTES = 8,
};

// The bytes a routed copy of the alarm type must hold; 0 for types whose
// data is not read.
inline size_t RoutedRecordBytes(int32_t type)
{
    switch (type) {
    case TN_ALARM_TRAFFIC: return TRAFFIC_RECORD_BYTES;
    case TRAFFIC_FLOW_TYPE: return TRAFFIC_FLOW_RECORD_BYTES;
    case TRAFFIC_LIGHT_TYPE:
    case TRAFFIC_LIGHT_EX_TYPE: return TRAFFIC_LIGHT_RECORD_BYTES;
    default: return 0;
    }
}

// Releases a routed alarm copy (lParam); the plugin manager makes them with
// new uint8_t[].
inline void ReleaseRoutedCopy(LPARAM copy)
{
    delete[] reinterpret_cast<uint8_t*>(copy);
}
