// Parsing of hostile and unusual SIP messages (in the manner of RFC 4475's
// torture cases), MIME bodies, and the wire form the stack writes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <telengine/sip/sip.h>
#include <thread>
#include <vector>

using namespace TelEngine;

namespace {

// Message texts are written with '\n'; crlf() turns them into wire form.
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The '\r' is added whatever stands before the '\n', so "a\r\n" would become "a\r\r\n".
        // Text that already has its final line ends and must stay as it is has to be appended
        // outside the call.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The length is passed, so texts with NUL bytes reach the parser whole. The result is null when
// the message is refused, otherwise a reference that the caller has to release with deref().
SIPMessage* parse(const std::string& wire)
{
    return SIPMessage::fromParsing(nullptr, wire.data(), int(wire.size()));
}

// A message without a body and one with an empty body both give an empty text, so a test that
// cares about the difference has to look at m->body itself.
std::string bodyText(const SIPMessage* m)
{
    if (!m->body)
        return std::string();
    const DataBlock& d = m->body->getBody();
    return std::string(reinterpret_cast<const char*>(d.data()), d.length());
}

// The headers shared by most messages here, without a start line and without CSeq, because CSeq
// has to name the method of the request. The lines end in '\n', so the text normally goes through
// crlf(). The dialog tests expect exactly this Call-ID and From tag.
const std::string kHead = "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\n"
                          "Max-Forwards: 70\n"
                          "To: <sip:bob@example.com>\n"
                          "From: <sip:alice@example.com>;tag=1928301774\n"
                          "Call-ID: a84b4c76e66710@pc33.example.com\n";

// One message that must be accepted, with a check of the values read from it. The check runs
// twice, on the received message and on the one read back from its written form, so it may expect
// only what survives writing.
struct ValidCase {
    const char* name;
    std::string text;
    // An ASSERT inside a check leaves the check only. The test that called it goes on.
    std::function<void(const SIPMessage&)> check;
};

// The test names are made from the position in this list, so a case inserted in the middle renames
// those after it.
std::vector<ValidCase> validCases()
{
    return {
        {"folding and odd whitespace",
         crlf("INVITE sip:bob@example.com SIP/2.0\n"
              "TO :\n sip:bob@example.com ;tag=  abc\n"
              "from   : \"Alice\n  Smith\" <sip:alice@example.com>;tag=x1\n"
              "Max-Forwards: 68\n"
              "Call-ID: fold.1@example.com\n"
              "CSeq:\t0009\n\t INVITE\n"
              "Via  : SIP/2.0/UDP 192.0.2.2;branch=z9hG4bKkdjuw\n"
              "Subject:\n"
              "NewFangledHeader:   newfangled value\n continued newfangled value\n"
              "\n"),
         [](const SIPMessage& m) {
             EXPECT_EQ(m.method, "INVITE");
             // The number has leading zeros and is parted from the method by a folded line:
             // "0009", line break, tab, blank, "INVITE" is read as 9 and INVITE.
             EXPECT_EQ(m.getCSeq(), 9);
             // A line break together with the blanks that follow it counts as one space. The
             // blanks before the value are dropped.
             EXPECT_EQ(m.getHeaderValue("NewFangledHeader"), "newfangled value continued newfangled value");
             EXPECT_EQ(m.getParamValue("To", "tag"), "abc");
             // Folding is undone inside quotes too: the break and the two blanks between Alice and
             // Smith become one space. The tag is not part of the value.
             EXPECT_EQ(m.getHeaderValue("From"), "\"Alice Smith\" <sip:alice@example.com>");
             // The line has no text after its colon. The pointer shows that the header is present,
             // which the value alone could not tell.
             EXPECT_TRUE(m.getHeader("Subject"));
             EXPECT_EQ(m.getHeaderValue("Subject"), "");
             // Received spelling is kept.
             EXPECT_EQ(m.getHeader("To")->name(), "TO");
         }},
        {"escaped URI and quoted display name",
         crlf("INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\n" + kHead +
              "CSeq: 1 INVITE\n"
              "Contact: \"J \\\"Rock\\\" R; <x>\" <sip:j@example.com;transport=udp>;expires=30\n\n"),
         [](const SIPMessage& m) {
             // The escapes stay as they were received. Decoding %40 would put a second @ into the
             // URI.
             EXPECT_EQ(m.uri, "sip:sips%3Auser%40example.com@example.net");
             const MimeHeaderLine* c = m.getHeader("Contact");
             ASSERT_TRUE(c);
             // The semicolon in the quoted name and the one between the angle brackets belong to
             // the value. Parameters of the header start only after the closing bracket, so
             // expires is one and transport is not.
             EXPECT_EQ(*c, "\"J \\\"Rock\\\" R; <x>\" <sip:j@example.com;transport=udp>");
             EXPECT_EQ(m.getParamValue("Contact", "expires"), "30");
             EXPECT_FALSE(c->getParam("transport"));
         }},
        {"compact header forms",
         crlf("OPTIONS sip:bob@example.com SIP/2.0\n"
              "v: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bKc1\n"
              "t: <sip:bob@example.com>\nf: <sip:a@example.com>;tag=7\n"
              "i: compact@example.com\nm: <sip:a@192.0.2.3>\ns: hello\nk: 100rel\n"
              "c: text/plain\nl: 5\nCSeq: 4 OPTIONS\n\nhello"),
         [](const SIPMessage& m) {
             // The one-letter names are found under their long names: i as Call-ID, s as Subject,
             // k as Supported, v as Via. The body also depends on this, as its type and length
             // were given as c and l.
             EXPECT_EQ(m.getHeaderValue("Call-ID"), "compact@example.com");
             EXPECT_EQ(m.getHeaderValue("Subject"), "hello");
             EXPECT_EQ(m.getHeaderValue("Supported"), "100rel");
             EXPECT_EQ(m.getParamValue("Via", "branch"), "z9hG4bKc1");
             ASSERT_TRUE(m.body);
             EXPECT_EQ(m.body->getType(), "text/plain");
             EXPECT_EQ(bodyText(&m), "hello");
         }},
        {"unknown method and scheme",
         crlf("NEWMETHOD unknownscheme:foo.bar;x=1 SIP/2.0\n" + kHead + "CSeq: 8 NEWMETHOD\n\n"),
         [](const SIPMessage& m) {
             EXPECT_EQ(m.method, "NEWMETHOD");
             // What follows the scheme is not interpreted, so ;x=1 stays part of the URI.
             EXPECT_EQ(m.uri, "unknownscheme:foo.bar;x=1");
         }},
        {"several values in one header line",
         crlf("REGISTER sip:example.com SIP/2.0\n"
              "Via: SIP/2.0/UDP 192.0.2.4;branch=z9hG4bKa, SIP/2.0/UDP 192.0.2.5;branch=z9hG4bKb\n"
              "Via: SIP/2.0/UDP 192.0.2.6;branch=z9hG4bKc\n"
              "To: <sip:u@example.com>\nFrom: <sip:u@example.com>;tag=9\n"
              "Call-ID: multi@example.com\nCSeq: 2 REGISTER\n"
              "Contact: \"A, B\" <sip:u@192.0.2.4>;q=0.5, <sip:u@192.0.2.7;lr>\n"
              "Allow: INVITE, ACK, BYE\n\n"),
         [](const SIPMessage& m) {
             // The first Via line holds two values and the second line one, which makes three
             // headers. Their order is kept, so the plain lookup finds the first branch and the
             // lookup with true finds the last.
             EXPECT_EQ(m.countHeaders("Via"), 3);
             EXPECT_EQ(m.getParamValue("Via", "branch"), "z9hG4bKa");
             EXPECT_EQ(m.getParamValue("Via", "branch", true), "z9hG4bKc");
             EXPECT_EQ(m.countHeaders("Contact"), 2);
             // The comma inside the quoted name does not split, the one after q=0.5 does.
             EXPECT_EQ(m.getHeaderValue("Contact"), "\"A, B\" <sip:u@192.0.2.4>");
             EXPECT_EQ(m.getHeaderValue("Contact", true), "<sip:u@192.0.2.7;lr>");
             // Not every header is split at its commas: the methods of Allow stay together in one
             // value.
             EXPECT_EQ(m.getHeaderValue("Allow"), "INVITE, ACK, BYE");
         }},
        {"huge header value",
         crlf("MESSAGE sip:bob@example.com SIP/2.0\n" + kHead + "CSeq: 3 MESSAGE\nX-Big: " + std::string(30000, 'x') +
              "\n\n"),
         [](const SIPMessage& m) { EXPECT_EQ(m.getHeaderValue("X-Big").length(), 30000u); }},
        {"no Content-Length: body runs to the end",
         crlf("MESSAGE sip:bob@example.com SIP/2.0\n" + kHead +
              "CSeq: 3 MESSAGE\n"
              "Content-Type: text/plain\n\nline one\nline two\n"),
         [](const SIPMessage& m) { EXPECT_EQ(bodyText(&m), "line one\r\nline two\r\n"); }},
        {"Content-Length shorter than the data",
         crlf("MESSAGE sip:bob@example.com SIP/2.0\n" + kHead +
              "CSeq: 3 MESSAGE\n"
              "Content-Type: text/plain\nContent-Length: 4\nContent-Length: 4\n\nabcdefgh"),
         [](const SIPMessage& m) { EXPECT_EQ(bodyText(&m), "abcd"); }},
        {"answer with empty reason, keep-alive line breaks before it",
         crlf("\n\nSIP/2.0 200 \n" + kHead + "CSeq: 5 INVITE\n\n"),
         [](const SIPMessage& m) {
             // The line breaks before the start line are skipped. An answer names no method in its
             // start line, so the method comes from CSeq. The blank after 200 with nothing behind
             // it gives an empty reason.
             EXPECT_TRUE(m.isAnswer());
             EXPECT_EQ(m.code, 200);
             EXPECT_EQ(m.reason, "");
             EXPECT_EQ(m.method, "INVITE");
         }},
        {"bare LF line ends", "BYE sip:bob@example.com SIP/2.0\n" + kHead + "CSeq: 6 BYE\n\n",
         [](const SIPMessage& m) {
             // This text does not go through crlf(), so its lines end in a single '\n', the empty
             // line after the headers included.
             EXPECT_EQ(m.method, "BYE");
             EXPECT_EQ(m.getHeaderValue("Call-ID"), "a84b4c76e66710@pc33.example.com");
         }},
        {"unsupported version still parses (answered 505 by the engine)",
         crlf("OPTIONS sip:bob@example.com SIP/7.0\n" + kHead + "CSeq: 7 OPTIONS\n\n"),
         [](const SIPMessage& m) { EXPECT_EQ(m.version, "SIP/7.0"); }},
        {"authorization parameters",
         crlf("REGISTER sip:example.com SIP/2.0\n" + kHead +
              "CSeq: 9 REGISTER\n"
              "Authorization: Digest username=\"bob\", realm=\"r,1\",nonce=\"n\" ,"
              " uri=\"sip:example.com\", response=\"0123\"\n\n"),
         [](const SIPMessage& m) {
             const MimeHeaderLine* a = m.getHeader("Authorization");
             ASSERT_TRUE(a);
             // getObject() asks for the class by name. Authorization gets a line class of its own
             // because its parameters are separated by commas and not by semicolons.
             EXPECT_TRUE(a->getObject("MimeAuthLine"));
             // The value is the scheme alone. What follows it is split into parameters, where the
             // comma in "r,1" is kept because it is quoted.
             EXPECT_EQ(*a, "Digest");
             EXPECT_EQ(*a->getParam("realm"), "\"r,1\"");
             EXPECT_EQ(*a->getParam("response"), "\"0123\"");
             // Parameters keep the quotes they were received with, so a caller that wants the
             // plain text has to remove them with unquote().
             EXPECT_EQ(MimeHeaderLine::unquote(*a->getParam("username")), "bob");
         }},
    };
}

// Carries one ValidCase into each run of the test below.
class ValidTorture : public ::testing::TestWithParam<ValidCase> {};

// Parses the text, checks it, writes the message, parses that and checks again. A value that is
// read correctly but written wrongly fails in the second check.
TEST_P(ValidTorture, ParsesWithTheRightValues)
{
    const ValidCase& c = GetParam();
    SIPMessage* m = parse(c.text);
    ASSERT_TRUE(m) << c.name;
    c.check(*m);
    // What the stack writes parses back to the same values.
    const DataBlock& wire = m->getBuffer();
    // The text belongs to m, so m has to stay alive until the second parse is done.
    SIPMessage* again =
        SIPMessage::fromParsing(nullptr, reinterpret_cast<const char*>(wire.data()), int(wire.length()));
    ASSERT_TRUE(again) << c.name;
    c.check(*again);
    again->deref();
    m->deref();
}

// Test names may hold only letters, digits and underscores, which the descriptions do not keep to.
// The names are therefore numbered, and the description is printed when a check fails.
INSTANTIATE_TEST_SUITE_P(Torture, ValidTorture, ::testing::ValuesIn(validCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// One message that must be refused. The name only describes the defect and is printed when the
// message is accepted after all.
struct InvalidCase {
    const char* name;
    std::string text;
};

// Cases that combine inv, kHead and cseq start from a request the parser accepts, as the dialog
// test shows, and spoil one thing in it. The refusal can then be put down to that one defect.
std::vector<InvalidCase> invalidCases()
{
    std::string inv = "INVITE sip:bob@example.com SIP/2.0\n";
    std::string cseq = "CSeq: 1 INVITE\n";
    // Builds the request with one header line taken out. The text must occur in the headers, since
    // erase() throws for a position that was not found, and its first occurrence must be the start
    // of the line.
    auto without = [&](const std::string& header) {
        std::string h = kHead + cseq;
        size_t p = h.find(header);
        size_t e = h.find('\n', p);
        // The length covers the line break as well, so no empty line is left that would end the
        // headers too early.
        return crlf(inv + h.erase(p, e - p + 1) + "\n");
    };
    // Some numbers are chosen for their range. The CSeq 36893488147419103232 is two to the power
    // of 65 and would wrap to 0 in 64 bits, the long Content-Length does not fit 64 bits either,
    // 300 is above the 255 that Max-Forwards may have, and 70000 bytes are more than a UDP
    // datagram can hold. The text with the NUL byte is given its length of 10, because it would
    // otherwise end at that byte.
    return {
        {"Content-Length beyond the data", crlf(inv + kHead + cseq + "Content-Length: 50\n\nshort")},
        {"Content-Length not a number", crlf(inv + kHead + cseq + "l: abc\n\n")},
        {"Content-Length negative", crlf(inv + kHead + cseq + "Content-Length: -3\n\n")},
        {"Content-Length repeated with another value",
         crlf(inv + kHead + cseq + "Content-Length: 1\nContent-Length: 2\n\nab")},
        {"Content-Length huge", crlf(inv + kHead + cseq + "Content-Length: 99999999999999999999\n\n")},
        {"missing Via", without("Via:")},
        {"missing From", without("From:")},
        {"missing To", without("To:")},
        {"missing Call-ID", without("Call-ID:")},
        {"missing CSeq", crlf(inv + kHead + "\n")},
        {"CSeq method differs from the request", crlf(inv + kHead + "CSeq: 1 REGISTER\n\n")},
        {"CSeq number not a number", crlf(inv + kHead + "CSeq: one INVITE\n\n")},
        {"CSeq number too large", crlf(inv + kHead + "CSeq: 36893488147419103232 INVITE\n\n")},
        {"Max-Forwards too large", crlf(inv + kHead + cseq + "Max-Forwards: 300\n\n")},
        {"space inside the Request-URI", crlf("INVITE sip:bob@example.com; lr SIP/2.0\n" + kHead + cseq + "\n")},
        {"Request-URI without scheme", crlf("INVITE bob SIP/2.0\n" + kHead + cseq + "\n")},
        {"no version", crlf("INVITE sip:bob@example.com\n" + kHead + cseq + "\n")},
        {"malformed version", crlf("INVITE sip:bob@example.com SIP/2\n" + kHead + cseq + "\n")},
        {"status code of two digits", crlf("SIP/2.0 20 OK\n" + kHead + cseq + "\n")},
        {"status code of four digits", crlf("SIP/2.0 2000 OK\n" + kHead + cseq + "\n")},
        {"header line without colon", crlf(inv + kHead + cseq + "Bogus header line\n\n")},
        {"header name with a space", crlf(inv + kHead + cseq + "Bad Name: x\n\n")},
        {"continuation before any header", crlf(inv + " folded\n" + kHead + cseq + "\n")},
        {"no empty line after the headers", crlf(inv + kHead + cseq)},
        {"truncated inside the start line", "INVITE sip:bo"},
        {"NUL byte in a header", crlf(inv + kHead + cseq) + std::string("X: a\0b\r\n\r\n", 10)},
        {"binary garbage", std::string("\x01\x02\x03\xff\xfe SIP/2.0\r\n\r\n")},
        {"empty datagram", ""},
        {"keep-alive only", "\r\n\r\n"},
        {"oversized datagram", crlf(inv + kHead + cseq + "X: " + std::string(70000, 'a') + "\n\n")},
        // An empty hop would be written back as an empty Via.
        {"empty Via element between two",
         crlf(inv + kHead + cseq + "Via: SIP/2.0/UDP a.example.com, , SIP/2.0/UDP b\n\n")},
        {"empty Via element at the end", crlf(inv + kHead + cseq + "Via: SIP/2.0/UDP a.example.com,\n\n")},
        {"empty Via header", crlf(inv + kHead + cseq + "Via: \n\n")},
    };
}

// Carries one InvalidCase into each run of the test below.
class InvalidTorture : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidTorture, IsRefused)
{
    const InvalidCase& c = GetParam();
    SIPMessage* m = parse(c.text);
    // EXPECT and not ASSERT, so that a message which was accepted against expectation is still
    // released.
    EXPECT_FALSE(m) << c.name;
    if (m)
        m->deref();
}

INSTANTIATE_TEST_SUITE_P(Torture, InvalidTorture, ::testing::ValuesIn(invalidCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// There is nothing to compare here: damaged input may be accepted or refused, and the test passes
// if the parser gets through it. A message that does come out is released.
TEST(SipParser, TruncatedAndFlippedDatagramsNeverCrash)
{
    std::string base = crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead +
                            "CSeq: 1 INVITE\nContent-Type: application/sdp\nContent-Length: 13\n\n"
                            "v=0\r\ns=x\r\nc=\r\n");
    // Cuts the message after each length from 0 to one byte short of the whole, so the text ends
    // once inside each element of the start line, the headers and the body.
    for (size_t n = 0; n < base.size(); n++) {
        SIPMessage* m = parse(base.substr(0, n));
        if (m)
            m->deref();
    }
    for (size_t i = 0; i < base.size(); i++) {
        std::string s = base;
        // Flipping the top bit moves a byte out of the ASCII range: 'I' goes from 0x49 to 0xC9 and
        // '\r' from 0x0D to 0x8D. This spoils separators and line ends as well as names and
        // values, one byte at a time.
        s[i] = char(s[i] ^ 0x80);
        SIPMessage* m = parse(s);
        if (m) {
            // Writing the message takes whatever lines the parser made of the damaged text through
            // the writer too.
            m->getBuffer();
            m->deref();
        }
    }
}

TEST(SipMime, SdpLinesKeepTheirOrder)
{
    const char sdp[] = "v=0\r\no=- 1 2 IN IP4 192.0.2.1\r\ns=call\r\nc=IN IP4 192.0.2.1\r\n"
                       "t=0 0\r\nm=audio 4000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\n"
                       "a=rtpmap:8 PCMA/8000\r\n";
    MimeSdpBody body(String("application/sdp"), sdp, int(sizeof(sdp) - 1));
    // getLine() finds the first line with the name, and getNextLine() goes on from the line it is
    // given to the next one with the same name. It returns null after the last, so the two make a
    // loop over all lines of one kind.
    const NamedString* a = body.getLine("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "rtpmap:0 PCMU/8000");
    const NamedString* a2 = body.getNextLine(a);
    ASSERT_TRUE(a2);
    EXPECT_EQ(*a2, "rtpmap:8 PCMA/8000");
    EXPECT_FALSE(body.getNextLine(a2));
    const DataBlock& d = body.getBody();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()), d.length()), sdp);
}

// Received SDP is read in place: folded lines joined, odd lines skipped, a
// NUL ends a name or value; the bytes are sent on as received.
TEST(SipMime, SdpLinesFromOddBodies)
{
    // The texts with NUL bytes are given with their length. The 13 bytes are seven up to the first
    // line break, with a NUL between b and c, and six for the second line, which starts with a
    // NUL.
    struct Case {
        const char* name;
        std::string body;
        const char* lines; // name=value;... as read
    } cases[] = {
        {"folded", "v=0\r\na=x\r\n y\r\n\tz\r\nm=audio\r\n", "v=0;a=x y\tz;m=audio;"},
        {"bare LF, no final break", "v=0\nm=audio 1 RTP/AVP 0", "v=0;m=audio 1 RTP/AVP 0;"},
        {"odd lines", "=none\r\nnoequals\r\n\r\n  s  =x=y\r\nt=\r\n", "s=x=y;t=;"},
        {"blank first", "  v=0\r\nnoequals\r\n s=x\r\nt=\r\n \r\n", "v=0;noequals s=x;t= ;"},
        {"NUL inside", std::string("a=b\0c\r\n\0x=1\r\n", 13), "a=b;=1;"},
        {"empty", "", ""},
    };
    // Undoing a fold here drops the line break and keeps the blanks, so "x", break, tab, "z" is
    // read with its tab, unlike in message headers. A blank at the start of the body folds nothing
    // and is skipped. Folding comes before the test for '=', so "noequals" followed by " s=x" is
    // one line named "noequals s". The name ends at the first '=', which leaves x=y as the value
    // of s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeSdpBody body(String("application/sdp"), c.body.data(), int(c.body.size()));
        // The lines are put into one text, so a single comparison covers their number, order,
        // names and values.
        std::string seen;
        for (ObjList* l = body.lines().skipNull(); l; l = l->skipNext()) {
            const NamedString* line = static_cast<const NamedString*>(l->get());
            seen += std::string(line->name().c_str()) + "=" + line->c_str() + ";";
        }
        EXPECT_EQ(seen, c.lines);
        const DataBlock& d = body.getBody();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()), d.length()), c.body);
    }
    const std::string dtmf = "Signal=5\r\nDuration=\r\n 160\r\n";
    // This class keeps a line whole instead of splitting it at '='. The folded third line joins
    // the second, so there are two lines, and the blank before 160 stays.
    MimeLinesBody lines(String("application/dtmf-relay"), dtmf.data(), int(dtmf.size()));
    ASSERT_EQ(lines.lines().count(), 2u);
    EXPECT_EQ(lines.lines()[1]->toString(), "Duration= 160");
}

