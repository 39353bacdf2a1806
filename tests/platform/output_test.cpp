// Standard output as the program uses it: printed text goes out through a
// writer of its own, so a pipe that nobody reads neither holds the caller
// nor ends the program; closed standard streams are put on /dev/null.
#include "platform/Output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// fd 1 becomes the write end of a pipe (blocking, as a terminal program's
// pipe is) until the end of the test. Nothing may fail in between: gtest
// writes its failures to standard output.
class PrintedInto : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::waitPrinted(30000));  // nothing of an earlier test is still on its way
        std::fflush(stdout);
        ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        m_saved = ::dup(STDOUT_FILENO);
        ASSERT_GE(m_saved, 0);
        ASSERT_EQ(::dup2(m_pipe[1], STDOUT_FILENO), STDOUT_FILENO);
    }
    void TearDown() override { restore(); }
    void restore() {
        if (m_saved < 0) return;
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        for (int& fd : m_pipe)
            if (fd >= 0) ::close(fd), fd = -1;
    }
    // Everything the pipe holds now.
    std::string drain() {
        (void)::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(m_pipe[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        return out;
    }

    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
};

}  // namespace

TEST_F(PrintedInto, APipeThatNobodyReadsHoldsNoCallerAndKeepsItsBound) {
    // The pipe takes 64 KiB; the writer then waits in its write, and what
    // comes after waits for it up to the bound, beyond which it is dropped.
    const std::string block(1024, 'b');
    const uint64_t droppedBefore = platform::printsDropped();
    platform::print("first\n");
    size_t handed = 0;
    while (handed < 1000 && platform::printsDropped() == droppedBefore) {
        platform::print(block);
        ++handed;
    }
    const uint64_t dropped = platform::printsDropped() - droppedBefore;
    // Read: the writer goes on until all it kept is out.
    std::string out;
    bool idle = false;
    for (int i = 0; i < 3000 && !idle; ++i) {
        idle = platform::waitPrinted(10);
        out += drain();
    }
    out += drain();
    restore();

    ASSERT_TRUE(idle);
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(out.rfind("first\n", 0), 0u);
    // Every block kept came out whole; what waited was held up to the bound.
    const size_t kept = out.size() - 6;
    EXPECT_EQ(kept, (handed - 1) * block.size());
    EXPECT_GE(kept, platform::kPrintBacklog - block.size());
    EXPECT_LE(kept, 65536 + platform::kPrintBacklog);
}

TEST_F(PrintedInto, APipeWhoseReaderHasGoneEndsNothing) {
    ::close(m_pipe[0]);
    m_pipe[0] = -1;
    const uint64_t droppedBefore = platform::printsDropped();
    // Written, it raises SIGPIPE, which ends this test program unless the
    // writer keeps it from doing so.
    platform::print("nobody reads this\n");
    const bool idle = platform::waitPrinted(30000);
    const uint64_t dropped = platform::printsDropped() - droppedBefore;
    restore();
    EXPECT_TRUE(idle);
    EXPECT_EQ(dropped, 1u);
}

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullBeforeAnythingTakesTheirNumbers) {
    struct Case {
        const char* what;
        bool closeIn, closeOut, closeErr;
    } cases[] = {
        {"stdout and stderr closed", false, true, true},
        {"all three closed", true, true, true},
        {"stdout closed alone", false, true, false},
    };
    for (const Case& c : cases) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here on: this process has threads.
            if (c.closeIn) ::close(STDIN_FILENO);
            if (c.closeOut) ::close(STDOUT_FILENO);
            if (c.closeErr) ::close(STDERR_FILENO);
            platform::protectStandardStreams();
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int bad = s <= STDERR_FILENO ? 1 : 0;  // a socket took a standard stream's number
            const char* const links[] = {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"};
            const bool closed[] = {c.closeIn, c.closeOut, c.closeErr};
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
                char target[PATH_MAX];
                const ssize_t n = ::readlink(links[fd], target, sizeof target);
                if (closed[fd] && (n != 9 || std::memcmp(target, "/dev/null", 9) != 0)) bad |= 2;
            }
            ::_exit(bad);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << c.what << ": a socket took a standard stream's number";
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << c.what << ": a closed stream is not on /dev/null";
    }
}
