// The shared test helpers: ports that can really be bound, peers that keep
// their output and do not outlive their owner, and waits that see late events.
#include <testsupport/baresip_control.h>
#include <testsupport/free_port.h>
#include <testsupport/peer_process.h>
#include <testsupport/sipp.h>
#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::PeerProcess;
using testsupport::Transport;
using testsupport::waitUntil;

namespace {

// Whether a socket of this type can be bound to the port now. It is closed again before the
// answer, so the same port can be tried with the other type next.
bool bindsLoopback(int type, uint16_t port)
{
    int sock = testsupport::loopbackSocket(type, port);
    ::close(sock);
    return sock >= 0;
}

// Whether the process exists and has not ended (an ended one waits as a zombie
// until whoever adopted it reaps it).
bool running(pid_t pid)
{
    // The text begins like "4711 (sleep) S", so the third word is the state. For a process that is
    // gone the file does not open, the reads fail and the answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

// A peer whose worker ignores the polite end its parent obeys; the worker's
// pid is in worker.pid of the peer's folder once it runs.
const std::vector<std::string> kPeerWithStubbornWorker = {
    "sh", "-c", "(trap '' TERM; exec sleep 600) & echo $! > worker.tmp; mv worker.tmp worker.pid; wait"};

// The worker's pid, or 0 when its file has not appeared within a minute. The script writes
// worker.tmp and then renames it, so worker.pid is never seen with its number still missing.
pid_t workerOf(const PeerProcess& peer)
{
    pid_t worker = 0;
    if (waitUntil([&] { return std::ifstream(peer.path("worker.pid")).good(); }, 60s))
        std::ifstream(peer.path("worker.pid")) >> worker;
    return worker;
}

// What the killed children of one test may leave: processes still running in
// the folders of the peers they named name() (a peer runs in its folder, and
// so do the workers it forks), and those folders. Both go with it.
class Leftovers {
public:
    // The pid keeps test programs that run at the same time apart. The name is made before the
    // fork, so the children use the parent's pid in it and not their own.
    Leftovers() : m_name("testsupport_killed" + std::to_string(::getpid())) {}
    ~Leftovers()
    {
        // The list is taken anew on each pass, as a process may have forked another between the
        // listing and the kill. The folders go only after this, when nothing is left that could
        // still write into them.
        while (!processes().empty()) {
            for (pid_t pid : processes())
                ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(10ms);
        }
        // A starter killed by SIGKILL runs no destructors, so the folders of its peers are still
        // here.
        for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
            if (entry.path().filename().string().rfind(m_name + ".", 0) == 0)
                std::filesystem::remove_all(entry.path());
    }
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;

    // The name the children give their peers.
    const std::string& name() const { return m_name; }

    // Zombies not included: they have ended.
    std::vector<pid_t> processes() const
    {
        std::vector<pid_t> found;
        // The dot closes the number: with pid 12, a folder of pid 123 does not match.
        const std::string folders = "/tmp/" + m_name + ".";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            // A process can end between the listing and this read, and the links of some processes
            // may not be read at all. With an error_code such an entry is skipped instead of
            // throwing.
            std::error_code gone;
            const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", gone);
            // Names such as "self" are no numbers and would make stoi throw, so the digits are
            // checked first. The watcher of a peer runs in "/" and is therefore not found here.
            if (!gone && pid.find_first_not_of("0123456789") == std::string::npos && cwd.rfind(folders, 0) == 0)
                found.push_back(std::stoi(pid));
        }
        return found;
    }

private:
    std::string m_name;
};

// Forks a child of the test that runs `starter`, which never returns; the
// child's pid, and `report` the read end of the pipe given to `starter`.
pid_t forkStarter(const std::function<void(int report)>& starter, int& report)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    // The child is a copy of the whole test program. If `starter` did return, the _exit after it
    // would keep the child from going on with the parent's tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        starter(pipeEnds[1]);
        ::_exit(1);
    }
    ::close(pipeEnds[1]);
    // Set only on this path: when the pipe cannot be made, the caller's value stays as it was. The
    // caller closes this end.
    report = pipeEnds[0];
    return pid;
}

