#pragma once
// A recorder on loopback: the recorder's side of the protocol, for tests and
// for the demo. One TCP connection per channel. It does not share a line of
// code with the viewer's builders or parsers: it reads and writes the bytes at
// their offsets itself, so that the two sides check each other.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A span of recorded time, recorder seconds since 1970 (UTC): [begin, end).
struct RecordedSpan {
    int64_t begin = 0, end = 0;
};
// A day's daylight-saving span as reply 36 carries it (seconds since 1970).
struct DlsSpan {
    int32_t begin = 0, end = 0;
};

struct Config {
    int channels = 4;                  // max_channel of the login reply
    uint8_t deviceType = 100;
    uint8_t oemType = 0x5A;            // the maker's own device code by default
    int8_t loginError = 0;             // < 0: refuse every login with this code
    int8_t loginErrorOnChannel = -1;   // >= 0: refuse only on this channel
    uint8_t userRights = 1;
    uint16_t webPort = 80;
    std::string agentVersion = "008";  // OPTIONS reply "User-Agent: YBXC-<this>"; empty: no User-Agent
    bool listGetParameter = true;      // OPTIONS reply lists GET_PARAMETER
    bool sdpVideo = true;              // DESCRIBE body has m=video
    bool sdpAudio = false;             // ... and m=audio
    // control attributes of the description, in order (empty: none)
    std::vector<std::string> controls = {"trackID=video"};
    std::string sessionText = "5150;timeout=60";  // SETUP reply "Session: <this>"
    int keepAliveLength = 36;          // block length of keep-alive replies (36 or 32)

    // Video: encoded once at start with libx264 from a synthetic pattern that
    // differs per channel.
    int width = 704, height = 480, fps = 30;
    int gop = 30;                      // frames per key frame (SPS, PPS, IDR)
    // Channel c's video starts c / channels of a GOP after a key frame, as
    // with an encoder of its own per channel; off, every channel's key frames
    // come at the same moment.
    bool spreadKeyFrames = false;
    int sourceFrames = 60;             // frames encoded and then looped
    int maxPacket = 1400;              // RTP payload bytes before FU-A fragmentation
    bool encodeVideo = true;           // false: no encoder at start, no streaming
    bool sendAudio = false;            // interleaved audio frames on channels 2-3
    int rtcpIntervalMs = 1000;
    uint32_t clockStart = 1704067200;  // recorder clock at start (seconds since 1970)
    bool motionEvents = false;         // push YBXV event blocks with a motion mask
    uint16_t motionMask = 0x0005;
    int motionIntervalMs = 1000;       // period of the event blocks (after PLAY)

    // --- Recordings (playback mode and the calendar replies) ---------------
    // Schedule: a channel with an entry in `recordings` has recorded exactly
    // those spans (an empty list: nothing at all); every other channel has
    // recorded every whole UTC day of the last `recordedDays` days up to and
    // including today (the machine's clock at start()), so the current month
    // always has days with recordings. recordedDays 0: nothing recorded.
    int recordedDays = 40;
    int64_t recordedUntil = 0;         // any second of the default schedule's last day; 0: now
    std::map<int, std::vector<RecordedSpan>> recordings;  // key: channel index 0-15
    // Reply 34: bit i set when any channel has recordings on day i+1 of the
    // asked month (the UTC month that holds the asked second). A non-zero
    // dayMask replaces that mask for every month.
    uint32_t dayMask = 0;
    // Reply 36: the daylight-saving span of the asked day (key: the day's
    // 00:00 UTC in seconds, as the request carries it); other days get
    // dlsBegin, dlsEnd. Time line: byte i stands for seconds
    // [i * 86400 / 750, (i + 1) * 86400 / 750) of the day and holds
    // timeLineByte when any channel has recordings in it, else 0.
    std::map<int32_t, DlsSpan> dlsSpans;
    int32_t dlsBegin = 0, dlsEnd = 0;
    uint8_t timeLineByte = 1;
    // Recorded video: its own picture size (one of the viewer's sizes) and
    // the live fps; see recordedFrameRGB for what the pictures show.
    int recordingWidth = 352, recordingHeight = 240;
    // Playback that fell behind (a busy host) jumps to where the recording
    // is by now, as a recorder does; false: it sends every frame it owes,
    // late, for tests that check each frame.
    bool playbackJumpsWhenBehind = true;
    bool recordRequests = true;        // false: keep no request log (the long-running demo)
    int receiveBuffer = 0;             // > 0: SO_RCVBUF of every connection (a recorder that stops reading fills it soon)

