// Run-time binding of the streaming library. All binding state is process-wide,
// so every CTravenetDso object sees the same library; each wrapper is named
// like its library function without the TN_ prefix.
#pragma once

#include <cstdint>

#include "TravenetApi.h"

class CTravenetDso {
public:
    virtual ~CTravenetDso() = default;

    // Loads <folder>\Travenet.dll on the first call, resolves its functions and
    // initialises it; later calls only count. 0 on success, -1 on failure.
    int32_t InitLib(const char* folder);
    // Releases one use; the last one finalises and unloads the library.
    // -1 when nothing is loaded.
    int32_t FiniLib();
    // The library's own last error; 600 (also stored) when it is missing.
    int32_t GetLastError();
    int32_t FEC_PTZ2WindowEx(int32_t port, int32_t srcView, int32_t dstView, TN_POINTF current, TN_POINTF centre,
                             TN_POINTF requested, float* x, float* y);

#define TN_DSO_DECLARE_SPECIAL(name, result, params)
#define TN_DSO_DECLARE_CHECKED(name, result, params) result name params;
#define TN_DSO_DECLARE(kind, name, result, params, args) TN_DSO_DECLARE_##kind(name, result, params)
#define TN_DSO_DECLARE_H TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_S TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_S_QUIET TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_ZERO TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_S_MINUS1 TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_NEG TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_NEG_QUIET TN_DSO_DECLARE_CHECKED
#define TN_DSO_DECLARE_PLAIN TN_DSO_DECLARE_CHECKED
    TN_FUNCTIONS(TN_DSO_DECLARE)

    // Successful InitLib calls not yet matched by FiniLib.
    static uint32_t UseCount();
    // Whether the named function (without TN_) was resolved.
    static bool IsBound(const char* name);
};
