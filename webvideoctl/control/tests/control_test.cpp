// The registered control driven as a page's host drives it: creation by class
// id and ProgID, dispatch by name, the type library against the scripting
// table, events through a sink, persistence and the in-place window.
#include <gtest/gtest.h>

#include <windows.h>
#include <dlgs.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Dispatcher.h"
#include "EventTable.h"
#include "TestContainer.h"
#include "TravenetStub.h"
#include "WebVideoActiveXIds.h"

namespace {

// Owns the one reference its pointer carries and releases it on reset or destruction. Copying is
// disabled because two owners would release the same reference twice.
template <class T> struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    void reset()
    {
        if (p)
            p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    // Releases what is held before handing out the address, so one pointer can receive results
    // repeatedly, as `listed` does when the connection points are enumerated.
    T** out()
    {
        reset();
        return &p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
};

// Returns a pair of all-one values for a null or unreadable cursor, which no expected hot spot
// equals. GetIconInfo creates bitmaps that the caller owns, and a monochrome cursor has no colour
// bitmap.
std::pair<DWORD, DWORD> HotSpot(HCURSOR cursor)
{
    ICONINFO info = {};
    if (!cursor || !GetIconInfo(cursor, &info))
        return {~0u, ~0u};
    DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    return {info.xHotspot, info.yHotspot};
}

// A GUID in braces takes 38 characters plus the terminator, so 40 are enough. The text is plain
// ASCII, so narrowing each character loses nothing.
std::string GuidString(const GUID& id)
{
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return std::string(text, text + wcslen(text));
}

// Answers each dialog box this process shows, however long it takes to show,
// until it goes out of scope: `answer` gets the box.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<void(HWND)> answer) : m_answer(std::move(answer)), m_thread([this] { Run(); })
    {}
    // Waits for the polling thread before the members it uses are destroyed. The wait lasts for
    // the rest of one round, including a running answer.
    ~DialogAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    int Answered() const { return m_answered; }

private:
    // EnumWindows callback that stops at the first match by returning FALSE. A match is visible,
    // belongs to this process and has the class #32770, which Windows gives its standard dialog
    // boxes. Without a match the caller's handle stays null.
    static BOOL CALLBACK FindOwnDialog(HWND wnd, LPARAM found)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(wnd, &process);
        char name[16] = {};
        GetClassNameA(wnd, name, sizeof name);
        if (process != GetCurrentProcessId() || !IsWindowVisible(wnd) || std::string(name) != "#32770")
            return TRUE;
        *reinterpret_cast<HWND*>(found) = wnd;
        return FALSE;
    }
    void Run()
    {
        HWND answered = nullptr;
        while (!m_stop) {
            HWND dialog = nullptr;
            EnumWindows(FindOwnDialog, reinterpret_cast<LPARAM>(&dialog));
            // Remembering the last handle keeps a box that is still closing at the next round from
            // being answered twice.
            if (dialog && dialog != answered) {
                answered = dialog;
                // Counted before the answer runs: the answer may close the box and let the test
                // thread read Answered() at once.
                ++m_answered;
                m_answer(dialog);
            }
            Sleep(20);
        }
    }

    std::function<void(HWND)> m_answer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    // Declared last because members are built in this order and the thread reads the ones above as
    // soon as it starts.
    std::thread m_thread;
};

// Posts the click of the Cancel button instead of sending it, so the polling thread does not wait
// for the thread that runs the dialog.
void CancelDialog(HWND dialog)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// Gives each test a fresh control made from its registered class id, held only through IDispatch
// as a script would hold it. The control has no site or window yet; ActiveControlTest adds those.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(
            CoCreateInstance(CLSID_WebVideoActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, dispatch.outVoid()),
            S_OK);
    }
    void TearDown() override
    {
        // The control has to go before OLE shuts down. Left to the member's destructor, the
        // release would come after OleUninitialize.
        dispatch.reset();
        OleUninitialize();
    }

    // Returns the id the control wrote even when the lookup failed, so that tests can check for
    // DISPID_UNKNOWN. A caller that needs the outcome passes hr.
    DISPID Id(const wchar_t* name, HRESULT* hr = nullptr)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        HRESULT r = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (hr)
            *hr = r;
        return id;
    }

    HRESULT Call(DISPID id, std::vector<Variant> args, VARIANT* result, WORD flags = DISPATCH_METHOD,
                 UINT* argError = nullptr)
    {
        return InvokeMember(dispatch.p, id, args, result, flags, argError);
    }

    HRESULT CallByName(const wchar_t* name, std::vector<Variant> args, VARIANT* result)
    {
        return InvokeByName(dispatch.p, name, args, result);
    }

    // Reads the selected window back through a property get and checks that it comes as a 32-bit
    // number, whatever type was put.
    long SelWnd()
    {
        Variant r;
        EXPECT_EQ(Call(WVC_ID_m_iSelWnd, {}, &r.v, DISPATCH_PROPERTYGET), S_OK);
        EXPECT_EQ(r.v.vt, VT_I4);
        return r.v.lVal;
    }

    ComPtr<IDispatch> dispatch;
};

