#include "platform/site_file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Names tried for keeping an unreadable file aside: ".unreadable", then
// ".unreadable.2" up to this.
constexpr int kAsideNames = 99;

std::string errnoText(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

std::string folderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void syncFolder(const std::string& file) {
    const int dfd = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The file a save would replace: a link's target when it is a regular file,
// else what is at path itself.
std::string fileBehind(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    std::free(real);
    return out;
}

std::string asideName(const std::string& file, int n) {
    return file + ".unreadable" + (n > 1 ? "." + std::to_string(n) : std::string());
}

bool nothingAt(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A linked file keeps its owner and group where the user may give them (a
// group that shares the folder, say); else it becomes the user's own.
void keepOwner(int fd, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (::fchown(fd, uid_t(-1), st.st_gid) == 0) return;
}

// A save's temporary file: "<file>.saving-" and six letters or digits, as
// mkostemp makes them.
constexpr std::string_view kTemporaryMark = ".saving-";
constexpr size_t kTemporaryLetters = 6;

bool isTemporaryOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kTemporaryMark.size() + kTemporaryLetters) return false;
    if (name.substr(0, base.size()) != base || name.substr(base.size(), kTemporaryMark.size()) != kTemporaryMark)
        return false;
    const std::string_view letters = name.substr(base.size() + kTemporaryMark.size());
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A save holds the lock of its temporary file from its creation to its
// rename; the lock goes with the process. A temporary whose lock is free
// was left by a save that never ended (a crash between the creation and
// the rename), with every password in it. False when another holds it;
// where locks are not kept, nobody does.
bool lockTemporary(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Removes the temporaries beside file that no save holds: only regular
// files of ours, of the exact name; *removed gets their paths.
void removeStaleTemporaries(const std::string& file, std::vector<std::string>* removed) {
    const std::string folder = folderOf(file);
    const std::string base = file.substr(file.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (!isTemporaryOf(e->d_name, base)) continue;
        const std::string at = folder + "/" + e->d_name;
        struct stat st{}, held{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int fd = ::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Where locks are not kept, no temporary can be told stale.
        const bool stale = ::fstat(fd, &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlink(at.c_str()) == 0 && removed) removed->push_back(at);
        ::close(fd);
    }
    ::closedir(dir);
}

// Renames from to to unless something is at to: 0, EEXIST or another errno.
int moveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without a rename that refuses to replace: take the name
    // when it is free now.
    if (!nothingAt(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return "a device, not a file";
}

}  // namespace

std::string siteFilePath() {
    std::string home;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        home = xdg;
    } else {
        const char* h = std::getenv("HOME");
        if (!h || h[0] != '/') return {};
        home = std::string(h) + "/.local/share";
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/Velto Client for MAC/siteEntry.kwi";
}

bool makeSiteFolder(const std::string& file, std::string* why) {
    const std::string folder = folderOf(file);
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) return true;
    // Each missing folder on the way, private as the data home should be.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::stat(part.c_str(), &st) != 0 && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (why) *why = errnoText("cannot create folder", part);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    return true;
}

SiteFileRead readSiteFile(const std::string& path, size_t maxBytes) {
    SiteFileRead r;
    auto notRead = [&](std::string why) {
        r.whole = false;
        r.why = std::move(why);
        return r;
    };
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            // Nothing there (a first start): nothing to lose.
            errno = err;
            r.why = errnoText("cannot open", path);
            return r;
        }
        if (S_ISLNK(st.st_mode) && (err == ENOENT || err == ELOOP)) return notRead("a link to a missing file");
        return notRead(std::string("cannot open it: ") + std::strerror(err));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const std::string why = std::string("cannot read it: ") + std::strerror(errno);
        ::close(fd);
        return notRead(why);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRead(kindOf(st.st_mode));
    }
    const std::string tooLarge = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
    if (uintmax_t(st.st_size) > maxBytes) {
        ::close(fd);
        return notRead(tooLarge);
    }
    std::string bytes;
    bytes.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::string("cannot read it: ") + std::strerror(errno);
            ::close(fd);
            return notRead(why);
        }
        if (n == 0) break;
        bytes.append(buf, size_t(n));
        if (bytes.size() > maxBytes) {  // grew while being read
            ::close(fd);
            return notRead(tooLarge);
        }
    }
    ::close(fd);
    r.opened = true;
    r.bytes = std::move(bytes);
    return r;
}

