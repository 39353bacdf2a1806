#pragma once
// Every request a view sends while it lives: on which connection, from which
// thread, in which order, with its command block's code and first payload
// byte. An optional hook runs on the sending thread once the bytes went out,
// before tcpSend returns (to hold a sender there).
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "session/send_probe.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class SendRecord : public session::SendProbe {
public:
    struct Send {
        int sock = -1;
        std::thread::id thread;
        bool mainThread = false;
        int64_t enterUs = 0, exitUs = 0;  // 0: not ended yet
        uint64_t exitSeq = 0;  // place among the ends of all sends (from 1; 0: not ended yet)
        int result = 0;
        int code = -1;  // command block code (byte 8 of the body), -1: no block
        int byte16 = -1;  // its first payload byte (the PTZ or live-video command)
    };

    SendRecord() { session::setSendProbe(this); }
    ~SendRecord() override { session::setSendProbe(nullptr); }
    SendRecord(const SendRecord&) = delete;
    SendRecord& operator=(const SendRecord&) = delete;

    // Runs on the sending thread after every send, before tcpSend returns;
    // set it before the sends it is for.
    void onSent(std::function<void(const Send&)> hook) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_hook = std::move(hook);
    }

    void sending(int sock) override {
        Send s;
        s.sock = sock;
        s.thread = std::this_thread::get_id();
        s.mainThread = platform::isMainThread();
        s.enterUs = platform::monoMicros();
        std::lock_guard<std::mutex> g(m_mutex);
        m_open[s.thread] = m_sends.size();
        m_sends.push_back(s);
    }
    void sent(int sock, const uint8_t* bytes, int length, int result) override {
        Send done;
        std::function<void(const Send&)> hook;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            auto it = m_open.find(std::this_thread::get_id());
            if (it == m_open.end()) return;
            Send& s = m_sends[it->second];
            m_open.erase(it);
            s.exitUs = platform::monoMicros();
            s.exitSeq = ++m_ended;
            s.result = result;
            readBlock(bytes, length, s);
            (void)sock;
            done = s;
            hook = m_hook;
        }
        if (hook) hook(done);
    }

    // Forgets what was sent so far (no send may be in flight).
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_sends.clear();
        m_open.clear();
    }

    std::vector<Send> sends() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_sends;
    }
    // The ended sends with this block code on sock (any code: -2), in the order they began.
    std::vector<Send> blocksOn(int sock, int code) const {
        std::vector<Send> out;
        for (const Send& s : sends())
            if (s.sock == sock && (code == -2 || s.code == code) && s.exitUs != 0) out.push_back(s);
        return out;
    }
    // How many sends on sock have ended.
    size_t endedOn(int sock) const { return blocksOn(sock, -2).size(); }
    // The n-th send on sock to end (from 0), once it has: its place among all ends (0: not yet).
    uint64_t nthEndOn(int sock, size_t n) const {
        std::vector<uint64_t> ends;
        for (const Send& s : sends())
            if (s.sock == sock && s.exitSeq != 0) ends.push_back(s.exitSeq);
        std::sort(ends.begin(), ends.end());
        return n < ends.size() ? ends[n] : 0;
    }
    // Some send began on the main thread.
    bool anyOnMainThread() const {
        for (const Send& s : sends())
            if (s.mainThread) return true;
        return false;
    }

private:
    static void readBlock(const uint8_t* bytes, int length, Send& s) {
        const std::string_view text(reinterpret_cast<const char*>(bytes), size_t(length > 0 ? length : 0));
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string_view::npos) return;
        const size_t body = end + 4;
        if (text.size() < body + 17 || text.compare(body, 4, "YBXC") != 0) return;
        s.code = uint8_t(text[body + 8]);
        s.byte16 = uint8_t(text[body + 16]);
    }

    mutable std::mutex m_mutex;
    std::vector<Send> m_sends;
    std::map<std::thread::id, size_t> m_open;
    uint64_t m_ended = 0;
    std::function<void(const Send&)> m_hook;
};

}  // namespace testsupport