// Looks up the class by its ProgID, creates a second control beside the fixture's, and asks the
// first for the interfaces a host uses. A missing interface is reported by its GUID.
TEST_F(ControlTest, CreatedByClassIdAndProgId)
{
    CLSID fromProgId;
    ASSERT_EQ(CLSIDFromProgID(kControlProgId, &fromProgId), S_OK);
    EXPECT_TRUE(IsEqualCLSID(fromProgId, CLSID_WebVideoActiveX));
    ComPtr<IUnknown> second;
    EXPECT_EQ(CoCreateInstance(fromProgId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, second.outVoid()), S_OK);

    const IID* interfaces[] = {
        &IID_IOleObject,         &IID_IOleInPlaceObject,     &IID_IOleInPlaceActiveObject,   &IID_IOleControl,
        &IID_IViewObject2,       &IID_IPersistPropertyBag,   &IID_IPersistStreamInit,        &IID_IObjectSafety,
        &IID_IProvideClassInfo2, &IID_ISpecifyPropertyPages, &IID_IConnectionPointContainer, &DIID__DWebVideoActiveX};
    for (const IID* iid : interfaces) {
        ComPtr<IUnknown> i;
        EXPECT_EQ(dispatch->QueryInterface(*iid, i.outVoid()), S_OK) << GuidString(*iid);
    }

    ComPtr<IOleObject> object;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
    DWORD misc = 0;
    EXPECT_EQ(object->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // Spelled as a number, so this check does not follow an edit of kControlMiscStatus.
    EXPECT_EQ(misc, 0x20191u);
}

// Three spellings of one name must give one id. VKB_Pasue and VKB_Pause are two separate members
// with ids 29 and 62, so neither spelling may be merged into the other.
TEST_F(ControlTest, NamesWithoutRegardToCase)
{
    const struct {
        const wchar_t* name;
        DISPID id;
    } cases[] = {
        {L"VKB_GetLastError", 61},
        {L"vkb_getlasterror", 61},
        {L"VKB_GETLASTERROR", 61},
        {L"m_iSelWnd", 1},
        {L"Repaint", 92},
        {L"VKB_Pasue", 29},
        {L"VKB_Pause", 62},
        {L"AboutBox", -552},
        {L"GetProtectModeWithoutAdmin", DISPID_UNKNOWN},
        {L"VKB_GetDownloadPos", DISPID_UNKNOWN},
        {L"", DISPID_UNKNOWN},
    };
    for (const auto& c : cases) {
        HRESULT hr;
        DISPID id = Id(c.name, &hr);
        EXPECT_EQ(id, c.id) << std::wstring(c.name).size();
        // The cast gives both branches of the conditional the same type.
        EXPECT_EQ(hr, c.id == DISPID_UNKNOWN ? HRESULT(DISP_E_UNKNOWNNAME) : S_OK);
    }
    Variant r;
    // An id without a member fails in Invoke with a different code from an unknown name in
    // GetIDsOfNames. Ids 167 and 0 are checked to have no member.
    EXPECT_EQ(Call(167, {}, &r.v), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(0, {}, &r.v), DISP_E_MEMBERNOTFOUND);
}

// Puts values of several types and reads back what was stored. The index is held within 0 to 15:
// 20 becomes 15 and -3 becomes 0, while the text " 12 " is read as 12 despite its blanks.
TEST_F(ControlTest, PropertyCoercedAndClamped)
{
    const struct {
        Variant value;
        long stored;
    } cases[] = {
        {Variant(7L), 7}, {Variant(L"9"), 9}, {Variant(20L), 15}, {Variant(-3L), 0}, {Variant(L" 12 "), 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(WVC_ID_m_iSelWnd, {c.value}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
        EXPECT_EQ(SelWnd(), c.stored);
    }
    // Starts at a value the call cannot produce for one argument, so a 0 afterwards proves that
    // the index was written.
    UINT argError = 99;
    EXPECT_EQ(Call(WVC_ID_m_iSelWnd, {Variant(L"abc")}, nullptr, DISPATCH_PROPERTYPUT, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    // The refused put must leave the value from the last table row in place.
    EXPECT_EQ(SelWnd(), 12);
    ComPtr<IPersistStreamInit> persist;
    ASSERT_EQ(dispatch->QueryInterface(IID_IPersistStreamInit, persist.outVoid()), S_OK);
    // S_OK from IsDirty means there are changes to save, which the successful puts above must have
    // caused.
    EXPECT_EQ(persist->IsDirty(), S_OK);
}

// Covers what happens between a script's arguments and a member: coercion to the declared types, a
// wrong count, and an argument that cannot be converted.
TEST_F(ControlTest, MethodArgumentsAndResults)
{
    Variant text;
    // Numbers and truth values are coerced to the entry's texts.
    ASSERT_EQ(CallByName(L"GetFileVersion", {Variant(5L), Variant(true)}, &text.v), S_OK);
    EXPECT_EQ(text.v.vt, VT_BSTR);
    // The member still answers with a text, an empty one, when the coerced arguments name nothing
    // it can read a version from.
    EXPECT_EQ(SysStringLen(text.v.bstrVal), 0u);

    Variant r;
    // The member takes two texts, so one argument must be refused before the member runs.
    EXPECT_EQ(CallByName(L"GetFileVersion", {Variant(L"a")}, &r.v), DISP_E_BADPARAMCOUNT);
    UINT argError = 99;
    EXPECT_EQ(Call(WVC_ID_StartRealPlay, {Variant(1L), Variant(L"x")}, &r.v, DISPATCH_METHOD, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u); // the last argument comes first

    Variant error;
    ASSERT_EQ(CallByName(L"vkb_getlasterror", {}, &error.v), S_OK);
    EXPECT_EQ(error.v.vt, VT_I4);

    Variant protect;
    ASSERT_EQ(CallByName(L"VKB_GetProtectModeWithoutAdmin", {}, &protect.v), S_OK);
    EXPECT_EQ(protect.v.vt, VT_I4);
    // The answer depends on the machine and account running the test, so only its range is
    // checked.
    EXPECT_TRUE(protect.v.lVal == 0 || protect.v.lVal == 1);
}

// Sends documents to VKB_SetSpecialInfo and checks the result and, for some rows, the last error.
// An empty text and a document cut off inside its root tag both give error 22.
TEST_F(ControlTest, SpecialInformationThroughTheManager)
{
// Joins wide literals at compile time, so the body must itself be a wide literal.
#define INFO(body) L"<?xml version=\"1.0\"?><Information>" body L"</Information>"
    const struct {
        const wchar_t* document;
        long type, result, lastError;
    } cases[] = {
        {INFO(L"<PlayWndType>2</PlayWndType>"), 0, 0, 0},
        {INFO(L""), 1, -1, 0},
        {L"", 0, -1, 22},
        {L"<?xml version=\"1.0\"?><Information", 0, -1, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.document).size());
        Variant r, error;
        ASSERT_EQ(CallByName(L"VKB_SetSpecialInfo", {Variant(c.document), Variant(c.type)}, &r.v), S_OK);
        EXPECT_EQ(r.v.lVal, c.result);
        // A lastError of 0 means the row does not check the code. The second row, for instance,
        // fails with -1 but leaves its error unexamined.
        if (c.lastError) {
            ASSERT_EQ(CallByName(L"VKB_GetLastError", {}, &error.v), S_OK);
            EXPECT_EQ(error.v.lVal, c.lastError);
        }
    }
    Variant version, other;
    ASSERT_EQ(CallByName(L"VKB_GetSpecialInfo", {Variant(0L)}, &version.v), S_OK);
    // The whole document is compared, so a change in its prolog or element order fails here too.
    // Its version equals WVC_VERSION_NUMBERS in resource.h.
    EXPECT_EQ(std::wstring(version.v.bstrVal),
              L"<?xml version=\"1.0\" encoding=\"utf-8\"?><Information><PluginVersion><Version>1.0.0.1</Version>"
              L"</PluginVersion></Information>");
    // An information type without a document gives an empty text, and the call itself still
    // succeeds.
    ASSERT_EQ(CallByName(L"VKB_GetSpecialInfo", {Variant(1L)}, &other.v), S_OK);
    EXPECT_EQ(SysStringLen(other.v.bstrVal), 0u);
#undef INFO
}

// An empty document must make each drawing setter return -1 and leave error 5. VKB_SetImgZoomInfo
// takes a number ahead of its document, hence the argument list in each row.
TEST_F(ControlTest, DrawingSettersRefuseAMissingDocument)
{
    const struct {
        const wchar_t* name;
        std::vector<Variant> args;
    } cases[] = {
        {L"VKB_SetTextOverlay", {Variant(L"")}},
        {L"VKB_SetSnapLineInfo", {Variant(L"")}},
        {L"VKB_SetSnapPolygonInfo", {Variant(L"")}},
        {L"VKB_ClearTargetPolygon", {Variant(L"")}},
        {L"VKB_SetImgZoomInfo", {Variant(0L), Variant(L"")}},
    };
    for (const auto& c : cases) {
        Variant other, r, error;
        // Plants a different error first. Finding 5 afterwards then shows that the setter wrote
        // it, and that it is not left over from the previous row.
        ASSERT_EQ(CallByName(L"VKB_SetSpecialInfo", {Variant(L""), Variant(0L)}, &other.v), S_OK); // error 22
        ASSERT_EQ(CallByName(c.name, c.args, &r.v), S_OK);
        EXPECT_EQ(r.v.lVal, -1) << std::wstring(c.name).size();
        ASSERT_EQ(CallByName(L"VKB_GetLastError", {}, &error.v), S_OK);
        EXPECT_EQ(error.v.lVal, 5) << std::wstring(c.name).size();
    }
}

// Default arguments of the typelib's types for a call of every member.
std::vector<Variant> DefaultArguments(const FUNCDESC* f)
{
    std::vector<Variant> args;
    for (SHORT i = 0; i < f->cParams; ++i) {
        VARTYPE vt = f->lprgelemdescParam[i].tdesc.vt;
        // Types other than text and truth value get a number. The caller has compared the
        // parameter count with the scripting table before these arguments are used.
        args.push_back(vt == VT_BSTR ? Variant(L"") : vt == VT_BOOL ? Variant(false) : Variant(0L));
    }
    return args;
}

// Translates a type letter of the scripting or event table to its automation type. L and P are
// both 32-bit numbers, P marking a property; a letter outside the list counts as no value, which
// is how void results are compared.
VARTYPE TableType(char code)
{
    switch (code) {
    case 'L':
    case 'P': return VT_I4;
    case 'S': return VT_BSTR;
    case 'B': return VT_BOOL;
    default: return VT_VOID;
    }
}

// Returns an empty text when the type library has no name for the id. The string is allocated for
// the caller, so it is copied and freed; SysFreeString accepts null.
std::wstring Name(ITypeInfo* info, MEMBERID id)
{
    BSTR name = nullptr;
    info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
    std::wstring out = name ? name : L"";
    SysFreeString(name);
    return out;
}

// Compares the registered type library with the scripting table in both directions. Each library
// member must be found in the table with equal name and types, and the final count must equal the
// table's, so a member missing on either side fails. Each method except the About box is also
// called.
TEST_F(ControlTest, TypeLibraryDescribesTheScriptingTable)
{
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadRegTypeLib(LIBID_WebVideoActiveXLib, 1, 0, 0x409, lib.out()), S_OK);
    // The three descriptions are the scripting interface, the event interface and the class
    // itself, each fetched by its GUID below.
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__DWebVideoActiveX, info.out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FHIDDEN);
    // Copied out because the attributes are invalid once ReleaseTypeAttr has run, and the loops
    // need the counts afterwards.
    const WORD funcs = attr->cFuncs, vars = attr->cVars;
    info->ReleaseTypeAttr(attr);
    // The type library may list IDispatch's own seven methods ahead of the table.
    size_t members = 0;
    // VKB_UploadFile without a file name lets the user pick one.
    DialogAnswerer picker(CancelDialog);
    // Properties stand in the library as variables, apart from the methods, so they need a loop of
    // their own. Both loops add to the same member count.
    for (WORD v = 0; v < vars; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
        std::wstring name = Name(info.p, var->memid);
        EXPECT_EQ(Id(name.c_str()), var->memid);
        EXPECT_EQ(var->elemdescVar.tdesc.vt, VT_I4);
        const DispatchEntry* entry = FindDispatchEntry(var->memid);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->result, 'P');
        info->ReleaseVarDesc(var);
        ++members;
    }
    for (WORD i = 0; i < funcs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        std::wstring name = Name(info.p, f->memid);
        const DispatchEntry* entry = FindDispatchEntry(f->memid);
        // A function outside the table is accepted only if it is marked restricted, as IDispatch's
        // own methods are. It does not add to the member count.
        if (!entry) {
            EXPECT_TRUE(f->wFuncFlags & FUNCFLAG_FRESTRICTED) << "unexpected member";
            info->ReleaseFuncDesc(f);
            continue;
        }
        ++members;
        SCOPED_TRACE(entry->name);
        EXPECT_EQ(FindDispatchEntry(name.c_str()), entry);
        EXPECT_EQ(Id(name.c_str()), f->memid);
        // The table gives one letter per parameter, so the string's length is the parameter count.
        // This must hold before the loop below indexes the letters.
        ASSERT_EQ(size_t(f->cParams), std::string(entry->params).size());
        for (SHORT p = 0; p < f->cParams; ++p)
            EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, TableType(entry->params[p])) << "parameter " << p;
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, TableType(entry->result));
        if (f->memid != WVC_ID_AboutBox) { // the About box is modal
            Variant r;
            // The control has no site here, and the arguments are zeros, false and empty texts. A
            // member may report failure through its return value, but the dispatch call itself
            // must succeed.
            EXPECT_EQ(Call(f->memid, DefaultArguments(f), &r.v), S_OK);
            VARTYPE expected = TableType(entry->result);
            // A method without a result has to leave the variant empty instead of storing a
            // number.
            EXPECT_EQ(r.v.vt, expected == VT_VOID ? VARTYPE(VT_EMPTY) : expected);
            std::vector<Variant> extra = DefaultArguments(f);
            // One argument more than declared must be refused by its count, whatever its type.
            extra.push_back(Variant(0L));
            EXPECT_EQ(Call(f->memid, extra, &r.v), DISP_E_BADPARAMCOUNT);
        }
        info->ReleaseFuncDesc(f);
    }
    EXPECT_EQ(members, DispatchEntryCount());

    ComPtr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__DWebVideoActiveXEvents, events.out()), S_OK);
    struct EventEntry {
        DISPID id;
        const wchar_t* name;
        const char* params;
    };
    // Expanded from the same event table that gives the control its event ids, with each name
    // turned into a wide text. An edit to that table changes the expectation here as well.
    const EventEntry table[] = {
#define EVENT_ENTRY(id, name, params) {id, L## #name, params},
        WVC_EVENT_TABLE(EVENT_ENTRY)
#undef EVENT_ENTRY
    };
    size_t found = 0;
    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    const WORD eventFuncs = attr->cFuncs;
    events->ReleaseTypeAttr(attr);
    for (WORD i = 0; i < eventFuncs; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &f), S_OK);
        for (const EventEntry& e : table) {
            // Functions that match no table row are passed over. An event missing from the library
            // is noticed only by the count after the loop.
            if (e.id != f->memid)
                continue;
            ++found;
            EXPECT_EQ(Name(events.p, f->memid), e.name);
            // "S:name" or "L:name" per parameter, separated by blanks.
            std::string params = e.params;
            // One more than the number of blanks: "S:a L:b" has one blank and so two parameters.
            // An empty string has to be handled apart, or it would count as one.
            size_t count = params.empty() ? 0 : 1 + std::count(params.begin(), params.end(), ' ');
            ASSERT_EQ(size_t(f->cParams), count);
            for (SHORT p = 0; p < f->cParams; ++p) {
                // Skips p blanks to reach the parameter's type letter. In "S:a L:b", parameter 1
                // finds the blank at 3 and continues at 4, the letter L.
                size_t at = 0;
                for (SHORT k = 0; k < p; ++k)
                    at = params.find(' ', at) + 1;
                EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, TableType(params[at]));
            }
        }
        events->ReleaseFuncDesc(f);
    }
    // The number of events is fixed here, so adding one to the table needs this count changed too.
    EXPECT_EQ(found, 15u);

    // A host asks for this default source interface to learn which events it can connect to, so it
    // must be the one described above.
    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(dispatch->QueryInterface(IID_IProvideClassInfo2, classInfo.outVoid()), S_OK);
    GUID source;
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualIID(source, DIID__DWebVideoActiveXEvents));
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(classInfo->GetClassInfo(coclass.out()), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualCLSID(attr->guid, CLSID_WebVideoActiveX));
    EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCONTROL);
    coclass->ReleaseTypeAttr(attr);
}

