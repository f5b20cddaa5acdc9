// Media nodes: sources, consumers, threaded sources and format conversion.
#pragma once

#include <telengine/DataBlock.h>
#include <telengine/Mutex.h>
#include <telengine/ObjList.h>
#include <telengine/String.h>
#include <telengine/Thread.h>

#include <atomic>

namespace TelEngine {

// Something media passes through, in one data format ("slin", "mulaw", ...).
class DataNode : public RefObject {
public:
    explicit DataNode(const char* format = "slin") : m_format(format) {}
    const String& getFormat() const { return m_format; }
    // Asks the node to work in another format; false when it cannot.
    virtual bool setFormat(const String& format) { return format == m_format; }
    // The timestamp that marks "none" (all bits set).
    static unsigned long invalidStamp() { return (unsigned long)-1; }
    void* getObject(const String& name) const override;

protected:
    String m_format;
};

class DataSource;

// Receives media blocks from the source it is attached to.
class DataConsumer : public DataNode {
public:
    explicit DataConsumer(const char* format = "slin") : DataNode(format) {}
    // Takes one block; returns the timestamp consumed up to, or invalidStamp().
    virtual unsigned long Consume(const DataBlock& data, unsigned long tStamp, unsigned long flags) = 0;
    // Told when the consumer is set on (added) or removed from an endpoint.
    virtual void attached(bool added) {}
    void* getObject(const String& name) const override;
};

// Hands media blocks to every consumer attached to it.
class DataSource : public DataNode {
public:
    explicit DataSource(const char* format = "slin") : DataNode(format), m_lock(true, "DataSource") {}
    ~DataSource() override;

    // Passes one block to every consumer; returns the smallest stamp they consumed.
    unsigned long Forward(const DataBlock& data, unsigned long tStamp = invalidStamp(), unsigned long flags = 0);
    // A consumer is held by reference while attached.
    bool attach(DataConsumer* consumer);
    bool detach(DataConsumer* consumer);
    void clear();
    bool hasConsumers() const;
    // Told when the source is set on (added) or removed from an endpoint.
    virtual void attached(bool added) {}
    void* getObject(const String& name) const override;

protected:
    mutable Mutex m_lock;

private:
    ObjList m_consumers;
};

// A source that produces its media on a thread of its own. The thread holds a
// reference to the source while it runs; run() loops while looping() says so.
class ThreadedSource : public DataSource {
public:
    ~ThreadedSource() override;
    // Starts the thread that calls run(), then cleanup(); false when it runs already.
    bool start(const char* name = "ThreadedSource", Thread::Priority prio = Thread::Normal);
    // Asks the thread to stop and waits for it to end (unless called from it).
    void stop();
    bool running() const { return m_thread.load() != nullptr; }
    // The thread, or null when none runs.
    Thread* thread() const { return m_thread.load(); }
    void* getObject(const String& name) const override;

protected:
    explicit ThreadedSource(const char* format = "slin") : DataSource(format) {}
    virtual void run() = 0;
    // Runs on the source thread after run() returns.
    virtual void cleanup() {}
    // True while the source is not stopped, someone besides its thread still
    // holds it, and it has consumers (or runConsumers lets it run without).
    bool looping(bool runConsumers = false) const;

private:
    friend class SourceThread;
    std::atomic<Thread*> m_thread{nullptr};
    std::atomic<bool> m_stop{false};
};

// Tells which formats the engine can convert between.
class DataTranslator {
public:
    // True when data in sFormat can be turned into dFormat (or they are equal).
    static bool canConvert(const String& sFormat, const String& dFormat = "slin");
};

class CallEndpoint;

// One kind of media ("audio", "video") of a call: a source and a consumer,
// cross-connected with the peer call's endpoint of the same name.
class DataEndpoint : public RefObject {
public:
    explicit DataEndpoint(CallEndpoint* call = nullptr, const char* name = "audio");
    ~DataEndpoint() override;

    const String& name() const { return m_name; }
    const String& toString() const override { return m_name; }
    // Sets (referencing) or clears the source; it feeds the peer's consumer.
    void setSource(DataSource* source = nullptr);
    DataSource* getSource() const { return m_source; }
    void setConsumer(DataConsumer* consumer = nullptr);
    DataConsumer* getConsumer() const { return m_consumer; }
    bool connect(DataEndpoint* peer);
    bool disconnect();
    DataEndpoint* getPeer() const { return m_peer; }
    CallEndpoint* getCall() const { return m_call; }
    // Forgets the owning call (when it goes away first).
    void clearCall(const CallEndpoint* call);
    // Guards every endpoint's links; also taken by nodes that follow their call.
    static Mutex& commonMutex();
    void* getObject(const String& name) const override;

private:
    String m_name;
    CallEndpoint* m_call;
    DataSource* m_source = nullptr;
    DataConsumer* m_consumer = nullptr;
    DataEndpoint* m_peer = nullptr;
};

} // namespace TelEngine
