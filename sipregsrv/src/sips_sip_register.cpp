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

// Up to this many registrations share one commit, and the first of them
// waits no longer than kMaxHold for the others: under a steady load the
// endpoint seldom idles.
enum {
    MAX_BATCH = 64
};
constexpr auto kMaxHold = std::chrono::milliseconds(2);

// Endpoint thread only.
std::vector<pending_registration>& pending()
{
    static std::vector<pending_registration> batch;
    return batch;
}

void hold_answer(SIPTransaction* trans, SIPMessage* answer, const reg_user_info& user)
{
    static std::chrono::steady_clock::time_point first;
    const auto now = std::chrono::steady_clock::now();
    if (pending().empty())
        first = now;
    trans->ref();
    pending().push_back({trans, answer, user});
    if (pending().size() >= MAX_BATCH || now - first >= kMaxHold)
        flush_registrations();
}

// One REGISTER on its way through the steps below; a step that returns
// false has answered it.
struct reg_request {
    SIPTransaction* trans = nullptr;
    const SIPMessage* msg = nullptr;
    const MimeHeaderLine* contact = nullptr;
    String fromUser;
    String sourceHost;
    int sourcePort = 0;
    sips_protocol_info info;
    std::string body;
};

// The request's Contact, sender and body; none while the engine is exiting.
bool read_request(SIPTransaction* trans, reg_request& r)
{
    if (Engine::exiting()) {
        Debug(SipServerDriver::self(), DebugWarn, "Dropping request, engine is exiting");
        trans->setResponse(500, "Server Shutting Down");
        return false;
    }
    r.trans = trans;
    r.msg = trans->initialMessage();
    r.contact = r.msg->getHeader("Contact");
    if (!r.contact) {
        trans->setResponse(400);
        return false;
    }
    r.fromUser = URI(r.msg->getHeaderValue("From")).getUser();
    if (const SIPParty* party = r.msg->getParty()) {
        r.sourceHost = party->getPartyAddr();
        r.sourcePort = party->getPartyPort();
    }
    parse_reg_body(r.msg, r.info, r.body);
    return true;
}

// A device that owes a digest and gives none still fresh is challenged, or
// refused when the station holds no password for it.
bool authenticate(const reg_request& r, Message& m)
{
    const sip_channel_settings& s = sip_settings();
    String authName;
    const int age = r.trans->authUser(authName, false, &m);
    REG_LOG("user.c_str():%s\n", authName.c_str());
    dev_config_info known{};
    const bool found = get_user_info_file()->inquire_specific_dev_config_info(r.fromUser, &known) == 0;
    if (!found)
        REG_LOG("find user:%s password failed\n", r.fromUser.c_str());
    const bool hasPassword = found && known.reg_password[0];
    // An imported device with a password is challenged whatever its body
    // claims, so a version-1 body cannot skip the digest of a version-2 device.
    const bool needAuth = s.auth_required && (r.info.version_marker != 1 || hasPassword);
    REG_LOG("age=%d,s_auth_register=%d,is_need_user_auth=%d,uri.getUser().c_str():%s\n", age, s.auth_required ? 1 : 0,
            needAuth ? 1 : 0, r.fromUser.c_str());
    if (needAuth && (age < 0 || age > SIPS_NONCE_MAX_AGE_S)) {
        // A flood of such requests must not hold memory for each of them.
        r.trans->setStateless();
        if (hasPassword)
            r.trans->requestAuth(s.realm.c_str(), "", age >= 0, false, true);
        else
            r.trans->setResponse(403);
        REG_LOG("requestAuth\n");
        return false;
    }
    return true;
}

// The Contact's bare URI, or "*", which removes every binding of the user,
// and only with Expires 0 and no other Contact (RFC 3261 10.3).
bool read_contact(const reg_request& r, String& contactUri)
{
    const bool wildcard = *r.contact == "*";
    if (wildcard && (r.msg->countHeaders("Contact") != 1 || !r.msg->getHeader("Expires") ||
                     requested_expiry(r.msg, r.contact) != 0)) {
        r.trans->setResponse(400);
        return false;
    }
    contactUri = wildcard ? String("*") : bare_uri(URI(*r.contact));
    return true;
}

// The expiry asked for, else the default; at most the maximum, and 0 or at
// least the minimum.
bool grant_expiry(const reg_request& r, int& expiry)
{
    const sip_channel_settings& s = sip_settings();
    int exp = requested_expiry(r.msg, r.contact);
    if (exp < 0)
        exp = s.expires_def;
    exp = std::min(exp, s.expires_max);
    if (exp != 0 && exp < s.expires_min) {
        SIPMessage* answer = new SIPMessage(r.msg, 423);
        answer->addHeader("Min-Expires", String(s.expires_min));
        r.trans->setResponse(answer);
        answer->deref();
        return false;
    }
    expiry = exp;
    return true;
}

