// baresip's control port (its ctrl_tcp module): JSON in netstrings both
// ways, a command's response and the softphone's events on one connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

class BaresipControl {
public:
    // Connects on the first command or wait.
    explicit BaresipControl(uint16_t port) : m_port(port) {}
    ~BaresipControl();
    BaresipControl(const BaresipControl&) = delete;
    BaresipControl& operator=(const BaresipControl&) = delete;

    // Sends a command ("dial", "accept", "hangup", ...) and waits for its
    // response (its JSON into *response when given); whether it came within the time.
    bool command(const std::string& name, const std::string& params = std::string(),
                 std::chrono::milliseconds within = std::chrono::seconds(5), std::string* response = nullptr);
    // Sends a command without waiting for its response.
    bool send(const std::string& name, const std::string& params = std::string());
    // Reads until an event of that type ("CALL_ESTABLISHED"); whether one came.
    bool waitEvent(const std::string& type, std::chrono::milliseconds within);

private:
    bool connected();
    // The next message, events and responses alike; false at the deadline or
    // when the connection broke.
    bool next(std::string& json, std::chrono::steady_clock::time_point deadline);

    uint16_t m_port;
    int m_sock = -1;
    std::string m_buffer;
    unsigned m_token = 0;
};

} // namespace testsupport
