#include <telengine/URI.h>

#include <cctype>

namespace TelEngine {

URI::URI(const URI& uri) : String(uri)
{
    parse();
}

URI::URI(const char* proto, const char* user, const char* host, int port, const char* desc)
{
    String s;
    if (!TelEngine::null(desc))
        s << "\"" << desc << "\" <";
    s << c_safe(proto) << ":";
    if (!TelEngine::null(user))
        s << user << "@";
    s << c_safe(host);
    if (port > 0)
        s << ":" << port;
    if (!TelEngine::null(desc))
        s << ">";
    String::operator=(s);
}

URI& URI::operator=(const URI& value)
{
    String::operator=(value);
    return *this;
}

void URI::changed()
{
    parse();
}

void URI::parse()
{
    m_desc.clear();
    m_proto.clear();
    m_user.clear();
    m_host.clear();
    m_extra.clear();
    m_port = 0;

    String body(*this);
    body.trimBlanks();
    int lt = body.find('<');
    if (lt >= 0) {
        int gt = body.find('>', (unsigned)lt);
        m_desc = body.substr(0, lt);
        m_desc.trimBlanks();
        if (m_desc.length() >= 2 && m_desc.at(0) == '"' && m_desc.at((int)m_desc.length() - 1) == '"')
            m_desc = m_desc.substr(1, (int)m_desc.length() - 2);
        body = body.substr(lt + 1, gt < 0 ? -1 : gt - lt - 1);
    }
    // protocol: letters, digits, '+', '-', '.' before the first ':'
    int colon = body.find(':');
    if (colon > 0) {
        bool scheme = true;
        for (int i = 0; i < colon && scheme; ++i) {
            char c = body.at(i);
            scheme = isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) {
            m_proto = body.substr(0, colon);
            m_proto.toLower();
            body = body.substr(colon + 1);
        }
    }
    // the part that ends the host: parameters or headers
    int end = -1;
    for (unsigned i = 0; i < body.length(); ++i) {
        char c = body.at((int)i);
        if (c == ';' || c == '?') {
            end = (int)i;
            break;
        }
    }
    String hostpart = end < 0 ? body : body.substr(0, end);
    if (end >= 0)
        m_extra = body.substr(end);
    int at = hostpart.rfind('@');
    if (at >= 0) {
        m_user = hostpart.substr(0, at);
        int pw = m_user.find(':');
        if (pw >= 0)
            m_user = m_user.substr(0, pw);
        hostpart = hostpart.substr(at + 1);
    }
    if (hostpart.startsWith("[")) {
        int close = hostpart.find(']');
        if (close > 0) {
            m_host = hostpart.substr(1, close - 1);
            hostpart = hostpart.substr(close + 1);
            if (hostpart.startsWith(":"))
                m_port = hostpart.substr(1).toInteger(0, 10);
        } else {
            m_host = hostpart;
        }
    } else {
        int pc = hostpart.rfind(':');
        if (pc >= 0) {
            m_port = hostpart.substr(pc + 1).toInteger(0, 10);
            m_host = hostpart.substr(0, pc);
        } else {
            m_host = hostpart;
        }
    }
    if (m_port < 0 || m_port > 65535)
        m_port = 0;
    m_host.toLower();
}

} // namespace TelEngine
