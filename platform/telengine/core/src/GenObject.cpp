/*
 * Gives objects a default text form, a lookup by class name and an atomic reference count. A
 * getObject() that doesn't know the name asks its base class, and derived classes extend the chain
 * the same way.
 */
#include <telengine/GenObject.h>
#include <telengine/String.h>

namespace TelEngine {

const String& GenObject::toString() const
{
    return String::empty();
}

void* GenObject::getObject(const String& name) const
{
    return name == "GenObject" ? const_cast<GenObject*>(this) : nullptr;
}

RefObject::~RefObject() = default;

// A count that reached zero is never raised again, so an object on its way to destruction can't be
// revived; the caller gets false.
bool RefObject::ref()
{
    int n = m_refcount.load(std::memory_order_relaxed);
    while (n > 0) {
        if (m_refcount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// True means the last reference is gone and the object may already be deleted.
bool RefObject::deref()
{
    int n = m_refcount.fetch_sub(1, std::memory_order_acq_rel);
    if (n > 1)
        return false;
    if (n == 1 && zeroRefsTest())
        zeroRefs();
    return true;
}

void RefObject::zeroRefs()
{
    destroyed();
    delete this;
}

void* RefObject::getObject(const String& name) const
{
    if (name == "RefObject")
        return const_cast<RefObject*>(this);
    return GenObject::getObject(name);
}

} // namespace TelEngine
