// The site list file on disk: its path, reading odd things at its place,
// keeping them aside, and the save's modes, links and atomic replace.
#include "platform/site_file_io.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxBytes = 16 * 1024 * 1024;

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

// Stands for a scrambled list: any bytes, a NUL and a byte over 0x7F among them.
constexpr char kSitesText[] = "sites\0\xA5\x3C of the shop";
const std::string kSites(kSitesText, sizeof kSitesText - 1);
const std::string kOther = "other sites";

class SiteFileIo : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/sitefile-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        oldDataHome = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        ::setenv("XDG_DATA_HOME", (root + "/data/home").c_str(), 1);
        path = platform::siteFilePath();
        folder = root + "/data/home/Velto Client for MAC";
    }
    void TearDown() override {
        ::chmod(folder.c_str(), 0700);
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        ::setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    }
    std::string root, path, folder, oldDataHome;
};

TEST_F(SiteFileIo, PathUnderTheDataHome) {
    EXPECT_EQ(path, folder + "/siteEntry.kwi");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(platform::siteFilePath(), root + "/.local/share/Velto Client for MAC/siteEntry.kwi");
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(SiteFileIo, FirstSaveMakesPrivateFolderAndFile) {
    const mode_t old = ::umask(0);  // modes must not depend on the caller's umask
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why)) << why;
    ASSERT_TRUE(platform::saveSiteFile(path, kSites, &why)) << why;
    ::umask(old);
    EXPECT_EQ(modeOf(root + "/data"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(fileBytes(path), kSites);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A file another program left readable to all is replaced by a private one.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(platform::saveSiteFile(path, kOther, &why)) << why;
    EXPECT_EQ(modeOf(path), 0600u);
    const platform::SiteFileRead r = platform::readSiteFile(path, kMaxBytes);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.bytes, kOther);
}

TEST_F(SiteFileIo, ShorterSaveLeavesExactlyTheNewBytes) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    ASSERT_TRUE(platform::saveSiteFile(path, std::string(5000, 'x'), &why)) << why;
    ASSERT_TRUE(platform::saveSiteFile(path, kOther, &why)) << why;
    EXPECT_EQ(fileBytes(path), kOther);
    EXPECT_EQ(platform::readSiteFile(path, kMaxBytes).bytes, kOther);
}

TEST_F(SiteFileIo, ReadTellsWhatWasNotReadWhole) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    const std::string target = root + "/elsewhere.kwi";
    writeBytes(target, kSites);
    struct Case {
        const char* what;
        std::function<void()> make;
        bool opened, whole;
        std::string why;  // part of the reason; empty: none
    } cases[] = {
        {"nothing there (a first start)", [] {}, false, true, "cannot open"},
        {"a file", [&] { writeBytes(path, kSites); }, true, true, ""},
        {"an empty file", [&] { writeBytes(path, ""); }, true, true, ""},
        {"a link to a file", [&] { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }, true, true, ""},
        {"at the bound", [&] { writeBytes(path, std::string(kMaxBytes, 'x')); }, true, true, ""},
        {"one byte past the bound", [&] { writeBytes(path, std::string(kMaxBytes + 1, 'x')); }, false, false,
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
        const platform::SiteFileRead r = platform::readSiteFile(path, kMaxBytes);
        EXPECT_EQ(r.opened, c.opened) << c.what;
        EXPECT_EQ(r.whole, c.whole) << c.what;
        if (c.why.empty()) {
            EXPECT_EQ(r.why, "") << c.what;
        } else {
            EXPECT_NE(r.why.find(c.why), std::string::npos) << c.what << ": " << r.why;
        }
        // What was read is there as it is; nothing of what was not.
        if (!c.opened) {
            EXPECT_EQ(r.bytes, "") << c.what;
        } else if (r.bytes.size() < 100) {
            EXPECT_EQ(r.bytes, fileBytes(path)) << c.what;
        } else {
            EXPECT_EQ(r.bytes.size(), kMaxBytes) << c.what;
        }
    }
}

