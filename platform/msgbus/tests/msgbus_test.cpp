// The bus between real processes: framing, reply areas, timeouts, refusal of
// bad frames both ways, registration and the same-user rule.
#include <msgbus/msgbus.h>
#include "wire.h"

#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>
#include <testsupport/wait.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the bus library over real sockets. At start-up the test process registers itself as the
// main application, and main_callback passes each request to whatever handler the running test has
// installed through set_handler. Tests call msgbus_send_data and check the result, the reply area
// and g_calls. The other end is this process, a spawned Peer, or a hand-written module listening
// on the socket path a real one would use, which lets a test send malformed bytes or close at a
// chosen moment. g_dir ties these together and is set before the first test runs.
extern char** environ;

namespace {

using namespace msgbus_wire;
using testsupport::waitUntil;
using Handler = std::function<int(char*, int*, unsigned)>;

// How long a send that is to be answered may wait: a loaded machine is slow,
// and an answer ends the wait at once.
constexpr int kAnswerDeadlineMs = 60000;

// The bus folder of the whole run.
testsupport::TempDir g_folder("msgbus-test");
// Filled once in SetUp; module_address builds socket paths from it and most peers are started with
// it.
std::string g_dir;
// Guards g_handler, which the test thread replaces while the library's thread may be fetching it.
std::mutex g_handler_mutex;
Handler g_handler;
// Counts callbacks entered, whatever the handler then returns. Tests set it to zero first and use
// it to show that a refused frame never got this far.
std::atomic<int> g_calls{0};

int main_callback(char* payload, int* len, unsigned load_type)
{
    // Counted before the handler runs, so a handler that blocks or declines is counted too.
    ++g_calls;
    Handler h;
    {
        // The handler is copied under the lock but called after its release. A handler that waits,
        // as the late answer does, would otherwise block set_handler, and the copy keeps the
        // running closure alive when another replaces it.
        std::lock_guard<std::mutex> lock(g_handler_mutex);
        h = g_handler;
    }
    // With no handler installed the callback returns -1, the same as a handler that does not
    // handle the request.
    return h ? h(payload, len, load_type) : -1;
}

void set_handler(Handler h)
{
    std::lock_guard<std::mutex> lock(g_handler_mutex);
    g_handler = std::move(h);
}

// The test process is the main application (module 1) of its own bus folder.
class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dir = g_folder.path();
        ASSERT_FALSE(g_dir.empty());
        // Set before msgbus_init so that module 1 registers in this run's own folder, where
        // connect_raw looks for mod1.sock.
        setenv(MSGBUS_DIR_ENV, g_dir.c_str(), 1);
        // Several tests write to sockets whose other end may have gone. The default action of
        // SIGPIPE would end the whole run instead of giving an error result.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(msgbus_init("mainapp", MSGBUS_MODULE_MAIN, main_callback), 0);
    }
};
// Evaluated during static initialisation, so the environment is known before the tests start.
// GoogleTest owns the object and deletes it; the pointer exists only to make the call happen.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// A frame buffer: a request or a reply area of the given size.
struct Area {
    // A copy of an Area has bytes of its own, which is how tests take a snapshot before a send and
    // compare it afterwards.
    std::vector<unsigned char> bytes;
    explicit Area(size_t size, unsigned char fill = 0) : bytes(size, fill) {}
    msgbus_frame* frame() { return reinterpret_cast<msgbus_frame*>(bytes.data()); }
    // Takes its length from the length word, so it gives the answer only after a successful send.
    // Before that the word still holds the preset capacity.
    std::string payload() const
    {
        auto* f = reinterpret_cast<const msgbus_frame*>(bytes.data());
        return std::string(reinterpret_cast<const char*>(f->payload), f->data_len);
    }
};

Area request(uint32_t load_type, const std::string& payload)
{
    // The buffer is exactly header plus payload, with no slack behind it.
    Area a(MSGBUS_FRAME_HEADER + payload.size());
    a.frame()->load_type = load_type;
    a.frame()->data_len = uint32_t(payload.size());
    memcpy(a.frame()->payload, payload.data(), payload.size());
    return a;
}

// A reply area as the processes prepare it: zeroed, length word = size - 12.
Area reply_area(size_t size)
{
    Area a(size);
    // An area of 1024 bytes announces 1012 and one of 64 announces 52. A size below 12 would wrap
    // around to a huge capacity.
    a.frame()->data_len = uint32_t(size - 12);
    return a;
}

