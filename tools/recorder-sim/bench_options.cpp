/*
 * Turns benchmark options into recorder settings. resolveBenchOptions fills in the content's
 * defaults. applyBenchOptions copies GOP and loop length into cfg and, for camera content or a
 * cache directory, installs a per-channel videoSource that calls benchStream. benchStream reads
 * the channel's stream from its cache file or encodes and stores it. A frame-log descriptor
 * becomes an onFrameWritten callback that writes 16-byte records.
 */
#include "tools/recorder-sim/bench_options.h"

#include "tools/recorder-sim/camera_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

void resolveBenchOptions(BenchOptions& o, int w, int h, int fps) {
    if (o.content == "camera") {
        // Camera defaults at 30 fps: gop = 30 * 3 / 2 = 45, sourceFrames 90; at 704 x 480 (337,920
        // pixels, below 921,600) the bitrate is 2000 kbps.
        if (o.gop <= 0) o.gop = fps * 3 / 2;  // a key frame every 1.5 s
        if (o.sourceFrames <= 0) o.sourceFrames = 2 * o.gop;
        if (o.kbps <= 0) o.kbps = w * h >= 1280 * 720 ? 6000 : 2000;
    } else {
        if (o.gop <= 0) o.gop = fps;
        if (o.sourceFrames <= 0) o.sourceFrames = 2 * fps;
        // The pattern encoder takes no bitrate; zeroing it keeps a pattern stream's cache name at
        // 0k whatever was passed.
        o.kbps = 0;
    }
}

std::vector<std::vector<uint8_t>> benchStream(const BenchOptions& o, int ch, int w, int h, int fps) {
    AccessUnits aus;
    std::string path;
    if (!o.cacheDir.empty()) {
        path = o.cacheDir + "/" + streamCacheName(o.content, ch, w, h, fps, o.sourceFrames, o.gop, o.kbps);
        // A hit returns without encoding; a missing, corrupt or empty file falls through to a
        // fresh encode.
        if (loadAccessUnits(path, aus)) return aus;
    }
    aus = o.content == "camera" ? encodeCamera(ch, w, h, fps, o.sourceFrames, o.gop, o.kbps)
                                : encodePattern(ch, w, h, fps, o.sourceFrames, o.gop);
    if (!path.empty() && !aus.empty()) {
        ::mkdir(o.cacheDir.c_str(), 0755);
        saveAccessUnits(path, aus);
    }
    return aus;
}

void applyBenchOptions(BenchOptions o, Config& cfg) {
    resolveBenchOptions(o, cfg.width, cfg.height, cfg.fps);
    cfg.gop = o.gop;
    cfg.sourceFrames = o.sourceFrames;
    if (o.content == "camera" || !o.cacheDir.empty()) {
        const int w = cfg.width, h = cfg.height, fps = cfg.fps;
        // The lambda captures the resolved copy of o and the size and rate, so later changes to
        // cfg do not reach it.
        cfg.videoSource = [o, w, h, fps](int ch) { return benchStream(o, ch, w, h, fps); };
    }
    if (o.frameLogFd >= 0) {
        const int fd = o.frameLogFd;
        // Never block the streaming thread: a full pipe loses records, not time.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        cfg.onFrameWritten = [fd](int ch, uint32_t ts, int64_t us) {
            // Channel and RTP timestamp as 32 bits, then monotonic microseconds as 64 bits, all in
            // host byte order.
            uint8_t rec[16];
            const uint32_t c = uint32_t(ch);
            std::memcpy(rec, &c, 4);
            std::memcpy(rec + 4, &ts, 4);
            std::memcpy(rec + 8, &us, 8);
            (void)!::write(fd, rec, sizeof rec);
        };
    }
}

}  // namespace sim
