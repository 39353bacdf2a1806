#pragma once
// The recorder's recordings: the schedule behind the calendar replies, the
// decoding of search commands, the recorded pictures and their encoding, and
// the playback position of a session. Pure pieces; the streaming loop of
// RecorderSim drives them.
#include "tools/recorder-sim/RecorderSim.h"
#include "tools/recorder-sim/sim_protocol.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

constexpr int kSimChannels = 16;

// Civil date <-> days since 1970-01-01 (UTC, proleptic Gregorian).
int64_t daysFromCivil(int y, int m, int d);
void civilFromDays(int64_t days, int& y, int& m, int& d);
inline int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

class Schedule {
public:
    // The schedule of cfg, with "today" taken from cfg.recordedUntil or nowSeconds.
    Schedule(const Config& cfg, int64_t nowSeconds);
    bool recorded(int ch, int64_t t) const;
    bool recordedIn(int ch, int64_t begin, int64_t end) const;  // any recorded second in [begin, end)
    bool anyRecordedIn(int64_t begin, int64_t end) const;
    uint32_t dayMaskOf(int64_t month) const;                      // the UTC month holding `month`
    std::vector<uint8_t> timeLineOf(int64_t day, uint8_t value) const;  // 750 bytes
    int channels() const { return channels_; }

private:
    int channels_ = 0;
    std::array<std::vector<RecordedSpan>, kSimChannels> spans_;  // sorted, merged
};

// The decoded fields of a block of code 25, 33 or 35 (the rest of the record
// is the caller's).
SearchCommand decodeSearchCommand(const Bytes& body);

// Speed codes as the recorder reads them.
bool isForwardCode(int c);
bool isReverseCode(int c);
int speedOf(int c);  // N of X N (1 for 1-5), 0 for codes without speed

// The encoded pictures of recorded video: one key frame (SPS, PPS, IDR) per
// recorded second and channel, encoded on first use and kept in a process-wide
// cache shared by every simulator, and a table of skip frames (P slices
// without change, frame numbers 1..kSkipFrames) that repeat the last picture,
// encoded once per size. A second is thus one key frame and fps - 1 skip frames.
constexpr int kSkipFrames = 60;
struct RecordingCodec {
    int w = 352, h = 240, fps = 30;
    // Empty when the encoder is missing or fails.
    std::shared_ptr<const Bytes> keyFrame(int ch, int64_t second) const;
    std::shared_ptr<const std::vector<Bytes>> skipFrames() const;  // [k-1] has frame number k
};

// The playback position of one playback session: a position that moves at
// the rate of the code in force from its anchor, and the command generation
// (every command counts one up, so that each connection acts on it once).
struct PlaySession {
    int code = 0;                      // play-speed code in force (0 stop)
    bool playing = false;              // a forward or reverse code with speed
    double anchorPos = 0;              // recording seconds at anchorUs
    int64_t anchorUs = 0;
    uint32_t mask = 0xFFFFFFFFu;       // channels that stream
    uint64_t generation = 0;
    int64_t stepFrame = 0;             // frame index (seconds x fps) of the last frame step
    int fps = 30;

    double rate() const;               // recording seconds per real second, signed
    double position(int64_t nowUs) const;
    int64_t frameAt(int64_t nowUs) const;  // floor(position x fps)
    // Applies a received command; returns the effective code.
    int apply(const SearchCommand& c, int64_t nowUs);
};

// What one connection of a playback session has sent, and what is due next.
struct StreamCursor {
    struct Due {
        int64_t frame = 0;             // frame index: recording seconds x fps
        bool step = false;             // a frame step (gets its own sender report)
    };
    uint64_t seenGeneration = 0;
    int64_t nextFrame = 0;             // X1 forward: next frame to send
    int64_t nextSecond = 0;            // fast or reverse: next recorded second to show
    // A stream that fell behind (half a second at X1, two pictures faster or
    // backwards) jumps to the position; off, it sends every frame it owes.
    bool jumpWhenBehind = true;
    // The frames due at nowUs, in sending order (at most a few per call, so
    // that a stream that fell behind never bursts); lowers nextDueUs to the
    // time of the next one.
    std::vector<Due> due(const PlaySession& s, int64_t nowUs, int64_t& nextDueUs);
};

}  // namespace sim
