/*
 * Plain value rules behind the live view's controls: parsing and copying text fields, choosing and
 * formatting a time, the entry button's face, and the remote setup gate.
 */
#include "protocol/view_rules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>

namespace viewrules {

// The scan follows atoi's rule. For example, " -12abc" gives -12, and "-99999999999" saturates to
// INT_MIN.
int leadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;  // saturate; keeps the loop bounded in value
    }
    if (negative) v = -v;
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

void copyField(char* dst, size_t cap, std::string_view utf8) {
    if (!dst || cap == 0) return;
    // The whole field is zeroed, so the bytes after the copy are NUL too.
    std::memset(dst, 0, cap);
    const size_t n = std::min(utf8.size(), cap - 1);
    std::memcpy(dst, utf8.data(), n);
}

int32_t latestTime(const int32_t* times, int count) {
    // Starting from 0 ignores negative times, and a count of 0 or less returns 0.
    int32_t t = 0;
    for (int i = 0; i < count; ++i) t = std::max(t, times[i]);
    return t;
}

std::string formatClock(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    // A time gmtime_r cannot convert gives an empty string. strftime returns 0 when the text does
    // not fit, which also yields an empty string.
    if (!gmtime_r(&tt, &tmv)) return {};
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return std::string(buf, n);
}

bool entryFacesNeedSwap(bool connected, std::string_view title) {
    const bool remote = title == kRemoteSetupTitle;
    // The faces swap in two cases: when connected while not showing "Remote Setup", and when
    // disconnected while showing it.
    return connected != remote;
}

bool isAdministrator(std::string_view id, std::string_view adminAccount) {
    if (id.size() != adminAccount.size()) return false;
    // Only id is lower-cased, and adminAccount is compared as given.
    for (size_t i = 0; i < id.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(id[i])) != static_cast<unsigned char>(adminAccount[i]))
            return false;
    return true;
}

}  // namespace viewrules
