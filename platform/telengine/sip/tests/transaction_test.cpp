// Transactions over loopback UDP against sipp scenarios and against a
// second instance of the stack; the wake of a thread that takes the events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "sip_peer.h"

#include <testsupport/free_port.h>
#include <testsupport/wait.h>

using namespace TelEngine;
using sipTest::Seen;
using sipTest::Stack;

namespace {

std::string target(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// The final answer code of a transaction, once it is Cleared.
bool clearedWith(const std::vector<Seen>& seen, SIPTransaction* t, int code)
{
    for (const Seen& s : seen)
        if (s.trans == t && s.state == SIPTransaction::Cleared && s.transCode == code)
            return true;
    return false;
}

bool sawRequest(const std::vector<Seen>& seen, const char* method, int state)
{
    for (const Seen& s : seen)
        if (s.incoming && s.code == 0 && s.method == method && s.state == state)
            return true;
    return false;
}

bool isNewRequest(SIPEvent* ev, const char* method)
{
    SIPMessage* m = ev->getMessage();
    return m && ev->isIncoming() && !m->isAnswer() && m->method == method && ev->getState() == SIPTransaction::Trying;
}

// A handler answering every new INVITE with code.
Stack::Handler answerInvites(int code)
{
    return [code](SIPEvent* ev) {
        if (!isNewRequest(ev, "INVITE"))
            return false;
        ev->getTransaction()->setResponse(code);
        return true;
    };
}

// A loopback UDP socket whose reads give up after seconds; -1 on failure.
int receivingSocket(int seconds)
{
    int s = testsupport::loopbackSocket(SOCK_DGRAM);
    timeval tv{seconds, 0};
    if (s >= 0)
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return s;
}

// The loopback address at port, to send raw datagrams to.
sockaddr_in loopbackAt(int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// The Via header line of a request sent from socket s.
std::string viaOf(int s, const std::string& branch)
{
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(testsupport::localPort(s)) + ";branch=" + branch + "\r\n";
}

// A MESSAGE towards port; the transaction, held for the caller (null on failure).
SIPTransaction* sendMessage(Stack& stack, int port)
{
    SIPMessage* req = new SIPMessage("MESSAGE", ("sip:peer@" + target(port)).c_str());
    req->setBody(new MimeStringBody(String("text/plain"), "hello"));
    SIPTransaction* t = stack.send(req);
    if (t)
        t->ref();
    req->deref();
    return t;
}

TEST(SipTransaction, LostRequestIsRetransmitted)
{
    Stack stack;
    stack.setTimers(500000, 4000000, 500000);
    ASSERT_TRUE(stack.start());
    // A socket that takes the first transmission and answers nothing: it is lost.
    int catcher = receivingSocket(30);
    ASSERT_GE(catcher, 0);
    int sippPort = testsupport::localPort(catcher);
    SIPTransaction* t = sendMessage(stack, sippPort);
    ASSERT_TRUE(t);
    char first[4096];
    EXPECT_GT(::recv(catcher, first, sizeof(first), 0), 0) << "the first transmission never came";
    ::close(catcher);
    testsupport::Sipp sipp("sipp-test");
    testsupport::SippRun run = sipTest::sippRun("uas_message.xml");
    run.localPort = uint16_t(sippPort);
    EXPECT_EQ(sipp.run(run), 0) << sipp.report();
    EXPECT_TRUE(stack.waitFor([&](const auto& seen) { return clearedWith(seen, t, 200); }, 30000));
    t->deref();
}

TEST(SipTransaction, TimeoutFiresWhenTheStackLooksLateAndARetransmissionIsDueToo)
{
    // T1 10 ms, T2 90 ms: a MESSAGE goes out at 0, 10, 30, 70, 150, 240, 330,
    // 420, 510 and 600 ms and would again at 690; Timer F falls at 640.
    Stack stack;
    stack.setTimers(10000, 90000, 500000);
    ASSERT_TRUE(stack.start());
    int catcher = receivingSocket(5);
    ASSERT_GE(catcher, 0);
    SIPTransaction* t = sendMessage(stack, testsupport::localPort(catcher));
    ASSERT_TRUE(t);
    char buf[4096];
    for (int sent = 0; sent < 10; sent++)
        ASSERT_GT(::recv(catcher, buf, sizeof(buf), 0), 0) << "transmission " << sent + 1 << " never came";
    // Late past both Timer F and the next retransmission: the timeout must still fire.
    stack.hold(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stack.hold(false);
    EXPECT_TRUE(stack.waitFor([&](const auto& seen) { return clearedWith(seen, t, 408); }, 3000));
    ::close(catcher);
    t->deref();
}

TEST(SipTransaction, OkIsResentUntilAcknowledged)
{
    Stack stack;
    ASSERT_TRUE(stack.start(answerInvites(200)));
    testsupport::Sipp sipp("sipp-test");
    EXPECT_EQ(sipp.run(sipTest::sippRun("uac_invite_ack_late.xml", target(stack.port()))), 0) << sipp.report();
    std::string log = sipTest::readFile(sipp.dir() + "/messages.log");
    size_t oks = 0;
    for (size_t p = log.find("SIP/2.0 200 OK"); p != std::string::npos; p = log.find("SIP/2.0 200 OK", p + 1))
        oks++;
    EXPECT_GE(oks, 2u) << log;
    EXPECT_TRUE(
        stack.waitFor([](const auto& seen) { return sawRequest(seen, "ACK", SIPTransaction::Retrans); }, 30000));
    // Acknowledged: the transaction ends keeping its 200.
    EXPECT_TRUE(stack.waitFor(
        [](const auto& seen) {
            for (const Seen& s : seen)
                if (s.method == "" && s.state == SIPTransaction::Cleared && s.transCode == 200)
                    return true;
            return false;
        },
        3000));
}

TEST(SipTransaction, OkWithoutAckEndsWith408)
{
    Stack stack;
    stack.setTimers(50000, 400000, 500000);
    ASSERT_TRUE(stack.start(answerInvites(200)));
    testsupport::Sipp sipp("sipp-test");
    EXPECT_EQ(sipp.run(sipTest::sippRun("uac_invite_no_ack.xml", target(stack.port()))), 0) << sipp.report();
    EXPECT_TRUE(stack.waitFor(
        [](const auto& seen) {
            for (const Seen& s : seen)
                if (s.state == SIPTransaction::Cleared && s.transCode == 408)
                    return true;
            return false;
        },
        8000));
}

TEST(SipTransaction, CancelOfAPendingInvite)
{
    std::mutex mutex;
    std::map<std::string, SIPTransaction*> invites;
    Stack stack;
    stack.setTimers(500000, 4000000, 500000);
    ASSERT_TRUE(stack.start([&](SIPEvent* ev) {
        SIPTransaction* t = ev->getTransaction();
        if (isNewRequest(ev, "INVITE")) {
            t->ref();
            std::lock_guard<std::mutex> lock(mutex);
            invites[t->getCallID().c_str()] = t;
            t->setResponse(180);
            return true;
        }
        if (isNewRequest(ev, "CANCEL")) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = invites.find(t->getCallID().c_str());
            if (it == invites.end()) {
                t->setResponse(481);
                return true;
            }
            t->setResponse(200);
            EXPECT_TRUE(it->second->setResponse(487));
            // A second final answer is refused.
            EXPECT_FALSE(it->second->setResponse(200));
            return true;
        }
        return false;
    }));
    testsupport::Sipp sipp("sipp-test");
    EXPECT_EQ(sipp.run(sipTest::sippRun("uac_cancel.xml", target(stack.port()))), 0) << sipp.report();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(invites.size(), 1u);
    SIPTransaction* inv = invites.begin()->second;
    // The ACK of the 487 ends the INVITE transaction.
    EXPECT_TRUE(stack.waitFor([&](const auto& seen) { return clearedWith(seen, inv, 487); }, 30000));
    inv->deref();
}

TEST(SipTransaction, AnswersADigestChallengeWithQop)
{
    Stack stack;
    stack.setTimers(500000, 4000000, 500000);
    ASSERT_TRUE(stack.start());
    testsupport::Sipp sipp("sipp-test");
    // Sent once sipp listens: a lost first REGISTER would only be retransmitted.
    ASSERT_TRUE(sipp.start(sipTest::sippRun("uas_register_auth.xml"))) << sipp.report();
    int sippPort = sipp.port();
    SIPMessage* reg = new SIPMessage("REGISTER", ("sip:" + target(sippPort)).c_str());
    reg->addHeader("Contact", ("<sip:alice@127.0.0.1:" + std::to_string(stack.port()) + ">").c_str());
    reg->addHeader("Expires", "600");
    reg->setAutoAuth("alice", "s3cret");
    reg->complete(&stack, "alice", "sipp.test");
    SIPTransaction* t = stack.addMessage(reg);
    ASSERT_TRUE(t);
    t->ref();
    reg->deref();
    EXPECT_EQ(sipp.wait(), 0) << sipp.report();
    EXPECT_TRUE(stack.waitFor([&](const auto& seen) { return clearedWith(seen, t, 200); }, 30000));
    t->deref();
}

TEST(SipTransaction, ChallengesAndChecksCredentials)
{
    Stack stack;
    stack.setPassword("bob", "pa55word");
    ASSERT_TRUE(stack.start([](SIPEvent* ev) {
        if (!isNewRequest(ev, "REGISTER"))
            return false;
        SIPTransaction* t = ev->getTransaction();
        String user;
        int age = t->authUser(user);
        if (age < 0 || age > 10)
            t->requestAuth("FUMF_O", "", age >= 0);
        else
            t->setResponse(user == "bob" ? 200 : 403);
        return true;
    }));
    testsupport::Sipp sipp("sipp-test");
    EXPECT_EQ(sipp.run(sipTest::sippRun("uac_register_auth.xml", target(stack.port()))), 0) << sipp.report();
}

// Requests between two instances of the stack.
class StackPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setTimers(50000, 400000, 200000);
        client.setTimers(50000, 400000, 200000);
        ASSERT_TRUE(server.start([this](SIPEvent* ev) { return serve(ev); }));
        ASSERT_TRUE(client.start());
    }
    bool serve(SIPEvent* ev)
    {
        if (answerInvites(486)(ev))
            return true;
        if (isNewRequest(ev, "MESSAGE")) {
            SIPMessage* ok = new SIPMessage(ev->getMessage(), 200);
            ok->setBody(new MimeStringBody(String("text/xml"), "<ok/>"));
            ev->getTransaction()->setResponse(ok);
            ok->deref();
            return true;
        }
        return false;
    }
    SIPTransaction* request(const char* method)
    {
        SIPMessage* m = new SIPMessage(method, ("sip:srv@" + target(server.port())).c_str());
        SIPTransaction* t = client.send(m);
        if (t)
            t->ref();
        m->deref();
        return t;
    }
    Stack server;
    Stack client;
};

// A completed non-INVITE server transaction keeps only its answer's bytes,
// and with releaseRequest() only the request's start line: a retransmitted
// request still gets that very answer, and reaches the handler once, with
// an RFC 3261 branch or without one (matched by Call-ID, CSeq and From tag).
TEST(SipTransaction, RetransmissionAfterTheRequestIsReleasedGetsTheSameAnswer)
{
    for (const char* branch : {"z9hG4bKre1", "re1"}) {
        SCOPED_TRACE(branch);
        std::atomic<int> handled{0};
        Stack stack;
        ASSERT_TRUE(stack.start([&](SIPEvent* ev) {
            if (!isNewRequest(ev, "REGISTER"))
                return false;
            ++handled;
            SIPTransaction* t = ev->getTransaction();
            SIPMessage* ok = new SIPMessage(t->initialMessage(), 200);
            ok->addHeader("Expires", "600");
            ok->setBody(new MimeStringBody(String("text/xml"), "<regXML/>"));
            t->setResponse(ok);
            ok->deref();
            t->releaseRequest();
            return true;
        }));
        int s = receivingSocket(10);
        ASSERT_GE(s, 0);
        const sockaddr_in to = loopbackAt(stack.port());
        const std::string req = "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + viaOf(s, branch) +
                                "From: <sip:1001@127.0.0.1>;tag=r1\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                "Call-ID: re1@127.0.0.1\r\nCSeq: 7 REGISTER\r\n"
                                "Contact: <sip:1001@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n";
        std::string answers[3];
        for (std::string& answer : answers) {
            ::sendto(s, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            char buf[4096];
            const ssize_t n = ::recv(s, buf, sizeof(buf), 0);
            ASSERT_GT(n, 0);
            answer.assign(buf, size_t(n));
        }
        ::close(s);
        EXPECT_EQ(answers[0].substr(0, 15), "SIP/2.0 200 OK\r");
        EXPECT_NE(answers[0].find("<regXML/>"), std::string::npos) << answers[0];
        EXPECT_NE(answers[0].find("CSeq: 7 REGISTER"), std::string::npos) << answers[0];
        EXPECT_EQ(answers[1], answers[0]);
        EXPECT_EQ(answers[2], answers[0]);
        EXPECT_EQ(handled.load(), 1);
    }
}

// The next datagram on s that starts with prefix (others, such as
// retransmitted requests, are skipped); empty when none comes.
std::string receiveStarting(int s, const std::string& prefix)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s, buf, sizeof(buf), 0);
        if (n <= 0)
            return std::string();
        if (std::string(buf, size_t(n)).compare(0, prefix.size(), prefix) == 0)
            return std::string(buf, size_t(n));
    }
}

