// Handler lists and the message queue behind Engine (internal).
#pragma once

#include <telengine/Message.h>
#include <telengine/MessageHandler.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace TelEngine {

// Handlers are kept per message name as an immutable, priority-sorted list;
// installing or removing one publishes a new list. A dispatch walks the list
// it took without holding any lock, so handlers may dispatch, install and
// uninstall freely. uninstall() returns only when no other thread is still
// inside the removed handler.
class Dispatcher {
public:
    static Dispatcher& instance();

    bool install(MessageHandler* handler);
    bool uninstall(MessageHandler* handler);
    bool dispatch(Message& msg);

    // Queues the message for a worker. One without user data that no
    // handler listens for is finished here instead (dispatched, deleted):
    // queuing it would only wake a worker for nothing.
    bool enqueue(Message* msg);
    // Next queued message, waiting up to maxwait microseconds; null when none.
    Message* dequeue(long maxwait);
    unsigned queued();
    // Some handler is installed for messages of that name.
    bool heard(const std::string& name);
    // Wakes every thread waiting in dequeue().
    void wakeAll();
    // Destroys what is still queued.
    void clearQueue();

private:
    struct Entry {
        MessageHandler* handler;
        unsigned priority;
        uint64_t seq;
        std::atomic<int> busy{0};
        std::atomic<bool> live{true};
    };
    using EntryList = std::vector<std::shared_ptr<Entry>>;

    std::shared_mutex m_handlersLock;
    std::unordered_map<std::string, std::shared_ptr<const EntryList>> m_handlers;
    std::unordered_map<const MessageHandler*, std::shared_ptr<Entry>> m_installed;
    uint64_t m_seq = 0;

    std::mutex m_queueLock;
    std::condition_variable m_queueCond;
    std::deque<Message*> m_queue;
    // Threads asleep in dequeue(): only a sleeper needs a signal.
    int m_sleepers = 0;
};

} // namespace TelEngine
