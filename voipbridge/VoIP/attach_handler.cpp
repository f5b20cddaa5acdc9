// "chan.attach": the station's media nodes on the call endpoint the engine
// attaches.
#include "door_handlers.h"
#include "dsp_media.h"

#include <telengine/CallEndpoint.h>
#include <telengine/Debug.h>

#include <new>

namespace {

// The notify id of a node: its own parameter, else the message's "notify".
const TelEngine::String& notifyOf(const TelEngine::Message& msg, const char* own, const TelEngine::String& notify)
{
    const TelEngine::String* id = msg.getParam(own);
    // A parameter that is present but empty still wins over the general id.
    return id ? *id : notify;
}

template <class Consumer>
bool attachConsumer(TelEngine::Message& msg, TelEngine::CallEndpoint* endpoint, const TelEngine::String& name,
                    int maxlen, const TelEngine::String& notify, const TelEngine::String& type, const char* failure)
{
    // A negative maxlen becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. The nothrow form gives null instead of an exception.
    Consumer* consumer = new (std::nothrow) Consumer(name, endpoint, unsigned(maxlen > 0 ? maxlen : 0));
    if (!consumer) {
        TelEngine::Debug("ZarqDoorClient", 10, "%s", failure);
        return false;
    }
    consumer->setNotify(notifyOf(msg, "notify_consumer", notify));
    // The endpoint takes its own reference here, so the creator's can be dropped next; in the
    // other order the consumer would be destroyed before it was attached.
    endpoint->setConsumer(consumer, type);
    consumer->deref();
    return true;
}

} // namespace

// Attaches the source first, then an audio and a video consumer under the same name. A message
// that names neither returns true with nothing attached.
bool AttachHandler::received(TelEngine::Message& msg)
{
    const TelEngine::String& source = msg["source"];
    const TelEngine::String& consumer = msg["consumer"];
    TelEngine::Debug("ZarqDoorClient", 10, "zarqClient receive msg");
    auto* endpoint = static_cast<TelEngine::CallEndpoint*>(msg.userObject("CallEndpoint"));
    if (!endpoint) {
        TelEngine::Debug("ZarqDoorClient", 10, "zarqClient receive msg error");
        return false;
    }
    // Copies, so they stay valid when parameters are removed from the message further down.
    const TelEngine::String notify = msg["notify"];
    const int maxlen = msg.getIntValue("maxlen", 0);
    const TelEngine::String consumerName = consumer;
    if (!source.null()) {
        TelEngine::Debug("ZarqDoorClient", 10, "dspSource::create chan:%p", static_cast<void*>(endpoint));
        dspSource* node =
            dspSource::create(source, endpoint, false, msg.getBoolValue("autorepeat", false), msg.getParam("source"));
        TelEngine::Debug("AttachHandler::received", 10, "dspSource addr:%p", static_cast<void*>(node));
        if (!node)
            return false;
        endpoint->setSource(node, "audio");
        node->setNotify(notifyOf(msg, "notify_source", notify));
        node->deref();
        // Removed once the source is attached, so a handler that sees the message later finds no
        // source left to attach.
        msg.clearParam("source");
    }
    if (consumerName.null())
        return true;
    // The video consumer is tried only after the audio one is attached, and "consumer" is removed
    // only when both are.
    if (!attachConsumer<dspConsumer>(msg, endpoint, consumerName, maxlen, notify, "audio", "new dspConsumer error") ||
        !attachConsumer<videoConsumer>(msg, endpoint, consumerName, maxlen, notify, "video", "new videoConsumer error"))
        return false;
    msg.clearParam("consumer");
    return true;
}
