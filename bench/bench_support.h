#pragma once
// What the whole-program benchmarks share: the recorder simulator as a
// process of its own, the event loop run for a while, the figures and their
// JSON, and the process's and threads' CPU and context switches from /proc.
#include "platform/Time.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchsupport {

struct Figure {
    std::string name;
    double value;
    std::string unit;
};

class Figures {
public:
    void add(const std::string& name, double value, const std::string& unit) { m_all.push_back({name, value, unit}); }
    const std::vector<Figure>& all() const { return m_all; }
    void append(const Figures& o) { m_all.insert(m_all.end(), o.m_all.begin(), o.m_all.end()); }
    // "name: value unit", one a line.
    void print() const {
        for (const auto& f : m_all) std::printf("%s: %.6g %s\n", f.name.c_str(), f.value, f.unit.c_str());
        std::fflush(stdout);
    }
    // The figures as one JSON object, each line indented by `indent` spaces.
    std::string json(int indent) const {
        const std::string pad(size_t(indent), ' ');
        std::ostringstream js;
        js << "{";
        for (size_t i = 0; i < m_all.size(); ++i)
            js << (i ? ",\n" : "\n") << pad << "  \"" << escape(m_all[i].name) << "\": {\"value\": " << m_all[i].value
               << ", \"unit\": \"" << escape(m_all[i].unit) << "\"}";
        js << "\n" << pad << "}";
        return js.str();
    }

private:
    static std::string escape(const std::string& s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            o += c;
        }
        return o;
    }
    std::vector<Figure> m_all;
};

template <class T>
double percentile(std::vector<T> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = size_t(p / 100.0 * double(v.size() - 1) + 0.5);
    return double(v[std::min(i, v.size() - 1)]);
}

template <class T>
double maxOf(const std::vector<T>& v) {
    return v.empty() ? 0 : double(*std::max_element(v.begin(), v.end()));
}

// Runs the event loop for ms milliseconds, or until done() holds (checked every 10 ms).
inline void runFor(int ms, const std::function<bool()>& done = {}) {
    if (done && done()) return;
    QEventLoop loop;
    QTimer deadline, poll;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(10);
    }
    loop.exec();
}

inline double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of every thread of the process, ended ones included.
inline int64_t processVoluntarySwitches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return int64_t(ru.ru_nvcsw);
}

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The real length of a 1 ms pause on this machine now, in ms.
inline double pauseOneMsActual() {
    const int64_t p0 = platform::monoMicros();
    for (int i = 0; i < 200; ++i) platform::pauseMs(1);
    return double(platform::monoMicros() - p0) / 200.0 / 1000;
}

inline double loadAverage1() {
    double l[3] = {0, 0, 0};
    getloadavg(l, 3);
    return l[0];
}

// A "Key:  value" line of /proc/<path>/status, or -1.
inline long statusValue(const std::string& path, const char* key) {
    std::ifstream f(path);
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

inline long statusKb(const char* key) { return statusValue("/proc/self/status", key); }

// Peak resident set from here on (resets VmHWM where the kernel allows it).
inline void resetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    if (f) f << "5";
}

// CPU seconds (user + system) of a process or thread from its stat file.
inline double statCpuSeconds(const std::string& statPath, std::string* name = nullptr) {
    std::ifstream f(statPath);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = all.substr(open + 1, close - open - 1);
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) st = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

struct ThreadSample {
    std::string name;
    double seconds = 0;           // CPU, user + system
    int64_t voluntary = 0;        // context switches: waits and sleeps
    int64_t involuntary = 0;      // preemptions
};

// Every thread of this process now, by thread id.
inline std::map<int, ThreadSample> threadSamples() {
    std::map<int, ThreadSample> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        ThreadSample t;
        t.seconds = statCpuSeconds(base + "/stat", &t.name);
        t.voluntary = statusValue(base + "/status", "voluntary_ctxt_switches:");
        t.involuntary = statusValue(base + "/status", "nonvoluntary_ctxt_switches:");
        out[std::atoi(e->d_name)] = t;
    }
    closedir(dir);
    return out;
}