// A peer process with a pipe on its standard input (closing it ends the
// peer) and one on its standard output; its standard error goes to
// error_file when one is named.
class Peer {
public:
    Peer(std::vector<std::string> args, const std::string& dir, const std::string& error_file = std::string())
    {
        int in[2], out[2];
        // Close-on-exec matters as soon as two peers live at once. If a later peer inherited the
        // write end of an earlier one's input, closing it here would not give end of file and
        // stop() would wait for ever.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 leaves the copies at 0 and 1 without close-on-exec, so these survive the exec while
        // the original pipe ends do not.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!error_file.empty())
            posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The program name becomes argv[0]. It is inserted before the pointers below are taken,
        // because an insertion can move the strings.
        args.insert(args.begin(), MSGBUS_PEER);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // This string must outlive the spawn, since envp only points into it.
        std::string dir_setting = std::string(MSGBUS_DIR_ENV) + "=" + dir;
        std::vector<char*> envp;
        // Copies the environment without the bus folder, which SetUp has already set to g_dir;
        // with two entries the peer could find the wrong one. Other settings pass through, so a
        // test can set the frame timeout just before it creates a peer.
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, MSGBUS_DIR_ENV "=", strlen(MSGBUS_DIR_ENV) + 1) != 0)
                envp.push_back(*e);
        envp.push_back(dir_setting.data());
        envp.push_back(nullptr);
        // The pid is not reliable after a failed spawn, so it goes back to -1 and stop() will not
        // wait on it.
        if (posix_spawn(&pid_, MSGBUS_PEER, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the peer's ends. If it kept out[1] open, line() would see no end of
        // file when the peer exits and would sit out its whole time limit.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Peer()
    {
        // The peer is ended and reaped first; its output stays open until then, so it can still
        // print while it shuts down.
        stop();
        if (out_ >= 0)
            close(out_);
    }
    // The next line the peer prints, or "" when none comes within 60 s.
    std::string line()
    {
        std::string text;
        char c;
        // Reads a byte at a time so that nothing of the following line is consumed. The limit
        // applies to each byte, and at end of file or on a timeout the text gathered so far is
        // returned.
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || read(out_, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }
    pid_t pid() const { return pid_; }
    // Closing the input ends the read loop of a registered peer, so it has to come before waitpid
    // or both sides would wait on each other. Resetting both members lets the destructor call this
    // again after a test has done so.
    void stop()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

TEST(MsgBus, AnswerIsWrittenFromByteEightWithinTheReplyCapacity)
{
    struct Case {
        size_t answer_len;
        size_t area_size;
        bool answered;
    };
    // The capacity is the area size less 12: 1024 takes 1012 but not 1013, 256 takes 244 but not
    // 245, and 4108 takes 4096.
    const Case cases[] = {
        {0, 1024, true},     {5, 1024, true},  {1012, 1024, true}, // up to the preset capacity
        {1013, 1024, false},                                       // one byte over: refused
        {4096, 4108, true},                                        // the callback's whole buffer
        {245, 256, false},   {244, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer_len) + " into " + std::to_string(c.area_size));
        set_handler([&](char* payload, int* len, unsigned load_type) {
            EXPECT_EQ(load_type, 0x40002u);
            EXPECT_EQ(*len, 3);
            EXPECT_EQ(std::string(payload, 3), "abc");
            memset(payload, 'x', c.answer_len);
            *len = int(c.answer_len);
            return 0;
        });
        Area req = request(0x40002, "abc");
        Area rep = reply_area(c.area_size);
        // Snapshot of the prepared area, preset length word included.
        Area before = rep;
        int r = msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), kAnswerDeadlineMs);
        if (!c.answered) {
            EXPECT_EQ(r, -1);
            // A refused answer must leave no trace, neither part of its payload nor a changed
            // length word.
            EXPECT_EQ(rep.bytes, before.bytes);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(rep.frame()->load_type, 0x40002u);
        EXPECT_EQ(rep.frame()->data_len, c.answer_len);
        EXPECT_EQ(rep.payload(), std::string(c.answer_len, 'x'));
        // The area started out zeroed, so a non-zero byte here means more was copied than the
        // answer holds.
        for (size_t i = MSGBUS_FRAME_HEADER + c.answer_len; i < rep.bytes.size(); ++i)
            ASSERT_EQ(rep.bytes[i], 0) << "byte " << i << " behind the answer was written";
    }
}

TEST(MsgBus, SendOnlyDeliversWithoutWaiting)
{
    std::promise<std::string> got;
    set_handler([&](char* payload, int* len, unsigned load_type) {
        got.set_value(std::to_string(load_type) + ":" + std::string(payload, size_t(*len)));
        *len = 0;
        return 0;
    });
    Area req = request(0x40001, "lease");
    // With no reply area the call does not wait, so a result of 0 does not show that the callback
    // ran. The promise does.
    ASSERT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), nullptr, 0), 0);
    // The future may be fetched after the handler has already set the value, because the promise
    // keeps it.
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(fut.get(), std::to_string(0x40001) + ":lease");
}

TEST(MsgBus, NoAnswerLeavesTheReplyAreaUntouched)
{
    // The late answer comes only once its sender has given up.
    std::promise<void> giveUp;
    // A shared future can be copied, which the handler needs: std::function requires a copyable
    // closure and main_callback copies it on each call.
    std::shared_future<void> gaveUp = giveUp.get_future().share();
    std::atomic<bool> lateAnswered{false};
    // The late case must stay last. Callbacks run one at a time and its handler holds the thread
    // until giveUp is set after the loop, so a case behind it would not be reached.
    const std::vector<std::pair<const char*, Handler>> cases = {
        {"not handled", [](char*, int*, unsigned) { return -1; }},
        {"answer longer than the buffer",
         [](char*, int* len, unsigned) {
             *len = MSGBUS_MAX_PAYLOAD + 1;
             return 0;
         }},
        {"negative answer length",
         [](char*, int* len, unsigned) {
             *len = -1;
             return 0;
         }},
        {"too late",
         [gaveUp, &lateAnswered](char*, int* len, unsigned) {
             gaveUp.wait();
             *len = 2;
             lateAnswered = true;
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        set_handler(c.second);
        Area req = request(0x10004, "x");
        Area rep = reply_area(1024);
        // A marker inside the payload part of the otherwise zeroed area. Without it, a library
        // that cleared the area on failure would go unnoticed there.
        rep.bytes[20] = 0x5a;
        Area before = rep;
        EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), 100), -1);
        EXPECT_EQ(rep.bytes, before.bytes);
    }
    // Released only now, when the send has already returned with its 100 ms used up, so the answer
    // is certain to be late.
    giveUp.set_value();
    // Callbacks run one at a time: the late answer is on its way before the next request is served.
    ASSERT_TRUE(waitUntil([&] { return lateAnswered.load(); }, std::chrono::seconds(60)));
    set_handler([](char*, int* len, unsigned) {
        *len = 1;
        return 0;
    });
    Area req = request(1, "y");
    Area rep = reply_area(64);
    // A negative timeout waits without limit. The new handler answers with length 1 and the late
    // one with length 2, so the length shows whose answer arrived.
    EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), -1), 0) << "no time limit";
    EXPECT_EQ(rep.frame()->data_len, 1u) << "the late answer reached the next request";
}

