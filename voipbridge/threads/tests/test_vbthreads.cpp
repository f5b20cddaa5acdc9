// Thread start, names, and the millisecond timeouts of mutexes, semaphores and queues.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <vbthreads/vbthreads.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the thread wrappers with real threads and real clocks and checks what the started threads
// themselves observe. Spawn tests get a thread's arguments and attributes back through one promise
// that the fixture publishes in a global pointer. The mutex and semaphore tests run the same table
// of timeouts, each with a second thread that gives way or holds on. The queue fixture makes a
// fresh POSIX queue for each test. The control tests drive threads that keep counting, so that a
// suspend, resume, cancel or signal shows up as a counter that stands still, moves on or belongs
// to an ended thread.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// What a started thread saw.
struct Seen {
    std::vector<intptr_t> words;
    std::string text;
    size_t stackSize = 0;
    int detachState = -1;
};

// A global because the entries receive nothing but their argument words, and those are what is
// being tested. Spawn::SetUp points it at the promise of the running test.
std::promise<Seen>* g_seen;

// Asks the running thread for its real attributes rather than trusting the ones requested. If the
// query fails, stackSize stays 0 and detachState stays -1, values that the expectations reject.
void record_attributes(Seen& seen)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stackSize);
        pthread_attr_getdetachstate(&attr, &seen.detachState);
        pthread_attr_destroy(&attr);
    }
}

// The one word is recorded both as a number and as text, so a caller may pass only null or a
// terminated string. Null becomes an empty text and the word 0.
void* one_word_entry(void* arg)
{
    Seen seen;
    seen.words.push_back(reinterpret_cast<intptr_t>(arg));
    seen.text = arg ? static_cast<const char*>(arg) : "";
    record_attributes(seen);
    // Comes last, once every member is filled, because the test reads the record as soon as the
    // future is ready. A promise takes one value, so each test starts one thread.
    g_seen->set_value(seen);
    return nullptr;
}

void* ten_word_entry(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7,
                     intptr_t a8, intptr_t a9, intptr_t a10)
{
    Seen seen;
    seen.words = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    g_seen->set_value(seen);
    return nullptr;
}

class Spawn : public ::testing::Test {
protected:
    // A promise hands out its future only once, so a test may call this once. The returned record
    // is a copy, independent of the thread's stack.
    Seen wait_for_thread()
    {
        auto fut = promise_.get_future();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return fut.get();
    }
    void SetUp() override { g_seen = &promise_; }
    std::promise<Seen> promise_;
};

TEST_F(Spawn, NoArgumentPassesTheDefaultText)
{
    pthread_t tid;
    // With a count of 0 the entry still gets an argument: the wrapper's default text, not null.
    ASSERT_EQ(pthreadSpawn(&tid, 50, 4096, one_word_entry, 0), 0);
    const Seen seen = wait_for_thread();
    EXPECT_EQ(seen.text, "ipcamare");
    EXPECT_GE(seen.stackSize, static_cast<size_t>(VB_THREAD_MIN_STACK)) << "a 4096-byte stack is raised";
    EXPECT_LT(seen.stackSize, static_cast<size_t>(VB_THREAD_MIN_STACK) * 4);
    EXPECT_EQ(seen.detachState, PTHREAD_CREATE_DETACHED);
}

TEST_F(Spawn, OneArgumentIsTheEntrysArgument)
{
    // A count of 1 with the value 0 must reach the entry as null. That separates an explicit zero
    // from no argument at all, which would bring the default text. The null tid also shows that
    // the caller need not ask for the thread id.
    ASSERT_EQ(pthreadSpawn(nullptr, 70, 8192, one_word_entry, 1, 0), 0);
    EXPECT_EQ(wait_for_thread().words, std::vector<intptr_t>{0});
}

