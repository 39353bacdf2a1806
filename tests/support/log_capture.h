#pragma once
// Collects every log line while it lives (lines come from any thread).
#include "platform/Log.h"
#include "platform/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    LogCapture() {
        platform::setLogCapture([this](const std::string& l) {
            const int64_t now = platform::monoMicros();
            std::function<void()> act;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_lines.push_back(l);
                m_atUs.push_back(now);
                if (m_act && l.find(m_actOn) != std::string::npos) act = std::exchange(m_act, {});
            }
            if (act) act();
        });
    }
    ~LogCapture() { platform::setLogCapture({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    // Some line contains text.
    bool has(const std::string& text) const {
        std::lock_guard<std::mutex> g(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Index of the first line that contains text, or -1 (for order checks).
    int find(const std::string& text) const {
        const std::vector<std::string> l = lines();
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i].find(text) != std::string::npos) return int(i);
        return -1;
    }
    // Monotonic time (platform::monoMicros) at which the first line that
    // contains text was logged, or -1: for waits measured from inside a thread.
    int64_t atUs(const std::string& text) const { return atUsAfter(text, 0); }
    // The same for the first such line logged at or after fromUs.
    int64_t atUsAfter(const std::string& text, int64_t fromUs) const {
        std::lock_guard<std::mutex> g(m_mutex);
        for (size_t i = 0; i < m_lines.size(); ++i)
            if (m_atUs[i] >= fromUs && m_lines[i].find(text) != std::string::npos) return m_atUs[i];
        return -1;
    }
    // Some line is exactly line.
    bool hasLine(const std::string& line) const {
        std::lock_guard<std::mutex> g(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    // Runs fn once, on the logging thread, right after the first line that
    // contains text is logged: to act at that point of a thread's road.
    void onFirst(std::string text, std::function<void()> fn) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_actOn = std::move(text);
        m_act = std::move(fn);
    }
    // No line may carry a secret (a password, say).
    void expectNowhere(const std::string& secret) const {
        for (const std::string& l : lines()) EXPECT_EQ(l.find(secret), std::string::npos) << "logged: " << l;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int64_t> m_atUs;
    std::string m_actOn;
    std::function<void()> m_act;
};

}  // namespace testsupport
