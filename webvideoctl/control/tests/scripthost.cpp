// A page's host for a JScript file that sinks the control's events. The
// registered control is created by ProgID and activated in a window; the
// engine gets it as the item `ctl`, wrapped the way a browser wraps an object
// element: calls go through to the control, and each handler the script binds
// (`function ctl::Event(...)`) is connected to that event of the control. The
// item `host` lets the script print lines and make the streaming stand-in's
// messages arrive:
//   host.Echo(text)          prints a line
//   host.StreamMessage(code) queues a message of the play for the library's thread
//   host.Wheel(delta)        turns the wheel over the middle of the control
//   host.Pump()              waits until the library is idle, then handles this
//                            thread's messages (the events fire meanwhile)
//   host.Reset()             drops the stand-in's scripted results: plays get
//                            streams of their own
//   host.Drag("x0,y0,x1,y1") a left-button drag over the pane under (x0, y0)
//                            of the page, in the page's coordinates
// Usage: scripthost SCRIPT.js; a script error is printed and makes it exit with 1.
#include <windows.h>
#include <activscp.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "TestContainer.h"
#include "TravenetStub.h"

namespace {

// The handle the stand-in answers for every play.
const int32_t kPlayHandle = 4711;

// The length -1 makes the size include the terminating zero: "ab" gives 3, so the string is made 2
// long and the second call writes its zero over the string's own terminator. A failed conversion
// gives size 0 and an empty result.
std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

// Flushes after every line, so a reader on a pipe sees it at once and a later crash does not lose
// it.
void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The control's event sink: each event goes to the handler bound to it.
class EventRelay final : public TestObject<EventRelay, IDispatch> {
public:
    explicit EventRelay(const IID& events) : events_(events) {}
    ~EventRelay()
    {
        for (auto& bound : handlers_)
            bound.second->Release();
    }
    // The sink also answers to the event interface's own id, because a connection point may ask
    // for exactly that interface when it is advised. The same IDispatch pointer serves all three
    // ids.
    void* Find(REFIID iid)
    {
        return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_))
                   ? static_cast<IDispatch*>(this)
                   : nullptr;
    }
    // Keeps one handler per event; a second binding of the same event replaces the first.
    void Bind(DISPID event, IDispatch* handler)
    {
        // Taken before the old handler is released, so binding the same object twice cannot
        // destroy it in between.
        handler->AddRef();
        auto [it, added] = handlers_.emplace(event, handler);
        if (!added) {
            it->second->Release();
            it->second = handler;
        }
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // An event without a handler succeeds silently, so a script binds just the events it wants to
    // see.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* error, UINT* argError) override
    {
        auto bound = handlers_.find(id);
        if (bound == handlers_.end())
            return S_OK;
        // A script function is called through its default member, so the event's id is replaced by
        // DISPID_VALUE while the arguments pass through unchanged.
        return bound->second->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_METHOD, params, result, error, argError);
    }

private:
    IID events_;
    // Each stored pointer owns one reference, given back on replacement or in the destructor.
    std::map<DISPID, IDispatch*> handlers_;
};

// The control as the page's script sees it.
class ControlElement final : public TestObject<ControlElement, IDispatch, IBindEventHandler> {
public:
    // Takes no reference, so the caller must keep the control alive until Disconnect has run.
    explicit ControlElement(IDispatch* control) : control_(control) {}
    ~ControlElement() { Disconnect(); }
    void* Find(REFIID iid)
    {
        // Both base interfaces derive from IUnknown; answering through IDispatch each time gives
        // the object a single identity.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            return static_cast<IDispatch*>(this);
        if (IsEqualIID(iid, __uuidof(IBindEventHandler)))
            return static_cast<IBindEventHandler*>(this);
        return nullptr;
    }

