// The receive thread's work without its pauses: cutting a recorded '$'
// stream into units, gathering packets into frames, the depacketizer, and the
// frame queue between the receive thread and a decoder.
#include "bench/interleaved_stream.h"
#include "protocol/depacketizer.h"
#include "protocol/frame_queue.h"
#include "protocol/unit_scan.h"
#include "protocol/wire.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const benchstream::Stream& streamOf(int w, int h) {
    static std::unique_ptr<benchstream::Stream> s704, s1080;
    auto& s = w >= 1920 ? s1080 : s704;
    if (!s) s = std::make_unique<benchstream::Stream>(benchstream::build(w, h, 60));
    return *s;
}

// Packet slots as the receive thread keeps them.
struct Slots {
    std::vector<std::unique_ptr<uint8_t[]>> mem;
    std::vector<tPAYLOAD_BUFFER> slots;
    Slots() : mem(kPayloadSlots), slots(kPayloadSlots) {
        for (int i = 0; i < kPayloadSlots; ++i) {
            mem[size_t(i)].reset(new uint8_t[kPayloadSlotSize]);
            slots[size_t(i)] = {0, mem[size_t(i)].get(), uint32_t(kPayloadSlotSize)};
        }
    }
    void store(int slot, const uint8_t* p, size_t n) {
        std::memcpy(slots[size_t(slot)].payload, p, n);
        slots[size_t(slot)].size = uint32_t(n);
    }
};

struct NullSink : depack::FrameSink {
    size_t bytes = 0;
    int frames = 0;
    void frame(const uint8_t*, size_t len, depack::FrameEnd) override {
        bytes += len;
        ++frames;
    }
};

struct QueueSink : depack::FrameSink {
    _STREAM_BUFFER q{};
    char waitKey = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kFrameInputSize));
    void frame(const uint8_t* work, size_t len, depack::FrameEnd) override {
        _STREAM_MGR hdr{0, int32_t(len), 0, nullptr};
        fq::append(q, hdr, work, waitKey);
        _STREAM_MGR h2{0, 0, 0, nullptr};
        fq::take(q, h2, out.data(), out.size(), waitKey);
    }
    ~QueueSink() { fq::releaseBuffer(q); }
};

// Units -> gatherer -> slots, and (when sink is set) the depacketizer.
class Receiver : public unitscan::UnitHandler {
public:
    explicit Receiver(depack::FrameSink* sink) : m_sink(sink), m_work(new uint8_t[unitscan::kWorkBufferSize]) {}
    unitscan::UnitAction frame(unitscan::FrameKind kind, const uint8_t* f, size_t len) override {
        if (kind != unitscan::FrameKind::VideoRtp) return unitscan::UnitAction::Consume;
        const uint8_t* rtp = f + 4;
        const size_t n = len - 4;
        unitscan::PacketStep st = unitscan::gatherPacket(m_g, rtp, n);
        if (st.clearFindSps) m_findSps = 0;
        if (!st.store) return unitscan::UnitAction::Consume;
        m_slots.store(st.slot, rtp, n);
        if (st.complete) {
            ++frames;
            if (m_sink)
                depack::depacketize(m_slots.slots.data(), st.frameCount, m_work.get(), unitscan::kWorkBufferSize,
                                    size_t(kMaxQueuedFrame), m_findSps, *m_sink);
        }
        return unitscan::UnitAction::Consume;
    }
    void frameIncomplete(unitscan::FrameKind) override {}
    unitscan::RtspVerdict rtsp(const uint8_t*, size_t) override { return {unitscan::UnitAction::Consume, 4, 0}; }
    // The gatherer waits for an SPS after a loop's sequence jump; keep it continuous.
    void restart() { m_g = unitscan::Gatherer{}; }
    int64_t frames = 0;

private:
    depack::FrameSink* m_sink;
    unitscan::Gatherer m_g;
    Slots m_slots;
    char m_findSps = 0;
    std::unique_ptr<uint8_t[]> m_work;
};

