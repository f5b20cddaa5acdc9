// IDispatch served from the scripting table: name and id lookup, argument
// coercion to the entry's types and the text conversions of the table.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DispatchTable.h"

enum TextConversion {
    TXT_NONE,
    TXT_IN,
    TXT_OUT,
    TXT_IN_1ST,
    TXT_IN_3RD
};

struct DispatchEntry {
    DISPID id;
    const char* name;
    const char* params; // one of L, S, B per parameter
    char result;        // N, L, S, B or P (read-write long property)
    TextConversion texts;
};

// Ids of the members by name: WVC_ID_VKB_GetLastError and so on.
enum WvcDispatchId : DISPID {
#define WVC_DISPATCH_ID(id, name, params, result, texts) WVC_ID_##name = id,
    WVC_DISPATCH_TABLE(WVC_DISPATCH_ID)
#undef WVC_DISPATCH_ID
};

const DispatchEntry* DispatchEntries();
size_t DispatchEntryCount();
// Without regard to case; null when no entry has the name.
const DispatchEntry* FindDispatchEntry(const wchar_t* name);
const DispatchEntry* FindDispatchEntry(DISPID id);

// Texts between the page's strings and the ANSI code page.
std::string BstrToAnsi(const wchar_t* text);
BSTR AnsiToBstr(const std::string& text);

// One call of a member with its arguments already converted to the entry's
// types (and texts to UTF-8 where the table says so). The result starts as the
// failure value of its type: -1, FALSE or an empty text.
class DispCall {
public:
    explicit DispCall(const DispatchEntry& entry);

    const DispatchEntry& Entry() const { return entry_; }
    bool IsPut() const { return put_; }
    size_t Count() const { return longs_.size(); }
    int32_t Long(size_t i) const { return longs_[i]; }
    bool Bool(size_t i) const { return longs_[i] != 0; }
    const std::string& Text(size_t i) const { return texts_[i]; }

    void SetLong(int32_t value) { resultLong_ = value; }
    void SetBool(bool value) { resultLong_ = value ? 1 : 0; }
    // UTF-8 for members whose table entry converts their result, else ANSI.
    void SetText(std::string value) { resultText_ = std::move(value); }

    // Converts the arguments; a failure names the argument (rgvarg order).
    HRESULT Prepare(WORD flags, const DISPPARAMS* params, UINT* argError);
    void WriteResult(VARIANT* result) const;

private:
    const DispatchEntry& entry_;
    bool put_ = false;
    std::vector<int32_t> longs_;
    std::vector<std::string> texts_;
    int32_t resultLong_ = -1;
    std::string resultText_;
};
