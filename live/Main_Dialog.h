#pragma once
// The view object of a main window: one recorder session and the live view of
// up to 16 channels. Its methods are defined across session/ and live/, one
// file per group. Which threads write and read each field, and under which
// lock, is noted at the field ("who owns what", below).
#include "live/tile_image.h"
#include "platform/Mutex.h"
#include "platform/WorkerThread.h"
#include "protocol/queue_records.h"
#include "protocol/wire.h"
#include "session/request_sender.h"
#include "session/wake_fd.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct AVFrame;
namespace live {
class H264Decoder;
struct PtzPress;
}
class Bitmask;
class VideoCIView;
class PTZButton;
class TwoFaceButton;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// One channel picture: packed 24-bit RGB, 1920 x 1080, stride 5760.
struct ChannelPicture {
    uint8_t* data[4];
    int linesize[4];
};
constexpr int kPictureWidth = 1920;
constexpr int kPictureHeight = 1080;
constexpr int kPictureStride = kPictureWidth * 3;

class Main_Dialog : public QWidget {
public:
    explicit Main_Dialog(QWidget* parent = nullptr);
    ~Main_Dialog() override;  // dealloc: reset, then the widget teardown

    // ---- view (live/view.cpp) ----
    virtual void awakeFromNib();
    virtual void startTimer();
    virtual void reset();
    void drawSelStroke(class QPainter& p);
    void setConnInfo(const QString& ipDns, const QString& port, const QString& id, const QString& pwd);
    void alterEntrySetupButton();
    virtual void connectButtonPressed(QPushButton* sender);
    void disconnectButtonPressed(QPushButton* sender);
    void searchButtonPressed(QPushButton* sender);
    void entryButtonPressed(QPushButton* sender);
    void timerProc();
    // Control changes of either window's session thread (run on the main
    // thread); each window adds its own after them.
    void sessionConnectedControls(const std::string& statusText);
    void sessionEndedControls(const std::string& statusText);

    // ---- layouts and selection (live/layouts.cpp) ----
    void split1ButtonPressed(QPushButton* sender);
    void split4ButtonPressed(QPushButton* sender);
    void split9ButtonPressed(QPushButton* sender);
    void split10ButtonPressed(QPushButton* sender);
    void split16ButtonPressed(QPushButton* sender);
    VideoCIView* getView(int ch) const;
    void setSelectChannel(int ch);
    int getSelectChannel() const { return m_selCh.load(std::memory_order_relaxed); }
    virtual bool setSplitMode(int mode, int start, int page);
    int getSplitMode() const { return m_splitMode; }
    int getPrevSplitMode() const { return m_prevSplitMode; }
    int getGroupCount() const { return m_groupCount; }
    void setPrevGroupCount(int page) { m_prevGroupCount = page; }
    int getPrevGroupCount() const { return m_prevGroupCount; }

    // ---- session thread (session/comm_thread.cpp) ----
    void startTcpCommThread();
    void stopTcpCommThread();
    void waitForTcpCommThreadToFinish();
    void tcpCommTProc();

    // ---- socket I/O and the connect-sequence reply reader (session/socket_io.cpp, session/connect_reply.cpp) ----
    int connectToDvr(const char* host, int port);
    // Why the last connectToDvr failed ("" after one that connected or was
    // cancelled), for the tooltip of "Connection Failed": written on the
    // session thread, read on the main thread.
    std::string connectFailure() const {
        platform::Guard<platform::Mutex> g(m_connectFailureLock);
        return m_connectFailure;
    }
    void setConnectFailure(std::string reason) {
        platform::Guard<platform::Mutex> g(m_connectFailureLock);
        m_connectFailure = std::move(reason);
    }
    mutable platform::Mutex m_connectFailureLock;
    std::string m_connectFailure GUARDED_BY(m_connectFailureLock);
    int tcpSend(int sock, const void* bytes, int length);
    int recvRTSP(int ch);

