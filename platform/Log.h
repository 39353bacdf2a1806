#pragma once
// Free-form debug lines to the system log (facility user, priority debug,
// named after the program). Each line also goes to stderr, as one line with
// the same text, when stderr is a terminal or the system log cannot take it.
// Never pass a password to it.
#include <functional>
#include <string>

namespace platform {

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tests: receive every line (called on the logging thread). Empty fn removes it.
void setLogCapture(std::function<void(const std::string&)> fn);

// Tests: the system log's datagram socket (normally /dev/log).
void setSystemLogSocket(const std::string& path);

}  // namespace platform
