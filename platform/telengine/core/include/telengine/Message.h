// Engine messages.
#pragma once

#include <telengine/NamedList.h>
#include <telengine/Time.h>

namespace TelEngine {

// A named list of parameters passed to message handlers, with a return
// value, optional user data (a referenced object) and its creation time.
// The name is the String itself: rename with msg = "call.execute".
class Message : public NamedList {
public:
    explicit Message(const char* name, const char* retval = nullptr, bool broadcast = false);
    // Copies parameters, return value, time and user data (referenced again).
    Message(const Message& original);
    Message& operator=(const Message&) = delete;
    ~Message() override;
    Message& operator=(const char* name)
    {
        NamedList::operator=(name);
        return *this;
    }

    String& retValue() { return m_return; }
    const String& retValue() const { return m_return; }
    // The object the message is about (a channel, an endpoint); a reference is held.
    RefObject* userData() const { return m_data; }
    void userData(RefObject* data);
    // The user data asked for one of its classes by name, or null.
    void* userObject(const String& name) const { return m_data ? m_data->getObject(name) : nullptr; }
    Time& msgTime() { return m_time; }
    const Time& msgTime() const { return m_time; }
    bool broadcast() const { return m_broadcast; }

    // Called after a dispatch with its result.
    virtual void dispatched(bool accepted) {}
    void* getObject(const String& name) const override;

private:
    String m_return;
    Time m_time;
    RefObject* m_data = nullptr;
    bool m_broadcast;
};

} // namespace TelEngine