    // ---- requests (session/requests.cpp) ----
    int getProtVersion(const char* text, int ch);
    int OPTION(int ch);
    int DESCRIBE(int ch);
    int SETUP(int ch);
    int PLAY(int ch);
    int TEARDOWN(int ch);
    int GET_PARAMETER(int ch, int code);
    // Live video of channel ch on (1) or off (0): the record and its request
    // as one step under the channel's request lock.
    int sendLiveVideo(int ch, int video);
    bool isSearchTransfer2() const { return m_protVersion.load(std::memory_order_relaxed) > 7; }
    // The PTZ record and its request as one step under the channel's request lock.
    int ptzControl(int ch, int command, int preset);

    // ---- keep-alive (session/keepalive_thread.cpp) ----
    void startTcpSendThread();
    void stopTcpSendThread();
    void waitForTcpSendThreadToFinish();
    int send_rtcp(int ch);
    void tcpSendTProc();

    // ---- receiver (session/recv_thread.cpp, session/reply_handling.cpp) ----
    void startTcpRecvThread();
    void stopTcpRecvThread();
    void waitForTcpRecvThreadToFinish();
    void tcpRecvTProc();

    // ---- depacketizer (session/rtp_payload.cpp) ----
    void rtpPayloadTProc2(int ch, tPAYLOAD_BUFFER* slots, int count, uint8_t* work);

    // ---- frame queue (live/frame_queue.cpp) ----
    void setVideoData(const _STREAM_MGR* hdr, const uint8_t* data);
    // tookEntry, when given, tells whether an entry left the queue: a frame
    // dropped while waiting for a key frame returns -1 with more maybe behind it.
    int getVideoData(_STREAM_MGR* hdr, uint8_t* dst, bool* tookEntry = nullptr);
    // A decoding thread sleeps on one frame wake; a frame stored in channel
    // ch's queue wakes the one m_frameWakeOf[ch] names. Returns the channels
    // of `channels` with a frame stored since the last call, and forgets
    // them: once there is one, once stopped() holds, or after at most
    // maxWaitMs (0: at once).
    uint32_t waitForFrames(int wake, uint32_t channels, int maxWaitMs, const std::function<bool()>& stopped);
    // Wakes the thread asleep on a frame wake: its stop has been asked.
    void wakeFrameWaiter(int wake);
    static int getCodecType(const uint8_t* data, char* keyFlag);

    // ---- decoders (live/decoder_threads.cpp) ----
    void startDecoderThreads(int n);
    void stopDecoderThreads();
    void waitForDecoderThreadToFinish(int ch) { (void)ch; }
    void decoderTProc(int ch);

    // ---- render (live/render_thread.cpp) ----
    void startRenderThread();
    void stopRenderThread();
    void waitForRenderThreadToFinish();
    void renderTProc();
    void render(int ch);
    // Something a channel's tile shows has changed (a new picture, the
    // tile's size, the selection): the render lane of the channel draws it.
    void wakeRender(int ch);

    // ---- DDNS (session/ddns.cpp) ----
    int req_velto_ddns(int index, const char* name);

