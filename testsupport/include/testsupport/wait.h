// Waiting on a condition with a deadline, in place of a fixed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Looks at `done` until it holds or `within` has passed, and once more at the
// deadline; whether it held. The looks start 1 ms apart and slow down to 50 ms,
// so a quick event is seen quickly and a slow one costs little.
bool waitUntil(const std::function<bool()>& done, std::chrono::nanoseconds within);

} // namespace testsupport
