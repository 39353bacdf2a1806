// The reply reader of the connect sequence: one RTSP reply of channel ch read
// synchronously and applied to the session state.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
//
// Only the bytes of the one reply are taken off the connection (the header is
// peeked for its end first), so whatever the recorder sends after it stays
// for the receive thread.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/blocks.h"
#include "protocol/login_errors.h"
#include "protocol/outside_text.h"
#include "protocol/rtsp_text.h"
#include "session/handshake_replies.h"
#include "session/receive_mode.h"
#include "session/reply_blocks.h"
#include "session/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A recorder that says nothing at all ends the wait after this long.
constexpr int64_t kReplyTimeoutUs = 15'000'000;

enum class Wait { Data, Cancelled, TimedOut };

// Waits up to sliceMs for the socket to become readable; Cancelled / TimedOut
// when the calling session thread was cancelled or the reply took too long.
Wait waitReadable(int sock, int sliceMs, int64_t deadlineUs) {
    if (platform::WorkerThread::currentIsCancelled()) return Wait::Cancelled;
    if (platform::monoMicros() > deadlineUs) return Wait::TimedOut;
    pollfd p{sock, POLLIN, 0};
    (void)poll(&p, 1, sliceMs);
    return Wait::Data;
}

}  // namespace

int Main_Dialog::recvRTSP(int ch) {
    if (ch < 0 || ch >= kChannels) return -1;
    const int sock = m_socks[ch];
    if (sock == -1) return -1;

    // One spare byte keeps the text NUL-terminated whatever arrives.
    std::unique_ptr<char[]> mem(new (std::nothrow) char[kReplyBufferSize + 1]());
    if (!mem) return -1;
    char* buf = mem.get();
    const size_t cap = kReplyBufferSize;
    const int64_t deadline = platform::monoMicros() + kReplyTimeoutUs;

    auto fail = [&](const char* why) {
        if (why) platform::log("%s", why);
        m_last_errno = -3;
        return -3;
    };
    // A read that found nothing yet waits for more (0: read again), unless the
    // session was cancelled or the reply is overdue; any other error ends it.
    auto readFailed = [&](const char* where) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR) {
            const Wait w = waitReadable(sock, 10, deadline);
            if (w == Wait::Cancelled) return fail(nullptr);
            if (w == Wait::TimedOut) return fail("recvRTSP: no reply in time");
            return 0;
        }
        platform::log("%s - errno: %d", where, e);
        return fail(nullptr);
    };

    // Nothing more of a partial unit yet: wait for it within the bounds.
    auto waitMore = [&]() -> int {
        if (platform::WorkerThread::currentIsCancelled()) return fail(nullptr);
        if (platform::monoMicros() > deadline) return fail("recvRTSP: no reply in time");
        platform::pauseMs(10);
        return 0;
    };
    // Takes exactly len bytes off the connection, into dst or (null) dropped.
    auto take = [&](char* dst, size_t len, const char* where) -> int {
        char sink[4096];
        while (len > 0) {
            const size_t want = dst ? len : (len < sizeof sink ? len : sizeof sink);
            ssize_t n = ::recv(sock, dst ? dst : sink, want, 0);
            if (n < 0) {
                if (const int r = readFailed(where)) return r;
                continue;
            }
            if (n == 0) return fail(nullptr);
            if (dst) dst += n;
            len -= size_t(n);
        }
        return 0;
    };

    // Header: look at what is there (peek) and take off only header bytes, so
    // that a body or a following unit stays on the connection. A unit that is
    // not the awaited reply (an interleaved frame, an unasked login reply) is
    // taken off whole and the wait goes on.
    for (;;) {
        size_t got = 0;
        size_t headerLen = 0;
        for (;;) {
            ssize_t n = ::recv(sock, buf + got, cap - got, MSG_PEEK);
            if (n < 0) {
                if (const int r = readFailed("recvRTSP.1")) return r;
                continue;
            }
            if (n == 0) return fail(nullptr);  // closed by the recorder
            const size_t held = got + size_t(n);
            if (got == 0 && buf[0] == '$') {
                // Interleaved data before the reply: exactly that frame goes.
                // Its header is taken, not peeked, so a recorder that closes
                // inside it ends the read instead of being peeked again.
                char head[4];
                if (const int r = take(head, sizeof head, "recvRTSP.1")) return r;
                if (const int r = take(nullptr, (size_t(uint8_t(head[2])) << 8) | uint8_t(head[3]), "recvRTSP.1"))
                    return r;
                continue;
            }
            if (std::memcmp(buf, "RTSP", held < 4 ? held : 4) != 0) {
                (void)::recv(sock, buf + got, size_t(n), 0);
                return fail("Invalid Packet Detected!!!!!!!");
            }
            const size_t from = got > 3 ? got - 3 : 0;
            const char* end = rtsp::find(buf + from, held - from, "\r\n\r\n");
            const size_t take = end ? size_t(end - buf) + 4 - got : size_t(n);
            if (::recv(sock, buf + got, take, 0) != ssize_t(take)) return fail(nullptr);
            got += take;
            if (end) {
                headerLen = got;
                break;
            }
            if (got >= cap) return fail("recvRTSP: reply header too large");
            if (const int r = waitMore()) return r;  // more of the header is on its way
        }

        const long bodyLen = rtsp::contentLength(buf, headerLen);
        if (bodyLen < 0 || headerLen + size_t(bodyLen) > cap) return fail("recvRTSP: reply body too large");
        const size_t total = headerLen + size_t(bodyLen);

        // Body: exactly Content-Length bytes.
        if (const int r = take(buf + got, total - got, "recvRTSP.2")) return r;
        got = total;
        buf[got] = 0;
        platform::log("RECV > [%ld] %s\n", long(got), outsidetext::escaped(buf).c_str());

        const char* body = buf + headerLen;
        switch (m_last_command[ch].load()) {
        case RTSP_OPTIONS: reply::applyOptions(*this, ch, buf, total); return 0;

        case RTSP_DESCRIBE:
            if (bodyLen == 0) return -3;
            // Channel 0 sets up its media by their kinds; the further
            // channels (the receive loop) by the description's control names.
            reply::applyDescribe(*this, ch, buf, headerLen, size_t(bodyLen), rtspreply::DescribeRule::MediaKinds);
            return 0;

        case RTSP_SETUP: reply::applySetup(*this, ch, buf, headerLen); return 0;

        case RTSP_GET_PARAMETER: {
            if (bodyLen == 0) return 0;
            switch (reply::applyBlock(*this, ch, reinterpret_cast<const uint8_t*>(body), size_t(bodyLen),
                                      reply::kConnectSequenceRules, rx::liveReceiveMode())) {
            case reply::BlockOutcome::LoginNotAwaited: continue;  // still waiting for the awaited reply
            case reply::BlockOutcome::LoginRefused:
            case reply::BlockOutcome::ForeignDevice: return -1;
            case reply::BlockOutcome::Applied:
            case reply::BlockOutcome::LoginAccepted: return 0;
            }
            return 0;
        }

        case RTSP_TEARDOWN: return 0;

        default:
            if (m_last_command[ch].load() == RTSP_PLAY) m_played[ch] = true;
            platform::log("[ ch:%d ] RTSP_UNKNOWN \n", m_ch[ch]);
            return 0;
        }
    }
}
