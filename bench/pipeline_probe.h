#pragma once
// The pipeline benchmark's probe: per-channel counters and the identities of
// the frames in flight, each followed by its RTP timestamp from the
// simulator's write to the tile's hand-over.
#include "platform/PipelineProbe.h"
#include "platform/Time.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pipelinebench {

constexpr int kBenchChannels = 16;
constexpr uint32_t kInvalidTs = 0xFFFFFFFFu;

inline int threadId() { return int(gettid()); }

struct ChannelCounters {
    int64_t written = 0;        // frames whose last byte the simulator wrote
    int64_t simSkipped = 0;     // frames the simulator skipped (its own backlog)
    int64_t gathered = 0;       // frames complete on the receive thread
    int64_t seqGaps = 0;        // frames in progress dropped at a sequence gap
    int64_t notQueued = 0;      // gathered but never appended (depacketizer drop, busy slots)
    int64_t queued = 0;
    int64_t overflows = 0;      // overflow events
    int64_t overflowLost = 0;   // frames gone with them
    int64_t taken = 0;
    int64_t keyWaitDrops = 0;
    int64_t converted = 0;
    int64_t handovers = 0;      // render() hand-overs (every pass, changed or not)
    int64_t handedNew = 0;      // hand-overs that carried a new picture
    int64_t neverDrawn = 0;     // converted pictures overwritten before a hand-over

    // Every counter of o added to this one.
    void add(const ChannelCounters& o, int sign = 1) {
        int64_t* const mine[] = {&written,      &simSkipped, &gathered,  &seqGaps,   &notQueued,
                                 &queued,       &overflows,  &overflowLost, &taken,  &keyWaitDrops,
                                 &converted,    &handovers,  &handedNew, &neverDrawn};
        const int64_t theirs[] = {o.written,   o.simSkipped, o.gathered,     o.seqGaps, o.notQueued,
                                  o.queued,    o.overflows,  o.overflowLost, o.taken,   o.keyWaitDrops,
                                  o.converted, o.handovers,  o.handedNew,    o.neverDrawn};
        static_assert(sizeof(mine) / sizeof(mine[0]) * sizeof(int64_t) == sizeof(ChannelCounters));
        for (size_t i = 0; i < std::size(mine); ++i) *mine[i] += sign * theirs[i];
    }
};

// The sum over every channel of what changed from snapshot a to snapshot b.
inline ChannelCounters totalsBetween(const std::vector<ChannelCounters>& a, const std::vector<ChannelCounters>& b) {
    ChannelCounters d;
    for (size_t c = 0; c < a.size() && c < b.size(); ++c) {
        d.add(b[c]);
        d.add(a[c], -1);
    }
    return d;
}

struct ChannelState {
    std::mutex mu;
    ChannelCounters c;
    std::unordered_map<uint32_t, int64_t> simWriteUs;  // RTP timestamp -> simulator write time
    uint32_t lastWrittenTs = kInvalidTs;
    uint32_t pendingTs = kInvalidTs;  // gathered, not yet queued
    uint32_t lastQueuedTs = kInvalidTs;
    std::deque<uint32_t> fifo;        // queued, not yet taken (queue order)
    uint32_t decodingTs = kInvalidTs;
    uint32_t convertedTs = kInvalidTs;
    int64_t convertedSeq = 0;
    int64_t handedSeq = 0;
    int64_t firstPictureUs = 0;
    std::vector<std::pair<int64_t, int64_t>> latencyUs;  // (hand-over time, latency)
    // Where a frame's latency goes, by its RTP timestamp: written -> gathered
    // -> taken by the decoder -> picture out -> at the tile.
    std::unordered_map<uint32_t, int64_t> gatheredUs, takenUs, convertedUs;
    std::vector<int64_t> stageUs[4];
    std::vector<int64_t> writeGapUs;  // between two frames the simulator wrote, while measuring
    int64_t lastWriteUs = 0;
    std::vector<int64_t> newPictureUs;                   // hand-overs of a new picture, while measuring
    int64_t missingWriteTime = 0;
};

class Probe : public platform::PipelineProbe {
public:
    ChannelState ch[kBenchChannels];
    std::atomic<bool> measuring{false};
    std::atomic<int> recvTid{0};
    std::atomic<int> renderTid[kBenchChannels] = {};  // the render lane that hands each channel over
    std::atomic<int> decoderTid[kBenchChannels] = {};
    // Runs of frames gathered on one channel before the receive thread turned to another.
    std::atomic<int> lastGatheredCh{-1};
    std::atomic<int64_t> gatherRuns{0};

    static bool ok(int c) { return c >= 0 && c < kBenchChannels; }

    uint32_t frameStep = 3000;  // RTP clock ticks between frames

