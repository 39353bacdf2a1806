// The connect-sequence reply reader and the request shells, on one end of a
// socket pair that the test feeds or reads itself.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "session/settings.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a fresh dialog with its session state reset and a fixed recorder address and
// port. wire() puts one end of a socket pair into a channel's socket slot and keeps the other end
// for the test to feed or read. TearDown closes both ends.
class ConnectReply : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg = std::make_unique<Main_Dialog>();
        // Resetting first means every per-channel field the tests read starts from the dialog's
        // reset values, such as m_protVersion at -1.
        m_dlg->resetSessionState();
        // This address is the one the PLAY request line is later expected to carry.
        std::snprintf(m_dlg->m_dvr_addr, sizeof m_dlg->m_dvr_addr, "10.1.2.3");
        m_dlg->m_dvr_port = 5445;
    }
    void TearDown() override {
        // Any slot a test already closed and set to -1 is skipped, so no descriptor is closed
        // twice.
        for (int ch = 0; ch < kChannels; ++ch) {
            if (m_dlg->m_socks[ch] != -1) close(m_dlg->m_socks[ch]);
            m_dlg->m_socks[ch] = -1;
        }
        for (int fd : m_peers) close(fd);
    }
    // Gives channel ch a connection; returns the recorder's end.
    int wire(int ch) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // Only the dialog's end is non-blocking. The test's end stays blocking, so a feeder
        // writing more than the pair buffers waits until the dialog reads or the socket is shut
        // down.
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        m_dlg->m_socks[ch] = sv[0];
        m_peers.push_back(sv[1]);
        return sv[1];
    }
    // ASSERT_EQ in a void helper ends only the helper on failure, not the calling test; the test's
    // later expectations then report the gap.
    static void put(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
    static void put(int fd, const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size())); }
    // Reads until recv reports nothing queued (-1) or a closed peer (0), returning everything sent
    // so far; an empty string means nothing was sent.
    static std::string drain(int fd) {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    int read(int ch, int command) {
        // The reply is read as the answer to this command: an OPTIONS reply sets the version, a
        // DESCRIBE reply fills the SDP slots, and a SETUP reply stores the session.
        m_dlg->m_last_command[ch] = command;
        return m_dlg->recvRTSP(ch);
    }
    // A login reply, as the answer to an ASK_LOGIN that went out.
    int readLogin(int ch) {
        // Without this flag, a login reply is dropped instead of applied, as the test on unasked
        // login replies shows.
        m_dlg->m_loginAwaited[ch] = true;
        return read(ch, RTSP_GET_PARAMETER);
    }
    bool logged(const std::string& text) { return m_log.has(text); }

    std::unique_ptr<Main_Dialog> m_dlg;
    std::vector<int> m_peers;
    testsupport::LogCapture m_log;
};

// An RTSP reply carrying a reply block of len bytes with some bytes set.
std::string blockReply(int code, int len, int8_t err, const std::vector<std::pair<int, uint8_t>>& set = {}) {
    // Reply block layout as these tests use it: "YBXC" at bytes 0-3, the length at byte 4, the
    // reply code at byte 8 and, for blocks over 16 bytes, the signed error at byte 16. Example:
    // blockReply(17, 24, -3, {{18, c}}) gives 24 bytes with b[4]=24, b[8]=17, b[16]=0xFD and
    // b[18]=c.
    std::string b(size_t(len), '\0');
    std::memcpy(b.data(), "YBXC", 4);
    b[4] = char(len);
    b[8] = char(code);
    // Entries in set are written after the fixed fields, so they can overwrite them.
    if (len > 16) b[16] = char(err);
    for (auto [i, v] : set) b[size_t(i)] = char(v);
    return "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n" + b;
}

