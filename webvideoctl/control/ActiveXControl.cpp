/*
 * Implements the COM side of a windowed control, while a derived class supplies its members and
 * persistent properties. Script calls go from Invoke through the dispatch table to CallMember, and
 * events go back through one connection point. A container sets a client site and then activates
 * the control with DoVerb, which creates a child window or adopts the one EnsureWindow made
 * earlier. StaticWindowProc ties that window to the object and keeps hwnd_ current for the other
 * methods. Loading, saving and default values share one path through Exchange. RegisterWindowClass
 * has to run before a window can be created.
 */
#include "ActiveXControl.h"

namespace {

const wchar_t kWindowClass[] = L"WebVideoActiveXCtrlWindow";
// 640 x 480 pixels at 96 dots per inch, in HIMETRIC units.
constexpr LONG kDefaultWidth = 640 * 2540 / 96;
// Integer division truncates: 640 * 2540 / 96 gives 16933 and 480 * 2540 / 96 gives exactly 12700.
constexpr LONG kDefaultHeight = 480 * 2540 / 96;
// The complete set of option bits the control accepts; SetInterfaceSafetyOptions refuses a mask
// with a bit outside it.
constexpr DWORD kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

} // namespace

// Both places that create a window use this class name, so registration must come first. A class
// that is already registered counts as success, which makes a repeated call harmless.
bool ActiveXControl::RegisterWindowClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    // Without this style, Windows sends no double-click messages to the window.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = StaticWindowProc;
    wc.hInstance = ComModule::Instance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Windows refuses to unregister a class while a window of it still exists, so the controls'
// windows must be gone before this call.
void ActiveXControl::UnregisterWindowClass()
{
    UnregisterClassW(kWindowClass, ComModule::Instance());
}

// Extents start at the default size, so EnsureWindow has usable dimensions even if SetExtent is
// never called.
ActiveXControl::ActiveXControl(const ControlIdentity& identity) : identity_(identity), events_(this, *identity.eventsId)
{
    extent_.cx = kDefaultWidth;
    extent_.cy = kDefaultHeight;
}

ActiveXControl::~ActiveXControl()
{
    // The window goes first because its user data points at this object, and a later message would
    // reach freed memory. The derived part is already destroyed here, so messages sent during
    // destruction reach this class's WindowProc and not an override.
    if (hwnd_)
        DestroyWindow(hwnd_);
    events_.Clear();
    if (inPlaceSite_)
        inPlaceSite_->Release();
    if (clientSite_)
        clientSite_->Release();
    if (adviseHolder_)
        adviseHolder_->Release();
    if (viewSink_)
        viewSink_->Release();
    if (typeLib_)
        typeLib_->Release();
}

// Events raised while the host has frozen them are dropped, not queued for the thaw.
void ActiveXControl::FireEvent(DISPID id, VARIANTARG* args, UINT count)
{
    if (freezeCount_ > 0)
        return;
    AddRef(); // a sink may release the control while it is called
    events_.Fire(id, args, count);
    // This may be the last reference and delete the control, so no member may be touched after it.
    Release();
}

// Loads the library on first use and caches it. The returned pointer is borrowed: callers must not
// release it. After a failed load the member stays null, so the next call tries again.
ITypeLib* ActiveXControl::TypeLib()
{
    // REGKIND_NONE loads the library without writing to the registry.
    if (!typeLib_)
        LoadTypeLibEx(ComModule::FilePath().c_str(), REGKIND_NONE, &typeLib_);
    return typeLib_;
}

// ---- IUnknown ---------------------------------------------------------------

