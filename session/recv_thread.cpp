// The receive loop of every session: sleeps in poll until a channel
// connection has data, reads each that has, cuts the bytes into units and
// dispatches them (video RTP into frames for the depacketizer, RTCP and
// replies to the session's mode, session/receive_mode.h, and to
// reply_handling); gives up a channel whose handshake stalls.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/unit_scan.h"
#include "session/receive_mode.h"
#include "session/reply_handling.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Per-channel state of one run of the thread, made at its start. The byte
// buffers are not zero-filled: every byte is written before it is read, and
// an idle channel's pages stay untouched.
struct RecvState {
    unitscan::ChannelBuffer bufs[kChannels];
    std::unique_ptr<uint8_t[]> work[kChannels];
    unitscan::Gatherer gather[kChannels];
    char scratch[rtspreply::kScratchSize] = {};
    bool closed[kChannels] = {};     // given up in its handshake: left out of the visits
    bool streaming[kChannels] = {};  // video has come on the channel
    int64_t progressUs[kChannels] = {};  // the channel's last reply (or the loop's start)

    RecvState() {
        for (auto& w : work) w.reset(new uint8_t[unitscan::kWorkBufferSize]);
    }
};

// The longest the loop sleeps while no connection has data: a stop, a
// session error and an overdue handshake are seen within it.
constexpr int kIdleWaitMs = 100;

// A packet slot's first size and the step it grows by.
constexpr size_t kSlotMinCapacity = 1536;
constexpr size_t kSlotStep = 512;

class ChannelUnits : public unitscan::UnitHandler {
public:
    ChannelUnits(Main_Dialog& d, RecvState& st, int ch, int n, rx::ReceiveMode& mode)
        : m_d(d), m_st(st), m_ch(ch), m_n(n), m_mode(mode) {}

    unitscan::UnitAction frame(unitscan::FrameKind kind, const uint8_t* f, size_t len) override {
        switch (kind) {
        case unitscan::FrameKind::VideoRtp:
            if (!m_st.streaming[m_ch]) m_d.m_sender.release(m_ch);  // out of its handshake, as a PLAY reply says
            m_st.streaming[m_ch] = true;
            videoPacket(f + 4, len - 4);
            break;
        case unitscan::FrameKind::VideoRtcp: m_mode.controlPacket(m_d, m_ch, f, len); break;
        case unitscan::FrameKind::AudioRtp:
        case unitscan::FrameKind::AudioRtcp: break;
        }
        return unitscan::UnitAction::Consume;
    }

    // No pause for a frame that has not fully arrived: the visit ends and the
    // next channel's comes anyway, and a pause here would hold every other
    // channel back each time a large frame is still on its way.
    void frameIncomplete(unitscan::FrameKind kind) override {
        if (kind == unitscan::FrameKind::VideoRtcp) platform::log("RTCP : Not enough size of packet !!!\n");
    }

    unitscan::RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        const unitscan::RtspVerdict v = reply::handleReply(m_d, m_ch, m_n, unit, held, m_st.scratch, m_mode);
        // Every request of a handshake follows the reply before it at once:
        // a reply taken is the channel's progress.
        if (v.action == unitscan::UnitAction::Consume) m_st.progressUs[m_ch] = platform::monoMicros();
        return v;
    }

