/*
 * Delivers messages to handlers by name, either at once through dispatch() or later through a
 * queue that workers empty with dequeue(). Handler lists and the queue have separate locks, and
 * neither is held while a handler runs or a queued message is destroyed. Per-entry counters let
 * uninstall() wait for calls in progress.
 */
#include "Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace TelEngine {

namespace {
// Entries the calling thread is inside, so an uninstall from within a
// handler does not wait for itself.
thread_local std::vector<const void*> t_inside;
} // namespace

Dispatcher& Dispatcher::instance()
{
    // Never destroyed: static handlers may uninstall during process exit.
    static Dispatcher* s_dispatcher = new Dispatcher;
    return *s_dispatcher;
}

bool Dispatcher::install(MessageHandler* handler)
{
    if (!handler || handler->null())
        return false;
    std::unique_lock<std::shared_mutex> guard(m_handlersLock);
    // A handler object can be installed once at a time; a second try fails and changes nothing.
    if (m_installed.count(handler))
        return false;
    auto entry = std::make_shared<Entry>();
    entry->handler = handler;
    entry->priority = handler->priority();
    entry->seq = ++m_seq;
    auto& slot = m_handlers[handler->str()];
    auto list = std::make_shared<EntryList>();
    if (slot)
        *list = *slot;
    // Lower numbers run first, and equal ones in order of installation: a new 50 goes after the
    // existing ones in 10, 50, 50, 90.
    auto pos = std::upper_bound(
        list->begin(), list->end(), entry,
        [](const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) { return a->priority < b->priority; });
    list->insert(pos, entry);
    // Dispatches already walking the old list keep it alive through their own pointer and don't
    // see the new entry.
    slot = list;
    m_installed[handler] = entry;
    return true;
}

bool Dispatcher::uninstall(MessageHandler* handler)
{
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock<std::shared_mutex> guard(m_handlersLock);
        auto it = m_installed.find(handler);
        if (it == m_installed.end())
            return false;
        entry = it->second;
        m_installed.erase(it);
        // The list is looked up by the handler's present name, so that name must not change while
        // it is installed.
        auto slot = m_handlers.find(handler->str());
        if (slot != m_handlers.end()) {
            auto list = std::make_shared<EntryList>(*slot->second);
            list->erase(std::remove(list->begin(), list->end(), entry), list->end());
            // An empty list must go, because heard() only checks whether the name has an entry.
            if (list->empty())
                m_handlers.erase(slot);
            else
                slot->second = list;
        }
        entry->live.store(false);
    }
    // Calls of this handler on the current thread's own stack can't finish before this returns. If
    // it is nested twice here, the wait ends when busy falls to 2, meaning no other thread is
    // inside.
    int mine = (int)std::count(t_inside.begin(), t_inside.end(), entry.get());
    while (entry->busy.load() > mine)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return true;
}

bool Dispatcher::dispatch(Message& msg)
{
    std::shared_ptr<const EntryList> list;
    {
        std::shared_lock<std::shared_mutex> guard(m_handlersLock);
        auto it = m_handlers.find(msg.str());
        if (it != m_handlers.end())
            list = it->second;
    }
    bool handled = false;
    if (list) {
        for (const auto& entry : *list) {
            // busy is raised before live is read; uninstall clears live
            // before it reads busy, so one of them always sees the other.
            entry->busy.fetch_add(1);
            // The entry was uninstalled after this dispatch took its list, so its handler may no
            // longer exist.
            if (!entry->live.load()) {
                entry->busy.fetch_sub(1);
                continue;
            }
            t_inside.push_back(entry.get());
            bool taken;
            try {
                taken = entry->handler->received(msg);
            } catch (...) {
                // Without this undo a throwing handler would stay counted as busy and its
                // uninstall() would never return.
                t_inside.pop_back();
                entry->busy.fetch_sub(1);
                throw;
            }
            t_inside.pop_back();
            entry->busy.fetch_sub(1);
            // The first handler to return true ends the walk; later ones don't see the message.
            if (taken) {
                handled = true;
                break;
            }
        }
    }
    msg.dispatched(handled);
    return handled;
}

bool Dispatcher::heard(const std::string& name)
{
    std::shared_lock<std::shared_mutex> guard(m_handlersLock);
    return m_handlers.count(name) != 0;
}

// Takes over the message whenever it returns true, even if it was deleted here, so the caller must
// not touch it afterwards.
bool Dispatcher::enqueue(Message* msg)
{
    if (!msg)
        return false;
    // User data stays with the queue: its last reference may go with the
    // message, and its owner expects that on a worker.
    if (!msg->userData() && !heard(msg->str())) {
        msg->dispatched(false);
        delete msg;
        return true;
    }
    bool sleeper;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(msg);
        // Read under the lock that dequeue() holds until it sleeps, so a thread about to wait
        // isn't missed. Signalling after the unlock spares the woken thread from blocking on it.
        sleeper = m_sleepers > 0;
    }
    if (sleeper)
        m_queueCond.notify_one();
    return true;
}

Message* Dispatcher::dequeue(long maxwait)
{
    std::unique_lock<std::mutex> guard(m_queueLock);
    // A maxwait of 0 only polls.
    if (m_queue.empty() && maxwait != 0) {
        ++m_sleepers;
        // Waits once, without a loop: wakeAll() or a spurious wakeup may give null before the time
        // is up, so callers must be ready to call again.
        m_queueCond.wait_for(guard, std::chrono::microseconds(maxwait));
        --m_sleepers;
    }
    if (m_queue.empty())
        return nullptr;
    Message* msg = m_queue.front();
    m_queue.pop_front();
    return msg;
}

unsigned Dispatcher::queued()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return (unsigned)m_queue.size();
}

void Dispatcher::wakeAll()
{
    m_queueCond.notify_all();
}

void Dispatcher::clearQueue()
{
    std::deque<Message*> old;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Swapped out so that destructors run without the lock and may enqueue messages
        // themselves.
        old.swap(m_queue);
    }
    for (Message* msg : old)
        delete msg;
}

} // namespace TelEngine
