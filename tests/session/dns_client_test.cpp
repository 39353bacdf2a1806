// The DNS client against real name servers on loopback: dnsmasq for what a
// server sends, a scripted server for what only a broken or hostile one does.
#include "dns_test_servers.h"
#include "platform/Output.h"
#include "platform/Time.h"
#include "session/dns_client.h"
#include "session/settings.h"
#include "support/log_capture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using Bytes = std::vector<uint8_t>;

namespace {

int32_t addr(const char* dotted) { return int32_t(inet_addr(dotted)); }

// What fn printed to standard output: caught in a file while it ran, read
// once the writer of standard output has written all of it.
std::string printedBy(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    const bool written = platform::waitPrinted(30000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written);
    return out;
}

// A reply read, not the 3 s give-up: only a received reply prints this.
bool answered(const std::string& printed) { return printed.find("\nReceived.") != std::string::npos; }

// Points both name servers somewhere and puts the settings back afterwards.
class DnsSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = {settings::ddnsDomain, settings::ddnsNameServer, settings::publicNameServer};
        settings::ddnsDomain = "velto.example";
    }
    void TearDown() override {
        settings::ddnsDomain = m_saved[0];
        settings::ddnsNameServer = m_saved[1];
        settings::publicNameServer = m_saved[2];
    }
    void servers(const std::string& ddns, const std::string& pub) {
        settings::ddnsNameServer = ddns;
        settings::publicNameServer = pub;
    }

    testsupport::LogCapture m_log;

private:
    std::vector<std::string> m_saved;
};

class DnsClientDnsmasq : public DnsSettings {};
class DnsClientScripted : public DnsSettings {};

}  // namespace

TEST_F(DnsClientDnsmasq, ResolvesAndRoutesByDomain) {
    // The same names on both servers with different addresses show which one was asked.
    dnstest::Dnsmasq ddns(dnstest::addr(61), {"--address=/box.velto.example/10.61.0.1", "--address=/box.other.example/10.61.0.2",
                                         "--host-record=target.velto.example,10.61.0.7",
                                         "--cname=alias.velto.example,target.velto.example",
                                         "--cname=lone.velto.example,box.velto.example",
                                         "--address=/gone.velto.example/"});
    dnstest::Dnsmasq pub(dnstest::addr(62), {"--address=/box.velto.example/10.62.0.1", "--address=/box.other.example/10.62.0.2"});
    ASSERT_TRUE(ddns.ready());
    ASSERT_TRUE(pub.ready());
    servers(dnstest::addr(61), dnstest::addr(62));

    const std::string pad(60, 'a');
    struct Case {
        std::string host;
        const char* want;  // nullptr: not resolved
        bool sent = true;
    } cases[] = {
        {"box.velto.example", "10.61.0.1"},
        {"BOX.Velto.EXAMPLE", "10.61.0.1"},  // any letter case goes to the DDNS server
        {"box.other.example", "10.62.0.2"},
        {pad + ".box.velto.example", "10.61.0.1"},
        {pad + ".bbbbbbbbbbbb.box.velto.example", "10.62.0.1"},  // the domain lies beyond 80 characters
        {"alias.velto.example", "10.61.0.7"},                     // CNAME, then the target's A record
        {"lone.velto.example", nullptr},                          // a CNAME alone
        {"gone.velto.example", nullptr},                          // name error: no answers
        {std::string(64, 'x') + ".velto.example", nullptr, false},  // label too long: refused, never sent
    };
    for (const Case& c : cases) {
        int32_t got = 0;
        const std::string out = printedBy([&] { got = dns_lookup_ipv4(c.host.c_str()); });
        EXPECT_EQ(got, c.want ? addr(c.want) : -1) << c.host;
        // Every name sent has an answer; a name refused prints nothing at all.
        if (c.sent)
            EXPECT_TRUE(answered(out)) << c.host << ": " << out;
        else
            EXPECT_EQ(out, "") << c.host;
    }
}

