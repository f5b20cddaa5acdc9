/*
 * Moves media from sources to consumers and pairs the endpoints that own them. A source forwards
 * each block to the consumers attached to it; a ThreadedSource does so from a thread of its own.
 * Connecting two DataEndpoints attaches each side's source to the other side's consumer, and
 * replacing a source or consumer later rewires the live connection. Lifetimes rest on reference
 * counts: a source references its consumers, an endpoint its source and consumer, and connected
 * endpoints each other.
 */
#include <telengine/CallEndpoint.h>
#include <telengine/DataNode.h>

#include <vector>

namespace TelEngine {

void* DataNode::getObject(const String& name) const
{
    if (name == "DataNode")
        return const_cast<DataNode*>(this);
    return RefObject::getObject(name);
}

void* DataConsumer::getObject(const String& name) const
{
    if (name == "DataConsumer")
        return const_cast<DataConsumer*>(this);
    return DataNode::getObject(name);
}

DataSource::~DataSource()
{
    clear();
}

unsigned long DataSource::Forward(const DataBlock& data, unsigned long tStamp, unsigned long flags)
{
    Lock lock(m_lock);
    // The result is the lowest stamp a consumer returned: 160, invalid and 80 give 80. It stays
    // invalid when there are no consumers or none gives a valid stamp.
    unsigned long consumed = invalidStamp();
    for (ObjList* l = m_consumers.skipNull(); l; l = l->skipNext()) {
        unsigned long t = static_cast<DataConsumer*>(l->get())->Consume(data, tStamp, flags);
        if (t != invalidStamp() && (consumed == invalidStamp() || t < consumed))
            consumed = t;
    }
    return consumed;
}

bool DataSource::attach(DataConsumer* consumer)
{
    if (!consumer)
        return false;
    Lock lock(m_lock);
    // A repeated attach takes no second reference, so a single detach() always undoes it.
    if (m_consumers.find(consumer))
        return true;
    if (!consumer->ref())
        return false;
    m_consumers.append(consumer, false);
    return true;
}

bool DataSource::detach(DataConsumer* consumer)
{
    if (!consumer)
        return false;
    {
        Lock lock(m_lock);
        if (!m_consumers.remove(consumer, false))
            return false;
    }
    // Released after the lock is gone, because the last reference may destroy the consumer and run
    // its code.
    consumer->deref();
    return true;
}

void DataSource::clear()
{
    // The pointers are collected under the lock and released after it, for the same reason as in
    // detach().
    std::vector<DataConsumer*> old;
    {
        Lock lock(m_lock);
        for (ObjList* l = m_consumers.skipNull(); l; l = l->skipNext())
            old.push_back(static_cast<DataConsumer*>(l->get()));
        m_consumers.setDelete(false);
        m_consumers.clear();
    }
    for (DataConsumer* c : old)
        c->deref();
}

bool DataSource::hasConsumers() const
{
    Lock lock(m_lock);
    return m_consumers.skipNull() != nullptr;
}

void* DataSource::getObject(const String& name) const
{
    if (name == "DataSource")
        return const_cast<DataSource*>(this);
    return DataNode::getObject(name);
}

// The thread of a ThreadedSource; it holds a reference to the source.
class SourceThread : public Thread {
public:
    SourceThread(ThreadedSource* source, const char* name, Thread::Priority prio) : Thread(name, prio), m_source(source)
    {}
    void run() override { m_source->run(); }
    void cleanup() override
    {
        m_source->cleanup();
        {
            // stop() uses the thread object only under this lock.
            Lock lock(m_source->m_lock);
            m_source->m_thread = nullptr;
        }
        // Returns the reference taken by start(). It must come last since it may destroy the
        // source; the stop() in the destructor then finds m_thread already null and doesn't wait
        // for its own thread.
        m_source->deref();
    }

private:
    ThreadedSource* m_source;
};

ThreadedSource::~ThreadedSource()
{
    stop();
}

bool ThreadedSource::start(const char* name, Thread::Priority prio)
{
    // The reference taken here belongs to the new thread and keeps the source alive while it runs.
    if (m_thread.load() || !ref())
        return false;
    m_stop = false;
    SourceThread* t = new SourceThread(this, name, prio);
    // Stored before startup(): a thread that ended at once would clear m_thread first, and a later
    // store would leave stop() waiting for a thread that is gone.
    m_thread = t;
    if (!t->startup()) {
        m_thread = nullptr;
        delete t;
        deref();
        return false;
    }
    return true;
}

void ThreadedSource::stop()
{
    m_stop = true;
    {
        Lock lock(m_lock);
        Thread* t = m_thread.load();
        // The source's own thread can't wait for itself; it only gets the stop flag.
        if (!t || t == Thread::current())
            return;
        t->cancel();
    }
    // Waits without the lock, which the thread needs in its cleanup() to clear m_thread.
    while (m_thread.load())
        Thread::idle();
}

bool ThreadedSource::looping(bool runConsumers) const
{
    // A count of 1 means only the thread's own reference is left, so nobody else uses the source
    // and the loop can end.
    if (m_stop || Thread::check(false) || refcount() <= 1)
        return false;
    return runConsumers || hasConsumers();
}

void* ThreadedSource::getObject(const String& name) const
{
    if (name == "ThreadedSource")
        return const_cast<ThreadedSource*>(this);
    return DataSource::getObject(name);
}

bool DataTranslator::canConvert(const String& sFormat, const String& dFormat)
{
    // Formats with a converter to and from signed linear 16-bit audio.
    static const char* const s_formats[] = {"slin", "mulaw", "alaw", nullptr};
    // Equal names need no converter, so any non-empty format passes, listed or not.
    if (sFormat == dFormat)
        return !sFormat.null();
    bool src = false, dst = false;
    for (const char* const* f = s_formats; *f; ++f) {
        src = src || sFormat == *f;
        dst = dst || dFormat == *f;
    }
    // Both must be listed: "mulaw" to "alaw" passes, while an unlisted format to "slin" doesn't.
    return src && dst;
}

DataEndpoint::DataEndpoint(CallEndpoint* call, const char* name) : m_name(name), m_call(call) {}

DataEndpoint::~DataEndpoint()
{
    // Goes first so that the two calls below find no peer to rewire.
    disconnect();
    setSource(nullptr);
    setConsumer(nullptr);
}

Mutex& DataEndpoint::commonMutex()
{
    // One mutex serves every endpoint, so both sides of a connection change together with no lock
    // order to keep. It is recursive because connect() calls disconnect() while holding it.
    static Mutex* s_mutex = new Mutex(true, "DataEndpoint");
    return *s_mutex;
}

void DataEndpoint::setSource(DataSource* source)
{
    DataSource* old;
    {
        Lock lock(commonMutex());
        if (source == m_source)
            return;
        // A source that can't be referenced is treated as none, and the old one is still removed.
        if (source && !source->ref())
            source = nullptr;
        old = m_source;
        DataConsumer* peerCons = m_peer ? m_peer->m_consumer : nullptr;
        if (old && peerCons)
            old->detach(peerCons);
        if (source && peerCons)
            source->attach(peerCons);
        m_source = source;
    }
    // attached() and the release run after this function's lock is dropped, as they may call into
    // other code.
    if (old) {
        old->attached(false);
        old->deref();
    }
    if (source)
        source->attached(true);
}

void DataEndpoint::setConsumer(DataConsumer* consumer)
{
    DataConsumer* old;
    {
        Lock lock(commonMutex());
        if (consumer == m_consumer)
            return;
        if (consumer && !consumer->ref())
            consumer = nullptr;
        old = m_consumer;
        DataSource* peerSrc = m_peer ? m_peer->m_source : nullptr;
        if (old && peerSrc)
            peerSrc->detach(old);
        if (consumer && peerSrc)
            peerSrc->attach(consumer);
        m_consumer = consumer;
    }
    if (old) {
        old->attached(false);
        old->deref();
    }
    if (consumer)
        consumer->attached(true);
}

bool DataEndpoint::connect(DataEndpoint* peer)
{
    if (!peer || peer == this)
        return false;
    Lock lock(commonMutex());
    if (m_peer == peer)
        return true;
    disconnect();
    peer->disconnect();
    if (!peer->ref())
        return false;
    // Pairs with the reference on the peer above; disconnect() gives both back.
    ref();
    m_peer = peer;
    peer->m_peer = this;
    if (m_source && peer->m_consumer)
        m_source->attach(peer->m_consumer);
    if (peer->m_source && m_consumer)
        peer->m_source->attach(m_consumer);
    return true;
}

bool DataEndpoint::disconnect()
{
    DataEndpoint* peer;
    {
        Lock lock(commonMutex());
        peer = m_peer;
        if (!peer)
            return false;
        if (m_source && peer->m_consumer)
            m_source->detach(peer->m_consumer);
        if (peer->m_source && m_consumer)
            peer->m_source->detach(m_consumer);
        m_peer = nullptr;
        peer->m_peer = nullptr;
    }
    // Each side held a reference to the other.
    peer->deref();
    // Last, because it may destroy this object.
    deref();
    return true;
}

void DataEndpoint::clearCall(const CallEndpoint* call)
{
    Lock lock(commonMutex());
    // An endpoint that has passed to another call keeps its new owner.
    if (m_call == call)
        m_call = nullptr;
}

void* DataEndpoint::getObject(const String& name) const
{
    if (name == "DataEndpoint")
        return const_cast<DataEndpoint*>(this);
    return RefObject::getObject(name);
}

} // namespace TelEngine
