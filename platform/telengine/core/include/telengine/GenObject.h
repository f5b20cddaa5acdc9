// Root of every engine object and the reference-counted object.
#pragma once

#include <atomic>

namespace TelEngine {

class String;

// Base of every object the engine keeps in lists or hands around by name.
class GenObject {
public:
    GenObject() = default;
    GenObject(const GenObject&) = default;
    GenObject& operator=(const GenObject&) = default;
    virtual ~GenObject() = default;

    // False once the object is being destroyed.
    virtual bool alive() const { return true; }
    // Destroys the object (deletes it; reference-counted objects drop a reference).
    virtual void destruct() { delete this; }
    // The object's text form; an empty string unless overridden.
    virtual const String& toString() const;
    // Asks the object for one of its classes by name; null when it is none of them.
    virtual void* getObject(const String& name) const;
};

// Destroys an object through its destruct() and clears the pointer.
template <class T> inline void destruct(T*& obj)
{
    if (obj) {
        GenObject* tmp = obj;
        obj = nullptr;
        tmp->destruct();
    }
}

// An object whose life ends when its last reference is dropped.
// It is created holding one reference; ref() and deref() are thread-safe.
class RefObject : public GenObject {
public:
    RefObject() : m_refcount(1) {}
    RefObject(const RefObject&) = delete;
    RefObject& operator=(const RefObject&) = delete;
    ~RefObject() override;

    bool alive() const override { return m_refcount.load(std::memory_order_acquire) > 0; }
    // Takes a reference; fails once the object has reached zero references.
    bool ref();
    // Drops a reference; true when it was the last (the object is then gone).
    bool deref();
    int refcount() const { return m_refcount.load(std::memory_order_acquire); }
    void destruct() override { deref(); }
    void* getObject(const String& name) const override;

protected:
    // Asked when the count reaches zero: true lets zeroRefs() run.
    virtual bool zeroRefsTest() { return true; }
    // Runs when the count reaches zero: calls destroyed() then deletes the object.
    virtual void zeroRefs();
    // Last chance to release what the object holds, still with a full vtable.
    virtual void destroyed() {}

private:
    std::atomic<int> m_refcount;
};

// Owning smart pointer to a RefObject (or a class derived from it).
template <class T> class RefPointer {
public:
    RefPointer() = default;
    RefPointer(T* obj) { assign(obj); }
    RefPointer(const RefPointer& other) { assign(other.m_ptr); }
    ~RefPointer() { assign(nullptr); }
    RefPointer& operator=(const RefPointer& other)
    {
        assign(other.m_ptr);
        return *this;
    }
    RefPointer& operator=(T* obj)
    {
        assign(obj);
        return *this;
    }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    operator T*() const { return m_ptr; }
    T* pointer() const { return m_ptr; }

private:
    void assign(T* obj)
    {
        if (obj == m_ptr)
            return;
        if (obj && !obj->ref())
            obj = nullptr;
        T* old = m_ptr;
        m_ptr = obj;
        if (old)
            old->deref();
    }
    T* m_ptr = nullptr;
};

} // namespace TelEngine
