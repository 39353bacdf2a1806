#pragma once
// Name servers and a DDNS registry for the DNS and DDNS tests, each on a
// loopback address of its own in this build tree's net.
#include "support/dns_records.h"
#include "support/test_net.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

// A UDP server on addr:53 that answers each query by a script. A datagram
// may be sent from another address or port to test that the client drops it.
struct Datagram {
    Datagram(std::vector<uint8_t> b, std::string addr = {}, int port = 53)
        : bytes(std::move(b)), fromAddr(std::move(addr)), fromPort(port) {}
    std::vector<uint8_t> bytes;
    std::string fromAddr;  // empty: the server's own address
    int fromPort = 53;
};
class ScriptedDns {
public:
    using Script = std::function<std::vector<Datagram>(const std::vector<uint8_t>& query)>;
    ScriptedDns(std::string addr, Script script);
    ~ScriptedDns();
    bool ok() const { return m_fd >= 0; }
    int queries() const { return m_queries.load(); }
    std::vector<uint8_t> lastQuery();

private:
    void run();
    std::string m_addr;
    Script m_script;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::mutex m_mutex;
    std::vector<uint8_t> m_last;
    std::thread m_thread;
};

// dnsmasq on addr:53, with these options added (--address=..., --cname=...).
// ready() once it answers (at most 30 s).
class Dnsmasq {
public:
    Dnsmasq(std::string addr, std::vector<std::string> options);
    ~Dnsmasq();
    bool ready() const { return m_ready; }

private:
    std::string m_addr;
    int m_pid = -1;
    bool m_ready = false;
};

// A DDNS registry on addr:80 that serves one connection: reads the request,
// waits delayMs (cut short by destruction; kNever: it never answers), writes
// page and closes.
class Registry {
public:
    static constexpr int kNever = -1;
    Registry(std::string addr, std::string page, int delayMs = 0);
    ~Registry();
    bool ok() const { return m_fd >= 0; }
    // The request as received (waits until the connection was served or
    // closed, at most 30 s).
    std::string request();
    bool connected() const { return m_connected.load(); }
    // The whole request has arrived.
    bool received() const { return m_received.load(); }

private:
    void run();
    std::string m_addr, m_page;
    int m_delayMs;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_received{false};
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    std::string m_request;
    std::thread m_thread;
};

}  // namespace dnstest
