/*
 * Applies the simulator's fault settings to its output. Replies can be withheld, garbled, delayed
 * or split; packets can be dropped, swapped or preceded by stray bytes; and idle sessions can time
 * out. The public setters change faults under mu and wake the loop so its next round sees them.
 * closeAll marks every connection and blocks until the loop has closed them or two seconds pass.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <algorithm>

namespace sim {

void RecorderSim::Impl::reply(Conn& c, const std::string& text) {
    if (faults.stall || c.index == faults.silentConnection) return;
    std::string t = text;
    if (faults.garbageReplies) t = "GARBAGE FROM THE RECORDER\r\n\r\n";
    int64_t delay = faults.replyDelayMs > 0 ? int64_t(faults.replyDelayMs) * 1000 : 0;
    // Pieces of splitReplies bytes go out 5 ms apart: a 23-byte reply with splitReplies 10 becomes
    // 10, 10 and 3 bytes at the delay, +5 ms and +10 ms.
    if (faults.splitReplies > 0) {
        size_t piece = size_t(faults.splitReplies);
        for (size_t off = 0; off < t.size(); off += piece) {
            std::string part = t.substr(off, piece);
            enqueue(c, Bytes(part.begin(), part.end()), delay);
            delay += 5000;
        }
        return;
    }
    enqueueText(c, t, delay);
}

bool RecorderSim::Impl::timedOut(const Conn& c, int64_t t) const {
    // Only a connection that has played can time out, measured from its newest request.
    return faults.sessionTimeoutMs > 0 && c.played && c.fd >= 0 &&
           t - c.lastRequestUs > int64_t(faults.sessionTimeoutMs) * 1000;
}

void RecorderSim::Impl::unaskedReplies(Conn& c) {
    Bytes info = replyBlock(36, 778, 8, leadingNumber(cfg.sessionText), 0);
    const uint8_t frame[] = {'$', 1, 0, 28, 0x80, 200, 0, 6};
    // The frame is written at offset 100 of the time-line block.
    std::copy(std::begin(frame), std::end(frame), info.begin() + 100);
    replyBlockMsg(c, "0", std::move(info));
    replyBlockMsg(c, "0", replyBlock(20, 36, 8, leadingNumber(cfg.sessionText), 0));
}

void RecorderSim::Impl::packetFaults(Conn& c, std::vector<Bytes>& pkts) {
    if (faults.dropEveryNthPacket > 0) {
        std::vector<Bytes> kept;
        for (auto& pk : pkts)
            if (++c.pktCounter % uint64_t(faults.dropEveryNthPacket) != 0) kept.push_back(std::move(pk));
        pkts.swap(kept);
    }
    if (faults.reorderPackets)
        for (size_t i = 0; i + 1 < pkts.size(); i += 2) std::swap(pkts[i], pkts[i + 1]);
    if (faults.strayBytes) enqueue(c, Bytes{0x00, 0x7F, 0x11, 0x5A, 0x00});
}

void RecorderSim::setFaults(const Faults& f) {
    std::lock_guard<std::mutex> lk(d->mu);
    d->faults = f;
    d->wake();
}

RecorderSim::Faults RecorderSim::faults() const {
    std::lock_guard<std::mutex> lk(d->mu);
    return d->faults;
}

void RecorderSim::closeAll(bool reset) {
    std::unique_lock<std::mutex> lk(d->mu);
    if (!d->running) return;
    for (auto& c : d->conns) c->kill = reset ? 2 : 1;
    uint64_t gen = ++d->killGeneration;
    d->wake();
    // The loop sets killDone to the newest generation, so a later closeAll also releases an
    // earlier waiter.
    d->cv.wait_for(lk, std::chrono::seconds(2), [&] { return d->killDone >= gen || !d->running; });
}

bool RecorderSim::sendRaw(int channel, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lk(d->mu);
    bool any = false;
    for (auto& c : d->conns) {
        if (c->fd >= 0 && !c->dead && c->channel == channel) {
            d->enqueue(*c, bytes);
            any = true;
            // Only the first live connection on the channel gets the bytes.
            break;
        }
    }
    if (any) d->wake();
    return any;
}

}  // namespace sim
