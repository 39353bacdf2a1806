// Requests of a channel: RTSP texts and GET_PARAMETER with its command block.
// Building and sending one request is one critical section under
// m_reqLock[ch]; channel 0's session text is copied under m_sessionLock,
// taken inside a request lock, never the other way round.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/blocks.h"
#include "protocol/command_table.h"
#include "protocol/outside_text.h"
#include "protocol/rtsp_text.h"
#include "session/net_socket.h"

#include <cstring>
#include <mutex>
#include <poll.h>

namespace {

bool validChannel(int ch) { return ch >= 0 && ch < kChannels; }

rtsp::UrlParams urlOf(const Main_Dialog& d, int ch) {
    rtsp::UrlParams u;
    u.addr = d.m_dvr_addr;
    u.port = d.m_dvr_port;
    u.bLogin = d.m_bLogin[ch];
    u.device = d.m_device[ch];
    u.islive = d.liveMode(ch);
    u.ch = d.m_ch[ch];
    return u;
}

const char* sdpControl(const SESSION_DESCRIPTION_PROTOCOL& sdp) {
    if (sdp.cur_field < 0 || sdp.cur_field >= kSdpControls) return "";
    return sdp.control[sdp.cur_field];
}

}  // namespace

void Main_Dialog::copySession0(char out[kTextSize]) {
    platform::Guard<platform::Mutex> g(m_sessionLock);
    std::memcpy(out, m_session[0], kTextSize);
    out[kTextSize - 1] = 0;
}

int Main_Dialog::getProtVersion(const char* text, int ch) {
    const char* match = nullptr;
    int v = rtsp::protVersionOf(text, &match);
    if (match)
        platform::log("%d, %s", validChannel(ch) ? m_last_command[ch].load() : 0, outsidetext::escaped(match).c_str());
    return v;
}

// What a request awaits is recorded before it goes out: the receive thread
// may read the reply before the send returns. Returns what was awaited
// before. Caller holds m_reqLock[ch].
static int awaitReply(Main_Dialog& d, int ch, int command) { return d.m_last_command[ch].exchange(command); }

// Sends len bytes of the channel's buffer; sets the awaited reply.
// Caller holds m_reqLock[ch].
static int sendText(Main_Dialog& d, int ch, int len, int command, const char* failLog) {
    if (len < 0) {
        platform::log("[ ch:%d ] request too long for the send buffer, not sent\n", ch);
        d.m_last_command[ch] = 0;
        return -1;
    }
    (void)awaitReply(d, ch, command);
    if (d.tcpSend(d.m_socks[ch], d.m_send_buffer[ch], len) < 0) {
        d.m_last_command[ch] = 0;
        if (failLog) platform::log(failLog, ch);
        return -1;
    }
    return 0;
}

