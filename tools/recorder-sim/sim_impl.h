#pragma once
// The inside of RecorderSim, shared by the files that build it: one file per
// part of the recorder (connections and their loop, requests and replies, the
// live stream, the recordings, the faults). Its functions run with mu held.
#include "tools/recorder-sim/RecorderSim.h"

#include "tools/recorder-sim/sim_protocol.h"
#include "tools/recorder-sim/sim_recordings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

inline int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Output beyond this, waiting in our own queue, makes the stream skip frames
// (whole frames, up to the next key frame).
constexpr size_t kMaxBacklog = 768 * 1024;
// Input held for one connection; more without a complete request is dropped.
constexpr size_t kMaxInput = kMaxHeaderBytes + kMaxBodyBytes + 4096;

struct Chunk {
    int64_t due = 0;
    Bytes data;
    size_t off = 0;
    int frameChannel = -1;  // >= 0: the last bytes of a video frame (onFrameWritten)
    uint32_t frameTs = 0;
};

struct Conn {
    int fd = -1;
    int index = 0;
    int channel = -1;
    bool playbackMode = false;
    Bytes in;
    std::deque<Chunk> out;
    size_t outBytes = 0;
    bool dead = false;          // peer gone: stop writing, wait for the read to tell how
    bool resetSeen = false;     // a write already took the peer's reset (the read then sees an end)
    int kill = 0;               // 1 close, 2 reset (asked by closeAll, or a fault)
    bool closeWhenFlushed = false;
    bool resetWhenFlushed = false;  // ... with a reset, answering nothing more
    int64_t closeDeadline = 0;
    std::vector<size_t> requestIdx;
    bool played = false;
    int64_t lastRequestUs = 0;  // the newest request or keep-alive substitute (sessionTimeoutMs)

    // video
    bool video = false;
    uint64_t frameNo = 0;       // frames of the source loop passed through (sent or skipped)
    uint64_t rtpFrame = 0;      // frames on the RTP clock
    int64_t nextFrameUs = 0;
    int64_t nextRtcpUs = 0;
    bool skipToKey = false;
    RtpState rtp;
    uint32_t packets = 0, octets = 0;
    uint64_t pktCounter = 0;
    RtpState audio;
    uint32_t audioTs = 0;
    int64_t nextMotionUs = 0;
    int64_t nextLoginUs = 0;    // repeatLoginMs
    int loginVersion = 0;

    // playback of recordings (the session is shared by its connections)
    std::shared_ptr<PlaySession> play;
    StreamCursor cursor;
    int64_t pictureSecond = INT64_MIN;  // recorded second whose picture the peer's decoder holds
    int skipsSinceKey = 0;
    int64_t lastReportSecond = 0;
    int64_t lastReportFrame = 0;
    uint64_t playFrames = 0;
    int64_t lastFrameSecond = 0;

    uint64_t framesSent = 0;
    int interleavedIn = 0;
};

struct RecorderSim::Impl {
    Config cfg;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<Request> requests;
    std::vector<std::unique_ptr<Conn>> conns;
    Faults faults;
    int listenFd = -1;
    int wakeFd = -1;
    int port = -1;
    std::string addr;
    std::thread loop;
    bool stopping = false;
    bool running = false;
    int64_t startUs = 0;
    int accepted = 0, resets = 0, orderly = 0;
    std::map<int, uint64_t> framesSent;
    struct ConnInfo {
        int channel = -1;
        int interleavedIn = 0;
    };
    std::vector<ConnInfo> connInfo;  // by connection index, kept after close
    uint64_t killGeneration = 0, killDone = 0;
    std::vector<std::vector<Bytes>> encoded;  // per channel
    std::vector<std::vector<bool>> keyFrames;
    // recordings
    std::unique_ptr<Schedule> schedule;
    RecordingCodec codec;
    std::vector<SearchCommand> commands;
    std::shared_ptr<PlaySession> latestSession;  // of the newest channel-0 playback connection

    double recorderNow(int64_t t) const { return double(cfg.clockStart) + double(t - startUs) / 1e6; }
    int streamChannel(const Conn& c) const { return c.channel < 0 ? 0 : c.channel; }
    uint8_t blockByte(const ParsedRequest& p, size_t i) const { return i < p.body.size() ? p.body[i] : 0; }
    double clockOf(const Conn&, int64_t t) const { return recorderNow(t); }

    // --- connections (sim_connections.cpp) -----------------------------------
    void wake();
    void enqueue(Conn& c, Bytes data, int64_t delayUs = 0);
    void enqueueText(Conn& c, const std::string& s, int64_t delayUs = 0);
    void flush(Conn& c, int64_t t);
    void acceptAll();
    void closeConn(Conn& c, bool reset);
    // Reads what a connection has; false when it ended.
    bool readConn(Conn& c);
    bool readsNothing(const Conn& c) const;  // stopReading, stopReadingConnection
    // Brings the books up to date with what the kernel already holds, so that a
    // query made after a peer's connect, request or close sees it. Called with
    // the lock held from any thread; never removes entries (the loop's poll
    // indexes stay valid).
    void syncLocked();
    void run();

    // --- requests (sim_requests.cpp) -----------------------------------------
    void processInput(Conn& c);
    void learnChannel(Conn& c, const std::string& url);
    void handleRequest(Conn& c, ParsedRequest&& p);
    uint32_t blockLE32(const ParsedRequest& p, size_t i) const;
    void handleBlock(Conn& c, const std::string& cseq, const ParsedRequest& p);
    void replyBlockMsg(Conn& c, const std::string& cseq, Bytes block, const Bytes& before = {});
    Bytes acceptedLogin(int version, int32_t sid) const;

    // --- live stream (sim_live.cpp) ------------------------------------------
    bool hasVideo(const Conn& c) const;
    void setVideo(Conn& c, bool on);
    void tick(Conn& c, int64_t t, int64_t& nextDue);
    void sendFrame(Conn& c, int64_t t);
    void sendReports(Conn& c, int64_t t);
    // An RTP packet in its interleaved frame (channel 0), counted for the sender reports.
    Bytes counted(Conn& c, const Bytes& pk);

    // --- recordings (sim_playback.cpp) ---------------------------------------
    void joinPlayback(Conn& c);
    void handleSearchBlock(Conn& c, const std::string& cseq, const ParsedRequest& p);
    bool inMask(const Conn& c) const;
    void tickPlayback(Conn& c, int64_t t, int64_t& nextDue);
    void sendRecorded(Conn& c, const StreamCursor::Due& f, int64_t t);
    PlaybackState playbackOf(int channel, int64_t t) const;

    // --- faults (sim_faults.cpp) ---------------------------------------------
    // A reply, honouring the reply faults.
    void reply(Conn& c, const std::string& text);
    // Reply blocks that nothing asked for: a time line whose bytes hold a
    // '$' RTCP frame of NTP time 0, and a keep-alive reply.
    void unaskedReplies(Conn& c);
    // The packet faults both streams have: dropped and swapped packets, stray bytes before them.
    void packetFaults(Conn& c, std::vector<Bytes>& pkts);
    // A connection that played and then went without requests too long.
    bool timedOut(const Conn& c, int64_t t) const;
};

}  // namespace sim