// The header line of a message, without its line end; empty when missing.
std::string headerLine(const std::string& message, const std::string& name)
{
    const size_t at = message.find("\r\n" + name + ":");
    return at == std::string::npos ? std::string() : message.substr(at + 2, message.find("\r\n", at + 2) - at - 2);
}

// A 200 for an INVITE, with the callee's To tag.
std::string okFor(const std::string& invite, const std::string& toTag)
{
    std::string ok = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "Call-ID", "CSeq"})
        ok += headerLine(invite, name) + "\r\n";
    return ok + headerLine(invite, "To") + ";tag=" + toTag +
           "\r\nContact: <sip:peer@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
}

// Once its 2xx was dealt with, an INVITE client transaction keeps its INVITE
// and ACK as bytes until Timer B: a retransmitted 2xx still gets the same
// ACK, and a 2xx of another fork an ACK of its own, built from those bytes.
TEST(SipTransaction, AnsweredInviteKeepsBytesAndStillAcknowledges)
{
    Stack stack;
    stack.setTimers(50000, 400000, 200000);
    ASSERT_TRUE(stack.start());
    int peer = receivingSocket(10);
    ASSERT_GE(peer, 0);
    SIPMessage* req = new SIPMessage("INVITE", ("sip:peer@" + target(testsupport::localPort(peer))).c_str());
    SIPTransaction* inv = stack.send(req);
    req->deref();
    ASSERT_TRUE(inv);
    inv->ref();
    const std::string invite = receiveStarting(peer, "INVITE ");
    ASSERT_FALSE(invite.empty());
    const sockaddr_in to = loopbackAt(stack.port());
    const auto answer = [&](const std::string& text) {
        ::sendto(peer, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        return receiveStarting(peer, "ACK ");
    };
    const std::string ok = okFor(invite, "first");
    const std::string ack = answer(ok);
    ASSERT_FALSE(ack.empty());
    EXPECT_TRUE(stack.waitFor(
        [&](const auto& seen) {
            for (const Seen& s : seen)
                if (s.trans == inv && s.code == 200)
                    return true;
            return false;
        },
        5000));
    // The stack takes its next event only after the 2xx's; give it a few.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(answer(ok), ack);
    const std::string forked = answer(okFor(invite, "second"));
    for (const char* name : {"From", "Call-ID"})
        EXPECT_EQ(headerLine(forked, name), headerLine(ack, name)) << forked;
    EXPECT_EQ(headerLine(forked, "CSeq"), headerLine(ack, "CSeq")) << forked;
    EXPECT_NE(headerLine(forked, "To").find("tag=second"), std::string::npos) << forked;
    EXPECT_NE(headerLine(forked, "Via"), headerLine(ack, "Via")) << "an ACK for a 2xx takes a branch of its own";
    EXPECT_TRUE(stack.waitFor([&](const auto& seen) { return clearedWith(seen, inv, 200); }, 10000));
    // Over, it kept the INVITE's start line and bytes, no header lines.
    EXPECT_EQ(inv->initialMessage()->header.count(), 0u);
    const DataBlock& sent = inv->initialMessage()->getBuffer();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data()), sent.length()), invite);
    EXPECT_TRUE(inv->latestMessage()->isACK());
    ::close(peer);
    inv->deref();
}

