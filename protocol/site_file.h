#pragma once
// The site list file: five columns of 100 values as UTF-8 text (one line per
// column, CR LF between lines, TAB between values, nothing escaped), scrambled
// with a 32-bit key. The file holds every site's password: its folder is made
// 0700, the file 0600, and a save replaces it atomically.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitefile {

constexpr int kColumns = 5;
constexpr int kRows = 100;
// The column titles, in file order.
inline constexpr std::array<std::string_view, kColumns> kTitles = {"Name", "IP/DNS", "Port", "ID", "Password"};

// columns[c][r]: row r of column c (kTitles order); UTF-8.
struct Table {
    std::array<std::array<std::string, kRows>, kColumns> columns;
    bool operator==(const Table&) const = default;
};

// XOR with the key as little-endian 32-bit words from offset 0; the last one
// to three bytes with the key's low bytes (byte k with key byte k mod 4).
// Its own inverse.
void scramble(std::string& bytes, uint32_t key);

// The text before scrambling: five lines of 100 values.
std::string compose(const Table& t);
// Reads text: line i fills column i, field j row j; empty lines and fields
// leave their cells empty, extra lines and fields are ignored. Text that is
// not valid UTF-8 gives an empty table.
Table parse(std::string_view text);

bool isValidUtf8(std::string_view s);

// The file's bytes for a table, and the table of a file's bytes.
std::string encode(const Table& t, uint32_t key);
Table decode(std::string bytes, uint32_t key);

// "<data home>/Velto Client for MAC/siteEntry.kwi", the data home being
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Empty when neither gives an absolute path.
std::string filePath();
// Creates the file's folder (and missing parents) with mode 0700 when nothing
// is at its path. False, with the reason in *why, when it cannot.
bool makeFolder(const std::string& file, std::string* why);

struct ReadResult {
    Table table;
    bool opened = false;  // false: no file, or not a readable regular file
    std::string why;      // why it was not read, for the log
};
// Reads the file; anything unreadable gives an empty table.
ReadResult read(const std::string& path, uint32_t key);

// Writes the table to a new file (mode 0600) beside path, flushes it to disk
// and renames it over path. On failure path is left as it was and *why says
// what failed.
bool save(const std::string& path, const Table& t, uint32_t key, std::string* why);

}  // namespace sitefile
