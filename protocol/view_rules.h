#pragma once
// Rules of the live view's controls, as plain values: no widget here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace viewrules {

// The number a text begins with, after leading blanks (an optional sign, then
// digits), saturated to the int range; 0 when it begins with no number.
int leadingInt(std::string_view text);

// Copies UTF-8 text into dst[cap]: cut to cap - 1 bytes, always terminated.
void copyField(char* dst, size_t cap, std::string_view utf8);

// The latest recorder time of the channels (0 when none is positive).
int32_t latestTime(const int32_t* times, int count);

// "yyyy-MM-dd HH:mm:ss" of t seconds after 1970 in UTC.
std::string formatClock(int64_t t);

// The entry button swaps its faces when the connection state and the shown
// face disagree.
constexpr const char* kRemoteSetupTitle = "Remote Setup";
bool entryFacesNeedSwap(bool connected, std::string_view title);

// The remote setup gate: the ID, lower-cased, is the administrator account.
bool isAdministrator(std::string_view id, std::string_view adminAccount);

// Device type of the setup page by the recorder's device type.
inline int remoteSetupDevType(uint8_t deviceType) { return deviceType >= 200 ? 2 : 1; }

}  // namespace viewrules