// An INVITE refused with 300 or more keeps, once released, only its start
// line and its answer's bytes: a retransmission gets that very answer, the
// ACK ends it. One answered 2xx stays whole: its dialog is read of it.
TEST(SipTransaction, ReleasedRefusedInviteStillAnswersRetransmissionsAndTakesItsAck)
{
    for (const int code : {486, 200}) {
        SCOPED_TRACE(code);
        std::mutex mutex;
        SIPTransaction* inv = nullptr;
        Stack stack;
        stack.setTimers(50000, 400000, 200000);
        ASSERT_TRUE(stack.start([&](SIPEvent* ev) {
            if (!isNewRequest(ev, "INVITE"))
                return false;
            SIPTransaction* t = ev->getTransaction();
            t->setResponse(code);
            t->releaseRequest();
            std::lock_guard<std::mutex> lock(mutex);
            inv = t;
            inv->ref();
            return true;
        }));
        int s = receivingSocket(10);
        ASSERT_GE(s, 0);
        const sockaddr_in to = loopbackAt(stack.port());
        const std::string invite = "INVITE sip:srv@127.0.0.1 SIP/2.0\r\n" + viaOf(s, "z9hG4bKri1") +
                                   "From: <sip:a@127.0.0.1>;tag=ri\r\nTo: <sip:srv@127.0.0.1>\r\n"
                                   "Call-ID: ri1@127.0.0.1\r\nCSeq: 3 INVITE\r\n"
                                   "Contact: <sip:a@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
        const std::string prefix = "SIP/2.0 " + std::to_string(code);
        std::string answers[2];
        for (std::string& answer : answers) {
            ::sendto(s, invite.data(), invite.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            answer = receiveStarting(s, prefix);
            ASSERT_FALSE(answer.empty());
        }
        EXPECT_EQ(answers[1], answers[0]);
        std::string ack = "ACK sip:srv@127.0.0.1 SIP/2.0\r\n" + headerLine(invite, "Via") + "\r\n" +
                          headerLine(invite, "From") + "\r\n" + headerLine(answers[0], "To") + "\r\n" +
                          headerLine(invite, "Call-ID") + "\r\nCSeq: 3 ACK\r\nContent-Length: 0\r\n\r\n";
        ::sendto(s, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        EXPECT_TRUE(stack.waitFor(
            [&](const auto& seen) {
                for (const Seen& e : seen)
                    if (e.state == SIPTransaction::Cleared)
                        return e.transCode == code;
                return false;
            },
            5000));
        ::close(s);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_TRUE(inv);
        EXPECT_EQ(inv->initialMessage()->header.count() == 0, code >= 300);
        EXPECT_EQ(inv->initialMessage()->method, "INVITE");
        inv->deref();
    }
}

TEST_F(StackPair, DefaultAnswersForUnhandledRequests)
{
    SIPTransaction* sub = request("SUBSCRIBE");
    SIPTransaction* opt = request("OPTIONS");
    ASSERT_TRUE(sub && opt);
    EXPECT_TRUE(client.waitFor(
        [&](const auto& seen) { return clearedWith(seen, sub, 405) && clearedWith(seen, opt, 501); }, 30000));
    const SIPMessage* answer = sub->latestMessage();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->getHeaderValue("Allow").find("INVITE"), -1);
    sub->deref();
    opt->deref();
}

TEST_F(StackPair, RefusedInviteIsAcknowledgedByTheStack)
{
    SIPTransaction* inv = request("INVITE");
    ASSERT_TRUE(inv);
    EXPECT_TRUE(client.waitFor([&](const auto& seen) { return clearedWith(seen, inv, 486); }, 30000));
    // The server saw 100 Trying go out and its 486 acknowledged (no 408).
    EXPECT_TRUE(server.waitFor(
        [](const auto& seen) {
            for (const Seen& s : seen)
                if (s.state == SIPTransaction::Cleared)
                    return s.transCode == 486;
            return false;
        },
        8000));
    inv->deref();
}

TEST_F(StackPair, MessageAnswerCarriesItsBody)
{
    SIPTransaction* t = request("MESSAGE");
    ASSERT_TRUE(t);
    EXPECT_TRUE(client.waitFor([&](const auto& seen) { return clearedWith(seen, t, 200); }, 30000));
    const SIPMessage* ok = t->latestMessage();
    ASSERT_TRUE(ok && ok->body);
    EXPECT_EQ(ok->body->getType(), "text/xml");
    t->deref();
}

TEST_F(StackPair, MalformedDatagramsAreDroppedAndBadVersionGets505)
{
    int s = receivingSocket(30);
    ASSERT_GE(s, 0);
    const sockaddr_in to = loopbackAt(server.port());
    const std::string junk[] = {std::string("\0\1\2\3\4", 5), "INVITE sip:x", std::string(2000, 'A'),
                                "SIP/2.0 200 OK\r\n\r\n"};
    for (const std::string& j : junk)
        ::sendto(s, j.data(), j.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    std::string bad = "OPTIONS sip:srv@127.0.0.1 SIP/7.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKv7\r\n"
                      "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:srv@127.0.0.1>\r\n"
                      "Call-ID: v7@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n\r\n";
    ::sendto(s, bad.data(), bad.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    char buf[4096];
    ssize_t n = ::recv(s, buf, sizeof(buf) - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)).substr(0, 11), "SIP/2.0 505");
    ::close(s);
    // The stack still works.
    SIPTransaction* t = request("MESSAGE");
    ASSERT_TRUE(t);
    EXPECT_TRUE(client.waitFor([&](const auto& seen) { return clearedWith(seen, t, 200); }, 30000));
    t->deref();
}

} // namespace