// Quotes of parameter values: taken off only when they stand around the
// text, backslash escapes undone; added with escapes, unless already there.
TEST(SipMime, QuotesAddedAndTaken)
{
    // The text, the flag handed to both directions, and the two results. The directions are
    // independent of each other: both start from text, and taken is not made from added.
    struct Case {
        std::string text;
        // With force, quotes already around the text are treated as part of it when adding, so
        // "abc" gets escaped quotes inside new ones. When taking off, force leaves the blanks
        // around an unquoted text alone: " x " stays as it is and is otherwise trimmed to "x".
        bool force;
        std::string added;
        std::string taken;
    } cases[] = {
        {"abc", false, "\"abc\"", "abc"},
        {"  \"abc\" \r\n", false, "\"abc\"", "abc"},
        {"\"abc\"", true, "\"\\\"abc\\\"\"", "abc"},
        {"a\"b\\c", false, "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"\"a\\\"b\"", false, "\"a\\\"b\"", "a\"b"},
        {"\"ends\\\"", false, "\"ends\\\"", "ends\\"},
        {"\"", false, "\"\\\"\"", "\""},
        {"", false, "\"\"", ""},
        {" x ", true, "\"x\"", " x "},
        {" x ", false, "\"x\"", "x"},
        {std::string("\"a\0b\"", 5), false, std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Built with its length, because one of the texts has a NUL byte inside its quotes that
        // has to come through both directions.
        const String text(c.text.data(), int(c.text.size()));
        String added(text);
        // addQuotes() and delQuotes() change their argument, while quote() and unquote() return a
        // new text. Each pair must agree, so the changing forms work on copies and text stays as
        // given.
        MimeHeaderLine::addQuotes(added, c.force);
        EXPECT_EQ(added.str(), c.added);
        EXPECT_EQ(MimeHeaderLine::quote(text, c.force).str(), c.added);
        String taken(text);
        MimeHeaderLine::delQuotes(taken, c.force);
        EXPECT_EQ(taken.str(), c.taken);
        EXPECT_EQ(MimeHeaderLine::unquote(text, c.force).str(), c.taken);
    }
}

TEST(SipMime, MultipartPartsAndSearchByType)
{
    // The binary part is added outside crlf(), with its length because of the NUL byte in it. The
    // line break before the closing delimiter comes from the next piece.
    std::string text = crlf("--xyz\nContent-Type: application/sdp\n\nv=0\ns=x\n"
                            "--xyz\nContent-Type: application/isup;version=itu-t92+\n"
                            "Content-Disposition: signal;handling=optional\n\n") +
                       std::string("\x01\x00\x02", 3) + crlf("\n--xyz--\n");
    // The boundary reaches the parser as a parameter of this line, so the line must carry it for
    // the parts to be found.
    MimeHeaderLine type("Content-Type", String("multipart/mixed;boundary=xyz"));
    // build() chooses the class of the body by its type, which is checked before the cast below.
    // The caller has to delete the result, and the parts go with it.
    MimeBody* body = MimeBody::build(text.data(), int(text.size()), type);
    ASSERT_TRUE(body->isMultipart());
    MimeMultipartBody* mp = static_cast<MimeMultipartBody*>(body);
    EXPECT_EQ(mp->parts().count(), 2u);
    MimeBody* sdp = body->getFirst("application/sdp");
    ASSERT_TRUE(sdp);
    EXPECT_TRUE(sdp->isSDP());
    MimeBody* isup = mp->findBody("application/isup");
    ASSERT_TRUE(isup);
    // The line break before a delimiter belongs to the delimiter. The part is therefore three
    // bytes long and not five.
    EXPECT_EQ(isup->getBody().length(), 3u);
    EXPECT_EQ(*isup->getParam("version"), "itu-t92+");
    // With a header name getParam() looks in that header of the part. Without one, as in the line
    // above, it looks in the content type.
    EXPECT_EQ(*isup->getParam("handling", "Content-Disposition"), "optional");
    // Written and read again, the parts come back the same.
    const DataBlock& d = body->getBody();
    // The type is taken from the body itself and so carries the boundary that was used for
    // writing. The text belongs to body, which is why body is deleted only after the second one
    // was built.
    MimeBody* again = MimeBody::build(reinterpret_cast<const char*>(d.data()), int(d.length()), body->getType());
    ASSERT_TRUE(again->getFirst("application/isup"));
    EXPECT_EQ(again->getFirst("application/isup")->getBody().length(), 3u);
    delete again;
    delete body;
}

TEST(SipMime, MultipartWithoutItsClosingDelimiterKeepsItsLastPart)
{
    // The text stops after the last part, without the closing --xyz-- line.
    std::string text = crlf("--xyz\nContent-Type: application/sdp\n\nv=0\ns=x\n"
                            "--xyz\nContent-Type: text/plain\n\nlast part\n");
    MimeHeaderLine type("Content-Type", String("multipart/mixed;boundary=xyz"));
    MimeBody* body = MimeBody::build(text.data(), int(text.size()), type);
    ASSERT_TRUE(body->isMultipart());
    EXPECT_EQ(static_cast<MimeMultipartBody*>(body)->parts().count(), 2u);
    MimeBody* last = body->getFirst("text/plain");
    ASSERT_TRUE(last);
    const DataBlock& d = last->getBody();
    // The final line break is left off here too, so the part reads the same as if a delimiter had
    // followed it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()), d.length()), "last part");
    delete body;
}

TEST(SipMessageBuild, AnswerCopiesTheRequestAndTakesItsPhrase)
{
    SIPMessage* req = parse(crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead +
                                 "Record-Route: <sip:p1.example.com;lr>\nCSeq: 1 INVITE\n\n"));
    ASSERT_TRUE(req);
    // No reason is given, so the phrase is looked up from the code. Building an answer leaves the
    // request as it was, and the same request can serve for several answers.
    SIPMessage* ans = new SIPMessage(req, 486);
    EXPECT_EQ(ans->reason, "Busy Here");
    EXPECT_EQ(ans->getHeaderValue("Call-ID"), req->getHeaderValue("Call-ID"));
    // Record-Route is copied into the 200 below but not into this refusal, as only the accepted
    // call goes on to use the route.
    EXPECT_FALSE(ans->getHeader("Record-Route"));
    SIPMessage* ok = new SIPMessage(req, 200);
    EXPECT_TRUE(ok->getHeader("Record-Route"));
    EXPECT_EQ(ok->getCSeq(), 1);
    ok->deref();
    ans->deref();
    req->deref();
}