    // Benchmarks: called on the streaming thread (under its lock: keep it short)
    // when the last byte of a live video frame went to the socket, with the
    // frame's RTP timestamp and the monotonic time (steady clock, microseconds).
    std::function<void(int channel, uint32_t rtpTs, int64_t monoUs)> onFrameWritten;
    // Benchmarks: the access units of a channel in place of the synthetic
    // pattern (called once per channel at start, on a worker thread).
    std::function<std::vector<std::vector<uint8_t>>(int channel)> videoSource;
};

struct Request {
    int conn = -1;                     // connection index, in accept order
    int channel = -1;                  // channel the connection serves (from Channel=N in a URL; -1 until known)
    std::string method;                // "OPTIONS", "DESCRIBE", ...
    std::string url;
    std::map<std::string, std::string> headers;  // "CSeq" -> "257", ...
    std::string raw;                   // the whole request as received, body included
    std::vector<uint8_t> body;         // bytes after the blank line (Content-Length)
    int64_t atUs = 0;                  // monotonic time of arrival
    // Decoded command block of a GET_PARAMETER body ("YBXC"), when there is one.
    int code = -1;                     // byte 8
    int version = -1;                  // byte 10
    int32_t sessionId = 0;             // bytes 12-15
};

// A search or calendar command block received in a GET_PARAMETER (codes 25
// ASK_SEARCHTRANSFER, 33 ASK_LOGDATE, 35 ASK_LOGTIMELINE), decoded. Fields a
// short block lacks read as 0.
struct SearchCommand {
    size_t index = 0;                  // place among all requests in arrival order (as requests() lists them)
    int conn = -1, channel = -1;       // as in Request
    int64_t atUs = 0;                  // monotonic time of arrival
    int code = -1;                     // 25, 33 or 35
    int bodyLength = 0;                // bytes of the block as received
    int32_t length = 0;                // header bytes 4-7
    int flag = 0, version = 0;         // bytes 9 and 10
    int32_t sessionId = 0;             // bytes 12-15
    // 25: the older form is 28 bytes (tSEARCH_PARAM), the newer 36 (tSEARCH_PARAM2).
    bool newForm = false;              // bodyLength >= 36
    int32_t beginTime = 0, endTime = 0;  // bytes 16-19, 20-23
    int cmd = -1;                      // byte 24: the play-speed code
    uint8_t byte25 = 0, byte26 = 0, byte27 = 0;  // newer: is_seek, is_iframe_only, reserved; older: reserved1, avi_backup, reserved2
    uint32_t channelMask = 0;          // newer form: bytes 28-31 (older form: 0)
    uint32_t bytes32to35 = 0;          // newer form: bytes 32-35
    // 33 and 35: the asked month or day (bytes 16-19), and what the reply carried.
    int32_t month = 0;                 // 33
    uint32_t dayMaskSent = 0;          // 33: the mask of reply 34
    int32_t day = 0;                   // 35
    DlsSpan dlsSent;                   // 35: the span of reply 36
};

// The playback of one channel as the recorder runs it.
struct PlaybackState {
    bool playing = false;              // frames go out: a play, FF or REW code with the channel in the mask
    int code = 0;                      // the play-speed code in force (0 after a stop; 1 after command 0 with a begin time)
    double position = 0;               // recording time reached (recorder seconds since 1970; 0 before any command)
    uint64_t framesSent = 0;           // recorded frames sent on this channel in this connection's life
    int64_t lastFrameSecond = 0;       // recording second of the last frame sent (0: none)
    int64_t lastReportSecond = 0;      // NTP seconds (since 1970) of the last sender report (0: none)
};

// What a recorded picture shows, read back from it (see recordedFrameRGB).
struct RecordedStamp {
    int channel = -1;                  // channel index 0-15
    int secondOfDay = -1;              // seconds since 00:00 UTC of the recording time
    int dayOfMonth = 0;                // 1-31, UTC
};

