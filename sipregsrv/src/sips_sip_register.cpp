// REGISTER: the registrar of the building's intercom devices.
#include "sipregsrv/sips_cipher_manager.h"
#include "sipregsrv/sips_config_db.h"
#include "sipregsrv/sips_protocol_parse.h"
#include "sipregsrv/sips_sip_driver.h"
#include "sipregsrv/sips_sip_requests.h"
#include "sipregsrv/sips_sip_settings.h"
#include "sipregsrv/sips_user_info_db.h"
#include "sips_log.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace TelEngine;

#define REG_LOG(...) SIPS_LOG(RT_ERROR, MOD_NETPRO_SIPS, __VA_ARGS__)

namespace sips {

namespace {

enum {
    REG_BODY_AREA = 512,
    GMT_AREA = 64,
    CIPHER_AREA = 64,
    SN_AREA = 16
};

void copy_text(char* out, size_t size, const char* text)
{
    std::strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

// The request's body parsed as regXML; the version marker stays 1 for any
// other body. The text is cut to the area and NUL-terminated first.
void parse_reg_body(const SIPMessage* msg, sips_protocol_info& info, std::string& text)
{
    if (!msg->body) {
        REG_LOG("regist message body is null\n");
        return;
    }
    const DataBlock& data = msg->body->getBody();
    const size_t len = std::min<size_t>(data.length(), REG_BODY_AREA);
    text.assign(reinterpret_cast<const char*>(data.data()), len);
    text = text.c_str(); // up to the first NUL
    const int ret = sips_reg_body_parse(&info, text.c_str(), int(text.size()));
    if (ret != 0)
        REG_LOG("parse reg body failed\n");
    REG_LOG("ret = %d\n", ret);
}

// The expiry asked for: the Expires header, else the Contact's parameter;
// decimal only, so "010" is ten seconds.
int requested_expiry(const SIPMessage* msg, const MimeHeaderLine* contact)
{
    String text = msg->getHeaderValue("Expires");
    if (text.null())
        if (const NamedString* p = contact->getParam("expires"))
            text = *p;
    text.trimBlanks();
    return text.toInteger(-1, 10);
}

// The device the request speaks for among the imported devices, by name
// and, when the body gives one, serial.
bool check_device(user_info_file* db, const sips_protocol_info& info, const String& user, dev_config_info& dev)
{
    char sn[SN_AREA] = {};
    get_sipc_sn(&info, sn, sizeof(sn));
    const int rc =
        sn[0] ? db->inquire_specific_dev_config_info(user, sn, &dev) : db->inquire_specific_dev_config_info(user, &dev);
    return rc == 0;
}

// The URI without display name and angle brackets.
String bare_uri(const URI& uri)
{
    String text;
    text << uri.getProtocol() << ":";
    if (!uri.getUser().null())
        text << uri.getUser() << "@";
    text << uri.getHost();
    if (uri.getPort() > 0)
        text << ":" << uri.getPort();
    text << uri.getExtra();
    return text;
}

bool check_needed(const sips_protocol_info& info)
{
    if (info.version_marker == 1 && !get_config_file()->m_need_verification)
        return false;
    return true;
}

// The regXML answer: with the device's registration cipher for version 2.
bool answer_body(const sips_protocol_info& info, const dev_config_info& dev, char* out, int size)
{
    char cipher[CIPHER_AREA] = {};
    if (info.version_marker != 1) {
        REG_LOG("generate cipher for user:%s\n", dev.reg_name);
        const auto start = std::chrono::steady_clock::now();
        if (generate_register_cipher(cipher_manager{dev.reg_name, dev.reg_password}, cipher, sizeof(cipher)) != 0)
            REG_LOG("generate regist cipher failed\n");
        else
            REG_LOG("genertate cipher cost %d\n",
                    int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                            .count()));
    } else {
        REG_LOG("generate rsp body without regist cipher\n");
    }
    const int rc = sips_assemble_reg_rsp_body(&info, cipher[0] ? cipher : nullptr, out, size);
    std::memset(cipher, 0, sizeof(cipher));
    return rc == 0;
}

void fill_registration(reg_user_info& user, const String& fromUser, const String& granted, const SIPMessage* msg,
                       const std::string& body, const sips_protocol_info& info)
{
    user = reg_user_info{};
    copy_text(user.user_name, sizeof(user.user_name), fromUser);
    user.expire_time = granted.toInteger(0, 10);
    if (SIPParty* party = msg->getParty()) {
        user.user_port = uint16_t(party->getPartyPort());
        copy_text(user.user_ip, sizeof(user.user_ip), party->getPartyAddr());
    }
    std::memcpy(user.body_head, body.data(), std::min(body.size(), sizeof(user.body_head) - 1));
    user.protocol_version = info.version_marker;
    get_sipc_mac(&info, user.dev_mac, sizeof(user.dev_mac));
    get_sipc_devname(&info, user.devName, sizeof(user.devName));
    get_sipc_sn(&info, user.dev_serial, sizeof(user.dev_serial));
    user.floor_num = info.floor_num;
    user.lock_num = info.lock_num;
}

// A registration whose 200 waits for its commit.
struct pending_registration {
    SIPTransaction* trans;
    SIPMessage* answer;
    reg_user_info user;
};

// Up to this many registrations share one commit.
enum {
    MAX_BATCH = 64
};

// Endpoint thread only.
std::vector<pending_registration>& pending()
{
    static std::vector<pending_registration> batch;
    return batch;
}

void hold_answer(SIPTransaction* trans, SIPMessage* answer, const reg_user_info& user)
{
    trans->ref();
    pending().push_back({trans, answer, user});
    if (pending().size() >= MAX_BATCH)
        flush_registrations();
}

} // namespace

void flush_registrations()
{
    std::vector<pending_registration> batch;
    batch.swap(pending());
    if (batch.empty())
        return;
    user_info_file* db = get_user_info_file();
    const bool began = db->begin_batch() == 0;
    std::vector<bool> stored;
    for (auto& p : batch)
        stored.push_back(db->store_registration(&p.user) >= 0);
    const bool committed = began && db->commit_batch() == 0;
    SipServerDriver* drv = SipServerDriver::self();
    for (size_t i = 0; i < batch.size(); ++i) {
        pending_registration& p = batch[i];
        // Only a registration in the database is answered 200.
        if (committed && stored[i]) {
            p.trans->setResponse(p.answer);
            Debug(drv, DebugInfo, "Registered user '%s' expires in %d s", p.user.user_name, p.user.expire_time);
        } else {
            p.trans->setResponse(500);
        }
        p.answer->deref();
        p.trans->deref();
    }
}

void register_request(SIPTransaction* trans)
{
    SipServerDriver* drv = SipServerDriver::self();
    if (Engine::exiting()) {
        Debug(drv, DebugWarn, "Dropping request, engine is exiting");
        trans->setResponse(500, "Server Shutting Down");
        return;
    }
    const SIPMessage* msg = trans->initialMessage();
    const MimeHeaderLine* contact = msg->getHeader("Contact");
    if (!contact) {
        trans->setResponse(400);
        return;
    }
    const sip_channel_settings& s = sip_settings();
    const String fromUser = URI(msg->getHeaderValue("From")).getUser();
    sips_protocol_info info;
    std::string body;
    parse_reg_body(msg, info, body);

    Message m("user.register");
    String authName;
    const int age = trans->authUser(authName, false, &m);
    REG_LOG("user.c_str():%s\n", authName.c_str());
    user_info_file* db = get_user_info_file();
    dev_config_info known{};
    const bool found = db->inquire_specific_dev_config_info(fromUser, &known) == 0;
    if (!found)
        REG_LOG("find user:%s password failed\n", fromUser.c_str());
    // An imported device with a password is challenged whatever its body
    // claims, so a version-1 body cannot skip the digest of a version-2 device.
    const bool needAuth = s.auth_required && (info.version_marker != 1 || (found && known.reg_password[0]));
    REG_LOG("age=%d,s_auth_register=%d,is_need_user_auth=%d,uri.getUser().c_str():%s\n", age, s.auth_required ? 1 : 0,
            needAuth ? 1 : 0, fromUser.c_str());
    if (needAuth && (age < 0 || age > SIPS_NONCE_MAX_AGE_S)) {
        // A flood of such requests must not hold memory for each of them.
        trans->setStateless();
        if (found && known.reg_password[0])
            trans->requestAuth(s.realm.c_str(), "", age >= 0, false, true);
        else
            trans->setResponse(403);
        REG_LOG("requestAuth\n");
        return;
    }
    // "*" removes every binding of the user, and only with Expires 0 and
    // no other Contact (RFC 3261 10.3).
    const bool wildcard = *contact == "*";
    if (wildcard &&
        (msg->countHeaders("Contact") != 1 || !msg->getHeader("Expires") || requested_expiry(msg, contact) != 0)) {
        trans->setResponse(400);
        return;
    }
    const String contactUri = wildcard ? String("*") : bare_uri(URI(*contact));
    m.addParam("username", fromUser);
    m.addParam("number", URI(contactUri).getUser());
    m.addParam("driver", "sip");
    const SIPParty* party = msg->getParty();
    const String sourceHost = party ? party->getPartyAddr() : String();
    const int sourcePort = party ? party->getPartyPort() : 0;
    m.addParam("data", "sip/" + contactUri);
    m.addParam("ip_host", sourceHost);
    m.addParam("ip_port", String(sourcePort));

    int exp = requested_expiry(msg, contact);
    if (exp < 0)
        exp = s.expires_def;
    exp = std::min(exp, s.expires_max);
    if (exp != 0 && exp < s.expires_min) {
        SIPMessage* answer = new SIPMessage(msg, 423);
        answer->addHeader("Min-Expires", String(s.expires_min));
        trans->setResponse(answer);
        answer->deref();
        return;
    }
    m.addParam("expires", String(exp));
    const bool unregistering = exp == 0;
    if (unregistering)
        m = "user.unregister";
    else
        m.addParam("sip_to", contactUri);
    if (const MimeHeaderLine* ua = msg->getHeader("User-Agent"))
        m.addParam("device", *ua);

    if (!Engine::dispatch(m) && !unregistering) {
        if (sipc_call_back_mode() == 0) {
            Output("[Server DEBUG]<%s %d> cannot find valid user %s", "ysipServerChan", __LINE__, fromUser.c_str());
            trans->setResponse(410);
        } else {
            trans->setResponse(404);
        }
        return;
    }

    // Nothing is removed or stored for a device the station does not know.
    dev_config_info dev{};
    if (!check_needed(info))
        REG_LOG("reg user[%s] do not need check\n", fromUser.c_str());
    else if (!check_device(db, info, fromUser, dev)) {
        REG_LOG("find user:%s dev config failed\n", fromUser.c_str());
        trans->setResponse(403);
        return;
    }

    reg_user_info user{};
    copy_text(user.user_name, sizeof(user.user_name), fromUser);
    if (unregistering) {
        // A registration of the same user still waiting is stored first.
        flush_registrations();
        db->proc_user_unregist_msg(&user);
        trans->setResponse(200);
        Debug(drv, DebugInfo, "Unregistered user '%s'", fromUser.c_str());
        return;
    }

    String granted = m.getValue("expires");
    if (granted.null())
        granted = String(exp);
    SIPMessage* answer = new SIPMessage(msg, 200);
    answer->addHeader("Expires", granted);
    String contactText;
    contactText << "<" << contactUri << ">";
    MimeHeaderLine* contactLine = new MimeHeaderLine("Contact", contactText);
    contactLine->setParam("expires", granted);
    answer->addHeader(contactLine);
    char gmt[GMT_AREA] = {};
    if (get_config_file()->generate_sip_server_gmt_time(gmt, sizeof(gmt)) == 0)
        answer->addHeader("Date", gmt);
    else
        REG_LOG("get GMT time failed\n");
    char rsp[SIPS_REG_RSP_BODY_LEN] = {};
    if (answer_body(info, dev, rsp, sizeof(rsp)))
        answer->setBody(new MimeStringBody("text/xml", rsp));
    else
        REG_LOG("assemble reg rsp body failed\n");
    std::memset(rsp, 0, sizeof(rsp));

    // The registration is stored before the device hears it was taken.
    fill_registration(user, fromUser, granted, msg, body, info);
    Output("[Server DEBUG] <%s %d> ip host is %s", "ysipServerChan", __LINE__, sourceHost.c_str());
    if (msg->body)
        Output("[Server DEBUG] <%s %d> xml body is %s-len=%d", "ysipServerChan", __LINE__,
               sips_mask_secrets(body).c_str(), int(body.size()));
    hold_answer(trans, answer, user);
}

} // namespace sips