// An answer writes the request's Via, From, To, Call-ID and CSeq lines as
// the request itself writes them, whether or not their parameters were read.
TEST(SipMessageBuild, AnswerWritesTheRequestLinesAsReceived)
{
    // The lines hold what a writer could be tempted to tidy up: short names, blanks around '=', an
    // empty parameter, one without a value, a tag with nothing after it, and two Via values on one
    // line.
    SIPMessage* req = parse(crlf("INVITE sip:bob@example.com SIP/2.0\n"
                                 "v: SIP/2.0/UDP h1; branch = z9hG4bKa ;rport, SIP/2.0/UDP h2:5070;branch=z9hG4bKb\n"
                                 "Via: SIP/2.0/UDP h3;received=192.0.2.3;;branch=z9hG4bKc\n"
                                 "f: \"A;b\" <sip:alice@example.com;x=1>;tag=77;odd\n"
                                 "To: <sip:bob@example.com> ; tag = \n"
                                 "Call-ID: cid@h1\nCSeq: 7 INVITE\nMax-Forwards: 70\n\n"));
    ASSERT_TRUE(req);
    // Reading a parameter splits the line's list. After these two calls some of the lines have
    // been split and others, such as To, have not, and the comparison below covers both.
    EXPECT_EQ(req->getParamValue("Via", "branch"), "z9hG4bKa");
    EXPECT_EQ(req->getParamValue("From", "tag"), "77");
    auto headLines = [](const SIPMessage* m) {
        const String& head = m->getHeaders();
        std::string text(head.c_str(), head.length());
        std::vector<std::string> lines;
        // Starts behind the first line break, because the start lines of request and answer
        // differ. compare() gives 0 on a match, so lines beginning with Max-F or Content- are left
        // out, since an answer does not take these over from the request. The last condition drops
        // the empty line at the end.
        for (size_t at = text.find("\r\n") + 2, next; (next = text.find("\r\n", at)) != std::string::npos;
             at = next + 2)
            if (text.compare(at, 5, "Max-F") && text.compare(at, 8, "Content-") && next > at)
                lines.push_back(text.substr(at, next - at));
        return lines;
    };
    for (int code : {100, 180, 200, 486}) {
        SCOPED_TRACE(code);
        SIPMessage* ans = new SIPMessage(req, code);
        // Compares text and order at once. complete() is not called on the answers, so no tag or
        // other header is added that would upset the comparison.
        EXPECT_EQ(headLines(ans), headLines(req));
        ans->deref();
    }
    req->deref();
}