HRESULT ActiveXControl::QueryInterface(REFIID iid, void** out)
{
    // Each cast selects the base whose vtable matches the requested interface, since the bases lie
    // at different addresses in the object. IUnknown is answered through IDispatch every time,
    // because COM compares IUnknown pointers to decide whether two references mean the same
    // object.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, *identity_.dispatchId))
        *out = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IConnectionPointContainer))
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2))
        *out = static_cast<IProvideClassInfo2*>(this);
    else if (IsEqualIID(iid, IID_IOleObject))
        *out = static_cast<IOleObject*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject))
        *out = static_cast<IOleInPlaceObject*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject))
        *out = static_cast<IOleInPlaceActiveObject*>(this);
    else if (IsEqualIID(iid, IID_IOleControl))
        *out = static_cast<IOleControl*>(this);
    else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2))
        *out = static_cast<IViewObject2*>(this);
    else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistPropertyBag))
        *out = static_cast<IPersistPropertyBag*>(this);
    else if (IsEqualIID(iid, IID_IPersistStreamInit))
        *out = static_cast<IPersistStreamInit*>(this);
    else if (IsEqualIID(iid, IID_IObjectSafety))
        *out = static_cast<IObjectSafety*>(this);
    else if (IsEqualIID(iid, IID_ISpecifyPropertyPages))
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else
        return E_NOINTERFACE;
    // Reached only when an interface was found; the caller owns this reference.
    AddRef();
    return S_OK;
}

ULONG ActiveXControl::AddRef()
{
    return refs_.AddRef();
}

ULONG ActiveXControl::Release()
{
    // The count is kept in a local because the object no longer exists after the delete.
    ULONG n = refs_.Release();
    if (n == 0)
        delete this;
    return n;
}

// ---- IDispatch --------------------------------------------------------------

HRESULT ActiveXControl::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

// Only index 0 exists, matching the count of 1 from GetTypeInfoCount. The description is looked up
// in the type library by the dispatch interface's id.
HRESULT ActiveXControl::GetTypeInfo(UINT index, LCID, ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    ITypeLib* lib = TypeLib();
    return lib ? lib->GetTypeInfoOfGuid(*identity_.dispatchId, out) : TYPE_E_CANTLOADLIBRARY;
}

// Looks up only the first name. With names {member, argument}, ids[0] still receives the member's
// id, ids[1] becomes DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME because named
// arguments are not resolved.
HRESULT ActiveXControl::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    const DispatchEntry* entry = FindDispatchEntry(names[0]);
    ids[0] = entry ? entry->id : DISPID_UNKNOWN;
    // Arguments are positional only.
    for (UINT i = 1; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    return (entry && count == 1) ? S_OK : DISP_E_UNKNOWNNAME;
}

// Runs a call in fixed stages: find the table entry, let DispCall check the flags and arguments
// against it, run the derived class's member, then hand over the result. A failure in the first
// two stages returns before the member runs. The locale and the exception record are not used.
HRESULT ActiveXControl::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                               UINT* argError)
{
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const DispatchEntry* entry = FindDispatchEntry(id);
    if (!entry)
        return DISP_E_MEMBERNOTFOUND;
    DispCall call(*entry);
    HRESULT hr = call.Prepare(flags, params, argError);
    if (FAILED(hr))
        return hr;
    CallMember(call);
    call.WriteResult(result);
    return S_OK;
}

// ---- Connection points and class information --------------------------------

HRESULT ActiveXControl::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = new SingleConnectionPointEnum(&events_);
    return S_OK;
}

HRESULT ActiveXControl::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The events interface is the sole source of connections; a request for another id leaves the
    // output null.
    if (!IsEqualIID(iid, *identity_.eventsId))
        return CONNECT_E_NOCONNECTION;
    *out = &events_;
    events_.AddRef();
    return S_OK;
}

// Describes the whole class by its class id, whereas GetTypeInfo describes just the dispatch
// interface.
HRESULT ActiveXControl::GetClassInfo(ITypeInfo** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ITypeLib* lib = TypeLib();
    return lib ? lib->GetTypeInfoOfGuid(*identity_.classId, out) : TYPE_E_CANTLOADLIBRARY;
}

HRESULT ActiveXControl::GetGUID(DWORD kind, GUID* out)
{
    if (!out)
        return E_POINTER;
    // Only the default event interface can be asked for. A host uses this id to find the
    // connection point to subscribe to.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *out = GUID_NULL;
        return E_INVALIDARG;
    }
    *out = *identity_.eventsId;
    return S_OK;
}

// ---- IOleObject -------------------------------------------------------------

HRESULT ActiveXControl::SetClientSite(IOleClientSite* site)
{
    // The new site is referenced before the old one is released, so passing the current site again
    // cannot destroy it in between. Null detaches the control from its container.
    if (site)
        site->AddRef();
    if (clientSite_)
        clientSite_->Release();
    clientSite_ = site;
    return S_OK;
}

