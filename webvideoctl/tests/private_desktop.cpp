// Every test program shows its windows on a desktop of its own, so programs
// running side by side never cover each other's windows (which would clip the
// painting that the tests read back) nor take each other's foreground window
// and keyboard focus. Only the main thread moves there: threads started later
// begin on the default desktop, where they may draw into and post to these
// windows but must create none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct PrivateDesktop {
    PrivateDesktop()
    {
        char name[64];
        std::snprintf(name, sizeof name, "wvc-test-%lu", GetCurrentProcessId());
        HDESK desktop = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (!desktop || !SetThreadDesktop(desktop)) {
            std::fprintf(stderr, "cannot move to a desktop of its own (error %lu)\n", GetLastError());
            std::exit(1);
        }
    }
};

// Runs before any static object could create a window.
PrivateDesktop g_desktop __attribute__((init_priority(101)));

} // namespace
