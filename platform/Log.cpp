#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace platform {

namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_capture;
}

void setLogCapture(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_capture = std::move(fn);
}

void log(const char* fmt, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    syslog(LOG_USER | LOG_DEBUG, "%s", line);
    std::function<void(const std::string&)> cap;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        cap = g_capture;
    }
    if (cap) cap(line);
}

}  // namespace platform
