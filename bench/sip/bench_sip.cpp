// Messages per second parsed and written again: the SIP stack beside
// libosip2, on the same REGISTER and INVITE-with-SDP texts, in one run.
// libosip2 parses every header it knows on the spot, the URIs in them
// included; the stack splits parameters on first use, so its side asks for
// them, and parses the URIs libosip2 parses, to do the same work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <string>
#include <telengine/sip/sip.h>
#include <vector>

using namespace TelEngine;

namespace {

// Times two fixed messages through six variants: the stack's work cut off after each of four
// growing steps, and libosip2 with and without writing. bestRates returns one rate per variant,
// and main turns the rates into microseconds and subtracts neighbours to show what each step
// costs. Only the two full parse-and-write rates are held against the goal. Both sides add lengths
// to a shared counter, so their results are used. parser_init has to run before the first libosip2
// message, and each text's Content-Length is checked before it is timed.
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

// Stops before Content-Length and the blank line, which invite() adds once the body's size is
// known.
const char kInviteHead[] = "INVITE sip:10010102@192.168.1.22:5060 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 192.168.1.10:5065;rport;branch=z9hG4bK74bf9\r\n"
                           "Max-Forwards: 70\r\n"
                           "From: \"Door\" <sip:10010000@192.168.1.10>;tag=9fxced76sl\r\n"
                           "To: <sip:10010102@192.168.1.22>\r\n"
                           "Call-ID: 3848276298220188511@192.168.1.10\r\n"
                           "CSeq: 1 INVITE\r\n"
                           "Contact: <sip:10010000@192.168.1.10:5065>\r\n"
                           "Allow: INVITE, ACK, BYE, CANCEL, MESSAGE, REGISTER, REFER, OPTIONS, INFO\r\n"
                           "User-Agent: door-station/1.0\r\n"
                           "Content-Type: application/sdp\r\n";

const char kInviteSdp[] = "v=0\r\n"
                          "o=FUMF_O 1700000000 1700000000 IN IP4 192.168.1.10\r\n"
                          "s=SIP Call\r\n"
                          "c=IN IP4 192.168.1.10\r\n"
                          "t=0 0\r\n"
                          "m=audio 20000 RTP/AVP 8 0 101\r\n"
                          "a=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:0 PCMU/8000\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\n"
                          "m=video 20002 RTP/AVP 96\r\n";

std::string invite()
{
    // sizeof counts the closing NUL, hence the minus 1: the array is 236 bytes and the header says
    // 235.
    return std::string(kInviteHead) + "Content-Length: " + std::to_string(sizeof(kInviteSdp) - 1) + "\r\n\r\n" +
           kInviteSdp;
}

// What both sides parse of every message, and where they still differ.
const char kBothParse[] = "request line and its URI; Via, From, To, Contact with their ;parameters; the request, "
                          "From, To and Contact URIs into display name, scheme, user, host and port; CSeq number "
                          "and method; Content-Length";
const char kOsipAlso[] = "Via sent-by split into protocol, host and port; Call-ID split at '@'";

using Clock = std::chrono::steady_clock;

// Messages per second of each variant: the best of several rounds that run
// the variants in turn, so a busy machine slows every variant alike and a
// round it disturbed is not counted.
std::vector<double> bestRates(const std::vector<std::function<void()>>& variants, int iterations)
{
    constexpr int kRounds = 8;
    // The default 200000 iterations make 25000 a round. The floor of 1 keeps a small or zero count
    // from giving rounds that run nothing.
    const int perRound = std::max(1, iterations / kRounds);
    std::vector<double> best(variants.size(), 0.0);
    // An untimed warm-up of a tenth of a round, 2500 runs by default and none when a round is
    // shorter than ten.
    for (const auto& once : variants)
        for (int i = 0; i < perRound / 10; i++)
            once();
    for (int round = 0; round < kRounds; round++) {
        for (size_t v = 0; v < variants.size(); v++) {
            auto start = Clock::now();
            for (int i = 0; i < perRound; i++)
                variants[v]();
            double secs = std::chrono::duration<double>(Clock::now() - start).count();
            // The fastest round wins: 25000 messages in 0.1 s give 250000 a second, and a later
            // round of 0.125 s, 200000 a second, changes nothing.
            best[v] = std::max(best[v], perRound / secs);
        }
    }
    return best;
}

// Collects a number from the work of both sides so that the compiler cannot drop it as unused;
// main's exit status reads it.
size_t g_sink = 0;

// How far the stack's side goes, each step including the ones before.
enum class Step {
    // ownOnce compares these values with >=, so their order is the order of the work and a new
    // step must go in its place.
    Parse,  // the message and its header lines
    Params, // every header's parameters split
    Uris,   // the request, From, To and Contact URIs parsed
    Write,  // the message written again
};

void parseUri(const String& text)
{
    // Asking for user, host and port makes sure the split is done and counted, even if it is put
    // off until first use.
    URI uri(text);
    g_sink += uri.getHost().length() + uri.getUser().length() + size_t(uri.getPort());
}

// Parses one message, goes on as far as upTo says and releases it. A refusal ends the program,
// since a rate over failed parses would mean nothing.
void ownOnce(const std::string& text, Step upTo)
{
    SIPMessage* m = SIPMessage::fromParsing(nullptr, text.data(), int(text.size()));
    if (!m) {
        std::fprintf(stderr, "stack refused the message\n");
        std::exit(1);
    }
    if (upTo >= Step::Params) {
        // The call to params() is what triggers the split; the count only gives the result a use.
        for (ObjList* l = m->header.skipNull(); l; l = l->skipNext())
            g_sink += static_cast<MimeHeaderLine*>(l->get())->params().count();
    }
    if (upTo >= Step::Uris) {
        parseUri(m->uri);
        for (ObjList* l = m->header.skipNull(); l; l = l->skipNext()) {
            const MimeHeaderLine* h = static_cast<MimeHeaderLine*>(l->get());
            // On this library's strings &= is a comparison that ignores case, not an assignment.
            // With the request URI, each of the two messages has four URIs to parse.
            if ((h->name() &= "From") || (h->name() &= "To") || (h->name() &= "Contact"))
                parseUri(*h);
        }
    }
    if (upTo >= Step::Write)
        g_sink += m->getBuffer().length();
    // The message is reference counted, so it is released with deref, not delete. Leaving this out
    // would leak one message per run.
    m->deref();
}

// Runs the same text through libosip2. With write false it stops after parsing, which lets main
// separate the cost of writing.
void osipOnce(const std::string& text, bool write)
{
    osip_message_t* m = nullptr;
    osip_message_init(&m);
    if (osip_message_parse(m, text.data(), text.size()) != 0) {
        std::fprintf(stderr, "libosip2 refused the message\n");
        std::exit(1);
    }
    if (write) {
        char* out = nullptr;
        size_t outLen = 0;
        // The library allocates the text it writes, and the caller has to give it back with
        // osip_free.
        osip_message_to_str(m, &out, &outLen);
        g_sink += outLen;
        osip_free(out);
    }
    osip_message_free(m);
}

// The Content-Length a message gives must be the size of its body.
bool lengthMatchesBody(const std::string& text)
{
    size_t end = text.find("\r\n\r\n");
    size_t at = text.find("Content-Length: ");
    if (end == std::string::npos || at == std::string::npos)
        return false;
    // 16 is the length of "Content-Length: " and 4 that of the blank line's CRLF CRLF. stoul stops
    // at the line end, so the INVITE compares 235 with the bytes after its headers.
    return std::stoul(text.substr(at + 16)) == text.size() - end - 4;
}

// Turns a rate into time per message: 250000 a second is 4 microseconds.
double us(double perSecond)
{
    return 1e6 / perSecond;
}

} // namespace

