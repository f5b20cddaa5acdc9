// Threads that route calls (internal).
#pragma once

#include <atomic>

namespace TelEngine {

// One call's routing, run once on a router thread and then deleted there.
class RouteJob {
public:
    virtual ~RouteJob() = default;
    virtual void run() = 0;
};

// Router threads are kept and reused: a job goes to an idle one, and a new
// one starts when every thread is busy, so a route handler that blocks never
// holds up another call's routing. Threads idle for a while end.
struct Routers {
    // Calls being routed.
    static std::atomic<int> s_active;
    // Takes the job; false (job deleted) when no thread could run it.
    static bool start(RouteJob* job);
};

} // namespace TelEngine
