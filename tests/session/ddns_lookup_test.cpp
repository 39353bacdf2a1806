// The DDNS lookup of a view object against a registry of our own on port 80
// of a loopback address, the registry found by address or through dnsmasq.
#include "dns_test_servers.h"
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "session/settings.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kHead = "HTTP/1.1 302 Found\r\nLocation: http://rec.example:5445/\r\nServer: reg/1.0\r\n\r\n";

std::string requestFor(const std::string& host) {
    return "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nHost: " + host + "\r\n\r\n";
}
// The same as the log shows it: one line, its line ends escaped.
std::string loggedRequestFor(const std::string& host) {
    return "GET / HTTP/1.1\\x0d\\x0aAccept: */*\\x0d\\x0aUser-Agent: Mozilla/4.0\\x0d\\x0aHost: " + host +
           "\\x0d\\x0a\\x0d\\x0a";
}

class DdnsLookup : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = {settings::ddnsDomain, settings::ddnsNameServer, settings::publicNameServer};
    }
    void TearDown() override {
        settings::ddnsDomain = m_saved[0];
        settings::ddnsNameServer = m_saved[1];
        settings::publicNameServer = m_saved[2];
    }
    bool logged(const std::string& line) { return m_log.hasLine(line); }
    bool loggedIn(const std::string& text) { return m_log.has(text); }
    static void setAddress(Main_Dialog& d, const std::string& typed) {
        std::memset(d.m_dvr_addr, 0, sizeof d.m_dvr_addr);
        std::memcpy(d.m_dvr_addr, typed.data(), std::min(typed.size(), sizeof d.m_dvr_addr - 1));
    }

    Main_Dialog m_dlg;

private:
    std::vector<std::string> m_saved;
    testsupport::LogCapture m_log;
};

}  // namespace

TEST_F(DdnsLookup, AsksTheRegistryAndReadsItsPage) {
    const std::string typed = "Rec-42.DDNS.Velto.Example";
    struct Case {
        const char* what;
        std::string page;
        int code;
        const char* addrAfter;  // m_dvr_addr afterwards
        int delayMs = 0;        // the registry's pause before its page
    } cases[] = {
        {"link with port and path", kHead + "<a HREF=\"http://rec-42.example:5445/live\">go</a>", 0, "rec-42.example"},
        // 0.3 s lies ten times inside the 3 s reply wait and far beyond a
        // lookup that did not wait for the reply at all.
        {"a page 0.3 s after the request", kHead + "<a HREF=\"http://rec-44.example:5445/\">go</a>", 0,
         "rec-44.example", 300},
        {"link without a port", kHead + "<a HREF=\"http://rec-43.example/live\">go</a>", 0, "rec-43.example"},
        {"registry error", kHead + "DVR_Error=2", -2, "Rec-42.DDNS.Velto.Example"},
        {"registry error without Server:", "HTTP/1.1 302 Found\r\nLocation: x\r\n\r\nDVR_Error=2", -1,
         "Rec-42.DDNS.Velto.Example"},
        {"no link", kHead + "<p>moved</p>", -1, "Rec-42.DDNS.Velto.Example"},
        {"nothing at all", "", -1, "Rec-42.DDNS.Velto.Example"},
    };
    for (const Case& c : cases) {
        dnstest::Registry registry(dnstest::addr(71), c.page, c.delayMs);
        ASSERT_TRUE(registry.ok());
        setAddress(m_dlg, typed);
        // The session passes the lowercase copy; the Host line keeps the letters as typed.
        EXPECT_EQ(m_dlg.req_velto_ddns(0, dnstest::addr(71).c_str()), c.code) << c.what;
        EXPECT_STREQ(m_dlg.m_dvr_addr, c.addrAfter) << c.what;
        EXPECT_EQ(registry.request(), requestFor(typed)) << c.what;
        EXPECT_EQ(m_dlg.m_last_errno.load(), 0) << c.what;
    }
    EXPECT_TRUE(logged("\n[0]" + loggedRequestFor(typed)));
}

TEST_F(DdnsLookup, LogsWhatTheRegistryAndTheAddressHoldEscaped) {
    // A page that sets the terminal's title and colour, with DEL and a byte
    // that is not UTF-8; an address typed with an ESC in it.
    const std::string page = kHead + "<b>\x1b]0;owned\x07\x1b[31m\x7f\xff</b>";
    dnstest::Registry registry(dnstest::addr(78), page);
    ASSERT_TRUE(registry.ok());
    setAddress(m_dlg, "rec\x1b[2J.ddns.velto.example");
    EXPECT_EQ(m_dlg.req_velto_ddns(0, dnstest::addr(78).c_str()), -1);  // no link in it
    EXPECT_TRUE(loggedIn("recv_size: " + std::to_string(page.size()) + ", HTTP/1.1 302 Found\\x0d\\x0aLocation:"));
    EXPECT_TRUE(loggedIn("<b>\\x1b]0;owned\\x07\\x1b[31m\\x7f\\xff</b>"));
    EXPECT_TRUE(logged("\n[0]" + loggedRequestFor("rec\\x1b[2J.ddns.velto.example")));
}

