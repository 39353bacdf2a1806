// The site list file on disk: its path, reading odd things at its place,
// keeping them aside, and the save's modes, links and atomic replace.
#include "platform/site_file_io.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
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

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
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
    const platform::SiteFileSave first = platform::saveSiteFile(path, kSites);
    ::umask(old);
    ASSERT_TRUE(first.ok) << first.why;
    EXPECT_EQ(modeOf(root + "/data"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(fileBytes(path), kSites);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A file another program left readable to all is replaced by a private one.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(platform::saveSiteFile(path, kOther).ok);
    EXPECT_EQ(modeOf(path), 0600u);
    const platform::SiteFileRead r = platform::readSiteFile(path, kMaxBytes);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.bytes, kOther);
}

TEST_F(SiteFileIo, ShorterSaveLeavesExactlyTheNewBytes) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    ASSERT_TRUE(platform::saveSiteFile(path, std::string(5000, 'x')).ok);
    ASSERT_TRUE(platform::saveSiteFile(path, kOther).ok);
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

// What is at path, as far as a user could lose it: a file's bytes, a link's
// target, a folder's names.
std::string fingerprint(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) {
        std::string names = "folder:";
        for (const std::string& n : namesIn(path)) names += " " + n;
        return names;
    }
    return "file: " + fileBytes(path);
}

TEST_F(SiteFileIo, AnOldFileKeptAsideNeverReplacesAnEarlierOne) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    const std::string synced = root + "/synced", target = synced + "/sites.kwi";
    ASSERT_EQ(::mkdir(synced.c_str(), 0700), 0);
    auto at = [&](const std::string& what) { return [&, what] { writeBytes(path, what); }; };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string keptAt;    // empty: nothing to keep
        std::string kept;      // what is there then
        std::string replaced;  // the file that takes the new bytes
    } cases[] = {
        {"nothing there", [] {}, "", "", path},
        {"a file", at("first"), path + ".unreadable", "file: first", path},
        {"a second one", at("second"), path + ".unreadable.2", "file: second", path},
        // Through a link, the target is kept beside itself, and the link stays.
        {"a link to a file",
         [&] {
             std::filesystem::remove(path);
             writeBytes(target, "third");
             ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         target + ".unreadable", "file: third", target},
        // A link to nothing is itself kept, so that no save follows it.
        {"a link to nothing",
         [&] {
             std::filesystem::remove(path);
             ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
         },
         path + ".unreadable.3", "link to missing.kwi", path},
        {"a folder",
         [&] {
             std::filesystem::remove(path);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             writeBytes(path + "/notes.txt", "kept");
         },
         path + ".unreadable.4", "folder: notes.txt", path},
    };
    for (const Case& c : cases) {
        c.make();
        const bool linked = c.replaced != path;
        const mode_t mode = linked ? modeOf(c.replaced) : 0600;
        EXPECT_EQ(platform::siteFileAsidePath(path), c.keptAt.empty() ? path + ".unreadable" : c.keptAt) << c.what;
        const std::string bytes = std::string("new in place of ") + c.what;
        const platform::SiteFileSave r = platform::saveSiteFile(path, bytes, true);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.why;
        EXPECT_EQ(r.keptAt, c.keptAt) << c.what;
        if (!c.keptAt.empty()) {
            EXPECT_EQ(fingerprint(c.keptAt), c.kept) << c.what;
        }
        EXPECT_EQ(fingerprint(c.replaced), "file: " + bytes) << c.what;
        EXPECT_EQ(modeOf(c.replaced), mode) << c.what;
        EXPECT_EQ(fingerprint(path), linked ? "link to " + target : "file: " + bytes) << c.what;
    }
    // No later one replaced an earlier one, and no temporary file is left.
    EXPECT_EQ(fingerprint(path + ".unreadable"), "file: first");
    EXPECT_EQ(fingerprint(path + ".unreadable.2"), "file: second");
    EXPECT_EQ(namesIn(synced), (std::vector<std::string>{"sites.kwi", "sites.kwi.unreadable"}));
    EXPECT_EQ(namesIn(folder).size(), 5u);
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

    const platform::SiteFileSave r = platform::saveSiteFile(path, kSites);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(std::filesystem::read_symlink(path), link);
    EXPECT_EQ(fileBytes(target), kSites);
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(namesIn(synced), std::vector<std::string>{"sites.kwi"});
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});

    // A link to nothing is not followed: nothing is made where it points.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("missing.kwi", path.c_str()), 0);
    const platform::SiteFileSave dangling = platform::saveSiteFile(path, kSites);
    EXPECT_FALSE(dangling.ok);
    EXPECT_NE(dangling.why.find("cannot follow the link"), std::string::npos) << dangling.why;
    EXPECT_EQ(std::filesystem::read_symlink(path), "missing.kwi");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"siteEntry.kwi"});
}

