// The whole live pipeline: the recorder simulator, a process of its own,
// streams 16 channels over loopback to a real view object in this process
// (offscreen, shown, event loop running) connected through its Connect
// button. The probe follows each frame by its RTP timestamp from the
// simulator's write (reported over a pipe, steady clock) to the tile's
// hand-over. After the session, the same bitstreams are decoded and converted
// by bare libavcodec + libswscale on one thread, for the cost ratio; then
// Disconnect and the window's close are timed.
//
// Usage: velto_pipeline_bench [--seconds N] [--warmup N] [--variants 704x480,1920x1080]
//                             [--fps N] [--content camera|pattern] [--cache DIR]
//                             [--sim PATH] [--json PATH] [--key-frames aligned|spread]
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "tools/recorder-sim/bench_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kBenchChannels = 16;
constexpr uint32_t kInvalidTs = 0xFFFFFFFFu;

int threadId() { return int(gettid()); }

// ---------------------------------------------------------------------------
// The probe: per-channel counters and the frame identities in flight.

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
};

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

// ---------------------------------------------------------------------------
// Process and thread figures.

double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long statusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Peak resident set from here on (resets VmHWM where the kernel allows it).
void resetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    if (f) f << "5";
}

struct ThreadCpu {
    std::string name;
    double seconds = 0;
};

// CPU seconds (user + system) of every thread of the process, by thread id.
std::map<int, ThreadCpu> threadTimes() {
    std::map<int, ThreadCpu> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int tid = std::atoi(e->d_name);
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t open = all.find('('), close = all.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ThreadCpu t;
        t.name = all.substr(open + 1, close - open - 1);
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        unsigned long long ut = 0, st = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) ut = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15) st = std::strtoull(field.c_str(), nullptr, 10);
        }
        t.seconds = double(ut + st) / tick;
        out[tid] = t;
    }
    closedir(dir);
    return out;
}

double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p / 100.0 * double(v.size() - 1) + 0.5);
    return double(v[std::min(i, v.size() - 1)]);
}

// Runs the event loop for ms milliseconds, or until done() holds (checked every 10 ms).
void runFor(int ms, const std::function<bool()>& done = {}) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(10);
    }
    loop.exec();
}

// Counts the tiles' paint events (the main thread's share of the pictures).
class PaintCounter : public QObject {
public:
    std::atomic<int64_t> paints{0};
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) paints.fetch_add(1, std::memory_order_relaxed);
        return QObject::eventFilter(o, e);
    }
};

// ---------------------------------------------------------------------------
// The simulator as a process of its own: its memory and CPU are not the
// viewer's. It reports every written frame over a pipe.

class SimProcess {
public:
    ~SimProcess() { stop(); }

