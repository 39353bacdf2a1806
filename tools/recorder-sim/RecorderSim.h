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
    int sourceFrames = 60;             // frames encoded and then looped
    int maxPacket = 1400;              // RTP payload bytes before FU-A fragmentation
    bool encodeVideo = true;           // false: no encoder at start, no streaming
    bool sendAudio = false;            // interleaved audio frames on channels 2-3
    int rtcpIntervalMs = 1000;
    uint32_t clockStart = 1704067200;  // recorder clock at start (seconds since 1970)
    bool motionEvents = false;         // push YBXV event blocks with a motion mask
    uint16_t motionMask = 0x0005;
    int motionIntervalMs = 1000;       // period of the event blocks (after PLAY)

    // Calendar replies: day mask of every month (bit i: day i+1 has
    // recordings), daylight-saving span and the byte that fills the 750-byte
    // time line of every day.
    uint32_t dayMask = 0x7FFFFFFF;
    int32_t dlsBegin = 0, dlsEnd = 0;
    uint8_t timeLineByte = 1;
    bool recordRequests = true;        // false: keep no request log (the long-running demo)

    // Benchmarks: called on the streaming thread (under its lock: keep it short)
    // when the last byte of a live video frame went to the socket, with the
    // frame's RTP timestamp and the monotonic time (steady clock, microseconds).
    std::function<void(int channel, uint32_t rtpTs, int64_t monoUs)> onFrameWritten;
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
    // (ASK_LIVETRANSFER byte 16), or while a search transfer plays it: on a
    // connection whose URLs say Playback, codes 1-3 and 8-17 play from
    // begin_time (0: from where it was) at the code's speed on the recorder
    // clock of the sender reports, 4/5 send one frame, 0 and 16 stop.
    bool streaming(int channel) const;
    uint64_t framesSent(int channel) const;
    // Access units of a channel as encoded (Annex B, start codes 00 00 00 01),
    // in the order they are sent (looping over sourceFrames).
    const std::vector<std::vector<uint8_t>>& encodedFrames(int channel) const;
    // RTP timestamp (90 kHz) of source frame i of any channel.
    static uint32_t rtpTimestampOf(uint64_t frameIndex, int fps);
    // '$' frames the viewer sent on connections of a channel (keep-alive substitute).
    int interleavedReceived(int channel) const;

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
