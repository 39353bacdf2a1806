// The whole live pipeline: the recorder simulator, a process of its own,
// streams 16 channels over loopback to a real view object in this process
// (offscreen, shown, event loop running) connected through its Connect
// button. The probe follows each frame by its RTP timestamp from the
// simulator's write (reported over a pipe, steady clock) to the tile's
// hand-over. Bare FFmpeg decodes the same bitstreams and scales them to the
// tile size on one thread just before the session and again just after it,
// for the cost ratio side by side; then Disconnect and the window's close
// are timed.
//
// Usage: velto_pipeline_bench [--seconds N] [--warmup N] [--variants 704x480,1920x1080]
//                             [--fps N] [--content camera|pattern] [--cache DIR]
//                             [--sim PATH] [--json PATH] [--key-frames aligned|spread]
#include "bench/bare_ffmpeg.h"
#include "bench/bench_support.h"
#include "bench/pipeline_probe.h"
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "tools/recorder-sim/bench_options.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

using namespace pipelinebench;
using benchsupport::Figures;
using benchsupport::maxOf;
using benchsupport::percentile;
using benchsupport::runFor;

// Counts the tiles' paint events (the main thread's share of the pictures).
class PaintCounter : public QObject {
public:
    // Read by measureWindow at the start and end of the window; the difference is the paints
    // inside it, and relaxed order is enough because only the count matters.
    std::atomic<int64_t> paints{0};
    // Counts without consuming: the base class filter is returned, so each paint still reaches its
    // tile.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) paints.fetch_add(1, std::memory_order_relaxed);
        return QObject::eventFilter(o, e);
    }
};

// Defaults that main overrides from the command line, where seconds is kept at least 1, warmup at
// least 0 and fps within 1 to 60.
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

// One variant from the simulator's start to the window's close.
struct Run {
    // The variant's picture size, sent to the simulator and used for the bare FFmpeg streams.
    int w = 0, h = 0;
    Options opt;
    std::string tag;
    sim::BenchOptions so;
    // Its raw pointer goes to the simulator's frame-report callback and to platform::setProbe, so
    // the probe must stay at this address for the whole run; closeFigures clears setProbe at the
    // end.
    std::unique_ptr<Probe> probe = std::make_unique<Probe>();
    std::unique_ptr<benchsupport::SimProcess> sim = std::make_unique<benchsupport::SimProcess>();
    // Created in openView and destroyed in closeFigures before the simulator stops; it stays null
    // when the simulator fails to start.
    std::unique_ptr<Main_Dialog> dlg;
    PaintCounter paints;
    // Set in openView from tile 0 and used as the scale target of both bare FFmpeg runs.
    QSize tile;  // a tile's paint size in the 16-tile layout
    // Taken just before the Connect click; every first-picture figure is measured from it.
    int64_t connectUs = 0;
    // bitstreams runs twice per variant, once before and once after the session; this flag keeps
    // the bitrate figure from being added twice.
    bool bitrateShown = false;
    Figures figs;
    void fig(const std::string& n, double v, const std::string& u) { figs.add(n, v, u); }
};

// What the measured window saw: counters and samples at both ends, and what
// was sampled in between.
struct Window {
    // Monotonic microseconds at the window's start and end; secs is derived from them after the
    // end readings.
    int64_t t0 = 0, t1 = 0;
    double secs = 0;
    double load0 = 0, load1 = 0;
    // Per-channel counter snapshots at both ends; totalsBetween turns them into d.
    std::vector<ChannelCounters> c0, c1;
    int64_t runs0 = 0, runs1 = 0;
    std::map<int, benchsupport::ThreadSample> th0, th1;
    // simCpu holds the simulator's start reading until the end of measureWindow, where it becomes
    // the CPU time used during the window.
    double cpu0 = 0, cpu1 = 0, simCpu = 0;
    // The viewer's: this process's but the benchmark's own reader of the
    // simulator's frame reports (the simulator runs in its own process).
    double viewerCpu = 0;
    int64_t switches0 = 0, switches1 = 0;
    int64_t paints0 = 0, paints1 = 0;
    long hwmKb = 0, rssKb = 0;
    // The socket sums are in bytes across all channels per sample; sockFirst stays -1 until the
    // first sample, and depthSum adds the per-channel mean of each sample.
    double sockSum = 0, sockMax = 0, sockLast = 0, sockFirst = -1, depthSum = 0, depthMax = 0;
    int samples = 0;
    int64_t longestStallUs = 0;
    ChannelCounters d;  // every channel's change over the window
    int64_t sent = 0;   // frames the simulator wrote meanwhile
    // Frames taken but dropped while waiting for a key frame never reach the decoder, so they are
    // subtracted.
    int64_t decoded() const { return d.taken - d.keyWaitDrops; }
};