HRESULT ActiveXControl::GetClientSite(IOleClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = clientSite_;
    if (clientSite_)
        clientSite_->AddRef();
    return S_OK;
}

HRESULT ActiveXControl::SetHostNames(LPCOLESTR, LPCOLESTR)
{
    return S_OK;
}

// Takes the window down before the advisory sinks hear of the close. The save option is ignored,
// so a host that wants the state kept has to save it itself.
HRESULT ActiveXControl::Close(DWORD)
{
    InPlaceDeactivate();
    if (adviseHolder_)
        adviseHolder_->SendOnClose();
    return S_OK;
}

HRESULT ActiveXControl::SetMoniker(DWORD, IMoniker*)
{
    return E_NOTIMPL;
}

HRESULT ActiveXControl::GetMoniker(DWORD, DWORD, IMoniker** moniker)
{
    if (moniker)
        *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT ActiveXControl::InitFromData(IDataObject*, BOOL, DWORD)
{
    return E_NOTIMPL;
}

HRESULT ActiveXControl::GetClipboardData(DWORD, IDataObject** data)
{
    if (data)
        *data = nullptr;
    return E_NOTIMPL;
}

// The site argument is adopted only if no client site was set before; it never replaces an
// existing one.
HRESULT ActiveXControl::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT)
{
    if (!clientSite_ && site)
        SetClientSite(site);
    switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE: return InPlaceActivate(verb);
    case OLEIVERB_HIDE:
        if (hwnd_)
            ShowWindow(hwnd_, SW_HIDE);
        return S_OK;
    case OLEIVERB_PROPERTIES: return ShowPropertyPages(parent);
    // An unknown positive verb, say 5, gets OLEOBJ_S_INVALIDVERB, while an unhandled negative one
    // such as OLEIVERB_OPEN gets E_NOTIMPL.
    default: return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
    }
}

HRESULT ActiveXControl::EnumVerbs(IEnumOLEVERB** verbs)
{
    // The verbs come from the registry entries of the class, so they depend on how the control was
    // registered.
    return OleRegEnumVerbs(*identity_.classId, verbs);
}
HRESULT ActiveXControl::Update()
{
    return S_OK;
}
HRESULT ActiveXControl::IsUpToDate()
{
    return S_OK;
}

HRESULT ActiveXControl::GetUserClassID(CLSID* id)
{
    if (!id)
        return E_POINTER;
    *id = *identity_.classId;
    return S_OK;
}

HRESULT ActiveXControl::GetUserType(DWORD form, LPOLESTR* type)
{
    return OleRegGetUserType(*identity_.classId, form, type);
}

// Only records the size. An existing window keeps its dimensions until SetObjectRects moves it.
HRESULT ActiveXControl::SetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    extent_ = *size;
    return S_OK;
}

HRESULT ActiveXControl::GetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    *size = extent_;
    return S_OK;
}

HRESULT ActiveXControl::Advise(IAdviseSink* sink, DWORD* connection)
{
    // The holder is created with the first subscription; until then Unadvise and EnumAdvise have
    // nothing to work on and return an error.
    if (!adviseHolder_ && FAILED(CreateOleAdviseHolder(&adviseHolder_)))
        return E_OUTOFMEMORY;
    return adviseHolder_->Advise(sink, connection);
}

