/*
 * Supplies the recordings the simulator plays back. It converts civil dates, keeps a schedule of
 * recorded spans per channel with point, range, day-mask and time-line queries, decodes search
 * command blocks, and computes a play session's position from the commands it receives.
 * StreamCursor reads a PlaySession at each tick to list the frames now due. recordedFrameRGB draws
 * a test picture with a cell code band that readRecordedStamp can read back. RecordingCodec
 * encodes those pictures as key frames and a fixed run of skip frames, with one libx264 setup per
 * size and fps. Codec state is process-wide under g_codecMu, and key frames are kept in a
 * least-recently-used cache.
 */
#include "tools/recorder-sim/sim_recordings.h"

#include "tools/recorder-sim/sim_draw.h"
#include "tools/recorder-sim/sim_x264.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

extern "C" {
#include <libavutil/frame.h>
}

namespace sim {

// --- dates -------------------------------------------------------------------

int64_t daysFromCivil(int y, int m, int d) {
    // Counts days from 1970-01-01 in a year that starts in March, so the leap day falls last. For
    // example, 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080
    // - 719468 = 0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    // The inverse of daysFromCivil: shifts to the March-based era, then splits the days into year,
    // month and day.
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2));
}

// --- schedule ------------------------------------------------------------------

Schedule::Schedule(const Config& cfg, int64_t nowSeconds) {
    // Spans are built for all kSimChannels, but recordedIn answers only for channels below
    // channels_.
    channels_ = std::clamp(cfg.channels, 0, kSimChannels);
    const int64_t today = floorDiv(cfg.recordedUntil != 0 ? cfg.recordedUntil : nowSeconds, 86400);
    for (int ch = 0; ch < kSimChannels; ++ch) {
        std::vector<RecordedSpan> v;
        auto it = cfg.recordings.find(ch);
        if (it != cfg.recordings.end()) {
            for (const auto& s : it->second)
                if (s.end > s.begin) v.push_back(s);
        } else if (cfg.recordedDays > 0) {
            v.push_back({(today - cfg.recordedDays + 1) * 86400, (today + 1) * 86400});
        }
        std::sort(v.begin(), v.end(), [](const RecordedSpan& a, const RecordedSpan& b) { return a.begin < b.begin; });
        std::vector<RecordedSpan> merged;
        for (const auto& s : v) {
            // Sorted spans that overlap or touch are merged, so [0,10) and [10,20) become [0,20).
            // This keeps each channel's spans disjoint and sorted for the binary search.
            if (!merged.empty() && s.begin <= merged.back().end)
                merged.back().end = std::max(merged.back().end, s.end);
            else
                merged.push_back(s);
        }
        spans_[size_t(ch)] = std::move(merged);
    }
}

bool Schedule::recordedIn(int ch, int64_t begin, int64_t end) const {
    if (ch < 0 || ch >= channels_ || end <= begin) return false;
    const auto& v = spans_[size_t(ch)];
    // First span that ends after begin.
    auto it = std::upper_bound(v.begin(), v.end(), begin,
                               [](int64_t b, const RecordedSpan& s) { return b < s.end; });
    return it != v.end() && it->begin < end;
}

bool Schedule::recorded(int ch, int64_t t) const { return recordedIn(ch, t, t + 1); }

bool Schedule::anyRecordedIn(int64_t begin, int64_t end) const {
    for (int ch = 0; ch < channels_; ++ch)
        if (recordedIn(ch, begin, end)) return true;
    return false;
}

// month is any second inside the month. Bit k stands for day k + 1 being recorded on any channel,
// so a recording only on the 3rd gives 0x4.
uint32_t Schedule::dayMaskOf(int64_t month) const {
    int y, m, d;
    civilFromDays(floorDiv(month, 86400), y, m, d);
    const int64_t first = daysFromCivil(y, m, 1);
    const int64_t next = m == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, m + 1, 1);
    uint32_t mask = 0;
    for (int64_t day = first; day < next && day - first < 31; ++day)
        if (anyRecordedIn(day * 86400, (day + 1) * 86400)) mask |= 1u << unsigned(day - first);
    return mask;
}

// day is the midnight in seconds. Each of the 750 slots spans 86400/750 = 115.2 s on integer
// bounds, so slot 1 runs from 115 to 230.
std::vector<uint8_t> Schedule::timeLineOf(int64_t day, uint8_t value) const {
    std::vector<uint8_t> line(750, 0);
    for (int i = 0; i < 750; ++i) {
        const int64_t b = day + int64_t(i) * 86400 / 750, e = day + int64_t(i + 1) * 86400 / 750;
        if (anyRecordedIn(b, e)) line[size_t(i)] = value;
    }
    return line;
}

