// The site list file: text format, scramble, reading of odd and damaged
// files, keeping them aside, and the save's modes, links and atomic replace.
#include "protocol/site_file.h"
#include "../support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sitefile::Table;

constexpr uint32_t kKey = 0xA53C964Bu;

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string empties(int tabs) { return std::string(size_t(tabs), '\t'); }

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
    sitefile::scramble(b, 0x11223344u);
    EXPECT_EQ(b, (std::string{char('A' ^ 0x44), char('B' ^ 0x33), char('C' ^ 0x22), char('D' ^ 0x11),
                              char('E' ^ 0x44), char('F' ^ 0x33), char('G' ^ 0x22)}));
    // Its own inverse, at every tail length, and every byte changes with a key
    // of four non-zero bytes.
    for (size_t len = 0; len <= 9; ++len) {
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
    const std::string bytes = sitefile::encode(t, kKey);
    EXPECT_EQ(bytes.size(), sitefile::compose(t).size());
    EXPECT_EQ(bytes.find("Shop"), std::string::npos);
    EXPECT_EQ(sitefile::decode(bytes, kKey), t);
    // Another key reads nothing back.
    EXPECT_NE(sitefile::decode(bytes, 0x01010101u), t);
}

TEST(SiteFileFormat, EmptyTableIsFiveLinesOf99Tabs) {
    // A named table: clang 14 crashes evaluating the temporary's 500 strings here.
    const Table empty;
    const std::string text = sitefile::compose(empty);
    const std::string line = empties(99);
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
    for (const Case& c : cases) EXPECT_EQ(sitefile::cellValue(c.in), c.out) << c.what;
}

TEST(SiteFileFormat, NoValueCanShiftTheOthersOfItsLine) {
    Table t;
    for (int r = 0; r < 100; ++r) t.columns[0][r] = "n" + std::to_string(r);
    t.columns[0][3] = "a\tb";
    t.columns[0][7] = "line\r\nbreak";
    t.columns[1][0] = "kept";
    sitefile::Damage damage;
    const Table back = sitefile::decode(sitefile::encode(t, kKey), kKey, &damage);
    EXPECT_FALSE(damage.any());
    EXPECT_EQ(back.columns[0][3], "a b");
    EXPECT_EQ(back.columns[0][4], "n4");
    EXPECT_EQ(back.columns[0][7], "line  break");
    EXPECT_EQ(back.columns[0][99], "n99");
    EXPECT_EQ(back.columns[1][0], "kept");
}

TEST(SiteFileFormat, ReadingOddText) {
    struct Case {
        const char* what;
        std::string text;
        int col, row;
        std::string value;  // expected at (col, row)
        bool damaged;       // something of the text was not read
    } cases[] = {
        {"empty text", "", 0, 0, "", false},
        {"one line only", "a\tb", 0, 1, "b", false},
        {"empty first line leaves column 0 empty", "\r\nx", 1, 0, "x", false},
        {"empty field leaves its row empty", "a\t\tc", 0, 2, "c", false},
        {"sixth line not read", "\r\n\r\n\r\n\r\n\r\nsixth", 4, 0, "", true},
        {"fifth line read", "\r\n\r\n\r\n\r\nfifth", 4, 0, "fifth", false},
        {"trailing CR LF after the fifth line", "\r\n\r\n\r\n\r\nfifth\r\n", 4, 0, "fifth", false},
        {"101st field not read", empties(100) + "x", 0, 99, "", true},
        {"101st field empty", "x" + empties(100), 0, 0, "x", false},
        {"100th field read", empties(99) + "x", 0, 99, "x", false},
        {"trailing CR LF", "a\r\n", 0, 0, "a", false},
        {"lone CR is a space", "a\rb", 0, 0, "a b", false},
        {"lone LF is a space", "a\nb", 0, 0, "a b", false},
        {"long value cut", std::string(5000, 'v') + "\tnext", 0, 1, "next", true},
    };
    for (const Case& c : cases) {
        sitefile::Damage damage;
        const Table t = sitefile::parse(c.text, &damage);
        EXPECT_EQ(t.columns[c.col][c.row], c.value) << c.what;
        EXPECT_EQ(damage.any(), c.damaged) << c.what;
    }
    // Extra lines and fields change no other cell.
    EXPECT_EQ(sitefile::parse("\r\n\r\n\r\n\r\n\r\nsixth"), Table{});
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
        good.columns[0][49] = "Bad@Name";
        std::string text = sitefile::compose(good);
        text.replace(text.find("@"), 1, c.bytes);
        sitefile::Damage damage;
        const Table t = sitefile::parse(text, &damage);
        EXPECT_EQ(t.columns[0][49], "Bad" + c.read + "Name") << c.what;
        Table others = t;
        others.columns[0][49] = good.columns[0][49];
        EXPECT_EQ(others, good) << c.what;
        ASSERT_EQ(damage.count, 1u) << c.what;
        EXPECT_EQ(damage.notes[0], "row 50, Name: not UTF-8 text, read with replacement characters") << c.what;
        EXPECT_FALSE(sitefile::isValidUtf8(c.bytes)) << c.what;
    }
    // A file cut inside its last letter (the password of row 100).
    Table t = sampleTable();
    t.columns[4][99] = "pöw";
    std::string text = sitefile::compose(t);
    text.resize(text.size() - 2);  // ends with "p" and the first byte of "ö"
    sitefile::Damage damage;
    const Table cut = sitefile::parse(text, &damage);
    EXPECT_EQ(cut.columns[4][99], "p" + R);
    EXPECT_EQ(cut.columns[0][0], "Shop");
    EXPECT_EQ(damage.count, 1u);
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
    for (int r = 0; r < 100; ++r) bad += (r ? "\t" : "") + std::string("\xFF");
    sitefile::Damage damage;
    sitefile::parse(bad + "\r\n" + bad, &damage);
    EXPECT_EQ(damage.count, 200u);
    EXPECT_EQ(damage.notes.size(), sitefile::Damage::kMaxNotes);
}

class SiteFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sitefile-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        ::setenv("XDG_DATA_HOME", (root + "/data/home").c_str(), 1);
        path = sitefile::filePath();
        folder = root + "/data/home/Velto Client for MAC";
    }
    void TearDown() override {
        ::chmod(folder.c_str(), 0700);
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        ::unsetenv("XDG_DATA_HOME");
    }
    std::string root, path, folder;
};

TEST_F(SiteFileOnDisk, PathUnderTheDataHome) {
    EXPECT_EQ(path, folder + "/siteEntry.kwi");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(sitefile::filePath(), root + "/.local/share/Velto Client for MAC/siteEntry.kwi");
}

TEST_F(SiteFileOnDisk, FirstSaveMakesPrivateFolderAndFile) {
    const mode_t old = ::umask(0);  // modes must not depend on the caller's umask
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why)) << why;
    ASSERT_TRUE(sitefile::save(path, Table{}, kKey, &why)) << why;
    ::umask(old);
    EXPECT_EQ(modeOf(root + "/data"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(fileBytes(path), sitefile::encode(Table{}, kKey));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A file another program left readable to all is replaced by a private one.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(sitefile::save(path, sampleTable(), kKey, &why)) << why;
    EXPECT_EQ(modeOf(path), 0600u);
    const sitefile::ReadResult r = sitefile::read(path, kKey);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.table, sampleTable());
}

TEST_F(SiteFileOnDisk, ShorterSaveLeavesExactlyTheNewText) {
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    ASSERT_TRUE(sitefile::save(path, sampleTable(), kKey, &why)) << why;
    Table small;
    small.columns[0][0] = "x";
    ASSERT_TRUE(sitefile::save(path, small, kKey, &why)) << why;
    EXPECT_EQ(fileBytes(path).size(), sitefile::compose(small).size());
    EXPECT_EQ(sitefile::read(path, kKey).table, small);
}

TEST_F(SiteFileOnDisk, FileOfAnyLengthReadsBack) {
    // Lengths 504 to 507: 0 to 3 bytes past the last whole word.
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    for (const char* name : {"a", "ab", "abc", "abcd"}) {
        Table t;
        t.columns[0][0] = name;
        std::string bytes = sitefile::compose(t);
        sitefile::scramble(bytes, kKey);
        writeBytes(path, bytes);
        EXPECT_EQ(sitefile::read(path, kKey).table, t) << "length " << bytes.size();
    }
}

TEST_F(SiteFileOnDisk, ReadTellsWhatWasNotReadWhole) {
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    const std::string good = sitefile::encode(sampleTable(), kKey);
    const std::string target = root + "/elsewhere.kwi";
    writeBytes(target, good);
    std::string badName = sitefile::compose(sampleTable());
    badName[1] = '\xFF';  // in "Shop"
    sitefile::scramble(badName, kKey);
    struct Case {
        const char* what;
        std::function<void()> make;
        bool opened, whole;
        std::string why;  // part of the reason; empty: none
    } cases[] = {
        {"nothing there (a first start)", [] {}, false, true, "cannot open"},
        {"a good file", [&] { writeBytes(path, good); }, true, true, ""},
        {"a link to a good file", [&] { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }, true, true, ""},
        {"a bad byte in a name", [&] { writeBytes(path, badName); }, true, false, "row 1, Name: not UTF-8"},
        {"16 MiB + 1", [&] { writeBytes(path, std::string(size_t(sitefile::kMaxFileBytes) + 1, 'x')); }, false, false,
         "larger than 16 MiB"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false, false, "a FIFO, not a file"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, false, false, "a folder, not a file"},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0); }, false, false,
         "a link to a missing file"},
        {"a link to itself", [&] { ASSERT_EQ(::symlink("siteEntry.kwi", path.c_str()), 0); }, false, false,
         "a link to a missing file"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path);
        c.make();
        const sitefile::ReadResult r = sitefile::read(path, kKey);
        EXPECT_EQ(r.opened, c.opened) << c.what;
        EXPECT_EQ(r.whole, c.whole) << c.what;
        if (c.why.empty()) {
            EXPECT_EQ(r.why, "") << c.what;
        } else {
            EXPECT_NE(r.why.find(c.why), std::string::npos) << c.what << ": " << r.why;
        }
        // What could be read is there; the rest is empty.
        EXPECT_EQ(r.table.columns[0][1], c.opened ? "Café Müller" : "") << c.what;
    }
}

