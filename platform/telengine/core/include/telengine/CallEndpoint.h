// Two-party call legs and their media.
#pragma once

#include <telengine/DataNode.h>
#include <telengine/ObjList.h>
#include <telengine/String.h>

namespace TelEngine {

// One leg of a call: connected to at most one peer, with named data
// endpoints ("audio", "video") that follow the connection. While connected,
// each side holds a reference to the other.
class CallEndpoint : public RefObject {
public:
    explicit CallEndpoint(const char* id = nullptr) : m_id(id) {}
    ~CallEndpoint() override;

    const String& id() const { return m_id; }
    const String& toString() const override { return m_id; }
    // The peer, or null; a caller that keeps it must ref() it under commonMutex().
    CallEndpoint* getPeer() const { return m_peer; }
    String getPeerId() const;
    bool getPeerId(String& id) const;

    // Connects to peer (leaving any previous peers); both are told connected().
    bool connect(CallEndpoint* peer, const char* reason = nullptr, bool notify = true);
    // Leaves the peer; both are told disconnected(true, reason). Without a peer
    // this endpoint alone is told, so a leg can always be ended this way.
    bool disconnect(const char* reason = nullptr, bool notify = true);

    DataEndpoint* getEndpoint(const String& type = "audio") const;
    // The endpoint of that type, created (and connected to the peer's) when missing.
    DataEndpoint* setEndpoint(const String& type = "audio");
    // Removes the endpoint of type, or all when type is empty.
    void clearEndpoint(const String& type = String());
    void setSource(DataSource* source = nullptr, const String& type = "audio");
    DataSource* getSource(const String& type = "audio") const;
    void setConsumer(DataConsumer* consumer = nullptr, const String& type = "audio");
    DataConsumer* getConsumer(const String& type = "audio") const;

    // The mutex of every call's peer link and data endpoints.
    static Mutex& commonMutex() { return DataEndpoint::commonMutex(); }
    void* getObject(const String& name) const override;

protected:
    virtual void connected(const char* reason) {}
    // final: this endpoint is not being connected to another peer.
    virtual void disconnected(bool final, const char* reason) {}
    void setId(const char* id) { m_id = id; }
    void destroyed() override;

private:
    bool disconnect(bool final, const char* reason, bool notify);
    CallEndpoint* m_peer = nullptr;
    String m_id;
    ObjList m_data;
};

} // namespace TelEngine