TEST(SipMessageBuild, HeaderEditing)
{
    // This message lives on the stack and is not released with deref(), unlike those that come
    // from parsing.
    SIPMessage m("MESSAGE", "sip:bob@example.com");
    m.addHeader("X-A", "1;p=2");
    m.addHeader("Expires", "60;odd");
    // Replaces the line instead of adding a second one, and the old parameter goes with the old
    // value.
    m.setHeader("X-A", "3");
    EXPECT_EQ(m.countHeaders("X-A"), 1);
    EXPECT_EQ(m.getHeaderValue("X-A"), "3");
    // In Expires the semicolon is part of the value. Whether added text is split depends on the
    // header: the From line set in a later test does get a tag parameter.
    EXPECT_EQ(m.getHeaderValue("Expires"), "60;odd");
    // Without a value setHeader() removes the header.
    m.setHeader("X-A");
    EXPECT_FALSE(m.getHeader("X-A"));
    m.setBody(new MimeStringBody(String("text/plain"), "hi"));
    std::string wire(reinterpret_cast<const char*>(m.getBuffer().data()), m.getBuffer().length());
    // Type and length are written from the body, although neither was added as a header. The
    // length 2 is that of "hi", and the search text runs across the empty line to the body.
    EXPECT_NE(wire.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(wire.find("Content-Length: 2\r\n\r\nhi"), std::string::npos);
}

TEST(SipDialog, BothSidesSeeTheSameDialog)
{
    SIPMessage* req = parse(crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead + "CSeq: 1 INVITE\n\n"));
    ASSERT_TRUE(req);
    SIPMessage* ans = new SIPMessage(req, 200);
    // The answer was not completed, so the To tag, which makes up the server's half of the dialog,
    // is set by hand.
    const_cast<MimeHeaderLine*>(ans->getHeader("To"))->setParam("tag", "bobtag");
    // Read from an answer the server sends, To is the local side and From the remote one. The
    // dialog object itself is a text that holds the Call-ID.
    SIPDialog server(*ans);
    EXPECT_EQ(server, "a84b4c76e66710@pc33.example.com");
    EXPECT_EQ(server.localTag, "bobtag");
    EXPECT_EQ(server.remoteTag, "1928301774");
    EXPECT_EQ(server.remoteURI, "sip:alice@example.com");
    SIPMessage* bye = parse(crlf("BYE sip:bob@example.com SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKbye\n"
                                 "To: <sip:bob@example.com>;tag=bobtag\n"
                                 "From: <sip:alice@example.com>;tag=1928301774\n"
                                 "Call-ID: a84b4c76e66710@pc33.example.com\nCSeq: 2 BYE\n\n"));
    ASSERT_TRUE(bye);
    // In the BYE the caller is again in From and the server in To, so the tags fall on the same
    // sides and the dialogs are equal.
    EXPECT_TRUE(SIPDialog(*bye) == server);
    SIPDialog other(*req);
    // The INVITE has the same Call-ID and the same From tag, but no To tag yet, so it does not
    // count as the same dialog.
    EXPECT_FALSE(other == server);
    bye->deref();
    ans->deref();
    req->deref();
}