// --- commands ------------------------------------------------------------------

SearchCommand decodeSearchCommand(const Bytes& b) {
    SearchCommand c;
    // Bytes past the end read as 0, so a short body decodes without reading outside it.
    auto u8 = [&](size_t i) -> uint8_t { return i < b.size() ? b[i] : 0; };
    auto u32 = [&](size_t i) -> uint32_t { return i + 4 <= b.size() ? getLE32(b.data() + i) : 0; };
    c.bodyLength = int(std::min<size_t>(b.size(), INT32_MAX));
    c.length = int32_t(u32(4));
    c.code = u8(8);
    c.flag = u8(9);
    c.version = u8(10);
    c.sessionId = int32_t(u32(12));
    if (c.code == 25) {
        // A body of 36 bytes or more is the new form, which adds the channel mask and bytes 32 to
        // 35.
        c.newForm = b.size() >= 36;
        c.beginTime = int32_t(u32(16));
        c.endTime = int32_t(u32(20));
        c.cmd = u8(24);
        c.byte25 = u8(25);
        c.byte26 = u8(26);
        c.byte27 = u8(27);
        if (c.newForm) {
            c.channelMask = u32(28);
            c.bytes32to35 = u32(32);
        }
    } else if (c.code == 33) {
        c.month = int32_t(u32(16));
    } else if (c.code == 35) {
        c.day = int32_t(u32(16));
    }
    return c;
}

bool isForwardCode(int c) { return c == 1 || c == 3 || c == 4 || c == 11 || c == 12 || c == 13 || c == 15; }
bool isReverseCode(int c) { return c == 2 || c == 5 || c == 8 || c == 9 || c == 10 || c == 14 || c == 17; }
// Forward and reverse codes map to speeds 1 to 32, and any other code to 0.
int speedOf(int c) {
    switch (c) {
        case 1: case 2: case 3: case 4: case 5: return 1;
        case 8: case 11: return 2;
        case 9: case 12: return 4;
        case 10: case 13: return 8;
        case 14: case 15: return 16;
        case 17: return 32;
        default: return 0;
    }
}

// --- play session --------------------------------------------------------------

double PlaySession::rate() const {
    // A paused session has rate 0, and a reverse code makes the rate negative.
    if (!playing) return 0;
    const int n = speedOf(code);
    return isReverseCode(code) ? -double(n) : double(n);
}

// For example, anchorPos 100 at rate 4, read 2.5 s after anchorUs, gives position 110.
double PlaySession::position(int64_t nowUs) const {
    return anchorPos + rate() * double(nowUs - anchorUs) / 1e6;
}

int64_t PlaySession::frameAt(int64_t nowUs) const {
    // The 1e-6 keeps a product such as 29.9999999 from flooring to frame 29 instead of 30.
    return int64_t(std::floor(position(nowUs) * fps + 1e-6));
}

int PlaySession::apply(const SearchCommand& c, int64_t nowUs) {
    const bool wasStepping = !playing && (code == 4 || code == 5);
    double pos = position(nowUs);
    int eff = c.cmd;
    if (eff == 0 && c.beginTime != 0) eff = 1;  // the repeat of play X1 with a new time
    // An old-form command re-enables all 32 channels.
    mask = c.newForm ? c.channelMask : 0xFFFFFFFFu;
    if (c.beginTime != 0) pos = double(c.beginTime);
    code = eff;
    // The step codes 4 and 5 hold still, and codes of speed 0 pause.
    playing = speedOf(eff) > 0 && eff != 4 && eff != 5;
    if (eff == 4 || eff == 5) {
        // Consecutive steps continue from stepFrame so they do not drift, while a new begin time
        // restarts from that time. For example, at 30 fps, pos 10.0 with code 4 gives stepFrame
        // 301 and pos 10.0333.
        const int64_t cur = (wasStepping && c.beginTime == 0) ? stepFrame : int64_t(std::floor(pos * fps + 1e-6));
        stepFrame = cur + (eff == 4 ? 1 : -1);
        pos = double(stepFrame) / fps;
    }
    anchorPos = pos;
    anchorUs = nowUs;
    // A changed generation is what tells each StreamCursor to resynchronise.
    ++generation;
    return eff;
}