namespace {

TEST(SipSocket, AddressesAndLoopbackDatagrams)
{
    SocketAddr a(AF_INET);
    EXPECT_TRUE(a.host("127.0.0.1"));
    EXPECT_TRUE(a.host("localhost"));
    EXPECT_EQ(a.host(), "127.0.0.1");
    EXPECT_FALSE(a.host("no-such-host.invalid"));
    EXPECT_FALSE(SocketAddr(AF_INET6).valid());
    SocketAddr local;
    ASSERT_TRUE(SocketAddr::local(local, a));
    EXPECT_EQ(local.host(), "127.0.0.1");

    Socket rx(AF_INET, SOCK_DGRAM), tx(AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(rx.valid() && tx.valid());
    a.port(0);
    ASSERT_TRUE(rx.bind(a));
    SocketAddr bound;
    ASSERT_TRUE(rx.getSockName(bound));
    EXPECT_GT(bound.port(), 0);
    ASSERT_TRUE(rx.setBlocking(false));
    char buf[16];
    SocketAddr from;
    EXPECT_LT(rx.recvFrom(buf, sizeof(buf), from), 0);
    EXPECT_TRUE(rx.canRetry());
    bool readable = true;
    ASSERT_TRUE(rx.select(&readable, nullptr, nullptr, 30000));
    EXPECT_FALSE(readable);
    EXPECT_EQ(tx.sendTo("ping", 4, bound), 4);
    ASSERT_TRUE(rx.select(&readable, nullptr, nullptr, 1000000));
    EXPECT_TRUE(readable);
    EXPECT_EQ(rx.recvFrom(buf, sizeof(buf), from), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    SocketAddr txAddr;
    ASSERT_TRUE(tx.getSockName(txAddr));
    EXPECT_EQ(from.port(), txAddr.port());
    EXPECT_TRUE(tx.terminate());
    EXPECT_FALSE(tx.valid());
}

TEST(SipSocket, HostWrittenAsDottedQuad)
{
    for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.100.9", "192.0.2.1", "1.20.199.250", "100.99.10.0"}) {
        SCOPED_TRACE(text);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(5060);
        ASSERT_EQ(inet_pton(AF_INET, text, &sin.sin_addr), 1);
        SocketAddr a(reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
        EXPECT_EQ(a.host(), text);
        EXPECT_EQ(a.port(), 5060);
    }
    EXPECT_EQ(SocketAddr().host(), "");
    EXPECT_EQ(SocketAddr(AF_INET).host(), "0.0.0.0");
}

} // namespace

namespace {

// An engine whose events are taken by a thread that sleeps between them
// until workAdded() wakes it, as a server's receive thread does. Nothing
// else wakes that thread: a lost or late wake leaves the work untaken.
class SleepingTaker : public SIPEngine {
public:
    SleepingTaker()
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SleepingTaker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        m_thread.join();
        for (SIPEvent* ev : m_taken)
            delete ev;
    }
    bool buildParty(SIPMessage*) override { return false; }

    // Set by a thread while it holds locks of its own: no wake may come from
    // it then. Per thread: the taker's own look at the timers wakes it too.
    static thread_local bool locksHeld;
    std::atomic<int> wokenUnderLock{0};

    // Drops the events taken until one that match accepts; false when none
    // came within 10 s.
    bool took(const std::function<bool(SIPEvent*)>& match)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return !m_taken.empty(); }))
                return false;
            SIPEvent* ev = m_taken.front();
            m_taken.pop_front();
            const bool matched = match(ev);
            delete ev;
            if (matched)
                return true;
        }
    }