private:
    void videoPacket(const uint8_t* rtp, size_t len) {
        // A 16-bit length always fits a slot; keep it so if the framing ever changes.
        static_assert(0xFFFF + 0 < kPayloadSlotSize);
        if (len > size_t(kPayloadSlotSize)) return;
        if (len >= 2) m_d.m_payload_type = rtp[1] & 0x7F;
        unitscan::Gatherer& g = m_st.gather[m_ch];
        unitscan::PacketStep step = unitscan::gatherPacket(g, rtp, len);
        if (step.clearFindSps) m_d.m_find_sps[m_ch] = 0;
        if (auto* p = platform::probe(); p && step.clearFindSps) p->sequenceGap(m_ch);
        // No pause per frame: at 16 x 30 fps it alone fell behind the recorder.
        if (step.frameBegins && m_d.liveMode(m_ch) == 1) m_d.m_fps.fetch_add(1, std::memory_order_relaxed);
        if (!step.store) return;
        tPAYLOAD_QUEUE& q = m_d.m_buffer_mgr[m_ch].payload_queue[0];
        tPAYLOAD_BUFFER& slot = q.payload_buffer[step.slot];
        if (!slot.payload || slot.capacity < len) {
            // Sized to the packets that come (about 1.4 KB), not to the
            // largest a slot may hold: 500 slots of 64 KiB per channel each
            // kept a page or two resident for a packet of one.
            delete[] slot.payload;
            const size_t cap = std::min((std::max<size_t>(len, kSlotMinCapacity) + kSlotStep - 1) & ~(kSlotStep - 1),
                                        size_t(kPayloadSlotSize));
            slot.payload = new (std::nothrow) uint8_t[cap];
            slot.capacity = slot.payload ? uint32_t(cap) : 0;
        }
        if (slot.payload) {
            std::memcpy(slot.payload, rtp, len);
            slot.size = uint32_t(len);
        } else {
            slot.size = 0;  // the depacketizer ends the frame at a slot without buffer
        }
        if (!step.complete) return;
        if (auto* p = platform::probe()) p->frameGathered(m_ch, g.baseTs);
        if (q.usable == 1) {
            m_d.m_find_sps[m_ch] = 0;
            g.closeGate();
            return;
        }
        if (m_d.liveMode(m_ch) == 2) m_d.m_backupParam[m_ch].tv[0].tv_sec = m_d.recorderTime(m_ch);
        q.time_stamp = g.timeStamp;
        q.payload_count = step.frameCount;
        m_d.rtpPayloadTProc2(m_ch, q.payload_buffer, step.frameCount, m_st.work[m_ch].get());
        q.usable = 0;
    }

    Main_Dialog& m_d;
    RecvState& m_st;
    int m_ch;
    int m_n;
    rx::ReceiveMode& m_mode;
};

// Reads what channel ch has (its socket reported it readable) and takes its
// units; true when the thread must end.
bool visit(Main_Dialog& d, RecvState& st, int ch, int sock, int n, rx::ReceiveMode& mode) {
    unitscan::ChannelBuffer& buf = st.bufs[ch];
    if (buf.readRoom() == 0) {
        // Only a unit that can never complete fills the buffer; nothing behind it could be reached.
        platform::log("[ ch:%d ] receive buffer full, %zu bytes dropped\n", ch, buf.held);
        buf.held = 0;
    }
    ssize_t r = ::recv(sock, buf.tail(), buf.readRoom(), MSG_DONTWAIT);
    if (r < 0) {
        int e = errno;
        platform::log("recv_size == SOCKET_ERROR");
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR) return false;
        platform::log("errno != EINPROGRESS && errno!= EWOULDBLOCK");
        d.m_last_errno = -2;
        return true;
    }
    if (r == 0) {
        // Readable and nothing to read: the recorder closed the connection.
        platform::log("[ ch:%d ] connection closed by the recorder\n", ch);
        d.m_last_errno = -2;
        return true;
    }
    buf.added(size_t(r));
    ChannelUnits units(d, st, ch, n, mode);
    return unitscan::takeUnits(buf, units) == unitscan::VisitEnd::End;
}

const char* requestName(int command) {
    switch (command) {
    case RTSP_OPTIONS: return "OPTIONS";
    case RTSP_DESCRIBE: return "DESCRIBE";
    case RTSP_SETUP: return "SETUP";
    case RTSP_GET_PARAMETER: return "GET_PARAMETER";
    case RTSP_TEARDOWN: return "TEARDOWN";
    case RTSP_PLAY: return "PLAY";
    default: return "request";
    }
}