// The recorded picture of channel ch at recording second t (packed RGB24,
// w x h). Its layout, in a grid of 22 columns x 15 rows of cells, where cell
// (c, r) covers x in [c*w/22, (c+1)*w/22) and y in [r*h/15, (r+1)*h/15)
// (integer division; 16 x 16 pixels at 352 x 240), scales with the picture,
// so it reads the same from a tile of any size:
//   rows 0-9    the channel's own picture: a checkerboard of 2 x 2 cells in
//               two shades of the channel's colour (hue 22.5 x ch + 11.25
//               degrees; not the live pattern)
//               and, in white on black, the channel number (1-16) and the
//               recording time of day "HH:MM:SS" for people;
//   rows 10-14  the code band, black, with white cells for 1 bits:
//     row 11    columns 1-17: s = t mod 86400 (seconds since midnight UTC of
//               the recording time, the seconds of the sender reports), 17 bits,
//               most significant in column 1; column 18: parity, white when
//               columns 1-17 hold an odd number of white cells; column 20 white;
//     row 13    columns 1-4: the channel index 0-15, most significant first;
//               columns 6-10: the UTC day of month 1-31, most significant first;
//               column 12: parity of those 9 cells, as above; column 20 white.
//   Columns 0, 19 and 21 of rows 11 and 13 are black.
// To read it: take the brightness at each cell's centre, white above 128.
// Every frame of a recorded second shows the same picture.
std::vector<uint8_t> recordedFrameRGB(int ch, int64_t t, int w, int h);
// Reads the code band of a recorded picture shown in the rectangle (x, y, w, h)
// of an image; brightness(px, py) gives 0-255 at an image pixel. No value when
// a marker or a parity cell disagrees (not a recorded picture, or torn).
bool readRecordedStamp(const std::function<int(int px, int py)>& brightness, int x, int y, int w, int h,
                       RecordedStamp& out);

// The synthetic picture of channel ch at frame i (packed RGB24, w x h), and
// its H.264 encoding with libx264: one access unit per frame, Annex B with
// 4-byte start codes, SPS and PPS before every key frame (every gop frames).
std::vector<uint8_t> patternFrameRGB(int ch, int frameIndex, int w, int h);
std::vector<std::vector<uint8_t>> encodePattern(int ch, int w, int h, int fps, int frames, int gop);

class RecorderSim {
public:
    explicit RecorderSim(Config cfg = {});
    ~RecorderSim();
    RecorderSim(const RecorderSim&) = delete;
    RecorderSim& operator=(const RecorderSim&) = delete;

    // Listen on addr:port (0: an ephemeral port); returns the port or -1.
    int start(const std::string& addr = "127.0.0.1", int port = 0);
    void stop();
    int port() const;
    const Config& config() const;