    // Channel count N of the session: channel 0's login reply, at most the 16
    // channels every array holds, whatever the recorder's one byte claims.
    int sessionChannelCount() const {
        const int n = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(m_loginParam[0].max_channel)).load(std::memory_order_relaxed);
        return n < kChannels ? n : kChannels;
    }
    // Recorder time of a channel (RTCP), read and written whole across threads.
    int32_t recorderTime(int ch) const {
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(m_searchParam[ch].tv.tv_sec)).load(std::memory_order_relaxed);
    }
    void setRecorderTime(int ch, int32_t sec, int32_t usec) {
        std::atomic_ref<int32_t>(m_searchParam[ch].tv.tv_sec).store(sec, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(m_searchParam[ch].tv.tv_usec).store(usec, std::memory_order_relaxed);
    }
    // Live mode of a channel (m_islive: 1 live, 0 playback, 2 backup), read
    // by layout changes on the main thread.
    int liveMode(int ch) const {
        return std::atomic_ref<int>(const_cast<int&>(m_islive[ch])).load(std::memory_order_relaxed);
    }
    void setLiveMode(int ch, int mode) { std::atomic_ref<int>(m_islive[ch]).store(mode, std::memory_order_relaxed); }
    // The recorder's OPTIONS reply of channel ch offered GET_PARAMETER
    // (m_get_parameter): the keep-alive thread sends it.
    bool offersGetParameter(int ch) const {
        return std::atomic_ref<char>(const_cast<char&>(m_get_parameter[ch])).load(std::memory_order_relaxed) == 1;
    }
    void setOffersGetParameter(int ch, bool offered) {
        std::atomic_ref<char>(m_get_parameter[ch]).store(offered ? 1 : 0, std::memory_order_relaxed);
    }
    // Channel 0's login record (device type, web port), written whole by the
    // reply's applier on the session or receive thread.
    uint8_t recorderDeviceType() const {
        auto& v = const_cast<uint8_t&>(m_loginParam[0].device_type);
        return std::atomic_ref<uint8_t>(v).load(std::memory_order_relaxed);
    }
    uint16_t recorderWebPort() const {
        auto& v = const_cast<uint16_t&>(m_loginParam[0].web_port);
        return std::atomic_ref<uint16_t>(v).load(std::memory_order_relaxed);
    }
    // The frame-queue lock of a channel: it belongs to the channel's tile.
    std::recursive_mutex& frameQueueLock(int ch) const;

protected:
    // For a subclass that builds its own form and then runs awakeFromNib itself.
    struct FormBySubclass {};
    Main_Dialog(QWidget* parent, FormBySubclass);
    void paintEvent(class QPaintEvent* e) override;
    void buildForm();  // creates the controls of Window.ui and the outlets
    void followViewBox();  // the shown page is laid out again when the view box is resized
    // The outlets that both forms (Window.ui, SearchWindow.ui) have, by their names.
    template <class Form>
    void takeSharedOutlets(const Form& ui);
    // What both forms set up alike: first contents of the connect fields, the
    // entry button's faces, the still indicator, and the actions of the
    // connect, entry and layout buttons.
    void setUpSharedControls();
    // The connect button's halves that both windows share; each window starts
    // and stops its own session and shows its status text its own way.
    void showConnectIdle(QPushButton* button);
    void takeConnectValues();
    // The connect fields copied into the session values, then the connecting face.
    void showConnecting(QPushButton* button);
    // m_timer anew, repeating every intervalMs with tick.
    void runTimer(int intervalMs, std::function<void()> tick);

public:
    // ---- fields, in the protocol's order ----
    // Who owns what: each field that crosses threads says "writers -> readers;
    // how". Threads: main; session (the comm thread, or the search window's
    // session thread); recv (the receive loop); keep (keep-alive); dec (the
    // channel's decoder); render (the render lanes); srender (the search
    // window's decode-and-render thread); sender (the channel's request
    // sender). "reset" is resetSessionState on the session thread, before any
    // other thread of the session starts (their start orders it before their
    // reads). A field without a note is the main thread's alone.
    Bitmask* m_displayChannelMask = nullptr;  // main; the search window's under m_searchLock (recv, sender too)
    char m_errorString[kErrorStringSize] = {};  // main before the session, session, recv -> session after recv ended
    std::atomic<int> m_protVersion{-1};  // session (channel 0), recv -> request builders; atomic
    std::atomic<char> m_isConnected{0};  // main (press), session (connected, ended) -> main; atomic
    std::atomic<int> m_selCh{0};  // main -> render; atomic
    int m_prevSelCh = 0;
    int m_splitMode = 16;
    int m_prevSplitMode = 16;
    int m_groupCount = 0;
    int m_prevGroupCount = 0;
    QImage _logo;
    std::atomic<int32_t> m_lastFrameTime[kChannels] = {};  // dec, srender, reset -> render, main; atomic
    std::atomic<int> m_fps{0};  // recv, main (each second) -> main; atomic
    std::atomic<int> m_last_errno{0};  // every session thread -> all of them; atomic
    std::atomic<int> m_socks[kChannels];  // session opens; session, recv close (m_reqLock[ch]) -> all; atomic
    char m_send_buffer[kChannels][kSendBufferSize] = {};  // whoever sends on ch; m_reqLock[ch]
    uint32_t m_rtsp_seq[kChannels] = {};  // whoever sends on ch; m_reqLock[ch]
    std::atomic<int> m_last_command[kChannels] = {};  // whoever sends on ch (before the send) -> session, recv; atomic
    std::atomic<uint32_t> m_connect_success{0};  // session, recv -> session, recv; atomic
    // Handshake of the session's channels (reset at its start): an ASK_LOGIN
    // awaits its reply; the channel's login is in m_connect_success; its PLAY
    // reply came; the CSeq of the PLAY the receive loop sent (0: none), whose
    // reply counts in whatever state it comes; the step of every channel
    // playing was taken; channels given up before their login was counted.
    std::atomic<bool> m_loginAwaited[kChannels] = {};  // these six: reset, session, recv -> session, recv; atomic
    std::atomic<bool> m_loginCounted[kChannels] = {};
    std::atomic<bool> m_played[kChannels] = {};
    std::atomic<uint32_t> m_playSeq[kChannels] = {};
    std::atomic<bool> m_liveStarted{false};
    std::atomic<int> m_givenUp{0};
    int m_ch[kChannels] = {};  // reset (m_reqLock[ch]) -> all
    int m_rtp_protocol[kChannels] = {};  // reset (m_reqLock[ch]) -> session, recv
    char m_session[kChannels][kTextSize] GUARDED_BY(m_sessionLock) = {};  // session, recv -> request builders
    SESSION_DESCRIPTION_PROTOCOL m_sdp[kChannels] = {};  // session (channel 0), recv, senders; m_reqLock[ch]
    char m_get_parameter[kChannels] = {};  // session, recv -> keep; offersGetParameter()
    char m_site_name[kTextSize] = {};
    char m_dvr_addr[kTextSize] = {};  // main before the session, session (DDNS) before connected -> all
    int m_device_s_addr = -1;  // session
    int m_velto_s_addr = -1;  // session
    int m_dvr_port = 5445;  // main before the session -> session, senders
    char m_dvr_id[kTextSize] = {};  // main before the session -> session
    char m_dvr_pwd[kTextSize] = {};  // main before the session -> session
    char m_bLogin[kChannels] = {};  // reset (m_reqLock[ch]) -> all
    int m_device[kChannels] = {};  // reset, recv (keep-alive reply) -> request builders
    uint8_t m_payload_type = 0;  // recv
    char m_find_sps[kChannels] = {};  // reset, then recv alone
    int m_islive[kChannels] = {};  // reset, session (search: 0) -> main, recv, senders; liveMode()
    tPAYLOAD_MGR m_buffer_mgr[kChannels] = {};  // reset, then recv alone
    tLOGIN_PARAM m_loginParam[kChannels] = {};  // session, recv -> all; atomic_ref accessors
    tLIVE_PARAM m_liveParam[kChannels] = {};  // sendLiveVideo; m_reqLock[ch]
    tLOGDATE_PARAM m_logdateParam[kChannels] = {};  // month: sender (m_reqLock[0]); day_mask: recv
    tSEARCH_PARAM m_searchParam[kChannels] = {};  // sender (m_reqLock[0]); tv: recv -> main, recorderTime()
    tSEARCH_PARAM2 m_searchParam2[kChannels] = {};  // sender; m_reqLock[0]
    tLOGINFO_PARAM m_loginfoParam[kChannels] = {};  // day: sender (m_reqLock[0]); the rest: recv
    tPTZ_PARAM m_ptzParam[kChannels] = {};  // ptzControl on sender; m_reqLock[ch]
    tBACKUP_PARAM m_backupParam[kChannels] = {};  // reset, then recv
    tALARM_PARAM m_alarmParam[kChannels] = {};  // reset (m_reqLock[ch]) -> request builders
    tKEEP_ALIVE m_keepalive[kChannels] = {};  // session, recv; session after recv ended
    tEVENT_PARAM m_pe[kChannels] = {};  // reset, then recv (motion: atomic_ref)
    char m_bIFrame[kChannels] = {};  // recv, reset -> dec; frameQueueLock(ch)
    _STREAM_BUFFER m_stBuffer[kChannels] = {};  // recv, reset -> dec, srender; frameQueueLock(ch)
    // What wakes a decoding thread: the channels with a frame stored since it
    // last looked (bit ch), under its lock.
    struct FrameWake {
        platform::Mutex lock;
        platform::CondVar stored;
        uint32_t pending GUARDED_BY(lock) = 0;
    };
    FrameWake m_frameWake[kChannels];  // pending: recv -> dec, srender; its lock
    std::atomic<int> m_frameWakeOf[kChannels] = {};  // dec, srender (as they start) -> recv; atomic
    platform::ThreadSlot tcpCommThread, tcpRecvThread, tcpSendThread, renderThread;
    std::atomic<char> bDecThxStop[kChannels] = {};  // session (start, stop) -> dec; atomic
    std::thread decoderThreads[kChannels];  // session
    QTimer* m_timer = nullptr;
    int m_codec_type[kChannels] = {};  // reset, then recv alone
    int _output_pixelformat = 2;  // packed 24-bit RGB
    ChannelPicture outAVpict[kChannels] = {};  // main allocates -> render; m_pictureLock[ch]
    std::atomic<int32_t> cur_width[kChannels] = {};  // dec, srender, logo -> render; atomic
    std::atomic<int32_t> cur_height[kChannels] = {};  // dec, srender, logo -> render; atomic

    // Outlets.
    VideoCIView* m_imageView[kChannels] = {};  // m_imageView1 ... m_imageView16
    QLabel* m_textField_Time = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_searchButton = nullptr;
    QProgressBar* m_connPI = nullptr;
    QPushButton* m_split_1 = nullptr;
    QPushButton* m_split_4 = nullptr;
    QPushButton* m_split_9 = nullptr;
    QPushButton* m_split_10 = nullptr;
    QPushButton* m_split_16 = nullptr;
    TwoFaceButton* m_entryAndSetupButton = nullptr;
    PTZButton* m_ptzLeft = nullptr;
    PTZButton* m_ptzUp = nullptr;
    PTZButton* m_ptzRight = nullptr;
    PTZButton* m_ptzDown = nullptr;
    PTZButton* m_ptzLeftUp = nullptr;
    PTZButton* m_ptzLeftDown = nullptr;
    PTZButton* m_ptzRightUp = nullptr;
    PTZButton* m_ptzRightDown = nullptr;
    PTZButton* m_ptzFocusIn = nullptr;
    PTZButton* m_ptzFocusOut = nullptr;
    PTZButton* m_ptzZoomIn = nullptr;
    PTZButton* m_ptzZoomOut = nullptr;
    QLineEdit* m_textField_IPDNS = nullptr;
    QLineEdit* m_textField_Port = nullptr;
    QLineEdit* m_textField_ID = nullptr;
    QLineEdit* m_textField_Pwd = nullptr;
    QFrame* m_viewBox = nullptr;

    // One request at a time is built and sent on a channel.
    std::recursive_mutex m_reqLock[kChannels];

    // ---- session reset and teardown (session/comm_thread.cpp, session/connect_sequence.cpp) ----
    // When the view's last session ended (monotonic microseconds, 0: none):
    // the next one gives the recorder a rest from there.
    std::atomic<int64_t> m_sessionEndedUs{0};
    // Woken by the stop of the session thread (its hold) and of the receive
    // thread (its poll), after their cancel.
    rx::WakeFd m_holdWake, m_recvWake;
    // Stops a session thread (slot tcpCommThread or the search's) or the receive thread at once.
    void stopWoken(platform::ThreadSlot& slot, const rx::WakeFd& wake);
    // Per-channel and per-session state of a new session (also for the search session).
    void resetSessionState();
    // Reset (SO_LINGER 0) and close every channel connection.
    void closeSessionSockets();
    // Resets channel ch's connection (no orderly close) and forgets it.
    void closeChannel(int ch);
    // Channel 0's session text, copied under m_sessionLock.
    void copySession0(char out[kTextSize]);

    // ---- decoders and render (live/decode_loop.cpp, live/render_thread.cpp) ----
    // The view-object lock around codec open and close.
    platform::RecursiveMutex m_codecLock;
    // Held while a channel picture is written or copied out, so that a drawn
    // picture is never one half-converted.
    std::mutex m_pictureLock[kChannels];
    // The latest picture of each live channel as the decoder gave it (a
    // reference to its frame, not a copy), under m_pictureLock: render()
    // converts it when it draws it, so that only the pictures drawn are
    // converted and no full-size RGB copy is kept per channel. Null: the
    // channel picture in outAVpict is what render() draws.
    AVFrame* m_decodedFrame[kChannels] = {};
    void releaseDecodedFrames();
    // The decoders of both windows. A channel's decoder opened (a failure
    // logged) and the channel's size cleared; true when it can decode.
    bool openChannelDecoder(live::H264Decoder& decoder, int ch, platform::RecursiveMutex* lock);
    // Each decoded picture of a channel: its size recorded; one the tiles can
    // show becomes the channel picture, is stamped, and is drawn now, by the
    // channel's render lane, or not yet (a paused search window).
    enum class PictureDraw { Now, ByLane, NotNow };
    void pictureDecoded(int ch, const AVFrame& f, PictureDraw draw);
    // Makes f (a reference, not a copy) the channel's newest picture and
    // marks it new; false when no reference could be taken.
    bool holdDecodedPicture(int ch, const AVFrame& f);
    // Bumped after every write of a channel picture (every writer must), so
    // that render() can tell a new picture from the one it already drew.
    std::atomic<uint32_t> m_pictureSeq[kChannels] = {};
    // What render() last handed each tile, and what it was made from.
    struct RenderedTile {
        platform::Mutex lock;
        bool valid GUARDED_BY(lock) = false;
        uint32_t seq GUARDED_BY(lock) = 0;
        int w GUARDED_BY(lock) = 0, h GUARDED_BY(lock) = 0, tileWidth GUARDED_BY(lock) = 0;
        QSize target GUARDED_BY(lock);
        bool selected GUARDED_BY(lock) = false;
        QImage image GUARDED_BY(lock);
        live::LabelSprite label GUARDED_BY(lock);
        live::TileScaler scaler GUARDED_BY(lock);
    };
    RenderedTile m_rendered[kChannels];
    // The channel's logo state: the logo on its tile and size 0 x 0, under
    // its RenderedTile::lock, so that no render draws the last picture over
    // the logo until a new picture of the channel comes.
    void putUpLogo(int ch);

    // ---- the decode loop of both windows (live/decode_loop.cpp) ----
    // One decoding thread: the live decoder of one channel, or the search
    // window's thread over all of them. It sleeps until a frame of its
    // channels, its stop, or its next look at the session's error flag and
    // the logo rule; takes the frames; refuses a stream that announces a
    // picture larger than 1920 x 1080 (the logo until a size it takes);
    // decodes; hands each picture on (pictureDecoded); and puts up the logo
    // of a channel without pictures for 31 s (putUpLogo).
    struct DecodeRun {
        uint32_t channels = 0;  // the channels it decodes (bit ch)
        uint32_t decoders = 0;  // the channels whose decoders it makes, those it decodes among them
        int wake = 0;           // the frame wake it sleeps on
        platform::RecursiveMutex* codecLock = nullptr;  // held around codec open and close; none: this thread alone
        std::function<bool()> stopAsked;
        // While this holds, each picture is drawn as drawBy says and the logo
        // rule applies; otherwise pictures are kept, not drawn (a paused search).
        std::function<bool()> showing;
        PictureDraw drawBy = PictureDraw::NotNow;
    };
    enum class DecodeEnd { Stopped, SessionFailed, NoInputBuffer };
    DecodeEnd decodeFrames(const DecodeRun& run);
    // One frame of channel ch (len bytes in input, room for the decoder's
    // padding behind them) through the channel's decoder.
    void decodeFrame(const DecodeRun& run, live::H264Decoder& decoder, bool& refusing, int ch, uint8_t* input, int len);

    // ---- render lanes (live/render_thread.cpp) ----
    // The render thread's channels are drawn by this many threads, channel i
    // by lane i % kRenderLanes (a lane whose thread could not be made is
    // served by lane 0), so that a new picture waits behind few others; each
    // channel's pictures are still drawn in order by one thread. Each lane
    // sleeps until one of its channels has changed.
    static constexpr int kRenderLanes = 4;
    struct RenderLane {
        platform::Mutex lock;
        platform::CondVar changed;
        uint32_t pending GUARDED_BY(lock) = 0;  // channels to draw (bit ch)
        bool stop GUARDED_BY(lock) = false;
    };
    RenderLane m_renderLanes[kRenderLanes];
    std::atomic<int> m_renderLaneOf[kRenderLanes] = {};  // the lane that serves lane k; set as each render thread starts

    // ---- the request sender (session/request_sender.h, session/requests.cpp) ----
    // The one road of the requests that the main thread asks for (layout
    // changes, PTZ, playback commands, calendar requests; also the search
    // receive thread's pause): each goes to the sender thread of its channel,
    // which sends it after the channel's earlier ones, under the channel's
    // request lock. Opened by resetSessionState, closed by closeSessionSockets;
    // a request asked for while it closes is dropped, and while closed one
    // runs at once on the asking thread and finds no connection.
    void sendInOrder(int ch, std::function<void()> request) { m_sender.post(ch, std::move(request)); }
    // A PTZ button's command for channel ch, sent by ptzControl in the order
    // of the presses and releases (live/ptz_hold.cpp).
    std::shared_ptr<live::PtzPress> queuePtzPress(int ch, int command, int preset);
    // Its release: the stop (command 0) for channel ch, no sooner than the
    // button was held after its press went out; it still goes out when the
    // session ends.
    void queuePtzStop(int ch, int preset, const std::shared_ptr<live::PtzPress>& press);
    // The session ends while a PTZ button is held: it is released, so that
    // its stop goes out before the connections close.
    void releaseHeldPtzButtons();
    // A sender thread, before each request of channel ch and holding no lock:
    // returns once the connection takes bytes (or is gone, the session
    // failed, the sender stopped). A request of a recorder that reads nothing
    // keeps its place as long as the session lasts, and the channel's request
    // lock stays free for the keep-alive thread meanwhile.
    void waitForRoom(int ch);
    // m_session[ch] is written, and channel 0's copied, under this lock alone
    // (held for the copy or the write only), so that a request of any channel
    // reads channel 0's text without waiting for channel 0's request lock.
    platform::Mutex m_sessionLock;
    // Declared last: its threads have ended before any field they use goes.
    session::RequestSender m_sender;
};