    // Starts the program; returns its port, or -1.
    int start(const std::string& path, const std::vector<std::string>& args, Probe* probe) {
        int logPipe[2], outPipe[2];
        if (pipe2(logPipe, O_CLOEXEC) != 0) return -1;
        if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
        fcntl(logPipe[1], F_SETPIPE_SZ, 1 << 20);
        std::vector<std::string> all = args;
        all.push_back("--frame-log-fd");
        all.push_back(std::to_string(kChildLogFd));
        m_pid = fork();
        if (m_pid == 0) {
            dup2(logPipe[1], kChildLogFd);  // dup2 clears close-on-exec
            dup2(outPipe[1], 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(path.c_str()));
            for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(logPipe[1]);
        close(outPipe[1]);
        if (m_pid < 0) {
            close(logPipe[0]);
            close(outPipe[0]);
            return -1;
        }
        m_logFd = logPipe[0];
        m_reader = std::thread([this, probe] { readLog(probe); });
        // "recorder-sim listening on 127.0.0.1:PORT, ..." once its streams are encoded.
        std::string line;
        char c;
        while (read(outPipe[0], &c, 1) == 1 && c != '\n') line += c;
        close(outPipe[0]);
        const size_t colon = line.rfind(':', line.find(','));
        return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int st = 0;
            waitpid(m_pid, &st, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();  // the pipe closed with the process
        if (m_logFd >= 0) close(m_logFd);
        m_logFd = -1;
    }

    // CPU seconds (user + system) of the process so far.
    double cpuSeconds() const {
        if (m_pid <= 0) return 0;
        std::ifstream f("/proc/" + std::to_string(m_pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const size_t close = all.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        unsigned long long ut = 0, st = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) ut = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15) st = std::strtoull(field.c_str(), nullptr, 10);
        }
        return double(ut + st) / double(sysconf(_SC_CLK_TCK));
    }

    int64_t recordsRead() const { return m_records.load(); }

private:
    static constexpr int kChildLogFd = 3;

    void readLog(Probe* probe) {
        uint8_t buf[16 * 256];
        size_t held = 0;
        for (;;) {
            const ssize_t r = read(m_logFd, buf + held, sizeof buf - held);
            if (r <= 0) return;
            held += size_t(r);
            size_t at = 0;
            for (; at + 16 <= held; at += 16) {
                uint32_t ch, ts;
                int64_t us;
                std::memcpy(&ch, buf + at, 4);
                std::memcpy(&ts, buf + at + 4, 4);
                std::memcpy(&us, buf + at + 8, 8);
                probe->simWritten(int(ch), ts, us);
                m_records.fetch_add(1, std::memory_order_relaxed);
            }
            std::memmove(buf, buf + at, held - at);
            held -= at;
        }
    }

    pid_t m_pid = -1;
    int m_logFd = -1;
    std::thread m_reader;
    std::atomic<int64_t> m_records{0};
};

// ---------------------------------------------------------------------------
// Bare FFmpeg: the same access units, one decoder and converter per channel,
// all on this thread.

struct BareResult {
    int64_t frames = 0;
    double cpuSeconds = 0;
};

BareResult bareDecodeConvert(const std::vector<std::vector<std::vector<uint8_t>>>& channels, int loops) {
    BareResult r;
    std::vector<uint8_t> rgb(size_t(kPictureStride) * kPictureHeight);
    std::vector<std::vector<std::vector<uint8_t>>> padded(channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (const auto& f : channels[c]) {
            auto p = f;
            p.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            padded[c].push_back(std::move(p));
        }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return r;
    const double t0 = threadCpuSeconds();
    for (size_t c = 0; c < padded.size(); ++c) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            avcodec_free_context(&ctx);
            continue;
        }
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        for (int l = 0; l < loops; ++l)
            for (auto& f : padded[c]) {
                pkt->data = f.data();
                pkt->size = int(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
                if (avcodec_send_packet(ctx, pkt) < 0) continue;
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR,
                                               nullptr, nullptr, nullptr);
                    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
                    int dstStride[4] = {kPictureStride, 0, 0, 0};
                    if (sws) sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                    ++r.frames;
                    av_frame_unref(frame);
                }
            }
        sws_freeContext(sws);
        av_frame_free(&frame);
        pkt->data = nullptr;
        pkt->size = 0;
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    r.cpuSeconds = threadCpuSeconds() - t0;
    return r;
}

// ---------------------------------------------------------------------------
// One variant.

struct Figure {
    std::string name;
    double value;
    std::string unit;
};

struct Options {
    int seconds = 60;
    int warmup = 3;
    int fps = 30;
    std::string content = "camera";
    std::string cacheDir;
    std::string simPath;
    std::vector<std::pair<int, int>> variants = {{704, 480}, {1920, 1080}};
    std::string json;
    bool spreadKeyFrames = false;  // each channel's key frames at a phase of its own
};

// Per-tile figures of one channel: new pictures per second and the gaps
// between two new pictures.
struct TileFigures {
    double fps = 0, gapP99Ms = 0, gapMaxMs = 0;
};
TileFigures tileFigures(const std::vector<int64_t>& at, double secs) {
    TileFigures t;
    t.fps = secs > 0 ? double(at.size()) / secs : 0;
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    if (gaps.empty()) return t;
    t.gapP99Ms = percentile(gaps, 99) / 1000;
    t.gapMaxMs = double(*std::max_element(gaps.begin(), gaps.end())) / 1000;
    return t;
}

