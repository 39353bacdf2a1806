// The whole road of a DDNS address: the registry's name through our DNS
// client (dnsmasq), the registry's redirect, the recorder's host through the
// DNS client again, and the session with the recorder simulator.
#include "dns_test_servers.h"
#include "live/Main_Dialog.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "session/settings.h"
#include "support/recorder_session.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
        10000);
    EXPECT_TRUE(played);
    EXPECT_EQ(registry.request(),
              "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nHost: Shop.DDNS.Velto.Example\r\n\r\n");
    dlg->stopTcpCommThread();
    EXPECT_STREQ(dlg->m_dvr_addr, "rec-9.velto.example");
    EXPECT_GE(rec->connectionsAccepted(), 1);
}
