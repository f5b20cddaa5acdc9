// The in-process server: the module object with its start and end, the class
// factories and the four exported entry points.
#include <windows.h>
#include <olectl.h>

#include <mutex>
#include <new>

#include "ActiveXControl.h"
#include "ComModule.h"
#include "PropertyPage.h"
#include "Registration.h"
#include "PluginManager.h"
#include "WebVideoActiveXCtrl.h"
#include "WebVideoActiveXIds.h"

namespace {

// A static factory: every creation makes a new object.
template <class Object> class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) Object();
        if (!object)
            return E_OUTOFMEMORY;
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        ComModule::Lock(lock != FALSE);
        return S_OK;
    }
};

ClassFactory<CWebVideoActiveXCtrl> g_controlFactory;
ClassFactory<CWebVideoActiveXPropPage> g_pageFactory;

// The module object: what runs when the module is attached to and detached
// from a process. The streaming library is loaded from the install folder
// with the first object asked for and released once nothing of the module is
// in use: both would risk a deadlock under the loader's lock in DllMain.
class CWebVideoActiveXApp {
public:
    bool InitInstance()
    {
        if (!ActiveXControl::RegisterWindowClass())
            return false;
        RegisterPluginWindowClass();
        return true;
    }
    void ExitInstance()
    {
        UnregisterPluginWindowClass();
        ActiveXControl::UnregisterWindowClass();
    }

    void StartLibrary()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (libraryStarted_)
            return;
        libraryStarted_ = true;
        // Without the library the module still serves; streaming calls then
        // fail with last error 600.
        CPluginManager* manager = GetPluginManager();
        CTravenetDso& dso = manager->GetTravenetDso();
        if (dso.InitLib(manager->GetInstallDir().c_str()) != 0)
            OutputDebugStringA("Travenet InitLib failed!");
        dso.SetMessageHandler(PluginStreamMsgCallBack, nullptr);
        dso.SetFishMsgCallBack(PluginFishMsgCallBack);
        dso.SetDVRMessageCallBack(PluginStreamSnapMsgCb);
    }
    void EndLibrary()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!libraryStarted_)
            return;
        libraryStarted_ = false;
        GetPluginManager()->GetTravenetDso().FiniLib();
    }

private:
    std::mutex lock_;
    bool libraryStarted_ = false;
};

CWebVideoActiveXApp g_app;

// COM for the calling thread for the length of a registration step; the
// categories manager is a COM object.
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComApartment()
    {
        if (initialised_)
            CoUninitialize();
    }

private:
    bool initialised_;
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ComModule::SetInstance(instance);
        DisableThreadLibraryCalls(instance);
        return g_app.InitInstance() ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH)
        g_app.ExitInstance();
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID cls, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    g_app.StartLibrary();
    if (IsEqualCLSID(cls, CLSID_WebVideoActiveX))
        return g_controlFactory.QueryInterface(iid, out);
    if (IsEqualCLSID(cls, CLSID_WebVideoActiveXPropPage))
        return g_pageFactory.QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    if (!ComModule::CanUnload())
        return S_FALSE;
    g_app.EndLibrary();
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    ComApartment apartment;
    if (FAILED(RegisterModuleTypeLib()))
        return SELFREG_E_TYPELIB;
    if (!RegisterControlClass() || !RegisterPropertyPageClass())
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    ComApartment apartment;
    if (FAILED(UnregisterModuleTypeLib()))
        return SELFREG_E_TYPELIB;
    if (!UnregisterControlClass() || !UnregisterPropertyPageClass())
        return SELFREG_E_CLASS;
    return S_OK;
}
