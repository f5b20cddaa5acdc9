// sipp scenarios written by the tests: a request or two, and the answers
// expected with patterns each must hold; and a sipp run on loopback.
#pragma once

#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct sip_request {
    std::string method = "REGISTER";
    std::string from_user;
    // User of the request URI (the target of a MESSAGE); none when empty.
    std::string to_user;
    // Whole header lines, each ending in "\n".
    std::string headers;
    // Parameters after the Contact's address (";expires=120").
    std::string contact_params;
    std::string content_type = "text/xml";
    std::string body;
};

class sipp_scenario {
public:
    // Sends the request; with auth_user, with credentials for the last challenge.
    sipp_scenario& send(const sip_request& req, const std::string& auth_user = "", const std::string& password = "")
    {
        const bool auth = !auth_user.empty();
        const std::string to = req.method == "REGISTER" ? "sip:" + req.from_user + "@[remote_ip]" : "";
        std::string uri = "sip:" + (req.to_user.empty() ? "" : req.to_user + "@") + "[remote_ip]:[remote_port]";
        m_xml += "<send retrans=\"500\"><![CDATA[\n" + req.method + " " + uri + " SIP/2.0\n" +
                 "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n" + "From: <sip:" + req.from_user +
                 "@[remote_ip]>;tag=[pid]t[call_number]\n" + "To: <" + (to.empty() ? uri : to) + ">\n" +
                 "Call-ID: [call_id]\n" + "CSeq: " + std::to_string(++m_cseq) + " " + req.method + "\n" +
                 "Contact: <sip:" + req.from_user + "@[local_ip]:[local_port]>" + req.contact_params + "\n" +
                 "Max-Forwards: 70\n" + req.headers +
                 (auth ? "[authentication username=" + auth_user + " password=" + password + "]\n" : "") +
                 (req.body.empty() ? "" : "Content-Type: " + req.content_type + "\n") + "Content-Length: [len]\n\n" +
                 req.body + "\n]]></send>\n";
        return *this;
    }
    // Expects the answer code; challenge keeps a 401 for the next send.
    // log: a line written into sipp's log file (-trace_logs) when the answer came.
    sipp_scenario& recv(int code, const std::vector<std::string>& patterns = {}, bool challenge = false,
                        const std::string& log = "")
    {
        m_xml += "<recv response=\"" + std::to_string(code) + "\"" + (challenge ? " auth=\"true\"" : "") + ">";
        add_checks(patterns, log);
        m_xml += "</recv>\n";
        return *this;
    }
    // Server side: takes a request and answers it (with a body when given).
    sipp_scenario& answer(const std::string& method, int code, const std::vector<std::string>& patterns = {},
                          const std::string& body = "", const std::string& type = "application/xml")
    {
        m_xml += "<recv request=\"" + method + "\">";
        add_checks(patterns);
        m_xml += "</recv>\n<send><![CDATA[\nSIP/2.0 " + std::to_string(code) +
                 " Answer\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]u\n[last_Call-ID:]\n[last_CSeq:]\n" +
                 (body.empty() ? "" : "Content-Type: " + type + "\n") + "Content-Length: [len]\n\n" + body +
                 "\n]]></send>\n";
        return *this;
    }
    std::string xml() const
    {
        // sipp refuses variables that are only assigned.
        std::string used;
        for (int i = 1; i <= m_vars; ++i)
            used += (i > 1 ? "," : "") + ("m" + std::to_string(i));
        return "<?xml version=\"1.0\"?>\n<scenario name=\"test\">\n" + m_xml +
               (used.empty() ? "" : "<Reference variables=\"" + used + "\"/>\n") + "</scenario>\n";
    }

private:
    void add_checks(const std::vector<std::string>& patterns, const std::string& log = "")
    {
        if (patterns.empty() && log.empty())
            return;
        m_xml += "<action>";
        if (!log.empty())
            m_xml += "<log message=\"" + attribute(log) + "\"/>";
        for (const auto& p : patterns)
            m_xml += "<ereg regexp=\"" + attribute(p) + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"m" +
                     std::to_string(++m_vars) + "\"/>";
        m_xml += "</action>";
    }
    static std::string attribute(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    }
    std::string m_xml;
    int m_cseq = 0;
    int m_vars = 0;
};

// Starts sipp on the scenario in the peer's folder, from local_port (any
// when 0), towards 127.0.0.1:remote_port (a server scenario when 0).
inline bool start_sipp(testsupport::PeerProcess& peer, const sipp_scenario& sc, int remote_port, int local_port = 0,
                       int timeout_s = 20)
{
    testsupport::SippRun run(peer.write("scenario.xml", sc.xml()),
                             remote_port > 0 ? "127.0.0.1:" + std::to_string(remote_port) : std::string());
    run.timeout = std::chrono::seconds(timeout_s);
    // Never sipp's own default port: other tests run beside this one.
    const uint16_t port = local_port > 0 ? uint16_t(local_port) : testsupport::freePort();
    return peer.start(testsupport::sippCommand(run, port, peer.dir()), "output.log");
}

// Runs a client scenario to its end: sipp's exit status (0 when every step held).
inline int run_sipp(const sipp_scenario& sc, int remote_port, int local_port = 0, std::string* trace = nullptr)
{
    testsupport::Sipp sipp("sipregsrv-sipp");
    testsupport::SippRun run(sipp.writeScenario(sc.xml()), "127.0.0.1:" + std::to_string(remote_port));
    run.localPort = uint16_t(local_port > 0 ? local_port : 0);
    const int rc = sipp.run(run);
    if (trace)
        *trace = sipp.report();
    return rc;
}