// The main window and its panes share one window class. Given the control's window this finds the
// main window, and given the main window it finds the first pane. FindWindowExA takes a null
// parent as the desktop, so a null handle would search top-level windows instead.
HWND MainWindowOf(HWND control)
{
    return FindWindowExA(control, nullptr, "npKyvaPluginWindow", nullptr);
}

// Walks the direct children by passing the last pane found as the place to continue from. Hidden
// panes are skipped, so the count follows the current layout even if panes of a larger one still
// exist.
int VisiblePanes(HWND mainWindow)
{
    int shown = 0;
    for (HWND pane = MainWindowOf(mainWindow); pane;
         pane = FindWindowExA(mainWindow, pane, "npKyvaPluginWindow", nullptr))
        if (IsWindowVisible(pane))
            ++shown;
    return shown;
}

RECT ScreenRect(HWND wnd)
{
    RECT rect = {};
    GetWindowRect(wnd, &rect);
    return rect;
}

// Handles what the library's threads and the panes posted to this thread.
void DispatchPending()
{
    MSG msg;
    // PeekMessageW returns zero on an empty queue, so the loop ends without waiting for messages
    // still to come. Tests therefore wait for the sender first where another thread posts.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// The texts of the recorded events with the id.
std::vector<std::wstring> EventTexts(const TestEventSink& sink, DISPID id)
{
    // Keeps the order in which the events came. An event with the id but another argument list is
    // left out, so it shows up as a missing text in the caller's comparison.
    std::vector<std::wstring> texts;
    for (const RecordedEvent& e : sink.events)
        if (e.id == id && e.args.size() == 1 && e.args[0].vt == VT_BSTR)
            texts.push_back(e.args[0].bstrVal);
    return texts;
}

std::vector<std::vector<long>> PluginEvents(const TestEventSink& sink)
{
    // Event 3 carries three numbers: the event type and its two parameters. They are collected as
    // plain rows so that a whole sequence can be compared at once.
    std::vector<std::vector<long>> events;
    for (const RecordedEvent& e : sink.events)
        if (e.id == 3)
            events.push_back({e.args[0].lVal, e.args[1].lVal, e.args[2].lVal});
    return events;
}

// Adds what a page supplies: a host window, a site in it and the control's IOleObject. Tests load
// tag parameters if they need them, activate the control and then work with its real windows.
class ActiveControlTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        host = CreateHostWindow(800, 600);
        ASSERT_NE(host, nullptr);
        // Allocated separately so that tear-down can choose the moment of its deletion. The
        // rectangle makes the control 640 by 480, at 20, 30 in the host.
        site = new TestSite(host, RECT{20, 30, 660, 510});
        ASSERT_EQ(dispatch->QueryInterface(IID_IOleObject, object.outVoid()), S_OK);
        ASSERT_EQ(object->SetClientSite(site), S_OK);
    }
    void TearDown() override
    {
        if (events.p)
            events->Unadvise(cookie);
        events.reset();
        if (object.p) {
            // Closes without saving while the site is still attached, then detaches the site. A
            // window left active by the test is taken down through the usual host sequence.
            object->Close(OLECLOSE_NOSAVE);
            object->SetClientSite(nullptr);
            object.reset();
        }
        ControlTest::TearDown();
        // Deleted after the base class has released the control, so the site is still there for
        // calls the control makes while it goes away.
        delete site;
        DestroyWindow(host);
    }

    // Activates the control in the host at the site's rectangle and returns the control's own
    // window, not the main window inside it. It can be called again after a deactivation, which
    // makes a new window.
    HWND Activate()
    {
        RECT pos = {20, 30, 660, 510};
        EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, host, &pos), S_OK);
        ComPtr<IOleInPlaceObject> inPlace;
        EXPECT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
        HWND wnd = nullptr;
        EXPECT_EQ(inPlace->GetWindow(&wnd), S_OK);
        return wnd;
    }

    // Hands the control a property bag as a page's tag would. The tests call it before activation,
    // so the window is made with these values. The bag lives only for this call, so the control
    // has to read what it needs during Load.
    void LoadTag(std::map<std::wstring, std::wstring> values)
    {
        ComPtr<IPersistPropertyBag> persist;
        ASSERT_EQ(dispatch->QueryInterface(IID_IPersistPropertyBag, persist.outVoid()), S_OK);
        TestPropertyBag tag;
        tag.values = std::move(values);
        ASSERT_EQ(persist->Load(&tag, nullptr), S_OK);
    }

    // Connects the sink to the control's events; disconnected at tear-down.
    void Advise(TestEventSink& sink)
    {
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(dispatch->QueryInterface(IID_IConnectionPointContainer, container.outVoid()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__DWebVideoActiveXEvents, events.out()), S_OK);
        ASSERT_EQ(events->Advise(&sink, &cookie), S_OK);
    }

    // Activates the control with the tag's pane layout; its main window.
    HWND ActivateInLayout(const wchar_t* wndtype)
    {
        LoadTag({{L"wndtype", wndtype}});
        control = Activate();
        return control ? MainWindowOf(control) : nullptr;
    }

    HWND host = nullptr;
    HWND control = nullptr; // the control's window
    TestSite* site = nullptr;
    ComPtr<IOleObject> object;
    ComPtr<IConnectionPoint> events;
    DWORD cookie = 0;
};

