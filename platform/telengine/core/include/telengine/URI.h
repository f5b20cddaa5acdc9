// Uniform resource identifiers as SIP writes them.
#pragma once

#include <telengine/String.h>

namespace TelEngine {

// A String holding a URI, parsed into its parts whenever it changes:
//   ["Display Name"] <proto:user@host:port;params>   or   proto:user@host:port
class URI : public String {
public:
    URI() = default;
    URI(const char* uri) : String(uri) { parse(); }
    URI(const String& uri) : String(uri) { parse(); }
    URI(const URI& uri);
    URI(const char* proto, const char* user, const char* host, int port = 0, const char* desc = nullptr);
    URI& operator=(const URI& value);
    URI& operator=(const char* value)
    {
        String::operator=(value);
        return *this;
    }
    URI& operator=(const String& value)
    {
        String::operator=(value);
        return *this;
    }

    // Display name without quotes (empty when none).
    const String& getDescription() const { return m_desc; }
    const String& getProtocol() const { return m_proto; }
    const String& getUser() const { return m_user; }
    const String& getHost() const { return m_host; }
    // 0 when the URI gives no port.
    int getPort() const { return m_port; }
    // What follows host and port: ";params" or "?headers" (empty when none).
    const String& getExtra() const { return m_extra; }

protected:
    void changed() override;

private:
    void parse();
    String m_desc;
    String m_proto;
    String m_user;
    String m_host;
    String m_extra;
    int m_port = 0;
};

} // namespace TelEngine
