#pragma once
// Recorder simulators for tests: small pictures and few frames, so that a
// test pays little for the encoding at start.
#include "tools/recorder-sim/RecorderSim.h"

namespace testsupport {

// `channels` channels of a width x height picture, looped from `sourceFrames`
// encoded frames with a key frame every `gop`; every other field keeps the
// simulator's default.
inline sim::Config smallVideo(int channels, int width, int height, int sourceFrames, int gop) {
    sim::Config c;
    c.channels = channels;
    c.width = width;
    c.height = height;
    c.sourceFrames = sourceFrames;
    c.gop = gop;
    return c;
}

// The smallest picture size the viewer's decoders convert, at 10 frames a
// second, or no video at all.
inline sim::Config smallRecorder(int channels, bool video = true) {
    sim::Config c = smallVideo(channels, 176, 120, 10, 10);
    c.fps = 10;
    c.encodeVideo = video;
    return c;
}

}  // namespace testsupport