TEST(MsgBus, RequestLongerThanTheReceiveBufferIsNotSent)
{
    g_calls = 0;
    set_handler([](char*, int* len, unsigned) {
        *len = 0;
        return 0;
    });
    Area req = request(1, std::string(MSGBUS_MAX_PAYLOAD + 1, 'a'));
    Area rep = reply_area(64);
    EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), 500), -1);
    EXPECT_EQ(g_calls.load(), 0);
    // A module id just past the permitted range fails as well, before the size of the request
    // could matter to a receiver.
    EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAX + 1, req.frame(), rep.frame(), 500), -1);
    // Exactly MSGBUS_MAX_PAYLOAD bytes still go through. A count of 1 afterwards is this request
    // alone, so neither of the refused ones reached the callback.
    Area full = request(1, std::string(MSGBUS_MAX_PAYLOAD, 'a'));
    EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, full.frame(), rep.frame(), kAnswerDeadlineMs), 0);
    EXPECT_EQ(g_calls.load(), 1);
}

TEST(MsgBus, EachRequestOnAKeptConnectionWaitsItsOwnTimeWhateverSignalsCome)
{
    // One sender thread, so each request takes the connection the one before
    // it kept, with the wait of the one before: a signal in the middle of a
    // wait does not end it, and a timeout longer, shorter or without limit
    // after another is kept.
    struct sigaction interrupting;
    struct sigaction before;
    // Zeroing also leaves sa_flags at 0, which is what keeps SA_RESTART off.
    memset(&interrupting, 0, sizeof interrupting);
    interrupting.sa_handler = [](int) {};
    sigaction(SIGUSR1, &interrupting, &before); // no SA_RESTART: the wait sees EINTR
    // The handler runs on another thread, so the signals are aimed at this one, the thread that
    // waits inside msgbus_send_data.
    const pthread_t sender = pthread_self();
    std::promise<void> giveUp;
    std::shared_future<void> gaveUp = giveUp.get_future().share();
    std::atomic<bool> released{false};
    set_handler([&](char*, int* len, unsigned load_type) {
        // The 20 s cap decides the test. If the sender keeps its 200 ms, gaveUp becomes ready and
        // released turns true; if it waits on, the cap runs out, released stays false and the
        // check below fails.
        if (load_type == 2) // holds its answer until the sender gave up, or 20 s
            released = gaveUp.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (load_type == 3)
            for (int i = 0; i < 5; ++i) {
                pthread_kill(sender, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        *len = 1;
        return 0;
    });
    // The order is the test, because each timeout follows a different one on the same thread:
    // 60000 ms, 60000, 15000, 60000, no limit, then 200. The last case must stay last, as gaveUp
    // remains ready once it is set.
    const struct {
        const char* name;
        uint32_t load_type;
        int timeout_ms;
        int result;
    } cases[] = {
        {"answered at once", 1, kAnswerDeadlineMs, 0},
        {"signalled while waiting", 3, kAnswerDeadlineMs, 0},
        {"a shorter timeout", 1, kAnswerDeadlineMs / 4, 0},
        {"a longer one, signalled", 3, kAnswerDeadlineMs, 0},
        {"no limit, signalled", 3, -1, 0},
        {"a short timeout after no limit", 2, 200, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Area req = request(c.load_type, "x");
        Area rep = reply_area(64);
        EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), c.timeout_ms), c.result);
        if (c.load_type == 2) {
            giveUp.set_value(); // the sender has given up: the answer goes to a closed connection
            EXPECT_TRUE(waitUntil([&] { return released.load(); }, std::chrono::seconds(60)))
                << "the sender waited past its timeout";
        }
    }
    // Puts back the earlier disposition, so later tests do not run with the do-nothing signal
    // handler.
    sigaction(SIGUSR1, &before, nullptr);
}

TEST(MsgBus, ParallelSendersGetTheirOwnAnswersWhileCallbacksRunOneAtATime)
{
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    set_handler([&](char* payload, int* len, unsigned) {
        // Counts the callbacks now running. A second one entering before the first has left makes
        // this 2 and records an overlap.
        if (++inside > 1)
            overlapped = true;
        // Stretches each callback so that an overlap, if the library allowed one, would have time
        // to show among 200 requests.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        memcpy(payload + *len, "!", 1);
        *len += 1;
        --inside;
        return 0;
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i) {
                // Each text occurs once in the whole test, as in "t3-17", so an answer delivered
                // to the wrong sender cannot match "t3-17!".
                std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
                Area req = request(0x40001, text);
                Area rep = reply_area(1024);
                if (msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), kAnswerDeadlineMs) != 0 ||
                    rep.payload() != text + "!")
                    ++failures;
            }
        });
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(overlapped.load());
}