// A log prefix such as "704x480 camera spread"; main builds a separate JSON key that also includes
// the fps.
std::string variantTag(int w, int h, const Options& opt) {
    return std::to_string(w) + "x" + std::to_string(h) + " " + opt.content + (opt.spreadKeyFrames ? " spread" : "");
}

// Returns the simulator's port, or -1.
int startSimulator(Run& r) {
    // resolveBenchOptions fills in the remaining fields of so from the size and fps; the log line
    // and the argument list below read sourceFrames, gop and kbps from it.
    r.so.content = r.opt.content;
    r.so.cacheDir = r.opt.cacheDir;
    sim::resolveBenchOptions(r.so, r.w, r.h, r.opt.fps);
    std::fprintf(stderr, "[%s] starting the simulator (%d source frames per channel, key frame every %d)...\n",
                 r.tag.c_str(), r.so.sourceFrames, r.so.gop);
    // The real length of a 1 ms pause on this machine now.
    const double pauseMs = benchsupport::pauseOneMsActual();
    // Frames advance the 90 kHz RTP clock by this step, for example 90000 / 30 = 3000 ticks per
    // frame at 30 fps.
    r.probe->frameStep = 90000u / uint32_t(r.opt.fps);
    // sim_start_seconds is timed from here until start returns a port, so it includes everything
    // the simulator does before it listens.
    const int64_t enc0 = platform::monoMicros();
    // Port 0 is passed, and the port actually used is the one start returns.
    std::vector<std::string> args = {"--addr", "127.0.0.1", "--port", "0", "--channels", std::to_string(kBenchChannels),
                                     "--width", std::to_string(r.w), "--height", std::to_string(r.h),
                                     "--fps", std::to_string(r.opt.fps), "--content", r.so.content,
                                     "--gop", std::to_string(r.so.gop), "--source-frames", std::to_string(r.so.sourceFrames)};
    // The rate is passed only when it is positive, and the cache only when a directory is set;
    // otherwise the simulator's own defaults apply.
    if (r.so.kbps > 0) args.insert(args.end(), {"--kbps", std::to_string(r.so.kbps)});
    if (!r.so.cacheDir.empty()) args.insert(args.end(), {"--cache", r.so.cacheDir});
    if (r.opt.spreadKeyFrames) args.push_back("--spread-key-frames");
    Probe* pr = r.probe.get();
    // Each frame report (channel, RTP timestamp, write time) is forwarded to the probe; the lambda
    // captures the probe pointer rather than the Run.
    const int port = r.sim->start(r.opt.simPath, args, [pr](int ch, uint32_t ts, int64_t us) { pr->simWritten(ch, ts, us); });
    // The figures are added only after this check, so a failed start leaves runVariant with no
    // figures for the variant.
    if (port <= 0) {
        std::fprintf(stderr, "[%s] simulator did not start\n", r.tag.c_str());
        return -1;
    }
    r.fig("pause_1ms_actual", pauseMs, "ms");
    r.fig("sim_start_seconds", double(platform::monoMicros() - enc0) / 1e6, "s");
    return port;
}

// The view, shown at 1280 x 800 in the 16-tile layout, its fields filled.
void openView(Run& r, int port) {
    platform::setProbe(r.probe.get());  // before any session thread starts
    r.dlg = std::make_unique<Main_Dialog>();
    r.dlg->resize(1280, 800);
    r.dlg->show();
    // Only tiles the dialog returns get the paint counter; a null view is skipped.
    for (int c = 0; c < kBenchChannels; ++c)
        if (VideoCIView* t = r.dlg->getView(c)) t->installEventFilter(&r.paints);
    // The event loop runs for 200 ms so the shown window is laid out before paintSize is read.
    runFor(200);
    r.tile = r.dlg->getView(0)->paintSize();
    r.fig("tile_width", r.tile.width(), "px");
    r.fig("tile_height", r.tile.height(), "px");
    // The address, port, user and password fields are filled here so the Connect click alone
    // starts the session.
    r.dlg->m_textField_IPDNS->setText("127.0.0.1");
    r.dlg->m_textField_Port->setText(QString::number(port));
    r.dlg->m_textField_ID->setText("bench");
    r.dlg->m_textField_Pwd->setText("bench-pw");
}