std::vector<Figure> runVariant(int w, int h, const Options& opt) {
    std::vector<Figure> out;
    auto fig = [&](const std::string& n, double v, const std::string& u) { out.push_back({n, v, u}); };
    const std::string tag =
        std::to_string(w) + "x" + std::to_string(h) + " " + opt.content + (opt.spreadKeyFrames ? " spread" : "");
    sim::BenchOptions so;
    so.content = opt.content;
    so.cacheDir = opt.cacheDir;
    sim::resolveBenchOptions(so, w, h, opt.fps);
    std::fprintf(stderr, "[%s] starting the simulator (%d source frames per channel, key frame every %d)...\n",
                 tag.c_str(), so.sourceFrames, so.gop);

    // The real length of the pipeline's 1 ms pauses on this machine now.
    const int64_t p0 = platform::monoMicros();
    for (int i = 0; i < 200; ++i) platform::pauseMs(1);
    const double pauseUs = double(platform::monoMicros() - p0) / 200.0;
    auto probe = std::make_unique<Probe>();
    Probe* pr = probe.get();
    pr->frameStep = 90000u / uint32_t(opt.fps);
    auto rec = std::make_unique<SimProcess>();
    const int64_t enc0 = platform::monoMicros();
    std::vector<std::string> simArgs = {"--addr", "127.0.0.1", "--port", "0", "--channels", std::to_string(kBenchChannels),
                                        "--width", std::to_string(w), "--height", std::to_string(h),
                                        "--fps", std::to_string(opt.fps), "--content", so.content,
                                        "--gop", std::to_string(so.gop), "--source-frames", std::to_string(so.sourceFrames)};
    if (so.kbps > 0) simArgs.insert(simArgs.end(), {"--kbps", std::to_string(so.kbps)});
    if (!so.cacheDir.empty()) simArgs.insert(simArgs.end(), {"--cache", so.cacheDir});
    if (opt.spreadKeyFrames) simArgs.push_back("--spread-key-frames");
    const int port = rec->start(opt.simPath, simArgs, pr);
    if (port <= 0) {
        std::fprintf(stderr, "[%s] simulator did not start\n", tag.c_str());
        return out;
    }
    fig("pause_1ms_actual", pauseUs / 1000, "ms");
    fig("sim_start_seconds", double(platform::monoMicros() - enc0) / 1e6, "s");
    resetPeakRss();  // the viewer's own peak from here on

    platform::setProbe(pr);  // before any session thread starts
    auto dlg = std::make_unique<Main_Dialog>();
    dlg->resize(1280, 800);
    dlg->show();
    PaintCounter paints;
    for (int c = 0; c < kBenchChannels; ++c)
        if (VideoCIView* t = dlg->getView(c)) t->installEventFilter(&paints);
    runFor(200);
    dlg->m_textField_IPDNS->setText("127.0.0.1");
    dlg->m_textField_Port->setText(QString::number(port));
    dlg->m_textField_ID->setText("bench");
    dlg->m_textField_Pwd->setText("bench-pw");

    const int64_t connectUs = platform::monoMicros();
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    auto allPictures = [&] {
        for (auto& s : pr->ch) {
            std::lock_guard<std::mutex> g(s.mu);
            if (s.firstPictureUs == 0) return false;
        }
        return true;
    };
    runFor(30000, allPictures);
    std::vector<int64_t> firstUs;
    int channelsWithPicture = 0;
    for (auto& s : pr->ch) {
        std::lock_guard<std::mutex> g(s.mu);
        if (s.firstPictureUs) {
            firstUs.push_back(s.firstPictureUs - connectUs);
            ++channelsWithPicture;
        }
    }
    fig("channels_with_picture", channelsWithPicture, "channels");
    fig("connect_to_first_picture_min", firstUs.empty() ? 0 : double(*std::min_element(firstUs.begin(), firstUs.end())) / 1000, "ms");
    fig("connect_to_first_picture_median", percentile(firstUs, 50) / 1000, "ms");
    fig("connect_to_first_picture_all_channels", firstUs.empty() ? 0 : double(*std::max_element(firstUs.begin(), firstUs.end())) / 1000, "ms");

    std::fprintf(stderr, "[%s] warm-up %d s, then %d s measured...\n", tag.c_str(), opt.warmup, opt.seconds);
    runFor(opt.warmup * 1000);

    // ---- the measured window ----
    double load0[3] = {0, 0, 0};
    getloadavg(load0, 3);
    const auto c0 = pr->snapshot();
    const double simCpu0 = rec->cpuSeconds();
    const int64_t runs0 = pr->gatherRuns.load();
    const auto th0 = threadTimes();
    const double cpu0 = processCpuSeconds();
    const int64_t paints0 = paints.paints.load();
    const int64_t t0 = platform::monoMicros();
    pr->measuring = true;

    double sockSum = 0, sockMax = 0, sockLast = 0, sockFirst = -1, depthSum = 0, depthMax = 0;
    int samples = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        double bytes = 0, depth = 0;
        for (int c = 0; c < kBenchChannels; ++c) {
            const int fd = dlg->m_socks[c].load();
            int n = 0;
            if (fd >= 0 && ioctl(fd, FIONREAD, &n) == 0) bytes += n;
            const double d = double(pr->queueDepth(c));
            depth += d;
            depthMax = std::max(depthMax, d);
        }
        sockSum += bytes;
        sockLast = bytes;
        if (sockFirst < 0) sockFirst = bytes;
        sockMax = std::max(sockMax, bytes);
        depthSum += depth / kBenchChannels;
        ++samples;
    });
    sampler.start(100);
    // The main thread's longest wait: how late a 10 ms timer fires.
    int64_t lastTick = platform::monoMicros(), longestStallUs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const int64_t now = platform::monoMicros();
        longestStallUs = std::max(longestStallUs, now - lastTick - 10000);
        lastTick = now;
    });
    ticker.start(10);
    runFor(opt.seconds * 1000);
    sampler.stop();
    ticker.stop();

    pr->measuring = false;
    const int64_t t1 = platform::monoMicros();
    const double cpu1 = processCpuSeconds();
    const auto th1 = threadTimes();
    const auto c1 = pr->snapshot();
    const int64_t runs1 = pr->gatherRuns.load();
    const int64_t paints1 = paints.paints.load();
    const double simCpu = rec->cpuSeconds() - simCpu0;
    double load1[3] = {0, 0, 0};
    getloadavg(load1, 3);
    const long hwmKb = statusKb("VmHWM:"), rssKb = statusKb("VmRSS:");
    const double secs = double(t1 - t0) / 1e6;

    // ---- totals over the window ----
    ChannelCounters d;
    int64_t sent = 0;
    for (int c = 0; c < kBenchChannels; ++c) {
        const auto &a = c0[size_t(c)], &b = c1[size_t(c)];
        d.written += b.written - a.written;
        sent += b.written - a.written;
        d.simSkipped += b.simSkipped - a.simSkipped;
        d.gathered += b.gathered - a.gathered;
        d.seqGaps += b.seqGaps - a.seqGaps;
        d.notQueued += b.notQueued - a.notQueued;
        d.queued += b.queued - a.queued;
        d.overflows += b.overflows - a.overflows;
        d.overflowLost += b.overflowLost - a.overflowLost;
        d.taken += b.taken - a.taken;
        d.keyWaitDrops += b.keyWaitDrops - a.keyWaitDrops;
        d.converted += b.converted - a.converted;
        d.handovers += b.handovers - a.handovers;
        d.handedNew += b.handedNew - a.handedNew;
        d.neverDrawn += b.neverDrawn - a.neverDrawn;
    }
    const double perChSec = double(kBenchChannels) * secs;
    fig("window_seconds", secs, "s");
    fig("load_average_1min_start", load0[0], "");
    fig("load_average_1min_end", load1[0], "");
    fig("frames_offered_per_channel_per_s", opt.fps, "fps");
    fig("frames_written_per_channel_per_s", double(d.written) / perChSec, "fps");
    fig("frames_skipped_by_simulator_backlog", double(d.simSkipped), "frames");
    fig("frames_gathered_per_channel_per_s", double(d.gathered) / perChSec, "fps");
    fig("frames_queued_per_channel_per_s", double(d.queued) / perChSec, "fps");
    const int64_t decoded = d.taken - d.keyWaitDrops;
    fig("frames_decoded_per_channel_per_s", double(decoded) / perChSec, "fps");
    fig("frames_converted_per_channel_per_s", double(d.converted) / perChSec, "fps");
    fig("pictures_to_tiles_per_channel_per_s", double(d.handedNew) / perChSec, "fps");
    fig("render_handovers_per_channel_per_s", double(d.handovers) / perChSec, "per s");
    fig("tile_paints_per_channel_per_s", double(paints1 - paints0) / perChSec, "per s");
    fig("written_not_gathered_backlog_or_lost", double(sent - d.gathered), "frames");
    const double runs = double(runs1 - runs0);
    fig("receive_frames_per_channel_run", runs > 0 ? double(d.gathered) / runs : 0, "frames");
    fig("receive_channel_runs_per_channel_per_s", runs / perChSec, "per s");
    fig("lost_sequence_gap_events", double(d.seqGaps), "events");
    fig("lost_not_queued", double(d.notQueued), "frames");
    fig("lost_queue_overflow", double(d.overflowLost), "frames");
    fig("queue_overflow_events", double(d.overflows), "events");
    fig("lost_key_frame_wait", double(d.keyWaitDrops), "frames");
    fig("lost_never_drawn", double(d.neverDrawn), "frames");
    fig("lost_total_of_sent", sent ? 100.0 * double(sent - d.handedNew) / double(sent) : 0, "%");
    fig("viewer_socket_backlog_mean", samples ? sockSum / samples / 1024 : 0, "KiB");
    fig("viewer_socket_backlog_max", sockMax / 1024, "KiB");
    fig("viewer_socket_backlog_first_sample", std::max(0.0, sockFirst) / 1024, "KiB");
    fig("viewer_socket_backlog_last_sample", sockLast / 1024, "KiB");
    fig("frame_queue_depth_mean", samples ? depthSum / samples : 0, "frames");
    fig("frame_queue_depth_max", depthMax, "frames");

    // Latency: simulator's last write -> tile hand-over, over the window
    // and its first and last 10 s (a third of it when shorter than 30 s).
    std::vector<int64_t> lat, latFirst, latLast;
    int64_t missing = 0;
    const int64_t edge = std::min<int64_t>(10'000'000, (t1 - t0) / 3);
    for (auto& s : pr->ch) {
        std::lock_guard<std::mutex> g(s.mu);
        for (auto [at, l] : s.latencyUs) {
            lat.push_back(l);
            if (at < t0 + edge) latFirst.push_back(l);
            if (at >= t1 - edge) latLast.push_back(l);
        }
        missing += s.missingWriteTime;
    }
    fig("latency_samples", double(lat.size()), "frames");
    fig("latency_samples_without_write_time", double(missing), "frames");
    fig("latency_edge_seconds", double(edge) / 1e6, "s");
    for (auto [name, v] : {std::pair{"", &lat}, {"_first", &latFirst}, {"_last", &latLast}}) {
        const std::string n = name;
        fig("latency_p50" + n, percentile(*v, 50) / 1000, "ms");
        fig("latency_p95" + n, percentile(*v, 95) / 1000, "ms");
        fig("latency_p99" + n, percentile(*v, 99) / 1000, "ms");
    }
    fig("latency_max", lat.empty() ? 0 : double(*std::max_element(lat.begin(), lat.end())) / 1000, "ms");
    // The latency by stage (p99 and max of each), and the simulator's own
    // gaps between two written frames, which no viewer can close.
    {
        std::vector<int64_t> stage[4], writeGaps;
        for (auto& s : pr->ch) {
            std::lock_guard<std::mutex> g(s.mu);
            for (int k = 0; k < 4; ++k) stage[k].insert(stage[k].end(), s.stageUs[k].begin(), s.stageUs[k].end());
            writeGaps.insert(writeGaps.end(), s.writeGapUs.begin(), s.writeGapUs.end());
        }
        const char* names[4] = {"written_to_gathered", "gathered_to_decoding", "decoding", "picture_to_tile"};
        for (int k = 0; k < 4; ++k) {
            fig(std::string("stage_") + names[k] + "_p99", percentile(stage[k], 99) / 1000, "ms");
            fig(std::string("stage_") + names[k] + "_max",
                stage[k].empty() ? 0 : double(*std::max_element(stage[k].begin(), stage[k].end())) / 1000, "ms");
        }
        fig("simulator_write_gap_p99", percentile(writeGaps, 99) / 1000, "ms");
        fig("simulator_write_gap_max",
            writeGaps.empty() ? 0 : double(*std::max_element(writeGaps.begin(), writeGaps.end())) / 1000, "ms");
    }

    // Per tile: new pictures per second and the gaps between them.
    double tileFpsMin = 1e9, tileFpsSum = 0, gapP99Max = 0, gapMax = 0;
    for (int c = 0; c < kBenchChannels; ++c) {
        std::vector<int64_t> at;
        {
            std::lock_guard<std::mutex> g(pr->ch[c].mu);
            at = pr->ch[c].newPictureUs;
        }
        const TileFigures t = tileFigures(at, secs);
        std::fprintf(stderr, "[%s] tile %2d: %.1f new pictures/s, gap p99 %.0f ms, max %.0f ms\n", tag.c_str(), c + 1,
                     t.fps, t.gapP99Ms, t.gapMaxMs);
        tileFpsMin = std::min(tileFpsMin, t.fps);
        tileFpsSum += t.fps;
        gapP99Max = std::max(gapP99Max, t.gapP99Ms);
        gapMax = std::max(gapMax, t.gapMaxMs);
    }
    fig("tile_new_pictures_per_s_min", tileFpsMin, "fps");
    fig("tile_new_pictures_per_s_mean", tileFpsSum / kBenchChannels, "fps");
    fig("tile_gap_p99_worst_tile", gapP99Max, "ms");
    fig("tile_gap_max_worst_tile", gapMax, "ms");
    fig("main_thread_longest_stall", double(longestStallUs) / 1000, "ms");

    // CPU: process, and by role.
    auto delta = [&](int tid) {
        auto a = th0.find(tid), b = th1.find(tid);
        if (tid == 0 || b == th1.end()) return 0.0;
        return b->second.seconds - (a == th0.end() ? 0.0 : a->second.seconds);
    };
    const double cpu = cpu1 - cpu0;
    const double recvCpu = delta(pr->recvTid.load());
    std::vector<int> renderTids;
    for (auto& t : pr->renderTid)
        if (std::find(renderTids.begin(), renderTids.end(), t.load()) == renderTids.end()) renderTids.push_back(t.load());
    double renderCpu = 0;
    for (int t : renderTids) renderCpu += delta(t);
    const double mainCpu = delta(threadId());
    double decCpu = 0, decMax = 0;
    for (auto& t : pr->decoderTid) {
        const double x = delta(t.load());
        decCpu += x;
        decMax = std::max(decMax, x);
    }
    // Qt's pooled worker threads split large image conversions and smooth
    // scaling (the render thread's bitmap copy, the tiles' stretched paint).
    double poolCpu = 0;
    for (const auto& [tid, t] : th1)
        if (t.name.rfind("Thread (pooled)", 0) == 0) poolCpu += delta(tid);
    double known = recvCpu + renderCpu + mainCpu + decCpu + poolCpu;
    double threadsTotal = 0;
    for (const auto& [tid, t] : th1) threadsTotal += delta(tid);
    fig("process_cpu_cores", cpu / secs, "cores");
    fig("cpu_simulator_process", simCpu / secs * 100, "% of a core");
    fig("cpu_receive_thread", recvCpu / secs * 100, "% of a core");
    fig("cpu_decoder_threads_total", decCpu / secs * 100, "% of a core");
    fig("cpu_decoder_thread_max", decMax / secs * 100, "% of a core");
    fig("cpu_render_threads", renderCpu / secs * 100, "% of a core");
    fig("render_threads", double(renderTids.size()), "threads");
    fig("cpu_main_thread", mainCpu / secs * 100, "% of a core");
    fig("cpu_qt_pool_threads", poolCpu / secs * 100, "% of a core");
    const double otherCpu = threadsTotal - known;
    fig("cpu_other_threads", otherCpu < 1e-6 ? 0.0 : otherCpu / secs * 100, "% of a core");
    {
        std::vector<std::pair<double, std::string>> others;
        std::vector<int> roles = renderTids;
        roles.push_back(pr->recvTid.load());
        roles.push_back(threadId());
        for (auto& t : pr->decoderTid) roles.push_back(t.load());
        for (const auto& [tid, t] : th1)
            if (std::find(roles.begin(), roles.end(), tid) == roles.end() && t.name.rfind("Thread (pooled)", 0) != 0 &&
                delta(tid) > 0.01 * secs)
                others.push_back({delta(tid) / secs * 100, t.name + " (tid " + std::to_string(tid) + ")"});
        std::sort(others.rbegin(), others.rend());
        for (const auto& [pct, name] : others) std::fprintf(stderr, "[%s] other thread %s: %.1f%% of a core\n", tag.c_str(), name.c_str(), pct);
    }
    const double viewerCpu = cpu;  // the simulator runs in its own process
    fig("cpu_per_decoded_frame_viewer", decoded ? viewerCpu / double(decoded) * 1e3 : 0, "ms");
    fig("viewer_peak_rss", double(hwmKb) / 1024, "MiB");
    fig("viewer_rss_end_of_window", double(rssKb) / 1024, "MiB");

    // Disconnect through the button: until the status field says so.
    auto statusIs = [&](const char* text) { return dlg->m_textField_Time && dlg->m_textField_Time->text() == text; };
    const int64_t d0 = platform::monoMicros();
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    const int64_t dClick = platform::monoMicros();
    runFor(5000, [&] { return statusIs("Disconnected"); });
    fig("disconnect_click_returns", double(dClick - d0) / 1000, "ms");
    fig("disconnect_shown", statusIs("Disconnected") ? double(platform::monoMicros() - d0) / 1000 : -1, "ms");

    // Window close with a session running: the window's close hides the
    // view and resets it, which stops the whole session.
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    runFor(10000, [&] { return statusIs("Receiving DVR Time...") || dlg->m_textField_Time->text().startsWith("20"); });
    runFor(1000);
    const int64_t close0 = platform::monoMicros();
    dlg->setHidden(true);
    dlg->reset();
    fig("window_close", double(platform::monoMicros() - close0) / 1000, "ms");
    dlg.reset();
    rec->stop();
    rec.reset();
    platform::setProbe(nullptr);

    // The same bitstreams (the simulator's cache, or encoded again here).
    std::vector<std::vector<std::vector<uint8_t>>> bitstreams;
    size_t streamBytes = 0, streamFrames = 0;
    for (int c = 0; c < kBenchChannels; ++c) {
        bitstreams.push_back(sim::benchStream(so, c, w, h, opt.fps));
        for (const auto& f : bitstreams.back()) streamBytes += f.size(), ++streamFrames;
    }
    fig("stream_bitrate_per_channel", streamFrames ? double(streamBytes) * 8.0 / double(streamFrames) * opt.fps / 1000.0 : 0,
        "kbit/s");

    // Bare FFmpeg over the same bitstreams.
    // About 2000 frames: long enough to be steady, short enough for the script's budget.
    const int loops = std::max(1, 2000 / std::max(1, int(bitstreams[0].size()) * kBenchChannels));
    const BareResult bare = bareDecodeConvert(bitstreams, loops);
    const double bareMs = bare.frames ? bare.cpuSeconds / double(bare.frames) * 1e3 : 0;
    fig("bare_ffmpeg_frames", double(bare.frames), "frames");
    fig("bare_ffmpeg_cpu_per_frame", bareMs, "ms");
    fig("cpu_ratio_viewer_to_bare", bareMs > 0 && decoded ? viewerCpu / double(decoded) * 1e3 / bareMs : 0, "x");
    fig("bare_ffmpeg_frames_per_s_one_thread", bare.cpuSeconds > 0 ? double(bare.frames) / bare.cpuSeconds : 0, "fps");
    return out;
}

