/*
 * Turns late-bound script calls into typed ones, driven by a table expanded from a macro list. A
 * name or id leads to its entry, and a DispCall made for that entry checks and converts the
 * arguments in Prepare. The member's code then reads them by position and sets a result, which
 * WriteResult packs into a VARIANT. Prepare has to run first, because it sizes the argument lists.
 */
#include "Dispatcher.h"

#include "WinUtility.h"

namespace {

const DispatchEntry kEntries[] = {
#define WVC_DISPATCH_ENTRY(id, name, params, result, texts) {id, #name, params, result, texts},
    WVC_DISPATCH_TABLE(WVC_DISPATCH_ENTRY)
#undef WVC_DISPATCH_ENTRY
};

// Adding or removing a table row stops the build until this number is changed too.
static_assert(sizeof kEntries / sizeof kEntries[0] == 167, "the scripting table holds 167 members");

wchar_t AsciiLower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

bool SameNameIgnoringCase(const char* entry, const wchar_t* name)
{
    for (; *entry && *name; ++entry, ++name)
        if (AsciiLower(static_cast<unsigned char>(*entry)) != AsciiLower(*name))
            return false;
    // Both texts must end together, so a name that is only the beginning of the other does not
    // match.
    return *entry == 0 && *name == 0;
}

bool ConvertsArgument(TextConversion texts, size_t position)
{
    return texts == TXT_IN || (texts == TXT_IN_1ST && position == 0) || (texts == TXT_IN_3RD && position == 2);
}

} // namespace

const DispatchEntry* DispatchEntries()
{
    return kEntries;
}
size_t DispatchEntryCount()
{
    return sizeof kEntries / sizeof kEntries[0];
}

const DispatchEntry* FindDispatchEntry(const wchar_t* name)
{
    if (!name)
        return nullptr;
    for (const DispatchEntry& e : kEntries)
        if (SameNameIgnoringCase(e.name, name))
            return &e;
    return nullptr;
}

const DispatchEntry* FindDispatchEntry(DISPID id)
{
    for (const DispatchEntry& e : kEntries)
        if (e.id == id)
            return &e;
    return nullptr;
}

std::string BstrToAnsi(const wchar_t* text)
{
    if (!text || !*text)
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    // With -1 as the length, n counts the terminator: "abc" gives 4, and the string is cut back to
    // 3.
    out.resize(size_t(n - 1));
    return out;
}

BSTR AnsiToBstr(const std::string& text)
{
    if (text.empty())
        return SysAllocString(L"");
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, UINT(n));
    if (out)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out, n);
    return out;
}

DispCall::DispCall(const DispatchEntry& entry) : entry_(entry) {}

HRESULT DispCall::Prepare(WORD flags, const DISPPARAMS* params, UINT* argError)
{
    const bool property = entry_.result == 'P';
    std::string types = entry_.params;
    UINT named = params ? params->cNamedArgs : 0;
    UINT count = params ? params->cArgs : 0;
    if (property && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
        if (named != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        // A property assignment carries its one value as a named argument and is converted as a
        // long, whatever the entry's params say.
        put_ = true;
        types = "L";
    } else if (property ? !(flags & DISPATCH_PROPERTYGET) : !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
        return DISP_E_MEMBERNOTFOUND;
    } else if (named != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (count != types.size())
        return DISP_E_BADPARAMCOUNT;

    // Both lists get one slot per argument, so a position is valid in either; the list that does
    // not fit the type keeps 0 or an empty text.
    longs_.assign(count, 0);
    texts_.assign(count, std::string());
    for (UINT i = 0; i < count; ++i) {
        // With three arguments, position 0 is read from slot 2 and position 2 from slot 0.
        UINT slot = count - 1 - i; // arguments come last first
        VARTYPE want = types[i] == 'S' ? VT_BSTR : types[i] == 'B' ? VT_BOOL : VT_I4;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantChangeType(&value, &params->rgvarg[slot], 0, want);
        if (FAILED(hr)) {
            if (argError)
                *argError = slot;
            return hr;
        }
        if (want == VT_BSTR) {
            // Texts go through the ANSI code page first; the entry's conversion then makes UTF-8
            // from that.
            texts_[i] = BstrToAnsi(value.bstrVal);
            if (ConvertsArgument(entry_.texts, i))
                texts_[i] = AnsiToUtf8String(texts_[i].c_str());
        } else if (want == VT_BOOL) {
            longs_[i] = value.boolVal != VARIANT_FALSE;
        } else {
            longs_[i] = value.lVal;
        }
        VariantClear(&value);
    }
    // The initial -1 is nonzero and WriteResult would report it as VARIANT_TRUE, so booleans start
    // from 0.
    if (entry_.result == 'B')
        resultLong_ = 0;
    return S_OK;
}

void DispCall::WriteResult(VARIANT* result) const
{
    if (!result || put_)
        return;
    // VariantInit does not free what the VARIANT held, so it must come in without a value that
    // needs releasing. Entries of result N leave it VT_EMPTY.
    VariantInit(result);
    switch (entry_.result) {
    case 'L':
    case 'P':
        result->vt = VT_I4;
        result->lVal = resultLong_;
        break;
    case 'B':
        result->vt = VT_BOOL;
        result->boolVal = resultLong_ ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case 'S':
        result->vt = VT_BSTR;
        result->bstrVal = AnsiToBstr(entry_.texts == TXT_OUT ? Utf8ToAnsiString(resultText_.c_str()) : resultText_);
        break;
    default: break;
    }
}
