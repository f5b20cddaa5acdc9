// The one connection point of the control: the sinks of its event interface.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

#include "ComModule.h"

class EventConnectionPoint final : public IConnectionPoint {
public:
    // The container is not referenced: it owns this object and outlives it.
    EventConnectionPoint(IConnectionPointContainer* container, const IID& events);
    ~EventConnectionPoint();

    // Calls every sink; arguments in their natural order.
    void Fire(DISPID id, VARIANTARG* args, UINT count);
    // Drops every sink (the control goes away).
    void Clear();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

private:
    struct Sink {
        DWORD cookie;
        IDispatch* dispatch;
    };

    IConnectionPointContainer* container_;
    IID events_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

// Enumerator over the one connection point.
class SingleConnectionPointEnum final : public ComObject<IEnumConnectionPoints> {
public:
    explicit SingleConnectionPointEnum(IConnectionPoint* point, ULONG position = 0);
    ~SingleConnectionPointEnum() override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override;

private:
    IConnectionPoint* point_;
    ULONG position_;
};
