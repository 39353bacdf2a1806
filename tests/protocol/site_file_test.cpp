// The site list file's format: text, scramble, and the reading of odd and
// damaged text.
#include "protocol/site_file.h"

#include <gtest/gtest.h>

namespace {

using sitefile::Table;

// All four key bytes are non-zero, which the scramble test relies on to see every byte change.
constexpr uint32_t kKey = 0xA53C964Bu;

// Seven rows are filled across all five columns, plus row 99, with names in several scripts so
// that multi-byte UTF-8 is carried through; columns are indexed first and rows second.
Table sampleTable() {
    Table t;
    const char* names[] = {"Shop", "Café Müller", "Склад", "倉庫 東京", "مخزن", "Lager 🎥", "Ελληνικά"};
    for (int r = 0; r < 7; ++r) {
        t.columns[0][r] = names[r];
        t.columns[1][r] = "rec" + std::to_string(r) + ".example";
        t.columns[2][r] = std::to_string(5445 + r);
        t.columns[3][r] = r % 2 ? "ruvok" : "gäst";
        t.columns[4][r] = "pw-" + std::string(names[r]);
    }
    t.columns[0][99] = "last row";
    t.columns[4][99] = "p w";
    return t;
}

TEST(SiteFileScramble, LittleEndianWordsThenTheTailByteByByte) {
    // Key 0x11223344: byte k of every word is XORed with 44 33 22 11 in turn.
    std::string b = "ABCDEFG";
    // "ABCDEFG" is one whole word, which takes the four key bytes low byte first, followed by a
    // three-byte tail that reuses the first three key bytes.
    sitefile::scramble(b, 0x11223344u);
    EXPECT_EQ(b, (std::string{char('A' ^ 0x44), char('B' ^ 0x33), char('C' ^ 0x22), char('D' ^ 0x11),
                              char('E' ^ 0x44), char('F' ^ 0x33), char('G' ^ 0x22)}));
    // Its own inverse, at every tail length, and every byte changes with a key
    // of four non-zero bytes.
    for (size_t len = 0; len <= 9; ++len) {
        // Lengths 0 to 9 cover tails of 0 to 3 bytes after zero, one and two whole words.
        const std::string text(len, 'x');
        std::string s = text;
        sitefile::scramble(s, kKey);
        for (size_t i = 0; i < len; ++i) EXPECT_NE(s[i], text[i]) << "len " << len << " byte " << i;
        sitefile::scramble(s, kKey);
        EXPECT_EQ(s, text);
    }
}

TEST(SiteFileFormat, RoundTripOfNamesInSeveralScripts) {
    const Table t = sampleTable();
    // encode is compose followed by scramble, so its output is as long as the plain text and no
    // name shows in it.
    const std::string bytes = sitefile::encode(t, kKey);
    EXPECT_EQ(bytes.size(), sitefile::compose(t).size());
    EXPECT_EQ(bytes.find("Shop"), std::string::npos);
    // Table equality compares every cell, so the round trip must keep each multi-byte name and
    // password byte for byte.
    EXPECT_EQ(sitefile::decode(bytes, kKey), t);
    // Another key reads nothing back.
    EXPECT_NE(sitefile::decode(bytes, 0x01010101u), t);
}

TEST(SiteFileFormat, FileOfAnyLengthReadsBack) {
    // Lengths 504 to 507: 0 to 3 bytes past the last whole word.
    for (const char* name : {"a", "ab", "abc", "abcd"}) {
        // A single name of 1 to 4 bytes is added to the 503-byte empty text; composing and then
        // scrambling by hand are the same steps encode is checked against in the empty-table test.
        Table t;
        t.columns[0][0] = name;
        std::string bytes = sitefile::compose(t);
        sitefile::scramble(bytes, kKey);
        EXPECT_EQ(sitefile::decode(bytes, kKey), t) << "length " << bytes.size();
    }
}

TEST(SiteFileFormat, EmptyTableIsFiveLinesOf99Tabs) {
    // A named table: clang 14 crashes evaluating the temporary's 500 strings here.
    const Table empty;
    const std::string text = sitefile::compose(empty);
    const std::string line = std::string(99, '\t');
    // Each line is 100 empty values separated by 99 TABs, and the lines are joined by CR LF with
    // none after the last: 5 × 99 + 4 × 2 = 503 bytes.
    EXPECT_EQ(text, line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n" + line);
    EXPECT_EQ(text.size(), 503u);
    std::string expect = text;
    sitefile::scramble(expect, kKey);
    EXPECT_EQ(sitefile::encode(Table{}, kKey), expect);
    EXPECT_EQ(sitefile::decode(expect, kKey), Table{});
}

TEST(SiteFileFormat, WhatACellHolds) {
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += "é";
    const std::string e129 = e200.substr(0, 258);  // a 130th letter would pass 259 bytes
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"TAB", "a\tb", "a b"},
        {"CR LF", "x\r\ny", "x  y"},
        {"lone LF", "p\nq", "p q"},
        {"at the bound", std::string(259, 'a'), std::string(259, 'a')},
        {"past the bound", std::string(300, 'a'), std::string(259, 'a')},
        {"cut between two-byte letters", e200, e129},
        {"bad bytes", "Sh\xFFop", "Sh\uFFFDop"},
    };
    // cellValue turns a TAB or a lone LF into one space and a CR LF into two, cuts at 259 bytes
    // without splitting a multi-byte letter, and replaces invalid bytes with U+FFFD.
    for (const Case& c : cases) EXPECT_EQ(sitefile::cellValue(c.in), c.out) << c.what;
}

