// Output redirection onto a real pseudo-terminal, back again, and every failure path.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "capture_stdout.h"
#include "syskit/redirection.h"

namespace {

// dup2 fails for this target descriptor while it is set.
std::atomic<int> g_failDup2Onto{-1};

} // namespace

// Takes the place of the system's dup2 in this program, so a test can make it fail.
extern "C" int dup2(int oldfd, int newfd)
{
    // The initial -1 is not a usable descriptor, so real targets go through until a test sets one.
    if (newfd == g_failDup2Onto.load()) {
        errno = EBUSY;
        return -1;
    }
    // Goes straight to the system call, since calling dup2 here would enter this same function
    // again. syscall sets errno on failure, as callers of dup2 expect.
    return static_cast<int>(syscall(SYS_dup2, oldfd, newfd));
}

namespace {

// Device and inode number together identify the file behind a descriptor. They reveal a
// redirection that the descriptor number hides, because 1 and 2 keep their numbers.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

FileId id_of_fd(int fd)
{
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return {st.st_dev, st.st_ino};
}

// Asking for the descriptor flags changes nothing and fails once the descriptor is closed.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// The code under test opens the slave side by its name, as it would a real terminal, and the test
// reads what arrives from the master side. The descriptor pair is kept in the fixture so that
// TearDown can undo a redirection after a failed assertion.
class Redirection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Standard error is restored by hand: cancelling points it at the saved stdout.
        savedStderr_ = dup(STDERR_FILENO);
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // The slave can be opened only after the master has been granted and unlocked, so the
        // order of these calls matters.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
        slaveName_ = ptsname(master_);
        // Keep the slave open and raw, so the text arrives unchanged.
        slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        struct termios tio;
        tcgetattr(slave_, &tio);
        // In the default mode the terminal turns each line feed into carriage return and line
        // feed, and the searches for text ending in a line feed would then fail.
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    void TearDown() override
    {
        // Comes first because both the cancel and the restoring of standard error below need a
        // working dup2.
        g_failDup2Onto = -1;
        // A value of -1 in both means nothing is redirected, and cancelling would then only print
        // an error.
        if (fdOutput_ >= 0 || fdStdout_ >= 0)
            rdirection_output_cancle(&fdOutput_, &fdStdout_);
        // Whatever is still held for standard error has to leave before descriptor 2 points
        // elsewhere.
        fflush(stderr);
        dup2(savedStderr_, STDERR_FILENO);
        close(savedStderr_);
        close(slave_);
        close(master_);
    }