// A starter's last words: whether its peer runs; then it waits to be killed.
[[noreturn]] void reportAndWait(int report, bool started)
{
    const char said = started ? 'y' : 'n';
    (void)!::write(report, &said, 1);
    // pause() returns after a signal that has a handler, so one call would not be enough. As this
    // never returns, the starter's peers are not stopped by their destructors.
    for (;;)
        ::pause();
}

// No test sends this scenario an INVITE, so sipp stays at its first step until something ends it.
const char* const kWaitsForACall = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="waits for a call">
  <recv request="INVITE"/>
</scenario>
)";

} // namespace

TEST(FreePort, EachAskedTransportCanBindIt)
{
    const struct {
        const char* name;
        Transport transport;
        bool udp, tcp;
    } cases[] = {
        {"udp", Transport::Udp, true, false},
        {"tcp", Transport::Tcp, false, true},
        {"udp and tcp", Transport::UdpAndTcp, true, true},
    };
    // A transport that was not asked for passes without a bind: for "udp" only the SOCK_DGRAM line
    // does any work. For "udp and tcp" the one number has to be free for both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = testsupport::freePort(c.transport);
        ASSERT_NE(port, 0);
        EXPECT_TRUE(!c.udp || bindsLoopback(SOCK_DGRAM, port));
        EXPECT_TRUE(!c.tcp || bindsLoopback(SOCK_STREAM, port));
    }
}