TEST(SiteFileFormat, NoValueCanShiftTheOthersOfItsLine) {
    Table t;
    for (int r = 0; r < 100; ++r) t.columns[0][r] = "n" + std::to_string(r);
    t.columns[0][3] = "a\tb";
    t.columns[0][7] = "line\r\nbreak";
    t.columns[1][0] = "kept";
    sitefile::Damage damage;
    // The writer cleans each value before joining, so TABs and line breaks never reach the file as
    // separators; reading back finds every row in place and records no damage.
    const Table back = sitefile::decode(sitefile::encode(t, kKey), kKey, &damage);
    EXPECT_FALSE(damage.any());
    EXPECT_EQ(back.columns[0][3], "a b");
    EXPECT_EQ(back.columns[0][4], "n4");
    EXPECT_EQ(back.columns[0][7], "line  break");
    EXPECT_EQ(back.columns[0][99], "n99");
    EXPECT_EQ(back.columns[1][0], "kept");
}

// One line as we write it: 100 values, the given ones in their rows.
std::string line(std::initializer_list<std::pair<int, std::string>> values = {}) {
    // Row values joined by 99 TABs give the 100 fields of one line, empty wherever no value is
    // given.
    std::array<std::string, 100> row;
    for (const auto& [r, v] : values) row[size_t(r)] = v;
    std::string out = row[0];
    for (int r = 1; r < 100; ++r) out += "\t" + row[size_t(r)];
    return out;
}

// Five lines as we write them, the given ones in place of empty ones.
std::string lines(std::initializer_list<std::pair<int, std::string>> given = {}) {
    // Lines not given default to a line of 100 empty values; the five are joined by CR LF, as in
    // the writer's output.
    std::array<std::string, 5> l;
    l.fill(line());
    for (const auto& [i, text] : given) l[size_t(i)] = text;
    return l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3] + "\r\n" + l[4];
}

