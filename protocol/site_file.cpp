#include "protocol/site_file.h"

#include "protocol/utf8.h"

#include <algorithm>

namespace sitefile {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Fit {
    std::string value;
    bool bad = false;  // held bytes that are not UTF-8
    bool cut = false;  // was longer than kValueBytes
    bool broken = false;  // held a CR or LF, which no value we write holds
};

// Reads no further than the bound needs, so a value of any length costs at
// most kValueBytes of work.
Fit fit(std::string_view raw) {
    Fit f;
    for (size_t i = 0; i < raw.size();) {
        const int n = utf8::sequenceAt(raw, i);
        const std::string_view letter = n > 0 ? raw.substr(i, size_t(n)) : kReplacement;
        if (f.value.size() + letter.size() > kValueBytes) {
            f.cut = true;
            break;
        }
        if (n < 0) f.bad = true;
        if (letter == "\r" || letter == "\n") f.broken = true;
        if (letter == "\t" || letter == "\r" || letter == "\n")
            f.value += ' ';
        else
            f.value += letter;
        i += size_t(n > 0 ? n : -n);
    }
    return f;
}

std::string cellName(int column, int row) {
    return "row " + std::to_string(row + 1) + ", " + std::string(kTitles[size_t(column)]);
}

void parseLine(std::string_view line, int column, Table& t, Damage* damage) {
    // Every line we write holds kRows - 1 TABs, empty values too: another
    // count is a separator lost or added, and the values after it in other
    // rows.
    const std::string title(kTitles[size_t(column)]);
    const size_t tabs = size_t(std::count(line.begin(), line.end(), '\t'));
    if (damage && line.empty())
        damage->add(title + ": an empty line");
    else if (damage && tabs != kRows - 1)
        damage->add(title + ": " + std::to_string(tabs + 1) + " values where " + std::to_string(kRows) + " belong" +
                    (tabs > kRows - 1 ? ", the rest not read" : ""));
    size_t pos = 0;
    for (int row = 0; row < kRows; ++row) {
        const size_t tab = line.find('\t', pos);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        if (end > pos) {
            const std::string_view raw = line.substr(pos, end - pos);
            Fit f = fit(raw);
            if (damage && f.bad) damage->add(cellName(column, row) + ": not UTF-8 text, read with replacement characters");
            if (damage && f.broken) damage->add(cellName(column, row) + ": a line break inside the value, read as a space");
            if (damage && f.cut)
                damage->add(cellName(column, row) + ": " + std::to_string(raw.size()) + " bytes, cut to " +
                            std::to_string(f.value.size()));
            t.columns[size_t(column)][size_t(row)] = std::move(f.value);
        }
        if (tab == std::string_view::npos) return;
        pos = tab + 1;
    }
}

}  // namespace

void Damage::add(std::string note) {
    ++count;
    if (notes.size() < kMaxNotes) notes.push_back(std::move(note));
}

void scramble(std::string& bytes, uint32_t key) {
    const uint8_t k[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ k[i & 3]);
}

std::string cellValue(std::string_view utf8) { return fit(utf8).value; }

std::string compose(const Table& t) {
    std::string text;
    for (int c = 0; c < kColumns; ++c) {
        if (c > 0) text += "\r\n";
        for (int r = 0; r < kRows; ++r) {
            if (r > 0) text += '\t';
            text += cellValue(t.columns[size_t(c)][size_t(r)]);
        }
    }
    return text;
}

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const int n = utf8::sequenceAt(s, i);
        if (n < 0) return false;
        i += size_t(n);
    }
    return true;
}

Table parse(std::string_view text, Damage* damage) {
    Table t;
    if (text.empty()) return t;  // an empty file holds nothing to lose
    size_t pos = 0;
    for (int line = 0; line < kColumns; ++line) {
        const size_t end = text.find("\r\n", pos);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        parseLine(text.substr(pos, stop - pos), line, t, damage);
        if (end == std::string_view::npos) {
            if (damage && line < kColumns - 1)  // cut at a line's end
                damage->add("only " + std::to_string(line + 1) + " of " + std::to_string(kColumns) + " lines");
            return t;
        }
        pos = end + 2;
    }
    // A CR LF after the fifth line holds nothing; anything else would be lost.
    if (damage && text.find_first_not_of("\r\n", pos) != std::string_view::npos)
        damage->add("text after the fifth line, not read");
    return t;
}

std::string encode(const Table& t, uint32_t key) {
    std::string bytes = compose(t);
    scramble(bytes, key);
    return bytes;
}

Table decode(std::string bytes, uint32_t key, Damage* damage) {
    scramble(bytes, key);
    return parse(bytes, damage);
}

}  // namespace sitefile