void connectAndWaitForPictures(Run& r) {
    Probe* pr = r.probe.get();
    // The click time is the base that each first-picture figure is measured from.
    r.connectUs = platform::monoMicros();
    QTest::mouseClick(r.dlg->m_connectButton, Qt::LeftButton);
    // True only when every channel has a first picture; each channel is read under its own mutex.
    auto allPictures = [&] {
        for (auto& s : pr->ch) {
            std::lock_guard<std::mutex> g(s.mu);
            if (s.firstPictureUs == 0) return false;
        }
        return true;
    };
    // The loop waits at most 30 s, so a channel that never gets a picture does not hang the run.
    runFor(30000, allPictures);
    std::vector<int64_t> firstUs;
    // Channels without a first picture are left out, so channels_with_picture can fall below
    // kBenchChannels and the figures below cover only channels that got a picture.
    for (auto& s : pr->ch) {
        std::lock_guard<std::mutex> g(s.mu);
        if (s.firstPictureUs) firstUs.push_back(s.firstPictureUs - r.connectUs);
    }
    r.fig("channels_with_picture", double(firstUs.size()), "channels");
    r.fig("connect_to_first_picture_min",
          firstUs.empty() ? 0 : double(*std::min_element(firstUs.begin(), firstUs.end())) / 1000, "ms");
    r.fig("connect_to_first_picture_median", percentile(firstUs, 50) / 1000, "ms");
    r.fig("connect_to_first_picture_all_channels", maxOf(firstUs) / 1000, "ms");
}

Window measureWindow(Run& r) {
    Probe* pr = r.probe.get();
    Main_Dialog* dlg = r.dlg.get();
    Window w;
    // Every start reading is taken before measuring is set, and every end reading after it is
    // cleared, so both ends bracket the same span.
    w.load0 = benchsupport::loadAverage1();
    w.c0 = pr->snapshot();
    w.simCpu = r.sim->cpuSeconds();
    w.runs0 = pr->gatherRuns.load();
    w.th0 = benchsupport::threadSamples();
    w.switches0 = benchsupport::processVoluntarySwitches();
    w.cpu0 = benchsupport::processCpuSeconds();
    w.paints0 = r.paints.paints.load();
    w.t0 = platform::monoMicros();
    pr->measuring = true;

    // Every 100 ms this adds up the unread bytes in each channel's socket (FIONREAD; a socket of
    // -1 or a failing ioctl adds nothing) and each channel's frame queue depth.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        double bytes = 0, depth = 0;
        for (int c = 0; c < kBenchChannels; ++c) {
            const int fd = dlg->m_socks[c].load();
            int n = 0;
            if (fd >= 0 && ioctl(fd, FIONREAD, &n) == 0) bytes += n;
            const double d = double(pr->queueDepth(c));
            depth += d;
            // depthMax is the deepest single channel queue, while depthSum takes the mean over
            // channels for each sample.
            w.depthMax = std::max(w.depthMax, d);
        }
        w.sockSum += bytes;
        w.sockLast = bytes;
        if (w.sockFirst < 0) w.sockFirst = bytes;
        w.sockMax = std::max(w.sockMax, bytes);
        w.depthSum += depth / kBenchChannels;
        ++w.samples;
    });
    sampler.start(100);
    // The main thread's longest wait: how late a 10 ms timer fires.
    int64_t lastTick = platform::monoMicros();
    QTimer ticker;
    // A tick that comes 35 ms after the previous one records a 25 ms stall; ticks on time or early
    // never raise the maximum above its starting 0.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const int64_t now = platform::monoMicros();
        w.longestStallUs = std::max(w.longestStallUs, now - lastTick - 10000);
        lastTick = now;
    });
    ticker.start(10);
    // The timers fire only while this runs the event loop for the measured seconds.
    runFor(r.opt.seconds * 1000);
    sampler.stop();
    ticker.stop();

    pr->measuring = false;
    w.t1 = platform::monoMicros();
    w.cpu1 = benchsupport::processCpuSeconds();
    w.switches1 = benchsupport::processVoluntarySwitches();
    w.th1 = benchsupport::threadSamples();
    w.c1 = pr->snapshot();
    w.runs1 = pr->gatherRuns.load();
    w.paints1 = r.paints.paints.load();
    // Converts the start reading into the simulator's CPU time during the window.
    w.simCpu = r.sim->cpuSeconds() - w.simCpu;
    w.load1 = benchsupport::loadAverage1();
    w.hwmKb = benchsupport::statusKb("VmHWM:");
    w.rssKb = benchsupport::statusKb("VmRSS:");
    w.secs = double(w.t1 - w.t0) / 1e6;
    // Process CPU time minus the thread that reads the simulator's frame reports, which belongs to
    // the benchmark rather than the viewer.
    w.viewerCpu = w.cpu1 - w.cpu0 - benchsupport::threadDelta(w.th0, w.th1, r.sim->readerThreadId()).seconds;
    w.d = totalsBetween(w.c0, w.c1);
    // Frames the simulator wrote during the window, the base for the loss figures.
    w.sent = w.d.written;
    return w;
}

