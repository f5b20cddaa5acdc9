// "chan.attach": the station's media nodes on the call endpoint the engine
// attaches.
#include "door_handlers.h"

#include <telengine/CallEndpoint.h>
#include <telengine/Debug.h>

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
    const TelEngine::String& notify = msg["notify"];
    int maxlen = msg.getIntValue("maxlen", 0);
    TelEngine::Debug("ZarqDoorClient", 10, "attach to %p: source '%s' consumer '%s' notify '%s' maxlen %d",
                     static_cast<void*>(endpoint), source.c_str(), consumer.c_str(), notify.c_str(), maxlen);
    // The DSP source and the audio and video consumers plug in here.
    return false;
}
