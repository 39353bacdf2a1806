#include "platform/site_file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

bool keepSiteFileAside(const std::string& path, std::string* keptAt, std::string* why) {
    const std::string file = fileBehind(path);
    if (keptAt) keptAt->clear();
    if (nothingAt(file)) return true;
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string name = asideName(file, n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
                if (why) *why = errnoText("cannot move", file);
                return false;
            }
            // A file system without a rename that refuses to replace: take
            // a name that is free now.
            if (!nothingAt(name)) continue;
            if (::rename(file.c_str(), name.c_str()) != 0) {
                if (why) *why = errnoText("cannot move", file);
                return false;
            }
        }
        syncFolder(name);
        if (keptAt) *keptAt = name;
        return true;
    }
    if (why) *why = "every name to keep " + file + " aside is taken";
    return false;
}

bool saveSiteFile(const std::string& path, const std::string& bytes, std::string* why) {
    std::string target = path;
    mode_t mode = 0600;
    struct stat st{};
    bool linked = false;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            if (why) *why = errnoText("cannot follow the link", path);
            return false;
        }
        target = real;
        std::free(real);
        if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (why) *why = "the link " + path + " does not lead to a file";
            return false;
        }
        mode = st.st_mode & 0777;
        linked = true;
    }
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        if (why) *why = errnoText("cannot create a file beside", target);
        return false;
    }
    auto fail = [&](const char* what) {
        if (why) *why = errnoText(what, tmp);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    if (linked) keepOwner(fd, st);
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
    if (!writeAll(fd, bytes)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        if (why) *why = errnoText("cannot close", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        if (why) *why = errnoText("cannot replace", target);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    syncFolder(target);
    return true;
}

}  // namespace platform
