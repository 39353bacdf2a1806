// The receive thread on a real socket pair: reply and event blocks, units the
// buffers cannot hold, and RTCP time, fed byte by byte as a recorder would.
#include "live/Main_Dialog.h"
#include "platform/Time.h"
#include "protocol/wire.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Worker threads only: no event may run meanwhile.
const auto waitUntil = [](auto pred, int timeoutMs = 5000) { return testsupport::pollUntil(pred, timeoutMs); };

Bytes reply(const std::string& extraHeader, const Bytes& body) {
    std::string h = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n" + extraHeader + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Bytes r(h.begin(), h.end());
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

Bytes block(const char magic[4], int code, int length) {
    Bytes b(size_t(length), 0);
    std::copy(magic, magic + 4, b.begin());
    wire::wr32le(&b[4], uint32_t(length));
    b[8] = uint8_t(code);
    return b;
}

Bytes senderReport(uint32_t ntpSecs) {
    Bytes f(4 + 28, 0);
    f[0] = '$';
    f[1] = 1;
    f[3] = 28;
    f[4] = 0x80;
    f[5] = 200;
    wire::wr32be(&f[12], ntpSecs);
    return f;
}

struct RecvLoop : ::testing::Test {
    Main_Dialog d;
    int sv[2] = {-1, -1};
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        d.m_loginParam[0].max_channel = 1;
        d.m_socks[0] = sv[0];
        d.m_last_command[0] = RTSP_GET_PARAMETER;
        d.m_keepalive[0].hdd_space = 77;
        d.startTcpRecvThread();
    }
    void TearDown() override {
        d.stopTcpRecvThread();
        d.m_socks[0] = -1;
        close(sv[0]);
        close(sv[1]);
    }
    void send(const Bytes& b) { ASSERT_EQ(::send(sv[1], b.data(), b.size(), 0), ssize_t(b.size())); }
    uint16_t motion() { return std::atomic_ref<uint16_t>(d.m_pe[0].motion).load(); }
};

}  // namespace

TEST_F(RecvLoop, BlocksAndTimeArriveThroughUnitsThatAreDropped) {
    // A keep-alive reply of length 32 keeps hdd_space.
    Bytes ka = block("YBXC", REPLY_KEEPALIVE, 32);
    wire::wr32le(&ka[20], 1234);
    send(reply("", ka));

    // A header too long to hold is dropped with its body; what follows is read.
    Bytes ev = block("YBXV", 0, 140);
    ev[136] = 0x05;
    send(reply("X-Pad: " + std::string(1200, 'p') + "\r\n", ev));

    // An event block whose body comes in two pieces is taken once whole.
    ev[136] = 0x0A;
    Bytes r = reply("", ev);
    send(Bytes(r.begin(), r.begin() + 60));
    platform::pauseMs(20);
    EXPECT_EQ(motion(), 0) << "nothing of a reply is used before its body is complete";
    send(Bytes(r.begin() + 60, r.end()));
    ASSERT_TRUE(waitUntil([&] { return motion() == 0x0A; }, 10000));

    send(senderReport(3913056000u));
    ASSERT_TRUE(waitUntil([&] { return d.recorderTime(0) == 1704067200; }, 10000));
    EXPECT_EQ(d.m_last_errno.load(), 0);

    // A body declared beyond what the buffer holds can never be read: the
    // stream after it cannot be followed, and the session ends with a text.
    std::string h = "RTSP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n";
    send(Bytes(h.begin(), h.end()));
    ASSERT_TRUE(waitUntil([&] { return !d.tcpRecvThread.isRunning(); }, 5000));
    EXPECT_EQ(d.m_last_errno.load(), -3);
    EXPECT_STREQ(d.m_errorString, "Connection Failed");
    // The keep-alive record is the receive thread's own: read once it has ended.
    EXPECT_EQ(d.m_keepalive[0].live_time, 1234);
    EXPECT_EQ(d.m_keepalive[0].hdd_space, 77);
}

// The recorder closes the connection: the loop sees it at once (a read of
// nothing from a readable connection) and ends the session.
TEST_F(RecvLoop, AConnectionClosedByTheRecorderEndsTheSession) {
    send(senderReport(3913056000u));
    ASSERT_TRUE(waitUntil([&] { return d.recorderTime(0) == 1704067200; }));
    ::shutdown(sv[1], SHUT_WR);
    ASSERT_TRUE(waitUntil([&] { return !d.tcpRecvThread.isRunning(); }, 5000));
    EXPECT_EQ(d.m_last_errno.load(), -2);
}
