#pragma once
// Free-form debug lines to the system log. Never pass a password to it.
#include <functional>
#include <string>

namespace platform {

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tests: receive every line (called on the logging thread). Empty fn removes it.
void setLogCapture(std::function<void(const std::string&)> fn);

}  // namespace platform
