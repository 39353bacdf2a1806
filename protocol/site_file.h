#pragma once
// The site list file: five columns of 100 values as UTF-8 text (one line per
// column, CR LF between lines, TAB between values), scrambled with a 32-bit
// key. The file holds every site's password: its folder is made 0700, the
// file 0600, and a save replaces it atomically. A file that was not read
// whole is never written over: it is kept aside first.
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
// lines after the fifth and fields after the hundredth are not read. Each of
// these goes into *damage.
Table parse(std::string_view text, Damage* damage = nullptr);

bool isValidUtf8(std::string_view s);

// The file's bytes for a table, and the table of a file's bytes.
std::string encode(const Table& t, uint32_t key);
Table decode(std::string bytes, uint32_t key, Damage* damage = nullptr);

// "<data home>/Velto Client for MAC/siteEntry.kwi", the data home being
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Empty when neither gives an absolute path.
std::string filePath();
// Creates the file's folder (and missing parents) with mode 0700 when nothing
// is at its path. False, with the reason in *why, when it cannot.
bool makeFolder(const std::string& file, std::string* why);

struct ReadResult {
    Table table;            // what could be read; the rest stays empty
    bool opened = false;    // a regular file was read
    bool whole = true;      // false: something is at the path that was not read whole
    std::string why;        // why not (or why nothing was read), for the log
    Damage damage;          // the values that were not read as they are
};
// Reads the file (through a symbolic link). Nothing at the path reads as an
// empty table and counts as whole; anything else that cannot be read (not a
// regular file, a link to nothing, over kMaxFileBytes, no permission) gives
// an empty table that is not whole.
ReadResult read(const std::string& path, uint32_t key);

// Where keepAside would put what is at path: "<file>.unreadable", or with
// ".2", ".3" ... when that name is taken; <file> is the link's target when
// path is a link to a regular file. Empty when all of them are taken.
std::string asidePath(const std::string& path);
// Moves what is at path (the target's file for a link to a regular file,
// else the entry itself) to asidePath, never over an existing name; *keptAt
// is where it went (empty when nothing was there). False, with the reason in
// *why, when it cannot.
bool keepAside(const std::string& path, std::string* keptAt, std::string* why);

// Writes the table to a new file beside path, flushes it to disk and renames
// it over path. Through a symbolic link the new file goes beside the link's
// target and replaces the target, keeping its mode; else it is 0600. A link
// to nothing is not followed: the save fails. On failure path is left as it
// was and *why says what failed.
bool save(const std::string& path, const Table& t, uint32_t key, std::string* why);

}  // namespace sitefile
