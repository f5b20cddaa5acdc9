// sipp scenarios of the call tests, built from the steps they share: the
// caller's authenticated INVITE and the callee's answer come in one form.
#pragma once

#include <string>

namespace scenarios {

inline std::string wrap(const std::string& name, const std::string& steps)
{
    // sipp refuses a variable it sees assigned only once unless it is marked used.
    std::string used = steps.find("assign_to=\"seen\"") != std::string::npos ? "<Reference variables=\"seen\"/>\n" : "";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps + used +
           "</scenario>\n";
}

inline std::string send(const std::string& text, bool retrans = false)
{
    return std::string(retrans ? "<send retrans=\"500\">" : "<send>") + "<![CDATA[\n" + text + "\n]]></send>\n";
}

inline std::string recvResponse(int code, const std::string& extra = std::string())
{
    return "<recv response=\"" + std::to_string(code) + "\"" + extra + "/>\n";
}

// Fails the scenario unless the received message's body matches regexp.
inline std::string recvRequestWithBody(const char* method, const char* regexp)
{
    return std::string("<recv request=\"") + method + "\"><action><ereg regexp=\"" + regexp +
           "\" search_in=\"body\" check_it=\"true\" assign_to=\"seen\"/></action></recv>\n";
}

inline std::string recvResponseWithBody(int code, const char* regexp)
{
    return "<recv response=\"" + std::to_string(code) + "\" rrs=\"true\"><action><ereg regexp=\"" + regexp +
           "\" search_in=\"body\" check_it=\"true\" assign_to=\"seen\"/></action></recv>\n";
}

// port: the media port field ("[media_port+2]" moves the stream).
inline std::string sdp(const char* direction = nullptr, const char* port = "[media_port]")
{
    std::string s = std::string("v=0\n"
                                "o=user 53655765 2353687637 IN IP4 [local_ip]\n"
                                "s=-\n"
                                "c=IN IP4 [media_ip]\n"
                                "t=0 0\n"
                                "m=audio ") +
                    port +
                    " RTP/AVP 0\n"
                    "a=rtpmap:0 PCMU/8000\n";
    if (direction)
        s += std::string("a=") + direction + "\n";
    return s;
}

inline std::string header(const char* method, int cseq, const std::string& uri)
{
    return std::string(method) + " " + uri +
           " SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "From: <sip:101@[local_ip]:[local_port]>;tag=[pid]c[call_number]\n";
}

// The caller's side ---------------------------------------------------------

// An INVITE to [service], challenged once and sent again with the caller's
// credentials (-au/-ap); ends after the final answer code (with its ACK for
// a failure), or after the 180 when finalCode is 0.
// A body of another type than SDP may be given (bodyType and body).
inline std::string callerInvite(int finalCode, bool withSdp = true, const char* expectBody = nullptr,
                                const char* bodyType = "application/sdp", const std::string& otherBody = std::string())
{
    auto invite = [&](int cseq, bool auth) {
        std::string body = withSdp ? (otherBody.empty() ? sdp() : otherBody) : std::string();
        return send(header("INVITE", cseq, "sip:[service]@[remote_ip]:[remote_port]") +
                        "To: <sip:[service]@[remote_ip]:[remote_port]>\n"
                        "Call-ID: [call_id]\nCSeq: " +
                        std::to_string(cseq) +
                        " INVITE\n"
                        "Contact: <sip:101@[local_ip]:[local_port]>\n"
                        "Max-Forwards: 70\n" +
                        (auth ? "[authentication]\n" : "") +
                        (withSdp ? std::string("Content-Type: ") + bodyType + "\n" : "") + "Content-Length: [len]\n\n" +
                        body,
                    true);
    };
    auto ackFailure = [](int cseq) {
        return send("ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
                    "[last_Via:]\n"
                    "From: <sip:101@[local_ip]:[local_port]>;tag=[pid]c[call_number]\n"
                    "[last_To:]\nCall-ID: [call_id]\nCSeq: " +
                    std::to_string(cseq) + " ACK\nMax-Forwards: 70\nContent-Length: 0\n");
    };
    std::string s = invite(1, false) + recvResponse(100, " optional=\"true\"") + recvResponse(401, " auth=\"true\"") +
                    ackFailure(1) + invite(2, true) + recvResponse(100, " optional=\"true\"");
    if (!finalCode)
        return s + recvResponse(180, " rrs=\"true\"");
    s += recvResponse(180, " optional=\"true\" rrs=\"true\"") + recvResponse(183, " optional=\"true\" rrs=\"true\"");
    if (finalCode >= 300)
        return s + recvResponse(finalCode) + ackFailure(2);
    // The station's To (with its tag) is kept for the requests of the dialog:
    // after a request from the station, [last_To:] would name the caller itself.
    std::string check = expectBody ? std::string("<ereg regexp=\"") + expectBody +
                                         "\" search_in=\"body\" check_it=\"true\" assign_to=\"seen\"/>"
                                   : std::string();
    return s + "<recv response=\"200\" rrs=\"true\"><action>" + check +
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"station_to\"/></action></recv>\n";
}

// A request inside the caller's dialog, with the caller's credentials.
// to is the station's To: the one of its 200, or of its 180 for an early dialog.
inline std::string callerInDialog(const char* method, int cseq, const std::string& extra = std::string(),
                                  const std::string& body = std::string(), const char* type = nullptr,
                                  const char* to = "To:[$station_to]")
{
    std::string text = header(method, cseq, "[next_url]") + to + "\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
                       " " + method +
                       "\n[routes]\nContact: <sip:101@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
                       "[authentication]\n" +
                       extra;
    if (type)
        text += std::string("Content-Type: ") + type + "\n";
    text += "Content-Length: [len]\n\n" + body;
    return send(text, std::string(method) != "ACK");
}

// The INVITE of callerInvite(0) ends with 487, which the caller acknowledges.
inline std::string callerGivesUp()
{
    return recvResponse(487) + send("ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
                                    "From: <sip:101@[local_ip]:[local_port]>;tag=[pid]c[call_number]\n"
                                    "[last_To:]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\n"
                                    "Content-Length: 0\n");
}

inline std::string callerAck(int cseq, const std::string& body = std::string())
{
    return send(header("ACK", cseq, "[next_url]") + "To:[$station_to]\nCall-ID: [call_id]\nCSeq: " +
                std::to_string(cseq) + " ACK\n[routes]\nMax-Forwards: 70\n" +
                (body.empty() ? "" : "Content-Type: application/sdp\n") + "Content-Length: [len]\n\n" + body);
}

// Gives up on the INVITE of callerInvite(0): 200 for the CANCEL, 487, ACK.
inline std::string callerCancel()
{
    return send("CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
                "From: <sip:101@[local_ip]:[local_port]>;tag=[pid]c[call_number]\n"
                "To: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 2 CANCEL\n"
                "Max-Forwards: 70\nContent-Length: 0\n",
                true) +
           recvResponse(200) + callerGivesUp();
}

inline std::string callerBye(int cseq)
{
    return callerInDialog("BYE", cseq) + recvResponse(200);
}

// The callee's side ---------------------------------------------------------

inline std::string answer(int code, const std::string& body = std::string(), bool toTag = true)
{
    return send("SIP/2.0 " + std::to_string(code) + " Answer\n[last_Via:]\n[last_From:]\n[last_To:]" +
                    (toTag ? ";tag=[pid]s[call_number]" : "") +
                    "\n[last_Call-ID:]\n[last_CSeq:]\n"
                    "Contact: <sip:200@[local_ip]:[local_port]>\n" +
                    (body.empty() ? "" : "Content-Type: application/sdp\n") + "Content-Length: [len]\n\n" + body,
                code >= 200 && code < 300 && !body.empty());
}

// Rings, then answers the INVITE with SDP and takes the ACK.
inline std::string calleeAnswers(const char* expectInviteBody = nullptr)
{
    std::string recv = expectInviteBody ? recvRequestWithBody("INVITE", expectInviteBody)
                                        : std::string("<recv request=\"INVITE\"/>\n");
    return recv + answer(180) + answer(200, sdp()) + "<recv request=\"ACK\"/>\n";
}

// Rings until the station gives up with a CANCEL: 200, then 487 for the INVITE.
inline std::string calleeRingsUntilCancel()
{
    return "<recv request=\"INVITE\"><action><ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"CSeq:\" "
           "assign_to=\"invite_cseq\"/></action></recv>\n" +
           answer(180) + "<recv request=\"CANCEL\"/>\n" + answer(200, std::string(), false) +
           send("SIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]s[call_number]\n"
                "[last_Call-ID:]\nCSeq: [$invite_cseq] INVITE\nContent-Length: 0\n") +
           "<recv request=\"ACK\"/>\n";
}

inline std::string calleeTakesBye()
{
    return "<recv request=\"BYE\"/>\n" + answer(200, std::string(), false);
}

} // namespace scenarios
