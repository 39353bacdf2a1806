#include "protocol/site_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sitefile {

namespace {

// A site list is a few kilobytes; anything far larger is not one of ours.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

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

}  // namespace

void scramble(std::string& bytes, uint32_t key) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(key >> (8 * (i % 4))));
}

std::string compose(const Table& t) {
    std::string text;
    for (int c = 0; c < kColumns; ++c) {
        if (c > 0) text += "\r\n";
        for (int r = 0; r < kRows; ++r) {
            if (r > 0) text += '\t';
            text += t.columns[c][r];
        }
    }
    return text;
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        int more;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3, cp = b & 0x07;
        } else {
            return false;  // continuation byte first, overlong lead, or past U+10FFFF
        }
        if (s.size() - i <= size_t(more)) return false;
        for (int k = 1; k <= more; ++k) {
            const uint8_t cb = uint8_t(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogates are not characters
        i += size_t(more) + 1;
    }
    return true;
}

Table parse(std::string_view text) {
    Table t;
    if (!isValidUtf8(text)) return t;
    size_t pos = 0;
    for (int line = 0; line < kColumns && pos <= text.size(); ++line) {
        const size_t end = text.find("\r\n", pos);
        const std::string_view l = text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
        size_t fpos = 0;
        for (int row = 0; row < kRows && fpos <= l.size(); ++row) {
            const size_t tab = l.find('\t', fpos);
            const size_t fend = tab == std::string_view::npos ? l.size() : tab;
            if (fend > fpos) t.columns[line][row] = std::string(l.substr(fpos, fend - fpos));
            if (tab == std::string_view::npos) break;
            fpos = tab + 1;
        }
        if (end == std::string_view::npos) break;
        pos = end + 2;
    }
    return t;
}

std::string encode(const Table& t, uint32_t key) {
    std::string bytes = compose(t);
    scramble(bytes, key);
    return bytes;
}

Table decode(std::string bytes, uint32_t key) {
    scramble(bytes, key);
    return parse(bytes);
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
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        r.why = errnoText("cannot open", path);
        return r;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        r.why = "not a site file: " + path;
        ::close(fd);
        return r;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.why = errnoText("cannot read", path);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        bytes.append(buf, size_t(n));
        if (bytes.size() > size_t(kMaxFileBytes)) {
            r.why = "not a site file: " + path;
            ::close(fd);
            return r;
        }
    }
    ::close(fd);
    r.opened = true;
    scramble(bytes, key);
    if (!isValidUtf8(bytes)) {
        r.why = "site file is not UTF-8 text: " + path;
        return r;
    }
    r.table = parse(bytes);
    return r;
}

bool save(const std::string& path, const Table& t, uint32_t key, std::string* why) {
    const std::string bytes = encode(t, key);
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        if (why) *why = errnoText("cannot create a file beside", path);
        return false;
    }
    auto fail = [&](const char* what) {
        if (why) *why = errnoText(what, tmp);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    if (::fchmod(fd, 0600) != 0) return fail("cannot set the mode of");
    if (!writeAll(fd, bytes)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        if (why) *why = errnoText("cannot close", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        if (why) *why = errnoText("cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    const int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace sitefile