// Frames on their way: written, gathered, queued, decoded, drawn, and where they were lost.
void streamFigures(Run& r, const Window& w) {
    const ChannelCounters& d = w.d;
    // Channel-seconds: with 16 channels over 60 s this is 960, so 28 800 frames written gives 30
    // fps per channel.
    const double perChSec = double(kBenchChannels) * w.secs;
    r.fig("window_seconds", w.secs, "s");
    r.fig("load_average_1min_start", w.load0, "");
    r.fig("load_average_1min_end", w.load1, "");
    r.fig("frames_offered_per_channel_per_s", r.opt.fps, "fps");
    r.fig("frames_written_per_channel_per_s", double(d.written) / perChSec, "fps");
    r.fig("frames_skipped_by_simulator_backlog", double(d.simSkipped), "frames");
    r.fig("frames_gathered_per_channel_per_s", double(d.gathered) / perChSec, "fps");
    r.fig("frames_queued_per_channel_per_s", double(d.queued) / perChSec, "fps");
    r.fig("frames_decoded_per_channel_per_s", double(w.decoded()) / perChSec, "fps");
    r.fig("frames_converted_per_channel_per_s", double(d.converted) / perChSec, "fps");
    r.fig("pictures_to_tiles_per_channel_per_s", double(d.handedNew) / perChSec, "fps");
    r.fig("render_handovers_per_channel_per_s", double(d.handovers) / perChSec, "per s");
    r.fig("tile_paints_per_channel_per_s", double(w.paints1 - w.paints0) / perChSec, "per s");
    // Frames written but not yet gathered when the window closed, whether still in flight or lost.
    r.fig("written_not_gathered_backlog_or_lost", double(w.sent - d.gathered), "frames");
    const double runs = double(w.runs1 - w.runs0);
    // Frames gathered per receive run; this is 0 when no run was counted, avoiding a division by
    // zero.
    r.fig("receive_frames_per_channel_run", runs > 0 ? double(d.gathered) / runs : 0, "frames");
    r.fig("receive_channel_runs_per_channel_per_s", runs / perChSec, "per s");
    r.fig("lost_sequence_gap_events", double(d.seqGaps), "events");
    r.fig("lost_not_queued", double(d.notQueued), "frames");
    r.fig("lost_queue_overflow", double(d.overflowLost), "frames");
    r.fig("queue_overflow_events", double(d.overflows), "events");
    r.fig("lost_key_frame_wait", double(d.keyWaitDrops), "frames");
    r.fig("lost_never_drawn", double(d.neverDrawn), "frames");
    // The share of written frames never handed to a tile as a new picture: for example, 28 800
    // sent and 28 512 handed gives 1 %.
    r.fig("lost_total_of_sent", w.sent ? 100.0 * double(w.sent - d.handedNew) / double(w.sent) : 0, "%");
    r.fig("viewer_socket_backlog_mean", w.samples ? w.sockSum / w.samples / 1024 : 0, "KiB");
    r.fig("viewer_socket_backlog_max", w.sockMax / 1024, "KiB");
    // A sockFirst of -1 (no sample taken) is shown as 0.
    r.fig("viewer_socket_backlog_first_sample", std::max(0.0, w.sockFirst) / 1024, "KiB");
    r.fig("viewer_socket_backlog_last_sample", w.sockLast / 1024, "KiB");
    r.fig("frame_queue_depth_mean", w.samples ? w.depthSum / w.samples : 0, "frames");
    r.fig("frame_queue_depth_max", w.depthMax, "frames");
}

