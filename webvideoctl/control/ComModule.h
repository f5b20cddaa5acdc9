// Process-wide state of the in-process server: the module handle and the
// count of live objects and server locks that DllCanUnloadNow reports.
#pragma once

#include <windows.h>

#include <string>

namespace ComModule {

HINSTANCE Instance();
void SetInstance(HINSTANCE instance);
// Full path of the module file.
std::wstring FilePath();

void ObjectCreated();
void ObjectDestroyed();
void Lock(bool lock);
bool CanUnload();

}  // namespace ComModule

// Reference counting shared by the objects of this server; each live object
// keeps the module loaded.
class ComRefCount {
public:
    ComRefCount() { ComModule::ObjectCreated(); }
    ~ComRefCount() { ComModule::ObjectDestroyed(); }
    ULONG AddRef() { return InterlockedIncrement(&count_); }
    ULONG Release() { return InterlockedDecrement(&count_); }

private:
    LONG count_ = 1;
};
