// Test-only stand-ins of what a browser gives a control: an in-place site in
// a window of its own, a property bag with the object tag's parameters and an
// event sink that records every call.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleidl.h>

#include <map>
#include <string>
#include <vector>

// One IUnknown implementation for the small objects below.
template <class Derived, class... Interfaces> class TestObject : public Interfaces... {
public:
    // Find returns a pointer already cast to the base that serves the interface, because a void
    // pointer cannot be adjusted afterwards. When it returns null, the caller's pointer is null
    // too and no reference is taken.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = static_cast<Derived*>(this)->Find(iid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the test's stack
    ULONG Refs() const { return refs_; }

private:
    // Starts at 1 for the test's own hold, so a count back at 1 shows that the control has let go
    // of the object.
    ULONG refs_ = 1;
};

// Offers one window and one fixed rectangle to the control and notes when it activates and
// deactivates. Requests a simple page would not serve, such as a container or a moniker, are
// refused, and out pointers are nulled first.
class TestSite final : public TestObject<TestSite, IOleClientSite, IOleInPlaceSite> {
public:
    TestSite(HWND window, RECT position) : window_(window), position_(position) {}
    void* Find(REFIID iid);

    // Set by the in-place calls and not reset, so they tell that a call came at some time, not the
    // present state.
    bool activated = false, deactivated = false;

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override
    {
        *m = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override
    {
        *c = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override
    {
        *w = window_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override
    {
        activated = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // There is no frame or document window to negotiate with. Position and clip are the same
    // rectangle, so nothing of the control is clipped, and the frame information is left unfilled.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO) override
    {
        *frame = nullptr;
        *doc = nullptr;
        *pos = *clip = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override
    {
        deactivated = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

private:
    HWND window_;
    RECT position_;
};

// Serves both directions: a test fills values before the control loads, or reads values and
// writtenTypes after it saved.
class TestPropertyBag final : public TestObject<TestPropertyBag, IPropertyBag> {
public:
    void* Find(REFIID iid);
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

    // Values as the page's text; written values converted to text.
    std::map<std::wstring, std::wstring> values;
    // The type each value had before its conversion to text, which the text alone would lose.
    std::map<std::wstring, VARTYPE> writtenTypes;
};

// The variants are raw, so copying a record shares its strings. Only the sink's list may clear
// them.
struct RecordedEvent {
    DISPID id;
    std::vector<VARIANT> args; // natural order
};

class TestEventSink final : public TestObject<TestEventSink, IDispatch> {
public:
    // The sink answers for this interface with its IDispatch pointer, since an event interface of
    // this kind is called through Invoke alone.
    explicit TestEventSink(const IID& events) : events_(events) {}
    ~TestEventSink();
    void* Find(REFIID iid);
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    std::vector<RecordedEvent> events;

private:
    IID events_;
};

// A top-level window for the site.
HWND CreateHostWindow(int width, int height);

// An argument or result that clears itself.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(long value) : Variant()
    {
        v.vt = VT_I4;
        v.lVal = value;
    }
    explicit Variant(const wchar_t* text) : Variant()
    {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
    }
    explicit Variant(bool flag) : Variant()
    {
        v.vt = VT_BOOL;
        // Automation's true is -1, not 1, so the flag cannot be stored directly.
        v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // VariantCopy duplicates a string, so each copy can clear its own. Argument lists held in
    // vectors rely on this.
    Variant(const Variant& o) : Variant() { VariantCopy(&v, const_cast<VARIANT*>(&o.v)); }
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// Calls a member of the control by id, arguments in their natural order.
HRESULT InvokeMember(IDispatch* control, DISPID id, const std::vector<Variant>& args, VARIANT* result,
                     WORD flags = DISPATCH_METHOD, UINT* argError = nullptr);
// The same by name, as a page's script does.
HRESULT InvokeByName(IDispatch* control, const wchar_t* name, const std::vector<Variant>& args, VARIANT* result);