// A header's parameters are written as received until they are changed,
// whether or not they have been split; a split list that the received text
// does not spell out is written as the list.
TEST(SipParams, WrittenAsReceivedOrAsSplit)
{
    struct Case {
        const char* line;  // as received
        // A nullptr means that the split list is spelled exactly as the received text and the line
        // comes out unchanged.
        const char* split; // as written once the parameters were read
    } cases[] = {
        {"Via: SIP/2.0/UDP [2001:db8::9]:5070;rport;branch=z9hG4bKp1", nullptr},
        {"Via: SIP/2.0/UDP h; branch = z9hG4bKp2 ;rport", "Via: SIP/2.0/UDP h;branch=z9hG4bKp2;rport"},
        {"Contact: <sip:a@h;lr>;expires=;x", "Contact: <sip:a@h;lr>;expires;x"},
        {"Contact: \"A;b\" <sip:a@h>;q=0.5", nullptr},
        {"X-Odd: v;;a=1;", "X-Odd: v;a=1"},
        {"X-Quoted: v;x=\"a;b\\\";c\";y", nullptr},
        {"Authorization: Digest username=\"u\", realm=\"r,1\", uri=\"sip:h\", response=\"0a\"", nullptr},
        {"Authorization: Digest username=\"u\",realm=r ,  nc", "Authorization: Digest username=\"u\", realm=r, nc"},
        {"Proxy-Authorization: Digest a=, b=2", "Proxy-Authorization: Digest a, b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is added last and outside crlf(), so it reaches the parser exactly as listed,
        // and header.last() finds it in the checks below.
        const std::string text =
            crlf("OPTIONS sip:bob@example.com SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n") + c.line + "\r\n\r\n";
        auto written = [](const SIPMessage* m) {
            std::string wire(reinterpret_cast<const char*>(m->getBuffer().data()), m->getBuffer().length());
            return wire;
        };
        // The same text is parsed twice. One message keeps its lines unread, and in the other the
        // loop below has params() split them.
        SIPMessage* plain = parse(text);
        SIPMessage* split = parse(text);
        ASSERT_TRUE(plain && split);
        for (ObjList* l = split->header.skipNull(); l; l = l->skipNext())
            static_cast<MimeHeaderLine*>(l->get())->params();
        EXPECT_NE(written(plain).find(std::string(c.line) + "\r\n"), std::string::npos);
        // For "X-Odd: v;;a=1;" the list holds the single parameter a, which does not spell out the
        // received text. The line is therefore written from the list, as "X-Odd: v;a=1".
        EXPECT_NE(written(split).find(std::string(c.split ? c.split : c.line) + "\r\n"), std::string::npos);
        // What is written is read back to the same parameters.
        std::string again = written(split);
        SIPMessage* reread = parse(again);
        ASSERT_TRUE(reread);
        const MimeHeaderLine* before = static_cast<const MimeHeaderLine*>(split->header.last()->get());
        const MimeHeaderLine* after = static_cast<const MimeHeaderLine*>(reread->header.last()->get());
        // Only the value and the number of parameters are compared, as the text may have changed
        // on the way.
        EXPECT_EQ(*after, *before);
        EXPECT_EQ(after->params().count(), before->params().count());
        // A copy is written as the line it copies, before and after the
        // parameters of both are read.
        auto lineText = [](const MimeHeaderLine* h) {
            String text;
            h->buildLine(text);
            return text;
        };
        for (const SIPMessage* m : {plain, split}) {
            const MimeHeaderLine* line = static_cast<const MimeHeaderLine*>(m->header.last()->get());
            // clone() hands over a line of its own, which is deleted here and not by the message.
            // The calls to params() in between split both lines, so the two text comparisons cover
            // the state before and after.
            MimeHeaderLine* copy = line->clone();
            EXPECT_EQ(lineText(copy), lineText(line));
            EXPECT_EQ(copy->params().count(), line->params().count());
            EXPECT_EQ(lineText(copy), lineText(line));
            delete copy;
        }
        // The pointers before, after and line point into these messages, so the messages are
        // released after the last use of them.
        reread->deref();
        split->deref();
        plain->deref();
    }
}

TEST(SipParams, ChangesAfterTheSplitAreWritten)
{
    SIPMessage* m = parse(crlf("OPTIONS sip:bob@example.com SIP/2.0\n" + kHead + "CSeq: 1 OPTIONS\n\n"));
    ASSERT_TRUE(m);
    MimeHeaderLine* via = const_cast<MimeHeaderLine*>(m->getHeader("Via"));
    ASSERT_TRUE(via);
    // Reading the parameter splits the list, so the changes that follow are made to a line that
    // has already been read.
    EXPECT_EQ(*via->getParam("branch"), "z9hG4bK776asdhds");
    auto written = [m] {
        return std::string(reinterpret_cast<const char*>(m->getBuffer().data()), m->getBuffer().length());
    };
    EXPECT_NE(written().find("Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"), std::string::npos);
    via->setParam("received", "192.0.2.99");
    // The line was changed directly, without going through the message. This call changes the
    // message itself before its wire form is asked for again, so the next text has to be built
    // anew.
    m->addHeader("X-Changed", "1");
    // A parameter that was not there is put at the end. The first one keeps its place until it is
    // removed below.
    EXPECT_NE(written().find("Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds;received=192.0.2.99\r\n"),
              std::string::npos);
    via->delParam("branch");
    m->addHeader("X-Changed", "2");
    EXPECT_NE(written().find("Via: SIP/2.0/UDP 192.0.2.1:5060;received=192.0.2.99\r\n"), std::string::npos);
    m->deref();
}

// Copies of a received message's lines hold their text after the message
// and the lines they were copied from are gone.
TEST(SipParams, CopiesOutliveTheirMessage)
{
    SIPMessage* m = parse(crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead +
                               "CSeq: 1 INVITE\n"
                               "Authorization: Digest username=\"bob\", realm=\"r\", nonce=\"n\"\n\n"));
    ASSERT_TRUE(m);
    SIPMessage* whole = new SIPMessage(*m);
    std::vector<MimeHeaderLine*> copies;
    // The order matters further down: 0 is Via, 1 is From and 2 is Authorization.
    for (const char* name : {"Via", "From", "Authorization"})
        copies.push_back(m->getHeader(name)->clone());
    m->deref();
    // A copy of a copy, whose source is deleted in the next line. The text must then last although
    // neither the message nor the first copy is left.
    MimeHeaderLine* second = copies[0]->clone();
    delete copies[0];
    EXPECT_EQ(std::string(second->getParam("branch")->c_str()), "z9hG4bK776asdhds");
    EXPECT_EQ(std::string(copies[1]->getParam("tag")->c_str()), "1928301774");
    String auth;
    // The whole line is rebuilt, with name, scheme and the commas between its parameters, from a
    // copy whose message is gone.
    copies[2]->buildLine(auth);
    EXPECT_EQ(auth, "Authorization: Digest username=\"bob\", realm=\"r\", nonce=\"n\"");
    EXPECT_EQ(whole->getParamValue("Via", "branch"), "z9hG4bK776asdhds");
    // copies[0] was deleted above, so only the other two and the second copy are left to free.
    delete second;
    delete copies[1];
    delete copies[2];
    whole->deref();
}