std::string siteFileAsidePath(const std::string& path) {
    const std::string file = fileBehind(path);
    for (int n = 1; n <= kAsideNames; ++n)
        if (nothingAt(asideName(file, n))) return asideName(file, n);
    return {};
}

SiteFileSave saveSiteFile(const std::string& path, const std::string& bytes, bool keepOld) {
    SiteFileSave r;
    // Each failure names its step and path for the log, and its reason alone
    // for the user.
    auto fail = [&r](std::string why, std::string reason) {
        r.why = std::move(why);
        r.reason = std::move(reason);
        return r;
    };
    auto failErrno = [&fail](const char* what, const std::string& where, int err) {
        return fail(std::string(what) + " " + where + ": " + std::strerror(err), std::strerror(err));
    };
    // Through a link to a file, the target is replaced and the link stays.
    // A link to anything else is not followed: only one that is kept aside
    // is replaced, the link itself then.
    const std::string target = fileBehind(path);
    const bool linked = target != path;
    mode_t mode = 0600;
    struct stat st{};
    if (linked && ::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
    } else if (!keepOld && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) return failErrno("cannot follow the link", path, errno);
        return fail("the link " + path + " does not lead to a file", "the link does not lead to a file");
    }

    // The new file is whole on disk before the old one is touched. It is
    // locked from its creation to its rename (lockTemporary); when another
    // save's clean-up took it before the lock, another name is tried.
    removeStaleTemporaries(target, &r.removed);
    std::string tmp;
    int fd = -1;
    for (int tries = 0; tries < 3 && fd < 0; ++tries) {
        tmp = target + std::string(kTemporaryMark) + std::string(kTemporaryLetters, 'X');
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
        if (fd < 0) return failErrno("cannot create a file beside", target, errno);
        struct stat held{}, named{};
        if (!lockTemporary(fd) || ::fstat(fd, &held) != 0 || ::lstat(tmp.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return fail("cannot keep a new file beside " + target + ": each one was taken away",
                            "the new file was taken away");
    auto failTmp = [&](const char* what, const std::string& where, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return failErrno(what, where, err);
    };
    if (linked) keepOwner(fd, st);
    if (::fchmod(fd, mode) != 0) return failTmp("cannot set the mode of", tmp, errno);
    if (!writeAll(fd, bytes)) return failTmp("cannot write", tmp, errno);
    if (::fsync(fd) != 0) return failTmp("cannot flush", tmp, errno);

    if (keepOld && !nothingAt(target)) {
        for (int n = 1; n <= kAsideNames && r.keptAt.empty(); ++n) {
            const std::string name = asideName(target, n);
            const int err = moveNoReplace(target, name);
            if (err == 0) {
                r.keptAt = name;
            } else if (err != EEXIST) {
                return failTmp("cannot move aside", target, err);
            }
        }
        if (r.keptAt.empty()) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("every name to keep " + target + " aside is taken",
                        "every name to keep the old file aside is taken");
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        // The old file goes back where it was, so that nothing is lost.
        if (!r.keptAt.empty() && moveNoReplace(r.keptAt, target) == 0) r.keptAt.clear();
        failErrno("cannot replace", target, err);
        if (!r.keptAt.empty()) r.why += "; the old file is left as " + r.keptAt;
        return r;
    }
    // Flushed above: a close after that has nothing left to report.
    ::close(fd);
    // The renames themselves reach the disk with the folder's entries.
    syncFolder(target);
    r.ok = true;
    return r;
}

}  // namespace platform