TEST_F(ConnectReply, OptionsReplySetsVersionOnlyWithGetParameter) {
    int peer = wire(0);
    put(peer, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE\r\nUser-Agent: YBXC-012\r\n\r\n");
    EXPECT_EQ(read(0, RTSP_OPTIONS), 0);
    // The first reply's Public list lacks GET_PARAMETER, so its User-Agent is not used and the
    // version keeps its reset value of -1.
    EXPECT_FALSE(m_dlg->offersGetParameter(0));
    EXPECT_EQ(m_dlg->m_protVersion.load(), -1);
    put(peer, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, GET_PARAMETER\r\nUser-Agent: YBXC-012\r\n\r\n");
    EXPECT_EQ(read(0, RTSP_OPTIONS), 0);
    EXPECT_TRUE(m_dlg->offersGetParameter(0));
    // Once GET_PARAMETER is offered, the digits after "YBXC-" in the User-Agent, "012", give
    // version 12.
    EXPECT_EQ(m_dlg->m_protVersion.load(), 12);
}

TEST_F(ConnectReply, DescribeNamesTheMediaOfChannelZero) {
    int peer = wire(0);
    std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
    put(peer, "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    EXPECT_EQ(read(0, RTSP_DESCRIBE), 0);
    // The lone audio medium takes slot 1, so one field is counted while slot 0 stays an empty
    // control.
    EXPECT_EQ(m_dlg->m_sdp[0].field_count, 1);
    EXPECT_EQ(m_dlg->m_sdp[0].cur_field, 0);
    EXPECT_STREQ(m_dlg->m_sdp[0].control[0], "");
    EXPECT_STREQ(m_dlg->m_sdp[0].control[1], "audio");
    // A description without a body is unreadable, but no session error.
    put(peer, "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    // A missing body returns -3 here, but unlike the cases in UnreadableRepliesAreSessionErrors it
    // leaves m_last_errno at 0.
    EXPECT_EQ(read(0, RTSP_DESCRIBE), -3);
    EXPECT_EQ(m_dlg->m_last_errno.load(), 0);
}

TEST_F(ConnectReply, SplitHeaderAndLateBodyAreReadWhole) {
    int peer = wire(0);
    std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 0\r\n";
    std::string head = "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\nCSeq: 2\r\n\r\n";
    // The header is split 10 bytes in and the body 5 bytes in, with 30 ms gaps. recvRTSP has to
    // keep waiting until the blank line and all Content-Length bytes arrive, not return after the
    // first segment.
    std::thread feeder([&] {
        put(peer, head.substr(0, 10));
        platform::pauseMs(30);
        put(peer, head.substr(10));
        platform::pauseMs(30);
        put(peer, sdp.substr(0, 5));
        platform::pauseMs(30);
        put(peer, sdp.substr(5));
    });
    EXPECT_EQ(read(0, RTSP_DESCRIBE), 0);
    feeder.join();
    EXPECT_EQ(m_dlg->m_sdp[0].field_count, 2);
    EXPECT_STREQ(m_dlg->m_sdp[0].control[0], "video");
    EXPECT_STREQ(m_dlg->m_sdp[0].control[1], "audio");
}

TEST_F(ConnectReply, OnlyTheOneReplyIsTakenOffTheConnection) {
    int peer = wire(0);
    const char dollar[] = {'$', 1, 0, 4, 'a', 'b', 'c', 'd'};
    // Two replies and then one interleaved frame go out in a single write: '$', channel 1, length
    // 0x0004 and four payload bytes.
    put(peer, "RTSP/1.0 200 OK\r\nSession: 77;timeout=60\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" +
                  std::string(dollar, sizeof dollar));
    // The SETUP read takes only the first reply and leaves the second on the socket for the next
    // read.
    EXPECT_EQ(read(0, RTSP_SETUP), 0);
    EXPECT_STREQ(m_dlg->m_session[0], "77;timeout=60");
    EXPECT_EQ(read(0, RTSP_PLAY), 0);
    EXPECT_TRUE(logged("[ ch:0 ] RTSP_UNKNOWN "));
    // Interleaved data first: exactly that frame is dropped and the reply
    // behind it, in the same segment, is read and applied.
    put(peer, "RTSP/1.0 200 OK\r\nSession: 78\r\n\r\n");
    // The frame left over from the first write is now ahead of this reply; it is skipped by its
    // 4-byte length and the reply behind it is applied.
    EXPECT_EQ(read(0, RTSP_SETUP), 0);
    EXPECT_STREQ(m_dlg->m_session[0], "78");
    char c;
    // An empty non-blocking socket gives -1, so nothing past the reply was left unread or read too
    // far.
    EXPECT_EQ(recv(m_dlg->m_socks[0], &c, 1, MSG_DONTWAIT), -1);
}

TEST_F(ConnectReply, ARefusedLoginBehindInterleavedFramesIsStillReported) {
    int peer = wire(0);
    // Two frames, one split before its body; the refusal behind them.
    const char sr[] = {'$', 1, 0, 6, 1, 2, 3, 4, 5, 6};
    // The second copy is cut after 3 bytes, inside its 4-byte header, so the rest of the header
    // arrives only with the later write.
    put(peer, std::string(sr, sizeof sr) + std::string(sr, 3));
    std::thread feeder([&] {
        platform::pauseMs(30);
        // The delayed part completes the frame and then carries a login refusal with error -3 and
        // the own device code at byte 18.
        put(peer, std::string(sr + 3, sizeof sr - 3) + blockReply(17, 24, -3, {{18, settings::ownDeviceCode}}));
    });
    m_dlg->m_loginAwaited[0] = true;
    EXPECT_EQ(read(0, RTSP_GET_PARAMETER), -1);
    feeder.join();
    EXPECT_STREQ(m_dlg->m_errorString, "Invalid Password");
    EXPECT_EQ(m_dlg->m_connect_success.load(), 0u);
    char c;
    EXPECT_EQ(recv(m_dlg->m_socks[0], &c, 1, MSG_DONTWAIT), -1);
}

TEST_F(ConnectReply, ALoginReplyThatNoLoginAwaitsIsDroppedAndTheWaitGoesOn) {
    int peer = wire(0);
    const uint8_t own = settings::ownDeviceCode;
    const std::string accepted = blockReply(17, 24, 0, {{17, 100}, {18, own}, {19, 4}});
    m_dlg->m_loginAwaited[0] = true;
    // Two identical accepted replies in one write: the first is applied, the second stays queued.
    put(peer, accepted + accepted);
    EXPECT_EQ(read(0, RTSP_GET_PARAMETER), 0);
    EXPECT_EQ(m_dlg->m_connect_success.load(), 1u);
    // The answer to the next request (live transfer) comes after the repeat.
    put(peer, blockReply(24, 20, 0));
    // Plain read() does not set m_loginAwaited again, so the repeated login reply is dropped and
    // the read waits on for the live-transfer block (code 24) behind it.
    EXPECT_EQ(read(0, RTSP_GET_PARAMETER), 0);
    EXPECT_EQ(m_dlg->m_connect_success.load(), 1u);
    EXPECT_TRUE(logged("[ ch:0 ] login reply not asked for, dropped"));
    EXPECT_TRUE(logged("RELPY_RTSP_LIVETRANSFER ch = 0 error_code = 0"));
    char c;
    EXPECT_EQ(recv(m_dlg->m_socks[0], &c, 1, MSG_DONTWAIT), -1);
}

TEST_F(ConnectReply, LoginReplies) {
    int peer = wire(0);
    const uint8_t own = settings::ownDeviceCode;
    // Byte 17 is the device type (200), byte 19 the channel count (9), and bytes 22-23 the web
    // port read low byte first: 0x50 + 0x00*256 = 80.
    put(peer, blockReply(17, 24, 0, {{17, 200}, {18, own}, {19, 9}, {20, 1}, {22, 0x50}, {23, 0}}));
    EXPECT_EQ(readLogin(0), 0);
    EXPECT_EQ(m_dlg->m_loginParam[0].device_type, 200);
    EXPECT_EQ(m_dlg->m_loginParam[0].max_channel, 9);
    EXPECT_EQ(m_dlg->m_loginParam[0].web_port, 80);
    EXPECT_EQ(m_dlg->m_connect_success.load(), 1u);

    struct Case {
        int8_t err;
        const char* text;
    } refusals[] = {{-3, "Invalid Password"}, {-8, "Unsupported DVR"}, {-1, "Invalid device"}};
    // Each refusal returns -1 with its own text but is no session error: m_last_errno stays 0.
    for (const Case& c : refusals) {
        put(peer, blockReply(17, 24, c.err, {{18, own}}));
        EXPECT_EQ(readLogin(0), -1);
        EXPECT_STREQ(m_dlg->m_errorString, c.text);
        EXPECT_EQ(m_dlg->m_last_errno.load(), 0);
    }
    EXPECT_TRUE(logged("Connect failed... error_code : -8"));

    // Accepted, but not the maker's own recorder.
    put(peer, blockReply(17, 24, 0, {{17, 1}, {18, uint8_t(own + 1)}, {19, 2}}));
    EXPECT_EQ(readLogin(0), -1);
    EXPECT_STREQ(m_dlg->m_errorString, "Unknown Device");
    EXPECT_EQ(m_dlg->m_last_errno.load(), -7);
    // The foreign reply is not applied: the channel count stays 9 and m_connect_success stays at 1
    // from the accepted reply above.
    EXPECT_EQ(m_dlg->m_loginParam[0].max_channel, 9);
    EXPECT_EQ(m_dlg->m_connect_success.load(), 1u);
}

TEST_F(ConnectReply, OtherReplyBlocks) {
    int peer = wire(2);
    m_dlg->m_keepalive[2].hdd_space = 4242;
    // Code 20 reads byte 20 as live_time and byte 30 as record. hdd_space was set beforehand to
    // show this block leaves it unchanged.
    put(peer, blockReply(20, 32, 0, {{20, 7}, {30, 2}, {32, 0x99}}));
    EXPECT_EQ(read(2, RTSP_GET_PARAMETER), 0);
    EXPECT_EQ(m_dlg->m_keepalive[2].live_time, 7);
    EXPECT_EQ(m_dlg->m_keepalive[2].record, 2);
    EXPECT_EQ(m_dlg->m_keepalive[2].hdd_space, 4242);

    put(peer, blockReply(34, 24, 0, {{20, 0x0F}}));
    EXPECT_EQ(read(2, RTSP_GET_PARAMETER), 0);
    EXPECT_EQ(m_dlg->m_logdateParam[2].day_mask, 0x0F);

    // A log-info reply cut short: the time line is made and reads zeros past the body.
    put(peer, blockReply(36, 40, 0, {{20, 3}, {24, 4}, {28, 1}, {39, 2}}));
    EXPECT_EQ(read(2, RTSP_GET_PARAMETER), 0);
    ASSERT_NE(m_dlg->m_loginfoParam[2].time_line, nullptr);
    EXPECT_EQ(m_dlg->m_loginfoParam[2].dls_begin, 3);
    EXPECT_EQ(m_dlg->m_loginfoParam[2].dls_end, 4);
    EXPECT_EQ(m_dlg->m_loginfoParam[2].time_line[0], 1);
    EXPECT_EQ(m_dlg->m_loginfoParam[2].time_line[11], 2);
    EXPECT_EQ(m_dlg->m_loginfoParam[2].time_line[12], 0);

    put(peer, blockReply(24, 20, -1));
    EXPECT_EQ(read(2, RTSP_GET_PARAMETER), 0);
    EXPECT_TRUE(logged("######### RELPY_RTSP_LIVETRANSFER ch = 2 error_code = -1"));
    // A GET_PARAMETER reply without a body changes nothing.
    put(peer, "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(read(2, RTSP_GET_PARAMETER), 0);
    // Besides resetting the session, this frees the time line made above and leaves a null
    // pointer.
    m_dlg->resetSessionState();  // releases the time line
    EXPECT_EQ(m_dlg->m_loginfoParam[2].time_line, nullptr);
}

TEST_F(ConnectReply, UnreadableRepliesAreSessionErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closeAfter;
    } cases[] = {
        {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n", false},
        {"closed before the blank line", "RTSP/1.0 200 OK\r\n", true},
        {"body cannot fit", "RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n", false},
        {"body of 2^32-1 bytes", "RTSP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\n", false},
        {"negative body", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", false},
        {"closed inside the body", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
        {"header never ends", "RTSP" + std::string(kReplyBufferSize, 'x'), false},
        {"closed inside an interleaved frame's header", std::string("$\x01", 2), true},
        {"closed inside an interleaved frame", std::string("$\x01\x00\x08" "abc", 7), true},
    };
    // Every case must end in -3 and also set m_last_errno to -3, unlike the bodiless DESCRIBE
    // reply, which leaves it at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int peer = wire(1);
        std::thread feeder([&] {
            size_t off = 0;
            while (off < c.bytes.size()) {
                // This write loop blocks once the pair's buffer is full. That happens when
                // recvRTSP gives up before reading everything, for example on the 70000-byte and
                // header-never-ends cases.
                ssize_t n = write(peer, c.bytes.data() + off, c.bytes.size() - off);
                if (n <= 0) break;
                off += size_t(n);
            }
            if (c.closeAfter) shutdown(peer, SHUT_WR);
        });
        // The flag is cleared before each case because a set flag stops all further sending and
        // would carry over to the next case.
        m_dlg->m_last_errno = 0;
        EXPECT_EQ(read(1, RTSP_OPTIONS), -3);
        EXPECT_EQ(m_dlg->m_last_errno.load(), -3);
        EXPECT_FALSE(logged("recvRTSP: no reply in time"));  // ended by what came, not by the 15 s bound
        shutdown(peer, SHUT_RDWR);  // unblocks a feeder whose bytes were not all read
        feeder.join();
        // Closing the dialog's end and marking it -1 lets the next wire(1) install a fresh pair
        // and keeps TearDown from closing it again.
        close(m_dlg->m_socks[1]);
        m_dlg->m_socks[1] = -1;
    }
    m_dlg->m_socks[1] = -1;
    // With no socket at all the result is -1, not -3, and no read is tried.
    EXPECT_EQ(read(1, RTSP_OPTIONS), -1);  // no connection
}

TEST_F(ConnectReply, RequestsOnAChannelCarryChannelZerosSession) {
    std::snprintf(m_dlg->m_session[0], kTextSize, "5150;timeout=60");
    std::snprintf(m_dlg->m_session[5], kTextSize, "999");
    m_dlg->m_protVersion = 8;
    int peer = wire(5);
    // Channel 5's own session "999" is not used; every request carries channel 0's session text.
    ASSERT_EQ(m_dlg->PLAY(5), 0);
    std::string play = drain(peer);
    EXPECT_NE(play.find("PLAY rtsp://10.1.2.3/Live/Channel=5 RTSP/1.0\r\n"), std::string::npos) << play;
    EXPECT_NE(play.find("\r\nSession: 5150;timeout=60\r\n"), std::string::npos) << play;
    EXPECT_EQ(m_dlg->m_last_command[5].load(), RTSP_PLAY);

    ASSERT_EQ(m_dlg->ptzControl(5, -3, 1), 0);
    std::string ptz = drain(peer);
    ASSERT_GE(ptz.size(), 20u);
    std::string block = ptz.substr(ptz.size() - 20);
    EXPECT_EQ(block.substr(0, 4), "YBXC");
    EXPECT_EQ(uint8_t(block[8]), 37);
    // Bytes 12-13 hold the number at the start of channel 0's session, read low byte first: 5150 =
    // 0x141E, so byte 12 is 0x1E and byte 13 is 0x14.
    EXPECT_EQ(uint8_t(block[12]) | (uint8_t(block[13]) << 8), 5150);
    // Byte 16 carries the PTZ command (-3) as a signed byte and byte 17 the value (1) passed to
    // ptzControl.
    EXPECT_EQ(int8_t(block[16]), -3);
    EXPECT_EQ(block[17], 1);
    EXPECT_TRUE(logged("PTZ Command: -3"));
    EXPECT_TRUE(logged("Send Ptz Request : -3"));
    EXPECT_EQ(m_dlg->m_last_command[5].load(), RTSP_GET_PARAMETER);
}

TEST_F(ConnectReply, FailedSendsLeaveNothingAwaited) {
    // No connection: SETUP still consumes its medium.
    m_dlg->m_sdp[3].field_count = 2;
    m_dlg->m_last_command[3] = RTSP_DESCRIBE;
    // The send fails for lack of a connection, yet cur_field still moves from 0 to 1 and
    // m_last_command is cleared to 0.
    EXPECT_EQ(m_dlg->SETUP(3), -1);
    EXPECT_EQ(m_dlg->m_sdp[3].cur_field, 1);
    EXPECT_EQ(m_dlg->m_last_command[3].load(), 0);
    EXPECT_TRUE(logged("[ ch:3 ] SETUP error "));
    // GET_PARAMETER without a socket: -2, the awaited reply left as it was.
    m_dlg->m_last_command[3] = RTSP_PLAY;
    EXPECT_EQ(m_dlg->GET_PARAMETER(3, 19), -2);
    EXPECT_EQ(m_dlg->m_last_command[3].load(), RTSP_PLAY);
    // A request too long for the send buffer is not sent at all.
    int peer = wire(4);
    // A 250-character address makes the DESCRIBE request longer than the send buffer, so it is
    // refused before anything is written.
    std::memset(m_dlg->m_dvr_addr, 'a', 250);
    m_dlg->m_dvr_addr[250] = 0;
    m_dlg->m_last_command[4] = RTSP_OPTIONS;
    EXPECT_EQ(m_dlg->DESCRIBE(4), -1);
    EXPECT_EQ(m_dlg->m_last_command[4].load(), 0);
    EXPECT_EQ(drain(peer), "");
    // A peer that went away: fatal, and the session error flag says so.
    std::snprintf(m_dlg->m_dvr_addr, kTextSize, "10.1.2.3");
    close(peer);
    // The closed peer is removed from m_peers so that TearDown does not close it a second time.
    m_peers.pop_back();
    // Sending to a peer that is gone returns -2 and sets m_last_errno to -2, unlike the
    // missing-socket case above, which leaves the flag alone.
    EXPECT_EQ(m_dlg->GET_PARAMETER(4, 19), -2);
    EXPECT_EQ(m_dlg->m_last_errno.load(), -2);
    // And once the flag is set nothing more is sent anywhere.
    int other = wire(6);
    // With m_last_errno set, OPTION on an unrelated, working channel returns -1 and writes
    // nothing.
    EXPECT_EQ(m_dlg->OPTION(6), -1);
    EXPECT_EQ(drain(other), "");
}

TEST_F(ConnectReply, LoginRequestDoesNotKeepThePassword) {
    std::snprintf(m_dlg->m_dvr_id, kTextSize, "ruvok");
    std::snprintf(m_dlg->m_dvr_pwd, kTextSize, "topsecret");
    m_dlg->m_loginParam[0].max_channel = 7;
    int peer = wire(0);
    // Code 16 is the login request, as the ASK_LOGIN log line checked at 364 shows.
    ASSERT_EQ(m_dlg->GET_PARAMETER(0, 16), 0);
    std::string sent = drain(peer);
    EXPECT_NE(sent.find("topsecret"), std::string::npos);  // it did travel
    // The channel count of 7 is cleared to 0 when the login is asked for, before any reply
    // arrives.
    EXPECT_EQ(m_dlg->m_loginParam[0].max_channel, 0);      // cleared before asking
    // The whole send buffer is scanned, not just the used part: the id stays in it, but no copy of
    // the password is left behind.
    std::string kept(m_dlg->m_send_buffer[0], kSendBufferSize);
    EXPECT_EQ(kept.find("topsecret"), std::string::npos);
    EXPECT_NE(kept.find("ruvok"), std::string::npos);
    EXPECT_TRUE(logged("[0]cmd == ASK_LOGIN"));
}

}  // namespace
