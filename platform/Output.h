#pragma once
// Standard output and error as the program uses them: nothing printed or
// logged may end the program or hold the thread that prints.
#include <cstdint>
#include <string>

namespace platform {

// At the program's start, before anything opens a descriptor: a pipe whose
// reader has gone raises no signal (the write fails, and the line is not
// shown), and a closed fd 0, 1 or 2 is opened on /dev/null, so that no
// socket of ours takes its number and gets what is printed or logged.
void protectStandardStreams();

// Hands text to standard output without waiting for it: a writer thread of
// its own writes it, so a pipe that nobody reads, or a stopped terminal,
// holds no caller. At most kPrintBacklog bytes wait for the writer; a text
// that does not fit then, or whose write fails, is dropped and counted.
constexpr size_t kPrintBacklog = 256 * 1024;
void print(std::string text);
// Texts dropped so far.
uint64_t printsDropped();
// Tests: true once everything handed over has been written or dropped;
// false when that did not happen within ms.
bool waitPrinted(int ms);

}  // namespace platform
