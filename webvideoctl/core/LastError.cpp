#include "LastError.h"

#include <atomic>

namespace {
// One aligned word, read and written by any thread; the later write wins.
std::atomic<int32_t> g_lastError{0};
} // namespace

int32_t SetPluginLastError(int32_t code)
{
    g_lastError.store(code, std::memory_order_relaxed);
    return code;
}

void ReportPluginError(int32_t code)
{
    SetPluginLastError(code);
}

int32_t GetPluginLastError()
{
    return g_lastError.load(std::memory_order_relaxed);
}
