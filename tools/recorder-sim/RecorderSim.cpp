/*
 * Runs a simulated recorder whose state lives in the Impl behind d. start binds a nonblocking
 * listening socket, encodes every channel's video on worker threads, and then, under d->mu,
 * publishes the frames, key-frame flags, schedule and codec before starting the loop thread that
 * runs d->run(). stop raises the stopping flag, wakes and joins that thread, then closes the
 * sockets. The accessors take the same mutex, and several of them call syncLocked before they
 * read.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <arpa/inet.h>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

uint32_t RecorderSim::rtpTimestampOf(uint64_t frameIndex, int fps) {
    // fps at zero or below counts as 30. With 64-bit math before the cut to 32 bits, frame 7 at 30
    // fps gives 7 * 90000 / 30 = 21000.
    if (fps <= 0) fps = 30;
    return uint32_t(frameIndex * 90000ULL / uint64_t(fps));
}

RecorderSim::RecorderSim(Config cfg) : d(std::make_unique<Impl>()) { d->cfg = std::move(cfg); }

RecorderSim::~RecorderSim() { stop(); }

int RecorderSim::start(const std::string& addr, int port) {
    // A second start first ends the running loop and closes its sockets.
    stop();
    Config& cfg = d->cfg;
    if (cfg.channels < 0) cfg.channels = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, so that accepted connections advertise the small window.
    if (cfg.receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &cfg.receiveBuffer, sizeof cfg.receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    // With port 0 the kernel picks the port; getsockname reads it back so start can return it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);

    // Skip frames of the recordings, made once per size and process.
    if (cfg.encodeVideo)
        RecordingCodec{cfg.recordingWidth & ~1, cfg.recordingHeight & ~1, cfg.fps > 0 ? cfg.fps : 30}.skipFrames();

    // The video of every channel, encoded in parallel.
    std::vector<std::vector<Bytes>> enc(size_t(cfg.encodeVideo ? cfg.channels : 0));
    {
        std::vector<std::thread> workers;
        for (size_t ch = 0; ch < enc.size(); ++ch)
            workers.emplace_back([&, ch] {
                auto frames = cfg.videoSource ? cfg.videoSource(int(ch))
                                              : encodePattern(int(ch), cfg.width, cfg.height, cfg.fps, cfg.sourceFrames, cfg.gop);
                enc[ch] = std::move(frames);
            });
        for (auto& w : workers) w.join();
    }

    std::lock_guard<std::mutex> lk(d->mu);
    d->encoded = std::move(enc);
    d->keyFrames.clear();
    for (const auto& frames : d->encoded) {
        std::vector<bool> keys;
        // keyFrames runs parallel to encoded: one flag per frame, per channel.
        for (const auto& f : frames) keys.push_back(isKeyFrame(f));
        d->keyFrames.push_back(std::move(keys));
    }
    d->schedule = std::make_unique<Schedule>(cfg, int64_t(std::time(nullptr)));
    d->codec = RecordingCodec{cfg.recordingWidth & ~1, cfg.recordingHeight & ~1, cfg.fps > 0 ? cfg.fps : 30};
    d->latestSession.reset();
    d->listenFd = fd;
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->port = ntohs(sa.sin_port);
    d->addr = addr;
    d->stopping = false;
    d->running = true;
    d->startUs = nowUs();
    // The loop thread starts last, after every field it reads has been set.
    d->loop = std::thread([this] { d->run(); });
    return d->port;
}

void RecorderSim::stop() {
    {
        std::lock_guard<std::mutex> lk(d->mu);
        // Returns at once when not running, so the destructor is harmless after a failed or
        // repeated stop.
        if (!d->running) return;
        d->stopping = true;
        d->wake();
    }
    // The mutex is released before the join so the loop can still take it while it finishes.
    if (d->loop.joinable()) d->loop.join();
    std::lock_guard<std::mutex> lk(d->mu);
    d->running = false;
    if (d->listenFd >= 0) ::close(d->listenFd);
    if (d->wakeFd >= 0) ::close(d->wakeFd);
    d->listenFd = d->wakeFd = -1;
    d->cv.notify_all();
}

int RecorderSim::port() const {
    std::lock_guard<std::mutex> lk(d->mu);
    return d->port;
}

const Config& RecorderSim::config() const { return d->cfg; }

std::vector<Request> RecorderSim::requests() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->requests;
}

std::vector<Request> RecorderSim::requestsOn(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    std::vector<Request> out;
    for (const auto& r : d->requests)
        if (r.channel == channel) out.push_back(r);
    return out;
}

bool RecorderSim::waitFor(const std::function<bool(const std::vector<Request>&)>& pred, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The predicate gets a fresh snapshot every 5 ms and is checked at least once, even with a
        // zero timeout.
        if (pred(requests())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RecorderSim::connectionsAccepted() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->accepted;
}
int RecorderSim::connectionsOpen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    int n = 0;
    for (const auto& c : d->conns)
        if (c->fd >= 0) ++n;
    return n;
}
int RecorderSim::resetsSeen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->resets;
}
int RecorderSim::orderlyClosesSeen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->orderly;
}

bool RecorderSim::streaming(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    for (const auto& c : d->conns) {
        if (c->fd < 0 || d->streamChannel(*c) != channel) continue;
        // In playback a channel streams only while a session is playing and the channel is in its
        // mask; live, the video flag decides.
        if (c->playbackMode ? (c->play && c->play->playing && d->inMask(*c)) : c->video) return true;
    }
    return false;
}

uint64_t RecorderSim::framesSent(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    auto it = d->framesSent.find(channel);
    return it == d->framesSent.end() ? 0 : it->second;
}

const std::vector<std::vector<uint8_t>>& RecorderSim::encodedFrames(int channel) const {
    // Out-of-range channels get a shared empty list. A returned reference points into d->encoded,
    // which the next start replaces.
    static const std::vector<std::vector<uint8_t>> none;
    std::lock_guard<std::mutex> lk(d->mu);
    if (channel < 0 || size_t(channel) >= d->encoded.size()) return none;
    return d->encoded[size_t(channel)];
}

int RecorderSim::interleavedReceived(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    int n = 0;
    for (const auto& ci : d->connInfo)
        if (ci.channel == channel) n += ci.interleavedIn;
    return n;
}

}  // namespace sim
