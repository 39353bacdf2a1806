/*
 * Runs loopback test servers: a UDP responder that hands each query to a script and sends back the
 * datagrams it returns, a dnsmasq child process probed until it answers, and a TCP server that
 * serves a single connection. ScriptedDns and Registry bind their socket in the constructor, start
 * a thread on run() only if that bind worked, and are stopped by an atomic flag the destructor
 * sets before joining. The 20 ms poll timeouts bound how long that stop takes. The last query and
 * the received request pass to the test thread under a mutex.
 */
#include "dns_test_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// posix_spawn passes this process's environment to dnsmasq through it.
extern char** environ;

namespace dnstest {

namespace {

sockaddr_in endpoint(const std::string& addr, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    return a;
}

// Returns -1 if the socket or the bind fails, closing the socket on a failed bind.
int boundSocket(int type, const std::string& addr, int port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = endpoint(addr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A steady clock, so the deadlines cannot jump with changes to the wall clock.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- ScriptedDns ----

ScriptedDns::ScriptedDns(std::string addr, Script script) : m_addr(std::move(addr)), m_script(std::move(script)) {
    m_fd = boundSocket(SOCK_DGRAM, m_addr, 53);
    if (m_fd >= 0) m_thread = std::thread([this] { run(); });
}

ScriptedDns::~ScriptedDns() {
    // The flag is set before the join so the loop sees it within one 20 ms poll; the socket is
    // closed only after the join, so the thread never uses a closed descriptor.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
}

std::vector<uint8_t> ScriptedDns::lastQuery() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_last;
}

void ScriptedDns::run() {
    // Large enough for any UDP datagram, so no query is cut short.
    std::vector<uint8_t> buf(65536);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        std::vector<uint8_t> query(buf.begin(), buf.begin() + n);
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // lastQuery reads this from the test thread, hence the lock.
            m_last = query;
        }
        // Counted before the script runs, so a query is counted even when the script answers
        // nothing.
        m_queries++;
        for (const Datagram& d : m_script(query)) {
            // Only a datagram from the server's own address and port 53 goes out on the listening
            // socket. Any other gets a fresh socket: {"", 5353} binds m_addr:5353, so the client
            // sees the right address but the wrong port. A datagram whose bind fails is skipped.
            const bool own = d.fromAddr.empty() && d.fromPort == 53;
            const int fd = own ? m_fd : boundSocket(SOCK_DGRAM, d.fromAddr.empty() ? m_addr : d.fromAddr, d.fromPort);
            if (fd < 0) continue;
            sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            if (!own) close(fd);
        }
    }
}

// ---- Dnsmasq ----

Dnsmasq::Dnsmasq(std::string addr, std::vector<std::string> options) : m_addr(std::move(addr)) {
    // The empty config file, --no-hosts and --no-resolv leave only the given options to answer;
    // --bind-interfaces lets instances on different loopback addresses each use port 53.
    std::vector<std::string> args = {"dnsmasq",         "--keep-in-foreground", "--conf-file=/dev/null",
                                     "--no-hosts",      "--no-resolv",          "--bind-interfaces",
                                     "--listen-address=" + m_addr, "--port=53", "--pid-file=",
                                     "--user=root",     "--log-facility=/dev/null"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to /dev/null, never into the test process's standard output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const char* paths[] = {"/usr/sbin/dnsmasq", "/sbin/dnsmasq", "/usr/bin/dnsmasq"};
    for (const char* path : paths) {
        // pid is reset after each failed path, so if all three fail m_pid stays -1 and ready()
        // stays false.
        if (access(path, X_OK) == 0 && posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ) == 0) break;
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return;
    m_pid = pid;

    // Ready once it answers anything; give up after 30 s.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::vector<uint8_t> probe = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'p', 'r', 'o', 'b',
                                        'e',  0,    0,    1,    0, 1};
    sockaddr_in to = endpoint(m_addr, 53);
    const int64_t deadline = nowMs() + 30000;
    while (fd >= 0 && !m_ready && nowMs() < deadline) {
        int status = 0;
        // Clearing m_pid here keeps the destructor from signalling a process already reaped.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;  // it exited (address taken?)
            break;
        }
        // Any reply to the probe, whatever its content, counts as ready; the probe is resent every
        // 50 ms.
        sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            uint8_t buf[512];
            if (recv(fd, buf, sizeof buf, 0) > 0) m_ready = true;
        }
    }
    if (fd >= 0) close(fd);
}

Dnsmasq::~Dnsmasq() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {  // at most 2 s, then hard
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) return;
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

// ---- Registry ----

Registry::Registry(std::string addr, std::string page, int delayMs)
    : m_addr(std::move(addr)), m_page(std::move(page)), m_delayMs(delayMs) {
    m_fd = boundSocket(SOCK_STREAM, m_addr, 80);
    if (m_fd >= 0 && listen(m_fd, 4) < 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd >= 0) m_thread = std::thread([this] { run(); });
}

Registry::~Registry() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
}

std::string Registry::request() {
    // Waits up to 3000 × 10 ms = 30 s for run() to finish, then returns whatever has arrived.
    for (int i = 0; i < 3000 && !m_done; ++i) usleep(10000);
    std::lock_guard<std::mutex> g(m_mutex);
    return m_request;
}

void Registry::run() {
    int conn = -1;
    // Exactly one connection is accepted; any later one is left queued and unserved.
    while (!m_stop && conn < 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) conn = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (conn < 0) {
        m_done = true;
        return;
    }
    m_connected = true;
    std::string got;
    const int64_t deadline = nowMs() + 30000;
    // Reads only up to the blank line that ends the headers; a body after it is not awaited.
    while (!m_stop && nowMs() < deadline && got.find("\r\n\r\n") == std::string::npos) {
        pollfd p{conn, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;  // the client closed without (a whole) request
        got.append(buf, size_t(n));
    }
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_request = got;
    }
    const bool whole = got.find("\r\n\r\n") != std::string::npos;
    m_received = whole;
    const int64_t sendAt = nowMs() + m_delayMs;
    while (whole && !m_stop && (m_delayMs == kNever || nowMs() < sendAt)) usleep(5000);
    if (whole && !m_stop) send(conn, m_page.data(), m_page.size(), MSG_NOSIGNAL);
    m_done = true;
    close(conn);
}

}  // namespace dnstest