HRESULT ActiveXControl::Unadvise(DWORD connection)
{
    return adviseHolder_ ? adviseHolder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT ActiveXControl::EnumAdvise(IEnumSTATDATA** advise)
{
    if (!advise)
        return E_POINTER;
    *advise = nullptr;
    return adviseHolder_ ? adviseHolder_->EnumAdvise(advise) : E_FAIL;
}

HRESULT ActiveXControl::GetMiscStatus(DWORD, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = identity_.miscStatus;
    return S_OK;
}

HRESULT ActiveXControl::SetColorScheme(LOGPALETTE*)
{
    return E_NOTIMPL;
}

// ---- In-place activation ------------------------------------------------------

HRESULT ActiveXControl::InPlaceActivate(LONG verb)
{
    if (!clientSite_)
        return E_UNEXPECTED;
    // The in-place site is fetched once and kept until InPlaceDeactivate releases it.
    if (!inPlaceSite_ &&
        FAILED(clientSite_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlaceSite_))))
        return E_NOINTERFACE;
    if (!inPlaceActive_) {
        // Compared with S_OK and not tested with FAILED, because a site declines with S_FALSE,
        // which is a success code.
        if (inPlaceSite_->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        inPlaceSite_->OnInPlaceActivate();
        inPlaceActive_ = true;
    }
    // True if there is no window yet, or if the window is the parentless popup from EnsureWindow.
    // An already hosted child window skips this block, so repeated activation only shows it again.
    if (!hwnd_ || !GetParent(hwnd_)) {
        HWND parent = nullptr;
        IOleInPlaceFrame* frame = nullptr;
        IOleInPlaceUIWindow* document = nullptr;
        RECT pos = {}, clip = {};
        OLEINPLACEFRAMEINFO frameInfo = {};
        frameInfo.cb = sizeof frameInfo;
        inPlaceSite_->GetWindow(&parent);
        // Frame and document are released at once because only the rectangles are used. If the
        // call fails, pos stays zero and the window has no size until SetObjectRects supplies one.
        if (SUCCEEDED(inPlaceSite_->GetWindowContext(&frame, &document, &pos, &clip, &frameInfo))) {
            if (frame)
                frame->Release();
            if (document)
                document->Release();
        }
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        if (hwnd_) {
            // The window made before any container hosted the control moves into the site.
            SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
            // The style changed from popup to child before this call, the order Windows requires
            // when a top-level window becomes a child.
            SetParent(hwnd_, parent);
            MoveWindow(hwnd_, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top, TRUE);
        } else {
            // The return value is not needed: StaticWindowProc stores the handle in hwnd_ while
            // this call is still running, using the object pointer passed as the last argument.
            CreateWindowExW(0, kWindowClass, L"", style, pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top,
                            parent, nullptr, ComModule::Instance(), this);
        }
        if (!hwnd_) {
            // Activation was already announced to the site, so a failed window creation has to be
            // balanced by a deactivation.
            InPlaceDeactivate();
            return E_FAIL;
        }
    }
    ShowWindow(hwnd_, SW_SHOW);
    // The flag limits the notification and the focus change to the first UI activation;
    // UIDeactivate resets it.
    if (verb == OLEIVERB_UIACTIVATE && !uiActive_) {
        uiActive_ = true;
        inPlaceSite_->OnUIActivate();
        SetFocus(hwnd_);
    }
    return S_OK;
}

bool ActiveXControl::EnsureWindow()
{
    // With a client site the window belongs to in-place activation, so nothing is created here and
    // the answer is whether activation has already made one.
    if (hwnd_ || clientSite_)
        return hwnd_ != nullptr;
    HDC screen = GetDC(nullptr);
    // Converts HIMETRIC to pixels at the screen's resolution. MulDiv rounds to nearest: at 96 dots
    // per inch the default width 16933 gives 639.99, hence 640, where plain division would yield
    // 639.
    const int width = MulDiv(extent_.cx, GetDeviceCaps(screen, LOGPIXELSX), 2540);
    const int height = MulDiv(extent_.cy, GetDeviceCaps(screen, LOGPIXELSY), 2540);
    ReleaseDC(nullptr, screen);
    CreateWindowExW(0, kWindowClass, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, width, height, nullptr, nullptr,
                    ComModule::Instance(), this);
    return hwnd_ != nullptr;
}

HRESULT ActiveXControl::GetWindow(HWND* wnd)
{
    if (!wnd)
        return E_POINTER;
    *wnd = hwnd_;
    return hwnd_ ? S_OK : E_FAIL;
}

HRESULT ActiveXControl::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}

// Undoes activation in reverse: user interface first, then the window, then the notice to the
// site, and last the site reference. It can be called in any state, even when nothing is active,
// and also destroys a window made by EnsureWindow.
HRESULT ActiveXControl::InPlaceDeactivate()
{
    UIDeactivate();
    if (hwnd_)
        DestroyWindow(hwnd_);
    if (inPlaceActive_) {
        // Cleared before the site is called, so a nested call from the site does not send the
        // notice twice.
        inPlaceActive_ = false;
        if (inPlaceSite_)
            inPlaceSite_->OnInPlaceDeactivate();
    }
    if (inPlaceSite_) {
        inPlaceSite_->Release();
        inPlaceSite_ = nullptr;
    }
    return S_OK;
}