template <class Form>
void Main_Dialog::takeSharedOutlets(const Form& ui) {
    VideoCIView* tiles[kChannels] = {ui.m_imageView1,  ui.m_imageView2,  ui.m_imageView3,  ui.m_imageView4,
                                     ui.m_imageView5,  ui.m_imageView6,  ui.m_imageView7,  ui.m_imageView8,
                                     ui.m_imageView9,  ui.m_imageView10, ui.m_imageView11, ui.m_imageView12,
                                     ui.m_imageView13, ui.m_imageView14, ui.m_imageView15, ui.m_imageView16};
    for (int i = 0; i < kChannels; ++i) m_imageView[i] = tiles[i];
    m_textField_Time = ui.m_textField_Time;
    m_connectButton = ui.m_connectButton;
    m_connPI = ui.m_connPI;
    m_split_1 = ui.m_split_1;
    m_split_4 = ui.m_split_4;
    m_split_9 = ui.m_split_9;
    m_split_10 = ui.m_split_10;
    m_split_16 = ui.m_split_16;
    m_entryAndSetupButton = ui.m_entryAndSetupButton;
    m_textField_IPDNS = ui.m_textField_IPDNS;
    m_textField_Port = ui.m_textField_Port;
    m_textField_ID = ui.m_textField_ID;
    m_textField_Pwd = ui.m_textField_Pwd;
    m_viewBox = ui.m_viewBox;
}
