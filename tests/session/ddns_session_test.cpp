// The whole road of a DDNS address: the registry's name through our DNS
// client (dnsmasq), the registry's redirect, the recorder's host through the
// DNS client again, and the session with the recorder simulator; a close
// while a lookup waits, and a lookup whose printed lines nobody reads.
#include "dns_test_servers.h"
#include "live/Main_Dialog.h"
#include "platform/MainQueue.h"
#include "platform/Output.h"
#include "platform/Time.h"
#include "session/settings.h"
#include "support/recorder_session.h"
#include "support/wait.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

using testsupport::waitUntil;

// Standard output replaced by a pipe full to the brim, as a terminal program
// that stopped reading leaves it (a blocking pipe: a write waits for room).
// release() empties the pipe until nothing waits to be written into it any
// more, and then puts the real one back. Nothing else may print to standard
// output meanwhile, so checks wait for release().
class FullStandardOutput {
public:
    FullStandardOutput() {
        std::fflush(stdout);
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) return;
        (void)::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, '.');
        for (ssize_t n; (n = ::write(m_pipe[1], chunk.data(), chunk.size())) > 0;) m_filled += int(n);
        (void)::fcntl(m_pipe[1], F_SETFL, 0);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_pipe[1], STDOUT_FILENO);
    }
    ~FullStandardOutput() { release(); }
    bool ok() const { return m_filled > 0 && m_saved >= 0; }
    // Nothing was written into it since it filled.
    bool stillFull() const {
        int held = 0;
        return ::ioctl(m_pipe[0], FIONREAD, &held) == 0 && held == m_filled;
    }
    // What was written into it after the filling.
    std::string release() {
        if (m_saved < 0) return m_after;
        (void)::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        int skip = m_filled;
        for (int i = 0; i < 3000; ++i) {
            const bool idle = platform::waitPrinted(10);
            char buf[4096];
            for (ssize_t n; (n = ::read(m_pipe[0], buf, sizeof buf)) > 0;) {
                const int dropped = std::min(skip, int(n));
                skip -= dropped;
                m_after.append(buf + dropped, size_t(n - dropped));
            }
            if (idle) break;
        }
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
        return m_after;
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
    int m_filled = 0;
    std::string m_after;
};

class DdnsSession : public sessiontest::RecorderSession {
protected:
    void SetUp() override {
        m_saved = {settings::ddnsRegistryHost, settings::ddnsDomain, settings::ddnsNameServer,
                   settings::publicNameServer};
    }
    void TearDown() override {
        RecorderSession::TearDown();
        settings::ddnsRegistryHost = m_saved[0];
        settings::ddnsDomain = m_saved[1];
        settings::ddnsNameServer = m_saved[2];
        settings::publicNameServer = m_saved[3];
    }

private:
    std::vector<std::string> m_saved;
};

}  // namespace

TEST_F(DdnsSession, ReachesTheRecorderThatTheRegistryNames) {
    dnstest::Dnsmasq ns(dnstest::addr(69),
                        {"--address=/ddns.velto.example/" + dnstest::addr(76), "--address=/rec-9.velto.example/127.0.0.1"});
    ASSERT_TRUE(ns.ready());
    settings::ddnsRegistryHost = "ddns.velto.example";
    settings::ddnsDomain = "velto.example";
    settings::ddnsNameServer = dnstest::addr(69);
    settings::publicNameServer = dnstest::addr(69);

    sim::Config cfg;
    cfg.channels = 1;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    ASSERT_FALSE(HasFatalFailure());

    dnstest::Registry registry(dnstest::addr(76),
                               "HTTP/1.1 302 Found\r\nLocation: http://rec-9.velto.example:5445/\r\nServer: reg\r\n\r\n"
                               "<a HREF=\"http://rec-9.velto.example:5445/index.html\">recorder</a>");
    ASSERT_TRUE(registry.ok());

    startSession(port, "Shop.DDNS.Velto.Example");

    const bool played = rec->waitFor(
        [](const std::vector<sim::Request>& reqs) {
            for (const auto& r : reqs)
                if (r.method == "PLAY" && r.channel == 0) return true;
            return false;
        },
        30000);
    EXPECT_TRUE(played);
    EXPECT_EQ(registry.request(),
              "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nHost: Shop.DDNS.Velto.Example\r\n\r\n");
    dlg->stopTcpCommThread();
    EXPECT_STREQ(dlg->m_dvr_addr, "rec-9.velto.example");
    EXPECT_GE(rec->connectionsAccepted(), 1);
}