// Follows the window through activation, a move and deactivation, checking what the site was told
// at either end.
TEST_F(ActiveControlTest, InPlaceWindowInTheSite)
{
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(site->activated);
    EXPECT_EQ(GetParent(wnd), host);
    EXPECT_TRUE(IsWindowVisible(wnd));
    RECT rect, hostClient;
    GetWindowRect(wnd, &rect);
    GetClientRect(host, &hostClient);
    // GetWindowRect gives screen coordinates. Subtracting the host's client origin turns them back
    // into the 20, 30 that the site asked for.
    POINT origin = {0, 0};
    ClientToScreen(host, &origin);
    EXPECT_EQ(rect.left - origin.x, 20);
    EXPECT_EQ(rect.top - origin.y, 30);
    EXPECT_EQ(rect.right - rect.left, 640);
    EXPECT_EQ(rect.bottom - rect.top, 480);

    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    RECT moved = {0, 0, 320, 240};
    // The position and clip rectangles are equal, so the window takes its new size without being
    // clipped.
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    GetWindowRect(wnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 320);

    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_TRUE(site->deactivated);
    // Deactivation destroys the window and does not merely hide it.
    EXPECT_FALSE(IsWindow(wnd));
}

// Makes its own connection instead of using Advise, since it also checks the enumeration of
// connection points and what a second disconnect returns.
TEST_F(ActiveControlTest, EventsReachTheSink)
{
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(dispatch->QueryInterface(IID_IConnectionPointContainer, container.outVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    // The control has to name its event interface exactly; plain IDispatch is not taken as a
    // synonym for it.
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.out()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__DWebVideoActiveXEvents, point.out()), S_OK);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.out()), S_OK);
    ComPtr<IConnectionPoint> listed;
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(1, listed.out(), &fetched), S_OK);
    // The listed point must be the same object as the one found by interface. The next call
    // returns S_FALSE because there is only one.
    EXPECT_EQ(listed.p, point.p);
    EXPECT_EQ(points->Next(1, listed.out(), &fetched), S_FALSE);

    TestEventSink sink(DIID__DWebVideoActiveXEvents);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // A sent message is handled before SendMessageW returns, so the events are recorded without a
    // message loop. The two numbers become the first two arguments of event 3, and the third is 0.
    SendMessageW(wnd, WM_USER + 200, 5, 7);
    SendMessageW(wnd, WM_USER + 3501, 4, 0);
    ComPtr<IOleControl> control;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleControl, control.outVoid()), S_OK);
    control->FreezeEvents(TRUE);
    SendMessageW(wnd, WM_USER + 200, 9, 9); // dropped while frozen
    control->FreezeEvents(FALSE);

    // Two, not three: the message sent while events were frozen must not be delivered late after
    // the thaw.
    ASSERT_EQ(sink.events.size(), 2u);
    const RecordedEvent& plugin = sink.events[0];
    EXPECT_EQ(plugin.id, 3); // PluginEventHandler
    ASSERT_EQ(plugin.args.size(), 3u);
    EXPECT_EQ(plugin.args[0].lVal, 5);
    EXPECT_EQ(plugin.args[1].lVal, 7);
    EXPECT_EQ(plugin.args[2].lVal, 0);
    EXPECT_EQ(sink.events[1].id, 12); // SelectTimeBarItem
    ASSERT_EQ(sink.events[1].args.size(), 1u);
    EXPECT_EQ(sink.events[1].args[0].lVal, 4);

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The cookie is spent after the first disconnect, so using it again is reported as no
    // connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    SendMessageW(wnd, WM_USER + 200, 1, 1);
    EXPECT_EQ(sink.events.size(), 2u);
    // Back at the sink's starting count, which shows that the connection released what it had
    // taken.
    EXPECT_EQ(sink.Refs(), 1u);
}

