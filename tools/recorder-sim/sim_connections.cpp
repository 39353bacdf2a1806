/*
 * Runs the recorder's network loop. One thread polls the listening socket, the wake descriptor and
 * every connection; it accepts peers, reads their input into requests and drains each connection's
 * queue of timed output chunks. Nothing is written to a socket directly: enqueue appends a chunk
 * with a due time, and flush sends due chunks in order. All state is shared under mu, which run
 * releases only around poll. Other threads mark connections (kill, closeWhenFlushed) and call wake
 * so the loop rebuilds its poll set at once, and closed connections get fd -1 until run erases
 * them.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

void RecorderSim::Impl::wake() {
    if (wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(wakeFd, &one, sizeof one);
        (void)r;
    }
}

void RecorderSim::Impl::enqueue(Conn& c, Bytes data, int64_t delayUs) {
    if (data.empty() || c.dead) return;
    // A chunk is never due before the one queued ahead of it, so delays cannot reorder output: a
    // chunk with no delay behind one due in 5 ms also waits those 5 ms. A due time of 0 means
    // sendable at once.
    int64_t due = delayUs > 0 ? nowUs() + delayUs : 0;
    if (!c.out.empty()) due = std::max(due, c.out.back().due);
    c.outBytes += data.size();
    c.out.push_back(Chunk{due, std::move(data), 0});
}

void RecorderSim::Impl::enqueueText(Conn& c, const std::string& s, int64_t delayUs) {
    enqueue(c, Bytes(s.begin(), s.end()), delayUs);
}

void RecorderSim::Impl::flush(Conn& c, int64_t t) {
    while (!c.out.empty() && !c.dead) {
        Chunk& ch = c.out.front();
        // Stops at the first chunk not yet due, because due times only rise along the queue.
        if (ch.due > t) return;
        ssize_t n = ::send(c.fd, ch.data.data() + ch.off, ch.data.size() - ch.off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            // A reset is reported once: when a write takes it, the read
            // after it sees a plain end, which is no orderly close.
            if (errno == ECONNRESET && !c.resetSeen) {
                c.resetSeen = true;
                ++resets;
            }
            c.dead = true;  // otherwise the read side tells whether it was a reset or a close
            break;
        }
        ch.off += size_t(n);
        c.outBytes -= size_t(n);
        // A partial send keeps the chunk at the front with its offset advanced, and the rest goes
        // when poll next reports POLLOUT.
        if (ch.off < ch.data.size()) return;
        // The callback fires only after the last byte of a frame's chunk has been taken by the
        // kernel.
        if (ch.frameChannel >= 0 && cfg.onFrameWritten) cfg.onFrameWritten(ch.frameChannel, ch.frameTs, nowUs());
        c.out.pop_front();
    }
    // A dead connection drops everything queued, so its outBytes no longer counts toward the
    // backlog limit.
    if (c.dead) {
        c.out.clear();
        c.outBytes = 0;
    }
}

void RecorderSim::Impl::acceptAll() {
    // At most 64 accepts per call bounds the work done under the lock; further peers wait for the
    // listener's next POLLIN.
    for (int k = 0; k < 64; ++k) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        // index counts every accepted connection and also indexes connInfo, which grows in step
        // and outlives the connection, so a fault aimed at a connection number keeps naming the
        // same peer.
        c->index = accepted++;
        connInfo.emplace_back();
        conns.push_back(std::move(c));
    }
}

void RecorderSim::Impl::closeConn(Conn& c, bool reset) {
    if (c.fd < 0) return;
    if (reset) {
        // Linger on with a zero timeout makes close send a reset instead of an orderly end.
        linger lg{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
        ::shutdown(c.fd, SHUT_RDWR);
    }
    ::close(c.fd);
    c.fd = -1;
}

bool RecorderSim::Impl::readsNothing(const Conn& c) const {
    return faults.stopReading || c.index == faults.stopReadingConnection;
}

bool RecorderSim::Impl::readConn(Conn& c) {
    // A connection set to read nothing reports itself alive without touching the socket, so its
    // data stays in the kernel buffers.
    if (readsNothing(c)) return true;
    uint8_t buf[65536];
    // At most 16 reads of 64 KiB per call, so one fast sender cannot hold the loop.
    for (int k = 0; k < 16; ++k) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.insert(c.in.end(), buf, buf + n);
            // Input that grows past twice kMaxInput without being consumed is discarded whole
            // rather than kept growing.
            if (c.in.size() > 2 * kMaxInput) c.in.clear();
            continue;
        }
        if (n == 0) {
            // An end that follows a reset already taken by a write counts as neither an orderly
            // close nor a second reset.
            if (!c.resetSeen) ++orderly;
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        if (errno == ECONNRESET && !c.resetSeen) ++resets;
        return false;
    }
    return true;
}

void RecorderSim::Impl::syncLocked() {
    if (!running || stopping || listenFd < 0) return;
    size_t before = conns.size();
    acceptAll();
    // touched records whether any peer connected, closed or made a request, so the loop is woken
    // only when its poll set or its work changed.
    bool touched = conns.size() != before;
    for (auto& cp : conns) {
        Conn& c = *cp;
        if (c.fd < 0 || c.kill) continue;
        size_t reqs = requests.size();
        bool alive = readConn(c);
        processInput(c);
        if (!alive) {
            ::close(c.fd);
            c.fd = -1;
        }
        if (!alive || requests.size() != reqs) touched = true;
    }
    if (touched) wake();
}

void RecorderSim::Impl::run() {
    std::unique_lock<std::mutex> lk(mu);
    std::vector<pollfd> fds;
    while (!stopping) {
        int64_t t = nowUs();
        // The loop comes round at least every 50 ms, even with nothing due.
        int64_t nextDue = t + 50000;
        // Kill requests first (closeAll).
        bool killed = false;
        for (auto& c : conns) {
            if (c->kill) {
                // kill 2 closes with a reset, kill 1 with an orderly shutdown.
                closeConn(*c, c->kill == 2);
                killed = true;
            }
            if (timedOut(*c, t)) {
                closeConn(*c, false);
                killed = true;
            }
            // Closes once the queue is empty or the deadline has passed, whichever comes first.
            if (c->closeWhenFlushed && c->fd >= 0 && (c->out.empty() || t >= c->closeDeadline)) {
                closeConn(*c, c->resetWhenFlushed);
                killed = true;
            }
        }
        // Acknowledges closeAll even when no connection needed closing, so a caller waiting for
        // killDone to reach its generation is released.
        if (killed || killDone != killGeneration) {
            std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
            killDone = killGeneration;
            cv.notify_all();
        }
        for (auto& c : conns) {
            tick(*c, t, nextDue);
            flush(*c, t);
            // nextDue ends as the earliest pending chunk, frame or timer of any connection;
            // connections waiting to close are checked every 5 ms.
            if (!c->out.empty() && c->out.front().due > t) nextDue = std::min(nextDue, c->out.front().due);
            if (c->closeWhenFlushed) nextDue = std::min(nextDue, t + 5000);
        }
        fds.clear();
        fds.push_back({listenFd, POLLIN, 0});
        fds.push_back({wakeFd, POLLIN, 0});
        for (auto& c : conns) {
            // A connection that is not read still gets an entry with no events, so entry i + 2
            // always belongs to conns[i].
            short ev = readsNothing(*c) ? 0 : POLLIN;
            if (!c->out.empty() && c->out.front().due <= t && !c->dead) ev |= POLLOUT;
            fds.push_back({c->fd, ev, 0});
        }
        // Rounds up to whole milliseconds: something due in 1200 us gives 2 ms rather than 1, so
        // poll does not return before it is due.
        int timeoutMs = int(std::max<int64_t>(0, (nextDue - t + 999) / 1000));
        if (timeoutMs > 50) timeoutMs = 50;
        // nconn bounds the walk below, since connections accepted by syncLocked while the lock is
        // released have no poll entry.
        size_t nconn = conns.size();
        lk.unlock();
        int r = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        lk.lock();
        if (stopping) break;
        // A timeout or an interrupted poll goes straight on to the next round.
        if (r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            ssize_t rr = ::read(wakeFd, &v, sizeof v);
            (void)rr;
        }
        // Connections may have been marked meanwhile, never removed: indexes hold.
        for (size_t i = 0; i < nconn && i < conns.size(); ++i) {
            Conn& c = *conns[i];
            short re = fds[i + 2].revents;
            if (c.fd < 0 || c.kill) continue;
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                bool alive = readConn(c);
                processInput(c);
                if (!alive) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            if (c.fd >= 0 && (re & POLLOUT)) flush(c, nowUs());
        }
        std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
        // Accepting after the walk keeps new connections out of this round's index-matched loop.
        if (fds[0].revents & POLLIN) acceptAll();
    }
    // On stop, every remaining connection gets an orderly close.
    for (auto& c : conns) closeConn(*c, false);
    conns.clear();
}

}  // namespace sim