std::string jsonEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::setMainThreadToCurrent();

    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--seconds") opt.seconds = std::max(1, std::atoi(v.c_str()));
        else if (k == "--warmup") opt.warmup = std::max(0, std::atoi(v.c_str()));
        else if (k == "--fps") opt.fps = std::clamp(std::atoi(v.c_str()), 1, 60);
        else if (k == "--content") opt.content = v;
        else if (k == "--cache") opt.cacheDir = v;
        else if (k == "--sim") opt.simPath = v;
        else if (k == "--json") opt.json = v;
        else if (k == "--key-frames") opt.spreadKeyFrames = v == "spread";
        else if (k == "--variants") {
            opt.variants.clear();
            std::istringstream in(v);
            std::string item;
            while (std::getline(in, item, ',')) {
                int w = 0, h = 0;
                if (std::sscanf(item.c_str(), "%dx%d", &w, &h) == 2) opt.variants.push_back({w, h});
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    if (opt.json.empty()) opt.json = here + "/pipeline_bench.json";
    if (opt.cacheDir.empty()) opt.cacheDir = here + "/sim-cache";
    if (opt.simPath.empty()) opt.simPath = VELTO_SIM_PROGRAM;
    if (opt.content != "camera" && opt.content != "pattern") {
        std::fprintf(stderr, "--content is camera or pattern\n");
        return 2;
    }

    // The viewer's debug lines: counted, not printed.
    std::atomic<int64_t> logLines{0};
    platform::setLogCapture([&](const std::string&) { logLines.fetch_add(1, std::memory_order_relaxed); });

    std::ostringstream js;
    js << "{\n  \"nproc\": " << sysconf(_SC_NPROCESSORS_ONLN) << ",\n  \"variants\": {";
    bool firstVariant = true;
    for (auto [w, h] : opt.variants) {
        const std::string tag = std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(opt.fps) + "-" +
                                opt.content + (opt.spreadKeyFrames ? "-spread" : "");
        const int64_t logs0 = logLines.load();
        auto figs = runVariant(w, h, opt);
        figs.push_back({"viewer_log_lines", double(logLines.load() - logs0), "lines"});
        std::printf("== %s, %d channels, %d s ==\n", tag.c_str(), kBenchChannels, opt.seconds);
        for (const auto& f : figs) std::printf("%s: %.6g %s\n", f.name.c_str(), f.value, f.unit.c_str());
        std::fflush(stdout);
        js << (firstVariant ? "\n" : ",\n") << "    \"" << tag << "\": {";
        firstVariant = false;
        for (size_t i = 0; i < figs.size(); ++i)
            js << (i ? ",\n" : "\n") << "      \"" << jsonEscape(figs[i].name) << "\": {\"value\": " << figs[i].value
               << ", \"unit\": \"" << jsonEscape(figs[i].unit) << "\"}";
        js << "\n    }";
    }
    js << "\n  }\n}\n";
    platform::setLogCapture({});
    std::ofstream f(opt.json);
    f << js.str();
    std::printf("json: %s\n", opt.json.c_str());
    return 0;
}
