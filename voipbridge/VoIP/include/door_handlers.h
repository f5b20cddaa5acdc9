// The engine message handlers the door client installs.
#ifndef VOIPBRIDGE_DOOR_HANDLERS_H
#define VOIPBRIDGE_DOOR_HANDLERS_H

#include <telengine/MessageHandler.h>

constexpr const char* DOOR_HANDLER_TRACK = "ZarqClient";

// "chan.attach": puts the station's media nodes on a call endpoint.
class AttachHandler : public TelEngine::MessageHandler {
public:
    AttachHandler() : MessageHandler("chan.attach", 100, DOOR_HANDLER_TRACK) {}
    bool received(TelEngine::Message& msg) override;
};

// "chan.rtp": notes whether the call's RTP is outgoing.
class ChanHandler : public TelEngine::MessageHandler {
public:
    ChanHandler() : MessageHandler("chan.rtp", 99, DOOR_HANDLER_TRACK) {}
    bool received(TelEngine::Message& msg) override;
};

// "chan.masquerade": received DTMF becomes a DtmfInfo report.
class DTMFHandler : public TelEngine::MessageHandler {
public:
    DTMFHandler() : MessageHandler("chan.masquerade", 9, DOOR_HANDLER_TRACK) {}
    bool received(TelEngine::Message& msg) override;
};

#endif