// After a new command, a step yields exactly one frame flagged as a step. Otherwise the cursor
// restarts at the anchor. nextDueUs is only ever lowered, so a caller can merge the due times of
// several cursors.
std::vector<StreamCursor::Due> StreamCursor::due(const PlaySession& s, int64_t nowUs, int64_t& nextDueUs) {
    std::vector<Due> out;
    const int fps = s.fps > 0 ? s.fps : 30;
    const double rate = s.rate();
    if (seenGeneration != s.generation) {
        seenGeneration = s.generation;
        if (s.code == 4 || s.code == 5) {
            out.push_back({s.stepFrame, true});
            return out;
        }
        nextFrame = int64_t(std::floor(s.anchorPos * fps + 1e-6));
        nextSecond = int64_t(std::floor(s.anchorPos + 1e-9));
    }
    if (!s.playing || rate == 0) return out;
    const double pos = s.position(nowUs);
    auto dueAt = [&](double p) {  // real time at which the position reaches p
        // Solves position = p for the time. Rounding up means that at the returned time the
        // position has reached p.
        return s.anchorUs + int64_t(std::ceil((p - s.anchorPos) / rate * 1e6));
    };
    if (rate == 1.0) {
        const int64_t target = s.frameAt(nowUs);
        // At most 3 frames per call. If the cursor falls more than half a second behind, it can
        // skip ahead: at 30 fps, target 100 against nextFrame 80 jumps, since 20 > 15.
        if (jumpWhenBehind && target - nextFrame > fps / 2) nextFrame = target;
        for (int k = 0; k < 3 && nextFrame <= target; ++k) out.push_back({nextFrame++, false});
        nextDueUs = std::min(nextDueUs, dueAt(double(nextFrame) / fps));
        return out;
    }
    // Faster than real time or backwards: one key frame per recorded second
    // shown, at most about 8 a second.
    const int n = int(std::lround(std::fabs(rate)));
    // n = 16 gives a step of 2: 16 recorded seconds pass per second and every second one is shown,
    // so 8 frames a second. n of 8 or less gives a step of 1.
    const int64_t step = std::max(1, (n + 7) / 8);
    const int64_t cur = int64_t(std::floor(pos));
    if (rate > 0) {
        if (jumpWhenBehind && cur - nextSecond > 2 * step) nextSecond = cur;
        if (pos >= double(nextSecond)) {
            out.push_back({nextSecond * fps, false});
            nextSecond += step;
        }
        nextDueUs = std::min(nextDueUs, dueAt(double(nextSecond)));
    } else {
        if (jumpWhenBehind && nextSecond - cur > 2 * step) nextSecond = cur;
        // Going backwards, second s is shown once the position has dropped below s + 1.
        if (pos < double(nextSecond + 1)) {
            out.push_back({nextSecond * fps, false});
            nextSecond -= step;
        }
        // The extra microsecond makes the position strictly less than nextSecond + 1 when the
        // check runs.
        nextDueUs = std::min(nextDueUs, dueAt(double(nextSecond + 1)) + 1);
    }
    return out;
}

// --- pictures --------------------------------------------------------------------

namespace {

// The picture is a 22 x 15 grid of cells, and the code band uses rows 11 and 13.
constexpr int kCols = 22, kRows = 15;
constexpr int kTimeRow = 11, kIdRow = 13, kMarkerCol = 20;

struct Canvas {
    std::vector<uint8_t>& img;
    int w, h;
    void fill(int x0, int y0, int x1, int y1, Rgb px) { fillBox(img, w, h, x0, y0, x1, y1, px); }
    // Cell bounds are scaled with integer division, so the cells tile the picture with no gaps.
    void cell(int c, int r, Rgb px) { fill(c * w / kCols, r * h / kRows, (c + 1) * w / kCols, (r + 1) * h / kRows, px); }
    // Text of glyph indexes at (x, y), p pixels per glyph cell; returns the width drawn.
    int text(const std::vector<int>& glyphs, int x, int y, int p) {
        // Each glyph takes 4p and the last gap is dropped. A black box with a margin of p is drawn
        // behind the text.
        const int width = int(glyphs.size()) * 4 * p - p;
        fill(x - p, y - p, x + width + p, y + 6 * p, {0, 0, 0});
        drawGlyphs(img, w, h, glyphs, x, y, p);
        return width;
    }
};

int parity(uint32_t v) { return __builtin_popcount(v) & 1; }

}  // namespace