HRESULT ActiveXControl::UIDeactivate()
{
    if (uiActive_) {
        // As in InPlaceDeactivate, the flag falls before the callback to prevent a second notice.
        uiActive_ = false;
        if (inPlaceSite_)
            inPlaceSite_->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

HRESULT ActiveXControl::SetObjectRects(LPCRECT pos, LPCRECT)
{
    if (!pos)
        return E_POINTER;
    // Rectangles hold edges, so the size is a difference: left 10, top 20, right 330, bottom 260
    // gives a window of 320 x 240 at (10, 20). The clip rectangle is ignored.
    if (hwnd_)
        MoveWindow(hwnd_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
    return S_OK;
}

HRESULT ActiveXControl::ReactivateAndUndo()
{
    return INPLACE_E_NOTUNDOABLE;
}
HRESULT ActiveXControl::TranslateAccelerator(LPMSG)
{
    // S_FALSE tells the host that the key was not handled, so it goes on with its own translation.
    return S_FALSE;
}
HRESULT ActiveXControl::OnFrameWindowActivate(BOOL)
{
    return S_OK;
}
HRESULT ActiveXControl::OnDocWindowActivate(BOOL)
{
    return S_OK;
}
HRESULT ActiveXControl::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return S_OK;
}
HRESULT ActiveXControl::EnableModeless(BOOL)
{
    return S_OK;
}

LRESULT CALLBACK ActiveXControl::StaticWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE carries the object pointer given to CreateWindowExW. Storing it here, with the
    // handle, lets WindowProc use hwnd_ from this message on.
    if (msg == WM_NCCREATE) {
        auto* created = reinterpret_cast<ActiveXControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        created->hwnd_ = wnd;
    }
    auto* control = reinterpret_cast<ActiveXControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE, when no object is
    // attached yet.
    if (!control)
        return DefWindowProcW(wnd, msg, wParam, lParam);
    LRESULT result = control->WindowProc(msg, wParam, lParam);
    // This is the last message of a window. The handle is cleared only after WindowProc has run,
    // so the handler can still use it, and after DestroyWindow returns hwnd_ is already null.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        control->hwnd_ = nullptr;
    }
    return result;
}

LRESULT ActiveXControl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

// ---- IOleControl --------------------------------------------------------------

HRESULT ActiveXControl::GetControlInfo(CONTROLINFO* info)
{
    if (!info)
        return E_POINTER;
    info->cb = sizeof *info;
    // An empty accelerator table: the control asks the host for no mnemonics.
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

HRESULT ActiveXControl::OnMnemonic(MSG*)
{
    return E_NOTIMPL;
}
HRESULT ActiveXControl::OnAmbientPropertyChange(DISPID)
{
    return S_OK;
}

// Freezes nest: after two freezes, events resume with the second thaw. A surplus thaw is ignored,
// so the count cannot go negative.
HRESULT ActiveXControl::FreezeEvents(BOOL freeze)
{
    if (freeze)
        ++freezeCount_;
    else if (freezeCount_ > 0)
        --freezeCount_;
    return S_OK;
}

// ---- IViewObject2: the child windows paint, the control draws nothing ----------

HRESULT ActiveXControl::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECTL, LPCRECTL,
                             BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR)
{
    return aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
}

HRESULT ActiveXControl::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors)
{
    if (colors)
        *colors = nullptr;
    // S_FALSE with a null pointer means the control has no palette of its own to report.
    return S_FALSE;
}

HRESULT ActiveXControl::Freeze(DWORD, LONG, void*, DWORD*)
{
    return E_NOTIMPL;
}
HRESULT ActiveXControl::Unfreeze(DWORD)
{
    return E_NOTIMPL;
}

HRESULT ActiveXControl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink)
{
    // Same order as in SetClientSite: reference first, release second, so registering the same
    // sink again keeps it alive.
    if (sink)
        sink->AddRef();
    if (viewSink_)
        viewSink_->Release();
    viewSink_ = sink;
    viewAspects_ = aspects;
    viewFlags_ = flags;
    return S_OK;
}