// With activextype 3 the control holds a time bar instead of the main window, so no child of the
// main window's class may exist. A bar that has not been moved reports midnight at the start of
// the current day.
TEST_F(ActiveControlTest, TimeBarModeReportsTodayUntilTheBarMoves)
{
    LoadTag({{L"activextype", L"3"}});
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(FindWindowExA(wnd, nullptr, "npKyvaPluginWindow", nullptr), nullptr);
    TestEventSink sink(DIID__DWebVideoActiveXEvents);
    Advise(sink);

    SYSTEMTIME now;
    GetLocalTime(&now);
    SendMessageW(wnd, WM_USER + 3500, 0, 0);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, 4); // GetMovePlaybackTime
    ASSERT_EQ(sink.events[0].args.size(), 1u);
    ASSERT_EQ(sink.events[0].args[0].vt, VT_BSTR);
    wchar_t expected[32];
    // Month and day are padded to two digits, as in 2024-01-05 00:00:00.
    swprintf(expected, 32, L"%d-%02d-%02d 00:00:00", now.wYear, now.wMonth, now.wDay);
    EXPECT_EQ(std::wstring(sink.events[0].args[0].bstrVal), expected);

    // No main window in this mode: its members answer their failure value.
    Variant play;
    ASSERT_EQ(CallByName(L"VKB_Play",
                         {Variant(L"rtsp://127.0.0.1/live"), Variant(L""), Variant(0L), Variant(L""), Variant(L"")},
                         &play.v),
              S_OK);
    EXPECT_EQ(play.v.lVal, -1);
}

// Drags the bar with hand-made mouse messages and follows the cursor, the pressed state, the
// reported time and the time read back.
TEST_F(ActiveControlTest, TimeBarModeShowsTheBarThatTheMouseDrags)
{
    LoadTag({{L"activextype", L"3"}});
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    HWND bar = FindWindowExA(wnd, nullptr, "PlayBarTimeCtrl_Base", nullptr);
    ASSERT_NE(bar, nullptr);
    RECT whole = {}, shown = {};
    GetClientRect(wnd, &whole);
    GetClientRect(bar, &shown);
    // Client areas are compared because the bar has to cover the inside of the control's window.
    EXPECT_TRUE(EqualRect(&whole, &shown));
    TestEventSink sink(DIID__DWebVideoActiveXEvents);
    Advise(sink);

    Variant none, text, down, mode;
    ASSERT_EQ(CallByName(L"setMidLineTime", {Variant(L"2024-01-01 10:00:00")}, &none.v), S_OK);
    ASSERT_EQ(CallByName(L"SetSpantype", {Variant(11L)}, &none.v), S_OK); // 12 divisions of 5 minutes
    ASSERT_EQ(CallByName(L"VKB_SetTimeBarMode", {Variant(0L)}, &mode.v), S_OK);
    EXPECT_EQ(mode.v.lVal, 0);
    // One division stands for five minutes. With a client width of 640 it is 53 pixels and the
    // middle is 320, so the drag below runs from 320 to 267. Moving the bar left brings later
    // times under the middle line, from 10:00 to 10:05.
    const int division = whole.right / 12, mid = whole.right / 2;
    // The control's own cursors, told apart by their hot spots.
    SendMessageW(bar, WM_SETCURSOR, WPARAM(bar), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(HotSpot(GetCursor()), std::make_pair(DWORD(15), DWORD(9)));
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(mid, 5));
    // Read while the button is still held. The same member must answer false once the button is
    // up.
    ASSERT_EQ(CallByName(L"GetMouseDown", {}, &down.v), S_OK);
    EXPECT_EQ(down.v.boolVal, VARIANT_TRUE);
    SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(mid - division, 5));
    // The hot spot has moved from 15, 9 to 15, 14, which tells that the dragging cursor has
    // replaced the normal one.
    EXPECT_EQ(HotSpot(GetCursor()), std::make_pair(DWORD(15), DWORD(14)));
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(mid - division, 5));
    // Runs what is waiting in the queue, so that an event raised from a posted message is recorded
    // before the check.
    DispatchPending();
    EXPECT_EQ(EventTexts(sink, 4), std::vector<std::wstring>{L"2024-01-01 10:05:00"}); // GetMovePlaybackTime
    ASSERT_EQ(CallByName(L"GetPlayBackTime", {}, &text.v), S_OK);
    EXPECT_EQ(std::wstring(text.v.bstrVal), L"2024-01-01 10:05:00");
    ASSERT_EQ(CallByName(L"GetMouseDown", {}, &down.v), S_OK);
    EXPECT_EQ(down.v.boolVal, VARIANT_FALSE);
}

// A layout number n shows n by n panes, so wndtype 2 starts with 4. The main window must fill the
// control at the start and again after a move.
TEST_F(ActiveControlTest, MainWindowFillsTheControlInTheTagsLayout)
{
    HWND mainWindow = ActivateInLayout(L"2");
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_TRUE(IsWindowVisible(mainWindow));
    RECT whole = ScreenRect(control), shown = ScreenRect(mainWindow);
    EXPECT_TRUE(EqualRect(&whole, &shown));
    EXPECT_EQ(VisiblePanes(mainWindow), 4);

    const struct {
        const wchar_t* name;
        long layout;
        int panes;
    } layouts[] = {
        {L"ArrangeWindow", 3, 9},      {L"ArrangeWindow", 9, 9}, {L"VKB_ArrangeWindow", 0, 9},
        {L"VKB_ArrangeWindow", 8, 64}, {L"arrangewindow", 1, 1},
    };
    // The rows build on each other. Layout 3 gives 9 panes; 9 and 0 are not usable layouts and
    // leave those 9 showing; 8 then gives 64 and 1 gives a single pane.
    for (const auto& l : layouts) {
        Variant r;
        ASSERT_EQ(CallByName(l.name, {Variant(l.layout)}, &r.v), S_OK);
        EXPECT_EQ(VisiblePanes(mainWindow), l.panes) << l.layout;
    }

    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    RECT moved = {100, 100, 420, 340};
    EXPECT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
    shown = ScreenRect(mainWindow);
    // The new rectangle is 320 by 240, and the main window must have followed its parent to that
    // size.
    EXPECT_EQ(shown.right - shown.left, 320);
    EXPECT_EQ(shown.bottom - shown.top, 240);
}

// Runs the display members on one control, where each step meets the state left by the steps
// before it, so the order of the rows matters. Turning full screen on twice fails the second time,
// but turning it off twice does not.
TEST_F(ActiveControlTest, DisplayMembersInTurn)
{
    HWND mainWindow = ActivateInLayout(L"2");
    ASSERT_NE(mainWindow, nullptr);
    const RECT inPage = ScreenRect(mainWindow);
    const struct {
        const wchar_t* name;
        std::vector<Variant> args;
        long result;
    } steps[] = {
        {L"VKB_FullScreenDisplay", {Variant(true)}, 0},
        {L"VKB_FullScreenDisplay", {Variant(true)}, -1}, // already full screen
        {L"VKB_FullScreenDisplay", {Variant(false)}, 0},
        {L"VKB_FullScreenDisplay", {Variant(false)}, 0},
        {L"VKB_SetZeroChanInfo", {Variant(0L), Variant(1L), Variant(3L)}, -1}, // enlarged without zero channel
        {L"VKB_SetZeroChanInfo", {Variant(1L), Variant(1L), Variant(3L)}, 0},
        {L"VKB_SetZeroChanInfo", {Variant(0L), Variant(0L), Variant(3L)}, 0},
        {L"VKB_SetCanFullScreen", {Variant(7L)}, 0},
        {L"VKB_SetPlayModeType", {Variant(42L)}, 0},
    };
    for (const auto& step : steps) {
        Variant r;
        ASSERT_EQ(CallByName(step.name, step.args, &r.v), S_OK);
        EXPECT_EQ(r.v.lVal, step.result) << std::wstring(step.name).size();
    }
    // After going to full screen and back, the main window must stand exactly where the page had
    // placed it.
    const RECT back = ScreenRect(mainWindow);
    EXPECT_TRUE(EqualRect(&inPage, &back));
}

