/*
 * Saves and loads properties through one set of calls, with loading_ choosing the direction. A
 * property bag finds values by name, while a stream ignores names and relies on position, so
 * loading must make the same calls in the same order as saving. Failures collect in result_; in a
 * stream the first one also stops later transfers.
 */
#include "PropertyExchange.h"

#include "Dispatcher.h"

namespace {
// A text read from a stream longer than this is taken as a broken stream.
constexpr uint32_t kMaxStreamText = 1u << 20;
} // namespace

// Takes over the variant and clears it, which frees a string inside; the caller must not use it
// afterwards.
void PropertyBagExchange::Write(const wchar_t* name, VARIANT& value)
{
    HRESULT hr = bag_->Write(name, &value);
    if (FAILED(hr))
        result_ = hr;
    VariantClear(&value);
}

// The output is initialised even on failure, so callers can clear it either way. A missing or
// unconvertible value only returns false and leaves result_ alone.
bool PropertyBagExchange::Read(const wchar_t* name, VARTYPE type, VARIANT& value)
{
    VARIANT read;
    VariantInit(&read);
    VariantInit(&value);
    bool ok = SUCCEEDED(bag_->Read(name, &read, log_)) && SUCCEEDED(VariantChangeType(&value, &read, 0, type));
    VariantClear(&read);
    return ok;
}

void PropertyBagExchange::ULong(const wchar_t* name, uint32_t& value, uint32_t defaultValue)
{
    VARIANT v;
    if (!loading_) {
        VariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        Write(name, v);
        return;
    }
    value = Read(name, VT_UI4, v) ? v.ulVal : defaultValue;
    VariantClear(&v);
}

void PropertyBagExchange::Text(const wchar_t* name, std::string& value, const char* defaultValue)
{
    VARIANT v;
    if (!loading_) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = AnsiToBstr(value);
        Write(name, v);
        return;
    }
    value = Read(name, VT_BSTR, v) ? BstrToAnsi(v.bstrVal) : std::string(defaultValue);
    VariantClear(&v);
}

bool StreamExchange::ReadBytes(void* data, ULONG size)
{
    ULONG got = 0;
    if (size == 0)
        return true;
    // A short read may still report success, so the byte count is checked too.
    if (FAILED(result_) || stream_->Read(data, size, &got) != S_OK || got != size) {
        result_ = STG_E_READFAULT;
        return false;
    }
    return true;
}

bool StreamExchange::WriteBytes(const void* data, ULONG size)
{
    ULONG put = 0;
    if (size == 0)
        return true;
    if (FAILED(result_) || FAILED(stream_->Write(data, size, &put)) || put != size) {
        result_ = STG_E_WRITEFAULT;
        return false;
    }
    return true;
}

void StreamExchange::Version(uint32_t version)
{
    if (!loading_) {
        WriteBytes(&version, sizeof version);
        return;
    }
    uint32_t stored = 0;
    // A version mismatch makes later reads fail, so the values after it get their defaults.
    if (ReadBytes(&stored, sizeof stored) && stored != version)
        result_ = E_FAIL;
}

void StreamExchange::ULong(const wchar_t*, uint32_t& value, uint32_t defaultValue)
{
    if (!loading_) {
        WriteBytes(&value, sizeof value);
        return;
    }
    uint32_t stored = 0;
    value = ReadBytes(&stored, sizeof stored) ? stored : defaultValue;
}

void StreamExchange::Text(const wchar_t*, std::string& value, const char* defaultValue)
{
    if (!loading_) {
        // The length goes first, without a terminator: "abc" takes 4 + 3 bytes.
        uint32_t size = uint32_t(value.size());
        if (WriteBytes(&size, sizeof size))
            WriteBytes(value.data(), size);
        return;
    }
    value = defaultValue;
    uint32_t size = 0;
    if (!ReadBytes(&size, sizeof size))
        return;
    // Checked before the buffer is allocated from a length taken from the stream.
    if (size > kMaxStreamText) {
        result_ = STG_E_READFAULT;
        return;
    }
    std::string text(size, '\0');
    // The default is replaced only by a completely read text; a stored length of 0 gives an empty
    // one.
    if (ReadBytes(&text[0], size))
        value = text;
}