    // What arrived on the terminal until it stays quiet for 200 ms.
    std::string read_terminal()
    {
        std::string got;
        struct pollfd p = {master_, POLLIN, 0};
        char buf[512];
        // Each round waits afresh, so output arriving in pieces is collected. A timeout makes poll
        // return 0 and ends the loop normally, which means that expecting no output costs the full
        // 200 ms.
        while (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    int savedStderr_ = -1;
    std::string slaveName_;
    int fdOutput_ = -1;
    int fdStdout_ = -1;
};

TEST_F(Redirection, OutputGoesToTheTerminalAndComesBack)
{
    CaptureStdout before;
    // Taken while the capture is active, so this identifies the capture's target and not the
    // stdout the program was started with.
    const FileId original = id_of_fd(STDOUT_FILENO);
    ASSERT_EQ(redirection_output(slaveName_.c_str(), &fdOutput_, &fdStdout_), 0);
    EXPECT_GE(fdOutput_, 0);
    EXPECT_GE(fdStdout_, 0);
    ASSERT_NE(sys_output_dev(nullptr), nullptr);
    EXPECT_EQ(std::string(sys_output_dev(nullptr)), slaveName_);

    printf("to the terminal\n");
    // stdout may hold the text in its buffer, and only the flush sends it to descriptor 1 while
    // that is the terminal.
    fflush(stdout);
    fprintf(stderr, "errors too\n");
    const std::string shown = read_terminal();
    EXPECT_NE(shown.find("to the terminal\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("errors too\n"), std::string::npos) << shown;

    // A second redirection is refused and output stays on the terminal.
    int otherOut = -1;
    // The first call is refused because both variables are in use, the second because the saved
    // stdout alone is. A redirection needs both at -1.
    EXPECT_EQ(redirection_output("/dev/null", &fdOutput_, &fdStdout_), -1);
    EXPECT_EQ(redirection_output("/dev/null", &otherOut, &fdStdout_), -1);
    EXPECT_EQ(otherOut, -1);
    fflush(stdout);
    // The refusal is reported through stdout, which is still the terminal, so the message appears
    // there and not in the capture.
    EXPECT_NE(read_terminal().find("redirection_output> param err , *fd_output = "), std::string::npos);

    ASSERT_EQ(rdirection_output_cancle(&fdOutput_, &fdStdout_), 0);
    EXPECT_EQ(fdOutput_, -1);
    EXPECT_EQ(fdStdout_, -1);
    EXPECT_EQ(sys_output_dev(nullptr), nullptr);
    EXPECT_TRUE(id_of_fd(STDOUT_FILENO) == original);
    // Cancelling sends both descriptors to the saved stdout, so standard error ends at the
    // original stdout and not at its own former target.
    EXPECT_TRUE(id_of_fd(STDERR_FILENO) == original);
    printf("back home\n");
    EXPECT_EQ(read_terminal(), "");
    const std::string home = before.text();
    EXPECT_NE(home.find("back home\n"), std::string::npos);
    EXPECT_EQ(home.find("to the terminal"), std::string::npos);
}

struct RefusedCase {
    const char* what;
    std::string device;
    const char* message; // printed on the unchanged stdout, "" for none
};

TEST_F(Redirection, RefusedRedirectionsChangeNothing)
{
    // The last two rows cover the length limit: "/dev/" with 123 more characters makes 128, one
    // above the 127 that can be recorded, and the row before it lies far beyond.
    const RefusedCase cases[] = {
        {"device that cannot be opened", "/nonexistent/tty", ""},
        {"name too long to record", "/dev/" + std::string(200, 'x'), "device name longer than 127"},
        {"name of exactly 128 characters", "/dev/" + std::string(123, 'y'), "device name longer than 127"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStdout out;
        const FileId original = id_of_fd(STDOUT_FILENO);
        EXPECT_EQ(redirection_output(c.device.c_str(), &fdOutput_, &fdStdout_), -1);
        EXPECT_EQ(fdOutput_, -1);
        EXPECT_EQ(fdStdout_, -1);
        EXPECT_TRUE(id_of_fd(STDOUT_FILENO) == original);
        EXPECT_EQ(sys_output_dev(nullptr), nullptr);
        const std::string text = out.text();
        if (*c.message)
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
    CaptureStdout out;
    EXPECT_EQ(redirection_output(nullptr, &fdOutput_, &fdStdout_), -1);
    // Both descriptors are -1 after the refusals, so there is nothing to cancel and the call
    // fails. The next one passes a null pointer instead.
    EXPECT_EQ(rdirection_output_cancle(&fdOutput_, &fdStdout_), -1);
    EXPECT_EQ(rdirection_output_cancle(nullptr, &fdStdout_), -1);
    const std::string text = out.text();
    EXPECT_NE(text.find("redirection_output> param err , device_name = "), std::string::npos);
    EXPECT_NE(text.find("rdirection_output_cancle> param err , *fd_output = -1, *fd_stdout = -1"), std::string::npos);
}

TEST_F(Redirection, FailedDuplicationLeavesOutputWhereItWas)
{
    // Either duplication can fail. When just one of the two has succeeded it must be undone, so
    // both descriptors are compared with their originals in each round.
    for (int failing : {STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(failing == STDOUT_FILENO ? "stdout" : "stderr");
        CaptureStdout out;
        const FileId originalOut = id_of_fd(STDOUT_FILENO);
        const FileId originalErr = id_of_fd(STDERR_FILENO);
        g_failDup2Onto = failing;
        EXPECT_EQ(redirection_output(slaveName_.c_str(), &fdOutput_, &fdStdout_), -1);
        // Cleared straight after the call, because the replacement serves every dup2 call this
        // program makes to that descriptor, not just those of the code under test.
        g_failDup2Onto = -1;
        EXPECT_EQ(fdOutput_, -1);
        EXPECT_EQ(fdStdout_, -1);
        EXPECT_TRUE(id_of_fd(STDOUT_FILENO) == originalOut);
        EXPECT_TRUE(id_of_fd(STDERR_FILENO) == originalErr);
        EXPECT_EQ(sys_output_dev(nullptr), nullptr);
        const std::string text = out.text();
        EXPECT_NE(text.find(failing == STDOUT_FILENO ? "err in dup STDOUT." : "err in dup STDERR."), std::string::npos)
            << text;
        EXPECT_EQ(read_terminal(), "");
    }
}

TEST_F(Redirection, FailedCancelKeepsTheRedirection)
{
    ASSERT_EQ(redirection_output(slaveName_.c_str(), &fdOutput_, &fdStdout_), 0);
    // Copies of the numbers, so the checks below can tell whether the failed cancel changed the
    // variables or closed what they refer to.
    const int output = fdOutput_, saved = fdStdout_;
    g_failDup2Onto = STDOUT_FILENO;
    EXPECT_EQ(rdirection_output_cancle(&fdOutput_, &fdStdout_), -1);
    g_failDup2Onto = -1;
    EXPECT_EQ(fdOutput_, output);
    EXPECT_EQ(fdStdout_, saved);
    EXPECT_TRUE(is_open(output));
    EXPECT_TRUE(is_open(saved));
    fflush(stdout);
    // Output was never switched back, so the error message itself arrives on the terminal.
    EXPECT_NE(read_terminal().find("err in cancle redirection STDOUT."), std::string::npos);
    // The retry succeeds because the failed attempt kept both descriptors open and their numbers
    // in place.
    EXPECT_EQ(rdirection_output_cancle(&fdOutput_, &fdStdout_), 0);
    EXPECT_FALSE(is_open(output));
}

// A name passed in is recorded and returned, while null only asks for the current one. The longest
// name that fits has 127 characters; one of 128 gives null instead of a shortened name.
TEST(SysOutputDev, NameIsRecordedOnlyWhenItFits)
{
    CaptureStdout out;
    EXPECT_STREQ(sys_output_dev("/dev/ttyS0"), "/dev/ttyS0");
    EXPECT_NE(out.text().find("sys output dev set (/dev/ttyS0)\n"), std::string::npos);
    EXPECT_STREQ(sys_output_dev(nullptr), "/dev/ttyS0");
    EXPECT_EQ(sys_output_dev(std::string(128, 'a').c_str()), nullptr);
    EXPECT_STREQ(sys_output_dev(std::string(127, 'b').c_str()), std::string(127, 'b').c_str());
    EXPECT_EQ(sys_output_dev(""), nullptr);
}

} // namespace
