// Recorded playback at X1: the recorder simulator, a process of its own,
// plays 16 recorded channels (352 x 240, 30 fps) to a real search window in
// this process (offscreen, shown, event loop running), connected through its
// Connect button, today's day picked in its calendar, a time typed and Go To
// Time pressed. Measured: new pictures per second per tile and the gaps
// between them, the playback clock of the status field against the
// recording's own time (the moment gone to plus the time since), and the
// recording time the tiles' pictures show, read from their code band.
//
// Usage: velto_search_bench [--seconds N] [--warmup N] [--sim PATH] [--json PATH]
#include "bench/bench_support.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "protocol/calendar_dates.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

using benchsupport::percentile;
using benchsupport::runFor;

constexpr int kTiles = 16;
constexpr int kHour = 10, kMinute = 20, kSecond = 30;

// Every hand-over of a new picture to a tile (the search thread draws only new ones).
class Probe : public platform::PipelineProbe {
public:
    std::mutex mu;
    std::vector<int64_t> at[kTiles];
    bool measuring = false;
    std::atomic<int64_t> queued{0}, taken{0}, overflows{0};  // frame queues, all channels
    std::atomic<int> drawTid{0};  // the thread that hands the pictures over: the decode-and-render thread
    void frameQueued(int) override { queued.fetch_add(1, std::memory_order_relaxed); }
    void frameTaken(int) override { taken.fetch_add(1, std::memory_order_relaxed); }
    void queueOverflow(int) override { overflows.fetch_add(1, std::memory_order_relaxed); }
    void pictureHandedOver(int ch) override {
        if (ch < 0 || ch >= kTiles) return;
        drawTid.store(int(gettid()), std::memory_order_relaxed);
        const int64_t now = platform::monoMicros();
        std::lock_guard<std::mutex> g(mu);
        if (measuring) at[ch].push_back(now);
    }
};

