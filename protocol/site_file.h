#pragma once
// The site list file's format: five columns of 100 values as UTF-8 text (one
// line per column, CR LF between lines, TAB between values), scrambled with a
// 32-bit key. Reading tells in a Damage what it could not take as it is, so
// that a file that was not read whole is never written over.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitefile {

constexpr int kColumns = 5;
constexpr int kRows = 100;
// The column titles, in file order.
inline constexpr std::array<std::string_view, kColumns> kTitles = {"Name", "IP/DNS", "Port", "ID", "Password"};
// A value holds at most what a connect field carries (260 bytes with its
// terminator); anything longer is cut between two letters.
constexpr size_t kValueBytes = 259;
// A site list is a few kilobytes; anything far larger is not one of ours.
constexpr long kMaxFileBytes = 16 * 1024 * 1024;

// columns[c][r]: row r of column c (kTitles order); UTF-8.
struct Table {
    std::array<std::array<std::string, kRows>, kColumns> columns;
    bool operator==(const Table&) const = default;
};

// What of a file did not make it into the table, for the log and the user;
// never a value's text (a password may be among them).
struct Damage {
    static constexpr size_t kMaxNotes = 20;
    std::vector<std::string> notes;  // the first kMaxNotes
    size_t count = 0;
    void add(std::string note);
    bool any() const { return count > 0; }
};

// XOR with the key as little-endian 32-bit words from offset 0; the last one
// to three bytes with the key's low bytes (byte k with key byte k mod 4).
// Its own inverse.
void scramble(std::string& bytes, uint32_t key);

// What a cell may hold: valid UTF-8 without TAB, CR or LF (each becomes a
// space, so that no value can shift the others in the file), at most
// kValueBytes bytes cut between letters. Invalid bytes become U+FFFD.
std::string cellValue(std::string_view utf8);

// The text before scrambling: five lines of 100 values, each as cellValue.
std::string compose(const Table& t);
// Reads text: line i fills column i, field j row j; empty lines and fields
// leave their cells empty. A value that is not valid UTF-8 keeps its good
// letters with U+FFFD for each bad sequence; a value over kValueBytes is cut;
// a CR or LF inside a value is read as a space; lines after the fifth and
// fields after the hundredth are not read. Each of these goes into *damage,
// and so does a text other than empty that is not five lines of 100 values.
Table parse(std::string_view text, Damage* damage = nullptr);

bool isValidUtf8(std::string_view s);

// The file's bytes for a table, and the table of a file's bytes.
std::string encode(const Table& t, uint32_t key);
Table decode(std::string bytes, uint32_t key, Damage* damage = nullptr);

}  // namespace sitefile