std::vector<uint8_t> recordedFrameRGB(int ch, int64_t t, int w, int h) {
    if (w <= 0 || h <= 0) return {};
    std::vector<uint8_t> img(size_t(w) * size_t(h) * 3, 0);
    Canvas cv{img, w, h};
    // Wraps the channel into 0 to 15, negative values too: -1 becomes 15.
    const int c = ((ch % 16) + 16) % 16;
    // A checkerboard of 2 x 2 cells in two shades of the channel's colour:
    // whole macroblocks at 352 x 240, so it costs the encoder next to nothing.
    const Rgb a = hsv(c * 22.5 + 11.25, 0.75, 0.85), b = hsv(c * 22.5 + 11.25, 0.75, 0.45);
    // Rows 0 to 9 hold the checkerboard, and rows 10 to 14 stay black except for the code band.
    for (int r = 0; r < 10; ++r)
        for (int col = 0; col < kCols; ++col) cv.cell(col, r, ((r / 2 + col / 2) % 2) ? b : a);
    const int64_t days = floorDiv(t, 86400);
    const uint32_t sod = uint32_t(t - days * 86400);
    int y, m, d;
    civilFromDays(days, y, m, d);
    // For people: the channel number and the time of day, clear of the viewer's label at the top left.
    const int num = c + 1;
    std::vector<int> numGlyphs = num >= 10 ? std::vector<int>{num / 10, num % 10} : std::vector<int>{num};
    const int big = std::max(1, h / 40), small = std::max(1, h / 60);
    cv.text(numGlyphs, w * 6 / 10, h * 2 / 15, big);
    const int hh = int(sod / 3600), mm = int(sod / 60 % 60), ss = int(sod % 60);
    cv.text({hh / 10, hh % 10, kGlyphColon, mm / 10, mm % 10, kGlyphColon, ss / 10, ss % 10}, w / 10, h * 6 / 15, small);
    // For tests: the code band.
    const Rgb white{255, 255, 255};
    // Columns 1 to 17 hold the 17 bits of the second of day, most significant first (86399 <
    // 2^17), and column 18 holds their parity.
    for (int k = 0; k < 17; ++k)
        if ((sod >> (16 - k)) & 1) cv.cell(1 + k, kTimeRow, white);
    if (parity(sod)) cv.cell(18, kTimeRow, white);
    // Columns 1 to 4 hold the channel, columns 6 to 10 the day of the month, and column 12 the
    // parity of both combined.
    const uint32_t id = (uint32_t(c) << 5) | uint32_t(d);
    for (int k = 0; k < 4; ++k)
        if ((c >> (3 - k)) & 1) cv.cell(1 + k, kIdRow, white);
    for (int k = 0; k < 5; ++k)
        if ((d >> (4 - k)) & 1) cv.cell(6 + k, kIdRow, white);
    if (parity(id)) cv.cell(12, kIdRow, white);
    // The marker at column 20, with columns 0, 19 and 21 left dark, lets readRecordedStamp tell a
    // stamped picture from anything else.
    cv.cell(kMarkerCol, kTimeRow, white);
    cv.cell(kMarkerCol, kIdRow, white);
    return img;
}

// x, y, w and h place the picture in the caller's coordinates. Each bit is the centre of a cell,
// lit when brightness is above 128.
bool readRecordedStamp(const std::function<int(int px, int py)>& brightness, int x, int y, int w, int h,
                       RecordedStamp& out) {
    if (w < kCols || h < kRows) return false;
    auto bit = [&](int c, int r) {
        const int cx = x + (c * w / kCols + (c + 1) * w / kCols) / 2;
        const int cy = y + (r * h / kRows + (r + 1) * h / kRows) / 2;
        return brightness(cx, cy) > 128;
    };
    for (int r : {kTimeRow, kIdRow}) {
        if (!bit(kMarkerCol, r) || bit(0, r) || bit(19, r) || bit(21, r)) return false;
    }
    uint32_t sod = 0;
    for (int k = 0; k < 17; ++k) sod = (sod << 1) | uint32_t(bit(1 + k, kTimeRow));
    // Rejects a time with wrong parity or one past the end of the day.
    if (parity(sod) != int(bit(18, kTimeRow)) || sod >= 86400) return false;
    uint32_t c = 0, d = 0;
    for (int k = 0; k < 4; ++k) c = (c << 1) | uint32_t(bit(1 + k, kIdRow));
    for (int k = 0; k < 5; ++k) d = (d << 1) | uint32_t(bit(6 + k, kIdRow));
    // Rejects day 0, since dates drawn by recordedFrameRGB start at 1.
    if (parity((c << 5) | d) != int(bit(12, kIdRow)) || d < 1) return false;
    out.channel = int(c);
    out.secondOfDay = int(sod);
    out.dayOfMonth = int(d);
    return true;
}

// --- encoding --------------------------------------------------------------------

namespace {

// One libx264 encoder with the settings every recorded picture shares, so that
// key frames of any channel and the skip frames fit together (same SPS/PPS,
// constant quantizer, single slice, no B frames).
class Encoder {
public:
    Encoder(int w, int h, int fps) : h_(h), enc_(options(w, h, fps)) {}
    bool ok() const { return enc_.ok(); }

