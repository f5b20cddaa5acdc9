// The digest check of every request that carries credentials.
#include "sipregsrv/sips_sip_endpoint.h"
#include "sipregsrv/sips_sip_settings.h"

#include <telengine/Engine.h>

using namespace TelEngine;

namespace sips {

namespace {

// The Authorization line that carries this nonce.
const MimeHeaderLine* credentialsOf(const SIPMessage* message, const String& nonce)
{
    // Searches all header lines, so that among several sets of credentials the one being checked
    // is found. The header may quote its nonce, hence the unquote before comparing. The result
    // points into the message and must not outlive it.
    for (ObjList* l = message->header.skipNull(); l; l = l->skipNext()) {
        const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
        const NamedString* n = h->getParam("nonce");
        if (n && MimeHeaderLine::unquote(*n) == nonce)
            return h;
    }
    return nullptr;
}

String paramOf(const MimeHeaderLine* h, const char* name)
{
    // A null line gives empty text, so checkUser can go on when no line was found.
    const NamedString* p = h ? h->getParam(name) : nullptr;
    return p ? MimeHeaderLine::unquote(*p) : String();
}

// A digest that could not be computed (empty) matches no response.
bool sameDigest(const String& expected, const String& response)
{
    return !expected.null() && expected == response;
}

bool responseMatches(const String& username, const String& realm, const String& password, const String& nonce,
                     const String& method, const String& uri, const String& response, const NamedList& qop)
{
    String expected;
    SIPEngine::buildAuth(username, realm, password, nonce, method, uri, expected, qop);
    if (sameDigest(expected, response))
        return true;
    // Second try, for a device that left the URI parameters out of its digest:
    // sip:100@host;transport=udp is computed as sip:100@host.
    const int semi = uri.find(';');
    if (semi < 0)
        return false;
    SIPEngine::buildAuth(username, realm, password, nonce, method, uri.substr(0, semi), expected, qop);
    return sameDigest(expected, response);
}

} // namespace

// Asks the user.auth handlers for the password, computes the digest from it and compares that with
// response. Every other outcome, including a message that no handler takes, refuses the user.
bool SipServerEngine::checkUser(const String& username, const String& realm, const String& nonce, const String& method,
                                const String& uri, const String& response, const SIPMessage* message,
                                GenObject* userData)
{
    NamedList* params = userData ? static_cast<NamedList*>(userData->getObject("NamedList")) : nullptr;
    // A device authenticates only for itself, and only in the station's realm.
    if (username.null() || !message || realm != sip_settings().realm.c_str() ||
        URI(message->getHeaderValue("From")).getUser() != username)
        return false;
    Message m("user.auth");
    m.addParam("protocol", "sip");
    m.addParam("username", username);
    m.addParam("realm", realm);
    m.addParam("nonce", nonce);
    m.addParam("response", response);
    m.addParam("method", method);
    m.addParam("uri", uri);
    if (const SIPParty* party = message->getParty()) {
        m.addParam("ip_host", party->getPartyAddr());
        m.addParam("ip_port", String(party->getPartyPort()));
        if (!party->getPartyAddr().null())
            m.addParam("address", party->getPartyAddr() + ":" + String(party->getPartyPort()));
    }
    // An INVITE without a To tag starts a call; one with a tag belongs to an existing dialog and
    // is sent as false.
    const bool newcall = message->method == "INVITE" && message->getParamValue("To", "tag").null();
    m.addParam("newcall", newcall ? "true" : "false");
    if (params) {
        for (const char* key : {"caller", "called"})
            if (const String* v = params->getParam(key))
                m.addParam(key, *v);
    }
    if (!Engine::dispatch(m))
        return false;
    // A reference into m, so m has to outlive the digest check below.
    const String& password = m.retValue();
    // A lone dash is the handler's refusal. Its error and reason go back to the caller if there
    // are params to hold them.
    if (password == "-") {
        if (params)
            for (const char* key : {"error", "reason"})
                if (const String* v = m.getParam(key))
                    params->setParam(key, *v);
        return false;
    }
    // No stored password authenticates nobody.
    if (password.null())
        return false;
    const MimeHeaderLine* creds = credentialsOf(message, nonce);
    NamedList qop("");
    const String qopValue = paramOf(creds, "qop");
    const String nc = paramOf(creds, "nc");
    // The three values enter the digest together; without qop the list stays empty.
    if (!qopValue.null()) {
        qop.addParam("qop", qopValue);
        qop.addParam("nc", nc);
        qop.addParam("cnonce", paramOf(creds, "cnonce"));
    }
    if (!responseMatches(username, realm, password, nonce, method, uri, response, qop))
        return false;
    // Reached only after a match, so the results of a failed check are not copied.
    copyAuthResult(params, m);
    return true;
}

} // namespace sips
