// Routing of the channel's calls to the registered devices ("call.route"
// of the register-from-database module).
#ifndef SIPREGSRV_SIP_CALL_ROUTE_H
#define SIPREGSRV_SIP_CALL_ROUTE_H

#include <telengine/MessageHandler.h>

namespace SIPS {

// "call.route": the called number's registration, else the registration of
// "TRANSFER", else the station's own address at port 5060; the number
// 10010199999 of a single-villa station goes to its newest door station.
class RouteHandler : public TelEngine::MessageHandler {
public:
    RouteHandler() : MessageHandler("call.route", 100, "regfile") {}
    bool received(TelEngine::Message& msg) override;
};

} // namespace SIPS

#endif