TEST_F(DdnsLookup, SendsNothingForAnAddressTooLongForTheRequest) {
    {
        dnstest::Registry registry(dnstest::addr(72), kHead + "<a HREF=\"http://rec.example:1/\">");
        ASSERT_TRUE(registry.ok());
        setAddress(m_dlg, std::string(196, 'a'));
        EXPECT_EQ(m_dlg.req_velto_ddns(3, dnstest::addr(72).c_str()), -1);
        EXPECT_EQ(registry.request(), "");
        EXPECT_TRUE(registry.connected());
        EXPECT_EQ(std::string(m_dlg.m_dvr_addr), std::string(196, 'a'));
    }
    dnstest::Registry registry(dnstest::addr(72), kHead + "<a HREF=\"http://rec.example:1/\">");
    ASSERT_TRUE(registry.ok());
    setAddress(m_dlg, std::string(195, 'a'));
    EXPECT_EQ(m_dlg.req_velto_ddns(3, dnstest::addr(72).c_str()), 0);
    EXPECT_EQ(registry.request(), requestFor(std::string(195, 'a')));
    EXPECT_STREQ(m_dlg.m_dvr_addr, "rec.example");
}

TEST_F(DdnsLookup, FailsWithoutANameOrARegistry) {
    setAddress(m_dlg, "rec.ddns.velto.example");
    EXPECT_EQ(m_dlg.req_velto_ddns(0, ""), -1);
    EXPECT_EQ(m_dlg.req_velto_ddns(0, nullptr), -1);
    // Nothing listens on port 80 here.
    EXPECT_EQ(m_dlg.req_velto_ddns(0, dnstest::addr(74).c_str()), -1);
    // A name that the name server does not know.
    settings::ddnsDomain = "velto.example";
    settings::ddnsNameServer = settings::publicNameServer = dnstest::addr(68);
    dnstest::ScriptedDns ns(dnstest::addr(68), [](const std::vector<uint8_t>& q) {
        return std::vector<dnstest::Datagram>{{dnstest::reply(q, {})}};
    });
    ASSERT_TRUE(ns.ok());
    EXPECT_EQ(m_dlg.req_velto_ddns(0, "nobody.ddns.velto.example"), -1);
    EXPECT_TRUE(logged("Network access not available... 2"));
    EXPECT_STREQ(m_dlg.m_dvr_addr, "rec.ddns.velto.example");
    EXPECT_EQ(m_dlg.m_last_errno.load(), 0);
}

TEST_F(DdnsLookup, GivesUpOnARegistryThatDoesNotAnswer) {
    dnstest::Registry registry(dnstest::addr(73), kHead + "<a HREF=\"http://late.example:1/\">",
                               dnstest::Registry::kNever);
    ASSERT_TRUE(registry.ok());
    setAddress(m_dlg, "late.ddns.velto.example");
    EXPECT_EQ(m_dlg.req_velto_ddns(0, dnstest::addr(73).c_str()), -1);
    EXPECT_TRUE(registry.received());  // the request went out; its reply never came
    EXPECT_TRUE(logged("iYBX RTSP, Timeout"));
    EXPECT_STREQ(m_dlg.m_dvr_addr, "late.ddns.velto.example");
}

TEST_F(DdnsLookup, FindsTheRegistryByName) {
    dnstest::Dnsmasq ns(dnstest::addr(67), {"--address=/ddns.velto.example/" + dnstest::addr(75)});
    ASSERT_TRUE(ns.ready());
    settings::ddnsDomain = "velto.example";
    settings::ddnsNameServer = dnstest::addr(67);
    settings::publicNameServer = dnstest::addr(67);
    dnstest::Registry registry(dnstest::addr(75), kHead + "<a HREF=\"http://rec-5.example:5445/\">");
    ASSERT_TRUE(registry.ok());
    setAddress(m_dlg, "Shop.DDNS.Velto.Example");
    EXPECT_EQ(m_dlg.req_velto_ddns(0, "shop.ddns.velto.example"), 0);
    EXPECT_STREQ(m_dlg.m_dvr_addr, "rec-5.example");
    EXPECT_EQ(registry.request(), requestFor("Shop.DDNS.Velto.Example"));
}
