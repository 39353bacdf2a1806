#include "platform/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_mutex;  // the capture, the socket and the writes to stderr
std::function<void(const std::string&)> g_capture;
std::string g_socketPath = "/dev/log";
int g_socket = -1;  // connected to g_socketPath; -1 until a line needs it

int connectSystemLog() {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (g_socketPath.size() >= sizeof to.sun_path) return -1;
    std::memcpy(to.sun_path, g_socketPath.c_str(), g_socketPath.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// One datagram in the system log's own form; false when no log daemon took
// it (none listens, or its queue is full: waiting would hold the caller).
bool toSystemLog(const char* line) {
    char stamp[32];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    char msg[2300];
    const int n = std::snprintf(msg, sizeof msg, "<%d>%s %s[%d]: %s", LOG_USER | LOG_DEBUG, stamp,
                                program_invocation_short_name, int(getpid()), line);
    const size_t len = n < 0 ? 0 : (size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
    // A daemon that restarted takes a new connection: one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_socket < 0) g_socket = connectSystemLog();
        if (g_socket < 0) return false;
        if (::send(g_socket, msg, len, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(len)) return true;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        ::close(g_socket);
        g_socket = -1;
    }
    return false;
}

// The line with its line breaks as blanks and a newline at its end, in one
// write; skipped when stderr cannot take it now (a pipe nobody reads must
// not hold the caller) or never will (its reader has gone: a write would
// raise SIGPIPE).
void toStderr(const char* line) {
    char out[2050];
    size_t n = 0;
    for (const char* p = line; *p && n < sizeof out - 1; ++p) out[n++] = (*p == '\n' || *p == '\r') ? ' ' : *p;
    while (n > 0 && out[n - 1] == ' ') --n;
    out[n++] = '\n';
    pollfd pf{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&pf, 1, 0) != 1 || !(pf.revents & POLLOUT) || (pf.revents & (POLLERR | POLLHUP))) return;
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(STDERR_FILENO, out + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

// A line cut at the buffer's end may end inside a letter: the letter goes,
// so that the line stays UTF-8.
void dropCutLetter(char* line, size_t len) {
    size_t lead = len;
    while (lead > 0 && len - lead < 4 && (uint8_t(line[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    const uint8_t b = uint8_t(line[lead - 1]);
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (len - (lead - 1) < need) line[lead - 1] = '\0';
}

}  // namespace

void setLogCapture(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_capture = std::move(fn);
}

void setSystemLogSocket(const std::string& path) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_socketPath = path;
    if (g_socket >= 0) ::close(g_socket);
    g_socket = -1;
}

void log(const char* fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n >= int(sizeof line)) dropCutLetter(line, sizeof line - 1);
    std::function<void(const std::string&)> cap;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        const bool logged = toSystemLog(line);
        if (!logged || isatty(STDERR_FILENO) == 1) toStderr(line);
        cap = g_capture;
    }
    if (cap) cap(line);
}

}  // namespace platform