// The whole stream fed in 64 KiB reads, as one visit per read takes them.
void feed(const benchstream::Stream& s, unitscan::ChannelBuffer& buf, Receiver& r) {
    size_t off = 0;
    while (off < s.bytes.size()) {
        size_t n = std::min(buf.readRoom(), s.bytes.size() - off);
        std::memcpy(buf.tail(), s.bytes.data() + off, n);
        buf.added(n);
        off += n;
        unitscan::takeUnits(buf, r);
    }
}

void runReceive(benchmark::State& st, bool depacketize, bool queue) {
    const auto& s = streamOf(int(st.range(0)), int(st.range(1)));
    NullSink nul;
    QueueSink qs;
    depack::FrameSink* sink = !depacketize ? nullptr : queue ? static_cast<depack::FrameSink*>(&qs) : &nul;
    Receiver r(sink);
    unitscan::ChannelBuffer buf;
    for (auto _ : st) {
        r.restart();
        buf.held = 0;
        feed(s, buf, r);
    }
    if (r.frames != int64_t(st.iterations()) * int64_t(s.frames)) st.SkipWithError("frames lost in the scan");
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.bytes.size()));
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()) * double(s.frames), benchmark::Counter::kIsRate);
}

void BM_RecvScanGather(benchmark::State& st) { runReceive(st, false, false); }
void BM_RecvScanGatherDepacketize(benchmark::State& st) { runReceive(st, true, false); }
// Everything the receive thread computes per frame, up to the queue (and a decoder's take).
void BM_RecvScanGatherDepacketizeQueue(benchmark::State& st) { runReceive(st, true, true); }

// The depacketizer alone, one gathered frame at a time (key frames included).
void BM_Depacketize(benchmark::State& st) {
    const auto& s = streamOf(int(st.range(0)), int(st.range(1)));
    std::vector<Slots> frames(s.framePackets.size());
    std::vector<int> counts;
    for (size_t i = 0; i < s.framePackets.size(); ++i) {
        const auto& pk = s.framePackets[i];
        for (size_t k = 0; k < pk.size(); ++k) frames[i].store(int(k), pk[k].data(), pk[k].size());
        counts.push_back(int(pk.size()));
    }
    std::unique_ptr<uint8_t[]> work(new uint8_t[unitscan::kWorkBufferSize]);
    NullSink sink;
    char findSps = 0;
    size_t i = 0;
    for (auto _ : st) {
        depack::depacketize(frames[i].slots.data(), counts[i], work.get(), unitscan::kWorkBufferSize,
                            size_t(kMaxQueuedFrame), findSps, sink);
        if (++i == frames.size()) i = 0;
    }
    benchmark::DoNotOptimize(sink.bytes);
    st.SetItemsProcessed(int64_t(st.iterations()));
}

// One frame appended and taken (the receive thread's and a decoder's share of the queue).
void BM_FrameQueueAppendTake(benchmark::State& st) {
    const size_t len = size_t(st.range(0));
    std::vector<uint8_t> frame(len, 0x55);
    frame[0] = frame[1] = frame[2] = 0, frame[3] = 1, frame[4] = 0x67;
    std::vector<uint8_t> out(static_cast<size_t>(kFrameInputSize));
    _STREAM_BUFFER q{};
    char waitKey = 0;
    _STREAM_MGR hdr{0, int32_t(len), 0, nullptr};
    const int backlog = int(st.range(1));
    for (int k = 0; k < backlog; ++k) fq::append(q, hdr, frame.data(), waitKey);
    for (auto _ : st) {
        fq::append(q, hdr, frame.data(), waitKey);
        _STREAM_MGR h{0, 0, 0, nullptr};
        if (fq::take(q, h, out.data(), out.size(), waitKey) != 0) st.SkipWithError("take failed");
    }
    fq::releaseBuffer(q);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(len));
}

}  // namespace

BENCHMARK(BM_RecvScanGather)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecvScanGatherDepacketize)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecvScanGatherDepacketizeQueue)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Depacketize)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
// Frame sizes: a small P frame, a 704x480 key frame, a large 1080p key frame;
// the backlog shows the cost of the take's move of the queue's rest.
BENCHMARK(BM_FrameQueueAppendTake)
    ->Args({4000, 0})
    ->Args({60000, 0})
    ->Args({200000, 0})
    ->Args({4000, 20})
    ->Args({60000, 20})
    ->Unit(benchmark::kMicrosecond);