// The message that asks the routing modules to take the binding, or to
// drop it for expiry 0.
void fill_register_message(Message& m, const reg_request& r, const String& contactUri, int exp)
{
    m.addParam("username", r.fromUser);
    m.addParam("number", URI(contactUri).getUser());
    m.addParam("driver", "sip");
    m.addParam("data", "sip/" + contactUri);
    m.addParam("ip_host", r.sourceHost);
    m.addParam("ip_port", String(r.sourcePort));
    m.addParam("expires", String(exp));
    if (exp == 0)
        m = "user.unregister";
    else
        m.addParam("sip_to", contactUri);
    if (const MimeHeaderLine* ua = r.msg->getHeader("User-Agent"))
        m.addParam("device", *ua);
}

// A user no routing module takes is refused; a removal goes on regardless.
bool route_user(const reg_request& r, Message& m, bool unregistering)
{
    if (Engine::dispatch(m) || unregistering)
        return true;
    if (sipc_call_back_mode() == 0) {
        Output("[Server DEBUG]<%s %d> cannot find valid user %s", "ysipServerChan", __LINE__, r.fromUser.c_str());
        r.trans->setResponse(410);
    } else {
        r.trans->setResponse(404);
    }
    return false;
}

// Nothing is removed or stored for a device the station does not know.
bool admit_device(const reg_request& r, dev_config_info& dev)
{
    if (!check_needed(r.info)) {
        REG_LOG("reg user[%s] do not need check\n", r.fromUser.c_str());
        return true;
    }
    if (!check_device(get_user_info_file(), r.info, r.fromUser, dev)) {
        REG_LOG("find user:%s dev config failed\n", r.fromUser.c_str());
        r.trans->setResponse(403);
        return false;
    }
    return true;
}

void unregister_user(const reg_request& r)
{
    reg_user_info user{};
    copy_text(user.user_name, sizeof(user.user_name), r.fromUser);
    // A registration of the same user still waiting is stored first.
    flush_registrations();
    get_user_info_file()->proc_user_unregist_msg(&user);
    r.trans->setResponse(200);
    Debug(SipServerDriver::self(), DebugInfo, "Unregistered user '%s'", r.fromUser.c_str());
}

// The 200 with the granted expiry, the station's time and the regXML body.
SIPMessage* build_answer(const reg_request& r, const String& contactUri, const String& granted,
                         const dev_config_info& dev)
{
    SIPMessage* answer = new SIPMessage(r.msg, 200);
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
    if (answer_body(r.info, dev, rsp, sizeof(rsp)))
        answer->setBody(new MimeStringBody("text/xml", rsp));
    else
        REG_LOG("assemble reg rsp body failed\n");
    std::memset(rsp, 0, sizeof(rsp));
    return answer;
}

// The registration is stored before the device hears it was taken: the
// answer waits for the commit.
void queue_registration(const reg_request& r, const String& granted, SIPMessage* answer)
{
    reg_user_info user{};
    fill_registration(user, r.fromUser, granted, r.msg, r.body, r.info);
    Output("[Server DEBUG] <%s %d> ip host is %s", "ysipServerChan", __LINE__, r.sourceHost.c_str());
    if (r.msg->body)
        Output("[Server DEBUG] <%s %d> xml body is %s-len=%d", "ysipServerChan", __LINE__,
               sips_mask_secrets(r.body).c_str(), int(r.body.size()));
    hold_answer(r.trans, answer, user);
}

} // namespace

bool flush_registrations()
{
    std::vector<pending_registration> batch;
    batch.swap(pending());
    if (batch.empty())
        return false;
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
        // Nothing reads the request again; retransmissions get the answer.
        p.trans->releaseRequest();
        p.answer->deref();
        p.trans->deref();
    }
    return true;
}

void register_request(SIPTransaction* trans)
{
    reg_request r;
    if (!read_request(trans, r))
        return;
    Message m("user.register");
    String contactUri;
    int exp = 0;
    if (!authenticate(r, m) || !read_contact(r, contactUri) || !grant_expiry(r, exp))
        return;
    fill_register_message(m, r, contactUri, exp);
    const bool unregistering = exp == 0;
    dev_config_info dev{};
    if (!route_user(r, m, unregistering) || !admit_device(r, dev))
        return;
    if (unregistering) {
        unregister_user(r);
        return;
    }
    // A routing module may have changed the expiry.
    String granted = m.getValue("expires");
    if (granted.null())
        granted = String(exp);
    queue_registration(r, granted, build_answer(r, contactUri, granted, dev));
}

} // namespace sips
