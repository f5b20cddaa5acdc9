/*
 * Keeps the event sinks of a container and calls them when an event is fired. Advise stores a
 * sink's dispatch interface under a cookie, and Unadvise or Clear gives its reference back. The
 * connection point has no reference count of its own: it uses the container's, so a client holding
 * the point keeps the container alive. The enumerator is a separately counted object that holds a
 * reference on the point it yields.
 */
#include "ConnectionPoint.h"

EventConnectionPoint::EventConnectionPoint(IConnectionPointContainer* container, const IID& events)
    : container_(container), events_(events)
{}

EventConnectionPoint::~EventConnectionPoint()
{
    Clear();
}

void EventConnectionPoint::Clear()
{
    std::vector<Sink> sinks;
    // Emptying sinks_ first matters because Release can run a sink's own code, which may call back
    // into this object.
    sinks.swap(sinks_);
    for (Sink& s : sinks)
        s.dispatch->Release();
}

void EventConnectionPoint::Fire(DISPID id, VARIANTARG* args, UINT count)
{
    // DISPPARAMS wants the last argument first, so (a, b, c) is passed as (c, b, a). The copies
    // are shallow; the caller still owns the values.
    std::vector<VARIANTARG> reversed(args, args + count);
    for (UINT i = 0; i < count / 2; ++i)
        std::swap(reversed[i], reversed[count - 1 - i]);
    DISPPARAMS params = {count ? reversed.data() : nullptr, nullptr, count, 0};
    // A sink may unadvise while it is called: work on a referenced copy.
    std::vector<Sink> sinks = sinks_;
    // All references are taken before the first call, since one sink's handler may drop another. A
    // sink dropped that way still receives this event.
    for (Sink& s : sinks)
        s.dispatch->AddRef();
    for (Sink& s : sinks) {
        s.dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        s.dispatch->Release();
    }
}

HRESULT EventConnectionPoint::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG EventConnectionPoint::AddRef()
{
    return container_->AddRef();
}
ULONG EventConnectionPoint::Release()
{
    return container_->Release();
}

HRESULT EventConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = events_;
    return S_OK;
}

HRESULT EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (!out)
        return E_POINTER;
    *out = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    IDispatch* dispatch = nullptr;
    // A successful QueryInterface already adds the reference that sinks_ keeps, so there is no
    // AddRef here.
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    sinks_.push_back({nextCookie_, dispatch});
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT EventConnectionPoint::Unadvise(DWORD cookie)
{
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            // The entry is erased before Release, which may re-enter and change sinks_ and so
            // invalidate the iterator.
            IDispatch* dispatch = it->dispatch;
            sinks_.erase(it);
            dispatch->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EventConnectionPoint::EnumConnections(IEnumConnections** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

SingleConnectionPointEnum::SingleConnectionPointEnum(IConnectionPoint* point, ULONG position)
    : ComObject(IID_IEnumConnectionPoints), point_(point), position_(position)
{
    point_->AddRef();
}

SingleConnectionPointEnum::~SingleConnectionPointEnum()
{
    point_->Release();
}

HRESULT SingleConnectionPointEnum::Next(ULONG count, IConnectionPoint** out, ULONG* fetched)
{
    if (!out)
        return E_POINTER;
    ULONG n = 0;
    if (count > 0 && position_ == 0) {
        out[0] = point_;
        point_->AddRef();
        position_ = 1;
        n = 1;
    }
    if (fetched)
        *fetched = n;
    // From the start, asking for 2 yields 1 and S_FALSE; asking for 0 yields S_OK.
    return n == count ? S_OK : S_FALSE;
}

HRESULT SingleConnectionPointEnum::Skip(ULONG count)
{
    // position_ is 0 before the point and 1 after it. Skip(2) from 0 has 1 left, so it stops at 1
    // and returns S_FALSE.
    ULONG left = 1 - position_;
    position_ = count >= left ? 1 : position_ + count;
    return count <= left ? S_OK : S_FALSE;
}

HRESULT SingleConnectionPointEnum::Reset()
{
    position_ = 0;
    return S_OK;
}

HRESULT SingleConnectionPointEnum::Clone(IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    *out = new SingleConnectionPointEnum(point_, position_);
    return S_OK;
}
