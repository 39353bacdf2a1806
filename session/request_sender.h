#pragma once
// The sender of a session: requests that the main thread asks for (layout
// changes, PTZ, playback commands, calendar requests) go out on a thread of
// their channel, one after another in the order asked. The asking thread
// never waits on a socket, nor on a channel's request lock, which another
// thread may hold through a send of up to 3 s; a channel that stopped reading
// delays no other channel's requests.
//
// Each request is a closure that carries its own values and, when it runs,
// writes its record and sends under the channel's request lock.
//
// A channel's requests are held from the session's start until its handshake
// is over (release): a handshake reply is read as the answer to the channel's
// latest request, so one sent in between would have the reply taken for its.
#include "platform/Mutex.h"
#include "platform/WorkerThread.h"
#include "protocol/wire.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

namespace session {

class RequestSender {
public:
    // Requests one channel may hold queued; beyond them a request is refused
    // (logged): hours of a recorder that reads nothing, not a user's pace.
    static constexpr size_t kMaxQueued = 4096;
    // How long a session's end lets a channel send what it must still send
    // (postFinal): the send bound of any request.
    static constexpr int kFinalGraceMs = 3000;

    RequestSender() = default;
    ~RequestSender() { close(); }
    RequestSender(const RequestSender&) = delete;
    RequestSender& operator=(const RequestSender&) = delete;

    // Start of a session: requests queue from now on, every channel's held
    // until its release. Whatever an earlier session left is dropped first.
    // Before each request a sender thread runs awaitChannel(ch), holding no
    // lock: the place to wait until the channel can take the request (it
    // must end soon once the thread is cancelled).
    void open(std::function<void(int ch)> awaitChannel = {});
    // End of a session: pending requests are dropped, a wait for room or a
    // send in flight is cancelled (the socket waits look at the cancel every
    // 100 ms), and every sender thread has ended when this returns. A channel
    // with a final request first sends it (and what runs before it) for up
    // to kFinalGraceMs. From the start of the close, requests posted are
    // dropped (logged); afterClose runs once every sender thread has ended,
    // still inside the close (where the session's connections are closed).
    void close(std::function<void()> afterClose = {});
    // Hands over one request of channel ch; it runs after every request of
    // the channel handed over before it. While no session is open (or for a
    // channel out of range) it runs at once on the calling thread, where it
    // finds no connection and sends nothing.
    void post(int ch, std::function<void()> request);
    // The same for a request that must still go out when the session ends
    // (a PTZ stop, lest the camera keep moving): the close drops the
    // ordinary requests around it and lets it run (see close).
    void postFinal(int ch, std::function<void()> request);
    // Inside a request, on channel ch's sender thread: sleeps until the
    // monotonic time untilUs, or less once the session begins to close or
    // the thread is cancelled. Returns at once on any other thread.
    void pauseUntil(int ch, int64_t untilUs);
    // Channel ch's handshake is over (its PLAY reply came, or it was given
    // up, or the session has no such channel): its held requests go, in
    // order, and the later ones as they come. Never waits for a send.
    void release(int ch);
    // Nothing queued or in flight on any channel.
    bool idle() const;
    // Counts the sessions opened; a value names one session.
    uint64_t session() const { return m_session.load(std::memory_order_acquire); }

private:
    enum class State { Closed, Open, Closing };
    struct Pending {
        std::function<void()> run;
        bool final = false;
    };
    // What a channel's requests wait in; guarded by m_mutex as a whole.
    struct Queue {
        std::deque<Pending> requests;
        bool busy = false;          // a request runs
        bool runningFinal = false;  // ... and it is a final one
        bool held = true;           // the channel is in its handshake
    };
    struct Lane {
        platform::CondVar wake;
        platform::ThreadSlot thread;  // started by the channel's first request of a session
    };
    void enqueue(int ch, std::function<void()> request, bool final);
    void serve(int ch);
    void closeLocked(std::function<void()> afterClose) REQUIRES(m_openClose);

    platform::Mutex m_openClose;  // one open or close at a time
    mutable platform::Mutex m_mutex;
    State m_state GUARDED_BY(m_mutex) = State::Closed;
    Queue m_queues[kChannels] GUARDED_BY(m_mutex);
    platform::CondVar m_drained;  // a channel ran a request while the session closes
    std::function<void(int ch)> m_await;  // set by open before any lane runs
    std::atomic<uint64_t> m_session{0};
    Lane m_lanes[kChannels];
};

}  // namespace session