// Runs the save where the folder is read-only. Root writes anywhere, so as
// root it runs in a child process that has given up root first; its exit
// status says what the save answered (0 saved, 1 failed with both reasons).
platform::SiteFileSave saveInReadOnlyFolder(const std::string& path, const std::string& bytes, bool keepOld) {
    if (::geteuid() != 0) return platform::saveSiteFile(path, bytes, keepOld);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const platform::SiteFileSave r = platform::saveSiteFile(path, bytes, keepOld);
        ::_exit(r.ok ? 0 : r.why.empty() || r.reason != std::strerror(EACCES) ? 3 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    platform::SiteFileSave r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.why = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    r.reason = WIFEXITED(status) && WEXITSTATUS(status) == 1 ? std::strerror(EACCES) : "";
    return r;
}

// Every way a save can fail leaves what was there as it was, kept aside or
// not, and no temporary file beside it.
TEST_F(SiteFileIo, AFailedSaveLeavesTheOldFileWhereItWas) {
    const std::string synced = root + "/synced", target = synced + "/sites.kwi";
    enum Fault { kFullDisk, kReadOnlyFolder, kAsideNamesTaken };
    struct Case {
        const char* what;
        Fault fault;
        bool keepOld, linked;
        std::string step, reason;  // part of why, and the reason told to the user
    } cases[] = {
        {"a full disk", kFullDisk, false, false, "cannot write", std::strerror(EFBIG)},
        {"a full disk, the old file to keep aside", kFullDisk, true, false, "cannot write", std::strerror(EFBIG)},
        {"a full disk, a linked file to keep aside", kFullDisk, true, true, "cannot write", std::strerror(EFBIG)},
        {"a read-only folder", kReadOnlyFolder, false, false, "", std::strerror(EACCES)},
        {"a read-only folder, the old file to keep aside", kReadOnlyFolder, true, false, "", std::strerror(EACCES)},
        {"every name to keep the old file aside taken", kAsideNamesTaken, true, false,
         "every name to keep " + path + " aside is taken", "every name to keep the old file aside is taken"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root + "/data");
        std::filesystem::remove_all(synced);
        std::string why;
        ASSERT_TRUE(platform::makeSiteFolder(path, &why)) << why;
        if (c.linked) {
            ASSERT_EQ(::mkdir(synced.c_str(), 0700), 0);
            writeBytes(target, kSites);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        } else {
            writeBytes(path, kSites);
        }
        if (c.fault == kAsideNamesTaken) {
            writeBytes(path + ".unreadable", "earlier");
            for (int n = 2; n <= 99; ++n) writeBytes(path + ".unreadable." + std::to_string(n), "earlier");
        }
        const std::vector<std::string> before = namesIn(folder);
        platform::SiteFileSave r;
        if (c.fault == kReadOnlyFolder) {
            // A child without root reaches the folder through the ones above it.
            for (const std::string& p : {root, root + "/data", root + "/data/home"}) ::chmod(p.c_str(), 0755);
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
            r = saveInReadOnlyFolder(path, kOther, c.keepOld);
            ::chmod(folder.c_str(), 0700);
        } else {
            // The file size limit stands in for a full disk: the new bytes do not fit.
            std::optional<testsupport::FileSizeLimit> full;
            if (c.fault == kFullDisk) {
                EXPECT_TRUE(full.emplace(100).ok());
            }
            r = platform::saveSiteFile(path, kOther + std::string(500, 'x'), c.keepOld);
        }
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.why.find(c.step), std::string::npos) << c.what << ": " << r.why;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        EXPECT_EQ(r.keptAt, "") << c.what;
        EXPECT_EQ(fileBytes(path), kSites) << c.what;
        EXPECT_EQ(namesIn(folder), before) << c.what;
        if (c.linked) {
            EXPECT_EQ(std::filesystem::read_symlink(path), target) << c.what;
            EXPECT_EQ(namesIn(synced), std::vector<std::string>{"sites.kwi"}) << c.what;
        }
    }
}