// The address of a module's socket in the run's bus folder.
sockaddr_un module_address(int module)
{
    std::string path = g_dir + "/mod" + std::to_string(module) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and the copy stops one byte short, so the path stays terminated. A
    // path too long for sun_path would be cut off.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// A socket listening in place of a module's own; -1 when it cannot.
int listen_as_module(int module, int backlog)
{
    sockaddr_un addr = module_address(module);
    // Binding a Unix socket fails while its path exists, even when nobody listens there any more.
    // Removing the path lets one fake module follow another on the same id.
    unlink(addr.sun_path);
    // A sequenced-packet socket keeps message boundaries, so one recv returns one whole frame and
    // tests can reason about exact sizes.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects without the library, so a test can send bytes msgbus_send_data would not, or nothing at
// all. Returns -1 on failure; otherwise the caller closes the descriptor.
int connect_raw(int module)
{
    sockaddr_un addr = module_address(module);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// data_len is what the header claims and payload_bytes is what really follows. They are separate
// so that a test can make them disagree, for example a claim of 100 with 10 bytes behind it.
std::vector<unsigned char> wire(uint32_t magic, uint32_t kind, uint32_t data_len, size_t payload_bytes)
{
    std::vector<unsigned char> m(sizeof(WireHeader) + payload_bytes, 'p');
    WireHeader head{magic, kind, 0x40002, data_len};
    memcpy(m.data(), &head, sizeof head);
    return m;
}

struct BadFrame {
    const char* name;
    std::vector<unsigned char> bytes;
};

// Built as requests for the receiver's test. The sender's test turns the same frames into answers,
// so a frame added here is tried in both directions.
std::vector<BadFrame> bad_frames()
{
    return {
        {"shorter than its header", std::vector<unsigned char>(6, 1)},
        {"length word larger than the payload", wire(kWireMagic, kRequest, 100, 10)},
        {"length word smaller than the payload", wire(kWireMagic, kRequest, 2, 10)},
        {"longer than the receive buffer", wire(kWireMagic, kRequest, MSGBUS_MAX_PAYLOAD + 1, MSGBUS_MAX_PAYLOAD + 1)},
        {"not a bus message", wire(0x12345678, kRequest, 4, 4)},
        {"unknown kind", wire(kWireMagic, 99, 4, 4)},
    };
}

TEST(MsgBus, ReceiverRefusesBadFramesUnreadAndServesOn)
{
    g_calls = 0;
    set_handler([](char*, int* len, unsigned) {
        *len = 0;
        return 0;
    });
    for (const BadFrame& bad : bad_frames()) {
        SCOPED_TRACE(bad.name);
        int fd = connect_raw(MSGBUS_MODULE_MAIN);
        ASSERT_GE(fd, 0);
        // One send is one message here, so the full size confirms that the frame went out whole.
        ASSERT_EQ(send(fd, bad.bytes.data(), bad.bytes.size(), 0), ssize_t(bad.bytes.size()));
        WireHeader answer{};
        pollfd p{fd, POLLIN, 0};
        // Polling first turns a missing refusal into a failure after 5 s, where a plain recv would
        // block.
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_EQ(recv(fd, &answer, sizeof answer, 0), ssize_t(sizeof answer));
        EXPECT_EQ(answer.kind, kRefused);
        close(fd);
    }
    EXPECT_EQ(g_calls.load(), 0) << "a bad frame reached the callback";
    // The module must still answer a proper request after all the bad ones.
    Area req = request(1, "ok");
    Area rep = reply_area(64);
    EXPECT_EQ(msgbus_send_data(MSGBUS_MODULE_MAIN, req.frame(), rep.frame(), kAnswerDeadlineMs), 0);
}

// Connections that connect and send nothing, as a process holding a module would.
class IdleConnections {
public:
    // Stops at the first failure and records it. A constructor cannot use the ASSERT macros, so
    // callers compare size() with the number they asked for.
    IdleConnections(int module, int count)
    {
        for (int i = 0; i < count; ++i) {
            int fd = connect_raw(module);
            if (fd < 0) {
                ADD_FAILURE() << "idle connection " << i << " not made: " << strerror(errno);
                return;
            }
            fds_.push_back(fd);
        }
    }
    ~IdleConnections()
    {
        for (int fd : fds_)
            close(fd);
    }
    // Whether the module has closed connection i (it will never answer it).
    bool closed(size_t i) const
    {
        // A zero timeout makes this a look, not a wait. Readable means closed only for a
        // connection that has sent nothing; once a frame has gone out, a waiting answer would look
        // the same.
        pollfd p{fds_[i], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    size_t still_open() const
    {
        size_t open = 0;
        for (size_t i = 0; i < fds_.size(); ++i)
            open += !closed(i);
        return open;
    }
    int fd(size_t i) const { return fds_[i]; }
    size_t size() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

// A request to the peer module gets its echo.
void expect_echoed(int module)
{
    Area req = request(0x40002, "hi");
    Area rep = reply_area(1024);
    // ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop their own test too.
    ASSERT_EQ(msgbus_send_data(module, req.frame(), rep.frame(), 60000), 0);
    EXPECT_EQ(rep.payload(), "echo:hi");
}

// A frame timeout no test outlasts: a connection the module closes was not
// closed for its deadline.
constexpr const char* kFrameTimeoutBeyondTheTest = "600000";

// A peer module with a frame timeout of its own and idle connections to it.
class MsgBusIdleConnections : public ::testing::Test {
protected:
    void start(int module, const char* frame_timeout_ms, int idle_count)
    {
        // The peer copies the environment when it is constructed, so the setting needs to exist
        // only around that line. Removing it afterwards keeps it from peers started later.
        setenv(MSGBUS_FRAME_TIMEOUT_ENV, frame_timeout_ms, 1);
        peer_ =
            std::make_unique<Peer>(std::vector<std::string>{"register", std::to_string(module)}, g_dir, errors_path());
        unsetenv(MSGBUS_FRAME_TIMEOUT_ENV);
        // The peer prints this line after registering, so its socket exists before the idle
        // connections are made.
        ASSERT_EQ(peer_->line(), "init 0");
        idle_ = std::make_unique<IdleConnections>(module, idle_count);
        ASSERT_EQ(idle_->size(), size_t(idle_count));
    }
    const IdleConnections& idle() const { return *idle_; }
    pid_t peer_pid() const { return peer_->pid(); }
    std::string errors() const
    {
        std::ifstream in(errors_path());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string errors_path() const
    {
        // Named after the running test, so tests do not read each other's output.
        return g_dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".stderr";
    }
    // The peer's lines holding text, and the sum of the numbers each starts with after ": ".
    std::pair<size_t, size_t> logged(const std::string& text) const
    {
        std::ifstream in(errors_path());
        size_t lines = 0, sum = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) == std::string::npos)
                continue;
            ++lines;
            // In a line containing "): 12 closed", the find lands on the bracket and 3 skips to
            // the 12; stoul stops at the first character that is not a digit.
            sum += std::stoul(line.substr(line.find("): ") + 3));
        }
        return {lines, sum};
    }

private:
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<IdleConnections> idle_;
};

TEST_F(MsgBusIdleConnections, DoNotLockARequestOutWhileTheyStayOpen)
{
    ASSERT_NO_FATAL_FAILURE(start(6, kFrameTimeoutBeyondTheTest, 200));
    ASSERT_NO_FATAL_FAILURE(expect_echoed(6));
    EXPECT_EQ(idle().still_open(), 200u) << "idle connections were dropped to serve the request";
    // The idle connections are still served once they send their frame.
    std::vector<unsigned char> late = wire(kWireMagic, kRequest, 4, 4);
    // Uses the oldest idle connection, the one most likely to have been given up had the module
    // run short of places.
    ASSERT_EQ(send(idle().fd(0), late.data(), late.size(), 0), ssize_t(late.size()));
    unsigned char answer[64];
    // The answer is the 16-byte header plus 9 bytes, "echo:" and the four bytes "pppp" sent.
    ASSERT_EQ(recv(idle().fd(0), answer, sizeof answer, 0), ssize_t(sizeof(WireHeader) + 9));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer) + sizeof(WireHeader), 9), "echo:pppp");
}

TEST_F(MsgBusIdleConnections, PastTheLimitTheOldestMakeRoomForNewOnes)
{
    // With the request's own connection there are 1001 in all. The 745 expected below to be pushed
    // out leave 256.
    ASSERT_NO_FATAL_FAILURE(start(7, kFrameTimeoutBeyondTheTest, 1000));
    ASSERT_NO_FATAL_FAILURE(expect_echoed(7));
    // The request's connection was accepted after every idle one.
    EXPECT_TRUE(idle().closed(0)) << "the oldest idle connection still holds its place";
    EXPECT_FALSE(idle().closed(idle().size() - 1)) << "the newest idle connection was dropped";
    // 745 pushed out, the request's turn included, counted in a line or two a second.
    const char* pushed = "closed unread to make room";
    // The module reports the closings in summary lines, so the total may be complete only some
    // time after the request was answered.
    EXPECT_TRUE(waitUntil([&] { return logged(pushed).second == 745; }, std::chrono::seconds(10)))
        << logged(pushed).second << " counted";
    // Few lines for 745 closings show that they are summed up, not logged one by one.
    EXPECT_LE(logged(pushed).first, 3u);
}

// CPU seconds the process has used so far.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in brackets and may itself contain spaces or brackets.
    // Searching for the last bracket and skipping two characters lands on field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    // Skips fields 3 to 13, so the next two are user and system time in clock ticks. At 100 ticks
    // a second, 150 ticks come to 1.5 s.
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

TEST(MsgBus, WithNoDescriptorLeftTheModuleDropsNewConnectionsAndServesItsOwn)
{
    setenv(MSGBUS_FRAME_TIMEOUT_ENV, kFrameTimeoutBeyondTheTest, 1);
    // The limit of 32 descriptors covers everything the peer has open, so fewer than 32 of the
    // connections below can be held.
    Peer peer({"register", "9", "--nofile", "32"}, g_dir);
    unsetenv(MSGBUS_FRAME_TIMEOUT_ENV);
    ASSERT_EQ(peer.line(), "init 0");
    // About twice what its descriptor table holds; the rest wait in the backlog.
    auto idle = std::make_unique<IdleConnections>(9, 60);
    ASSERT_EQ(idle->size(), 60u);
    // The last connection made is beyond what the table can hold. Seeing it closed shows that the
    // module clears its backlog although it has no descriptor to spare.
    EXPECT_TRUE(waitUntil([&] { return idle->closed(idle->size() - 1); }, std::chrono::seconds(30)))
        << "a connection past the table is left waiting";
    EXPECT_FALSE(idle->closed(0)) << "a connection it holds was dropped";

    double before = cpu_seconds(peer.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A receive thread woken again and again by a connection it cannot take would use close to a
    // full second of CPU time in this one.
    EXPECT_LT(cpu_seconds(peer.pid()) - before, 0.5) << "the receive thread spins";

    std::vector<unsigned char> late = wire(kWireMagic, kRequest, 4, 4);
    ASSERT_EQ(send(idle->fd(0), late.data(), late.size(), 0), ssize_t(late.size()));
    unsigned char answer[64];
    EXPECT_EQ(recv(idle->fd(0), answer, sizeof answer, 0), ssize_t(sizeof(WireHeader) + 9))
        << "a connection it holds is not served";
    // Closes the client ends; the module gets its descriptors back when it notices, which is why
    // the request below is repeated until it succeeds.
    idle.reset();
    EXPECT_TRUE(waitUntil(
        [] {
            Area req = request(0x40002, "hi");
            Area rep = reply_area(1024);
            return msgbus_send_data(9, req.frame(), rep.frame(), 1000) == 0 && rep.payload() == "echo:hi";
        },
        std::chrono::seconds(30)))
        << "not served once descriptors are free again";
}

TEST_F(MsgBusIdleConnections, AreClosedOnceTheirDeadlinePasses)
{
    ASSERT_NO_FATAL_FAILURE(start(8, "100", 20));
    for (size_t i = 0; i < idle().size(); ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        pollfd p{idle().fd(i), POLLIN, 0};
        // Waits for something to arrive, be it data or the close; the recv below tells them apart,
        // as 0 means end of stream.
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "not closed";
        char byte;
        EXPECT_EQ(recv(idle().fd(i), &byte, 1, 0), 0) << "answered instead of closed";
    }
    // Closing the idle connections must not have stopped the module from serving.
    ASSERT_NO_FATAL_FAILURE(expect_echoed(8));
}

// Sockets the process holds: its listening socket and the connections it accepted.
size_t sockets_open(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(dir.c_str()), closedir);
    size_t sockets = 0;
    // A folder that cannot be opened gives no entries and so a count of 0. Entries that are not
    // links, such as "." and "..", fail in readlink and are passed over.
    while (dirent* e = fds ? readdir(fds.get()) : nullptr) {
        // readlink does not terminate its result. The zeroed buffer and the size less one do.
        char target[64] = {};
        if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0)
            sockets += strncmp(target, "socket:", 7) == 0;
    }
    return sockets;
}

