/*
 * Writes and removes the registry entries that let COM find the control, its property page and its
 * type library. Class entries go below HKEY_CLASSES_ROOT through small helpers that report success
 * as a bool, while category marks go through the system's component-categories manager, so COM
 * must be initialized on the calling thread. The register functions chain their steps and stop at
 * the first failure; what was written before it stays. Paths come from the module's own file, and
 * display names from its string resources.
 */
#include "Registration.h"

#include <comcat.h>
#include <oleauto.h>

#include "ComModule.h"
#include "WebVideoActiveXIds.h"
#include "resource.h"

namespace {

// Sets the value (the default value for a null name) of a key below
// HKEY_CLASSES_ROOT, creating the key.
bool SetClassesValue(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the terminating null, as REG_SZ requires: "Apartment" has 9
    // characters, so (9 + 1) * 2 = 20 bytes.
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Makes a key without a value, for entries such as "Insertable" and "Control" whose mere presence
// is the mark.
bool CreateClassesKey(const std::wstring& path)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A tree that is already gone counts as deleted, so unregistering twice succeeds. The result of
// the second delete is ignored, because the key itself may have gone with its tree.
bool DeleteClassesTree(const std::wstring& path)
{
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
        return true;
    }
    return false;
}

// An empty module path fails before anything is written. "Apartment" makes COM create the objects
// in a single-threaded apartment.
bool RegisterInprocServer(const std::wstring& classKey)
{
    const std::wstring path = ComModule::FilePath();
    return !path.empty() && SetClassesValue(classKey + L"\\InprocServer32", nullptr, path) &&
           SetClassesValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
}

// The standard component-categories manager, created in process.
ICatRegister* CategoryManager()
{
    // The caller owns the returned reference and must release it; null means the manager could not
    // be created.
    ICatRegister* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&manager))))
        return nullptr;
    return manager;
}

bool CreateComponentCategory(const GUID& category, const wchar_t* description)
{
    ICatRegister* manager = CategoryManager();
    if (!manager)
        return false;
    CATEGORYINFO info = {};
    info.catid = category;
    info.lcid = 0x409;
    // Cuts a description too long for the fixed array and still terminates it.
    lstrcpynW(info.szDescription, description, sizeof info.szDescription / sizeof info.szDescription[0]);
    HRESULT hr = manager->RegisterCategories(1, &info);
    manager->Release();
    return SUCCEEDED(hr);
}

bool MarkImplementedCategory(const CLSID& cls, const GUID& category, bool mark)
{
    ICatRegister* manager = CategoryManager();
    if (!manager)
        return false;
    CATID id = category;
    HRESULT hr =
        mark ? manager->RegisterClassImplCategories(cls, 1, &id) : manager->UnRegisterClassImplCategories(cls, 1, &id);
    manager->Release();
    return SUCCEEDED(hr);
}

std::wstring ClassKey(const CLSID& cls)
{
    return L"CLSID\\" + GuidText(cls);
}

} // namespace

std::wstring GuidText(const GUID& id)
{
    // The text form has 38 characters with its braces, and 39 with the null, so 40 is enough.
    wchar_t text[40];
    int n = StringFromGUID2(id, text, 40);
    return n > 0 ? std::wstring(text) : std::wstring();
}

std::wstring ResourceText(UINT id)
{
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying. That text need not end in a null, so the string is built from the returned length.
    const wchar_t* text = nullptr;
    int n = LoadStringW(ComModule::Instance(), id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 ? std::wstring(text, size_t(n)) : std::wstring();
}

bool RegisterControlClass()
{
    if (!CreateComponentCategory(CATID_WvcSafeForScripting, L"Controls that are safely scriptable") ||
        !MarkImplementedCategory(CLSID_WebVideoActiveX, CATID_WvcSafeForScripting, true) ||
        !CreateComponentCategory(CATID_WvcSafeForInitializing, L"Controls safely initializable from persistent data") ||
        !MarkImplementedCategory(CLSID_WebVideoActiveX, CATID_WvcSafeForInitializing, true))
        return false;

    const std::wstring key = ClassKey(CLSID_WebVideoActiveX);
    const std::wstring name = ResourceText(IDS_CONTROL_TYPE_NAME);
    const std::wstring classId = GuidText(CLSID_WebVideoActiveX);
    const std::wstring progId = kControlProgId;
    wchar_t misc[16];
    wsprintfW(misc, L"%lu", static_cast<unsigned long>(kControlMiscStatus));
    wchar_t version[16];
    wsprintfW(version, L"%u.%u", kTypeLibMajor, kTypeLibMinor);
    // The MiscStatus default is 0, and its subkey 1 holds the flags for the content aspect
    // (DVASPECT_CONTENT is 1). The class key points to the ProgID and the ProgID back to the
    // class, so lookups work both ways.
    return SetClassesValue(key, nullptr, name) && RegisterInprocServer(key) &&
           SetClassesValue(key + L"\\ProgID", nullptr, progId) && CreateClassesKey(key + L"\\Insertable") &&
           CreateClassesKey(key + L"\\Control") &&
           SetClassesValue(key + L"\\ToolboxBitmap32", nullptr, ComModule::FilePath() + L", 1") &&
           SetClassesValue(key + L"\\MiscStatus", nullptr, L"0") &&
           SetClassesValue(key + L"\\MiscStatus\\1", nullptr, misc) &&
           SetClassesValue(key + L"\\TypeLib", nullptr, GuidText(LIBID_WebVideoActiveXLib)) &&
           SetClassesValue(key + L"\\Version", nullptr, version) && SetClassesValue(progId, nullptr, name) &&
           SetClassesValue(progId + L"\\CLSID", nullptr, classId) && CreateClassesKey(progId + L"\\Insertable");
}

bool UnregisterControlClass()
{
    if (!MarkImplementedCategory(CLSID_WebVideoActiveX, CATID_WvcSafeForScripting, false) ||
        !MarkImplementedCategory(CLSID_WebVideoActiveX, CATID_WvcSafeForInitializing, false))
        return false;
    // The single & evaluates both sides, so the ProgID tree is deleted even when the class tree
    // fails; && would skip it.
    return DeleteClassesTree(ClassKey(CLSID_WebVideoActiveX)) & DeleteClassesTree(kControlProgId);
}

bool RegisterPropertyPageClass()
{
    const std::wstring key = ClassKey(CLSID_WebVideoActiveXPropPage);
    return SetClassesValue(key, nullptr, ResourceText(IDS_PROPPAGE_NAME)) && RegisterInprocServer(key);
}

bool UnregisterPropertyPageClass()
{
    return DeleteClassesTree(ClassKey(CLSID_WebVideoActiveXPropPage));
}

HRESULT RegisterModuleTypeLib()
{
    const std::wstring path = ComModule::FilePath();
    ITypeLib* lib = nullptr;
    // REGKIND_NONE only loads the library, which leaves the registration and its result to the
    // explicit call below.
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr))
        return hr;
    hr = RegisterTypeLib(lib, const_cast<wchar_t*>(path.c_str()), nullptr);
    lib->Release();
    return hr;
}

HRESULT UnregisterModuleTypeLib()
{
    return UnRegisterTypeLib(LIBID_WebVideoActiveXLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, SYS_WIN32);
}
