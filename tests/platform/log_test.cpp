// Where a log line goes: to the system log's socket, and to stderr as one
// line when stderr is a terminal or no system log takes the line. Here the
// system log is a datagram socket of the test's own, and stderr a pipe or a
// pseudo terminal put in place of the process's fd 2.
#include "platform/Log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything readable now from a non-blocking descriptor.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
}

class LogRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/velto-log-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/log";
        m_savedStderr = ::dup(STDERR_FILENO);
    }
    void TearDown() override {
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        platform::setSystemLogSocket("/dev/log");
        stopSystemLog();
        for (int fd : {m_stderrReader, m_stderrWriter})
            if (fd >= 0) ::close(fd);
        ::rmdir(m_dir.c_str());
    }

    void startSystemLog() {
        m_syslog = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, m_path.c_str());
        ASSERT_EQ(::bind(m_syslog, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        platform::setSystemLogSocket(m_path);
    }
    void stopSystemLog() {
        if (m_syslog < 0) return;
        ::close(m_syslog);
        ::unlink(m_path.c_str());
        m_syslog = -1;
    }
    // fd 2 becomes a pipe, or the far side of a pseudo terminal.
    void stderrTo(bool terminal) {
        if (terminal) {
            m_stderrReader = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(m_stderrReader, 0);
            ASSERT_EQ(::grantpt(m_stderrReader), 0);
            ASSERT_EQ(::unlockpt(m_stderrReader), 0);
            m_stderrWriter = ::open(::ptsname(m_stderrReader), O_RDWR | O_NOCTTY);
        } else {
            int p[2];
            ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
            m_stderrReader = p[0];
            m_stderrWriter = p[1];
        }
        ASSERT_GE(m_stderrWriter, 0);
        ASSERT_EQ(::dup2(m_stderrWriter, STDERR_FILENO), STDERR_FILENO);
    }

    std::string m_dir, m_path;
    int m_syslog = -1, m_savedStderr = -1, m_stderrReader = -1, m_stderrWriter = -1;
};

TEST_F(LogRoutes, StderrGetsTheLineWhenItIsATerminalOrTheSystemLogIsAway) {
    const struct {
        bool systemLog, terminal;
        bool inSystemLog, onStderr;
    } cases[] = {
        {true, false, true, false},
        {true, true, true, true},
        {false, false, false, true},
        {false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.systemLog ? "system log" : "no system log") + ", stderr a " +
                     (c.terminal ? "terminal" : "pipe"));
        if (c.systemLog) startSystemLog();
        else platform::setSystemLogSocket(m_path);  // nothing listens there
        stderrTo(c.terminal);
        testsupport::LogCapture capture;
        platform::log("channel %d: frame of %d bytes\nskipped", 3, 4096);

        const std::string datagram = m_syslog >= 0 ? drain(m_syslog) : std::string();
        const std::string err = drain(m_stderrReader);
        if (c.inSystemLog) {
            // Facility user, priority debug, the program's name and pid, the text as it is.
            EXPECT_EQ(datagram.rfind("<15>", 0), 0u) << datagram;
            EXPECT_NE(datagram.find(std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) +
                                    "]: channel 3: frame of 4096 bytes\nskipped"),
                      std::string::npos)
                << datagram;
        } else {
            EXPECT_EQ(datagram, "");
        }
        // One line, the same text; a terminal ends it with a carriage return too.
        const std::string line = "channel 3: frame of 4096 bytes skipped";
        if (c.onStderr)
            EXPECT_TRUE(err == line + "\n" || err == line + "\r\n") << err;
        else
            EXPECT_EQ(err, "");
        EXPECT_TRUE(capture.hasLine("channel 3: frame of 4096 bytes\nskipped"));

        stopSystemLog();
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_stderrReader);
        ::close(m_stderrWriter);
        m_stderrReader = m_stderrWriter = -1;
    }
}

TEST_F(LogRoutes, AStderrWhoseReaderHasGoneTakesNoLineAndRaisesNoSignal) {
    platform::setSystemLogSocket(m_path);  // nothing listens there: every line is for stderr
    stderrTo(false);
    ::close(m_stderrReader);
    m_stderrReader = -1;
    testsupport::LogCapture capture;
    // A write would raise SIGPIPE here, which ends this test program.
    platform::log("nobody reads this");
    EXPECT_TRUE(capture.hasLine("nobody reads this"));
}

TEST(LogLine, ALineCutAtItsBoundEndsOnAWholeLetter) {
    // The line holds 2047 bytes; a letter that does not fit whole goes.
    const struct {
        size_t pad;
        const char* letter;
        bool kept;
    } cases[] = {
        {2045, "\xc3\xa9", true},  {2046, "\xc3\xa9", false},
        {2044, "\xe2\x82\xac", true}, {2045, "\xe2\x82\xac", false}, {2046, "\xe2\x82\xac", false},
        {2043, "\xf0\x9d\x84\x9e", true}, {2044, "\xf0\x9d\x84\x9e", false},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture;
        const std::string pad(c.pad, 'a');
        platform::log("%s%s and more", pad.c_str(), c.letter);
        const std::vector<std::string> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.kept ? pad + c.letter : pad) << c.pad << " + " << std::strlen(c.letter);
    }
}

TEST_F(LogRoutes, ADaemonThatRestartsGetsTheNextLine) {
    startSystemLog();
    stderrTo(false);
    platform::log("before");
    EXPECT_NE(drain(m_syslog).find("before"), std::string::npos);
    stopSystemLog();
    startSystemLog();  // the same path, a new socket
    platform::log("after");
    EXPECT_NE(drain(m_syslog).find("after"), std::string::npos);
    EXPECT_EQ(drain(m_stderrReader), "");
}

}  // namespace
