#include "PropertyExchange.h"

#include "Dispatcher.h"

namespace {
// A text read from a stream longer than this is taken as a broken stream.
constexpr uint32_t kMaxStreamText = 1u << 20;
}  // namespace

void PropertyBagExchange::ULong(const wchar_t* name, uint32_t& value, uint32_t defaultValue)
{
    if (!loading_) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        HRESULT hr = bag_->Write(name, &v);
        if (FAILED(hr)) result_ = hr;
        return;
    }
    value = defaultValue;
    VARIANT v, number;
    VariantInit(&v);
    VariantInit(&number);
    if (SUCCEEDED(bag_->Read(name, &v, log_)) && SUCCEEDED(VariantChangeType(&number, &v, 0, VT_UI4)))
        value = number.ulVal;
    VariantClear(&v);
    VariantClear(&number);
}

void PropertyBagExchange::Text(const wchar_t* name, std::string& value, const char* defaultValue)
{
    if (!loading_) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = AnsiToBstr(value);
        HRESULT hr = bag_->Write(name, &v);
        if (FAILED(hr)) result_ = hr;
        VariantClear(&v);
        return;
    }
    value = defaultValue;
    VARIANT v, text;
    VariantInit(&v);
    VariantInit(&text);
    if (SUCCEEDED(bag_->Read(name, &v, log_)) && SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        value = BstrToAnsi(text.bstrVal);
    VariantClear(&v);
    VariantClear(&text);
}

bool StreamExchange::ReadBytes(void* data, ULONG size)
{
    ULONG got = 0;
    if (size == 0) return true;
    if (FAILED(result_) || stream_->Read(data, size, &got) != S_OK || got != size) {
        result_ = STG_E_READFAULT;
        return false;
    }
    return true;
}

bool StreamExchange::WriteBytes(const void* data, ULONG size)
{
    ULONG put = 0;
    if (size == 0) return true;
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
    if (ReadBytes(&stored, sizeof stored) && stored != version) result_ = E_FAIL;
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
        uint32_t size = uint32_t(value.size());
        if (WriteBytes(&size, sizeof size)) WriteBytes(value.data(), size);
        return;
    }
    value = defaultValue;
    uint32_t size = 0;
    if (!ReadBytes(&size, sizeof size)) return;
    if (size > kMaxStreamText) {
        result_ = STG_E_READFAULT;
        return;
    }
    std::string text(size, '\0');
    if (ReadBytes(&text[0], size)) value = text;
}
