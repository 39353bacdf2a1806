// The site list file: text format, scramble, reading of odd files, and the
// save's modes and atomic replace.
#include "protocol/site_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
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
    const std::string text = sitefile::compose(Table{});
    const std::string line = empties(99);
    EXPECT_EQ(text, line + "\r\n" + line + "\r\n" + line + "\r\n" + line + "\r\n" + line);
    EXPECT_EQ(text.size(), 503u);
    std::string expect = text;
    sitefile::scramble(expect, kKey);
    EXPECT_EQ(sitefile::encode(Table{}, kKey), expect);
    EXPECT_EQ(sitefile::decode(expect, kKey), Table{});
}

TEST(SiteFileFormat, ValueWithATabShiftsTheLaterFieldsOfItsLine) {
    Table t;
    for (int r = 0; r < 100; ++r) t.columns[0][r] = "n" + std::to_string(r);
    t.columns[0][3] = "a\tb";
    t.columns[1][0] = "kept";
    const Table back = sitefile::decode(sitefile::encode(t, kKey), kKey);
    EXPECT_EQ(back.columns[0][3], "a");
    EXPECT_EQ(back.columns[0][4], "b");
    EXPECT_EQ(back.columns[0][5], "n4");
    EXPECT_EQ(back.columns[0][99], "n98");  // "n99" was the 101st field: dropped
    EXPECT_EQ(back.columns[1][0], "kept");  // other lines are not shifted
}

TEST(SiteFileFormat, ReadingOddText) {
    struct Case {
        const char* what;
        std::string text;
        int col, row;
        std::string value;  // expected at (col, row)
    } cases[] = {
        {"empty text", "", 0, 0, ""},
        {"one line only", "a\tb", 0, 1, "b"},
        {"empty first line leaves column 0 empty", "\r\nx", 1, 0, "x"},
        {"empty field leaves its row empty", "a\t\tc", 0, 2, "c"},
        {"sixth line ignored", "\r\n\r\n\r\n\r\n\r\nsixth", 4, 0, ""},
        {"fifth line read", "\r\n\r\n\r\n\r\nfifth", 4, 0, "fifth"},
        {"101st field ignored", empties(100) + "x", 0, 99, ""},
        {"100th field read", empties(99) + "x", 0, 99, "x"},
        {"trailing CR LF", "a\r\n", 0, 0, "a"},
        {"lone CR is part of a value", "a\rb", 0, 0, "a\rb"},
        {"lone LF is part of a value", "a\nb", 0, 0, "a\nb"},
    };
    for (const Case& c : cases) {
        const Table t = sitefile::parse(c.text);
        EXPECT_EQ(t.columns[c.col][c.row], c.value) << c.what;
    }
    // Extra lines and fields change no other cell.
    const Table sixth = sitefile::parse("\r\n\r\n\r\n\r\n\r\nsixth");
    EXPECT_EQ(sixth, Table{});
}

TEST(SiteFileFormat, UndecodableTextGivesAnEmptyTable) {
    const std::string good = "Shop\tother";
    const std::string bad[] = {
        "\xFF",                 // never in UTF-8
        "\xC0\x80",             // overlong NUL
        "\xE0\x80\xAF",         // overlong '/'
        "\xED\xA0\x80",         // a surrogate
        "\xF4\x90\x80\x80",     // past U+10FFFF
        "\xE2\x82",             // cut short at the end
        "\x80",                 // continuation byte first
    };
    for (const std::string& b : bad) {
        EXPECT_FALSE(sitefile::isValidUtf8(b));
        EXPECT_EQ(sitefile::parse(good + "\r\n" + b), Table{}) << "bytes of length " << b.size();
    }
    for (const char* ok : {"", "plain", "Café", "倉庫", "🎥", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(sitefile::isValidUtf8(ok)) << ok;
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

TEST_F(SiteFileOnDisk, UnreadableFilesGiveAnEmptyTable) {
    std::string why;
    ASSERT_TRUE(sitefile::makeFolder(path, &why));
    EXPECT_FALSE(sitefile::read(path, kKey).opened);  // none yet

    std::string bytes = "Shop\r\n\xFF";
    sitefile::scramble(bytes, kKey);
    writeBytes(path, bytes);
    sitefile::ReadResult r = sitefile::read(path, kKey);
    EXPECT_EQ(r.table, Table{});
    EXPECT_FALSE(r.why.empty());

    // Something other than a regular file in its place: no hang, no table.
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    r = sitefile::read(path, kKey);
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.table, Table{});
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
        struct rlimit old{}, small{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        small = old;
        small.rlim_cur = 100;
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        why.clear();
        const bool ok = sitefile::save(path, Table{}, kKey, &why);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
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
