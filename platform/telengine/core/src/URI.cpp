#include <telengine/URI.h>

#include <cctype>
#include <string_view>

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

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view withoutBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isSchemeChar(char c)
{
    return isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.';
}

// The port as String::toInteger reads it in base 10, 0 when it is no number.
int readPort(std::string_view text)
{
    if (text.size() > 5)
        return String(text.data(), (int)text.size()).toInteger(0, 10);
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return String(text.data(), (int)text.size()).toInteger(0, 10);
        port = port * 10 + (c - '0');
    }
    return port;
}

void assignView(String& to, std::string_view from)
{
    // Most parts of a new URI are and stay empty.
    if (!from.empty() || !to.null())
        to.assign(from.data(), (int)from.size());
}

// Whether String::toLower could change the text: it holds a capital ASCII
// letter or a byte that the locale may map.
bool mayLower(std::string_view s)
{
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (unsigned char)c >= 0x80)
            return true;
    return false;
}

// Where the name-addr's '<' is: a quoted display name may hold one of its
// own. An unclosed quote leaves the first '<' in charge.
size_t addrStart(std::string_view s)
{
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '<')
            return i;
        if (s[i] != '"')
            continue;
        for (i++; i < s.size() && s[i] != '"'; i++)
            if (s[i] == '\\')
                i++;
        if (i >= s.size())
            return s.find('<');
    }
    return std::string_view::npos;
}

} // namespace

// Works on views of the text, so that each part is copied once.
void URI::parse()
{
    std::string_view body = withoutBlanks(str());
    std::string_view desc;
    size_t lt = addrStart(body);
    if (lt != std::string_view::npos) {
        size_t gt = body.find('>', lt);
        desc = withoutBlanks(body.substr(0, lt));
        if (desc.size() >= 2 && desc.front() == '"' && desc.back() == '"')
            desc = desc.substr(1, desc.size() - 2);
        body = body.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1);
    }
    assignView(m_desc, desc);
    // protocol: letters, digits, '+', '-', '.' before the first ':'
    std::string_view proto;
    size_t colon = body.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (size_t i = 0; i < colon && scheme; ++i)
            scheme = isSchemeChar(body[i]);
        if (scheme) {
            proto = body.substr(0, colon);
            body = body.substr(colon + 1);
        }
    }
    assignView(m_proto, proto);
    if (mayLower(proto))
        m_proto.toLower();
    // the part that ends the host: parameters or headers
    size_t end = 0;
    while (end < body.size() && body[end] != ';' && body[end] != '?')
        end++;
    if (end == body.size())
        end = std::string_view::npos;
    std::string_view hostpart = body.substr(0, end);
    assignView(m_extra, end == std::string_view::npos ? std::string_view() : body.substr(end));
    std::string_view user;
    size_t at = hostpart.rfind('@');
    if (at != std::string_view::npos) {
        user = hostpart.substr(0, at);
        user = user.substr(0, user.find(':'));
        hostpart = hostpart.substr(at + 1);
    }
    assignView(m_user, user);
    std::string_view host = hostpart;
    m_port = 0;
    if (!hostpart.empty() && hostpart.front() == '[') {
        size_t close = hostpart.find(']');
        if (close != std::string_view::npos) {
            host = hostpart.substr(1, close - 1);
            hostpart = hostpart.substr(close + 1);
            if (!hostpart.empty() && hostpart.front() == ':')
                m_port = readPort(hostpart.substr(1));
        }
    } else {
        size_t pc = hostpart.rfind(':');
        if (pc != std::string_view::npos) {
            m_port = readPort(hostpart.substr(pc + 1));
            host = hostpart.substr(0, pc);
        }
    }
    if (m_port < 0 || m_port > 65535)
        m_port = 0;
    assignView(m_host, host);
    if (mayLower(host))
        m_host.toLower();
}

} // namespace TelEngine
