/*
 * Polls a condition with pauses that double from 1 ms up to 50 ms, and looks once more at the
 * deadline so that a late event still counts.
 */
#include <testsupport/wait.h>

#include <algorithm>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::nanoseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::chrono::milliseconds pause(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace testsupport
