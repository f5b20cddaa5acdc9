// Singly linked list of GenObjects.
#pragma once

#include <telengine/GenObject.h>

namespace TelEngine {

// A list node that is also the list head: the head holds the first item.
// Items are deleted (destruct()) with the list unless added with autoDelete false.
// Not locked: callers guard shared lists with their own Mutex.
//
//   for (ObjList* l = list.skipNull(); l; l = l->skipNext())
//       use(static_cast<Item*>(l->get()));
class ObjList : public GenObject {
public:
    ObjList() = default;
    ObjList(const ObjList&) = delete;
    ObjList& operator=(const ObjList&) = delete;
    ~ObjList() override;

    // Number of items, null items included / not included.
    unsigned length() const;
    unsigned count() const;

    GenObject* get() const { return m_obj; }
    ObjList* next() const { return m_next; }
    ObjList* last() const;
    // This node or the first after it that holds an item; null when none.
    ObjList* skipNull() const;
    ObjList* skipNext() const;
    // Item at index (counting null items), or null.
    GenObject* at(int index) const;
    GenObject* operator[](int index) const { return at(index); }
    // Node holding the first item whose toString() equals str, or that is obj.
    ObjList* find(const GenObject* obj) const;
    ObjList* find(const String& str) const;
    int index(const GenObject* obj) const;

    // Adds at the end / at the front; returns the node that holds obj.
    ObjList* append(GenObject* obj, bool autoDelete = true);
    // The same in node, a node the caller made and keeps until the list is
    // cleared: the list unlinks it but never deletes it. An empty list
    // takes obj in its head and leaves node unused.
    ObjList* append(GenObject* obj, bool autoDelete, ObjList& node);
    ObjList* insert(GenObject* obj, bool autoDelete = true);
    // Takes obj out of the list; deletes it when delobj (and the node owned it).
    // Returns obj when it stays alive, else null.
    GenObject* remove(GenObject* obj, bool delobj = true);
    GenObject* remove(const String& str, bool delobj = true);
    // Takes this node's item out (the node is unlinked); returns it unless deleted.
    GenObject* remove(bool delobj = true);
    void clear();
    bool autoDelete() const { return m_delete; }
    void setDelete(bool autoDelete) { m_delete = autoDelete; }

private:
    // Deletes an unlinked node unless its owner keeps it.
    static void release(ObjList* node);
    ObjList* m_next = nullptr;
    GenObject* m_obj = nullptr;
    bool m_delete = true;
    // Made and deleted by its owner, not by the list.
    bool m_kept = false;
};

} // namespace TelEngine
