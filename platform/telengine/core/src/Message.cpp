/*
 * Extends a parameter list with a return value, a time and counted user data, and ties a handler's
 * installation to its lifetime.
 */
#include <telengine/Message.h>
#include <telengine/MessageHandler.h>
#include <telengine/Engine.h>

namespace TelEngine {

Message::Message(const char* name, const char* retval, bool broadcast)
    : NamedList(name), m_return(retval), m_broadcast(broadcast)
{}

// Keeps the original's time and takes a reference of its own to the user data.
Message::Message(const Message& original)
    : NamedList(original), m_return(original.m_return), m_time(original.m_time.usec()),
      m_broadcast(original.m_broadcast)
{
    userData(original.m_data);
}

Message::~Message()
{
    userData(nullptr);
}

void Message::userData(RefObject* data)
{
    if (data == m_data)
        return;
    if (data && !data->ref())
        data = nullptr;
    // The old object is released last: deref() may destroy it, and code that runs then finds
    // m_data already replaced.
    RefObject* old = m_data;
    m_data = data;
    if (old)
        old->deref();
}

void* Message::getObject(const String& name) const
{
    if (name == "Message")
        return const_cast<Message*>(this);
    return NamedList::getObject(name);
}

MessageHandler::MessageHandler(const char* name, unsigned priority, const char* trackName, bool addPriority)
    : String(name), m_priority(priority), m_trackName(trackName)
{
    // A track name "route" with priority 50 becomes "route:50".
    if (addPriority && !m_trackName.null())
        m_trackName << ":" << priority;
}

MessageHandler::~MessageHandler()
{
    // Keeps the dispatcher from calling a handler that no longer exists.
    Engine::uninstall(this);
}

void* MessageHandler::getObject(const String& name) const
{
    if (name == "MessageHandler")
        return const_cast<MessageHandler*>(this);
    return String::getObject(name);
}

} // namespace TelEngine
