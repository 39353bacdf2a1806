// The demo recorder: recorder-sim [--addr A] [--port P] [--channels N]
// [--width W] [--height H] [--fps F]; runs until SIGINT or SIGTERM.
// For the benchmarks also: [--content pattern|camera] [--gop N]
// [--source-frames N] [--kbps N] (camera) [--cache DIR] (streams encoded
// once and kept there) [--frame-log-fd FD] (16 bytes per written video
// frame: channel, RTP timestamp, steady-clock microseconds, little-endian)
// [--spread-key-frames] (each channel's key frames at a phase of its own).
#include "tools/recorder-sim/RecorderSim.h"
#include "tools/recorder-sim/bench_options.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>
#include <unistd.h>

namespace {

bool intArg(const char* v, int lo, int hi, int& out) {
    if (!v) return false;
    char* end = nullptr;
    long x = std::strtol(v, &end, 10);
    if (!end || *end != '\0' || x < lo || x > hi) return false;
    out = int(x);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: recorder-sim [--addr 127.0.0.1] [--port 5445] [--channels 16] [--width 704] "
                 "[--height 480] [--fps 30] [--content pattern|camera] [--gop N] [--source-frames N] [--kbps N] "
                 "[--cache DIR] [--frame-log-fd FD] [--spread-key-frames]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string addr = "127.0.0.1";
    int port = 5445;
    sim::Config cfg;
    cfg.channels = 16;
    sim::BenchOptions bench;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--spread-key-frames") {  // a switch: takes no value
            cfg.spreadKeyFrames = true;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--addr" && v) addr = v;
        else if (a == "--port") ok = intArg(v, 0, 65535, port);
        else if (a == "--channels") ok = intArg(v, 1, 16, cfg.channels);
        else if (a == "--width") ok = intArg(v, 16, 1920, cfg.width);
        else if (a == "--height") ok = intArg(v, 16, 1080, cfg.height);
        else if (a == "--fps") ok = intArg(v, 1, 60, cfg.fps);
        else if (a == "--content" && v) bench.content = v, ok = bench.content == "pattern" || bench.content == "camera";
        else if (a == "--gop") ok = intArg(v, 1, 600, bench.gop);
        else if (a == "--source-frames") ok = intArg(v, 1, 3600, bench.sourceFrames);
        else if (a == "--kbps") ok = intArg(v, 10, 100000, bench.kbps);
        else if (a == "--cache" && v) bench.cacheDir = v;
        else if (a == "--frame-log-fd") ok = intArg(v, 0, 65535, bench.frameLogFd);
        else return usage();
        if (!ok || !v) return usage();
        ++i;
    }
    cfg.gop = cfg.fps;
    cfg.sourceFrames = 2 * cfg.fps;
    cfg.recordRequests = false;
    sim::applyBenchOptions(bench, cfg);

    // Blocked before any thread starts, taken with sigwait: no window between
    // a check and a wait in which a signal could be lost.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::RecorderSim rec(cfg);
    int p = rec.start(addr, port);
    if (p < 0) {
        std::fprintf(stderr, "recorder-sim: cannot listen on %s:%d: %s\n", addr.c_str(), port, std::strerror(errno));
        return 1;
    }
    std::printf("recorder-sim listening on %s:%d, %d channels\n", addr.c_str(), p, cfg.channels);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    rec.stop();
    return 0;
}