TEST_F(ActiveControlTest, WindowMadeBeforeASiteMovesIntoIt)
{
    // As a script host: no site, and a member that needs the main window.
    ASSERT_EQ(object->SetClientSite(nullptr), S_OK);
    Variant r;
    // ArrangeWindow needs the main window, so the control makes its own window first although
    // nothing hosts it. That window has no parent and stays hidden.
    ASSERT_EQ(CallByName(L"ArrangeWindow", {Variant(2L)}, &r.v), S_OK);
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    HWND alone = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&alone), S_OK);
    EXPECT_EQ(GetParent(alone), nullptr);
    EXPECT_FALSE(IsWindowVisible(alone));
    HWND mainWindow = MainWindowOf(alone);
    ASSERT_NE(mainWindow, nullptr);

    ASSERT_EQ(object->SetClientSite(site), S_OK);
    // Activation has to adopt the existing window. A second one would lose the state that the
    // script has already set.
    EXPECT_EQ(Activate(), alone);
    EXPECT_EQ(GetParent(alone), host);
    EXPECT_TRUE(IsWindowVisible(alone));
    POINT origin = {0, 0};
    ClientToScreen(host, &origin);
    const RECT placed = ScreenRect(alone);
    EXPECT_EQ(placed.left - origin.x, 20);
    EXPECT_EQ(placed.top - origin.y, 30);
    const RECT shown = ScreenRect(mainWindow);
    // The main window was made before the control had its place in the page, so it has to be
    // resized together with the control.
    EXPECT_TRUE(EqualRect(&placed, &shown));
    // The layout chosen before there was a site is still in force: 2 by 2 panes.
    EXPECT_EQ(VisiblePanes(mainWindow), 4);
}

// Returns the whole monitor, taskbar included, which is the area full screen must cover.
// GetMonitorInfoW needs cbSize filled in first.
RECT MonitorRect(HWND wnd)
{
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(wnd, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcMonitor;
}

// Deactivates the control while its main window is in full screen, then activates it again. The
// old window must be gone and the new one must start inside the page with the tag's layout.
TEST_F(ActiveControlTest, DeactivatedInFullScreenActivatesAgainInThePage)
{
    HWND first = ActivateInLayout(L"2");
    ASSERT_NE(first, nullptr);
    Variant r;
    ASSERT_EQ(CallByName(L"VKB_FullScreenDisplay", {Variant(true)}, &r.v), S_OK);
    ASSERT_EQ(r.v.lVal, 0);
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    // The main window has to go with the control even though it was covering the monitor at the
    // time.
    EXPECT_FALSE(IsWindow(first));

    control = Activate();
    HWND mainWindow = MainWindowOf(control);
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(VisiblePanes(mainWindow), 4);
    const RECT inPage = ScreenRect(control);
    // Full screen starts afresh and ends in the page again.
    ASSERT_EQ(CallByName(L"VKB_FullScreenDisplay", {Variant(true)}, &r.v), S_OK);
    // A full-screen flag kept from the first window would give -1 here, the answer for a display
    // that is already full screen.
    EXPECT_EQ(r.v.lVal, 0);
    const RECT full = ScreenRect(mainWindow), monitor = MonitorRect(mainWindow);
    EXPECT_TRUE(EqualRect(&full, &monitor));
    ASSERT_EQ(CallByName(L"VKB_FullScreenDisplay", {Variant(false)}, &r.v), S_OK);
    // Leaving full screen must make the main window a child of the control again; being the right
    // size and place would not be enough.
    EXPECT_EQ(GetParent(mainWindow), control);
    const RECT back = ScreenRect(mainWindow);
    EXPECT_TRUE(EqualRect(&back, &inPage));
}

// Starts a play whose handle the test chooses, then fires library messages for that handle and
// follows them to the page's event.
TEST_F(ActiveControlTest, StreamMessagesOfAPlayReachThePage)
{
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    TravenetStubControl stub;
    ASSERT_TRUE(stub.Load());
    const int32_t play = 4711;
    stub.SetResult("Play", play);
    TestEventSink sink(DIID__DWebVideoActiveXEvents);
    Advise(sink);
    Variant r;
    // The third argument places the play in pane 2, the number expected in the event below.
    ASSERT_EQ(CallByName(L"VKB_Play",
                         {Variant(L"rtsp://127.0.0.1/live"), Variant(L""), Variant(2L), Variant(L""), Variant(L"")},
                         &r.v),
              S_OK);
    stub.Reset();
    EXPECT_EQ(r.v.lVal, 0);

    stub.FireMessage(play + 1, 9); // a play no pane shows
    stub.FireMessage(play, 9);
    ASSERT_EQ(stub.WaitIdle(0, 10000), 0);
    // The event is raised on this thread, from a message posted by the library's side. It is
    // recorded only after the stub is idle and the queue has been handled.
    DispatchPending();
    // A single row proves that the message for handle 4712 was dropped. Its values are the message
    // 9, the pane 2 and a zero.
    EXPECT_EQ(PluginEvents(sink), (std::vector<std::vector<long>>{{9, 2, 0}}));

    // Gone with its window, the control is no longer routed to.
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(dispatch->QueryInterface(IID_IOleInPlaceObject, inPlace.outVoid()), S_OK);
    EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
    stub.FireMessage(play, 9);
    ASSERT_EQ(stub.WaitIdle(0, 10000), 0);
    DispatchPending();
    // The count stays at 1, so the message fired after deactivation produced no event.
    EXPECT_EQ(PluginEvents(sink).size(), 1u);
}

// Clicks in a pane and presses a key, then checks the documents that the page receives for
// selection, mouse and keyboard.
TEST_F(ActiveControlTest, DocumentsOfTheMainWindowReachThePage)
{
    HWND mainWindow = ActivateInLayout(L"2");
    ASSERT_NE(mainWindow, nullptr);
    TestEventSink sink(DIID__DWebVideoActiveXEvents);
    Advise(sink);

    // A click in the top-right pane (pane 1 of the 2 x 2 grid).
    RECT client;
    GetClientRect(mainWindow, &client);
    // Three quarters across and one quarter down is the middle of the top-right pane. The function
    // returns the parent itself when no child is at the point, hence the check that follows.
    HWND pane = ChildWindowFromPointEx(mainWindow, POINT{client.right * 3 / 4, client.bottom / 4}, CWP_SKIPINVISIBLE);
    ASSERT_NE(pane, mainWindow);
    RECT paneClient;
    GetClientRect(pane, &paneClient);
    // The click is in the middle of the pane, which the mouse document reports as the fraction
    // 0.500000 and not in pixels.
    SendMessageW(pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(paneClient.right / 2, paneClient.bottom / 2));
    SendMessageW(pane, WM_LBUTTONUP, 0, MAKELPARAM(paneClient.right / 2, paneClient.bottom / 2));
    DispatchPending();
    SendMessageW(mainWindow, WM_KEYDOWN, 'A', 0);

    const std::vector<std::wstring> selected = EventTexts(sink, 1); // GetSelectWndInfo
    // The press and the release together select the pane once.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_NE(selected[0].find(L"<SelectWnd>1</SelectWnd>"), std::wstring::npos) << selected[0];
    // MouseEvent, without the moves of the display's own pointer.
    std::vector<std::wstring> mouse = EventTexts(sink, 13);
    mouse.erase(std::remove_if(mouse.begin(), mouse.end(),
                               [](const std::wstring& m) { return m.find(L"<EventType>6<") != std::wstring::npos; }),
                mouse.end());
    // One document for the press, with EventType 1, and one for the release, with EventType 3, in
    // that order.
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_NE(mouse[0].find(L"<WndIndex>1</WndIndex><EventType>1</EventType><Position><x>0.500000</x>"),
              std::wstring::npos)
        << mouse[0].size();
    EXPECT_NE(mouse[1].find(L"<WndIndex>1</WndIndex><EventType>3</EventType>"), std::wstring::npos) << mouse[1].size();
    const std::vector<std::wstring> keys = EventTexts(sink, 14); // KeyBoardEvent
    ASSERT_EQ(keys.size(), 1u);
    // 65 is the virtual key code of the letter A sent above.
    EXPECT_NE(keys[0].find(L"<keyCode>65</keyCode>"), std::wstring::npos) << keys[0];
}

// Loads a tag, saves it to a second bag and compares, then passes the same state through a stream
// into a new control. An empty tag shows the defaults. A needborder of 7 is saved as 1, and
// Fisheye with a capital is not recognized, so it falls back to normal.
TEST_F(ActiveControlTest, ObjectTagParametersPersist)
{
    const struct {
        std::map<std::wstring, std::wstring> tag;
        std::map<std::wstring, std::wstring> saved;
    } cases[] = {
        {{},
         {{L"activextype", L"1"},
          {L"wndtype", L"1"},
          {L"needborder", L"1"},
          {L"playmode", L"normal"},
          {L"colors", L""}}},
        {{{L"activextype", L"2"},
          {L"wndtype", L"4"},
          {L"needborder", L"7"},
          {L"playmode", L"fisheye"},
          {L"colors", L"sub-border:00ff00"}},
         {{L"activextype", L"2"},
          {L"wndtype", L"4"},
          {L"needborder", L"1"},
          {L"playmode", L"fisheye"},
          {L"colors", L"sub-border:00ff00"}}},
        // Pane layout 0 is taken as 1.
        {{{L"wndtype", L"0"}},
         {{L"activextype", L"1"},
          {L"wndtype", L"1"},
          {L"needborder", L"1"},
          {L"playmode", L"normal"},
          {L"colors", L""}}},
        // A play mode not in the table, and numbers that are no numbers.
        {{{L"playmode", L"Fisheye"}, {L"wndtype", L"many"}, {L"needborder", L"0"}},
         {{L"activextype", L"1"},
          {L"wndtype", L"1"},
          {L"needborder", L"0"},
          {L"playmode", L"normal"},
          {L"colors", L""}}},
    };
    for (const auto& c : cases) {
        ComPtr<IPersistPropertyBag> persist;
        ASSERT_EQ(CoCreateInstance(CLSID_WebVideoActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistPropertyBag,
                                   persist.outVoid()),
                  S_OK);
        TestPropertyBag tag, saved;
        tag.values = c.tag;
        EXPECT_EQ(persist->Load(&tag, nullptr), S_OK);
        // The second TRUE asks for each property even where it has its default, so an empty tag
        // still saves five values.
        EXPECT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
        // Comparing whole maps also fails on a name that should not have been written.
        EXPECT_EQ(saved.values, c.saved);
        EXPECT_EQ(saved.writtenTypes[L"activextype"], VT_UI4);

        // The same through a stream, into a new control.
        ComPtr<IPersistStreamInit> stream;
        ASSERT_EQ(persist->QueryInterface(IID_IPersistStreamInit, stream.outVoid()), S_OK);
        ComPtr<IStream> memory;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.out()), S_OK);
        ASSERT_EQ(stream->Save(memory.p, TRUE), S_OK);
        LARGE_INTEGER start = {};
        // Saving leaves the stream at its end, so it has to be rewound before the new control can
        // read it.
        memory->Seek(start, STREAM_SEEK_SET, nullptr);
        ComPtr<IPersistStreamInit> copy;
        ASSERT_EQ(CoCreateInstance(CLSID_WebVideoActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                                   copy.outVoid()),
                  S_OK);
        ASSERT_EQ(copy->Load(memory.p), S_OK);
        ComPtr<IPersistPropertyBag> copyBag;
        ASSERT_EQ(copy->QueryInterface(IID_IPersistPropertyBag, copyBag.outVoid()), S_OK);
        TestPropertyBag again;
        EXPECT_EQ(copyBag->Save(&again, TRUE, TRUE), S_OK);
        // The copy must save the corrected values, not the tag's original ones: a wndtype of 0
        // arrives as 1.
        EXPECT_EQ(again.values, c.saved);
    }
    // A truncated stream does not load.
    ComPtr<IPersistStreamInit> broken;
    ASSERT_EQ(dispatch->QueryInterface(IID_IPersistStreamInit, broken.outVoid()), S_OK);
    ComPtr<IStream> shortStream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, shortStream.out()), S_OK);
    const uint32_t version = 0x00010000;
    // Writes four bytes and nothing more, so a load that continues past them runs out of data and
    // must report failure.
    shortStream->Write(&version, sizeof version, nullptr);
    LARGE_INTEGER start = {};
    shortStream->Seek(start, STREAM_SEEK_SET, nullptr);
    EXPECT_NE(broken->Load(shortStream.p), S_OK);
}

