// Process-wide state of the in-process server: the module handle and the
// count of live objects and server locks that DllCanUnloadNow reports.
#pragma once

#include <windows.h>
#include <unknwn.h>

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

} // namespace ComModule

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

// IUnknown of a heap object that serves one interface; released with its
// last reference.
template <class Interface> class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG n = refs_.Release();
        if (n == 0)
            delete this;
        return n;
    }

private:
    ComRefCount refs_;
    const IID& iid_;
};