// Latency: simulator's last write -> tile hand-over, over the window and its
// first and last 10 s (a third of it when shorter than 30 s); by stage; and
// the simulator's own gaps between two written frames, which no viewer can close.
void latencyFigures(Run& r, const Window& w) {
    std::vector<int64_t> lat, latFirst, latLast, stage[4], writeGaps;
    int64_t missing = 0;
    // The edge is 10 s for windows of 30 s or longer and a third of the window below that, for
    // example 7 s for 21 s; because it is at most a third, the first and last sets never overlap.
    const int64_t edge = std::min<int64_t>(10'000'000, (w.t1 - w.t0) / 3);
    for (auto& s : r.probe->ch) {
        std::lock_guard<std::mutex> g(s.mu);
        // Each sample pairs the time it was taken with its latency; the time places it in the
        // first or last set.
        for (auto [at, l] : s.latencyUs) {
            lat.push_back(l);
            if (at < w.t0 + edge) latFirst.push_back(l);
            if (at >= w.t1 - edge) latLast.push_back(l);
        }
        // Frames with no reported write time have no latency sample and are only counted here.
        missing += s.missingWriteTime;
        for (int k = 0; k < 4; ++k) stage[k].insert(stage[k].end(), s.stageUs[k].begin(), s.stageUs[k].end());
        writeGaps.insert(writeGaps.end(), s.writeGapUs.begin(), s.writeGapUs.end());
    }
    r.fig("latency_samples", double(lat.size()), "frames");
    r.fig("latency_samples_without_write_time", double(missing), "frames");
    r.fig("latency_edge_seconds", double(edge) / 1e6, "s");
    // The same three percentiles are written with no suffix for the whole window and with _first
    // or _last for its two edges.
    for (auto [name, v] : {std::pair{"", &lat}, {"_first", &latFirst}, {"_last", &latLast}}) {
        const std::string n = name;
        r.fig("latency_p50" + n, percentile(*v, 50) / 1000, "ms");
        r.fig("latency_p95" + n, percentile(*v, 95) / 1000, "ms");
        r.fig("latency_p99" + n, percentile(*v, 99) / 1000, "ms");
    }
    r.fig("latency_max", maxOf(lat) / 1000, "ms");
    // These names follow the order of the probe's four stageUs arrays.
    const char* names[4] = {"written_to_gathered", "gathered_to_decoding", "decoding", "picture_to_tile"};
    for (int k = 0; k < 4; ++k) {
        r.fig(std::string("stage_") + names[k] + "_p99", percentile(stage[k], 99) / 1000, "ms");
        r.fig(std::string("stage_") + names[k] + "_max", maxOf(stage[k]) / 1000, "ms");
    }
    r.fig("simulator_write_gap_p99", percentile(writeGaps, 99) / 1000, "ms");
    r.fig("simulator_write_gap_max", maxOf(writeGaps) / 1000, "ms");
}

// Per tile: new pictures per second and the gaps between two of them.
void tileFigures(Run& r, const Window& w) {
    // fpsMin starts far above any rate, so the first tile sets it.
    double fpsMin = 1e9, fpsSum = 0, gapP99Max = 0, gapMax = 0;
    for (int c = 0; c < kBenchChannels; ++c) {
        std::vector<int64_t> at, gaps;
        {
            // The timestamps are copied under the lock and the gaps are worked out after it is
            // released.
            std::lock_guard<std::mutex> g(r.probe->ch[c].mu);
            at = r.probe->ch[c].newPictureUs;
        }
        // Gaps come from consecutive new pictures, so a tile with n pictures has n - 1 gaps.
        for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
        const double fps = w.secs > 0 ? double(at.size()) / w.secs : 0;
        const double p99 = percentile(gaps, 99) / 1000, mx = maxOf(gaps) / 1000;
        std::fprintf(stderr, "[%s] tile %2d: %.1f new pictures/s, gap p99 %.0f ms, max %.0f ms\n", r.tag.c_str(), c + 1,
                     fps, p99, mx);
        fpsMin = std::min(fpsMin, fps);
        fpsSum += fps;
        gapP99Max = std::max(gapP99Max, p99);
        gapMax = std::max(gapMax, mx);
    }
    // The worst-tile figures take the highest per-tile p99 and max, not a p99 over all tiles
    // together.
    r.fig("tile_new_pictures_per_s_min", fpsMin, "fps");
    r.fig("tile_new_pictures_per_s_mean", fpsSum / kBenchChannels, "fps");
    r.fig("tile_gap_p99_worst_tile", gapP99Max, "ms");
    r.fig("tile_gap_max_worst_tile", gapMax, "ms");
    r.fig("main_thread_longest_stall", double(w.longestStallUs) / 1000, "ms");
}

