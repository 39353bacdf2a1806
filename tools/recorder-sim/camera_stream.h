#pragma once
// Camera-like video for the benchmarks: moving, textured, noisy pictures
// encoded the way surveillance cameras send them (main profile, one reference
// frame, no B-frames, constant bit rate, a key frame every gop frames), and
// an on-disk cache so that every stream is encoded once per machine.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using AccessUnits = std::vector<std::vector<uint8_t>>;

// The camera-like stream of channel ch (each channel its own scene), Annex B
// with 4-byte start codes and SPS/PPS before every key frame.
AccessUnits encodeCamera(int ch, int w, int h, int fps, int frames, int gop, int kbps);

// Access units stored one after another as a 4-byte little-endian length
// and the bytes. False when the file cannot be read whole.
bool saveAccessUnits(const std::string& path, const AccessUnits& aus);
bool loadAccessUnits(const std::string& path, AccessUnits& aus);

// The cache file name of one stream: "<content>-ch<ch>-<w>x<h>-<fps>fps-<frames>f-g<gop>-<kbps>k.h264".
std::string streamCacheName(const std::string& content, int ch, int w, int h, int fps, int frames, int gop, int kbps);

}  // namespace sim