TEST_F(MsgBusIdleConnections, AKeptConnectionPastItsDeadlineIsReplacedWithoutALogLine)
{
    ASSERT_NO_FATAL_FAILURE(start(12, "300", 0));
    for (int i = 0; i < 5; ++i) {
        ASSERT_NO_FATAL_FAILURE(expect_echoed(12));
        // Two sockets are the listening one and a single connection. A request that opened another
        // while the first was kept would make it three.
        EXPECT_EQ(sockets_open(peer_pid()), 2u) << "request " << i << " was not sent on the kept connection";
    }
    // Idle past the frame timeout: closed by the module, replaced by the sender.
    ASSERT_TRUE(waitUntil([&] { return sockets_open(peer_pid()) == 1; }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(expect_echoed(12));
    EXPECT_EQ(sockets_open(peer_pid()), 2u);
    // A connection that did carry requests and then went quiet is normal, so it must not be
    // reported like one that never sent a frame.
    EXPECT_EQ(errors().find("sent no frame"), std::string::npos) << errors();
}

TEST(MsgBus, ARequestAfterTheReceiverRestartedIsAnswered)
{
    Peer first({"register", "13"}, g_dir);
    ASSERT_EQ(first.line(), "init 0");
    ASSERT_NO_FATAL_FAILURE(expect_echoed(13));
    // The sender's kept connection now leads to a process that has ended. The next request has to
    // notice this and connect to the new holder of the id.
    first.stop();
    Peer again({"register", "13"}, g_dir);
    ASSERT_EQ(again.line(), "init 0");
    ASSERT_NO_FATAL_FAILURE(expect_echoed(13));
    // The second request shows that the connection made for the first is good for further use.
    ASSERT_NO_FATAL_FAILURE(expect_echoed(13));
}

// A module that answers every request with the given bytes.
class FakeModule {
public:
    FakeModule(int module, std::vector<unsigned char> answer)
        : answer_(std::move(answer)), fd_(listen_as_module(module, 4))
    {
        if (fd_ < 0)
            ADD_FAILURE() << "fake module cannot listen";
        // Serves a single connection and a single message, then ends, so a test needs a new
        // FakeModule for each answer. The thread is started in the body, after answer_ and fd_ are
        // ready.
        thread_ = std::thread([this] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            unsigned char buf[8192];
            if (recv(c, buf, sizeof buf, 0) > 0)
                send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~FakeModule()
    {
        // Shutting the socket down wakes a thread still waiting in accept, so the join cannot hang
        // when no one connected. The descriptor is closed only after the join, while no thread
        // uses it.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

private:
    std::vector<unsigned char> answer_;
    int fd_ = -1;
    std::thread thread_;
};

TEST(MsgBus, SenderRefusesBadAnswersAndLeavesTheReplyAreaUntouched)
{
    std::vector<BadFrame> answers = bad_frames();
    for (BadFrame& b : answers) {
        auto* head = reinterpret_cast<WireHeader*>(b.bytes.data());
        // The size is checked before the kind is read, because the 6-byte entry has no complete
        // header. The frame of unknown kind keeps its 99.
        if (b.bytes.size() >= sizeof(WireHeader) && head->kind == kRequest)
            head->kind = kAnswer;
    }
    // An area of 64 bytes has a capacity of 52, so 60 bytes are too many although the frame itself
    // is well formed.
    answers.push_back({"longer than the reply area", wire(kWireMagic, kAnswer, 60, 60)});
    answers.push_back({"a refusal", wire(kWireMagic, kRefused, 0, 0)});
    for (const BadFrame& bad : answers) {
        SCOPED_TRACE(bad.name);
        // Created anew for each case; the previous one is gone by then and its socket path is
        // replaced.
        FakeModule fake(9, bad.bytes);
        Area req = request(1, "q");
        Area rep = reply_area(64);
        Area before = rep;
        EXPECT_EQ(msgbus_send_data(9, req.frame(), rep.frame(), 2000), -1);
        EXPECT_EQ(rep.bytes, before.bytes);
    }
    // The counterpart: a well-formed answer over the same route is accepted, so the failures above
    // come from the bytes and not from the fake module.
    FakeModule good(9, wire(kWireMagic, kAnswer, 4, 4));
    Area req = request(1, "q");
    Area rep = reply_area(64);
    EXPECT_EQ(msgbus_send_data(9, req.frame(), rep.frame(), kAnswerDeadlineMs), 0);
    EXPECT_EQ(rep.payload(), "pppp");
}

// What a scripted module does with a frame that arrived.
enum class Act {
    kEcho,         // answers the payload with "!" appended
    kEchoTwice,    // answers it twice: a stray message on the connection
    kEchoAndClose, // answers, then closes the connection
    kCloseUnread,  // closes the connection with the frame unread
    kReadAndClose, // reads the frame and closes without an answer
};

// A module serving any number of frames on each connection, as its script
// says for the connection's n-th frame; counts connections and frames read.
class ScriptedModule {
public:
    using Script = std::function<Act(int connection, int frame)>;
    ScriptedModule(int module, Script script) : script_(std::move(script)), listen_(listen_as_module(module, 16))
    {
        if (listen_ < 0)
            ADD_FAILURE() << "scripted module cannot listen";
        // Started last, when the script and the listening socket it uses are in place.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedModule()
    {
        // The thread looks at this flag at least every 20 ms or so, as its poll times out. Only
        // after the join may conns_ be read here, since the thread changes it without a lock.
        stop_ = true;
        thread_.join();
        for (const Conn& c : conns_)
            close(c.fd);
        close(listen_);
    }
    // The counters are atomic because tests read them while the thread is still serving.
    int connections() const { return accepted_; }
    int frames() const { return frames_; }

private:
    // index is the order of acceptance, starting at 0. frames counts how often the script was
    // asked about this connection, including frames left unread, while frames_ counts only those
    // read.
    struct Conn {
        int fd;
        int index;
        int frames = 0;
    };

    void run()
    {
        while (!stop_) {
            // Entry 0 is the listening socket and entry i belongs to conns_[i - 1]. The list is
            // rebuilt each turn, so the two stay in step.
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Conn& c : conns_)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            std::vector<Conn> next;
            for (size_t i = 1; i < fds.size(); ++i) {
                // Works on a copy. serve advances its frame counter, and the advanced copy goes
                // into next, which carries the count to the following turn.
                Conn c = conns_[i - 1];
                if (!fds[i].revents || serve(c))
                    next.push_back(c);
                else
                    close(c.fd);
            }
            // A new connection joins behind the existing ones and its first frame is looked at in
            // the next turn.
            if (fds[0].revents & POLLIN)
                next.push_back({accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC), accepted_++});
            // Replaced only after the loop, because the loop finds connections by their old
            // positions.
            conns_ = std::move(next);
        }
    }

    // Whether the connection stays open.
    bool serve(Conn& c)
    {
        // The script is asked before anything is read, so that it can choose to close with the
        // frame still in the queue.
        Act act = script_(c.index, c.frames++);
        // Leaving the frame in the queue is the point. On Linux, closing a Unix socket with unread
        // data gives the other end a connection reset instead of a plain end of stream.
        if (act == Act::kCloseUnread)
            return false;
        unsigned char frame[sizeof(WireHeader) + MSGBUS_MAX_PAYLOAD];
        ssize_t n = recv(c.fd, frame, sizeof frame, 0);
        // Also covers a sender that closed its end: recv then returns 0 and the connection is
        // dropped without being counted as a frame.
        if (n < ssize_t(sizeof(WireHeader)))
            return false;
        ++frames_;
        if (act == Act::kReadAndClose)
            return false;
        auto* head = reinterpret_cast<WireHeader*>(frame);
        head->kind = kAnswer;
        // The length word grows with the appended byte, since an answer whose length and size
        // disagree is refused by the sender.
        head->data_len += 1;
        frame[n] = '!';
        for (int i = 0; i < (act == Act::kEchoTwice ? 2 : 1); ++i)
            send(c.fd, frame, size_t(n) + 1, MSG_NOSIGNAL);
        return act != Act::kEchoAndClose;
    }

    Script script_;
    int listen_ = -1;
    std::vector<Conn> conns_;
    std::atomic<int> accepted_{0};
    std::atomic<int> frames_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends text to module and returns the result, with the answer in answer.
int ask(int module, const std::string& text, std::string& answer)
{
    Area req = request(0x40001, text);
    Area rep = reply_area(1024);
    int r = msgbus_send_data(module, req.frame(), rep.frame(), kAnswerDeadlineMs);
    // Emptied on failure, so the answer to an earlier question cannot be taken for this one's.
    answer = r == 0 ? rep.payload() : std::string();
    return r;
}

TEST(MsgBus, KeptConnectionsCarryManyRequestsWithoutMixingAnswers)
{
    ScriptedModule module(10, [](int, int) { return Act::kEcho; });
    constexpr int kThreads = 8, kRequests = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t, &failures] {
            for (int i = 0; i < kRequests; ++i) {
                std::string text = "t" + std::to_string(t) + "-" + std::to_string(i), answer;
                if (ask(10, text, answer) != 0 || answer != text + "!")
                    ++failures;
            }
        });
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(failures.load(), 0);
    // Exactly 8 * 50 = 400 frames: none was lost and none was sent twice.
    EXPECT_EQ(module.frames(), kThreads * kRequests);
    // At most one connection for each sender thread, however many requests it makes.
    EXPECT_LE(module.connections(), kThreads) << "connections were not kept";
}

TEST(MsgBus, ARequestIsSentAgainOnlyWhenTheReceiverProvablyDidNotReadIt)
{
    struct Case {
        const char* name;
        ScriptedModule::Script script;
        int result; // of the second request, on the connection kept after the first
        int connections;
        int frames_read;
    };
    // In the second case frame 1 on connection 0 is left unread, so it is sent again on connection
    // 1: two connections, two frames read. In the third the new connection drops it unread as well
    // and the sender gives up after that one repeat, with only "first" read. In the fourth the
    // frame was read, so the module may have acted on it and it is not repeated. In the last the
    // stray answer makes the sender give up connection 0 instead of taking "first!" as the second
    // answer.
    const Case cases[] = {
        {"closed while idle", [](int c, int) { return c == 0 ? Act::kEchoAndClose : Act::kEcho; }, 0, 2, 2},
        {"closed with the request unread",
         [](int c, int f) { return c == 0 && f == 1 ? Act::kCloseUnread : Act::kEcho; }, 0, 2, 2},
        {"closed unread on the new connection too",
         [](int c, int f) { return c == 0 && f == 0 ? Act::kEcho : Act::kCloseUnread; }, -1, 2, 1},
        {"read the request, then closed", [](int, int f) { return f == 1 ? Act::kReadAndClose : Act::kEcho; }, -1, 1,
         2},
        {"answered the first request twice",
         [](int c, int f) { return c == 0 && f == 0 ? Act::kEchoTwice : Act::kEcho; }, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module for each case starts its connection numbers at 0 again. The previous one
        // closed its connections when it was destroyed, so "first" has to travel on a new one.
        ScriptedModule module(11, c.script);
        std::string answer;
        ASSERT_EQ(ask(11, "first", answer), 0);
        ASSERT_EQ(answer, "first!");
        // A stray message sent right behind the answer is in by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ask(11, "second", answer), c.result);
        EXPECT_EQ(answer, c.result == 0 ? "second!" : "");
        EXPECT_EQ(module.connections(), c.connections);
        // The first request accounts for one frame, so the rest are readings of the second.
        EXPECT_EQ(module.frames(), c.frames_read) << "the second request was read " << module.frames() - 1 << " times";
    }
}

TEST(MsgBus, RegistrationNeedsTheMainApplicationAndAFreeModuleId)
{
    testsupport::TempDir lonely("msgbus-test");
    {
        // In a folder of its own where no module 1 is registered, so there is nobody to announce
        // itself to.
        Peer first({"register", "4"}, lonely.path());
        EXPECT_EQ(first.line(), "init -1") << "registered without a main application";
    }
    Peer first({"register", "4"}, g_dir);
    ASSERT_EQ(first.line(), "init 0");
    {
        // Started while first still serves the id. The failed attempt must not disturb it, which
        // the request below checks.
        Peer second({"register", "4"}, g_dir);
        EXPECT_EQ(second.line(), "init -1") << "module id taken twice";
    }
    Area req = request(0x40002, "hi");
    Area rep = reply_area(1024);
    ASSERT_EQ(msgbus_send_data(4, req.frame(), rep.frame(), kAnswerDeadlineMs), 0);
    EXPECT_EQ(rep.payload(), "echo:hi");
    first.stop();
    // The process has ended, so the request fails although the id was served a moment ago.
    EXPECT_EQ(msgbus_send_data(4, req.frame(), rep.frame(), 500), -1) << "module gone";
    Peer again({"register", "4"}, g_dir);
    ASSERT_EQ(again.line(), "init 0") << "the socket left behind blocks a new holder";
    // A fresh area, because the length word of rep now holds the first answer's 7 and not the
    // preset capacity.
    Area rep2 = reply_area(1024);
    EXPECT_EQ(msgbus_send_data(4, req.frame(), rep2.frame(), kAnswerDeadlineMs), 0);
    EXPECT_EQ(rep2.payload(), "echo:hi");
}

TEST(MsgBus, OnlyPeersOfTheSameUserAreServed)
{
    // The peer switches user with setuid, which an ordinary user may not do.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string nobody = "65534";
    // Another user reaching our module: refused by the receiver.
    g_calls = 0;
    set_handler([](char*, int* len, unsigned) {
        *len = 1;
        return 0;
    });
    // Opens the folder and the socket to everyone, so that file permissions do not stop the
    // foreign peer and the refusal has to come from the bus itself.
    chmod(g_dir.c_str(), 0777);
    chmod((g_dir + "/mod1.sock").c_str(), 0666);
    {
        Peer foreign({"send", "1", "--user", nobody}, g_dir);
        // The peer prints an empty answer after the result, hence the trailing space.
        EXPECT_EQ(foreign.line(), "send -1 ");
    }
    // Access is narrowed again before the second half, which uses a folder of its own.
    chmod((g_dir + "/mod1.sock").c_str(), 0600);
    chmod(g_dir.c_str(), 0700);
    EXPECT_EQ(g_calls.load(), 0);
    // A module of another user: the sender refuses to hand it anything.
    testsupport::TempDir shared("msgbus-test");
    // The foreign module has to create its socket in here, so the folder must be writable for its
    // user.
    chmod(shared.path().c_str(), 0777);
    Peer foreign_main({"register", "1", "--user", nobody, "--open"}, shared.path());
    // The peer opens up its socket before it prints this line, so the senders below find it
    // reachable.
    ASSERT_EQ(foreign_main.line(), "init 0");
    Peer sender({"send", "1"}, shared.path());
    EXPECT_EQ(sender.line(), "send -1 ");
    // The same request from the module's own user is answered, so the refusal above was about the
    // user and not about a module that does not work.
    Peer same_user({"send", "1", "--user", nobody}, shared.path());
    EXPECT_EQ(same_user.line(), "send 0 echo:ping");
}

} // namespace
