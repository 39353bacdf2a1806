/*
 * A bare TCP client for testing the recorder simulator on loopback without any viewer code. A
 * Client connects in its constructor; ok() reports whether that worked. send() writes whole byte
 * strings. fill() and readReply() share one receive buffer: fill() only appends, while readReply()
 * removes exactly one RTSP message from the front and leaves any later bytes for the next call or
 * for a caller reading buffer() directly. getParameter() builds a GET_PARAMETER request with a
 * command block as its body, and the le/be helpers read the integer fields of replies.
 */
#pragma once
// A bare loopback client for the simulator's self-tests: raw bytes, no viewer code.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace simtest {

// Only the top byte is widened to uint32_t before its 24-bit shift; the lower bytes fit in int
// after promotion. Bytes 01 02 03 04 give 0x04030201.
inline uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// ok is set only after a full header and body were read; on failure header may already hold text,
// so check ok first.
struct Reply {
    std::string header;          // up to and including the empty line
    std::vector<uint8_t> body;
    bool ok = false;
};

class Client {
public:
    // If connect fails, the socket is closed and fd_ becomes -1, which ok() reports.
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { if (fd_ >= 0) ::close(fd_); }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(const std::string& s) { return send(std::vector<uint8_t>(s.begin(), s.end())); }
    // Loops because one send may write only part of the buffer. MSG_NOSIGNAL makes a closed peer
    // return an error instead of raising a signal; any result of 0 or less returns false.
    bool send(const std::vector<uint8_t>& b) {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
    // Reads until `want` bytes are buffered or the deadline passes.
    bool fill(size_t want, int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buf_.size() < want) {
            // The remaining time is worked out again on each pass, so all polls together stay
            // within timeoutMs.
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            uint8_t tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            // A return of 0 means the peer closed. Bytes read before that stay in buf_.
            if (n <= 0) return false;
            buf_.insert(buf_.end(), tmp, tmp + n);
        }
        return true;
    }
    // One RTSP message: header to the empty line, then Content-Length bytes.
    Reply readReply(int timeoutMs = 30000) {
        Reply r;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t hdr = std::string::npos;
        // The whole buffer is searched again on each pass. fill(size + 1) waits for at least one
        // more byte, not a set amount.
        while (hdr == std::string::npos) {
            std::string s(buf_.begin(), buf_.end());
            hdr = s.find("\r\n\r\n");
            if (hdr != std::string::npos) break;
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !fill(buf_.size() + 1, left)) return r;
        }
        // The header keeps its closing blank line. Its end is hdr + 4.
        r.header.assign(buf_.begin(), buf_.begin() + long(hdr + 4));
        size_t len = 0;
        size_t cl = r.header.find("Content-Length: ");
        // Matches only the exact text "Content-Length: ". Without it the body is empty. For hdr =
        // 40 and length 36, the message ends at 80, so the body is bytes 44..79.
        if (cl != std::string::npos) len = std::stoul(r.header.substr(cl + 16));
        // This wait gets a fresh timeoutMs rather than what is left of the header wait.
        if (!fill(hdr + 4 + len, timeoutMs)) return r;
        r.body.assign(buf_.begin() + long(hdr + 4), buf_.begin() + long(hdr + 4 + len));
        // Only this message is removed. Bytes that follow, such as '$' frames, stay buffered.
        buf_.erase(buf_.begin(), buf_.begin() + long(hdr + 4 + len));
        r.ok = true;
        return r;
    }
    std::vector<uint8_t>& buffer() { return buf_; }

private:
    int fd_ = -1;
    std::vector<uint8_t> buf_;
};

// A GET_PARAMETER carrying a command block of `len` bytes (code at 8, flag 1,
// version at 10, session at 12-15), payload bytes given from 16 on.
inline std::string getParameter(int ch, int cseq, int code, int len, const std::vector<uint8_t>& payload,
                                int version = 8, int32_t session = 5150) {
    // The block is at least 16 bytes so that fields 4..15 can be written. Only the first len bytes
    // are appended, and payload bytes beyond the block are dropped. For len 36, a 20-byte payload
    // fills bytes 16..35.
    std::vector<uint8_t> b(size_t(std::max(len, 16)), 0);
    std::memcpy(b.data(), "YBXC", 4);
    b[4] = uint8_t(len);
    b[5] = uint8_t(len >> 8);
    b[8] = uint8_t(code);
    b[9] = 1;
    b[10] = uint8_t(version);
    // The session is stored little-endian in bytes 12..15.
    for (int i = 0; i < 4; ++i) b[size_t(12 + i)] = uint8_t(uint32_t(session) >> (8 * i));
    for (size_t i = 0; i < payload.size() && 16 + i < b.size(); ++i) b[16 + i] = payload[i];
    std::string s = "GET_PARAMETER rtsp://127.0.0.1/Live/Channel=" + std::to_string(ch) + " RTSP/1.0\r\nCSeq: " +
                    std::to_string(cseq) + "\r\nContent-Type: text/parameters\r\nSession: 5150\r\nContent-Length: " +
                    std::to_string(len) + "\r\n\r\n";
    s.append(reinterpret_cast<const char*>(b.data()), size_t(len));
    return s;
}

}  // namespace simtest
