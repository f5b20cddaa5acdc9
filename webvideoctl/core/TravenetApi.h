// The streaming library's interface as the plug-in binds it: calling
// convention, records and callbacks. The library exports every function as
// TN_<name> with the TN_CALL convention.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#define TN_CALL __stdcall

#pragma pack(push, 4)
// On-screen time of the current picture.
struct TN_OSD_TIME {
    int32_t year, month, day, hour, minute, second;
};
static_assert(sizeof(TN_OSD_TIME) == 24, "OSD time record");

// Engine capability record, zeroed by the caller.
struct TN_ENGINE_CAP {
    uint8_t gpuType;      // 0
    uint8_t hwDecodeD3D9; // 1
    uint8_t reserved2;
    uint8_t hwDecodeD3D11; // 3
    uint8_t reserved4[4];
    uint8_t hwDecodePresent; // 8
    uint8_t reserved9[12];
    uint8_t renderDirectDraw;  // 21
    uint8_t renderD3D9Surface; // 22
    uint8_t renderD3D9Texture; // 23
    uint8_t renderD3D11;       // 24
    uint8_t renderPresent;     // 25
    uint8_t reserved26[30];
};
static_assert(sizeof(TN_ENGINE_CAP) == 56, "engine capability record");
static_assert(offsetof(TN_ENGINE_CAP, hwDecodePresent) == 8, "engine capability layout");
static_assert(offsetof(TN_ENGINE_CAP, renderD3D11) == 24, "engine capability layout");
static_assert(offsetof(TN_ENGINE_CAP, renderPresent) == 25, "engine capability layout");

// Fish-eye data of the fish-eye callback: word 1 is the kind (1 and 3 state
// changes, 2 PTZ data); the rest goes on unread.
struct TN_FISH_DATA {
    int32_t words[20];
};
static_assert(sizeof(TN_FISH_DATA) == 80, "fish-eye record");

// Download and upgrade status.
struct TN_TRANSFER_STATUS {
    int32_t state;
    int32_t progress;
};

struct TN_POINTF {
    float x, y;
};

// A fish-eye view's parameters, read and written whole by TN_FEC_Play,
// TN_FEC_GetParam and TN_FEC_UpDateParam; `mask` tells which members count.
enum TN_FecParamMask {
    TN_FEC_CORE = 1,      // the core parameters
    TN_FEC_ZOOM = 2,      // zoom
    TN_FEC_WIDE_SCAN = 4, // wide-scan offset, the panorama's turn
    TN_FEC_PTZ = 8,       // PTZ position
    TN_FEC_FRAME = 16,    // frame colour (TN_FEC_Play only)
};
struct TN_FEC_PARAM {
    int32_t mask;
    int32_t reserved4;
    float ptzX, ptzY;
    float coreLeft, coreRight, coreTop, coreBottom;
    float zoom;
    union {
        float wideScan;
        uint8_t frame[4]; // red, green, blue, the frame flag's low byte
    };
    int32_t reserved40[16];
};
// Super-resolution of a play, handed to TN_Play while on.
struct TN_SR_PARAM {
    uint8_t on;
    int32_t kind;
    int32_t value;
};
// A super-resolution step for TN_SR_Rotate; `axes` points at fAxisX of the
// same record (the library's own layout, in the process's address space).
struct TN_SR_COMMAND {
    float* axes;
    int32_t reserved4;
    float fAxisX; // pan, radians
    float fAxisY; // tilt, radians
    int32_t reserved16;
    float zoomStep;
};
#pragma pack(pop)
static_assert(sizeof(TN_SR_PARAM) == 12, "super-resolution record");
static_assert(sizeof(void*) != 4 || sizeof(TN_SR_COMMAND) == 24, "super-resolution command");
static_assert(sizeof(TN_FEC_PARAM) == 104, "fish-eye view parameters");
static_assert(offsetof(TN_FEC_PARAM, ptzX) == 8 && offsetof(TN_FEC_PARAM, coreLeft) == 16, "fish-eye view parameters");
static_assert(offsetof(TN_FEC_PARAM, zoom) == 32 && offsetof(TN_FEC_PARAM, wideScan) == 36, "fish-eye view parameters");

// Callbacks; all of them run on the library's threads.
typedef int32_t(TN_CALL* TN_MessageCallback)(int32_t handle, int32_t code, void* user);
typedef int32_t(TN_CALL* TN_FishCallback)(int32_t kind, int32_t listener, const void* data, int32_t length);
typedef int32_t(TN_CALL* TN_AlarmCallback)(int32_t type, int32_t channel, const void* data, int32_t length);
typedef void(TN_CALL* TN_DrawCallback)(int32_t play, HDC dc, void* user);
typedef void(TN_CALL* TN_FecDrawCallback)(void* user, int32_t a, int32_t b, HDC dc, int32_t width, int32_t height);
typedef void(TN_CALL* TN_AdditionCallback)(int32_t play, const void* record, void* user);

// Message code of the voice-talk handle; every other code belongs to a play.
enum {
    TN_MSG_VOICE_TALK = 3
};
// Kind of additional data the panes ask for.
enum {
    TN_ADDITION_KIND = 2049
};

#include "TravenetFunctions.h"

#define TN_DECLARE_POINTER(kind, name, result, params, args) typedef result(TN_CALL* PFN_TN_##name) params;
TN_FUNCTIONS(TN_DECLARE_POINTER)
#undef TN_DECLARE_POINTER

extern "C" {
#define TN_DECLARE_EXPORT(kind, name, result, params, args) result TN_CALL TN_##name params;
TN_FUNCTIONS(TN_DECLARE_EXPORT)
#undef TN_DECLARE_EXPORT
}
