// Receivers of engine messages.
#pragma once

#include <telengine/Message.h>

namespace TelEngine {

// Handles the messages of one name once installed with Engine::install().
// Handlers run in ascending priority number (equal numbers in installation
// order); the first received() that answers true ends the dispatch.
// Uninstall a handler before destroying it; the destructor uninstalls too.
class MessageHandler : public String {
public:
    // trackName names the handler's owner; addPriority appends ":priority" to it.
    explicit MessageHandler(const char* name, unsigned priority = 100, const char* trackName = nullptr,
                            bool addPriority = true);
    ~MessageHandler() override;

    virtual bool received(Message& msg) = 0;
    unsigned priority() const { return m_priority; }
    const String& trackName() const { return m_trackName; }
    void* getObject(const String& name) const override;

private:
    unsigned m_priority;
    String m_trackName;
};

// Something that receives several kinds of messages told apart by an id.
class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual bool received(Message& msg, int id) = 0;
};

// A handler that passes its messages on to a receiver with its id.
class MessageRelay : public MessageHandler {
public:
    MessageRelay(const char* name, MessageReceiver* receiver, int id, unsigned priority = 100,
                 const char* trackName = nullptr, bool addPriority = true)
        : MessageHandler(name, priority, trackName, addPriority), m_receiver(receiver), m_id(id)
    {}
    bool received(Message& msg) override { return m_receiver && m_receiver->received(msg, m_id); }
    int id() const { return m_id; }

private:
    MessageReceiver* m_receiver;
    int m_id;
};

} // namespace TelEngine