    void simWritten(int c, uint32_t ts, int64_t us) {
        if (!ok(c)) return;
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        s.simWriteUs[ts] = us;
        ++s.c.written;
        if (s.lastWriteUs != 0 && measuring.load(std::memory_order_relaxed)) s.writeGapUs.push_back(us - s.lastWriteUs);
        s.lastWriteUs = us;
        if (s.lastWrittenTs != kInvalidTs) {
            const uint32_t step = frameStep;
            const uint32_t d = ts - s.lastWrittenTs;
            if (d > step && d < 100u * 90000u) s.c.simSkipped += int64_t(d / step) - 1;
        }
        s.lastWrittenTs = ts;
    }

    void frameGathered(int c, uint32_t ts) override {
        if (!ok(c)) return;
        recvTid.store(threadId(), std::memory_order_relaxed);
        if (lastGatheredCh.exchange(c, std::memory_order_relaxed) != c) gatherRuns.fetch_add(1, std::memory_order_relaxed);
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.gathered;
        if (s.pendingTs != kInvalidTs) ++s.c.notQueued;
        s.pendingTs = ts;
        s.gatheredUs[ts] = platform::monoMicros();
    }
    void sequenceGap(int c) override {
        if (!ok(c)) return;
        std::lock_guard<std::mutex> g(ch[c].mu);
        ++ch[c].c.seqGaps;
    }
    void frameQueued(int c) override {
        if (!ok(c)) return;
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.queued;
        uint32_t ts = s.pendingTs != kInvalidTs ? s.pendingTs : s.lastQueuedTs;  // a second frame of one gathering
        s.pendingTs = kInvalidTs;
        s.lastQueuedTs = ts;
        s.fifo.push_back(ts);
    }
    void queueOverflow(int c) override {
        if (!ok(c)) return;
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.overflows;
        s.c.overflowLost += int64_t(s.fifo.size()) + 1;
        s.fifo.clear();
        s.pendingTs = kInvalidTs;
    }
    void frameTaken(int c) override {
        if (!ok(c)) return;
        decoderTid[c].store(threadId(), std::memory_order_relaxed);
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.taken;
        s.decodingTs = kInvalidTs;
        if (!s.fifo.empty()) {
            s.decodingTs = s.fifo.front();
            s.fifo.pop_front();
            s.takenUs[s.decodingTs] = platform::monoMicros();
        }
    }
    void keyWaitDrop(int c) override {
        if (!ok(c)) return;
        std::lock_guard<std::mutex> g(ch[c].mu);
        ++ch[c].c.keyWaitDrops;
        ch[c].decodingTs = kInvalidTs;
    }
    void pictureConverted(int c) override {
        if (!ok(c)) return;
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.converted;
        s.convertedTs = s.decodingTs;
        if (s.convertedTs != kInvalidTs) s.convertedUs[s.convertedTs] = platform::monoMicros();
        s.decodingTs = kInvalidTs;  // a second picture of one frame has no identity
        ++s.convertedSeq;
    }
    void pictureHandedOver(int c) override {
        if (!ok(c)) return;
        renderTid[c].store(threadId(), std::memory_order_relaxed);
        const int64_t now = platform::monoMicros();
        ChannelState& s = ch[c];
        std::lock_guard<std::mutex> g(s.mu);
        ++s.c.handovers;
        if (s.convertedSeq == s.handedSeq) return;
        ++s.c.handedNew;
        s.c.neverDrawn += s.convertedSeq - s.handedSeq - 1;
        s.handedSeq = s.convertedSeq;
        if (s.firstPictureUs == 0) s.firstPictureUs = now;
        if (!measuring.load(std::memory_order_relaxed)) return;
        s.newPictureUs.push_back(now);
        if (s.convertedTs == kInvalidTs) return;
        auto it = s.simWriteUs.find(s.convertedTs);
        if (it == s.simWriteUs.end()) {
            ++s.missingWriteTime;
            return;
        }
        s.latencyUs.push_back({now, now - it->second});
        const auto ga = s.gatheredUs.find(s.convertedTs), t = s.takenUs.find(s.convertedTs),
                   v = s.convertedUs.find(s.convertedTs);
        if (ga != s.gatheredUs.end() && t != s.takenUs.end() && v != s.convertedUs.end()) {
            s.stageUs[0].push_back(ga->second - it->second);
            s.stageUs[1].push_back(t->second - ga->second);
            s.stageUs[2].push_back(v->second - t->second);
            s.stageUs[3].push_back(now - v->second);
        }
        s.gatheredUs.erase(s.convertedTs);
        s.takenUs.erase(s.convertedTs);
        s.convertedUs.erase(s.convertedTs);
    }

    std::vector<ChannelCounters> snapshot() {
        std::vector<ChannelCounters> out(kBenchChannels);
        for (int c = 0; c < kBenchChannels; ++c) {
            std::lock_guard<std::mutex> g(ch[c].mu);
            out[size_t(c)] = ch[c].c;
        }
        return out;
    }
    size_t queueDepth(int c) {
        std::lock_guard<std::mutex> g(ch[c].mu);
        return ch[c].fifo.size();
    }
};

}  // namespace pipelinebench