TEST_F(DdnsSession, ClosingDuringALookupThatNeverEndsStopsItAtOnce) {
    settings::ddnsDomain = "velto.example";
    // A name server and a registry that take every question and never answer.
    dnstest::ScriptedDns silent(dnstest::addr(79), [](const std::vector<uint8_t>&) {
        return std::vector<dnstest::Datagram>{};
    });
    dnstest::Registry registry(dnstest::addr(80), "", dnstest::Registry::kNever);
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(registry.ok());
    settings::ddnsNameServer = settings::publicNameServer = dnstest::addr(79);

    struct Case {
        const char* what;
        std::string registryHost, address;
        std::function<bool()> waiting;  // the lookup is in its wait
        const char* giveUp;             // logged once the lookup's own wait has run out
        const char* stopped;            // logged when the close ends it
    } cases[] = {
        {"the registry's name at the DDNS name server", "ddns.velto.example", "shop.ddns.velto.example",
         [&] { return silent.queries() == 1; }, "dns_lookup_ipv4: no answer", "req_velto_ddns: session stopped"},
        {"the registry's page", dnstest::addr(80), dnstest::addr(80), [&] { return registry.received(); },
         "iYBX RTSP, Timeout", "req_velto_ddns: session stopped"},
        {"a recorder's host name at the public name server", "ddns.velto.example", "rec.other.example",
         [&] { return silent.queries() == 2; }, "dns_lookup_ipv4: no answer", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg = std::make_unique<Main_Dialog>();
        settings::ddnsRegistryHost = c.registryHost;
        const size_t mark = log.lines().size();
        startSession(5445, c.address.c_str());
        ASSERT_TRUE(waitUntil(c.waiting, 30000));
        const std::shared_ptr<platform::WorkerThread> session = dlg->tcpCommThread.get();
        ASSERT_TRUE(session);
        dlg->reset();  // what closing the window does
        EXPECT_TRUE(session->isFinished());
        // The close returned before the lookup's wait ran out: its own end
        // was never logged, and with the thread gone it never will be.
        const std::vector<std::string> all = log.lines();
        const std::vector<std::string> lines(all.begin() + long(mark), all.end());
        auto logged = [&lines](const char* text) {
            for (const std::string& l : lines)
                if (l.find(text) != std::string::npos) return true;
            return false;
        };
        EXPECT_FALSE(logged(c.giveUp));
        EXPECT_FALSE(logged("Network access not available"));  // a stop, not a failure of the network
        if (c.stopped) {
            EXPECT_TRUE(logged(c.stopped));
        }
        EXPECT_TRUE(logged("End tcpCommThread!"));
    }
}

TEST_F(DdnsSession, QuitReturnsWhileNobodyReadsWhatALookupPrints) {
    dnstest::Dnsmasq ns(dnstest::addr(81), {"--address=/rec-7.velto.example/127.0.0.1"});
    ASSERT_TRUE(ns.ready());
    settings::ddnsDomain = "velto.example";
    settings::ddnsNameServer = settings::publicNameServer = dnstest::addr(81);
    sim::Config cfg;
    cfg.channels = 1;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    ASSERT_FALSE(HasFatalFailure());

    FullStandardOutput out;
    ASSERT_TRUE(out.ok());
    startSession(port, "rec-7.velto.example");
    // The lookup printed and went on: the session plays.
    const bool played = rec->waitFor(
        [](const std::vector<sim::Request>& reqs) {
            for (const auto& r : reqs)
                if (r.method == "PLAY") return true;
            return false;
        },
        30000);
    bool finished = false, heldOnly = false;
    if (played) {
        const std::shared_ptr<platform::WorkerThread> session = dlg->tcpCommThread.get();
        dlg->reset();  // what Quit does to every window
        finished = session && session->isFinished();
        heldOnly = out.stillFull();  // the printed lines still wait for the reader
    }
    const std::string printed = out.release();
    EXPECT_TRUE(played);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(heldOnly);
    // Once read, the lines come out, none lost.
    EXPECT_NE(printed.find("\nSending Packet...Sent\nReceiving answer..."), std::string::npos) << printed;
    EXPECT_NE(printed.find("has IPv4 address :  127.0.0.1"), std::string::npos) << printed;
}
