/*
 * Implements a singly linked list of object pointers whose head is itself a node, so an empty list
 * is a head with no object and no next node. insert() and remove() work on the node they are
 * called on by moving contents between neighbours, so the same node may hold another object
 * afterwards. Each node records whether it owns its object and whether its own memory belongs to
 * someone else.
 */
#include <telengine/ObjList.h>
#include <telengine/String.h>

namespace TelEngine {

ObjList::~ObjList()
{
    clear();
}

// Counts nodes, so an empty list gives 1 where count() gives 0.
unsigned ObjList::length() const
{
    unsigned n = 0;
    for (const ObjList* l = this; l; l = l->m_next)
        ++n;
    return n;
}

unsigned ObjList::count() const
{
    unsigned n = 0;
    for (const ObjList* l = this; l; l = l->m_next)
        if (l->m_obj)
            ++n;
    return n;
}

ObjList* ObjList::last() const
{
    const ObjList* l = this;
    while (l->m_next)
        l = l->m_next;
    return const_cast<ObjList*>(l);
}

ObjList* ObjList::skipNull() const
{
    const ObjList* l = this;
    while (l && !l->m_obj)
        l = l->m_next;
    return const_cast<ObjList*>(l);
}

ObjList* ObjList::skipNext() const
{
    return m_next ? m_next->skipNull() : nullptr;
}

GenObject* ObjList::at(int index) const
{
    if (index < 0)
        return nullptr;
    const ObjList* l = this;
    for (; l && index; --index)
        l = l->m_next;
    return l ? l->m_obj : nullptr;
}

ObjList* ObjList::find(const GenObject* obj) const
{
    if (!obj)
        return nullptr;
    for (const ObjList* l = this; l; l = l->m_next)
        if (l->m_obj == obj)
            return const_cast<ObjList*>(l);
    return nullptr;
}

ObjList* ObjList::find(const String& str) const
{
    for (const ObjList* l = this; l; l = l->m_next)
        if (l->m_obj && l->m_obj->toString() == str)
            return const_cast<ObjList*>(l);
    return nullptr;
}

// A null obj gives -1 even where an empty node matches it.
int ObjList::index(const GenObject* obj) const
{
    int i = 0;
    for (const ObjList* l = this; l; l = l->m_next, ++i)
        if (l->m_obj == obj)
            return obj ? i : -1;
    return -1;
}

// An empty list takes the object in its head. Otherwise the whole list is walked to its end;
// appending to the returned node avoids that walk.
ObjList* ObjList::append(GenObject* obj, bool autoDelete)
{
    if (!m_obj && !m_next) {
        m_obj = obj;
        m_delete = autoDelete;
        return this;
    }
    ObjList* n = new ObjList;
    n->m_obj = obj;
    n->m_delete = autoDelete;
    last()->m_next = n;
    return n;
}

// The supplied node must outlive its place in the list. It stays unused if the list was empty, and
// the head is returned instead.
ObjList* ObjList::append(GenObject* obj, bool autoDelete, ObjList& node)
{
    if (!m_obj && !m_next)
        return append(obj, autoDelete);
    node.m_obj = obj;
    node.m_delete = autoDelete;
    node.m_next = nullptr;
    node.m_kept = true;
    last()->m_next = &node;
    return &node;
}

void ObjList::release(ObjList* node)
{
    // A kept node lies in memory owned elsewhere, such as a NamedList block, and must not be
    // deleted singly.
    if (!node->m_kept)
        delete node;
}

ObjList* ObjList::insert(GenObject* obj, bool autoDelete)
{
    if (m_obj || m_next) {
        ObjList* n = new ObjList;
        // The present content moves to a new node, so inserting x at a in a, b gives x, a, b
        // without the previous node being known. m_kept isn't moved, as it describes the node's
        // memory and not the object.
        n->m_obj = m_obj;
        n->m_delete = m_delete;
        n->m_next = m_next;
        m_next = n;
    }
    m_obj = obj;
    m_delete = autoDelete;
    return this;
}

// Removing a from a, b, c leaves this node holding b, so a loop that removes must look at the same
// node again.
GenObject* ObjList::remove(bool delobj)
{
    GenObject* obj = m_obj;
    bool owned = m_delete;
    if (m_next) {
        ObjList* n = m_next;
        m_obj = n->m_obj;
        m_delete = n->m_delete;
        m_next = n->m_next;
        // Emptied before release: the node's destructor calls clear(), which would otherwise
        // destroy the moved object and the rest of the list.
        n->m_obj = nullptr;
        n->m_next = nullptr;
        release(n);
    } else {
        m_obj = nullptr;
        m_delete = true;
    }
    // Runs after the unlinking, so the object's destructor sees a consistent list. Null is
    // returned for a destroyed object, which also looks like finding none.
    if (obj && delobj && owned) {
        obj->destruct();
        return nullptr;
    }
    return obj;
}

GenObject* ObjList::remove(GenObject* obj, bool delobj)
{
    ObjList* l = find(obj);
    return l ? l->remove(delobj) : nullptr;
}

GenObject* ObjList::remove(const String& str, bool delobj)
{
    ObjList* l = find(str);
    return l ? l->remove(delobj) : nullptr;
}

void ObjList::clear()
{
    // Unlink first so an item's destructor never sees a half-cleared list.
    ObjList* n = m_next;
    GenObject* obj = m_obj;
    bool owned = m_delete;
    m_next = nullptr;
    m_obj = nullptr;
    m_delete = true;
    if (obj && owned)
        obj->destruct();
    while (n) {
        ObjList* next = n->m_next;
        // Cutting each node off before its release keeps destruction in this loop; otherwise every
        // node's destructor would clear the remainder, nesting deeper with the list's length.
        n->m_next = nullptr;
        GenObject* o = n->m_obj;
        bool own = n->m_delete;
        n->m_obj = nullptr;
        release(n);
        if (o && own)
            o->destruct();
        n = next;
    }
}

} // namespace TelEngine