int main(int argc, char** argv)
{
    // An argument that is not a number becomes 0, which bestRates raises to one run a round.
    int iterations = argc > 1 ? std::atoi(argv[1]) : 200000;
    constexpr double kGoal = 2.0;
    parser_init();
    const struct {
        const char* name;
        std::string text;
        const char* bothAlso;
        // Only the text is measured; the two notes are for the report. osipAlso is printed
        // straight after kOsipAlso, so it brings its own leading semicolon or is empty.
        const char* osipAlso;
    } cases[] = {
        {"REGISTER", kRegister, "Authorization scheme and fields", ""},
        {"INVITE with SDP", invite(),
         "Content-Type with its parameters; the SDP body kept as text (neither side splits it)",
         "; Allow split at its commas; Content-Type split into type and subtype"},
    };
    bool ok = true;
    for (const auto& c : cases) {
        // With a wrong length the two parsers might not take the same body, and the comparison
        // would no longer be of equal work.
        if (!lengthMatchesBody(c.text)) {
            std::fprintf(stderr, "%s: Content-Length is not the size of its body\n", c.name);
            return 1;
        }
        std::printf("%s (%zu bytes)\n", c.name, c.text.size());
        std::printf("  both parse:      %s; %s\n", kBothParse, c.bothAlso);
        std::printf("  libosip2 also:   %s%s\n", kOsipAlso, c.osipAlso);
        std::printf("  the stack also:  Max-Forwards read as a number (libosip2 keeps it as text); other headers are "
                    "text on both sides\n");
        // The results come back in this order and are read by index below, so a variant added or
        // moved here must be matched there.
        const std::vector<double> rates = bestRates({
                                                        [&] { ownOnce(c.text, Step::Parse); },
                                                        [&] { ownOnce(c.text, Step::Params); },
                                                        [&] { ownOnce(c.text, Step::Uris); },
                                                        [&] { ownOnce(c.text, Step::Write); },
                                                        [&] { osipOnce(c.text, false); },
                                                        [&] { osipOnce(c.text, true); },
                                                    },
                                                    iterations);
        const double parse = rates[0], params = rates[1], uris = rates[2], own = rates[3];
        const double theirsParse = rates[4], theirs = rates[5];
        // Rates are compared, so higher is better: 500000 against 200000 messages a second is
        // 2.50x and meets the goal of 2.
        double ratio = own / theirs;
        bool met = ratio >= kGoal;
        ok = ok && met;
        std::printf("  parse + write:   stack %.0f msg/s, libosip2 %.0f msg/s: %.2fx, goal %.0fx: %s\n", own, theirs,
                    ratio, kGoal, met ? "met" : "NOT met");
        // Each step's cost is the difference between two cumulative times: 4 us to parse and 5 us
        // with parameters make 1.00 for the parameters. The variants are timed separately, so
        // noise can push a small difference below zero.
        std::printf("  us per message:  stack %.2f = parse %.2f + parameters %.2f + URIs %.2f + write %.2f;"
                    " libosip2 %.2f = parse %.2f + write %.2f\n",
                    us(own), us(parse), us(params) - us(parse), us(uris) - us(params), us(own) - us(uris), us(theirs),
                    us(theirsParse), us(theirs) - us(theirsParse));
    }
    std::printf("goal (parse + write at least %.0fx libosip2's rate on every message): %s\n", kGoal,
                ok ? "met" : "NOT met");
    // The status says only that some work was counted; whether the goal was met is in the printed
    // text alone.
    return g_sink ? 0 : 1;
}
