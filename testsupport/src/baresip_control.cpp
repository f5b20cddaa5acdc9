/*
 * Sends commands to baresip as JSON in netstrings over one loopback TCP connection and picks the
 * wanted messages out of the stream that comes back. send() and waitEvent() open the connection on
 * demand through connected(); command() goes through send() and then, like waitEvent(), pulls
 * messages from next() until one fits or the deadline passes. Messages that do not fit are
 * dropped, so an event that arrives while command() waits for its response is gone for a later
 * waitEvent().
 */
#include <testsupport/baresip_control.h>
#include <testsupport/free_port.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

namespace {

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

BaresipControl::~BaresipControl()
{
    if (m_sock >= 0)
        ::close(m_sock);
}

bool BaresipControl::connected()
{
    if (m_sock >= 0)
        return true;
    m_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopbackAddress(m_port);
    if (m_sock >= 0 && ::connect(m_sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (m_sock >= 0)
        ::close(m_sock);
    m_sock = -1;
    return false;
}

bool BaresipControl::send(const std::string& name, const std::string& params)
{
    if (!connected())
        return false;
    // The token is new for each command, so a response can be told from those of earlier ones. A
    // first "dial" without params gives 43 bytes of JSON with token "t1", framed as 43:{...}, with
    // the comma included.
    std::string json = "{\"command\":" + jsonText(name) + ",\"params\":" + jsonText(params) + ",\"token\":\"t" +
                       std::to_string(++m_token) + "\"}";
    std::string frame = std::to_string(json.size()) + ":" + json + ",";
    // MSG_NOSIGNAL turns a closed connection into a false return; a SIGPIPE would end the test.
    return ::send(m_sock, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
}

bool BaresipControl::command(const std::string& name, const std::string& params, std::chrono::milliseconds within,
                             std::string* response)
{
    auto deadline = std::chrono::steady_clock::now() + within;
    if (!send(name, params))
        return false;
    // m_token still holds the number send() just used. The closing quote keeps t1 from matching
    // t12.
    std::string token = "\"token\":\"t" + std::to_string(m_token) + "\"";
    for (std::string json; next(json, deadline);) {
        if (json.find("\"response\":true") != std::string::npos && json.find(token) != std::string::npos) {
            if (response)
                *response = json;
            return true;
        }
    }
    return false;
}

bool BaresipControl::waitEvent(const std::string& type, std::chrono::milliseconds within)
{
    auto deadline = std::chrono::steady_clock::now() + within;
    if (!connected())
        return false;
    std::string wanted = "\"type\":\"" + type + "\"";
    for (std::string json; next(json, deadline);) {
        if (json.find("\"event\":true") != std::string::npos && json.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

bool BaresipControl::next(std::string& json, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        size_t colon = m_buffer.find(':');
        if (colon != std::string::npos) {
            size_t length = std::strtoul(m_buffer.c_str(), nullptr, 10);
            // Waits for the length digits, the colon, the payload and the trailing comma:
            // "5:hello," has its colon at 1 and needs 1 + 1 + 5 + 1 = 8 bytes.
            if (m_buffer.size() >= colon + 1 + length + 1) {
                json = m_buffer.substr(colon + 1, length);
                m_buffer.erase(0, colon + 1 + length + 1);
                return true;
            }
        }
        // Reached only when the buffer holds no whole message, so one already received is returned
        // even past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = ::recv(m_sock, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
    }
}

} // namespace testsupport
