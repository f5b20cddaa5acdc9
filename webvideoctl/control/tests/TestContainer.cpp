/*
 * Plays the host's side of the control's interfaces and drives the control the way a host does.
 * Each Find is the lookup behind the shared QueryInterface, the bag holds parameters as text both
 * ways, and the sink keeps its own copies of event arguments until its destructor clears them.
 * InvokeByName turns a name into an id and hands over to InvokeMember, which reverses the
 * arguments into the order IDispatch wants.
 */
#include "TestContainer.h"

void* TestSite::Find(REFIID iid)
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        return static_cast<IOleClientSite*>(this);
    if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
        return static_cast<IOleInPlaceSite*>(this);
    return nullptr;
}

void* TestPropertyBag::Find(REFIID iid)
{
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyBag)) ? static_cast<IPropertyBag*>(this)
                                                                                : nullptr;
}

HRESULT TestPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*)
{
    // The name is matched with its case. A missing one returns E_INVALIDARG and leaves the
    // caller's variant as it was.
    auto it = values.find(name);
    if (it == values.end())
        return E_INVALIDARG;
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(it->second.c_str());
    return S_OK;
}

HRESULT TestPropertyBag::Write(LPCOLESTR name, VARIANT* value)
{
    // Converting into a second variant leaves the original type readable for writtenTypes: a
    // VT_UI4 of 1 is kept as "1" plus VT_UI4.
    VARIANT text;
    VariantInit(&text);
    HRESULT hr = VariantChangeType(&text, value, 0, VT_BSTR);
    if (FAILED(hr))
        return hr;
    values[name] = text.bstrVal;
    writtenTypes[name] = value->vt;
    VariantClear(&text);
    return S_OK;
}

TestEventSink::~TestEventSink()
{
    for (RecordedEvent& e : events)
        for (VARIANT& v : e.args)
            VariantClear(&v);
}

void* TestEventSink::Find(REFIID iid)
{
    return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_))
               ? static_cast<IDispatch*>(this)
               : nullptr;
}

HRESULT TestEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    RecordedEvent e{id, {}};
    // rgvarg holds the last argument first, so counting down restores natural order.
    for (UINT i = params->cArgs; i-- > 0;) {
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &params->rgvarg[i]);
        e.args.push_back(copy);
    }
    // The vector takes over the copied strings; e must not clear them.
    events.push_back(e);
    return S_OK;
}

HWND CreateHostWindow(int width, int height)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ControlTestHost";
    // Fails harmlessly when the class already exists from an earlier test.
    RegisterClassW(&wc);
    return CreateWindowExW(0, L"ControlTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10,
                           width, height, nullptr, nullptr, wc.hInstance, nullptr);
}

HRESULT InvokeMember(IDispatch* control, DISPID id, const std::vector<Variant>& args, VARIANT* result, WORD flags,
                     UINT* argError)
{
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(it->v);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    // A property put must name its value argument DISPID_PROPERTYPUT.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    UINT error = 0;
    HRESULT hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &error);
    if (argError)
        *argError = error;
    return hr;
}

HRESULT InvokeByName(IDispatch* control, const wchar_t* name, const std::vector<Variant>& args, VARIANT* result)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return FAILED(hr) ? hr : InvokeMember(control, id, args, result);
}