// Checks the options a host sets before it scripts the control, then takes the property page
// through the sequence a property frame uses: set the object, activate, deactivate, let go of the
// object.
TEST_F(ActiveControlTest, SafeForScriptingAndItsPropertyPage)
{
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(dispatch->QueryInterface(IID_IObjectSafety, safety.outVoid()), S_OK);
    const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, both);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, both, both), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, both);
    // An option outside the supported pair must be refused, not ignored, or the host would believe
    // it to be in force.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACE_USES_DISPEX, 0), E_FAIL);

    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(dispatch->QueryInterface(IID_ISpecifyPropertyPages, pages.outVoid()), S_OK);
    CAUUID list = {};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(list.pElems[0], CLSID_WebVideoActiveXPropPage));
    // GetPages allocates the list for the caller, so it is freed here, as is the title further
    // down.
    CoTaskMemFree(list.pElems);

    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_WebVideoActiveXPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.outVoid()),
              S_OK);
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, L"General");
    CoTaskMemFree(info.pszTitle);
    IUnknown* objects[] = {dispatch.p};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    RECT rect = {0, 0, 300, 100};
    EXPECT_EQ(page->Activate(host, &rect, FALSE), S_OK);
    // S_FALSE means no changes: showing the page must not mark it as edited.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Deactivate(), S_OK);
    // Passing no objects makes the page drop its hold on the control before the fixture releases
    // it.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
}