TEST(SiteFileFormat, ReadingOddText) {
    std::string flipped = line({{0, "a"}, {1, "b"}});
    // Turning the first separator into 'I' leaves 98 TABs, so the line has 99 values and "a", "I"
    // and "b" run together in row 0.
    flipped[flipped.find('\t')] = 'I';  // TAB 0x09 with bit 6 flipped
    std::string fourLines = lines({{3, line({{0, "id"}})}});
    // Removes the last CR LF and everything after it, leaving four whole lines.
    fourLines.resize(fourLines.rfind("\r\n"));
    std::string lostLf = lines({{1, line({{0, "x"}})}});
    lostLf.erase(lostLf.find("\r\n") + 1, 1);
    struct Case {
        const char* what;
        std::string text;
        int col, row;
        std::string value;  // expected at (col, row)
        std::string note;   // the first damage note; empty: read whole
    } cases[] = {
        {"empty text (an empty file)", "", 0, 0, "", ""},
        {"an empty table", lines(), 0, 0, "", ""},
        {"field j fills row j", lines({{0, line({{1, "b"}})}}), 0, 1, "b", ""},
        {"an empty field leaves its row empty", lines({{0, line({{0, "a"}, {2, "c"}})}}), 0, 2, "c", ""},
        {"line i fills column i", lines({{4, line({{0, "fifth"}})}}), 4, 0, "fifth", ""},
        {"the 100th field", lines({{0, line({{99, "x"}})}}), 0, 99, "x", ""},
        {"a CR LF after the fifth line", lines({{4, line({{0, "fifth"}})}}) + "\r\n", 4, 0, "fifth", ""},
        {"a sixth line, not read", lines() + "\r\nsixth", 4, 0, "", "text after the fifth line, not read"},
        {"a 101st field, not read", lines({{0, line() + "\tx"}}), 0, 99, "",
         "Name: 101 values where 100 belong, the rest not read"},
        {"a TAB inside a value (an older build wrote it)", lines({{2, line({{0, "60\t01"}})}}), 2, 1, "01",
         "Port: 101 values where 100 belong, the rest not read"},
        {"a separator damaged into another byte (98 TABs)", lines({{0, flipped}}), 0, 0, "aIb",
         "Name: 99 values where 100 belong"},
        {"an empty line", lines({{1, ""}}), 1, 0, "", "IP/DNS: an empty line"},
        {"cut at the end of a line", fourLines, 3, 0, "id", "only 4 of 5 lines"},
        {"cut inside a line", lines({{0, line({{0, "a"}})}}).substr(0, 50), 0, 0, "a",
         "Name: 50 values where 100 belong"},
        {"a lone CR inside a value", lines({{0, line({{0, "a\rb"}})}}), 0, 0, "a b",
         "row 1, Name: a line break inside the value, read as a space"},
        {"a lone LF inside a value", lines({{3, line({{4, "gu\nest"}})}}), 3, 4, "gu est",
         "row 5, ID: a line break inside the value, read as a space"},
        {"a CR LF that lost its LF", lostLf, 0, 99, " x", "Name: 199 values where 100 belong, the rest not read"},
        {"a long value, cut", lines({{0, line({{0, std::string(5000, 'v')}, {1, "next"}})}}), 0, 1, "next",
         "row 1, Name: 5000 bytes, cut to 259"},
    };
    for (const Case& c : cases) {
        sitefile::Damage damage;
        // Each case parses with a Damage record, then checks one cell, that damage is reported
        // exactly when a note is expected, and the wording of the first note.
        const Table t = sitefile::parse(c.text, &damage);
        EXPECT_EQ(t.columns[c.col][c.row], c.value) << c.what;
        EXPECT_EQ(damage.any(), !c.note.empty()) << c.what;
        EXPECT_EQ(damage.notes.empty() ? "" : damage.notes.front(), c.note) << c.what;
    }
    // Extra lines and fields change no other cell.
    EXPECT_EQ(sitefile::parse(lines() + "\r\nsixth"), Table{});
    EXPECT_EQ(sitefile::parse(lines({{0, line() + "\tx"}})), Table{});
}

