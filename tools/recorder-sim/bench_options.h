#pragma once
// What the recorder-sim program takes for the benchmarks: camera-like or
// synthetic content, streams cached on disk, and a log of written frames
// for a benchmark that runs in another process.
#include "tools/recorder-sim/RecorderSim.h"

#include <string>

namespace sim {

struct BenchOptions {
    std::string content = "pattern";  // or "camera"
    int gop = 0;                      // 0: the content's default
    int sourceFrames = 0;             // 0: the content's default
    int kbps = 0;                     // camera; 0: 2000 below 1280 x 720, 6000 from it
    std::string cacheDir;             // empty: encode at every start
    int frameLogFd = -1;
};

// The defaults of a content kind at the configured size and rate.
void resolveBenchOptions(BenchOptions& o, int w, int h, int fps);
// Sets cfg's GOP, loop length, video source and frame log from o.
void applyBenchOptions(BenchOptions o, Config& cfg);
// The streams of every channel as applyBenchOptions' source makes them
// (from the cache when it holds them); used by the benchmark for its
// comparison with bare FFmpeg.
std::vector<std::vector<uint8_t>> benchStream(const BenchOptions& resolved, int ch, int w, int h, int fps);

}  // namespace sim
