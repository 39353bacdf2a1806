// The registry exchange as text: the request and the reading of the redirect page.
#include "protocol/ddns_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A 302 head carrying both a Location: and a Server: line. The cases below show that readReply
// answers -1 when either line is missing, so every link or DVR_Error case builds on this head.
const std::string kHead = "HTTP/1.1 302 Found\r\nLocation: http://rec.example:5445/live\r\nServer: reg/1.0\r\n\r\n";

}  // namespace

TEST(DdnsReply, ReadsTheRecorderHostFromTheLink) {
    struct Case {
        const char* what;
        std::string page;
        int code;
        const char* host;
    } cases[] = {
        {"link with a port", kHead + "<a HREF=\"http://rec-1.example:5445/live\">here</a>", 0, "rec-1.example"},
        {"link without a port: up to the next ':' of the page",
         kHead + "<a HREF=\"http://rec-2.example/live\">at 10:30</a>", 0, "rec-2.example/live\">at 10"},
        {"link without a port and no ':' after it: up to '/'", kHead + "<a HREF=\"http://rec-3.example/live\">x</a>", 0,
         "rec-3.example"},
        {"no ':' and no '/' after the link", kHead + "<a HREF=\"http://rec-4.example", -1, ""},
        {"registry error", kHead + "DVR_Error=404 <a HREF=\"http://rec.example:1/\">", -2, ""},
        {"registry error without Server:", "HTTP/1.1 302 Found\r\nLocation: x\r\n\r\nDVR_Error=1", -1, ""},
        {"no Location:", "HTTP/1.1 200 OK\r\nServer: reg\r\n\r\n<a HREF=\"http://rec.example:1/\">", -1, ""},
        {"no link", kHead + "<a href=\"http://rec.example:1/\">", -1, ""},  // the prefix is matched exactly
        {"empty", "", -1, ""},
    };
    // Each case is checked for both the code and the host, so a failed read must also leave the
    // host empty.
    for (const Case& c : cases) {
        const ddns::Answer a = ddns::readReply(c.page);
        EXPECT_EQ(a.code, c.code) << c.what;
        EXPECT_EQ(a.host, c.host) << c.what;
    }
}

TEST(DdnsReply, BoundsWhatItReads) {
    // The text ends at its first zero byte, as a read into a zeroed buffer leaves it.
    std::string page = kHead;
    // A zero byte after the head hides the link that follows, so the reply reads as having no
    // link.
    page += '\0';
    page += "<a HREF=\"http://hidden.example:1/\">";
    EXPECT_EQ(ddns::readReply(page).code, -1);
    // A host longer than the address field is cut to 259 characters.
    const ddns::Answer a = ddns::readReply(kHead + "<a HREF=\"http://" + std::string(300, 'h') + ":1/\">");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.host, std::string(259, 'h'));
}

TEST(DdnsReply, BuildsTheRequestWhenTheHostFits) {
    char buf[ddns::kRequestBufferSize];
    const int n = ddns::buildRequest("Rec-9.DDNS.Velto.Example", buf, sizeof buf);
    const std::string want =
        "GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0\r\nHost: Rec-9.DDNS.Velto.Example\r\n\r\n";
    EXPECT_EQ(n, int(want.size()));
    EXPECT_EQ(std::string(buf), want);

    const std::string fits(195, 'f');
    // The request adds 64 fixed bytes around the host, so a 195-character host gives 259 bytes.
    // One more character is refused before anything is written.
    EXPECT_EQ(ddns::buildRequest(fits.c_str(), buf, sizeof buf), 64 + 195);
    EXPECT_EQ(std::string(buf).size(), 259u);
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(ddns::buildRequest((fits + "g").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 'z');  // nothing written
    // Even a one-letter host is refused when the buffer is one byte short of kRequestBufferSize,
    // so the size check is on the buffer, not on the request's length.
    EXPECT_EQ(ddns::buildRequest("x", buf, sizeof buf - 1), -1);
}