TEST_F(Spawn, SeveralArgumentsGoThroughAllTenWords)
{
    // 0x123456789ABC needs 45 bits, so a word cut to 32 bits on the way would no longer compare
    // equal on a 64-bit machine. The -3 beside it does the same for a lost sign.
    const intptr_t big = static_cast<intptr_t>(0x123456789ABCLL);
    // Three of the ten words are given, and the expected vector demands zeros in the other seven.
    ASSERT_EQ(pthreadSpawn(nullptr, 50, 0, PTHREAD_ARGS_ENTRY(ten_word_entry), 3, big, -3, 7), 0);
    EXPECT_EQ(wait_for_thread().words, (std::vector<intptr_t>{big, -3, 7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Spawn, ExactlyTenArguments)
{
    // This form takes no count: all ten words are always written out, and distinct values show a
    // swapped or dropped position.
    ASSERT_EQ(pthreadSpawnArgs(nullptr, 50, 0, ten_word_entry, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 0);
    EXPECT_EQ(wait_for_thread().words, (std::vector<intptr_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(SpawnRefused, TooManyArgumentsOrNoEntry)
{
    // Eleven arguments are one more than an entry can take. The refusal must come as a returned
    // EINVAL with no thread started, since this test has no fixture to point g_seen at a live
    // promise.
    EXPECT_EQ(pthreadSpawn(nullptr, 50, 0, one_word_entry, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), EINVAL);
    EXPECT_EQ(pthreadSpawn(nullptr, 50, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(pthreadSpawnArgs(nullptr, 50, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), EINVAL);
}

// Checks the attribute object alone, without starting a thread. With Linux's SCHED_RR range of 1
// to 99, priority 200 becomes 99 and -7 becomes 1, while 50 with a stack of four times the minimum
// passes through unchanged.
TEST(ThreadAttributes, PriorityIsClampedAndStackRaised)
{
    struct Case {
        int priority;
        size_t stack;
        int wantPriority;
        size_t wantStack;
    };
    const int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
    const size_t min = VB_THREAD_MIN_STACK, large = 4 * VB_THREAD_MIN_STACK;
    const Case cases[] = {{200, 4096, hi, min}, {-7, 0, lo, min}, {50, large, 50, large}};
    for (const Case& c : cases) {
        pthread_attr_t attr;
        ASSERT_EQ(pthreadAttrSetup(&attr, c.priority, c.stack), 0);
        // Each starts at -1, which is none of the expected constants, so a getter that fails
        // cannot make a check pass.
        int policy = -1, inherit = -1, detach = -1;
        struct sched_param param;
        size_t stack = 0;
        pthread_attr_getschedpolicy(&attr, &policy);
        pthread_attr_getschedparam(&attr, &param);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_getdetachstate(&attr, &detach);
        pthread_attr_getinheritsched(&attr, &inherit);
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(param.sched_priority, c.wantPriority);
        EXPECT_EQ(stack, c.wantStack);
        EXPECT_EQ(detach, PTHREAD_CREATE_DETACHED);
        // With inherited scheduling the policy and priority stored in the attributes are not
        // applied at creation: the new thread takes those of its creator. An explicit real-time
        // policy would make thread creation fail for a process without the privilege.
        EXPECT_EQ(inherit, PTHREAD_INHERIT_SCHED);
        pthread_attr_destroy(&attr);
    }
}

// Names itself, reports its kernel thread id, then waits to be released.
struct NamedThread {
    const char* name;
    std::promise<pid_t> tid;
    sem_t release;
};

// The order matters. The name is set before the id is published, so the test cannot read the old
// name, and the thread then stays in semWait because its /proc entry vanishes when it ends.
void* naming_entry(void* arg)
{
    NamedThread* t = static_cast<NamedThread*>(arg);
    setPthreadName(t->name);
    // The directories under /proc/self/task are named by kernel thread ids, which a pthread_t does
    // not give.
    t->tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    semWait(&t->release, VB_WAIT_FOREVER);
    return nullptr;
}

TEST(ThreadNames, VisibleInProc)
{
    struct Case {
        const char* name;
        const char* shown;
    };
    // Linux keeps 15 characters of a thread name. "sips_intercom" has 13 and stays whole;
    // "ipc_dhcpclient_wlan0" has 20 and is cut to "ipc_dhcpclient_". The wrapper has to shorten
    // it, as the system call for a pthread name refuses longer ones.
    const Case cases[] = {{"sips_intercom", "sips_intercom"}, {"ipc_dhcpclient_wlan0", "ipc_dhcpclient_"}};
    // Static: the detached threads may still be leaving semWait when the test ends.
    static NamedThread threads[2];
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        NamedThread& t = threads[i];
        t.name = c.name;
        ASSERT_EQ(semInit(&t.release, 0), 0);
        auto tid = t.tid.get_future();
        ASSERT_EQ(pthreadSpawn(nullptr, 50, 0, naming_entry, 1, &t), 0);
        ASSERT_EQ(tid.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        std::ifstream comm("/proc/self/task/" + std::to_string(tid.get()) + "/comm");
        std::string shown;
        std::getline(comm, shown);
        EXPECT_EQ(shown, c.shown);
        semPost(&t.release);
    }
    EXPECT_EQ(setPthreadName(nullptr), 0);
}

// One wait and the bounds on its result and duration. The mutex test compares want exactly; the
// semaphore test uses it only to tell success from failure.
struct WaitCase {
    const char* what;
    // Milliseconds, or one of the two special values. A count with the top bit set, such as
    // 0x80000000, must count as a deadline already past and not as a wait of 24 days.
    uint32_t timeout;
    long releaseAfterMs; // the other side gives way after this long; -1 never
    int want;
    long minMs, maxMs;
};

// Bounds are generous above: a loaded machine may wake a waiter late, never early.
// An upper bound only tells a wait that returned from one that ran to its deadline
// (or, for ever, hung), so it stays well clear of scheduling delays.
const WaitCase kWaitCases[] = {
    {"try on a held one", VB_WAIT_TRY, -1, EBUSY, 0, 1000},
    {"timed out", 500, -1, ETIMEDOUT, 450, 5000},
    {"negative count expires at once", 0x80000000u, -1, ETIMEDOUT, 0, 1000},
    {"given way before the deadline", 10000, 200, 0, 150, 9000},
    {"for ever", VB_WAIT_FOREVER, 300, 0, 250, 20000},
};

// A second thread holds the mutex while the test thread tries to take it. For each case the holder
// either gives way after releaseAfterMs or keeps the mutex until the waiter has its result.
TEST(MutexTimeouts, WithinBounds)
{
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.what);
        pthread_mutex_t m;
        ASSERT_EQ(pthreadMutexInit(&m), 0);
        std::promise<void> held, waiterDone;
        std::thread holder([&] {
            pthreadMutexLock(&m, VB_WAIT_FOREVER);
            held.set_value();
            auto done = waiterDone.get_future();
            // Both branches wait on the waiter's promise, so a holder never outlasts a waiter that
            // has already returned. With 200 the mutex comes free after about 200 ms; with -1 only
            // after waiterDone is set.
            if (c.releaseAfterMs < 0)
                done.wait();
            else
                done.wait_for(std::chrono::milliseconds(c.releaseAfterMs));
            pthreadMutexUnlock(&m);
        });
        // Without this the test thread could lock first, and the try case would return 0 instead
        // of EBUSY. The holder's delay may start slightly before the clock below, which is why 200
        // ms is paired with a lower bound of 150.
        held.get_future().wait();
        const auto start = Clock::now();
        const int result = pthreadMutexLock(&m, c.timeout);
        const long took = elapsed_ms(start);
        EXPECT_EQ(result, c.want);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        if (result == 0)
            pthreadMutexUnlock(&m);
        // Must come before the join: in the cases with -1 the holder waits for exactly this, and
        // the join would never return.
        waiterDone.set_value();
        holder.join();
        // Also shows that a wait which timed out left the mutex usable.
        EXPECT_EQ(pthreadMutexLock(&m, 500), 0) << "a free mutex is taken at once";
        pthreadMutexUnlock(&m);
        EXPECT_EQ(pthreadMutexDestroy(&m), 0);
    }
}

TEST(SemaphoreTimeouts, WithinBounds)
{
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.what);
        sem_t s;
        ASSERT_EQ(semInit(&s, 0), 0);
        std::thread poster;
        // Without a release the thread object stays empty, and the joinable test below skips it.
        if (c.releaseAfterMs >= 0) {
            poster = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
                semPost(&s);
            });
        }
        const auto start = Clock::now();
        errno = 0;
        const int result = semWait(&s, c.timeout);
        // Saved at once, because later calls may change errno before it is compared.
        const int err = errno;
        const long took = elapsed_ms(start);
        if (c.want == 0) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(result, -1);
            // Failures arrive as -1 plus errno, and a try on an empty semaphore gives EAGAIN where
            // the mutex returns EBUSY.
            EXPECT_EQ(err, c.timeout == VB_WAIT_TRY ? EAGAIN : ETIMEDOUT);
        }
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        // The poster holds a reference to s, so it must be finished before the semaphore is
        // destroyed and leaves scope.
        if (poster.joinable())
            poster.join();
        EXPECT_EQ(semDestroy(&s), 0);
    }
}

class MessageQueue : public ::testing::Test {
protected:
    static constexpr long kMsgSize = 1852;
    void SetUp() override
    {
        // The process id keeps parallel runs apart. The unlink clears a queue left by an earlier
        // run with the same id, on which O_EXCL would fail.
        name_ = "/vbthreads-test-" + std::to_string(getpid());
        mqUnlink(name_.c_str());
        struct mq_attr attr = {};
        // Ten records is also Linux's default ceiling for unprivileged processes, and
        // SendOnAFullQueueTimesOut relies on exactly this number to fill the queue.
        attr.mq_maxmsg = 10;
        attr.mq_msgsize = kMsgSize;
        mq_ = mqOpen(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
        ASSERT_NE(mq_, static_cast<mqd_t>(-1)) << strerror(errno);
    }
    void TearDown() override
    {
        mqClose(mq_);
        mqUnlink(name_.c_str());
    }
    std::string name_;
    mqd_t mq_ = static_cast<mqd_t>(-1);
};

TEST_F(MessageQueue, RecordsGoThroughInOrder)
{
    std::vector<char> msg(kMsgSize), got(kMsgSize);
    for (int i = 0; i < 3; ++i) {
        // The first byte marks the record: 'a', 'b', 'c'. All are sent with priority 0, and POSIX
        // queues keep sending order only within one priority.
        msg[0] = static_cast<char>('a' + i);
        ASSERT_EQ(mqSend(mq_, msg.data(), msg.size(), 2000, 0), 0);
    }
    struct mq_attr attr;
    ASSERT_EQ(mqGetAttr(mq_, &attr), 0);
    EXPECT_EQ(attr.mq_curmsgs, 3);
    for (int i = 0; i < 3; ++i) {
        unsigned prio = 99;
        ASSERT_EQ(mqReceive(mq_, got.data(), got.size(), 10000, &prio), kMsgSize);
        EXPECT_EQ(got[0], 'a' + i);
        EXPECT_EQ(prio, 0u);
    }
    std::vector<char> small(16);
    ASSERT_EQ(mqSend(mq_, msg.data(), msg.size(), VB_WAIT_FOREVER, 0), 0);
    errno = 0;
    // POSIX wants a buffer of at least mq_msgsize, here 1852 bytes, whatever the record's length.
    // 16 bytes therefore fail at once with EMSGSIZE instead of cutting the record.
    EXPECT_EQ(mqReceive(mq_, small.data(), small.size(), 1000, nullptr), -1) << "buffer below the record size";
    EXPECT_EQ(errno, EMSGSIZE);
}

TEST_F(MessageQueue, SendOnAFullQueueTimesOut)
{
    std::vector<char> msg(kMsgSize);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(mqSend(mq_, msg.data(), msg.size(), VB_WAIT_TRY, 0), 0);
    const auto start = Clock::now();
    // The ten sends above filled the queue without waiting, so this eleventh has to wait out its
    // 300 ms. The check below allows 50 ms less.
    EXPECT_EQ(mqSend(mq_, msg.data(), msg.size(), 300, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(elapsed_ms(start), 250);
}

TEST_F(MessageQueue, ReceiveOnAnEmptyQueueWaitsItsFullTimeout)
{
    std::vector<char> got(kMsgSize);
    errno = 0;
    // A receive that runs out of time returns 0, not -1, so errno is what names the timeout. A try
    // on an empty queue reports ETIMEDOUT as well.
    EXPECT_EQ(mqReceive(mq_, got.data(), got.size(), VB_WAIT_TRY, nullptr), 0);
    EXPECT_EQ(errno, ETIMEDOUT);

    // Ten seconds: the deadline is computed without overflow.
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(mqReceive(mq_, got.data(), got.size(), 10000, nullptr), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 9900);
    EXPECT_LE(took, 15000);
}

} // namespace

namespace {

// A wrapper thread that counts until told to leave; it may also run its loop
// inside pthreadCancelableEntry.
struct Counter {
    std::atomic<long> count{0};
    std::atomic<bool> leave{false};
    bool cancelable = false;
    pthread_t tid{};
};

void* count_loop(intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    // Only the first word is used. The other nine are there because pthreadCancelableEntry takes
    // an entry of ten words.
    Counter* c = reinterpret_cast<Counter*>(arg);
    while (!c->leave) {
        ++c->count;
        // A cancel acts at pthread_testcancel only: ThreadSanitizer misses the
        // locks of an unwinding that starts inside its usleep interceptor.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        usleep(200);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        pthread_testcancel();
    }
    return nullptr;
}

void* counting_entry(void* arg)
{
    Counter* c = static_cast<Counter*>(arg);
    // Read once as the thread starts, so a test must set cancelable before calling start.
    if (c->cancelable)
        pthreadCancelableEntry(count_loop, reinterpret_cast<intptr_t>(c), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    else
        count_loop(reinterpret_cast<intptr_t>(c), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return nullptr;
}

// Polls about once a millisecond for up to 20 seconds. The condition is tried before the clock, so
// one that already holds returns true at once.
bool wait_for(const std::function<bool()>& done)
{
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        usleep(1000);
    }
    return true;
}

// Advances by more than a few steps within the wait.
bool advances(const Counter& c)
{
    // Needs at least six further steps: from 100 the count must reach 106. A single step already
    // under way when the thread is stopped is not enough to pass.
    const long from = c.count;
    return wait_for([&] { return c.count > from + 5; });
}

// Makes no step for 50 ms within the wait: a stop the thread did not take
// within suspend's own wait (a loaded or sanitized run) stays pending and comes later.
bool settles(const Counter& c)
{
    return wait_for([&] {
        // Taken anew on every try, so a late stop only delays the answer. In 50 ms a running
        // thread, sleeping 200 microseconds a step, would normally move many times.
        const long from = c.count;
        usleep(50000);
        return c.count == from;
    });
}

bool has_ended(pthread_t tid)
{
    // The threads are detached and cannot be joined, so their end is seen by asking the wrapper
    // until it no longer knows them.
    return wait_for([&] { return pthreadIsAlive(tid) == -1; });
}

// Returns only once the counter moves, so the loop is running before a test suspends, cancels or
// signals it. A failed ASSERT leaves just this helper, not the calling test.
void start(Counter& c)
{
    ASSERT_EQ(pthreadSpawn(&c.tid, 50, 0, counting_entry, 1, &c), 0);
    ASSERT_TRUE(advances(c));
}

TEST(ThreadControl, SuspendedThreadStopsAloneUntilResumed)
{
    // Static: the detached threads may still be leaving their loop when the test ends.
    static Counter stopped, running;
    start(stopped);
    start(running);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        ASSERT_EQ(pthreadSuspend(stopped.tid), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "the specified thread is alive\n");
        // Suspends do not add up: the single resume further down has to set the thread going
        // again.
        EXPECT_EQ(pthreadSuspend(stopped.tid), 0) << "a second suspend changes nothing";
        ASSERT_TRUE(settles(stopped)) << "the suspended thread stops";
        // Read only after settles, since a step still in progress when suspend returned would
        // otherwise look like a broken stop.
        const long frozen = stopped.count;
        EXPECT_TRUE(advances(running)) << "the other threads run on";
        usleep(100000);
        EXPECT_EQ(stopped.count, frozen) << "the suspended thread made no step";
        EXPECT_EQ(pthreadIsAlive(stopped.tid), 0);
        ASSERT_EQ(pthreadResume(stopped.tid), 0);
        EXPECT_TRUE(advances(stopped));
    }
    EXPECT_EQ(pthreadResume(running.tid), 0) << "resuming a running thread changes nothing";
    EXPECT_TRUE(advances(running));
    stopped.leave = running.leave = true;
    EXPECT_TRUE(has_ended(stopped.tid));
    EXPECT_TRUE(has_ended(running.tid));
}

// The id of a detached thread that has ended must not be passed to the pthread calls any more, so
// the wrappers have to recognise it themselves. Suspend and resume answer -1, cancel an error
// number.
TEST(ThreadControl, EndedThreadsAreNeverSignalled)
{
    static Counter ended;
    start(ended);
    ended.leave = true;
    ASSERT_TRUE(has_ended(ended.tid));
    testing::internal::CaptureStdout();
    EXPECT_EQ(pthreadSuspend(ended.tid), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the specified thread did not exists or already quit\n");
    EXPECT_EQ(pthreadResume(ended.tid), -1);
    EXPECT_EQ(pthreadCancel(ended.tid), ESRCH);

    EXPECT_EQ(pthreadIsAlive(pthreadSelf()), 0) << "the caller is alive";
    std::thread other([] { usleep(1000); });
    EXPECT_EQ(pthreadIsAlive(other.native_handle()), -1) << "only the wrappers' threads are known";
    other.join();
}

TEST(ThreadControl, CancelEndsASuspendedThreadOnceResumed)
{
    static Counter c;
    start(c);
    ASSERT_EQ(pthreadCancel(c.tid), 0);
    ASSERT_TRUE(has_ended(c.tid));

    static Counter held;
    start(held);
    ASSERT_EQ(pthreadSuspend(held.tid), 0);
    ASSERT_EQ(pthreadCancel(held.tid), 0);
    // Gives a cancel that wrongly got through time to end the thread before the check. After the
    // resume the pending cancel acts at the loop's pthread_testcancel.
    usleep(100000);
    EXPECT_EQ(pthreadIsAlive(held.tid), 0) << "a suspended thread stays suspended";
    ASSERT_EQ(pthreadResume(held.tid), 0);
    EXPECT_TRUE(has_ended(held.tid));
}

TEST(ThreadControl, SigusrTwoEndsOnlyACancelableEntry)
{
    static Counter cancelable, plain;
    cancelable.cancelable = true;
    start(cancelable);
    start(plain);
    EXPECT_EQ(pthreadCancelableEntry(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), EINVAL);

    // The text is printed by the ending thread, so the capture starts before the signal and is
    // read only after has_ended.
    testing::internal::CaptureStdout();
    ASSERT_EQ(pthread_kill(cancelable.tid, SIGUSR2), 0);
    EXPECT_TRUE(has_ended(cancelable.tid));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " kill by cancel!\n");

    // By default SIGUSR2 ends the whole process, so a plain thread that still counts shows that
    // the signal was caught and then left without effect.
    ASSERT_EQ(pthread_kill(plain.tid, SIGUSR2), 0);
    EXPECT_TRUE(advances(plain)) << "a thread outside the entry ignores the signal";
    plain.leave = true;
    EXPECT_TRUE(has_ended(plain.tid));
}

} // namespace
