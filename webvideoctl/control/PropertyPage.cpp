/*
 * Implements an OLE property page whose dialog only displays text. Activate makes the dialog and
 * Deactivate destroys it; between the two, Show, Move and TranslateAccelerator act on it, and
 * without a dialog they do nothing to a window. The site and the objects handed in are held by
 * reference count and given back by the destructor, but no property is read from or written to
 * them.
 */
#include "PropertyPage.h"

#include "Registration.h"
#include "resource.h"

namespace {

// Size of the page's dialog in dialog units.
constexpr int kPageWidthDlu = 250;
constexpr int kPageHeightDlu = 62;

INT_PTR CALLBACK PageProc(HWND, UINT msg, WPARAM, LPARAM)
{
    // TRUE on WM_INITDIALOG lets the system set the default focus; 0 for other messages leaves
    // them to the dialog manager.
    return msg == WM_INITDIALOG;
}

// The caller of GetPageInfo frees the title with CoTaskMemFree, so it must come from the COM task
// allocator.
LPOLESTR TaskMemCopy(const std::wstring& text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        lstrcpyW(out, text.c_str());
    return out;
}

} // namespace

CWebVideoActiveXPropPage::~CWebVideoActiveXPropPage()
{
    Deactivate();
    ReleaseObjects();
    if (site_)
        site_->Release();
}

HRESULT CWebVideoActiveXPropPage::SetPageSite(IPropertyPageSite* site)
{
    // AddRef comes before Release, so setting the same site again cannot drop its last reference.
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
    return S_OK;
}

HRESULT CWebVideoActiveXPropPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    if (dialog_)
        return S_OK;
    dialog_ = CreateDialogParamW(ComModule::Instance(), MAKEINTRESOURCEW(IDD_PROPPAGE), parent, PageProc, 0);
    if (!dialog_)
        return E_FAIL;
    if (rect)
        Move(rect);
    return S_OK;
}

HRESULT CWebVideoActiveXPropPage::Deactivate()
{
    if (dialog_)
        DestroyWindow(dialog_);
    dialog_ = nullptr;
    return S_OK;
}

HRESULT CWebVideoActiveXPropPage::GetPageInfo(PROPPAGEINFO* info)
{
    if (!info)
        return E_POINTER;
    LONG units = GetDialogBaseUnits();
    info->cb = sizeof *info;
    info->pszTitle = TaskMemCopy(ResourceText(IDS_PROPPAGE_CAPTION));
    // Base units are pixels per 4 horizontal and 8 vertical dialog units: with a base of 8 by 16,
    // 250 by 62 becomes 500 by 124 pixels.
    info->size.cx = MulDiv(kPageWidthDlu, LOWORD(units), 4);
    info->size.cy = MulDiv(kPageHeightDlu, HIWORD(units), 8);
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

void CWebVideoActiveXPropPage::ReleaseObjects()
{
    for (IUnknown* o : objects_)
        o->Release();
    objects_.clear();
}

HRESULT CWebVideoActiveXPropPage::SetObjects(ULONG count, IUnknown** objects)
{
    // Checked before the release, so a refused call keeps the objects already held.
    if (count && !objects)
        return E_POINTER;
    ReleaseObjects();
    for (ULONG i = 0; i < count; ++i) {
        if (!objects[i])
            continue;
        objects[i]->AddRef();
        objects_.push_back(objects[i]);
    }
    return S_OK;
}

HRESULT CWebVideoActiveXPropPage::Show(UINT cmd)
{
    if (dialog_)
        ShowWindow(dialog_, int(cmd));
    return S_OK;
}

HRESULT CWebVideoActiveXPropPage::Move(LPCRECT rect)
{
    if (!rect)
        return E_POINTER;
    if (dialog_)
        MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

// The page holds no field that changes a property.
HRESULT CWebVideoActiveXPropPage::IsPageDirty()
{
    return S_FALSE;
}
HRESULT CWebVideoActiveXPropPage::Apply()
{
    return S_OK;
}
HRESULT CWebVideoActiveXPropPage::Help(LPCOLESTR)
{
    return E_NOTIMPL;
}

HRESULT CWebVideoActiveXPropPage::TranslateAccelerator(MSG* msg)
{
    return (dialog_ && msg && IsDialogMessageW(dialog_, msg)) ? S_OK : S_FALSE;
}