protected:
    void workAdded() override
    {
        if (locksHeld)
            ++wokenUnderLock;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_wakes;
        }
        m_cond.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const unsigned seen = m_wakes;
            lock.unlock();
            SIPEvent* ev = getEvent();
            lock.lock();
            if (ev) {
                m_taken.push_back(ev);
                m_cond.notify_all();
                continue;
            }
            m_cond.wait(lock, [&] { return m_stop || m_wakes != seen; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<SIPEvent*> m_taken;
    unsigned m_wakes = 0;
    bool m_stop = false;
    std::thread m_thread;
};

thread_local bool SleepingTaker::locksHeld = false;

std::string messageFrom(const std::string& callid)
{
    return "MESSAGE sip:taker@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK" +
           callid +
           "\r\n"
           "From: <sip:peer@127.0.0.1>;tag=1\r\nTo: <sip:taker@127.0.0.1>\r\n"
           "Call-ID: " +
           callid + "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
}

// Work added by another thread (a request received, an answer set, a request
// to send, which the next look at the timers sends) wakes the sleeping taker
// every time, and only once that thread has released every lock it held.
TEST(SipEngineWake, WorkFromAnotherThreadWakesTheTakerOnceItsLocksAreReleased)
{
    struct Case {
        const char* name;
        bool outer;     // a lock of its own, as a driver's
        int recursions; // levels of a recursive lock held inside it
    } cases[] = {{"no lock", false, 0}, {"one lock", true, 0}, {"nested locks", true, 2}};
    SleepingTaker taker;
    Mutex outer(false, "outer");
    Mutex inner(true, "inner");
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto underLocks = [&](const std::function<void()>& act) {
            Lock held(c.outer ? &outer : nullptr);
            for (int i = 0; i < c.recursions; ++i)
                inner.lock();
            SleepingTaker::locksHeld = c.outer;
            act();
            SleepingTaker::locksHeld = false;
            for (int i = 0; i < c.recursions; ++i)
                inner.unlock();
        };
        for (int round = 0; round < 200; ++round) {
            const std::string callid = "wake" + std::to_string(++serial);
            underLocks([&] { taker.addMessage(nullptr, messageFrom(callid).c_str(), -1); });
            SIPTransaction* incoming = nullptr;
            ASSERT_TRUE(taker.took([&](SIPEvent* ev) {
                const SIPMessage* m = ev->getMessage();
                if (!m || m->isAnswer() || m->getHeaderValue("Call-ID") != callid.c_str())
                    return false;
                incoming = ev->getTransaction();
                return incoming && incoming->ref();
            }));
            underLocks([&] { incoming->setResponse(200); });
            ASSERT_TRUE(taker.took([&](SIPEvent* ev) {
                return ev->getTransaction() == incoming && ev->isOutgoing() && ev->getMessage()->code == 200;
            }));
            incoming->deref();

            SIPMessage* req = new SIPMessage("MESSAGE", "sip:peer@127.0.0.1:9");
            req->complete(&taker);
            SIPTransaction* outgoing = nullptr;
            underLocks([&] { outgoing = taker.addMessage(req); });
            req->deref();
            ASSERT_TRUE(outgoing);
            ASSERT_TRUE(taker.took([&](SIPEvent* ev) {
                return ev->getTransaction() == outgoing && ev->isOutgoing() && !ev->getMessage()->isAnswer();
            }));
        }
    }
    EXPECT_EQ(taker.wokenUnderLock, 0);
}

} // namespace