TEST_F(DnsClientDnsmasq, PrintsTheReplyToStandardOutput) {
    dnstest::Dnsmasq ddns(dnstest::addr(63), {"--host-record=target.velto.example,10.63.0.7",
                                         "--cname=alias.velto.example,target.velto.example"});
    ASSERT_TRUE(ddns.ready());
    servers(dnstest::addr(63), dnstest::addr(63));
    int32_t got = 0;
    const std::string out = printedBy([&] { got = dns_lookup_ipv4("alias.velto.example"); });
    EXPECT_EQ(got, addr("10.63.0.7"));
    for (const char* line : {"\nSending Packet...", "Sent", "\nReceiving answer...", "\nReceived.", "\n 1 Questions.",
                             "\n 2 Answers.", "\n 0 Authoritative Servers.", "\n 0 Additional records.\n\n",
                             "Name  :  alias.velto.example has alias name : target.velto.example",
                             "Name  :  target.velto.example has IPv4 address :  10.63.0.7"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(DnsClientScripted, TakesOnlyItsOwnAnswerAndSurvivesBrokenOnes) {
    using dnstest::a;
    using dnstest::Datagram;
    using dnstest::reply;
    servers(dnstest::addr(64), dnstest::addr(64));
    auto answer = [](std::function<Bytes(const Bytes&)> make) {
        return [make](const Bytes& q) { return std::vector<Datagram>{{make(q)}}; };
    };
    auto forged = [](const Bytes& q) {
        Bytes wrongId = reply(q, {a(10, 9, 0, 1)});
        dnstest::setId(wrongId, uint16_t(((q[0] << 8) | q[1]) ^ 0x5A5A));
        Bytes otherName = reply(q, {a(10, 9, 0, 4)});
        otherName[13] ^= 0x01;
        return std::vector<Datagram>{
            {wrongId},
            {reply(q, {a(10, 9, 0, 2)}), "", 5353},           // right ID, wrong port
            {reply(q, {a(10, 9, 0, 3)}), dnstest::addr(65), 53},  // right ID, wrong address
            {otherName},                                       // right ID, another question
            {reply(q, {a(10, 0, 0, 9)})},                      // the answer
        };
    };
    const size_t header = 12;
    struct Case {
        const char* what;
        dnstest::ScriptedDns::Script script;
        const char* want;
    } cases[] = {
        {"two A records: the second", answer([](const Bytes& q) { return reply(q, {a(10, 0, 0, 1), a(10, 0, 0, 2)}); }),
         "10.0.0.2"},
        {"no answers", answer([](const Bytes& q) { return reply(q, {}); }), nullptr},
        {"forged and stray datagrams first", forged, "10.0.0.9"},
        {"a looping name after a good record",
         answer([&](const Bytes& q) { return reply(q, {a(10, 0, 0, 3), a(10, 0, 0, 4, dnstest::ptr(uint16_t(q.size() + 16)))}); }),
         "10.0.0.3"},
        {"a record cut off by the end of the datagram",
         answer([](const Bytes& q) {
             Bytes r = reply(q, {a(10, 0, 0, 5), a(10, 0, 0, 6)});
             r.resize(r.size() - 2);
             return r;
         }),
         "10.0.0.5"},
        {"an A record of 3 bytes", answer([](const Bytes& q) { return reply(q, {dnstest::rr(1, {10, 0, 0})}); }), nullptr},
        {"a pointer outside the datagram", answer([](const Bytes& q) { return reply(q, {a(10, 0, 0, 7, dnstest::ptr(0x3FFF))}); }),
         nullptr},
        {"authoritative, with the server's address in the additional section",
         answer([](const Bytes& q) {
             return reply(q, {a(10, 0, 0, 8)}, {dnstest::rr(2, dnstest::wireName("ns1.velto.example"))},
                          {a(10, 0, 0, 53, dnstest::wireName("ns1.velto.example"))});
         }),
         "10.0.0.8"},
    };
    uint16_t ids[std::size(cases)] = {};
    size_t i = 0;
    for (const Case& c : cases) {
        dnstest::ScriptedDns server(dnstest::addr(64), c.script);
        ASSERT_TRUE(server.ok());
        int32_t got = 0;
        const std::string out = printedBy([&] { got = dns_lookup_ipv4("Rec-7.Velto.Example"); });
        EXPECT_EQ(got, c.want ? addr(c.want) : -1) << c.what;
        EXPECT_TRUE(answered(out)) << c.what;  // its reply, not the 3 s give-up
        const Bytes q = server.lastQuery();
        ASSERT_EQ(q.size(), header + 21 + 4) << c.what;
        EXPECT_EQ(q[2], 0x01);  // only recursion desired
        EXPECT_EQ(q[3], 0x00);
        EXPECT_EQ(std::string(q.begin() + 13, q.begin() + 18), "Rec-7");  // the name as written
        ids[i++] = uint16_t((q[0] << 8) | q[1]);
    }
    // A fresh ID per query.
    bool varied = false;
    for (size_t k = 1; k < i; ++k) varied = varied || ids[k] != ids[0];
    EXPECT_TRUE(varied);
}

TEST_F(DnsClientScripted, WaitsForItsAnswerAndGivesUpWithoutOne) {
    servers(dnstest::addr(66), dnstest::addr(66));
    struct Case {
        const char* what;
        bool answers;
        const char* want;
    } cases[] = {
        {"an answer 0.3 s after the query is taken", true, "10.0.0.66"},
        {"no answer: given up", false, nullptr},
    };
    for (const Case& c : cases) {
        // 0.3 s lies ten times inside the client's wait (301 tries 10 ms
        // apart) and thirty times beyond a client that tried once (10 ms).
        dnstest::ScriptedDns server(dnstest::addr(66), [&c](const Bytes& q) {
            if (!c.answers) return std::vector<dnstest::Datagram>{};
            platform::pauseMs(300);
            return std::vector<dnstest::Datagram>{{dnstest::reply(q, {dnstest::a(10, 0, 0, 66)})}};
        });
        ASSERT_TRUE(server.ok());
        int32_t got = 0;
        const std::string out = printedBy([&] { got = dns_lookup_ipv4("quiet.velto.example"); });
        EXPECT_EQ(got, c.want ? addr(c.want) : -1) << c.what;
        EXPECT_EQ(server.queries(), 1) << c.what;  // asked once, never again
        EXPECT_NE(out.find("\nReceiving answer..."), std::string::npos) << c.what;
        EXPECT_EQ(answered(out), c.answers) << c.what;
        EXPECT_EQ(m_log.hasLine("dns_lookup_ipv4: no answer from " + dnstest::addr(66)), !c.answers) << c.what;
    }
}

TEST_F(DnsClientScripted, PrintsTheServersNamesWithTheirControlsEscaped) {
    servers(dnstest::addr(77), dnstest::addr(77));
    // A CNAME whose target carries a terminal's title sequence, a colour,
    // DEL, a byte that is not UTF-8 and a letter that is.
    const std::string evil = "caf\xc3\xa9\x1b]0;owned\x07\x1b[31m\x7f\xff.velto.example";
    dnstest::ScriptedDns server(dnstest::addr(77), [&](const Bytes& q) {
        return std::vector<dnstest::Datagram>{{dnstest::reply(
            q, {dnstest::rr(5, dnstest::wireName(evil)), dnstest::a(10, 0, 0, 77, dnstest::wireName(evil))})}};
    });
    ASSERT_TRUE(server.ok());
    int32_t got = 0;
    const std::string out = printedBy([&] { got = dns_lookup_ipv4("rec.velto.example"); });
    EXPECT_EQ(got, addr("10.0.0.77"));
    const std::string shown = "caf\xc3\xa9\\x1b]0;owned\\x07\\x1b[31m\\x7f\\xff.velto.example";
    EXPECT_NE(out.find("Name  :  rec.velto.example has alias name : " + shown + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Name  :  " + shown + " has IPv4 address :  10.0.0.77\n"), std::string::npos) << out;
    // Nothing of the name reached the terminal raw: no control but the line
    // ends, no byte that is not text.
    std::vector<int> raw;
    for (const char ch : out)
        if ((uint8_t(ch) < 0x20 && ch != '\n') || uint8_t(ch) == 0x7F || uint8_t(ch) == 0xFF) raw.push_back(uint8_t(ch));
    EXPECT_EQ(raw, std::vector<int>{});
}