int Main_Dialog::OPTION(int ch) {
    if (!validChannel(ch)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    uint32_t seq = ++m_rtsp_seq[ch];
    int n = rtsp::buildOptions(m_send_buffer[ch], kSendBufferSize, m_dvr_addr, seq);
    return sendText(*this, ch, n, RTSP_OPTIONS, nullptr);
}

int Main_Dialog::DESCRIBE(int ch) {
    if (!validChannel(ch)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    uint32_t seq = ++m_rtsp_seq[ch];
    int n = rtsp::buildDescribe(m_send_buffer[ch], kSendBufferSize, urlOf(*this, ch), seq);
    return sendText(*this, ch, n, RTSP_DESCRIBE, "[ ch:%d ] DESCRIBE error \n");
}

int Main_Dialog::SETUP(int ch) {
    if (!validChannel(ch)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    uint32_t seq = ++m_rtsp_seq[ch];
    int n = rtsp::buildSetup(m_send_buffer[ch], kSendBufferSize, m_dvr_addr, m_dvr_port, sdpControl(m_sdp[ch]), seq);
    // The medium is consumed whether or not the send succeeds.
    m_sdp[ch].cur_field++;
    return sendText(*this, ch, n, RTSP_SETUP, "[ ch:%d ] SETUP error \n");
}

int Main_Dialog::PLAY(int ch) {
    if (!validChannel(ch)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    char session0[kTextSize];
    copySession0(session0);
    uint32_t seq = ++m_rtsp_seq[ch];
    int n = rtsp::buildPlay(m_send_buffer[ch], kSendBufferSize, urlOf(*this, ch), seq, session0);
    return sendText(*this, ch, n, RTSP_PLAY, "[ ch:%d ] PLAY error.\n");
}

int Main_Dialog::TEARDOWN(int ch) {
    if (!validChannel(ch)) return -1;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    uint32_t seq = ++m_rtsp_seq[ch];
    int n = rtsp::buildTeardown(m_send_buffer[ch], kSendBufferSize, m_dvr_addr, m_dvr_port, sdpControl(m_sdp[ch]), seq);
    m_sdp[ch].cur_field++;
    return sendText(*this, ch, n, RTSP_TEARDOWN, "[ ch:%d ] TEARDOWN error \n");
}

int Main_Dialog::GET_PARAMETER(int ch, int code) {
    if (!validChannel(ch)) return -2;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    char session0[kTextSize];
    copySession0(session0);

    // Only the record the command's row names is read (others may be written
    // by other threads meanwhile, e.g. the recorder time in m_searchParam).
    blocks::CommandInputs in;
    const int ver = m_protVersion.load(std::memory_order_relaxed);
    const blocks::CommandRow* row = blocks::commandRow(code);
    using C = blocks::Carries;
    switch (row ? row->carries : C::Nothing) {
    case C::Nothing: break;
    case C::Login:
        in.id = m_dvr_id;
        in.pwd = m_dvr_pwd;
        m_loginParam[ch] = {};
        platform::log("[%d]cmd == ASK_LOGIN", ch);
        break;
    case C::LiveVideo: in.live.video = m_liveParam[ch].video; break;
    case C::LiveAudio: in.live.audio = m_liveParam[ch].audio; break;
    case C::Search: {
        const tSEARCH_PARAM& s = m_searchParam[ch];
        in.search.begin_time = s.begin_time;
        in.search.end_time = s.end_time;
        in.search.cmd = s.cmd;
        in.search.reserved1 = s.reserved1;
        in.search.avi_backup = s.avi_backup;
        in.search.reserved2 = s.reserved2;
        in.search2 = m_searchParam2[ch];
        break;
    }
    case C::LogDate: in.month = m_logdateParam[ch].month; break;
    case C::LogTimeLine: in.day = m_loginfoParam[ch].day; break;
    case C::Ptz:
        in.ptz = m_ptzParam[ch];
        platform::log("Send Ptz Request : %d", int(m_ptzParam[ch].cmd));
        break;
    case C::Backup:
        in.backupBegin = m_backupParam[ch].begin_time;
        in.backupEnd = m_backupParam[ch].end_time;
        in.backupConnectionId = m_backupParam[ch].connection_id;
        in.backupCmd = m_backupParam[ch].cmd;
        break;
    case C::Alarm: in.alarm = m_alarmParam[ch]; break;
    }

    uint8_t block[blocks::kMaxCommandLength];
    int blockLen = blocks::buildCommand(block, sizeof block, code, ver, blocks::sessionIdOf(session0), in);
    if (blockLen < 0) blockLen = 0;  // cannot happen: the table asserts that every block fits

    uint32_t seq = ++m_rtsp_seq[ch];
    auto* buf = reinterpret_cast<uint8_t*>(m_send_buffer[ch]);
    int n = rtsp::buildGetParameter(buf, kSendBufferSize, urlOf(*this, ch), seq, code, session0, block, blockLen);
    explicit_bzero(block, sizeof block);
    if (n < 0) {
        platform::log("[ ch:%d ] GET_PARAMETER too long for the send buffer, not sent\n", ch);
        m_last_command[ch] = 0;
        return -1;
    }
    // Set before the send: the receive thread may read the reply at once.
    if (code == ASK_LOGIN) m_loginAwaited[ch] = true;
    const int before = awaitReply(*this, ch, RTSP_GET_PARAMETER);
    int r = tcpSend(m_socks[ch], buf, n);
    if (code == ASK_LOGIN && r != 0) m_loginAwaited[ch] = false;
    if (code == ASK_LOGIN) {
        // The password has no business staying in memory after it went out.
        explicit_bzero(buf + (n - blockLen) + blocks::kLoginPasswordAt, blocks::kLoginFieldSize);
    }
    if (r == -2) {
        // No connection, or the session is failing: the channel awaits what
        // it awaited before.
        m_last_command[ch] = before;
        return -2;
    }
    if (r < 0) {
        platform::log("[ ch:%d ] GET_PARAMETER error \n", ch);
        m_last_command[ch] = 0;
        return -1;
    }
    return 0;
}

int Main_Dialog::sendLiveVideo(int ch, int video) {
    if (!validChannel(ch)) return -2;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    m_liveParam[ch].video = uint8_t(video);
    return GET_PARAMETER(ch, ASK_LIVETRANSFER);
}

int Main_Dialog::ptzControl(int ch, int command, int preset) {
    if (!validChannel(ch)) return -2;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    m_ptzParam[ch].cmd = int8_t(command & 0xFF);
    m_ptzParam[ch].preset_num = int8_t(preset & 0xFF);
    platform::log("PTZ Command: %d", command);
    return GET_PARAMETER(ch, ASK_PTZCONTROL);
}

void Main_Dialog::waitForRoom(int ch) {
    constexpr int kSliceMs = 100;  // the socket, the session flag and the cancel are looked at this often
    bool logged = false;
    for (;;) {
        const int s = validChannel(ch) ? m_socks[ch].load() : -1;
        if (s == -1 || m_last_errno.load(std::memory_order_relaxed) != 0) return;
        if (net::waitFor(s, POLLOUT, kSliceMs, true) != net::Wait::TimedOut) return;
        if (!logged) platform::log("[ ch:%d ] the connection takes nothing: its requests wait", ch);
        logged = true;
    }
}