// A channel still in its handshake (no PLAY reply counted, no video) whose
// last request has had no reply for the bound is given up: closed and left
// out, so that the others play. False once no channel is in its handshake.
bool giveUpStalledHandshakes(Main_Dialog& d, RecvState& st, int n, rx::ReceiveMode& mode) {
    const int64_t now = platform::monoMicros();
    bool open = false, gaveUp = false;
    for (int ch = 0; ch < n; ++ch) {
        if (st.closed[ch] || d.m_played[ch].load() || st.streaming[ch]) continue;
        if (now - st.progressUs[ch] <= int64_t(rx::kHandshakeBoundMs) * 1000) {
            open = true;
            continue;
        }
        platform::log("[ ch:%d ] no reply to its %s for %d s: channel given up\n", ch,
                      requestName(d.m_last_command[ch].load()), rx::kHandshakeBoundMs / 1000);
        d.closeChannel(ch);
        d.m_sender.release(ch);  // its requests find no connection, as on any closed channel
        st.closed[ch] = true;
        gaveUp = true;
        if (!d.m_loginCounted[ch].load()) d.m_givenUp.fetch_add(1);
    }
    if (!gaveUp) return open;
    int playing = 0;
    for (int ch = 0; ch < n; ++ch) playing += !st.closed[ch];
    if (playing == 0) {
        mode.endedByItself(d);
        return false;
    }
    // Every other channel logged in: no PLAY reply may come to take the step.
    if (d.m_connect_success.load() + uint32_t(d.m_givenUp.load()) == uint32_t(n)) {
        platform::log("%d of %d channels play, the others were given up\n", playing, n);
        mode.everyChannelPlays(d, n);
    }
    return open;
}

bool cancelled() { return platform::WorkerThread::currentIsCancelled(); }

}  // namespace

void Main_Dialog::startTcpRecvThread() {
    tcpRecvThread.start([this] { tcpRecvTProc(); });
}

void Main_Dialog::stopTcpRecvThread() { stopWoken(tcpRecvThread, m_recvWake); }

void Main_Dialog::waitForTcpRecvThreadToFinish() { tcpRecvThread.waitForFinish(); }

void Main_Dialog::tcpRecvTProc() { rx::receiveLoop(*this, rx::liveReceiveMode()); }

namespace rx {

void receiveLoop(Main_Dialog& d, ReceiveMode& mode) {
    if (const char* line = mode.startLog()) platform::log("%s", line);
    if (mode.priority() >= 0) platform::WorkerThread::setCurrentPriority(mode.priority());
    std::unique_ptr<RecvState> st;
    try {
        st = std::make_unique<RecvState>();
    } catch (const std::bad_alloc&) {
        platform::log("receive buffers could not be made");
        mode.ended(d);
        platform::log("%s", mode.endLog());
        return;
    }
    const int n = d.sessionChannelCount();
    const int visited = n <= 0 ? 1 : n;  // no channel named: channel 0 alone
    for (int64_t& t : st->progressUs) t = platform::monoMicros();
    bool handshakes = true;
    bool byItself = false;
    platform::pauseMs(1);
    if (!cancelled()) {
        pollfd fds[kChannels + 1];
        int chOf[kChannels];
        int first = 0;
        for (;;) {
            if (d.m_last_errno.load() < 0) break;
            if (handshakes) {
                handshakes = giveUpStalledHandshakes(d, *st, n, mode);
                if (d.m_last_errno.load() < 0) break;
            }
            // Every channel's connection, from a first one that moves on each
            // turn; the wait ends as soon as one of them has data.
            int count = 0;
            bool end = false;
            for (int i = 0; i < visited && !end; ++i) {
                const int ch = (first + i) % visited;
                if (d.m_ch[ch] < 0 || st->closed[ch]) continue;
                const int sock = d.m_socks[ch].load();
                if (sock == -1) {
                    platform::log("Invalid device or wrong channel...");
                    end = true;
                    break;
                }
                fds[count] = {sock, POLLIN, 0};
                chOf[count++] = ch;
            }
            first = (first + 1) % visited;
            if (!end) {
                fds[count] = {d.m_recvWake.fd(), POLLIN, 0};  // a stop
                const int r = ::poll(fds, nfds_t(count + 1), kIdleWaitMs);
                if (fds[count].revents) d.m_recvWake.drain();
                if (r < 0 && errno != EINTR) {
                    platform::log("Invalid device or wrong channel...[0x02]");
                    end = true;
                }
                for (int i = 0; r > 0 && i < count && !end; ++i) {
                    if (fds[i].revents == 0) continue;
                    if (fds[i].revents & POLLNVAL) {
                        platform::log("Invalid device or wrong channel...[0x02]");
                        end = true;
                    } else {
                        end = visit(d, *st, chOf[i], fds[i].fd, n, mode);
                    }
                }
            }
            if (end) {
                byItself = !cancelled() && d.m_last_errno.load() >= 0;
                break;
            }
            if (cancelled()) break;
        }
    }
    mode.ended(d);
    if (byItself) mode.endedByItself(d);
    st.reset();
    platform::log("%s", mode.endLog());
}

}  // namespace rx
