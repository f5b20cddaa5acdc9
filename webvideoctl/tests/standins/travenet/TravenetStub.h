// Control interface of the stand-in streaming library, for tests. Tests reach
// it through the loaded module (TravenetStubControl), so the binding under test
// stays the only code that loads the library.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TravenetApi.h"

// Last errors the stand-in reports for its own failures.
enum {
    TNSTUB_ERR_BAD_HANDLE = 1001,
    TNSTUB_ERR_INIT_REFUSED = 1002,
    TNSTUB_ERR_FILE = 1003,
    TNSTUB_ERR_ARGUMENT = 1004,
};

// Picture size of every play.
enum {
    TNSTUB_PICTURE_WIDTH = 1280,
    TNSTUB_PICTURE_HEIGHT = 720
};

// While a display region is in force (TN_SetDisplayRegion with a source
// rectangle) a frame shows that part of this picture, whose every pixel codes
// its own position; without one, frames are filled with the frame colour.
inline COLORREF TnStubPictureColor(int32_t x, int32_t y)
{
    auto code = [](int32_t v, int32_t size) { return BYTE(v <= 0 ? 0 : v >= size ? 255 : v * 256 / size); };
    return RGB(code(x, TNSTUB_PICTURE_WIDTH), code(y, TNSTUB_PICTURE_HEIGHT), 0x40);
}

extern "C" {
typedef void (*PFN_TNS_Reset)();
// The journal: one line "Name(arg,arg,...)" per call, oldest first. Answers
// the full length; copies at most size - 1 bytes, always terminated.
typedef int32_t (*PFN_TNS_Journal)(char* buffer, int32_t size);
// Every later call of `name` (without TN_) answers `value` and does nothing else.
typedef void (*PFN_TNS_SetResult)(const char* name, int64_t value);
typedef void (*PFN_TNS_SetLastError)(int32_t code);
// Queue callbacks to the library's own thread.
typedef void (*PFN_TNS_FireMessage)(int32_t handle, int32_t code);
// The fish-eye record carries `subKind` in its word 1.
typedef void (*PFN_TNS_FireFish)(int32_t kind, int32_t listener, int32_t subKind, int32_t length);
// Journalled as "FireAlarm(type,channel,length)".
typedef void (*PFN_TNS_FireAlarm)(int32_t type, int32_t channel, const void* data, int32_t length);
// Waits until every queued callback ran and `frames` more frames were drawn
// by each running play; 0, or -1 on timeout.
typedef int32_t (*PFN_TNS_WaitIdle)(int32_t frames, int32_t timeoutMs);
// The thread id the callbacks run on (0 before the library is initialised).
typedef DWORD (*PFN_TNS_ThreadId)();
// The colour the stand-in paints frame `frame` of play `play` with.
typedef COLORREF (*PFN_TNS_FrameColor)(int32_t play, int32_t frame);
// A pixel of the last frame shown by `play`, after the draw callback painted
// on it; CLR_INVALID outside the frame or before the first one.
typedef COLORREF (*PFN_TNS_FramePixel)(int32_t play, int32_t x, int32_t y);
// Every later TN_GetOSDTime reports this time instead of the local time.
typedef void (*PFN_TNS_SetOsdTime)(const TN_OSD_TIME* time);
// What TN_GetDownloadStatus reports for every download from now on, started
// or not; TNS_Reset goes back to each transfer's own status.
typedef void (*PFN_TNS_SetDownloadStatus)(int32_t state, int32_t progress);
// Downloads, upgrades and uploads gain `percent` of progress every 40 ms of
// the library's clock from their start (state 0); 0, as after TNS_Reset,
// finishes them at once.
typedef void (*PFN_TNS_SetTransferPace)(int32_t percent);
// The running transfer reports `state` from now on; -1 for an unknown handle.
typedef int32_t (*PFN_TNS_FailTransfer)(int32_t handle, int32_t state);
// Copies at most `size` bytes of the transcoding record that the last TN_Play
// given one received; answers its length, 0 when none came since TNS_Reset.
typedef int32_t (*PFN_TNS_LastTranscode)(void* record, int32_t size);
}

// clang-format off
#define TNSTUB_CONTROL(X) \
    X(Reset) X(Journal) X(SetResult) X(SetLastError) X(FireMessage) X(FireFish) X(FireAlarm) X(WaitIdle) \
    X(ThreadId) X(FrameColor) X(FramePixel) X(SetOsdTime) X(SetDownloadStatus) X(LastTranscode) \
    X(SetTransferPace) X(FailTransfer)
// clang-format on

// The control functions of the loaded stand-in; all null when it is not loaded.
struct TravenetStubControl {
#define TNSTUB_MEMBER(name) PFN_TNS_##name name = nullptr;
    TNSTUB_CONTROL(TNSTUB_MEMBER)
#undef TNSTUB_MEMBER

    bool Load()
    {
        HMODULE module = GetModuleHandleA("Travenet.dll");
        if (!module)
            return false;
#define TNSTUB_RESOLVE(name)                                                                                           \
    name = reinterpret_cast<PFN_TNS_##name>(reinterpret_cast<void*>(GetProcAddress(module, "TNS_" #name)));
        TNSTUB_CONTROL(TNSTUB_RESOLVE)
#undef TNSTUB_RESOLVE
        return Reset != nullptr;
    }

    // Lets the library's thread run what it queued while this thread handles
    // the messages that its callbacks post or send here.
    void Deliver() const
    {
        MSG msg;
        for (int i = 0; i < 500 && WaitIdle(0, 10) != 0; ++i)
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    // The journal's lines whose call is `name` (all lines for null), oldest first.
    std::vector<std::string> Lines(const char* name = nullptr) const
    {
        std::vector<char> text(size_t(Journal(nullptr, 0)) + 1);
        Journal(text.data(), int32_t(text.size()));
        const std::string prefix = name ? std::string(name) + "(" : std::string();
        std::vector<std::string> lines;
        for (const char* at = text.data(); *at;) {
            const char* end = std::strchr(at, '\n');
            std::string line(at, end ? end : at + std::strlen(at));
            if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line);
            at = end ? end + 1 : at + std::strlen(at);
        }
        return lines;
    }
};
