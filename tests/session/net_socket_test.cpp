// The socket helper on loopback: the owning descriptor closes once, whoever
// ends up holding it; sockets come with their options; a connect tells its
// outcome without running out its wait.
#include "session/net_socket.h"

#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int rawSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP socket bound to a free loopback port, listening or not.
net::Fd boundTcp(bool listening, uint16_t& port) {
    net::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (!s || bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && listen(s.get(), 4) != 0))
        return net::Fd();
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

TEST(NetFd, ClosesItsDescriptorExactlyOnce) {
    struct Case {
        const char* what;
        std::function<void(net::Fd&)> handOn;  // may move the descriptor away (and close it there)
    } cases[] = {
        {"kept to the end", [](net::Fd&) {}},
        {"reset", [](net::Fd& a) { a.reset(); }},
        {"moved into another", [](net::Fd& a) { net::Fd b(std::move(a)); }},
        {"moved twice", [](net::Fd& a) {
             net::Fd b(std::move(a));
             net::Fd c;
             c = std::move(b);
         }},
        {"moved over one that holds another", [](net::Fd& a) {
             net::Fd b(rawSocket());
             const int old = b.get();
             b = std::move(a);
             EXPECT_FALSE(isOpen(old));
         }},
    };
    for (const Case& c : cases) {
        int n = -1, reused = -1;
        {
            net::Fd a(rawSocket());
            n = a.get();
            ASSERT_GE(n, 0);
            c.handOn(a);
            // Once closed, the next descriptor gets its number again: a second
            // close by the moved-from owner would take that one with it.
            if (!isOpen(n)) reused = rawSocket();
        }
        if (reused >= 0) {
            EXPECT_EQ(reused, n) << c.what;
            EXPECT_TRUE(isOpen(reused)) << c.what << ": closed twice";
            ::close(reused);
        } else {
            EXPECT_FALSE(isOpen(n)) << c.what << ": never closed";
        }
    }

    // Released: the caller keeps it.
    int kept = -1;
    {
        net::Fd a(rawSocket());
        kept = a.release();
        EXPECT_FALSE(a);
    }
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(NetSocket, OpensNonBlockingWithItsOptionsOrNotAtAll) {
    const net::Fd s = net::open(SOCK_STREAM, 0, {{IPPROTO_TCP, TCP_NODELAY, 1}, {SOL_SOCKET, SO_KEEPALIVE, 1}});
    ASSERT_TRUE(s);
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(getsockopt(s.get(), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(fcntl(s.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(s.get(), F_GETFD) & FD_CLOEXEC);

    // An option the system refuses: no socket, and none left open.
    const int next = rawSocket();
    ::close(next);
    EXPECT_FALSE(net::open(SOCK_STREAM, 0, {{IPPROTO_TCP, TCP_NODELAY, 1}, {SOL_SOCKET, -1, 1}}));
    const int after = rawSocket();
    EXPECT_EQ(after, next);
    ::close(after);
}

TEST(NetSocket, ConnectTellsSuccessOrRefusalAtOnce) {
    uint16_t openPort = 0, shutPort = 0;
    const net::Fd listening = boundTcp(true, openPort);
    const net::Fd notListening = boundTcp(false, shutPort);  // held, so the port stays unused
    ASSERT_TRUE(listening);
    ASSERT_TRUE(notListening);
    struct Case {
        const char* what;
        uint16_t port;
        bool refused;
    } cases[] = {{"listening", openPort, false}, {"nobody listening", shutPort, true}};
    for (const Case& c : cases) {
        const net::Fd s = net::open(SOCK_STREAM, 0, {{IPPROTO_TCP, TCP_NODELAY, 1}});
        ASSERT_TRUE(s);
        // Its wait (10 min) lies far beyond what the test waits for the
        // answer: a connect that ran its wait out instead of answering when
        // the socket did would not be back by then, and is cancelled.
        net::Connecting got{net::Connecting::TimedOut};
        platform::WorkerThread connecting(
            [&] { got = net::connect(s.get(), htonl(INADDR_LOOPBACK), c.port, 600'000, true); });
        connecting.start();
        const bool answered = connecting.waitFinishedFor(30'000);
        if (!answered) connecting.cancel();
        ASSERT_TRUE(answered) << c.what;
        if (c.refused) {
            EXPECT_TRUE(got.result == net::Connecting::PeerError || got.result == net::Connecting::NotStarted)
                << c.what << ": " << got.result;
            EXPECT_EQ(got.error, ECONNREFUSED) << c.what;
        } else {
            EXPECT_EQ(got.result, net::Connecting::Connected) << c.what;
            EXPECT_EQ(got.error, 0) << c.what;
        }
    }
}
