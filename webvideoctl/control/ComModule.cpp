/*
 * Keeps the module handle and two interlocked counters, moved by object lifetimes and server
 * locks, from which it tells whether the module may be unloaded.
 */
#include "ComModule.h"

namespace {
HINSTANCE g_instance;
LONG g_objects;
LONG g_locks;
} // namespace

namespace ComModule {

HINSTANCE Instance()
{
    return g_instance;
}
void SetInstance(HINSTANCE instance)
{
    g_instance = instance;
}

std::wstring FilePath()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_instance, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut, so it counts as failure.
    return (n == 0 || n >= MAX_PATH) ? std::wstring() : std::wstring(path, n);
}

void ObjectCreated()
{
    InterlockedIncrement(&g_objects);
}
void ObjectDestroyed()
{
    InterlockedDecrement(&g_objects);
}

void Lock(bool lock)
{
    if (lock)
        InterlockedIncrement(&g_locks);
    else
        InterlockedDecrement(&g_locks);
}

bool CanUnload()
{
    return g_objects == 0 && g_locks == 0;
}

} // namespace ComModule