// CPU and voluntary context switches of the viewer by thread role, per
// second and per shown frame (a new picture handed to a tile).
void cpuFigures(Run& r, const Window& w) {
    using benchsupport::ThreadSample;
    Probe* pr = r.probe.get();
    auto delta = [&](int tid) { return benchsupport::threadDelta(w.th0, w.th1, tid); };
    std::vector<int> renderTids, decoderTids;
    // Render thread ids are deduplicated, so a thread shared by several channels is counted once.
    for (auto& t : pr->renderTid)
        if (std::find(renderTids.begin(), renderTids.end(), t.load()) == renderTids.end()) renderTids.push_back(t.load());
    for (auto& t : pr->decoderTid) decoderTids.push_back(t.load());
    // threadId() is called here on the main thread, which runs this function.
    const int recvTid = pr->recvTid.load(), mainTid = threadId(), benchTid = r.sim->readerThreadId();
    // Adds up CPU seconds and context switches for every thread assigned to one role.
    struct Role {
        const char* name;
        double seconds = 0;
        int64_t voluntary = 0, involuntary = 0;
        void add(const ThreadSample& t) {
            seconds += t.seconds;
            voluntary += t.voluntary;
            involuntary += t.involuntary;
        }
    };
    Role recv{"receive_thread"}, dec{"decoder_threads"}, render{"render_threads"}, mainT{"main_thread"},
        pool{"qt_pool_threads"}, other{"other_threads"};
    double decMax = 0;
    for (int t : decoderTids) {
        dec.add(delta(t));
        // The busiest single decoder thread, reported next to the sum for all of them.
        decMax = std::max(decMax, delta(t).seconds);
    }
    for (int t : renderTids) render.add(delta(t));
    recv.add(delta(recvTid));
    mainT.add(delta(mainTid));
    std::vector<std::pair<double, std::string>> others;
    // Only threads present at the window's end are examined; each thread not in a known role goes
    // to the Qt pool by its name prefix or else to other.
    for (const auto& [tid, t] : w.th1) {
        const bool known = tid == recvTid || tid == mainTid || tid == benchTid ||
                           std::find(renderTids.begin(), renderTids.end(), tid) != renderTids.end() ||
                           std::find(decoderTids.begin(), decoderTids.end(), tid) != decoderTids.end();
        if (known) continue;
        const ThreadSample d = delta(tid);
        // Qt's pooled threads split large image conversions and smooth scaling.
        if (t.name.rfind("Thread (pooled)", 0) == 0) {
            pool.add(d);
            continue;
        }
        other.add(d);
        // An other thread is listed when it used more than 1 % of a core or had more than 10
        // voluntary switches per second, for example more than 0.6 s or 600 switches in a 60 s
        // window.
        if (d.seconds > 0.01 * w.secs || d.voluntary > int64_t(10 * w.secs))
            others.push_back({d.seconds / w.secs * 100, t.name + " (tid " + std::to_string(tid) + ", " +
                                                            std::to_string(d.voluntary) + " voluntary switches)"});
    }
    // Reverse iterators sort the list by descending share of a core.
    std::sort(others.rbegin(), others.rend());
    for (const auto& [pct, name] : others)
        std::fprintf(stderr, "[%s] other thread %s: %.1f%% of a core\n", r.tag.c_str(), name.c_str(), pct);

    const ThreadSample bench = delta(benchTid);
    const double cpu = w.viewerCpu;
    const double shown = double(w.d.handedNew), decoded = double(w.decoded());
    r.fig("process_cpu_cores", cpu / w.secs, "cores");
    r.fig("cpu_simulator_process", w.simCpu / w.secs * 100, "% of a core");
    for (const Role* x : {&recv, &dec, &render, &mainT, &pool, &other})
        r.fig(std::string("cpu_") + x->name, x->seconds < 1e-6 ? 0.0 : x->seconds / w.secs * 100, "% of a core");
    r.fig("cpu_decoder_thread_max", decMax / w.secs * 100, "% of a core");
    r.fig("render_threads", double(renderTids.size()), "threads");
    r.fig("cpu_per_decoded_frame_viewer", decoded ? cpu / decoded * 1e3 : 0, "ms");
    r.fig("cpu_per_shown_frame_viewer", shown ? cpu / shown * 1e3 : 0, "ms");

    // The benchmark's report reader is taken out of the process-wide voluntary switches, just as
    // its CPU time is taken out of viewerCpu.
    const int64_t switches = w.switches1 - w.switches0 - bench.voluntary;
    r.fig("voluntary_switches_per_s", double(switches) / w.secs, "per s");
    r.fig("voluntary_switches_per_shown_frame", shown ? double(switches) / shown : 0, "per frame");
    for (const Role* x : {&recv, &dec, &render, &mainT, &pool, &other})
        r.fig(std::string("voluntary_switches_per_shown_frame_") + x->name, shown ? double(x->voluntary) / shown : 0,
              "per frame");
    int64_t involuntary = 0;
    // The involuntary total is the sum of the six roles, so the benchmark's reader thread is not
    // in it.
    for (const Role* x : {&recv, &dec, &render, &mainT, &pool, &other}) involuntary += x->involuntary;
    r.fig("involuntary_switches_per_shown_frame", shown ? double(involuntary) / shown : 0, "per frame");
    r.fig("cpu_benchmark_frame_report_reader", bench.seconds / w.secs * 100, "% of a core");
    r.fig("viewer_peak_rss", double(w.hwmKb) / 1024, "MiB");
    r.fig("viewer_rss_end_of_window", double(w.rssKb) / 1024, "MiB");
}