// Lines of a received message and of its answer are edited, removed and
// added again, and the answer is written after its request is gone.
TEST(SipParams, EditedLinesAndAnswersOutliveTheirRequest)
{
    // The SDP already has its line ends, so it is appended outside crlf(). Its two lines of five
    // bytes each make up the Content-Length of 10.
    SIPMessage* req = parse(crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead +
                                 "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\nCSeq: 1 INVITE\n"
                                 "Authorization: Digest username=\"bob\", realm=\"r\", nonce=\"n\"\n"
                                 "Content-Type: application/sdp\nContent-Length: 10\n\n") +
                            "v=0\r\ns=-\r\n");
    ASSERT_TRUE(req);
    // Made before the request is edited, so the answer has to keep the original Via and From
    // whatever happens to the request below.
    SIPMessage* ok = new SIPMessage(req, 200);
    MimeHeaderLine* auth = const_cast<MimeHeaderLine*>(req->getHeader("Authorization"));
    // Removing and setting again puts the parameter at the end, which is where nonce stood before.
    // The new value is given with its quotes because the quotes are part of a parameter's value.
    auth->delParam("nonce");
    auth->setParam("nonce", "\"m\"");
    req->clearHeaders("Via");
    req->setHeader("From", "<sip:carol@example.com>;tag=2");
    // The tag of the line just set is replaced where it stands, so the written line has one tag
    // and not two.
    const_cast<MimeHeaderLine*>(req->getHeader("From"))->setParam("tag", "3");
    auto written = [](const SIPMessage* m) {
        return std::string(reinterpret_cast<const char*>(m->getBuffer().data()), m->getBuffer().length());
    };
    const std::string edited = written(req);
    // Without a Via the parser would refuse this message, so the result is only examined as text.
    EXPECT_EQ(edited.find("Via:"), std::string::npos);
    EXPECT_NE(edited.find("\r\nFrom: <sip:carol@example.com>;tag=3\r\n"), std::string::npos);
    EXPECT_NE(edited.find("Authorization: Digest username=\"bob\", realm=\"r\", nonce=\"m\"\r\n"), std::string::npos);
    EXPECT_NE(edited.find("\r\n\r\nv=0\r\ns=-\r\n"), std::string::npos);
    // From here on the answer stands alone. Its lines are changed and written after the request
    // they came from has been released.
    req->deref();
    const_cast<MimeHeaderLine*>(ok->getHeader("To"))->setParam("tag", "t1");
    ok->clearHeaders("Call-ID");
    ok->addHeader("Call-ID", "other@h");
    const std::string answer = written(ok);
    EXPECT_NE(answer.find("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"),
              std::string::npos);
    // The request's From was changed to another address, and the answer still shows the one it was
    // built from.
    EXPECT_NE(answer.find("\r\nFrom: <sip:alice@example.com>;tag=1928301774\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nTo: <sip:bob@example.com>;tag=t1\r\n"), std::string::npos);
    // The two routes came in one line separated by a comma. They are written as a line each, in
    // the same order.
    EXPECT_NE(answer.find("Record-Route: <sip:p1.example.com;lr>\r\nRecord-Route: <sip:p2.example.com;lr>\r\n"),
              std::string::npos);
    EXPECT_NE(answer.find("\r\nCall-ID: other@h\r\n"), std::string::npos);
    EXPECT_EQ(ok->countHeaders("Call-ID"), 1);
    ok->deref();
}

