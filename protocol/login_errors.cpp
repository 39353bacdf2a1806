/*
 * Maps a login reply's error code to a status text and a log text taken from one table entry, so
 * both texts of a code stay paired.
 */
#include "protocol/login_errors.h"

namespace login_errors {

namespace {
struct Entry {
    const char* status;
    const char* log;
};
constexpr Entry kTable[] = {
    {"Invalid device", "Invalid device or wrong channel..."},
    {"Invalid ID", "ID is incorrect..."},
    {"Invalid Password", "Password is incorrect..."},
    {"Max connection", "Max client connection..."},
    {"Local user access", "Local priority user access..."},
    {"Another user access", "Remote priority user access..."},
    {"Client access off", "Client access off..."},
};
constexpr Entry kOther = {"Unsupported DVR", "Unsupported DVR..."};

// Codes -1 to -7 index the table as -code-1 (-1 gives entry 0, -7 entry 6); zero, positive codes
// and codes below -7 get kOther.
const Entry& entryOf(int code) { return (code <= -1 && code >= -7) ? kTable[-code - 1] : kOther; }
}  // namespace

const char* statusText(int errorCode) { return entryOf(errorCode).status; }
const char* logText(int errorCode) { return entryOf(errorCode).log; }

}  // namespace login_errors