// Disconnect through the button, until the status field says so; then the
// window's close with a session running (it hides the view and resets it,
// which stops the whole session).
void closeFigures(Run& r) {
    Main_Dialog* dlg = r.dlg.get();
    auto statusIs = [&](const char* text) { return dlg->m_textField_Time && dlg->m_textField_Time->text() == text; };
    const int64_t d0 = platform::monoMicros();
    // With a session running, this click disconnects; dClick measures only how long the click call
    // itself blocks.
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    const int64_t dClick = platform::monoMicros();
    runFor(5000, [&] { return statusIs("Disconnected"); });
    r.fig("disconnect_click_returns", double(dClick - d0) / 1000, "ms");
    // If the status does not read Disconnected within 5 s, the figure is -1.
    r.fig("disconnect_shown", statusIs("Disconnected") ? double(platform::monoMicros() - d0) / 1000 : -1, "ms");

    // The second click connects again; the wait ends on the status text "Receiving DVR Time..." or
    // any text starting "20", at most after 10 s, and one more second passes before the close.
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    runFor(10000, [&] { return statusIs("Receiving DVR Time...") || dlg->m_textField_Time->text().startsWith("20"); });
    runFor(1000);
    const int64_t close0 = platform::monoMicros();
    // Only hiding and resetting the running view are timed as the window's close.
    dlg->setHidden(true);
    dlg->reset();
    r.fig("window_close", double(platform::monoMicros() - close0) / 1000, "ms");
    // The view is destroyed first, then the simulator stops, and only then is the probe cleared,
    // so nothing left in the view reports to it once it is cleared.
    r.dlg.reset();
    r.sim->stop();
    platform::setProbe(nullptr);
}

// The simulator's bitstreams (from its cache, or encoded again here).
std::vector<std::vector<std::vector<uint8_t>>> bitstreams(Run& r) {
    // All kBenchChannels streams, one vector of encoded frames per channel.
    std::vector<std::vector<std::vector<uint8_t>>> all;
    size_t bytes = 0, frames = 0;
    for (int c = 0; c < kBenchChannels; ++c) {
        all.push_back(sim::benchStream(r.so, c, r.w, r.h, r.opt.fps));
        for (const auto& f : all.back()) bytes += f.size(), ++frames;
    }
    if (!r.bitrateShown)
        r.fig("stream_bitrate_per_channel", frames ? double(bytes) * 8.0 / double(frames) * r.opt.fps / 1000.0 : 0, "kbit/s");
    r.bitrateShown = true;
    return all;
}

// The viewer against bare FFmpeg (decode, and decode + tile scale), the
// bare figures the mean of the runs just before and just after the session.
void bareFigures(Run& r, const Window& w, const benchsupport::BareResult& before, const benchsupport::BareResult& after) {
    // The bare figures are the mean of the runs before and after the session, which evens out any
    // drift across it.
    auto mean = [](double a, double b) { return (a + b) / 2; };
    const double decodeMs = mean(before.decodeMsPerFrame(), after.decodeMsPerFrame());
    const double scaledMs = mean(before.decodeAndScaleMsPerFrame(), after.decodeAndScaleMsPerFrame());
    r.fig("bare_ffmpeg_frames", double(before.frames + after.frames), "frames");
    r.fig("bare_decode_cpu_per_frame", decodeMs, "ms");
    r.fig("bare_decode_and_tile_scale_cpu_per_frame_before", before.decodeAndScaleMsPerFrame(), "ms");
    r.fig("bare_decode_and_tile_scale_cpu_per_frame_after", after.decodeAndScaleMsPerFrame(), "ms");
    r.fig("bare_decode_and_tile_scale_cpu_per_frame", scaledMs, "ms");
    const double shown = double(w.d.handedNew);
    // Viewer CPU per shown frame in ms: viewer CPU time over the window divided by the new
    // pictures handed to tiles.
    const double viewerMs = shown ? w.viewerCpu / shown * 1e3 : 0;
    // For example, 4 ms per shown frame against 2 ms bare gives 2x; a bare time of 0 gives 0.
    r.fig("cpu_ratio_viewer_to_bare_decode", decodeMs > 0 ? viewerMs / decodeMs : 0, "x");
    r.fig("cpu_ratio_viewer_to_bare_decode_and_tile_scale", scaledMs > 0 ? viewerMs / scaledMs : 0, "x");
}