TEST_F(SiteFileIo, KeepAsideMovesTheOriginalAndNeverReplacesAnEarlierOne) {
    std::string why, kept = "x";
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    EXPECT_TRUE(platform::keepSiteFileAside(path, &kept, &why)) << why;  // nothing there: nothing to keep
    EXPECT_EQ(kept, "");

    writeBytes(path, "first");
    EXPECT_EQ(platform::siteFileAsidePath(path), path + ".unreadable");
    ASSERT_TRUE(platform::keepSiteFileAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, path + ".unreadable");
    writeBytes(path, "second");
    EXPECT_EQ(platform::siteFileAsidePath(path), path + ".unreadable.2");
    ASSERT_TRUE(platform::keepSiteFileAside(path, &kept, &why)) << why;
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
    EXPECT_EQ(platform::siteFileAsidePath(path), synced + "/sites.kwi.unreadable");
    ASSERT_TRUE(platform::keepSiteFileAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, synced + "/sites.kwi.unreadable");
    EXPECT_EQ(fileBytes(kept), "third");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to nothing is itself moved, so that a save does not follow it.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
    ASSERT_TRUE(platform::keepSiteFileAside(path, &kept, &why)) << why;
    EXPECT_EQ(kept, path + ".unreadable.3");
    EXPECT_EQ(std::filesystem::read_symlink(kept), "missing.kwi");
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST_F(SiteFileIo, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    const std::string synced = root + "/synced", target = synced + "/sites.kwi";
    const std::string link = "../../../synced/sites.kwi";  // relative to the site file's folder
    ASSERT_EQ(::mkdir(synced.c_str(), 0755), 0);
    writeBytes(target, kOther);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(link.c_str(), path.c_str()), 0);

    ASSERT_TRUE(platform::saveSiteFile(path, kSites, &why)) << why;
    EXPECT_EQ(std::filesystem::read_symlink(path), link);
    EXPECT_EQ(fileBytes(target), kSites);
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(namesIn(synced), std::vector<std::string>{"sites.kwi"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A link to nothing is not followed: nothing is made where it points.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
    EXPECT_FALSE(platform::saveSiteFile(path, kSites, &why));
    EXPECT_NE(why.find("cannot follow the link"), std::string::npos) << why;
    EXPECT_EQ(std::filesystem::read_symlink(path), "missing.kwi");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});
}

// Runs the save where the folder is read-only. Root writes anywhere, so as
// root it runs in a child process that has given up root first.
bool saveInReadOnlyFolder(const std::string& path, const std::string& bytes, std::string* why) {
    if (::geteuid() != 0) return platform::saveSiteFile(path, bytes, why);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string w;
        ::_exit(platform::saveSiteFile(path, bytes, &w) ? 0 : (w.empty() ? 3 : 1));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (why) *why = "exit " + std::to_string(WEXITSTATUS(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SiteFileIo, FailedSaveKeepsTheOldFile) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    ASSERT_TRUE(platform::saveSiteFile(path, kSites, &why)) << why;

    // A full disk: the new bytes do not fit (the file size limit stands in).
    {
        why.clear();
        bool ok = true;
        {
            const testsupport::FileSizeLimit full(100);
            ASSERT_TRUE(full.ok());
            ok = platform::saveSiteFile(path, std::string(503, 'x'), &why);
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    }
    EXPECT_EQ(fileBytes(path), kSites);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});  // no temporary file left

    // A read-only folder.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    for (const std::string& p : {root + "/data", root + "/data/home"}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    why.clear();
    EXPECT_FALSE(saveInReadOnlyFolder(path, kOther, &why));
    if (::geteuid() == 0) {
        EXPECT_EQ(why, "exit 1");  // failed with a reason
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(fileBytes(path), kSites);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});
}

}  // namespace