TEST(SiteFileFormat, ABadValueCostsOnlyItsBadLetters) {
    // Each bad sequence sits in row 50's name between good letters; every
    // maximal bad subpart becomes one U+FFFD.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string bytes;
        std::string read;
    } cases[] = {
        {"0xFF, never in UTF-8", "\xFF", R},
        {"continuation byte first", "\x80", R},
        {"overlong NUL", "\xC0\x80", R + R},
        {"overlong '/'", "\xE0\x80\xAF", R + R + R},
        {"a surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"a letter cut short", "\xE2\x82", R},
        {"a four-byte letter cut short", "\xF0\x9F\x8E", R},
    };
    for (const Case& c : cases) {
        Table good = sampleTable();
        // Row index 49 appears as row 50 in the note, because notes count rows from 1; the '@'
        // marks where the raw bytes go.
        good.columns[0][49] = "Bad@Name";
        std::string text = sitefile::compose(good);
        // The bad bytes go into the text after compose, so they reach parse exactly as written.
        text.replace(text.find("@"), 1, c.bytes);
        sitefile::Damage damage;
        const Table t = sitefile::parse(text, &damage);
        EXPECT_EQ(t.columns[0][49], "Bad" + c.read + "Name") << c.what;
        Table others = t;
        others.columns[0][49] = good.columns[0][49];
        // Putting the one bad cell back must give the whole sample again, so a bad value changes
        // no other cell.
        EXPECT_EQ(others, good) << c.what;
        ASSERT_EQ(damage.count, 1u) << c.what;
        EXPECT_EQ(damage.notes[0], "row 50, Name: not UTF-8 text, read with replacement characters") << c.what;
        EXPECT_FALSE(sitefile::isValidUtf8(c.bytes)) << c.what;
    }
    // A file cut inside its last letter (the password of row 100).
    Table t = sampleTable();
    t.columns[4][99] = "pöw";
    std::string text = sitefile::compose(t);
    // Removing 'w' and the second byte of 'ö' leaves a lead byte with nothing after it; only that
    // cell is affected, and one damage is counted.
    text.resize(text.size() - 2);  // ends with "p" and the first byte of "ö"
    sitefile::Damage damage;
    const Table cut = sitefile::parse(text, &damage);
    EXPECT_EQ(cut.columns[4][99], "p" + R);
    EXPECT_EQ(cut.columns[0][0], "Shop");
    EXPECT_EQ(damage.count, 1u);
    // The valid list includes the empty text and letters of one to four bytes.
    for (const char* ok : {"", "plain", "Café", "倉庫", "🎥", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(sitefile::isValidUtf8(ok)) << ok;
}

TEST(SiteFileFormat, AValueOfAnyLengthIsCutWhereItIsRead) {
    // Up to the largest file read: the cut value costs no more than its bound,
    // and the note says what was cut, never the value.
    for (const size_t n : {size_t(1) << 20, size_t(sitefile::kMaxFileBytes) - 600}) {
        Table t = sampleTable();
        t.columns[4][2] = "@";
        std::string text = sitefile::compose(t);
        text.replace(text.find("@"), 1, std::string(n, 's'));
        sitefile::Damage damage;
        const Table back = sitefile::parse(text, &damage);
        EXPECT_EQ(back.columns[4][2], std::string(sitefile::kValueBytes, 's'));
        EXPECT_EQ(back.columns[4][3], t.columns[4][3]);
        ASSERT_EQ(damage.count, 1u);
        EXPECT_EQ(damage.notes[0], "row 3, Password: " + std::to_string(n) + " bytes, cut to 259");
    }
    // Many bad values: every one counts, the first few are told.
    std::string bad;
    // 100 values, each a lone 0xFF byte, so every field of the first two lines is invalid.
    for (int r = 0; r < 100; ++r) bad += (r ? "\t" : "") + std::string("\xFF");
    sitefile::Damage damage;
    sitefile::parse(lines({{0, bad}, {1, bad}}), &damage);
    // All 200 bad values are counted, but the notes stop at kMaxNotes.
    EXPECT_EQ(damage.count, 200u);
    EXPECT_EQ(damage.notes.size(), sitefile::Damage::kMaxNotes);
}

}  // namespace
