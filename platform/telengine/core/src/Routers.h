// Count of calls being routed (internal).
#pragma once

#include <atomic>

namespace TelEngine {
struct Routers {
    static std::atomic<int> s_active;
};
} // namespace TelEngine