// Follows one port through its states: bound, listening in the TCP case, and closed. After each
// step portInUse() has to agree with what the socket is doing.
TEST(FreePort, APortInUseIsSeenWithoutBindingIt)
{
    const struct {
        const char* name;
        int type;
        Transport transport;
    } cases[] = {
        {"udp", SOCK_DGRAM, Transport::Udp},
        {"tcp", SOCK_STREAM, Transport::Tcp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = testsupport::freePort(c.transport);
        ASSERT_NE(port, 0);
        int sock = testsupport::loopbackSocket(c.type, port);
        ASSERT_GE(sock, 0);
        // The socket asked for this number, and localPort() has to read the same one back from it.
        EXPECT_EQ(testsupport::localPort(sock), port);
        // A bound TCP socket counts only once it listens.
        EXPECT_EQ(testsupport::portInUse(port, c.transport), c.type == SOCK_DGRAM);
        if (c.type == SOCK_STREAM) {
            ASSERT_EQ(::listen(sock, 1), 0);
            EXPECT_TRUE(testsupport::portInUse(port, c.transport));
        }
        ::close(sock);
        // Closing is enough to free the port: no connection was accepted on the listening socket
        // that could still hold it.
        EXPECT_FALSE(testsupport::portInUse(port, c.transport));
    }
}

// The test is itself the holder here, so the right answer is known without starting another
// process.
TEST(FreePort, APortIsSeenAsBoundByTheProcessThatHoldsIt)
{
    int sock = testsupport::loopbackSocket(SOCK_DGRAM);
    ASSERT_GE(sock, 0);
    const uint16_t port = testsupport::localPort(sock);
    EXPECT_TRUE(testsupport::portBoundBy(::getpid(), port, Transport::Udp));
    // UDP and TCP number their ports separately: the same number held for UDP must not count as
    // held for TCP.
    EXPECT_FALSE(testsupport::portBoundBy(::getpid(), port, Transport::Tcp));
    ::close(sock);
    EXPECT_FALSE(testsupport::portBoundBy(::getpid(), port, Transport::Udp));
}

// Each case is a list of outcomes handed out in order. Taken leads to another try, Ready and
// Failed end the trying, and five tries are the limit.
TEST(FreePort, OnlyALostPortIsTriedAgainAndOnlyAFewTimes)
{
    using testsupport::PortTry;
    struct Case {
        // What the successive tries give; entries after the expected end are there to show that
        // they are not reached.
        std::vector<PortTry> tries;
        bool started;
        size_t triesMade;
    };
    const PortTry taken = PortTry::Taken;
    // For {taken, Failed, Ready} the first try is repeated, the second ends it, and the Ready is
    // never asked for: false after 2 tries. With five taken in a row the Ready in sixth place
    // comes too late: false after 5.
    const Case cases[] = {
        {{PortTry::Ready}, true, 1},
        {{PortTry::Failed, PortTry::Ready}, false, 1},
        {{taken, taken, PortTry::Ready}, true, 3},
        {{taken, PortTry::Failed, PortTry::Ready}, false, 2},
        {{taken, taken, taken, taken, taken, PortTry::Ready}, false, 5},
    };
    for (const Case& c : cases) {
        size_t made = 0;
        // `made` both picks the next outcome and counts the tries, so it also shows whether the
        // helper stopped where it should.
        EXPECT_EQ(testsupport::startOnFreePorts([&] { return c.tries[made++]; }), c.started);
        EXPECT_EQ(made, c.triesMade);
    }
}

TEST(WaitUntil, SeesAnEventOfAnotherThreadAndGivesUpAtTheDeadline)
{
    std::atomic<bool> flag{false};
    // The thread may set the flag before or after the first look; the wait has to succeed either
    // way.
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(waitUntil([&] { return flag.load(); }, 60s));
    setter.join();
    int looks = 0;
    EXPECT_FALSE(waitUntil(
        [&] {
            ++looks;
            return false;
        },
        20ms));
    // Holds however slow the machine is: waitUntil() looks once before it reads the clock, and
    // once more when the deadline has passed.
    EXPECT_GE(looks, 2) << "the deadline itself is looked at";
}

// One short script shows four things at once: the folder it runs in, the setting it was given, its
// error output and its exit status.
TEST(PeerProcess, KeepsOutputAndEnvironmentInItsLogAndGivesTheExitStatus)
{
    PeerProcess peer("testsupport_test");
    ASSERT_FALSE(peer.dir().empty());
    ASSERT_TRUE(peer.start({"sh", "-c", "pwd; echo \"$PEER_SETTING\"; echo oops >&2; exit 3"}, "sh.log",
                           {{"PEER_SETTING", "given"}}));
    EXPECT_EQ(peer.wait(60s), 3);
    // The whole text is compared. Both outputs share one open file and so one position in it,
    // which puts "oops" after the lines before it instead of over them.
    EXPECT_EQ(peer.log(), peer.dir() + "\ngiven\noops\n");
    EXPECT_EQ(peer.logPath(), peer.dir() + "/sh.log");
    EXPECT_FALSE(peer.running());
}

// Refused by start(), under an emulator (qemu's user mode) too.
TEST(PeerProcess, ProgramThatIsMissingDoesNotRun)
{
    // The child is forked even so; its exec fails, the error comes back through the pipe in
    // launch(), and start() returns false with the child already reaped.
    PeerProcess peer("testsupport_test");
    EXPECT_FALSE(peer.start({"testsupport-no-such-program"}));
    EXPECT_FALSE(peer.running());
}

// An ignored signal stays ignored across an exec, so without the reset in becomeLaunched() the
// sleep would not notice the SIGTERM of stop().
TEST(PeerProcess, SignalsTheTestIgnoresReachThePeer)
{
    // A test that ignores SIGPIPE or SIGTERM must still be able to end its peer.
    struct sigaction ignore {
    }, oldPipe{}, oldTerm{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGTERM, &ignore, &oldTerm);
    PeerProcess peer("testsupport_test");
    bool started = peer.start({"sleep", "600"});
    // Put back before the first ASSERT, which leaves the function when it fails and would leave
    // the signals ignored for the tests that follow.
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(peer.running());
    // With no time given wait() looks and returns -1 without ending or reaping the peer, so the
    // stop() below still has a process to end.
    EXPECT_EQ(peer.wait(0s), -1) << "still running";
    peer.stop();
    EXPECT_FALSE(peer.running());
}

// The parent shell obeys SIGTERM and its worker does not, so stop() sees the peer end in time. The
// worker then goes only by the SIGKILL that wait() sends to the group.
TEST(PeerProcess, EndingItEndsTheWorkersItForkedAndRemovesTheFolder)
{
    std::string dir;
    pid_t worker = 0;
    {
        PeerProcess peer("testsupport_test");
        // Kept outside the block, as the peer is gone when its folder is looked for.
        dir = peer.dir();
        ASSERT_TRUE(peer.start(kPeerWithStubbornWorker));
        worker = workerOf(peer);
        ASSERT_GT(worker, 0);
        ASSERT_TRUE(running(worker));
    }
    // The worker is no child of the test and cannot be waited for by pid. It was sent its SIGKILL,
    // but its end may show a moment later, hence the polling.
    EXPECT_TRUE(waitUntil([&] { return !running(worker); }, 60s)) << "the worker outlived its peer";
    EXPECT_NE(::access(dir.c_str(), F_OK), 0) << "the folder is left";
}

// A test killed from outside (a timeout, a SIGKILL) takes its peers and their
// workers with it.
TEST(PeerProcess, EndsWithTheProcessThatStartedItWhenThatIsKilled)
{
    // Declared before the starters, which hold a reference to its name, and destroyed after them.
    // Its destructor also cleans up when an ASSERT leaves the test early.
    const Leftovers leftovers;
    const std::string& name = leftovers.name();
    const struct {
        const char* peer;
        std::function<void(int)> starter;
    } cases[] = {
        {"a shell and its stubborn worker",
         [&](int report) {
             // Not deleted: the child is killed while it pauses, so what ends the peer is its
             // watcher and not ~PeerProcess().
             auto* peer = new PeerProcess(name);
             reportAndWait(report, peer->start(kPeerWithStubbornWorker) && workerOf(*peer) > 0);
         }},
        {"sipp",
         [&](int report) {
             auto* sipp = new testsupport::Sipp(name);
             testsupport::SippRun run(sipp->writeScenario(kWaitsForACall));
             // With 0 sippCommand() leaves -timeout out. A sipp that ended by its own timeout
             // would look like one that was ended with its starter.
             run.timeout = 0s;
             reportAndWait(report, sipp->start(run));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        int report = -1;
        const pid_t starter = forkStarter(c.starter, report);
        ASSERT_GT(starter, 0);
        char said = 0;
        // Blocks until the starter has reported, so the kill below comes after the peer has
        // started and not during it.
        EXPECT_EQ(::read(report, &said, 1), 1);
        ::close(report);
        EXPECT_EQ(said, 'y') << "the peer did not start";
        // Shows that processes() can find this peer at all; otherwise the empty list expected
        // below would prove nothing.
        EXPECT_FALSE(leftovers.processes().empty()) << "the peer is not seen in its folder";
        ::kill(starter, SIGKILL);
        ::waitpid(starter, nullptr, 0);
        // The kill closes the starter's end of the lifeline. The watcher reads that end and only
        // then kills the peer's group, so this takes a moment.
        EXPECT_TRUE(waitUntil([&] { return leftovers.processes().empty(); }, 60s))
            << "something the killed process started outlived it";
    }
}

// The peer names its group to its watcher before its exec: a test killed in
// the middle of starting or stopping a peer leaves nothing behind either.
TEST(PeerProcess, NoMomentOfStartingOrStoppingLeavesAPeerBehindAKilledStarter)
{
    const Leftovers leftovers;
    // A try at a fixed moment would meet one state only. The rounds kill the starter later each
    // time, from 0 us after the fork up to 9600 us in the last one.
    for (int round = 0; round < 25; ++round) {
        int report = -1;
        const pid_t starter = forkStarter(
            [&](int) {
                // The temporary peer is destroyed at the end of the statement, so the starter goes
                // through making the folder, starting, stopping and removing over and over until
                // it is killed.
                for (;;)
                    PeerProcess(leftovers.name()).start({"sleep", "600"});
            },
            report);
        // The report pipe is not used here: waiting for a word from the starter would fix the
        // moment of the kill.
        ASSERT_GT(starter, 0);
        ::close(report);
        std::this_thread::sleep_for(round * 400us);
        ::kill(starter, SIGKILL);
        ::waitpid(starter, nullptr, 0);
        // Looked at in each round, so that a process left behind is tied to the delay that left
        // it.
        EXPECT_TRUE(waitUntil([&] { return leftovers.processes().empty(); }, 60s))
            << "killed " << round * 400 << " us after its fork";
    }
}

TEST(TempDir, HoldsFilesAndGoesWithEverythingInIt)
{
    std::string path;
    {
        testsupport::TempDir dir("testsupport_test");
        path = dir.path();
        ASSERT_FALSE(path.empty());
        // The length is given because the text holds a zero byte: without it the string would end
        // after "a". The four bytes must come back unchanged.
        std::string binary("a\0b\n", 4);
        EXPECT_EQ(dir.write("data", binary), path + "/data");
        EXPECT_EQ(dir.read("data"), binary);
        // A second write replaces the content; added to the first, the two would read back as 11
        // bytes.
        dir.write("data", "shorter");
        EXPECT_EQ(dir.read("data"), "shorter");
        // A missing file reads like an empty one and is no error.
        EXPECT_EQ(dir.read("missing"), "");
        // write() makes no folders, so this one must exist first. A folder with a file in it also
        // shows that the removal goes into subfolders.
        ASSERT_EQ(::mkdir(dir.path("nested").c_str(), 0700), 0);
        dir.write("nested/file", "x");
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the folder is left";
}

namespace {

// Sends one request, again after 500 ms when no answer comes, and passes only on a 200. Against a
// silent port it therefore stays in its recv until the timeout.
const char* const kOptionsClient = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options client">
  <send retrans="500"><![CDATA[
OPTIONS sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:probe@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";

// Answers with the headers of the request it got, so that the client can match the answer to its
// call. The To header gets a tag added, as the request came without one.
const char* const kOptionsServer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options server">
  <recv request="OPTIONS"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";

} // namespace

TEST(Sipp, APairRunsThroughAndAPeerThatNeverAnswersFailsWithItsTrace)
{
    testsupport::Sipp server("testsupport_sipp");
    // start() returns once the port is bound, so the client's first request finds the server
    // there.
    ASSERT_TRUE(server.start(testsupport::SippRun(server.writeScenario(kOptionsServer)))) << server.report();
    testsupport::Sipp client("testsupport_sipp");
    EXPECT_EQ(client.run(testsupport::SippRun(client.writeScenario(kOptionsClient),
                                              "127.0.0.1:" + std::to_string(server.port()))),
              0)
        << client.report();
    // The client's 0 says that it got its answer; this one says that the server, too, came to the
    // end of its scenario.
    EXPECT_EQ(server.wait(), 0) << server.report();

    // Nothing answers on the silent port: sipp's own deadline ends it with an error.
    int silent = testsupport::loopbackSocket(SOCK_DGRAM);
    testsupport::Sipp lonely("testsupport_sipp");
    testsupport::SippRun run(lonely.writeScenario(kOptionsClient),
                             "127.0.0.1:" + std::to_string(testsupport::localPort(silent)));
    // Makes the limit of Sipp::wait() 12 s: these 2 s and the 10 s of grace.
    run.timeout = 2s;
    auto began = std::chrono::steady_clock::now();
    EXPECT_NE(lonely.run(run), 0);
    // A wait that gave up would also give a status other than 0, but only after 12 s. Less than
    // that means sipp ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 12s);
    std::string report = lonely.report();
    EXPECT_NE(report.find("--- messages.log"), std::string::npos);
    // The heading above is in each report, even without a trace. This text, with the address
    // filled in, shows that the sent request was kept.
    EXPECT_NE(report.find("OPTIONS sip:127.0.0.1"), std::string::npos) << report;
    ::close(silent);
}

TEST(Sipp, APortAnotherProcessHoldsIsRefusedAtStart)
{
    testsupport::Sipp holder("testsupport_sipp");
    ASSERT_TRUE(holder.start(testsupport::SippRun(holder.writeScenario(kOptionsServer)))) << holder.report();
    EXPECT_TRUE(testsupport::portInUse(holder.port(), Transport::Udp));
    // The port is in use, but by the sipp process: portBoundBy() has to tell the holder from the
    // test that started it.
    EXPECT_FALSE(testsupport::portBoundBy(::getpid(), holder.port(), Transport::Udp));

    testsupport::Sipp late("testsupport_sipp");
    testsupport::SippRun run(late.writeScenario(kOptionsServer));
    // A port given by the caller makes start() fail when it is taken, instead of moving to a free
    // one.
    run.localPort = holder.port();
    EXPECT_FALSE(late.start(run));
    EXPECT_NE(late.report().find("Unable to bind main socket"), std::string::npos) << late.report();
    // start() relies on saysPortTaken() to decide on another try, so it is checked against the
    // words sipp really prints.
    EXPECT_TRUE(testsupport::saysPortTaken(late.report())) << late.report();
    holder.stop();
}

namespace {

// Plays the called side of one whole call: INVITE, 200 with a PCMU offer of media, ACK, BYE, 200.
// The first 200 adds a tag to To; the second repeats To as it came, since the BYE already carries
// that tag.
const char* const kAnsweringServer = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer">
  <recv request="INVITE"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

]]></send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";

} // namespace

TEST(BaresipControl, AnswersCommandsAndReportsTheCallsEvents)
{
    // The short limit bounds the try, and the false shows that a missing phone is reported as a
    // failed command.
    EXPECT_FALSE(testsupport::BaresipControl(testsupport::freePort(Transport::Tcp)).command("reginfo", "", 500ms))
        << "a port nothing listens on";

    testsupport::Sipp callee("testsupport_sipp");
    ASSERT_TRUE(callee.start(testsupport::SippRun(callee.writeScenario(kAnsweringServer))));
    PeerProcess phone("testsupport_baresip");
    uint16_t ctrl = testsupport::freePort(Transport::Tcp);
    // The phone reads its settings from its own folder, passed with -f below, so these files have
    // to be written before start(). The SIP port is asked for both transports, the control port
    // for TCP only.
    phone.write("config",
                "sip_listen 127.0.0.1:" + std::to_string(testsupport::freePort(Transport::UdpAndTcp)) +
                    "\nnet_interface 127.0.0.1\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                    "module_app account.so\nmodule_app menu.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                    std::to_string(ctrl) + "\n");
    // With regint=0 the account does not register, so no registrar is needed.
    phone.write("accounts", "<sip:caller@127.0.0.1>;regint=0\n");
    ASSERT_TRUE(phone.start({"baresip", "-f", phone.dir()}, "baresip.log"));
    // A phone that ends early also ends this wait, well before the minute is over; the commands
    // below then fail and print its log.
    ASSERT_TRUE(waitUntil([&] { return testsupport::portInUse(ctrl, Transport::Tcp) || !phone.running(); }, 60s))
        << phone.log();

    testsupport::BaresipControl control(ctrl);
    EXPECT_TRUE(control.command("reginfo")) << phone.log();
    EXPECT_TRUE(control.command("dial", "sip:callee@127.0.0.1:" + std::to_string(callee.port())));
    // An accepted dial command only says that the phone took it; the event shows that the callee
    // answered.
    EXPECT_TRUE(control.waitEvent("CALL_ESTABLISHED", 20000ms)) << phone.log();
    EXPECT_TRUE(control.command("hangup"));
    // The callee's scenario ends with 0 only after its BYE has come, so this shows that the hangup
    // reached the other side.
    EXPECT_EQ(callee.wait(), 0);
}