// The call does not return while the box is open, so a second thread has to find and close it.
// That thread must be running before the call.
TEST_F(ActiveControlTest, AboutBoxIsModal)
{
    HWND wnd = Activate();
    ASSERT_NE(wnd, nullptr);
    std::atomic<bool> seen{false}, returned{false};
    // Closes the box once it shows, however long that takes; stops looking
    // only when the call returned without one.
    std::thread closer([&] {
        while (!returned) {
            HWND about = FindWindowW(nullptr, L"About webvideoctl Control");
            if (about) {
                // Set before the box is told to close, so the flag is up by the time the modal
                // call returns.
                seen = true;
                PostMessageW(about, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
    });
    Variant r;
    EXPECT_EQ(Call(-552, {}, &r.v), S_OK);
    // Ends the other thread's search if no box ever appeared; otherwise join would wait forever.
    returned = true;
    closer.join();
    EXPECT_TRUE(seen);
    // The box must already be destroyed when the call returns.
    EXPECT_EQ(FindWindowW(nullptr, L"About webvideoctl Control"), nullptr);
}

// A page names the file to upload; one outside the media folders is refused,
// and the file picker answers for a page that names none.
TEST_F(ActiveControlTest, UploadSendsOnlyAFileThePagesMayName)
{
    ASSERT_NE(Activate(), nullptr);
    TravenetStubControl stub;
    ASSERT_TRUE(stub.Load());
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps test runs at the same time from sharing the file.
    const std::string picked = std::string(temp) + "wvc-picked-" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The file may be empty but has to exist for the picker to return it. It is closed at once so
    // that others can open it.
    HANDLE file = CreateFileA(picked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Calls VKB_UploadFile with fixed values and the given file name, and returns the member's own
    // result. In this test 0 means sent, 1 means the user cancelled and -1 means refused.
    const auto upload = [&](const std::string& name) {
        Variant r;
        EXPECT_EQ(CallByName(L"VKB_UploadFile",
                             {Variant(L"http://127.0.0.1/up"), Variant(L"a"), Variant(L"b"),
                              Variant(std::wstring(name.begin(), name.end()).c_str()), Variant(7L)},
                             &r.v),
                  S_OK);
        return r.v.lVal;
    };
    // Reads the stub's journal, first asking for its length and then fetching it with room for the
    // terminator. Each entry that starts with Upload( is cut off at its line end; the last one may
    // lack a line end and then runs to the end of the text.
    const auto uploads = [&] {
        std::vector<char> text(size_t(stub.Journal(nullptr, 0)) + 1);
        stub.Journal(text.data(), int32_t(text.size()));
        std::vector<std::string> lines;
        std::string all = text.data();
        for (size_t at = all.find("Upload("); at != std::string::npos; at = all.find("Upload(", at + 1))
            lines.push_back(all.substr(at, all.find('\n', at) - at));
        return lines;
    };

    stub.Reset();
    // The same file that is sent later through the picker is refused when the page names it. The
    // refusal depends on who chose the file, not on the file.
    EXPECT_EQ(upload(picked), -1);
    Variant error;
    ASSERT_EQ(CallByName(L"VKB_GetLastError", {}, &error.v), S_OK);
    EXPECT_EQ(error.v.lVal, 5);
    EXPECT_EQ(upload("c:\\windows\\win.ini"), -1);
    // The refusal must come before the library is reached, so the journal holds no upload at all.
    EXPECT_TRUE(uploads().empty());
    {
        // The block ends this answerer's thread before the next one starts. With both running, the
        // cancelling one could answer the second picker.
        DialogAnswerer cancel(CancelDialog);
        EXPECT_EQ(upload(""), 1);
        EXPECT_EQ(cancel.Answered(), 1);
    }
    EXPECT_TRUE(uploads().empty());
    {
        DialogAnswerer pick([&](HWND dialog) {
            // The file name field of the common dialogs has the id edt1 as a plain edit box and
            // cmb13 as a combo box. Both are set because only the one the dialog contains takes
            // the text.
            SetDlgItemTextA(dialog, edt1, picked.c_str());
            SetDlgItemTextA(dialog, cmb13, picked.c_str());
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        EXPECT_EQ(upload(""), 0);
        EXPECT_EQ(pick.Answered(), 1);
    }
    const std::vector<std::string> sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    // The picked path takes the place of the empty fourth argument, and the other arguments arrive
    // unchanged.
    EXPECT_EQ(sent[0], "Upload(http://127.0.0.1/up,a,b," + picked + ",7)");
    DeleteFileA(picked.c_str());
}

// A copy of the module in a folder of its own, with or without the streaming
// library beside it, created through its own class factory.
class InstallFolderTest : public ::testing::TestWithParam<bool> {
protected:
    // Builds the folder, loads the copied module by its path and creates the control. COM is
    // started first because the objects need it, though creation goes through the module's own
    // entry point.
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The variable must hold the folder of the built files as a path without a drive letter,
        // because the drive is put in front and file names are appended.
        const char* built = std::getenv("WVC_CONTROL_BINARY");
        ASSERT_NE(built, nullptr);
        const std::string from = std::string("Z:") + built;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The suffix keeps the two variants apart, so a library copied for one run is not found by
        // the other.
        folder = std::string(temp) + "wvc-install-" + std::to_string(GetCurrentProcessId()) +
                 (GetParam() ? "-with" : "-without");
        // A folder left by an earlier run of a process with the same id is reused.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CopyFileA((from + "\\webvideoctl.ocx").c_str(), (folder + "\\webvideoctl.ocx").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA((from + "\\wpq.dll").c_str(), (folder + "\\wpq.dll").c_str(), FALSE));
        // Only the streaming library is optional; the module and the other library are copied in
        // both variants.
        if (GetParam()) {
            ASSERT_TRUE(CopyFileA((from + "\\Travenet.dll").c_str(), (folder + "\\Travenet.dll").c_str(), FALSE));
        }
        // As COM loads an in-process server: its own folder first.
        module = LoadLibraryExA((folder + "\\webvideoctl.ocx").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr);
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get =
            reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        ASSERT_NE(get, nullptr);
        // Asking the module's own factory makes sure that the copy is tested. CoCreateInstance
        // would follow the registration to the registered file.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_WebVideoActiveX, IID_IClassFactory, factory.outVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, control.outVoid()), S_OK);
    }
    void TearDown() override
    {
        // The order matters: the control is released first, then the module is asked whether it
        // may go, then it is unloaded. Windows does not delete a file that is loaded as a module,
        // so the clean-up of the folder has to come last.
        control.reset();
        if (module) {
            using CanUnload = HRESULT(STDAPICALLTYPE*)();
            auto canUnload =
                reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
            EXPECT_EQ(canUnload(), S_OK); // releases the streaming library
            FreeLibrary(module);
        }
        // In the variant without the library this call just fails. The folder can be removed only
        // once it is empty.
        DeleteFileA((folder + "\\Travenet.dll").c_str());
        DeleteFileA((folder + "\\wpq.dll").c_str());
        DeleteFileA((folder + "\\webvideoctl.ocx").c_str());
        RemoveDirectoryA(folder.c_str());
        CoUninitialize();
    }

    // Calls a member by name and expects the dispatch itself to succeed, so a missing library may
    // show only in the returned value.
    Variant Call(const wchar_t* name, std::vector<Variant> args)
    {
        Variant result;
        EXPECT_EQ(InvokeByName(control.p, name, args, &result.v), S_OK);
        return result;
    }

    std::string folder;
    HMODULE module = nullptr;
    ComPtr<IDispatch> control;
};

// Runs the same calls with and without the streaming library beside the module. Without it the
// control must still be created and answer: empty texts, -1 for an upload and 600 as the last
// error.
TEST_P(InstallFolderTest, StreamingCallsThroughTheLibraryBesideTheModule)
{
    const bool present = GetParam();
    Variant info = Call(L"VKB_GetInfo", {Variant(0L)});
    ASSERT_EQ(info.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(info.v.bstrVal), present ? L"stand-in network information" : L"");
    Variant import = Call(L"VKB_GetIpcImportErrorInfo", {});
    EXPECT_EQ(std::wstring(import.v.bstrVal), present ? L"stand-in import error" : L"");
    Variant other = Call(L"VKB_GetInfo", {Variant(1L)});
    // Information type 1 gives an empty text in both variants, so this does not depend on the
    // library.
    EXPECT_EQ(SysStringLen(other.v.bstrVal), 0u);
    if (!present) {
        EXPECT_EQ(Call(L"VKB_GetLastError", {}).v.lVal, 600);
        Variant upload =
            Call(L"VKB_UploadFile", {Variant(L"a"), Variant(L"b"), Variant(L"c"), Variant(L"d"), Variant(1L)});
        EXPECT_EQ(upload.v.lVal, -1);
    }
}

// Bool() supplies false and true, which the fixture reads as without and with the library.
INSTANTIATE_TEST_SUITE_P(Library, InstallFolderTest, ::testing::Bool());

// Checks the answer COM relies on before it unloads the module: S_FALSE while an object lives and
// S_OK once the last one is released. An object count that is not lowered on release would fail
// the second check.
TEST(ControlModule, UnloadsOnlyWithoutObjects)
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(CLSID_WebVideoActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()),
              S_OK);
    // Finds the module that creating the object has loaded. It adds no reference, so there is
    // nothing to free afterwards.
    HMODULE module = GetModuleHandleW(L"webvideoctl.ocx");
    ASSERT_NE(module, nullptr);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE);
    object.reset();
    EXPECT_EQ(canUnload(), S_OK);
    CoUninitialize();
}

} // namespace