// Long lists of lines, parameters and SDP lines keep their order through
// edits that remove and add lines of every kind among them, in the message,
// its copies and its answers.
TEST(SipParams, LongListsKeepTheirOrderThroughEdits)
{
    std::string head, params, sdp;
    // Prepares thirty headers with a parameter each, one long parameter list and thirty SDP lines.
    // The numbers in the names make a lost or misplaced entry visible.
    for (int i = 0; i < 30; i++) {
        head += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + ";p=" + std::to_string(i) + "\n";
        params += ";q" + std::to_string(i) + "=" + std::to_string(i);
        sdp += "a=line" + std::to_string(i) + "\r\n";
    }
    // The Content-Length is computed from the SDP, which is appended outside crlf() so that its
    // size stays as counted.
    SIPMessage* req =
        parse(crlf("INVITE sip:bob@example.com SIP/2.0\n" + kHead + "Record-Route: <sip:p1>, <sip:p2>, " +
                   "<sip:p3>, <sip:p4>, <sip:p5>, <sip:p6>\n" + head + "X-P: x" + params +
                   "\nCSeq: 1 INVITE\nContent-Type: application/sdp\nContent-Length: " + std::to_string(sdp.size()) +
                   "\n\n") +
              sdp);
    ASSERT_TRUE(req);
    MimeHeaderLine* x = const_cast<MimeHeaderLine*>(req->getHeader("X-P"));
    ASSERT_TRUE(x);
    ASSERT_EQ(x->params().count(), 30u);
    // Takes out q0, q2 and so on up to q28, which leaves the fifteen odd ones. Setting q1 then
    // changes it in place, while extra is new and goes to the end.
    for (int i = 0; i < 30; i += 2)
        x->delParam(("q" + std::to_string(i)).c_str());
    x->setParam("q1", "one");
    x->setParam("extra", "e");
    std::string expected = "X-P: x";
    for (int i = 1; i < 30; i += 2)
        expected += ";q" + std::to_string(i) + "=" + (i == 1 ? std::string("one") : std::to_string(i));
    expected += ";extra=e\r\n";

    // Removes X-H0, X-H3 and so on up to X-H27, ten lines spread over the list.
    for (int i = 0; i < 30; i += 3)
        req->clearHeaders(("X-H" + std::to_string(i)).c_str());
    // Adds lines in three ways by turns: from text, as a finished line that the message takes
    // over, and as a copy under another name. In the copy the message is source and target at
    // once, so its list grows while a line of it is being read.
    for (int i = 0; i < 10; i++) {
        req->addHeader(("X-N" + std::to_string(i)).c_str(), "n");
        req->addHeader(new MimeHeaderLine(("X-O" + std::to_string(i)).c_str(), String("o")));
        req->copyHeader(req, "Call-ID", ("X-C" + std::to_string(i)).c_str());
    }
    req->clearHeaders("X-O3");
    req->clearHeaders("X-N7");
    // One text for the whole run of lines from X-H1 to X-C9. Finding it in one piece shows the
    // order and also that nothing stands between the lines.
    std::string lines;
    for (int i = 0; i < 30; i++)
        if (i % 3)
            lines += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + ";p=" + std::to_string(i) + "\r\n";
    lines += expected + "CSeq: 1 INVITE\r\n";
    for (int i = 0; i < 10; i++) {
        if (i != 7)
            lines += "X-N" + std::to_string(i) + ": n\r\n";
        if (i != 3)
            lines += "X-O" + std::to_string(i) + ": o\r\n";
        lines += "X-C" + std::to_string(i) + ": a84b4c76e66710@pc33.example.com\r\n";
    }
    auto written = [](const SIPMessage* m) {
        return std::string(reinterpret_cast<const char*>(m->getBuffer().data()), m->getBuffer().length());
    };
    // The copy and the answer are both made from the edited request, which is released before
    // either of them is written.
    SIPMessage* copy = new SIPMessage(*req);
    SIPMessage* ok = new SIPMessage(req, 200);
    ok->addHeader("Contact", "<sip:bob@192.0.2.2>");
    req->deref();
    EXPECT_NE(written(copy).find(lines), std::string::npos);
    const std::string answer = written(ok);
    EXPECT_NE(answer.find("Record-Route: <sip:p1>\r\nRecord-Route: <sip:p2>\r\nRecord-Route: <sip:p3>\r\n"
                          "Record-Route: <sip:p4>\r\nRecord-Route: <sip:p5>\r\nRecord-Route: <sip:p6>\r\n"
                          "Contact: <sip:bob@192.0.2.2>\r\n"),
              std::string::npos);
    // The caller gets a list of its own, which is deleted once the ACK has taken the routes. The
    // ACK still has its Route lines afterwards.
    ObjList* routes = ok->getRoutes();
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->count(), 6u);
    SIPMessage ack("ACK", "sip:bob@192.0.2.2");
    ack.addRoutes(routes);
    delete routes;
    // The routes are used in reverse: the answer recorded p1 to p6, so the first Route of the ACK
    // is p6.
    EXPECT_EQ(ack.getHeaderValue("Route"), "<sip:p6>");
    EXPECT_EQ(ack.countHeaders("Route"), 6);
    ok->deref();

    const MimeSdpBody* body = static_cast<const MimeSdpBody*>(copy->body);
    ASSERT_TRUE(body && body->isSDP());
    // The body is copied as well, and the copy is extended after the message that held the
    // original has been released.
    MimeSdpBody* edited = static_cast<MimeSdpBody*>(body->clone());
    copy->deref();
    edited->addLine("a", "last");
    int n = 0;
    // The first thirty lines must be line0 to line29 in turn, and the added one must follow as
    // number thirty. The count of 31 afterwards catches a loop that ended early.
    for (const NamedString* a = edited->getLine("a"); a; a = edited->getNextLine(a), n++)
        EXPECT_EQ(*a, n < 30 ? "line" + std::to_string(n) : std::string("last"));
    EXPECT_EQ(n, 31);
    delete edited;
}

// A party's local address is looked up once, however many threads ask.
TEST(SipParty, LocalAddressLookedUpOnce)
{
    // A party that counts how often its address is looked up. The counter is mutable because the
    // lookup is a const method, and atomic because several threads may get there together.
    struct CountingParty : SIPParty {
        void transmit(SIPEvent*) override {}
        const char* getProtoName() const override { return "UDP"; }
        bool setParty(const URI&) override { return false; }
        String findLocalAddr() const override
        {
            lookups++;
            return String("192.0.2.7");
        }
        mutable std::atomic<int> lookups{0};
    };
    // The address is kept per party, so each round takes a new one. Repeating it gives the threads
    // more chances to collide at the first call.
    for (int round = 0; round < 20; round++) {
        CountingParty* party = new CountingParty;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // Sized before the threads start. Each thread writes to its own element, so the vector
        // needs no lock.
        std::vector<std::string> seen(4);
        for (size_t t = 0; t < seen.size(); t++)
            threads.emplace_back([&, t] {
                ready++;
                // The threads spin until all four are running, so their calls come as close
                // together as possible. Without this the first could be done before the last has
                // started.
                while (ready.load() < int(seen.size())) {
                }
                seen[t] = party->getLocalAddr().c_str();
            });
        // Joining comes before the checks, since the results may be read only after the threads
        // have finished writing.
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(party->lookups.load(), 1);
        for (const std::string& s : seen)
            EXPECT_EQ(s, "192.0.2.7");
        party->deref();
    }
}