    // A picture given as RGB24, or (rgb empty) flat mid grey in Y, U and V.
    Bytes encode(const std::vector<uint8_t>& rgb, bool key) {
        // Fills every row up to its linesize with 128. The two chroma planes are half height,
        // rounded up.
        if (rgb.empty()) {
            AVFrame* f = enc_.frame();
            if (!f) return {};
            for (int p = 0; p < 3; ++p) {
                const int ph = p ? (h_ + 1) / 2 : h_;
                for (int yy = 0; yy < ph; ++yy)
                    std::fill_n(f->data[p] + size_t(yy) * size_t(f->linesize[p]), f->linesize[p], 128);
            }
        } else if (!enc_.putRgb(rgb)) {
            return {};
        }
        Bytes out;
        // Returns the last access unit the callback receives, or nothing when encoding fails.
        if (!enc_.send(key, [&](Bytes au) { out = std::move(au); })) return {};
        return out;
    }

private:
    static X264Options options(int w, int h, int fps) {
        X264Options o(w, h, fps, 1000);
        o.tune = "zerolatency";
        o.params = "repeat-headers=1:annexb=1:scenecut=0:sliced-threads=0:slices=1:keyint=1000:qp=26:log=-1";
        o.rgbInput = true;
        return o;
    }

    int h_;
    X264Encoder enc_;
};

// One codec state per size and fps. Each cache entry holds its frame and its place in order, so a
// hit moves to the front with a splice.
struct CodecState {
    std::unique_ptr<Encoder> keys;
    std::shared_ptr<const std::vector<Bytes>> skips;
    bool skipsTried = false;
    using Key = std::pair<int, int64_t>;
    std::list<Key> order;  // most recent first
    std::map<Key, std::pair<std::shared_ptr<const Bytes>, std::list<Key>::iterator>> cache;
};

// Key frames kept per size: about 10 kB each at 352 x 240.
constexpr size_t kMaxCachedKeys = 2048;

// Encoding runs under this lock, so concurrent callers wait on each other.
std::mutex g_codecMu;
std::map<std::tuple<int, int, int>, CodecState>& codecStates() {
    static std::map<std::tuple<int, int, int>, CodecState> states;
    return states;
}

}  // namespace

std::shared_ptr<const Bytes> RecordingCodec::keyFrame(int ch, int64_t second) const {
    std::lock_guard<std::mutex> lk(g_codecMu);
    CodecState& st = codecStates()[{w, h, fps}];
    const CodecState::Key key{ch, second};
    auto it = st.cache.find(key);
    if (it != st.cache.end()) {
        st.order.splice(st.order.begin(), st.order, it->second.second);
        return it->second.first;
    }
    // The encoder is created on first use and reused. Every picture is forced to be a key frame,
    // so requests can arrive in any order.
    if (!st.keys) st.keys = std::make_unique<Encoder>(w, h, fps);
    Bytes au = st.keys->encode(recordedFrameRGB(ch, second, w, h), true);
    // A failed encode is not cached and is tried again on the next request.
    if (au.empty() || !isKeyFrame(au)) return {};
    auto p = std::make_shared<const Bytes>(std::move(au));
    st.order.push_front(key);
    st.cache.emplace(key, std::make_pair(p, st.order.begin()));
    // Drops the least recently used key frames until the cache is back to kMaxCachedKeys.
    while (st.cache.size() > kMaxCachedKeys) {
        st.cache.erase(st.order.back());
        st.order.pop_back();
    }
    return p;
}

std::shared_ptr<const std::vector<Bytes>> RecordingCodec::skipFrames() const {
    std::lock_guard<std::mutex> lk(g_codecMu);
    CodecState& st = codecStates()[{w, h, fps}];
    // The attempt is made only once: after a failure an empty pointer is returned from then on.
    if (st.skipsTried) return st.skips;
    st.skipsTried = true;
    // A flat picture is coded without loss, so the frames that follow it
    // carry no residual at all: each one repeats whatever picture precedes it.
    Encoder enc(w, h, fps);
    if (!enc.ok() || enc.encode({}, true).empty()) return {};
    auto v = std::make_shared<std::vector<Bytes>>();
    for (int k = 1; k <= kSkipFrames; ++k) {
        Bytes au = enc.encode({}, false);
        // Any failure, or a key frame where a skip frame was expected, gives up the whole set.
        if (au.empty() || isKeyFrame(au)) return {};
        v->push_back(std::move(au));
    }
    st.skips = v;
    return st.skips;
}

}  // namespace sim
