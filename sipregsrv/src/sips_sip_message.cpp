// MESSAGE: the outdoor-station query and the relay between devices; and the
// requests no handler of the channel serves.
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_protocol_parse.h"
#include "sipregsrv/sips_sip_driver.h"
#include "sipregsrv/sips_sip_generate.h"
#include "sipregsrv/sips_sip_requests.h"
#include "sipregsrv/sips_sip_settings.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"

#include <cstring>
#include <vector>

using namespace TelEngine;

#define MSG_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, __VA_ARGS__)

namespace sips {

namespace {

enum {
    ADDR_AREA = 16
};

String station_address()
{
    char addr[ADDR_AREA] = {};
    return get_config_file()->get_active_ipaddr(addr, sizeof(addr)) == 0 ? String(addr) : String();
}

// The station itself: its active interface, or a process of its own on loopback.
bool from_station(const String& host)
{
    return host.startsWith("127.") || (!host.null() && host == station_address());
}

// Where a relay to target goes: the station's own client for its own
// number, else the address the target registered from, at the client port
// when the building is not a digital system or the target is an indoor
// station of version 1. Empty when the target is not registered: a MESSAGE
// never goes to a host the sender names.
String relay_destination(const String& target, const std::string& own)
{
    config_file* config = get_config_file();
    String dest;
    if (target == own.c_str()) {
        dest << station_address() << ":" << int(config->m_sipc_port);
        return dest;
    }
    reg_user_info user{};
    std::strncpy(user.user_name, target.c_str(), sizeof(user.user_name) - 1);
    if (get_user_info_file()->inquire_specific_user_info(&user) != 0)
        return dest;
    const bool clientPort =
        !config->m_digital_system || (user.dev_type == SIPS_DEV_INDOOR && user.protocol_version == 1);
    dest << user.user_ip << ":" << (clientPort ? int(config->m_sipc_port) : int(user.user_port));
    return dest;
}

void answer_outdoor_info(SIPTransaction* trans, const sips_protocol_info& info, const std::string& own)
{
    std::vector<reg_user_info> doors;
    get_user_info_file()->inquire_sub_door_info(doors);
    const size_t size = doors.size() * sizeof(reg_user_info) + 1024;
    MSG_LOG("rsp_info size:%d\n", int(size));
    std::vector<char> rsp(size, '\0');
    if (sips_assemble_sub_door_info(&info, doors, own.c_str(), URI(trans->getURI()).getHost(), rsp.data(),
                                    int(rsp.size())) != 0) {
        MSG_LOG("assemble sub door info boady failed\n");
        trans->setResponse(603);
        return;
    }
    SIPMessage* answer = new SIPMessage(trans->initialMessage(), 200);
    answer->setBody(new MimeStringBody("text/plain", rsp.data()));
    trans->setResponse(answer);
    answer->deref();
}

} // namespace

void message_request(SIPTransaction* trans)
{
    const SIPMessage* msg = trans ? trans->initialMessage() : nullptr;
    if (!msg) {
        MSG_LOG("message is NULL\n");
        return;
    }
    // The registered users as the devices were told.
    flush_registrations();
    if (!msg->body) {
        MSG_LOG("message body is null\n");
        trans->setResponse(405);
        return;
    }
    const DataBlock& data = msg->body->getBody();
    // Up to the first NUL: the XML parser reads a C string.
    const std::string body = std::string(reinterpret_cast<const char*>(data.data()), data.length()).c_str();
    const URI ruri(msg->uri);
    const String target = ruri.getUser();
    const URI from(msg->getHeaderValue("From"));
    const String caller = from.getUser();
    MSG_LOG("message request caller:%s, port:%d\n", caller.c_str(), from.getPort());
    const std::string own = get_config_file()->own_number();
    const SIPParty* party = msg->getParty();
    // Only the station itself may speak as the station without a digest.
    if (caller != own.c_str() || !party || !from_station(party->getPartyAddr())) {
        String user;
        const int age = trans->authUser(user);
        MSG_LOG("User '%s' age %d\n", user.c_str(), age);
        if (age < 0 || age > SIPS_NONCE_MAX_AGE_S) {
            MSG_LOG("request auth User '%s'\n", user.c_str());
            trans->requestAuth(sip_settings().realm.c_str(), "", age >= 0, false, true);
            return;
        }
        MSG_LOG("auth User '%s' succ\n", user.c_str());
    }
    const String dest = relay_destination(target, own);
    if (dest.null()) {
        MSG_LOG("user:%s not found\n", target.c_str());
        trans->setResponse(404);
        return;
    }
    sips_protocol_info info;
    if (sips_msg_info_parse(&info, body.c_str(), int(body.size())) != 0) {
        MSG_LOG("parse message body failed\n");
        trans->setResponse(603);
        return;
    }
    if (info.uri == SIPS_URI_QUERY_OUTDOOR_INFO) {
        answer_outdoor_info(trans, info, own);
        return;
    }
    SipMessageSender* relay = SipMessageSender::send_message(own.c_str(), target, dest, "text/plain", body.c_str());
    if (!relay) {
        MSG_LOG("send msg failed\n");
        trans->setResponse(603);
        return;
    }
    relay->setWaiting(trans);
}

bool generic_request(SIPTransaction*)
{
    // No method is served through engine messages: the stack's default
    // answer (405 with Allow, or 501) applies.
    return false;
}

} // namespace sips