    // Finds the control's events and connects the relay to them.
    HRESULT Connect()
    {
        // The class info names the default event interface, and the type library that holds the
        // class then supplies its description, which BindHandler needs to turn event names into
        // ids.
        IProvideClassInfo2* info = nullptr;
        HRESULT hr = control_->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info));
        if (FAILED(hr))
            return hr;
        ITypeInfo* coclass = nullptr;
        ITypeLib* library = nullptr;
        UINT index = 0;
        IID events = IID_NULL;
        // The chain stops at the first failure and leaves that code in hr. Pointers not reached
        // stay null, which is why the releases below test them.
        if (SUCCEEDED(hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events)) &&
            SUCCEEDED(hr = info->GetClassInfo(&coclass)) &&
            SUCCEEDED(hr = coclass->GetContainingTypeLib(&library, &index)))
            hr = library->GetTypeInfoOfGuid(events, &events_);
        if (library)
            library->Release();
        if (coclass)
            coclass->Release();
        info->Release();
        if (FAILED(hr))
            return hr;

        // From here on a failure leaves the relay and the type info in place; Disconnect, also run
        // by the destructor, frees them.
        relay_ = new EventRelay(events);
        IConnectionPointContainer* container = nullptr;
        hr = control_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (FAILED(hr))
            return hr;
        hr = container->FindConnectionPoint(events, &point_);
        container->Release();
        return FAILED(hr) ? hr : point_->Advise(relay_, &cookie_);
    }

    // Can be called more than once: every pointer is cleared after use, so the destructor finds
    // nothing left after an explicit call.
    void Disconnect()
    {
        // The control has to let go of the sink before the relay is deleted below, or a late event
        // would reach a dead object.
        if (point_) {
            point_->Unadvise(cookie_);
            point_->Release();
            point_ = nullptr;
        }
        if (events_) {
            events_->Release();
            events_ = nullptr;
        }
        delete relay_;
        relay_ = nullptr;
    }

    // IBindEventHandler: the script's handler of an event, by the event's name.
    HRESULT STDMETHODCALLTYPE BindHandler(LPCOLESTR event, IDispatch* handler) override
    {
        // Without a relay, before Connect or after Disconnect, there is nothing to bind to.
        if (!relay_)
            return E_UNEXPECTED;
        LPOLESTR names[] = {const_cast<LPOLESTR>(event)};
        MEMBERID id = MEMBERID_NIL;
        // The id found for the name is the one the control passes to the relay's Invoke, so it
        // serves as the key there. An unknown event name returns its error to the engine.
        HRESULT hr = events_->GetIDsOfNames(names, 1, &id);
        if (FAILED(hr))
            return hr;
        relay_->Bind(id, handler);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return control_->GetTypeInfoCount(n); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
    {
        return control_->GetTypeInfo(index, lcid, info);
    }
    // Ids come straight from the control, so Invoke can hand them back to it without translation.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return control_->GetIDsOfNames(iid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* error, UINT* argError) override
    {
        return control_->Invoke(id, iid, lcid, flags, params, result, error, argError);
    }

private:
    IDispatch* control_;
    ITypeInfo* events_ = nullptr; // the control's event interface
    EventRelay* relay_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

// The item `host`.
class HostItem final : public TestObject<HostItem, IDispatch> {
public:
    // Keeps a reference to the library and a plain window handle; both must outlive the item.
    HostItem(const TravenetStubControl& library, HWND window) : library_(library), window_(window) {}
    void* Find(REFIID iid)
    {
        return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) ? static_cast<IDispatch*>(this)
                                                                                 : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // Every id gets a defined value first, since a request with several names (a member and
        // its named arguments) is not resolved at all.
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        // An id is the member's position in kMembers plus one, so Echo is 1 and Drag is 6. Case is
        // ignored, so host.echo works too.
        for (DISPID id = 1; id <= DISPID(std::size(kMembers)); ++id)
            if (count == 1 && _wcsicmp(names[0], kMembers[id - 1].name) == 0)
                ids[0] = id;
        return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        if (id < 1 || id > DISPID(std::size(kMembers)))
            return DISP_E_MEMBERNOTFOUND;
        const Member& m = kMembers[id - 1];
        const UINT expected = m.argType == VT_EMPTY ? 0 : 1;
        // At most one argument is taken, so the reversed order of arguments in DISPPARAMS does not
        // matter below.
        if (params->cArgs != expected)
            return DISP_E_BADPARAMCOUNT;
        VARIANT arg;
        VariantInit(&arg);
        // Converts into a separate variant and leaves the script's value alone: Echo(12) arrives
        // as the string 12, and a number passed to Wheel as a 32-bit integer. The copy is cleared
        // after the call.
        if (expected == 1 && FAILED(VariantChangeType(&arg, &params->rgvarg[0], 0, m.argType)))
            return DISP_E_TYPEMISMATCH;
        const HRESULT hr = (this->*m.call)(arg);
        VariantClear(&arg);
        return hr;
    }

private:
    HRESULT Echo(const VARIANT& text)
    {
        PrintLine(Utf8(text.bstrVal));
        return S_OK;
    }
    HRESULT StreamMessage(const VARIANT& code)
    {
        // Addressed to the handle that main scripts as the result of Play. After host.Reset() new
        // plays no longer receive that scripted handle.
        library_.FireMessage(kPlayHandle, code.lVal);
        return S_OK;
    }
    HRESULT Reset(const VARIANT&)
    {
        library_.Reset();
        return S_OK;
    }
    HRESULT Drag(const VARIANT& text)
    {
        POINT from, to;
        // All four numbers must be present, as in "10,20,110,80"; fewer fail before a message is
        // sent.
        if (std::swscanf(text.bstrVal, L"%ld,%ld,%ld,%ld", &from.x, &from.y, &to.x, &to.y) != 4)
            return E_INVALIDARG;
        // Looked up while the start point is still in the page's coordinates; the mapping below
        // overwrites it.
        HWND pane = PaneAt(from);
        if (!pane)
            return E_FAIL;
        MapWindowPoints(window_, pane, &from, 1);
        // The end is relative to the starting pane even when it lies outside. To the left or above
        // it becomes negative, which survives in the 16-bit halves of the message parameter.
        MapWindowPoints(window_, pane, &to, 1);
        // Sent rather than posted, so the pane has handled each step before the next one and the
        // whole drag before the script goes on.
        SendMessageW(pane, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
        SendMessageW(pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
        SendMessageW(pane, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
        SendMessageW(pane, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
        return S_OK;
    }
    // The innermost plug-in window (the pane) under a point of the page.
    HWND PaneAt(POINT point) const
    {
        // Walks down from the host window and remembers the latest match, so a pane inside the
        // plug-in's main window wins over that main window.
        HWND found = nullptr;
        for (HWND at = window_; at;) {
            wchar_t name[64] = {};
            GetClassNameW(at, name, 64);
            if (wcscmp(name, L"npKyvaPluginWindow") == 0)
                found = at;
            // Mapped afresh from the page's point at each level, because the child lookup expects
            // coordinates of the window it searches.
            POINT local = point;
            MapWindowPoints(window_, at, &local, 1);
            HWND child = ChildWindowFromPointEx(at, local, CWP_SKIPINVISIBLE);
            // The lookup returns the window itself when no child lies under the point; that ends
            // the walk, as does null.
            at = child == at ? nullptr : child;
        }
        return found;
    }
    HRESULT Pump(const VARIANT&)
    {
        // Waiting comes first, so that what the library's thread posts while it works is already
        // queued when the loop below empties the queue.
        if (library_.WaitIdle(0, 10000) != 0)
            return E_FAIL;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        return S_OK;
    }

    // A wheel turn by `delta` over the window under the middle of the host window.
    HRESULT Wheel(const VARIANT& delta)
    {
        RECT client;
        GetClientRect(window_, &client);
        // For a client area of 400 by 300 this starts at (200, 150); the loop then carries the
        // point into each child's coordinates as it descends.
        POINT point = {client.right / 2, client.bottom / 2};
        HWND target = window_;
        for (;;) {
            HWND child = ChildWindowFromPointEx(target, point, CWP_SKIPINVISIBLE);
            if (!child || child == target)
                break;
            MapWindowPoints(target, child, &point, 1);
            target = child;
        }
        // A wheel message carries screen coordinates, unlike the button messages in Drag.
        ClientToScreen(target, &point);
        // The turn travels in the high word: -120 becomes 0xFF88 and reads back as -120 when taken
        // as a signed 16-bit value.
        SendMessageW(target, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(delta.lVal)), MAKELPARAM(point.x, point.y));
        return S_OK;
    }

    // The members by id, 1-based.
    struct Member {
        const wchar_t* name;
        VARTYPE argType; // of the one argument; VT_EMPTY: none
        HRESULT (HostItem::*call)(const VARIANT&);
    };
    // GetIDsOfNames and Invoke both work from this table, so a new member needs just its method
    // and an entry here.
    static inline const Member kMembers[] = {
        {L"Echo", VT_BSTR, &HostItem::Echo},    {L"StreamMessage", VT_I4, &HostItem::StreamMessage},
        {L"Pump", VT_EMPTY, &HostItem::Pump},   {L"Wheel", VT_I4, &HostItem::Wheel},
        {L"Reset", VT_EMPTY, &HostItem::Reset}, {L"Drag", VT_BSTR, &HostItem::Drag},
    };

    const TravenetStubControl& library_;
    HWND window_;
};

// The engine's link to this program: it hands out the named items and records script errors.
class ScriptSite final : public TestObject<ScriptSite, IActiveScriptSite> {
public:
    void* Find(REFIID iid)
    {
        return (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IActiveScriptSite))
                   ? static_cast<IActiveScriptSite*>(this)
                   : nullptr;
    }

    struct Item {
        // Not owned by the map; GetItemInfo adds a reference for each pointer it hands to the
        // engine.
        IUnknown* object;
        DWORD flags; // SCRIPTITEM_*
    };
    // Must be filled before RunScript, which registers these names with the engine.
    std::map<std::wstring, Item> items;
    // Lets main tell a script error, already printed, from an engine that could not run.
    bool failed = false;

    HRESULT STDMETHODCALLTYPE GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override
    {
        // The engine reads the items' members through IDispatch.
        if (mask & SCRIPTINFO_ITYPEINFO)
            *info = nullptr;
        // Cleared before the lookup, so an unknown name does not leave the caller with a stray
        // pointer.
        if (mask & SCRIPTINFO_IUNKNOWN)
            *item = nullptr;
        auto found = items.find(name);
        if (found == items.end())
            return TYPE_E_ELEMENTNOTFOUND;
        if (mask & SCRIPTINFO_IUNKNOWN) {
            *item = found->second.object;
            (*item)->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override
    {
        EXCEPINFO info = {};
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetExceptionInfo(&info);
        error->GetSourcePosition(&context, &line, &column);
        std::ostringstream text;
        // The engine counts lines from zero, so one is added to match an editor.
        text << "script error " << std::hex << static_cast<unsigned long>(info.scode) << std::dec << " at line "
             << line + 1 << ": " << (info.bstrDescription ? Utf8(info.bstrDescription) : "");
        PrintLine(text.str());
        // The receiver of the exception info owns its strings, so they are freed once the text is
        // printed. SysFreeString accepts null.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        failed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }
};

int Fail(const char* step)
{
    std::printf("failed: %s\n", step);
    return 1;
}

bool ReadScript(const char* path, std::wstring& code)
{
    // Read as binary so that the bytes reach the UTF-8 conversion unchanged.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // Catches a file that could not be opened. An empty one passes and gives empty code.
    if (!file)
        return false;
    const std::string bytes = text.str();
    // The byte count is explicit, so no terminating zero is counted; the first call measures and
    // the second fills.
    code.assign(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &code[0], int(code.size()));
    return true;
}

// Runs the script with the site's items to its end; false when the engine or
// the script failed.
bool RunScript(const std::wstring& code, ScriptSite& site)
{
    CLSID language;
    IActiveScript* engine = nullptr;
    if (FAILED(CLSIDFromProgID(L"JScript", &language)) ||
        FAILED(CoCreateInstance(language, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&engine))))
        return false;
    IActiveScriptParse* parser = nullptr;
    // The engine needs its site and the parser its initialisation before items are added or text
    // is parsed. Any failure skips the later steps through ran but still reaches the cleanup.
    bool ran = SUCCEEDED(engine->QueryInterface(__uuidof(IActiveScriptParse), reinterpret_cast<void**>(&parser))) &&
               SUCCEEDED(engine->SetScriptSite(&site)) && SUCCEEDED(parser->InitNew());
    for (const auto& item : site.items)
        ran = ran && SUCCEEDED(engine->AddNamedItem(item.first.c_str(), item.second.flags));
    EXCEPINFO error = {};
    // Connecting binds the script's handlers, then runs its code.
    ran = ran &&
          SUCCEEDED(parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE,
                                            nullptr, &error)) &&
          SUCCEEDED(engine->SetScriptState(SCRIPTSTATE_CONNECTED));
    // Closing makes the engine drop the site and the items, which belong to the caller, before its
    // own last reference goes.
    engine->Close();
    if (parser)
        parser->Release();
    engine->Release();
    // Both count: an error reported to the site fails the run even if each engine call succeeded.
    return ran && !site.failed;
}

} // namespace

int main(int argc, char** argv)
{
    std::wstring code;
    if (argc != 2 || !ReadScript(argv[1], code))
        return Fail("usage: scripthost SCRIPT.js");
    if (FAILED(OleInitialize(nullptr)))
        return Fail("OleInitialize");
    HWND window = CreateHostWindow(400, 300);
    CLSID clsid;
    IDispatch* control = nullptr;
    if (FAILED(CLSIDFromProgID(L"WebVideoActiveX.webvideoctlCtrl.1", &clsid)) ||
        FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control))))
        return Fail("create");
    IOleObject* object = nullptr;
    RECT position = {0, 0, 400, 300};
    TestSite site(window, position);
    // The site has to be set before activation, during which the control asks it for its window
    // and position.
    if (FAILED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) ||
        FAILED(object->SetClientSite(&site)) ||
        FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, window, &position)))
        return Fail("activate");
    TravenetStubControl library;
    if (!library.Load())
        return Fail("streaming library");
    // Set before the script runs, so that its plays get the handle StreamMessage uses.
    library.SetResult("Play", kPlayHandle);

    ControlElement element(control);
    // Has to come before the script, since BindHandler refuses handlers until the relay exists.
    if (FAILED(element.Connect()))
        return Fail("events");
    HostItem host(library, window);
    ScriptSite scriptSite;
    // SCRIPTITEM_ISSOURCE marks ctl as a source of events, which the ctl:: handlers rely on; host
    // has none. The cast picks one of the element's two IUnknown bases.
    scriptSite.items = {{L"ctl", {static_cast<IDispatch*>(&element), SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE}},
                        {L"host", {&host, SCRIPTITEM_ISVISIBLE}}};
    const bool ran = RunScript(code, scriptSite);
    // Prints the reason without returning, so the cleanup below still runs.
    if (!ran && !scriptSite.failed)
        Fail("script engine");

    // Comes before Close, so events fired while the control shuts down do not reach handlers of
    // the closed engine.
    element.Disconnect();
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
    control->Release();
    DestroyWindow(window);
    OleUninitialize();
    return ran ? 0 : 1;
}
