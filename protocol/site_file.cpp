#include "protocol/site_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sitefile {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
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

// The length of the well-formed UTF-8 sequence at s[i]; for a bad one, minus
// the length of its maximal subpart (at least 1), which one U+FFFD replaces.
int sequenceAt(std::string_view s, size_t i) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) return 1;
    int len;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;  // overlong below
        if (b == 0xED) hi = 0x9F;  // surrogates above
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;  // overlong below
        if (b == 0xF4) hi = 0x8F;  // past U+10FFFF above
    } else {
        return -1;  // continuation byte first, overlong lead, or past U+10FFFF
    }
    for (int k = 1; k < len; ++k) {
        if (i + size_t(k) >= s.size()) return -k;
        const uint8_t c = uint8_t(s[i + size_t(k)]);
        if (c < lo || c > hi) return -k;
        lo = 0x80, hi = 0xBF;
    }
    return len;
}

struct Fit {
    std::string value;
    bool bad = false;  // held bytes that are not UTF-8
    bool cut = false;  // was longer than kValueBytes
};

// Reads no further than the bound needs, so a value of any length costs at
// most kValueBytes of work.
Fit fit(std::string_view raw) {
    Fit f;
    for (size_t i = 0; i < raw.size();) {
        const int n = sequenceAt(raw, i);
        const std::string_view letter = n > 0 ? raw.substr(i, size_t(n)) : kReplacement;
        if (f.value.size() + letter.size() > kValueBytes) {
            f.cut = true;
            break;
        }
        if (n < 0) f.bad = true;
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
    size_t pos = 0;
    for (int row = 0; row < kRows; ++row) {
        const size_t tab = line.find('\t', pos);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        if (end > pos) {
            const std::string_view raw = line.substr(pos, end - pos);
            Fit f = fit(raw);
            if (damage && f.bad) damage->add(cellName(column, row) + ": not UTF-8 text, read with replacement characters");
            if (damage && f.cut)
                damage->add(cellName(column, row) + ": " + std::to_string(raw.size()) + " bytes, cut to " +
                            std::to_string(f.value.size()));
            t.columns[size_t(column)][size_t(row)] = std::move(f.value);
        }
        if (tab == std::string_view::npos) return;
        pos = tab + 1;
    }
    if (damage && line.find_first_not_of('\t', pos) != std::string_view::npos)
        damage->add(std::string(kTitles[size_t(column)]) + ": more than " + std::to_string(kRows) +
                    " values, the rest not read");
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
        const int n = sequenceAt(s, i);
        if (n < 0) return false;
        i += size_t(n);
    }
    return true;
}

Table parse(std::string_view text, Damage* damage) {
    Table t;
    size_t pos = 0;
    for (int line = 0; line < kColumns; ++line) {
        const size_t end = text.find("\r\n", pos);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        parseLine(text.substr(pos, stop - pos), line, t, damage);
        if (end == std::string_view::npos) return t;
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

std::string filePath() {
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

bool makeFolder(const std::string& file, std::string* why) {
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

ReadResult read(const std::string& path, uint32_t key) {
    ReadResult r;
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
    const std::string tooLarge = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    if (st.st_size > kMaxFileBytes) {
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
        if (bytes.size() > size_t(kMaxFileBytes)) {  // grew while being read
            ::close(fd);
            return notRead(tooLarge);
        }
    }
    ::close(fd);
    r.opened = true;
    r.table = decode(std::move(bytes), key, &r.damage);
    if (r.damage.any()) {
        r.whole = false;
        r.why = r.damage.notes.front();
    }
    return r;
}

std::string asidePath(const std::string& path) {
    const std::string file = fileBehind(path);
    for (int n = 1; n <= kAsideNames; ++n)
        if (nothingAt(asideName(file, n))) return asideName(file, n);
    return {};
}

bool keepAside(const std::string& path, std::string* keptAt, std::string* why) {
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

bool save(const std::string& path, const Table& t, uint32_t key, std::string* why) {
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
    const std::string bytes = encode(t, key);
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

}  // namespace sitefile