    // The request log and the connection counters below first take in what
    // the kernel already holds (connects, requests, closes that happened before
    // the call), so a check right after the viewer acted sees it.
    // Requests received so far, all connections, in arrival order.
    std::vector<Request> requests() const;
    std::vector<Request> requestsOn(int channel) const;
    // Poll pred over requests() every few ms until it holds or timeoutMs passes.
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& pred, int timeoutMs) const;

    int connectionsAccepted() const;
    int connectionsOpen() const;
    int resetsSeen() const;            // connections that ended with ECONNRESET
    int orderlyClosesSeen() const;     // connections that ended with a FIN (read 0)

    // Streaming state of a channel: 1 while live video is switched on
    // (ASK_LIVETRANSFER byte 16), or while a search transfer plays it (a play,
    // FF or REW code with the channel in the mask; see Recordings below).
    bool streaming(int channel) const;
    uint64_t framesSent(int channel) const;
    // Access units of a channel as encoded (Annex B, start codes 00 00 00 01),
    // in the order they are sent (looping over sourceFrames).
    const std::vector<std::vector<uint8_t>>& encodedFrames(int channel) const;
    // RTP timestamp (90 kHz) of source frame i of any channel.
    static uint32_t rtpTimestampOf(uint64_t frameIndex, int fps);
    // '$' frames the viewer sent on connections of a channel (keep-alive substitute).
    int interleavedReceived(int channel) const;

    // --- Recordings: search, calendar and playback ------------------------
    // Connections whose URLs say Playback are a playback session: the
    // channel-0 connection carries the commands, the connections of channels
    // 1-15 opened after it belong to it (a later channel-0 connection starts
    // the next session). ASK_SEARCHTRANSFER (reply 32) on channel 0 steers
    // all of them at once, one position for the session:
    //   begin_time != 0  seek there (recorder seconds); 0: go on from where it is;
    //   1, 3             play forward in real time (X1), every frame;
    //   11, 12, 13, 15   FF X2, X4, X8, X16: N times as fast, key frames only
    //                    (at most 8 pictures a second, one per recorded second shown);
    //   2, 8, 9, 10, 14, 17  REW X1 ... X32: backwards N times as fast, key frames only;
    //   4, 5             one frame forward / back per command, then hold;
    //   16               pause: hold, send nothing;
    //   0                with a begin time: play X1 from there (the viewer's
    //                    repeat of play X1); without: stop, send nothing.
    // The newer block form (36 bytes) plays only the channels of its channel
    // mask (bit ch); the older form plays every channel. Each picture is
    // preceded by a sender report whose NTP seconds (fraction: frame / fps)
    // are its recording time, when that second differs from the last report's
    // or a frame step is sent (and every rtcpIntervalMs of recording besides). A channel
    // sends nothing while the position lies outside its recordings.
    // Reply 34 and 36 follow the schedule of Config (see there).
    //
    // Every command received, in arrival order (recordRequests keeps them too).
    std::vector<SearchCommand> searchCommands() const;
    std::vector<SearchCommand> searchCommands(int code) const;  // one kind: 25, 33 or 35
    // Poll pred over searchCommands() every few ms until it holds or timeoutMs passes.
    bool waitForSearchCommands(const std::function<bool(const std::vector<SearchCommand>&)>& pred,
                               int timeoutMs) const;
    // The playback of a channel (its newest playback connection; default when none).
    PlaybackState playback(int channel) const;
    // Whether channel ch has recorded second t, and the reply-34 mask of the
    // month holding t, by the schedule of this recorder (as start() fixed it).
    bool recorded(int channel, int64_t t) const;
    uint32_t dayMaskOf(int32_t month) const;
    // 00:00 UTC of a calendar date in seconds since 1970 (tests' arithmetic).
    static int64_t utcDay(int year, int month, int day);

    // Faults, switchable at any time.
    struct Faults {
        bool stall = false;            // read requests but answer nothing, send nothing
        bool garbageReplies = false;   // answer requests with bytes that are not RTSP
        int splitReplies = 0;          // > 0: write every reply in pieces of this many bytes, 5 ms apart
        bool foreignDevice = false;    // login reply oem_type other than config
        int dropEveryNthPacket = 0;    // video RTP packets
        bool reorderPackets = false;   // swap pairs of video packets
        bool splitFrames = false;      // write '$' frames in two writes
        bool strayBytes = false;       // stray bytes before every video frame (never before a reply)
        bool closeMidFrame = false;    // close every connection in the middle of the next fragmented frame (once; then cleared)
        int64_t shortBlockAfter = -1;  // >= 0: reply blocks cut to this many body bytes (Content-Length follows the cut)
        // Hostile recorders. Connections are counted in accept order (0: the
        // first, channel 0 of a live session; k: channel k).
        bool interleavedBeforeLogin = false;  // a '$' RTCP frame in the same write just before every login reply
        bool loginReplyTwice = false;         // every login reply is written twice
        int silentConnection = -1;            // this connection is accepted and read, never answered
        int duplicateOptionsConnection = -1;  // this connection's OPTIONS reply is written twice
        int unaskedRepliesConnection = -1;    // after its OPTIONS reply, reply blocks that nothing asked for
        int latePlayReplyConnection = -1;     // this connection's PLAY reply (and what follows it) comes 500 ms late
        int repeatLoginMs = 0;                // > 0: after PLAY, an unasked accepted login reply this often
        bool stopReading = false;             // read nothing more (see Config::receiveBuffer); writing goes on
        int stopReadingConnection = -1;       // the same for this connection alone; the others read on
        // < 0: every search transfer (code 25) is refused: not applied, its
        // reply 32 carries this error code; refuseSearchCmd >= 0: only those
        // whose command byte (24) is that.
        int refuseSearchTransfer = 0;
        int refuseSearchCmd = -1;
        bool hugePictures = false;            // every SPS announces 8192 x 8192 (the slices stay as encoded)
        // Recorders of the field.
        int noVideoFromChannel = -1;          // >= 0: channels from this one on have no camera (live transfer answered, nothing streams)
        int replyDelayMs = 0;                 // > 0: every reply goes out this long after its request (a slow link; what follows waits behind it)
        int64_t logDateContentLength = -1;    // >= 0: the log-date reply (34) claims this Content-Length, whatever it carries
        int sessionTimeoutMs = 0;             // > 0: a connection that played and then got no request for this long is closed
        // Login requests (code 16): 1 read and never answered; 2 the
        // connection reset instead of the reply; 3 reset right after it.
        int loginFault = 0;
        size_t loginReplyBytes = 0;           // > 0: login reply blocks padded with zeros to this many bytes
    };
    void setFaults(const Faults& f);
    Faults faults() const;
    // Close every connection now (orderly), or with a reset.
    void closeAll(bool reset = false);
    // Write raw bytes on the connection of a channel (tests of odd input).
    bool sendRaw(int channel, const std::vector<uint8_t>& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace sim