// The change of one thread between two samples (a thread that started
// meanwhile counts from zero; one that ended, as nothing).
inline ThreadSample threadDelta(const std::map<int, ThreadSample>& a, const std::map<int, ThreadSample>& b, int tid) {
    ThreadSample d;
    auto i = a.find(tid), j = b.find(tid);
    if (tid == 0 || j == b.end()) return d;
    d.name = j->second.name;
    d.seconds = j->second.seconds - (i == a.end() ? 0.0 : i->second.seconds);
    d.voluntary = j->second.voluntary - (i == a.end() ? 0 : i->second.voluntary);
    d.involuntary = j->second.involuntary - (i == a.end() ? 0 : i->second.involuntary);
    return d;
}

// The simulator program as a process of its own: its memory and CPU are not
// the viewer's. With a frame callback it reports every frame it writes over
// a pipe (channel, RTP timestamp, steady-clock microseconds).
class SimProcess {
public:
    using FrameWritten = std::function<void(int ch, uint32_t ts, int64_t us)>;
    ~SimProcess() { stop(); }

    // Starts the program; returns its port once it listens, or -1.
    int start(const std::string& path, std::vector<std::string> args, FrameWritten onFrame = {}) {
        int logPipe[2] = {-1, -1}, outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
        if (onFrame) {
            if (pipe2(logPipe, O_CLOEXEC) != 0) return -1;
            fcntl(logPipe[1], F_SETPIPE_SZ, 1 << 20);
            args.push_back("--frame-log-fd");
            args.push_back(std::to_string(kChildLogFd));
        }
        m_pid = fork();
        if (m_pid == 0) {
            if (logPipe[1] >= 0) dup2(logPipe[1], kChildLogFd);  // dup2 clears close-on-exec
            dup2(outPipe[1], 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(path.c_str()));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        if (logPipe[1] >= 0) close(logPipe[1]);
        close(outPipe[1]);
        if (m_pid < 0) {
            if (logPipe[0] >= 0) close(logPipe[0]);
            close(outPipe[0]);
            return -1;
        }
        if (onFrame) {
            m_logFd = logPipe[0];
            m_reader = std::thread([this, onFrame] { readLog(onFrame); });
        }
        // "recorder-sim listening on 127.0.0.1:PORT, ..." once its streams are encoded.
        std::string line;
        char c;
        while (read(outPipe[0], &c, 1) == 1 && c != '\n') line += c;
        close(outPipe[0]);
        const size_t colon = line.rfind(':', line.find(','));
        return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int st = 0;
            waitpid(m_pid, &st, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();  // the pipe closed with the process
        if (m_logFd >= 0) close(m_logFd);
        m_logFd = -1;
    }

    // CPU seconds (user + system) of the process so far.
    double cpuSeconds() const { return m_pid > 0 ? statCpuSeconds("/proc/" + std::to_string(m_pid) + "/stat") : 0; }
    // The thread in this process that reads the frame reports (0: none yet):
    // the benchmark's, not the viewer's.
    int readerThreadId() const { return m_readerTid.load(); }

private:
    static constexpr int kChildLogFd = 3;

    void readLog(const FrameWritten& onFrame) {
        m_readerTid.store(int(gettid()));
        uint8_t buf[16 * 256];
        size_t held = 0;
        for (;;) {
            const ssize_t r = read(m_logFd, buf + held, sizeof buf - held);
            if (r <= 0) return;
            held += size_t(r);
            size_t at = 0;
            for (; at + 16 <= held; at += 16) {
                uint32_t ch, ts;
                int64_t us;
                std::memcpy(&ch, buf + at, 4);
                std::memcpy(&ts, buf + at + 4, 4);
                std::memcpy(&us, buf + at + 8, 8);
                onFrame(int(ch), ts, us);
            }
            std::memmove(buf, buf + at, held - at);
            held -= at;
        }
    }

    pid_t m_pid = -1;
    int m_logFd = -1;
    std::thread m_reader;
    std::atomic<int> m_readerTid{0};
};

}  // namespace benchsupport