Figures runVariant(int w, int h, const Options& opt) {
    Run r;
    r.w = w;
    r.h = h;
    r.opt = opt;
    r.tag = variantTag(w, h, opt);
    const int port = startSimulator(r);
    // With no simulator, nothing else runs and the variant's figures stay empty.
    if (port <= 0) return r.figs;
    openView(r, port);
    // The streams are read for each bare run and let go after it: they are
    // not the viewer's memory.
    std::fprintf(stderr, "[%s] bare FFmpeg before the session...\n", r.tag.c_str());
    // The bitstreams are a temporary that is freed once the call returns, so they are gone before
    // the viewer's peak memory is reset.
    const benchsupport::BareResult before = benchsupport::bareDecodeAndScale(bitstreams(r), r.tile);
    malloc_trim(0);  // what the bare run freed goes back to the system
    benchsupport::resetPeakRss();  // the viewer's own peak from here on
    // Warm-up follows the first pictures, so the measured window starts with every decoder already
    // running.
    connectAndWaitForPictures(r);
    std::fprintf(stderr, "[%s] warm-up %d s, then %d s measured...\n", r.tag.c_str(), opt.warmup, opt.seconds);
    runFor(opt.warmup * 1000);
    const Window win = measureWindow(r);
    streamFigures(r, win);
    latencyFigures(r, win);
    tileFigures(r, win);
    cpuFigures(r, win);
    // The session is closed before the second bare run, so that run does not compete with the
    // viewer for CPU.
    closeFigures(r);
    std::fprintf(stderr, "[%s] bare FFmpeg after the session...\n", r.tag.c_str());
    const benchsupport::BareResult after = benchsupport::bareDecodeAndScale(bitstreams(r), r.tile);
    bareFigures(r, win, before, after);
    r.fig("load_average_1min_after_bare", benchsupport::loadAverage1(), "");
    return r.figs;
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM that is already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Presumably records the calling thread as the main thread, since mainTid in cpuFigures is
    // taken from this same thread.
    platform::setMainThreadToCurrent();

    Options opt;
    // Options are read in key/value pairs; a trailing key without a value is ignored, and a
    // non-number through atoi becomes 0 before the clamps.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        // Unknown keys end the program with exit code 2.
        if (k == "--seconds") opt.seconds = std::max(1, std::atoi(v.c_str()));
        else if (k == "--warmup") opt.warmup = std::max(0, std::atoi(v.c_str()));
        else if (k == "--fps") opt.fps = std::clamp(std::atoi(v.c_str()), 1, 60);
        else if (k == "--content") opt.content = v;
        else if (k == "--cache") opt.cacheDir = v;
        else if (k == "--sim") opt.simPath = v;
        else if (k == "--json") opt.json = v;
        else if (k == "--key-frames") opt.spreadKeyFrames = v == "spread";
        else if (k == "--variants") {
            // Items that do not match WIDTHxHEIGHT are dropped; if none match, no variant runs and
            // the JSON has an empty variants object.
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
    // The JSON output and the cache directory default to the executable's own directory.
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    if (opt.json.empty()) opt.json = here + "/pipeline_bench.json";
    if (opt.cacheDir.empty()) opt.cacheDir = here + "/sim-cache";
    if (opt.simPath.empty()) opt.simPath = VELTO_SIM_PROGRAM;
    // The content is checked only after all options are read, so its position on the command line
    // does not matter.
    if (opt.content != "camera" && opt.content != "pattern") {
        std::fprintf(stderr, "--content is camera or pattern\n");
        return 2;
    }

    // The viewer's debug lines: counted, not printed.
    std::atomic<int64_t> logLines{0};
    // Each variant's line count is the difference in this counter around its run.
    platform::setLogCapture([&](const std::string&) { logLines.fetch_add(1, std::memory_order_relaxed); });

    std::ostringstream js;
    // The JSON holds the CPU count and one object per variant, keyed for example as
    // "704x480@30-camera".
    js << "{\n  \"nproc\": " << sysconf(_SC_NPROCESSORS_ONLN) << ",\n  \"variants\": {";
    bool firstVariant = true;
    for (auto [w, h] : opt.variants) {
        const std::string tag = std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(opt.fps) + "-" +
                                opt.content + (opt.spreadKeyFrames ? "-spread" : "");
        const int64_t logs0 = logLines.load();
        Figures figs = runVariant(w, h, opt);
        figs.add("viewer_log_lines", double(logLines.load() - logs0), "lines");
        std::printf("== %s, %d channels, %d s ==\n", tag.c_str(), kBenchChannels, opt.seconds);
        figs.print();
        // A comma goes before every variant entry except the first, which keeps the JSON valid.
        js << (firstVariant ? "\n" : ",\n") << "    \"" << tag << "\": " << figs.json(4);
        firstVariant = false;
    }
    js << "\n  }\n}\n";
    // The capture is removed before the file is written, so logLines is no longer referenced after
    // it goes out of scope.
    platform::setLogCapture({});
    std::ofstream f(opt.json);
    f << js.str();
    std::printf("json: %s\n", opt.json.c_str());
    return 0;
}
