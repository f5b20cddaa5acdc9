// The persistent properties of a control read from or written to an object
// tag's property bag or a stream, or set to their defaults. A control names
// its properties once, in order, and the exchange moves them.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <cstdint>
#include <string>

class PropertyExchange {
public:
    virtual ~PropertyExchange() = default;
    virtual bool IsLoading() const = 0;
    // The exchange version; a stream of another version does not load.
    virtual void Version(uint32_t version) = 0;
    virtual void ULong(const wchar_t* name, uint32_t& value, uint32_t defaultValue) = 0;
    // Texts in the ANSI code page.
    virtual void Text(const wchar_t* name, std::string& value, const char* defaultValue) = 0;
    HRESULT Result() const { return result_; }

protected:
    HRESULT result_ = S_OK;
};

// Defaults only (a control made new).
class DefaultExchange final : public PropertyExchange {
public:
    bool IsLoading() const override { return true; }
    void Version(uint32_t) override {}
    void ULong(const wchar_t*, uint32_t& value, uint32_t defaultValue) override { value = defaultValue; }
    void Text(const wchar_t*, std::string& value, const char* defaultValue) override { value = defaultValue; }
};

// An object tag's parameters. Loading keeps the default for a missing or
// unconvertible value.
class PropertyBagExchange final : public PropertyExchange {
public:
    PropertyBagExchange(IPropertyBag* bag, IErrorLog* log, bool loading) : bag_(bag), log_(log), loading_(loading) {}
    bool IsLoading() const override { return loading_; }
    void Version(uint32_t) override {}
    void ULong(const wchar_t* name, uint32_t& value, uint32_t defaultValue) override;
    void Text(const wchar_t* name, std::string& value, const char* defaultValue) override;

private:
    void Write(const wchar_t* name, VARIANT& value); // clears the value
    // The named value converted to the type; false when missing or unconvertible.
    bool Read(const wchar_t* name, VARTYPE type, VARIANT& value);

    IPropertyBag* bag_;
    IErrorLog* log_;
    bool loading_;
};

// The binary form kept in a stream: the version, then each value in order
// (a 32-bit number, or a 32-bit length and the text's bytes).
class StreamExchange final : public PropertyExchange {
public:
    StreamExchange(IStream* stream, bool loading) : stream_(stream), loading_(loading) {}
    bool IsLoading() const override { return loading_; }
    void Version(uint32_t version) override;
    void ULong(const wchar_t* name, uint32_t& value, uint32_t defaultValue) override;
    void Text(const wchar_t* name, std::string& value, const char* defaultValue) override;

private:
    bool ReadBytes(void* data, ULONG size);
    bool WriteBytes(const void* data, ULONG size);

    IStream* stream_;
    bool loading_;
};
