// A SIP peer that writes its own datagrams: requests exactly as a test
// wants them, from a loopback address of its choice, and the digest
// answers to sipregsrv's challenges computed by hand.
#pragma once

#include <telengine/NamedList.h>
#include <telengine/sip/sip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class sip_udp_peer {
public:
    // Bound to addr (any 127.x.y.z address is this host's) on a port of the system's choice.
    explicit sip_udp_peer(const char* addr = "127.0.0.1") : m_addr(addr)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &sa.sin_addr);
        socklen_t len = sizeof(sa);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            m_port = ntohs(sa.sin_port);
    }
    ~sip_udp_peer() { close(m_fd); }
    sip_udp_peer(const sip_udp_peer&) = delete;
    sip_udp_peer& operator=(const sip_udp_peer&) = delete;

    const std::string& addr() const { return m_addr; }
    int port() const { return m_port; }

    // One datagram to 127.0.0.1:port; bare "\n" line ends become "\r\n".
    bool send(int port, const std::string& text) const
    {
        std::string wire;
        for (char c : text)
            wire += c == '\n' && (wire.empty() || wire.back() != '\r') ? std::string("\r\n") : std::string(1, c);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return sendto(m_fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
               ssize_t(wire.size());
    }
    // The next datagram, "" when none came within timeout_ms.
    std::string recv(int timeout_ms = 5000) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "";
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
    // The next answer other than 100 Trying.
    std::string final_answer(int timeout_ms = 5000) const
    {
        for (;;) {
            const std::string a = recv(timeout_ms);
            if (a.compare(0, 12, "SIP/2.0 100 ") != 0)
                return a;
        }
    }

private:
    std::string m_addr;
    int m_fd = -1;
    int m_port = 0;
};

// The status code of an answer, 0 for none.
inline int sip_code(const std::string& answer)
{
    return answer.compare(0, 8, "SIP/2.0 ") == 0 ? std::atoi(answer.c_str() + 8) : 0;
}

// The value of a header line ("CSeq") of a received message, without the
// name; empty when none.
inline std::string header_of(const std::string& msg, const std::string& name)
{
    size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 3;
    while (at < msg.size() && msg[at] == ' ')
        ++at;
    return msg.substr(at, msg.find("\r\n", at) - at);
}

// An answer to a received request, with the request's Via, From, To
// (tagged), Call-ID and CSeq, then the header lines given ("\r\n" ends)
// and the body.
inline std::string answer_to(const std::string& request, int code, const char* phrase,
                             const std::string& headers = std::string(), const std::string& body = std::string())
{
    std::string to = header_of(request, "To");
    if (to.find(";tag=") == std::string::npos)
        to += ";tag=phone";
    return "SIP/2.0 " + std::to_string(code) + " " + phrase + "\r\nVia: " + header_of(request, "Via") +
           "\r\nFrom: " + header_of(request, "From") + "\r\nTo: " + to +
           "\r\nCall-ID: " + header_of(request, "Call-ID") + "\r\nCSeq: " + header_of(request, "CSeq") + "\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A parameter of the answer's challenge, quoted or not ("" when absent).
inline std::string challenge_param(const std::string& answer, const std::string& name)
{
    const size_t header = answer.find("WWW-Authenticate:");
    const size_t end = answer.find('\n', header);
    if (header == std::string::npos)
        return "";
    const std::string line = answer.substr(header, end - header);
    for (size_t at = line.find(name + "="); at != std::string::npos; at = line.find(name + "=", at + 1)) {
        if (line[at - 1] != ' ' && line[at - 1] != ',')
            continue;
        size_t from = at + name.size() + 1;
        const bool quoted = line[from] == '"';
        from += quoted;
        const size_t to = line.find_first_of(quoted ? "\"" : ",\r", from);
        return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    return "";
}

// Digest credentials as a client computes them; nc empty for none without qop.
struct digest_answer {
    std::string user;
    std::string password;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string method = "REGISTER";
    std::string nc = "00000001";

    std::string header() const
    {
        TelEngine::NamedList qop("");
        if (!nc.empty()) {
            qop.addParam("qop", "auth");
            qop.addParam("nc", nc.c_str());
            qop.addParam("cnonce", "0a4f113b");
        }
        TelEngine::String response;
        TelEngine::SIPEngine::buildAuth(user.c_str(), realm.c_str(), password.c_str(), nonce.c_str(), method.c_str(),
                                        uri.c_str(), response, qop);
        std::string h = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                        "\", uri=\"" + uri + "\", response=\"" + response.c_str() + "\", algorithm=MD5";
        if (!nc.empty())
            h += ", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\"";
        return h + "\n";
    }
};
