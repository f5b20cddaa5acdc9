// Messages per second parsed and written again: the SIP stack beside
// libosip2, on the same REGISTER and INVITE-with-SDP texts, in one run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <string>
#include <telengine/sip/sip.h>

using namespace TelEngine;

namespace {

const char kRegister[] =
    "REGISTER sip:192.168.1.10:5065 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.21:5060;rport;branch=z9hG4bK1983749234\r\n"
    "From: <sip:10010101@192.168.1.10>;tag=as6f8a7d\r\n"
    "To: <sip:10010101@192.168.1.10>\r\n"
    "Call-ID: 8d2f8c7e1a6b4f2c@192.168.1.21\r\n"
    "CSeq: 102 REGISTER\r\n"
    "Contact: <sip:10010101@192.168.1.21:5060>;expires=600\r\n"
    "Authorization: Digest username=\"10010101\", realm=\"FUMF_O\", nonce=\"6b25bee7.c65e7ab5\", "
    "uri=\"sip:192.168.1.10:5065\", response=\"1b8e6f1c3d0a2b4c5d6e7f8091a2b3c4\", algorithm=MD5\r\n"
    "Max-Forwards: 70\r\n"
    "User-Agent: indoor-station/2.1\r\n"
    "Expires: 600\r\n"
    "Content-Length: 0\r\n\r\n";

const char kInvite[] = "INVITE sip:10010102@192.168.1.22:5060 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.168.1.10:5065;rport;branch=z9hG4bK74bf9\r\n"
                       "Max-Forwards: 70\r\n"
                       "From: \"Door\" <sip:10010000@192.168.1.10>;tag=9fxced76sl\r\n"
                       "To: <sip:10010102@192.168.1.22>\r\n"
                       "Call-ID: 3848276298220188511@192.168.1.10\r\n"
                       "CSeq: 1 INVITE\r\n"
                       "Contact: <sip:10010000@192.168.1.10:5065>\r\n"
                       "Allow: INVITE, ACK, BYE, CANCEL, MESSAGE, REGISTER, REFER, OPTIONS, INFO\r\n"
                       "User-Agent: door-station/1.0\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Content-Length: 232\r\n\r\n"
                       "v=0\r\n"
                       "o=FUMF_O 1700000000 1700000000 IN IP4 192.168.1.10\r\n"
                       "s=SIP Call\r\n"
                       "c=IN IP4 192.168.1.10\r\n"
                       "t=0 0\r\n"
                       "m=audio 20000 RTP/AVP 8 0 101\r\n"
                       "a=rtpmap:8 PCMA/8000\r\n"
                       "a=rtpmap:0 PCMU/8000\r\n"
                       "a=rtpmap:101 telephone-event/8000\r\n"
                       "m=video 20002 RTP/AVP 96\r\n";

using Clock = std::chrono::steady_clock;

template <class F> double rate(F&& once, int iterations)
{
    for (int i = 0; i < iterations / 10; i++)
        once();
    auto start = Clock::now();
    for (int i = 0; i < iterations; i++)
        once();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    return iterations / secs;
}

size_t g_sink = 0;

void ownOnce(const char* text, size_t len)
{
    SIPMessage* m = SIPMessage::fromParsing(nullptr, text, int(len));
    if (!m) {
        std::fprintf(stderr, "stack refused the message\n");
        std::exit(1);
    }
    g_sink += m->getBuffer().length();
    m->deref();
}

void osipOnce(const char* text, size_t len)
{
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text, len) != 0) {
        std::fprintf(stderr, "libosip2 refused the message\n");
        std::exit(1);
    }
    char* out = nullptr;
    size_t outLen = 0;
    osip_message_to_str(m, &out, &outLen);
    g_sink += outLen;
    osip_free(out);
    osip_message_free(m);
}

} // namespace

int main(int argc, char** argv)
{
    int iterations = argc > 1 ? std::atoi(argv[1]) : 200000;
    parser_init();
    std::printf("%-24s %14s %14s %8s\n", "message", "stack msg/s", "libosip2 msg/s", "ratio");
    bool ok = true;
    const struct {
        const char* name;
        const char* text;
        size_t len;
    } cases[] = {{"REGISTER", kRegister, sizeof(kRegister) - 1}, {"INVITE with SDP", kInvite, sizeof(kInvite) - 1}};
    for (const auto& c : cases) {
        double own = rate([&] { ownOnce(c.text, c.len); }, iterations);
        double theirs = rate([&] { osipOnce(c.text, c.len); }, iterations);
        double ratio = own / theirs;
        std::printf("%-24s %14.0f %14.0f %7.2fx\n", c.name, own, theirs, ratio);
        ok = ok && ratio >= 2.0;
    }
    std::printf("goal (at least 2x libosip2): %s\n", ok ? "met" : "NOT met");
    return g_sink ? 0 : 1;
}