// Seconds since 1970 of "YYYY-MM-DD HH:MM:SS" (UTC), or -1.
int64_t parseClock(const QString& text) {
    int y, mo, d, h, mi, s;
    const QByteArray b = text.toLatin1();
    if (std::sscanf(b.constData(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
    return calendar::daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>>& xy) {
    if (xy.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : xy) sx += x, sy += y, sxx += x * x, sxy += x * y;
    const double n = double(xy.size()), den = n * sxx - sx * sx;
    return den != 0 ? (n * sxy - sx * sy) / den : 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::setMainThreadToCurrent();
    int seconds = 30, warmup = 3;
    std::string simPath = VELTO_SIM_PROGRAM, json;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--seconds") seconds = std::max(1, std::atoi(v.c_str()));
        else if (k == "--warmup") warmup = std::max(0, std::atoi(v.c_str()));
        else if (k == "--sim") simPath = v;
        else if (k == "--json") json = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (json.empty()) json = QCoreApplication::applicationDirPath().toStdString() + "/search_bench.json";
    platform::setLogCapture([](const std::string&) {});

    benchsupport::Figures figs;
    auto fig = [&](const std::string& n, double v, const std::string& u) { figs.add(n, v, u); };
    auto fail = [](const char* what) {
        std::fprintf(stderr, "search bench: %s\n", what);
        return 1;
    };

    // The real length of the pipeline's 1 ms pauses on this machine now.
    fig("pause_1ms_actual", benchsupport::pauseOneMsActual(), "ms");

    // Live video is not asked for: small, so that it starts soon.
    benchsupport::SimProcess simProc;
    const int port = simProc.start(simPath, {"--addr", "127.0.0.1", "--port", "0", "--channels", "16", "--width", "176",
                                             "--height", "120"});
    if (port <= 0) return fail("the simulator did not start");

    Probe probe;
    platform::setProbe(&probe);
    auto dlg = std::make_unique<SearchDialog>();
    dlg->resize(1280, 800);
    dlg->show();
    runFor(200);
    dlg->m_textField_IPDNS->setText("127.0.0.1");
    dlg->m_textField_Port->setText(QString::number(port));
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);

    // Today (UTC) holds recordings in the simulator's default schedule.
    const int64_t now = platform::wallSeconds();
    const int today = CalendaCtrl::extractDay(now);
    CalendaCtrl* cal = dlg->m_calenda;
    runFor(20000, [&] {
        CalendaItem* c = cal->FindItemByDay(today);
        return cal->isEnabled() && c && c->Highlight();
    });
    CalendaItem* cell = cal->FindItemByDay(today);
    if (!cell || !cell->Highlight()) return fail("today is not highlighted in the calendar");
    cal->onClickItem(cell);  // what a click on the day does
    cal->requestTimeLine();
    runFor(10000, [&] { return dlg->m_goBackButton->isEnabled(); });
    if (!dlg->m_goBackButton->isEnabled()) return fail("Go To Time stays disabled");
    dlg->m_textField_Hour->setText(QString::number(kHour));
    dlg->m_textField_Minute->setText(QString::number(kMinute));
    dlg->m_textField_Second->setText(QString::number(kSecond));
    const int64_t begin = (now / 86400) * 86400 + kHour * 3600 + kMinute * 60 + kSecond;
    const int64_t goUs = platform::wallMicros();
    QTest::mouseClick(dlg->m_goBackButton, Qt::LeftButton);
    runFor(10000, [&] { return parseClock(dlg->m_textField_Time->text()) >= begin; });
    fig("go_to_time_to_clock", double(platform::wallMicros() - goUs) / 1000, "ms");
    runFor(warmup * 1000);

    // ---- the measured window ----
    const double load0 = benchsupport::loadAverage1();
    const double cpu0 = benchsupport::processCpuSeconds();
    const auto threads0 = benchsupport::threadSamples();
    const int64_t t0 = platform::monoMicros();
    {
        std::lock_guard<std::mutex> g(probe.mu);
        probe.measuring = true;
    }
    // Every 100 ms: the status clock and the tiles' recording times, each
    // against the recording's time now (begin + time since Go To Time).
    std::vector<std::pair<double, double>> clockAt;  // (s since Go To Time, clock - begin)
    std::vector<double> clockBehind;
    std::vector<std::pair<double, double>> tileBehind;  // (s since the window began, behind)
    int unreadable = 0;
    // The unread bytes in the viewer's sockets and the frames waiting in its queues.
    std::vector<double> backlogKiB, queuedFrames;
    const int64_t overflows0 = probe.overflows.load();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        double bytes = 0;
        for (int ch = 0; ch < kTiles; ++ch) {
            const int fd = dlg->m_socks[ch].load();
            int n = 0;
            if (fd >= 0 && ioctl(fd, FIONREAD, &n) == 0) bytes += n;
        }
        backlogKiB.push_back(bytes / 1024);
        queuedFrames.push_back(double(probe.queued.load() - probe.taken.load()));
        const double since = double(platform::wallMicros() - goUs) / 1e6;
        const int64_t c = parseClock(dlg->m_textField_Time->text());
        if (c > 0) {
            clockAt.push_back({since, double(c - begin)});
            clockBehind.push_back(since - double(c - begin));
        }
        for (int ch = 0; ch < kTiles; ++ch) {
            const QImage img = dlg->getView(ch)->image().convertToFormat(QImage::Format_RGB32);
            sim::RecordedStamp st;
            const auto bright = [&](int x, int y) { return x < img.width() && y < img.height() ? qGray(img.pixel(x, y)) : 0; };
            if (img.isNull() || !sim::readRecordedStamp(bright, 0, 0, img.width(), img.height(), st) || st.channel != ch) {
                ++unreadable;
                continue;
            }
            tileBehind.push_back({double(platform::monoMicros() - t0) / 1e6,
                                  since - double(st.secondOfDay - (begin % 86400))});
        }
    });
    sampler.start(100);
    runFor(seconds * 1000);
    sampler.stop();
    {
        std::lock_guard<std::mutex> g(probe.mu);
        probe.measuring = false;
    }
    const double secs = double(platform::monoMicros() - t0) / 1e6;
    const double cpu = benchsupport::processCpuSeconds() - cpu0;
    const auto threads1 = benchsupport::threadSamples();
    const double load1 = benchsupport::loadAverage1();

    fig("window_seconds", secs, "s");
    fig("load_average_1min_start", load0, "");
    fig("load_average_1min_end", load1, "");
    double fpsMin = 1e9, fpsSum = 0, gapP99 = 0, gapMax = 0;
    int64_t pictures = 0;
    for (int ch = 0; ch < kTiles; ++ch) {
        std::vector<int64_t> at;
        {
            std::lock_guard<std::mutex> g(probe.mu);
            at = probe.at[ch];
        }
        std::vector<double> gaps;
        for (size_t i = 1; i < at.size(); ++i) gaps.push_back(double(at[i] - at[i - 1]) / 1000);
        const double fps = double(at.size()) / secs;
        const double p99 = percentile(gaps, 99), mx = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
        std::fprintf(stderr, "tile %2d: %.1f new pictures/s, gap p99 %.0f ms, max %.0f ms\n", ch + 1, fps, p99, mx);
        fpsMin = std::min(fpsMin, fps);
        fpsSum += fps;
        gapP99 = std::max(gapP99, p99);
        gapMax = std::max(gapMax, mx);
        pictures += int64_t(at.size());
    }
    fig("x1_recording_fps", 30, "fps");
    fig("x1_tile_new_pictures_per_s_min", fpsMin, "fps");
    fig("x1_tile_new_pictures_per_s_mean", fpsSum / kTiles, "fps");
    fig("x1_tile_gap_p99_worst_tile", gapP99, "ms");
    fig("x1_tile_gap_max_worst_tile", gapMax, "ms");
    fig("x1_clock_rate", slope(clockAt), "recording s per s");
    fig("x1_clock_behind_recording_p50", percentile(clockBehind, 50), "s");
    fig("x1_clock_behind_recording_max", clockBehind.empty() ? 0 : *std::max_element(clockBehind.begin(), clockBehind.end()), "s");
    fig("x1_clock_behind_recording_first", clockBehind.empty() ? 0 : clockBehind.front(), "s");
    fig("x1_clock_behind_recording_last", clockBehind.empty() ? 0 : clockBehind.back(), "s");
    // The pictures show whole recorded seconds, the clock whole seconds:
    // both read about 0.5 s behind when nothing lags.
    std::vector<double> behind, first, last;
    for (auto [at, b] : tileBehind) {
        behind.push_back(b);
        if (at < secs / 5) first.push_back(b);
        if (at >= secs * 4 / 5) last.push_back(b);
    }
    fig("x1_tile_picture_behind_recording_p50", percentile(behind, 50), "s");
    fig("x1_tile_picture_behind_recording_p99", percentile(behind, 99), "s");
    fig("x1_tile_picture_behind_recording_p50_first_fifth", percentile(first, 50), "s");
    fig("x1_tile_picture_behind_recording_p50_last_fifth", percentile(last, 50), "s");
    fig("x1_tile_samples_unreadable", unreadable, "samples");
    auto firstLast = [&](const std::string& name, const std::vector<double>& v, const char* unit) {
        const size_t k = std::max<size_t>(1, v.size() / 5);
        double a = 0, b = 0;
        for (size_t i = 0; i < k && i < v.size(); ++i) a += v[i], b += v[v.size() - 1 - i];
        fig(name + "_first_fifth", v.empty() ? 0 : a / double(k), unit);
        fig(name + "_last_fifth", v.empty() ? 0 : b / double(k), unit);
    };
    firstLast("x1_viewer_socket_backlog", backlogKiB, "KiB");
    firstLast("x1_frames_queued_not_taken", queuedFrames, "frames");
    fig("x1_queue_overflow_events", double(probe.overflows.load() - overflows0), "events");
    fig("x1_process_cpu_cores", cpu / secs, "cores");
    fig("x1_cpu_per_picture", pictures ? cpu / double(pictures) * 1e3 : 0, "ms");
    // Every time the decode-and-render thread ran again: after a wait or a
    // sleep (voluntary) or after it was preempted.
    const benchsupport::ThreadSample drawer = benchsupport::threadDelta(threads0, threads1, probe.drawTid.load());
    fig("x1_search_thread_wakeups_per_s", double(drawer.voluntary + drawer.involuntary) / secs, "per s");
    fig("x1_search_thread_voluntary_switches_per_s", double(drawer.voluntary) / secs, "per s");
    fig("x1_search_thread_cpu", drawer.seconds / secs * 100, "% of a core");

    dlg->setHidden(true);
    dlg->reset();
    dlg.reset();
    platform::setProbe(nullptr);
    platform::setLogCapture({});

    std::printf("== search X1, %d channels, %d s ==\n", kTiles, seconds);
    figs.print();
    std::ofstream(json) << figs.json(0) << "\n";
    std::printf("json: %s\n", json.c_str());
    return 0;
}