// A crash between a save's creation of its temporary file and the rename
// leaves that file, with every password in it; the next save removes it,
// and nothing else that is there.
TEST_F(SiteFileIo, ASaveRemovesStaleTemporariesOfItsOwnAndNothingElse) {
    std::string why;
    ASSERT_TRUE(platform::makeSiteFolder(path, &why));
    ASSERT_TRUE(platform::saveSiteFile(path, kSites).ok);
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    writeBytes(elsewhere + "/kept", "kept");
    int busy = -1;  // held by a save in progress
    auto file = [](const std::string& at) { writeBytes(at, "scrambled sites"); };
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool removed;
    } cases[] = {
        {"siteEntry.kwi.saving-AbC123", file, true},
        {"siteEntry.kwi.saving-zz9ZZ0", [](const std::string& at) { writeBytes(at, ""); }, true},
        {"siteEntry.kwi.saving-AbC12", file, false},    // five letters
        {"siteEntry.kwi.saving-AbC1234", file, false},  // seven
        {"siteEntry.kwi.saving-AbC_12", file, false},   // not a letter or digit
        {"siteEntry.kwi.backup", file, false},          // a copy the user made
        {"siteEntry.kwi.AbC123", file, false},
        {"sites.kwi.saving-AbC123", file, false},  // another file's
        {"siteEntry.kwi.saving-F0lder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
         false},
        {"siteEntry.kwi.saving-L1nk00",
         [&](const std::string& at) { ASSERT_EQ(::symlink((elsewhere + "/kept").c_str(), at.c_str()), 0); }, false},
        {"siteEntry.kwi.saving-F1f000", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         false},
        // Another user's; without root the file stays the test's own.
        {"siteEntry.kwi.saving-Other0",
         [&](const std::string& at) {
             file(at);
             if (asRoot) {
                 ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
             }
         },
         !asRoot},
        {"siteEntry.kwi.saving-Busy00",
         [&](const std::string& at) {
             file(at);
             busy = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);
         },
         false},
    };
    std::vector<std::string> removed;
    for (const Case& c : cases) {
        c.make(folder + "/" + c.name);
        if (c.removed) removed.push_back(folder + "/" + c.name);
    }
    const platform::SiteFileSave r = platform::saveSiteFile(path, kOther);
    ASSERT_TRUE(r.ok) << r.why;
    std::vector<std::string> told = r.removed;
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, removed);
    struct stat st{};
    for (const Case& c : cases) EXPECT_EQ(::lstat((folder + "/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
    EXPECT_EQ(namesIn(folder).size(), std::size(cases) - removed.size() + 1);  // and the saved file
    EXPECT_EQ(fileBytes(path), kOther);
    EXPECT_EQ(fileBytes(elsewhere + "/kept"), "kept");
    ::close(busy);

    // Through a link, beside the target.
    const std::string synced = root + "/synced", target = synced + "/sites.kwi";
    ASSERT_EQ(::mkdir(synced.c_str(), 0700), 0);
    writeBytes(target, kSites);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    file(target + ".saving-Q1w2E3");
    const platform::SiteFileSave linked = platform::saveSiteFile(path, kOther);
    ASSERT_TRUE(linked.ok) << linked.why;
    EXPECT_EQ(linked.removed, std::vector<std::string>{target + ".saving-Q1w2E3"});
    EXPECT_EQ(namesIn(synced), std::vector<std::string>{"sites.kwi"});
}

}  // namespace
