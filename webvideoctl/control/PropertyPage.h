// The control's one property page: a dialog with one static text.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

#include "ComModule.h"

// Holds one reference on the site and one on each stored object, which SetObjects replaces as a
// set and the destructor releases. The dialog handle doubles as the active flag: it is null before
// Activate and after Deactivate, and the methods that touch the window test it first. Null objects
// are skipped, so the list holds no null pointer.
class CWebVideoActiveXPropPage final : public ComObject<IPropertyPage> {
public:
    CWebVideoActiveXPropPage() : ComObject(IID_IPropertyPage) {}
    ~CWebVideoActiveXPropPage() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT cmd) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

private:
    void ReleaseObjects();

    IPropertyPageSite* site_ = nullptr;
    std::vector<IUnknown*> objects_;
    HWND dialog_ = nullptr;
};
