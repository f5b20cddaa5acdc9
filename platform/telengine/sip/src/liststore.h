// Items of a list and the nodes that hold them, made in blocks.
#pragma once

#include <cstddef>
#include <new>
#include <telengine/ObjList.h>
#include <utility>

namespace TelEngine {

// The largest request glibc's per-thread cache serves without its arena.
constexpr size_t CachedBytes = 1032;

// Items of a list (an Item or a class derived from it of at most Slot
// bytes) with the list nodes that hold them, or nodes for items made
// elsewhere, in blocks within the per-thread cache. A list points to the
// items without owning them: it is cleared before the store is released,
// which destroys them. A new block releases the older ones with it.
template <class Item, size_t Slot> class ListStore {
public:
    static void release(ListStore* store)
    {
        while (store) {
            ListStore* older = store->m_older;
            store->~ListStore();
            ::operator delete(store);
            store = older;
        }
    }
    // store when it has room for one more item, else a new block for up to
    // want items (0: as many as a block holds).
    static ListStore* roomForItem(ListStore* store, unsigned want = 0)
    {
        if (store && store->m_items && store->m_used < store->m_room)
            return store;
        return newBlock(true, !want || want > CachedItems ? CachedItems : want, store);
    }
    // store when it has a node left, else a new block of up to want nodes.
    static ListStore* roomForNode(ListStore* store, unsigned want)
    {
        if (store && !store->m_items && store->m_used < store->m_room)
            return store;
        return newBlock(false, want < 1 ? 1 : want > CachedNodes ? CachedNodes : want, store);
    }
    // Makes an item in the next free slot (roomForItem) and gives the node
    // meant to hold it.
    template <class T, class... Args> T* make(ObjList*& node, Args&&... args)
    {
        static_assert(sizeof(T) <= Slot && alignof(T) <= SlotAlign, "the item fits its slot");
        T* item = new (bytes() + SlotsAt + m_used * SlotSize) T(std::forward<Args>(args)...);
        made()[m_used] = item;
        node = new (nodes() + m_used++) ObjList;
        return item;
    }
    // The next node of a block of nodes (roomForNode).
    ObjList* takeNode() { return new (nodes() + m_used++) ObjList; }

private:
    static constexpr size_t SlotAlign = alignof(Item) > alignof(ObjList) ? alignof(Item) : alignof(ObjList);
    static_assert(SlotAlign <= alignof(std::max_align_t), "operator new aligns a store");
    static constexpr size_t roundUp(size_t n) { return (n + SlotAlign - 1) / SlotAlign * SlotAlign; }
    static constexpr size_t SlotSize = roundUp(Slot);
    static constexpr size_t SlotsAt = roundUp(sizeof(unsigned) * 2 + sizeof(bool) + sizeof(void*));
    static constexpr size_t ItemBytes = SlotSize + sizeof(Item*) + sizeof(ObjList);
    static constexpr unsigned CachedItems = unsigned((CachedBytes - SlotsAt) / ItemBytes);
    static constexpr unsigned CachedNodes = unsigned((CachedBytes - SlotsAt) / sizeof(ObjList));
    static_assert(CachedItems > 0, "a block holds an item");

    static ListStore* newBlock(bool items, unsigned room, ListStore* older)
    {
        void* mem = ::operator new(SlotsAt + room * (items ? ItemBytes : sizeof(ObjList)));
        return new (mem) ListStore(items, room, older);
    }
    ListStore(bool items, unsigned room, ListStore* older) : m_items(items), m_room(room), m_older(older)
    {
        static_assert(sizeof(ListStore) <= SlotsAt, "the slots follow the store");
    }
    ~ListStore()
    {
        for (unsigned i = m_used; i > 0; i--) {
            nodes()[i - 1].~ObjList();
            if (m_items)
                made()[i - 1]->~Item();
        }
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this); }
    // A block of nodes has no slots.
    Item** made() { return reinterpret_cast<Item**>(bytes() + SlotsAt + (m_items ? m_room * SlotSize : 0)); }
    ObjList* nodes() { return reinterpret_cast<ObjList*>(made() + (m_items ? m_room : 0)); }

    bool m_items;
    unsigned m_room;
    unsigned m_used = 0;
    ListStore* m_older;
};

} // namespace TelEngine