// Received messages are handed between threads: the first reads of a line's
// parameters may come from several of them at once.
TEST(SipParams, FirstReadFromSeveralThreadsAtOnce)
{
    SIPMessage* m =
        parse(crlf("REGISTER sip:example.com SIP/2.0\n" + kHead +
                   "CSeq: 9 REGISTER\n"
                   "Authorization: Digest username=\"bob\", realm=\"r\", nonce=\"n\", response=\"0123\"\n\n"));
    ASSERT_TRUE(m);
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    // One text for each thread, sized beforehand, so no two threads write to the same element.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) {
            }
            // The threads only read the message, but the first call of params() on a line splits
            // its list. That hidden change is what the threads meet on here, and it has to give
            // each of them the complete list.
            for (ObjList* l = m->header.skipNull(); l; l = l->skipNext()) {
                const MimeHeaderLine* h = static_cast<const MimeHeaderLine*>(l->get());
                for (ObjList* p = h->params().skipNull(); p; p = p->skipNext()) {
                    const NamedString* ns = static_cast<const NamedString*>(p->get());
                    seen[t] += std::string(ns->name().c_str()) + "=" + ns->c_str() + ";";
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // The text follows the order of the headers: branch from Via, tag from From, then the four of
    // Authorization with their quotes. Max-Forwards, To, Call-ID and CSeq have no parameters and
    // add nothing.
    EXPECT_EQ(seen[0],
              "branch=z9hG4bK776asdhds;tag=1928301774;username=\"bob\";realm=\"r\";nonce=\"n\";response=\"0123\";");
    for (int t = 1; t < kThreads; t++)
        EXPECT_EQ(seen[t], seen[0]);
    m->deref();
}

TEST(SipDigest, KnownResponses)
{
    // Worked example of RFC 2617 section 3.5 (qop=auth).
    NamedList qop("");
    qop.addParam("qop", "auth");
    qop.addParam("nc", "00000001");
    qop.addParam("cnonce", "0a4f113b");
    String response;
    // The arguments are user, realm, password, nonce, method and URI, then the result. With qop
    // present, nc and cnonce enter the digest too, so the same inputs give another response than
    // the call without it below.
    SIPEngine::buildAuth("Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET",
                         "/dir/index.html", response, qop);
    EXPECT_EQ(response, "6629fae49393a05397450978507c4ef1");
    // Without qop: MD5(HA1:nonce:HA2).
    SIPEngine::buildAuth("Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET",
                         "/dir/index.html", response);
    EXPECT_EQ(response, "670fd8c2df070c60b045671b8b24ff02");
}

TEST(SipDigest, EveryThreadGetsTheSameResponses)
{
    // Each thread hashes with a context of its own, reused digest after
    // digest: both forms of the worked example, in turn, on threads that
    // start and end while the others hash.
    NamedList qop("");
    qop.addParam("qop", "auth");
    qop.addParam("nc", "00000001");
    qop.addParam("cnonce", "0a4f113b");
    // Holds no parameters, and passing it must give the same response as leaving the argument out.
    const NamedList noQop("");
    // Pairs each parameter list with its expected response. The entries point to the two lists
    // above, which stay alive because the threads are joined before the test ends.
    const struct {
        const NamedList* qop;
        const char* response;
    } forms[] = {{&qop, "6629fae49393a05397450978507c4ef1"}, {&noQop, "670fd8c2df070c60b045671b8b24ff02"}};
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // Multiplying first gives the threads different lengths: 200 * 1 / 8 is 25 rounds for
            // the first and 200 * 8 / 8 is 200 for the last. So threads end while others are still
            // hashing.
            for (int i = 0; i < kRounds * (t + 1) / kThreads; i++) {
                // Adding the thread number makes neighbouring threads start with different forms,
                // and each thread then switches form from round to round. State left over from the
                // previous digest would show as a wrong response.
                const auto& form = forms[(i + t) % 2];
                String response;
                SIPEngine::buildAuth("Mufasa", "testrealm@host.com", "Circle Of Life",
                                     "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html", response,
                                     *form.qop);
                // Mismatches are only counted here and checked once after the join, which keeps a
                // failure from flooding the output.
                if (response != form.response)
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(0, wrong.load());
}

// A stack that only gives and checks nonces.
class NonceEngine : public SIPEngine {
public:
    // Gives messages no party, since nothing is sent in these tests.
    bool buildParty(SIPMessage*) override { return false; }
};

// Finds out at run time whether digests can be computed at all: if the result is still null after
// buildAuth(), they cannot. The nonce test chooses its expectation by this.
bool md5Available()
{
    String digest;
    SIPEngine::buildAuth("", "", "", "", "", "", digest);
    return !digest.null();
}

// Completing a message adds a tag only where the line has none, in any
// spelling, whether or not its parameters were read.
TEST(SipMessageBuild, CompleteTagsOnlyLinesWithoutOne)
{
    NonceEngine engine;
    // The From and To lines of the request, the kind of message to complete, and one line that has
    // to be in the result.
    struct Case {
        const char* from;
        const char* to;
        // An answer gets its tag in To, a request in From. So the 180 is built from the request
        // for one kind, and a copy of the request is completed for the other.
        bool answer;
        const char* written; // the line completing must leave or make
    } cases[] = {
        {"<sip:alice@example.com>;tag=abc", "<sip:bob@example.com>", false,
         "From: <sip:alice@example.com>;tag=abc\r\n"},
        {"<sip:alice@example.com>;TAG=abc", "<sip:bob@example.com>", false,
         "From: <sip:alice@example.com>;TAG=abc\r\n"},
        {"<sip:alice@example.com>", "<sip:bob@example.com>", false, "From: <sip:alice@example.com>;tag=mytag\r\n"},
        {"<sip:alice@example.com>;tag=abc", "<sip:bob@example.com>", true, "To: <sip:bob@example.com>;tag=mytag\r\n"},
        {"<sip:alice@example.com>;tag=abc", "<sip:bob@example.com>;Tag=b1", true,
         "To: <sip:bob@example.com>;Tag=b1\r\n"},
    };
    for (const Case& c : cases)
        for (const bool read : {false, true}) {
            SCOPED_TRACE(std::string(c.from) + " / " + c.to + (read ? ", read first" : ""));
            SIPMessage* req = parse(crlf(std::string("INVITE sip:bob@example.com SIP/2.0\n"
                                                     "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKt1\n"
                                                     "From: ") +
                                         c.from + "\nTo: " + c.to + "\nCall-ID: t@h\nCSeq: 1 INVITE\n\n"));
            ASSERT_TRUE(req);
            SIPMessage* m = c.answer ? new SIPMessage(req, 180) : new SIPMessage(*req);
            // The results are not used: reading the parameter splits the line's list. The search
            // for an existing tag must come out the same on a split line and on one that still has
            // only its received text.
            if (read) {
                m->getHeader("From")->getParam("tag");
                m->getHeader("To")->getParam("tag");
            }
            m->complete(&engine, nullptr, nullptr, "mytag");
            const std::string wire(reinterpret_cast<const char*>(m->getBuffer().data()), m->getBuffer().length());
            EXPECT_NE(wire.find(c.written), std::string::npos) << wire;
            // The first and the last place of the new tag must be the same, so it was added at
            // most once. Where the line had its own tag both searches find nothing, and the
            // results are equal again.
            EXPECT_EQ(wire.find("tag=mytag"), wire.rfind("tag=mytag"));
            m->deref();
            req->deref();
        }
}

TEST(SipNonce, OnlyTheEnginesOwnNoncesAreTaken)
{
    // Two engines, so that one can be offered a nonce that is well formed but was given out by the
    // other.
    NonceEngine engine, other;
    String own, foreign;
    engine.nonceGet(own);
    other.nonceGet(foreign);
    const std::string ownText = own.c_str();
    // The text before the dot is taken from a genuine nonce. The forged ones built on it therefore
    // fail because of what follows the dot and not because of a bad first part.
    const std::string stamp = ownText.substr(0, ownText.find('.'));
    const std::string forged[] = {
        stamp + ".", stamp + "." + std::string(32, '0'), stamp, ".", "", foreign.c_str(),
    };
    // An age of -1 means that the nonce was not recognised, so a caller has to test for it before
    // comparing ages.
    for (const std::string& nonce : forged)
        EXPECT_EQ(-1, engine.nonceAge(nonce.c_str())) << '"' << nonce << '"';
    // Without MD5 no nonce can be vouched for, the engine's own included.
    if (md5Available())
        EXPECT_GE(engine.nonceAge(own), 0) << own;
    else
        EXPECT_EQ(-1, engine.nonceAge(own)) << own;
}

} // namespace