HRESULT ActiveXControl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink)
{
    // Each output is optional. A sink that is returned carries its own reference, which the caller
    // must release.
    if (aspects)
        *aspects = viewAspects_;
    if (flags)
        *flags = viewFlags_;
    if (sink) {
        *sink = viewSink_;
        if (viewSink_)
            viewSink_->AddRef();
    }
    return S_OK;
}

HRESULT ActiveXControl::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size)
{
    return GetExtent(aspect, size);
}

// ---- Persistence ----------------------------------------------------------------

HRESULT ActiveXControl::Exchange(PropertyExchange& exchange)
{
    DoPropExchange(exchange);
    if (exchange.IsLoading())
        initialised_ = true;
    return exchange.Result();
}

HRESULT ActiveXControl::GetClassID(CLSID* id)
{
    return GetUserClassID(id);
}

HRESULT ActiveXControl::InitNew()
{
    // A new control takes its defaults through the same property list as a load.
    DefaultExchange defaults;
    return Exchange(defaults);
}

HRESULT ActiveXControl::Load(IPropertyBag* bag, IErrorLog* log)
{
    if (!bag)
        return E_POINTER;
    PropertyBagExchange exchange(bag, log, true);
    return Exchange(exchange);
}

HRESULT ActiveXControl::Save(IPropertyBag* bag, BOOL clearDirty, BOOL)
{
    if (!bag)
        return E_POINTER;
    PropertyBagExchange exchange(bag, nullptr, false);
    HRESULT hr = Exchange(exchange);
    // The modified flag survives a failed save, and also a successful one made as a copy with
    // clearDirty false.
    if (SUCCEEDED(hr) && clearDirty)
        dirty_ = false;
    return hr;
}

HRESULT ActiveXControl::IsDirty()
{
    // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK to learn whether there are
    // changes.
    return dirty_ ? S_OK : S_FALSE;
}

HRESULT ActiveXControl::Load(LPSTREAM stream)
{
    if (!stream)
        return E_POINTER;
    StreamExchange exchange(stream, true);
    return Exchange(exchange);
}

HRESULT ActiveXControl::Save(LPSTREAM stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    StreamExchange exchange(stream, false);
    HRESULT hr = Exchange(exchange);
    if (SUCCEEDED(hr) && clearDirty)
        dirty_ = false;
    return hr;
}

HRESULT ActiveXControl::GetSizeMax(ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

// ---- Safety and property pages ---------------------------------------------------

HRESULT ActiveXControl::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled)
{
    if (!supported || !enabled)
        return E_POINTER;
    IUnknown* unknown = nullptr;
    // The query only tests whether the control has this interface; its reference is dropped
    // straight away.
    if (FAILED(QueryInterface(iid, reinterpret_cast<void**>(&unknown)))) {
        *supported = *enabled = 0;
        return E_NOINTERFACE;
    }
    unknown->Release();
    *supported = kSafetyOptions;
    *enabled = safety_;
    return S_OK;
}

HRESULT ActiveXControl::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled)
{
    IUnknown* unknown = nullptr;
    if (FAILED(QueryInterface(iid, reinterpret_cast<void**>(&unknown))))
        return E_NOINTERFACE;
    unknown->Release();
    // One unsupported bit rejects the whole request and leaves the stored options as they were.
    if (mask & ~kSafetyOptions)
        return E_FAIL;
    // Only bits in the mask change. With 1 stored, mask 2 and enabled 2 give (1 & ~2) | 2 = 3;
    // mask 1 and enabled 0 then leave 2. One value serves all interfaces of the control.
    safety_ = (safety_ & ~mask) | (enabled & mask);
    return S_OK;
}

HRESULT ActiveXControl::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    // COM's task allocator is required because the caller frees the array with CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = *identity_.propertyPageId;
    return S_OK;
}

HRESULT ActiveXControl::ShowPropertyPages(HWND parent)
{
    // The frame takes an array of objects and an array of pages; each holds one entry here, so
    // addresses of locals suffice for the duration of the call.
    IUnknown* self = static_cast<IDispatch*>(this);
    CLSID page = *identity_.propertyPageId;
    return OleCreatePropertyFrame(parent, 0, 0, nullptr, 1, &self, 1, &page, LOCALE_USER_DEFAULT, 0, nullptr);
}
