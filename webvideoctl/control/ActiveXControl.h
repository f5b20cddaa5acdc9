// A small ActiveX control framework on the OLE control interfaces that a
// browser host uses: dispatch from the scripting table, one connection point
// for the events, in-place activation in a child window of the host,
// persistence through object-tag parameters or a stream, and safety for
// scripting and initialisation.
#pragma once

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include "ComModule.h"
#include "ConnectionPoint.h"
#include "Dispatcher.h"
#include "PropertyExchange.h"

// The identities a control class gives its framework.
struct ControlIdentity {
    // Names the class for GetUserClassID, for its type information and for the registry lookups of
    // verbs and user type.
    const CLSID* classId;
    // QueryInterface answers this id with the same pointer as IDispatch, and GetTypeInfo searches
    // the type library for it.
    const IID* dispatchId;
    // The one event interface, given to the connection point at construction and reported by
    // GetGUID as the default source.
    const IID* eventsId;
    const GUID* typeLibId;
    WORD typeLibMajor, typeLibMinor;
    // The single property page, both listed by GetPages and opened by the properties verb.
    const CLSID* propertyPageId;
    // OLEMISC flags, returned unchanged by GetMiscStatus whatever aspect is asked for.
    DWORD miscStatus;
};

// A concrete control derives from this class and implements DoPropExchange and CallMember;
// overriding WindowProc is optional. Every interface base brings its own IUnknown, so a conversion
// of the object to IUnknown has to go through a named base, and the code uses IDispatch for that.
class ActiveXControl : public IDispatch,
                       public IConnectionPointContainer,
                       public IProvideClassInfo2,
                       public IOleObject,
                       public IOleInPlaceObject,
                       public IOleInPlaceActiveObject,
                       public IOleControl,
                       public IViewObject2,
                       public IPersistPropertyBag,
                       public IPersistStreamInit,
                       public IObjectSafety,
                       public ISpecifyPropertyPages {
public:
    // The identity is kept by reference, not copied, so it must outlive the control; a temporary
    // would leave a dangling reference.
    explicit ActiveXControl(const ControlIdentity& identity);
    // Virtual because Release deletes the object through this class, and the derived destructor
    // has to run as well.
    virtual ~ActiveXControl();

    // The window class of control windows (registered by the module's start).
    static bool RegisterWindowClass();
    static void UnregisterWindowClass();

    // Null before a window is created and again once it is destroyed, for instance after
    // InPlaceDeactivate.
    HWND Window() const { return hwnd_; }
    // A control that no container hosts (a script host sets no client site)
    // makes a hidden top-level window of its extent's size for the work that
    // needs one. True when the control has a window.
    bool EnsureWindow();
    // Call this after changing a persistent property, so that IsDirty tells the host to save. A
    // successful Save that asks for it clears the flag.
    void SetModified() { dirty_ = true; }
    // Calls the event sinks unless the host froze events.
    void FireEvent(DISPID id, VARIANTARG* args, UINT count);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // One override fills the IUnknown slots of all interface bases, so references taken through
    // different interfaces share one count.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argError) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
    // Accepts only the events interface of the identity and returns a counted reference.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* out) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                     LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
    // IOleObject's form; IViewObject2 has one with more parameters that forwards here, so both
    // report the same stored size.
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) override;

    // IOleWindow (through IOleInPlaceObject and IOleInPlaceActiveObject)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* wnd) override;
    // IOleWindow is inherited twice, and this override, like GetWindow, serves both copies.
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    // Ends only the UI-active state and leaves the window in place; InPlaceDeactivate calls it as
    // its first step.
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
    // IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) override;
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override;
    // Calls must be paired, since each freeze adds one to a count that FireEvent checks.
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

    // IViewObject2
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                                   HDC drawDc, LPCRECTL bounds, LPCRECTL window,
                                   BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR), ULONG_PTR contArg) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                          HDC targetDc, LOGPALETTE** colors) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

    // IPersist, IPersistPropertyBag, IPersistStreamInit
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    // Load and Save each have a property bag and a stream form, told apart by their parameters;
    // both end in Exchange.
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override;
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;

    // IObjectSafety
    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

protected:
    // The control's persistent properties, in order.
    virtual void DoPropExchange(PropertyExchange& exchange) = 0;
    // Serves one member of the scripting table.
    virtual void CallMember(DispCall& call) = 0;
    // The control's window procedure; the default handling is DefWindowProc.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // The type library of the module (loaded from the module file).
    ITypeLib* TypeLib();

private:
    // Static because Windows calls it without an object; it finds the control through the window's
    // user data.
    static LRESULT CALLBACK StaticWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Needs a client site and returns E_UNEXPECTED without one. The verb decides only whether the
    // control also becomes UI active.
    HRESULT InPlaceActivate(LONG verb);
    HRESULT ShowPropertyPages(HWND parent);
    HRESULT Exchange(PropertyExchange& exchange);

    ComRefCount refs_;
    // Held by reference; see the lifetime condition on the constructor.
    const ControlIdentity& identity_;
    EventConnectionPoint events_;
    // Owned once loaded and released in the destructor.
    ITypeLib* typeLib_ = nullptr;
    // Holds a counted reference, and also tells a hosted control from an unhosted one in
    // EnsureWindow.
    IOleClientSite* clientSite_ = nullptr;
    // Counted as well, but held only from the first activation until deactivation.
    IOleInPlaceSite* inPlaceSite_ = nullptr;
    // Null until the first Advise.
    IOleAdviseHolder* adviseHolder_ = nullptr;
    IAdviseSink* viewSink_ = nullptr;
    DWORD viewAspects_ = 0, viewFlags_ = 0;
    // Written only by StaticWindowProc, on WM_NCCREATE and WM_NCDESTROY. Other code should destroy
    // the window and let that procedure clear the handle.
    HWND hwnd_ = nullptr;
    // Separate from hwnd_, because an unhosted control can have a window without being active in a
    // site.
    bool inPlaceActive_ = false;
    // True between OnUIActivate and OnUIDeactivate, so the site receives them in pairs.
    bool uiActive_ = false;
    bool dirty_ = false;
    bool initialised_ = false;
    // Number of freezes not yet thawed; events fire only at zero.
    LONG freezeCount_ = 0;
    // Not initialised here: the constructor fills in the default size.
    SIZEL extent_; // HIMETRIC
    // Starts with no option enabled and can only ever hold bits from kSafetyOptions.
    DWORD safety_ = 0;
};
