// The keep-alive thread: one sign of life per channel and period once every
// channel plays. The period is measured on the monotonic clock, so a step of
// the wall clock neither stops nor floods keep-alives.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace keepalive {
// Milliseconds between passes for a recorder's device type.
inline int periodMs(int deviceType) { return deviceType <= 199 ? 950 : 4750; }
}  // namespace keepalive

void Main_Dialog::startTcpSendThread() {
    tcpSendThread.start([this] { tcpSendTProc(); });
}

void Main_Dialog::stopTcpSendThread() { tcpSendThread.stop(); }

void Main_Dialog::waitForTcpSendThreadToFinish() { tcpSendThread.waitForFinish(); }

// The frame announces four bytes of interleaved data; they follow as zeros so
// that the recorder's framing of this connection stays aligned.
int Main_Dialog::send_rtcp(int ch) {
    if (ch < 0 || ch >= kChannels) return 0;
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    std::memset(m_send_buffer[ch], 0, kSendBufferSize);
    m_send_buffer[ch][0] = '$';
    m_send_buffer[ch][1] = 0x01;
    m_send_buffer[ch][2] = 0x00;
    m_send_buffer[ch][3] = 0x04;
    (void)tcpSend(m_socks[ch], m_send_buffer[ch], 8);
    return 0;
}

void Main_Dialog::tcpSendTProc() {
    platform::WorkerThread::setCurrentPriority(0.9);
    // One second before the first period; a stop meanwhile need not wait it out.
    for (int i = 0; i < 100 && !platform::WorkerThread::currentIsCancelled(); ++i) platform::pauseMs(10);
    int64_t periodStart = platform::monoMicros();
    const int n = sessionChannelCount();
    platform::log("enter - tcpSendTProc");
    while (!platform::WorkerThread::currentIsCancelled()) {
        int deviceType = recorderDeviceType();
        int64_t elapsedMs = (platform::monoMicros() - periodStart) / 1000;
        if (elapsedMs > keepalive::periodMs(deviceType)) {
            periodStart = platform::monoMicros();
            for (int ch = 0; ch < n; ++ch) {
                // A stop waits for one send in flight at most, not for a pass.
                if (platform::WorkerThread::currentIsCancelled()) break;
                if (m_socks[ch].load() == -1 || m_ch[ch] < 0) continue;
                if (offersGetParameter(ch)) {
                    int r = GET_PARAMETER(ch, m_bLogin[ch] == 1 ? ASK_KEEPALIVE : 0);
                    if (r == -2) {
                        platform::log("Network loss...");
                        m_last_errno = -2;
                        platform::log("End tcpSendThread!\n");
                        return;
                    }
                    if (r == -1) platform::log("keep alive failed...");
                } else {
                    send_rtcp(ch);
                }
                platform::pauseMs(10);
            }
        }
        platform::pauseMs(10);
    }
    platform::log("End tcpSendThread!\n");
}