TEST_F(SiteFileOnDisk, KeepAsideMovesTheOriginalAndNeverReplacesAnEarlierOne) {
    std::string why, kept = "x";
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    EXPECT_TRUE(sitefile::keepAside(path, &kept, &why)) << why;  // nothing there: nothing to keep
    EXPECT_EQ(kept, "");

    writeBytes(path, "first");
    EXPECT_EQ(sitefile::asidePath(path), path + ".unreadable");
    ASSERT_TRUE(sitefile::keepAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, path + ".unreadable");
    writeBytes(path, "second");
    EXPECT_EQ(sitefile::asidePath(path), path + ".unreadable.2");
    ASSERT_TRUE(sitefile::keepAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, path + ".unreadable.2");
    EXPECT_EQ(fileBytes(path + ".unreadable"), "first");
    EXPECT_EQ(fileBytes(path + ".unreadable.2"), "second");
    struct stat st{};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // Through a link, the target is what a save replaces: it is kept beside
    // itself, and the link stays.
    const std::string synced = root + "/synced";
    ASSERT_EQ(::mkdir(synced.c_str(), 0700), 0);
    writeBytes(synced + "/sites.kwi", "third");
    ASSERT_EQ(::symlink((synced + "/sites.kwi").c_str(), path.c_str()), 0);
    EXPECT_EQ(sitefile::asidePath(path), synced + "/sites.kwi.unreadable");
    ASSERT_TRUE(sitefile::keepAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, synced + "/sites.kwi.unreadable");
    EXPECT_EQ(fileBytes(kept), "third");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to nothing is itself moved, so that a save does not follow it.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
    ASSERT_TRUE(sitefile::keepAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, path + ".unreadable.3");
    EXPECT_EQ(std::filesystem::read_symlink(kept), "missing.kwi");
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(SiteFileOnDisk, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    const std::string synced = root + "/synced", target = synced + "/sites.kwi";
    const std::string link = "../../../synced/sites.kwi";  // relative to the site file's folder
    ASSERT_EQ(::mkdir(synced.c_str(), 0755), 0);
    writeBytes(target, sitefile::encode(Table{}, kKey));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(link.c_str(), path.c_str()), 0);

    ASSERT_TRUE(sitefile::save(path, sampleTable(), kKey, &why)) << why;
    EXPECT_EQ(std::filesystem::read_symlink(path), link);
    EXPECT_EQ(sitefile::read(target, kKey).table, sampleTable());
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(namesIn(synced), std::vector<std::string>{"sites.kwi"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A link to nothing is not followed: nothing is made where it points.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
    EXPECT_FALSE(sitefile::save(path, sampleTable(), kKey, &why));
    EXPECT_NE(why.find("cannot follow the link"), std::string::npos) << why;
    EXPECT_EQ(std::filesystem::read_symlink(path), "missing.kwi");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});
}

// Runs save() where the folder is read-only. Root writes anywhere, so as root
// it runs in a child process that has given up root first.
bool saveInReadOnlyFolder(const std::string& path, const Table& t, std::string* why) {
    if (::geteuid() != 0) return sitefile::save(path, t, kKey, why);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string w;
        ::_exit(sitefile::save(path, t, kKey, &w) ? 0 : (w.empty() ? 3 : 1));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (why) *why = "exit " + std::to_string(WEXITSTATUS(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SiteFileOnDisk, FailedSaveKeepsTheOldFile) {
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    ASSERT_TRUE(sitefile::save(path, sampleTable(), kKey, &why)) << why;
    const std::string before = fileBytes(path);

    // A full disk: the new text does not fit (the file size limit stands in).
    {
        why.clear();
        bool ok = true;
        {
            const testsupport::FileSizeLimit full(100);
            ASSERT_TRUE(full.ok());
            ok = sitefile::save(path, Table{}, kKey, &why);
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    }
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});  // no temporary file left

    // A read-only folder.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    for (const std::string& p : {root + "/data", root + "/data/home"}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    why.clear();
    EXPECT_FALSE(saveInReadOnlyFolder(path, Table{}, &why));
    if (::geteuid() == 0) {
        EXPECT_EQ(why, "exit 1");  // failed with a reason
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(sitefile::read(path, kKey).table, sampleTable());
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});
}

}  // namespace
