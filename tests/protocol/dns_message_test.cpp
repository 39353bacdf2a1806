// The DNS message functions: query bytes, name reading with its bounds, the
// answer check and record parsing, on hand-made datagrams.
#include "protocol/dns_message.h"

// Plain C++, as this floor's tests need.
#include "../support/dns_records.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Encodes into a cap-byte buffer and trims it to the returned length. A negative result, for a
// refused name or too small a buffer, becomes an empty vector, which the tests read as refusal.
Bytes encoded(const std::string& host, size_t cap = 600) {
    Bytes out(cap);
    const int n = dns::encodeName(host.c_str(), out.data(), out.size());
    if (n < 0) return {};
    out.resize(size_t(n));
    return out;
}

// Builds a whole query with the given ID and trims it to its length. A refusal leaves it empty.
Bytes query(const std::string& host, uint16_t id = 0x1234) {
    Bytes q(600);
    const int n = dns::buildQuery(id, host.c_str(), q.data(), q.size());
    q.resize(n < 0 ? 0 : size_t(n));
    return q;
}

// inet_addr gives the address in network byte order as a 32-bit value. answerAddress is compared
// against that same form.
int32_t addr(const char* dotted) { return int32_t(inet_addr(dotted)); }

}  // namespace

// Each label becomes its length byte followed by its characters, and a zero byte ends the name.
// Nothing is lowercased or merged.
TEST(DnsMessage, EncodesLabelsAsTheyStand) {
    struct Case {
        const char* host;
        Bytes want;
    } cases[] = {
        {"abc.de", {3, 'a', 'b', 'c', 2, 'd', 'e', 0}},
        {"Rec.X", {3, 'R', 'e', 'c', 1, 'X', 0}},  // letter case kept
        {"a..b", {1, 'a', 0, 1, 'b', 0}},          // empty label: a zero length byte
        {"x", {1, 'x', 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.host), c.want) << c.host;
}

// 63 characters is the longest label accepted. A 64-character label is refused at the start of a
// name and at its end alike.
TEST(DnsMessage, RefusesNamesThatDoNotFit) {
    const std::string label63(63, 'a'), label64(64, 'a');
    EXPECT_FALSE(encoded(label63 + ".x").empty());
    EXPECT_TRUE(encoded(label64 + ".x").empty());
    EXPECT_TRUE(encoded("x." + label64).empty());
    // 255 characters are the most a name may have.
    std::string name255 = label63 + "." + label63 + "." + label63 + "." + std::string(63, 'b');  // 255
    ASSERT_EQ(name255.size(), 255u);
    // Four labels of 63 plus three dots make 255 characters. Encoded, that is four length bytes,
    // 252 characters and the zero byte: 257.
    EXPECT_EQ(encoded(name255).size(), 257u);
    EXPECT_TRUE(encoded(name255 + "c").empty());
    // The destination bounds the write.
    EXPECT_TRUE(encoded("abc.de", 7).empty());
    EXPECT_EQ(encoded("abc.de", 8).size(), 8u);
    Bytes q(600);
    EXPECT_EQ(dns::buildQuery(1, (name255 + "c").c_str(), q.data(), q.size()), -1);
    // The 12-byte header, the 8-byte name and 4 bytes of type and class make 24. A 23-byte
    // destination is refused.
    EXPECT_EQ(dns::buildQuery(1, "abc.de", q.data(), 16 + 7), -1);
}

// The ID is stored high byte first. The flags 0x0100 ask for recursion, one question is counted
// and the other counts are zero. Then come the name, type 1 (A) and class 1 (IN). The name takes
// 13 of the 29 bytes.
TEST(DnsMessage, BuildsTheQuery) {
    const Bytes q = query("Rec.Example", 0xBEEF);
    const Bytes want = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'R', 'e', 'c', 7,
                        'E',  'x',  'a',  'm',  'p', 'l', 'e', 0, 0, 1, 0, 1};
    EXPECT_EQ(q, want);
    EXPECT_EQ(q.size(), 16u + 13u);
}

// The datagram is a zeroed 12-byte header followed by names at known offsets. "example" starts at
// 16 because 12 + 1 + 3 = 16. A pointer at 29 leads there, and a pointer at 36 leads to the one at
// 29.
TEST(DnsMessage, ReadsNamesAndTheirByteCounts) {
    Bytes msg(12, 0);
    const Bytes www = dnstest::wireName("www.example.com");  // offset 12, "example" at 16
    msg.insert(msg.end(), www.begin(), www.end());           // ends at 29
    const Bytes mail = {4, 'm', 'a', 'i', 'l', 0xC0, 16};    // offset 29
    msg.insert(msg.end(), mail.begin(), mail.end());         // ends at 36
    msg.insert(msg.end(), {0xC0, 29});                       // offset 36: pointer to a pointer
    msg.push_back(0);                                        // offset 38: root

    struct Case {
        size_t pos;
        const char* text;
        size_t count;
    } cases[] = {
        {12, "www.example.com", 17},  // uncompressed: every byte and the zero byte
        {29, "mail.example.com", 7},  // bytes before the pointer + 2
        {36, "mail.example.com", 2},
        {38, "", 1},
    };
    // The count is the number of bytes the name takes where it starts. It includes a pointer's two
    // bytes but never the bytes the pointer leads to. For example, mail (5 bytes) plus a pointer
    // gives 7.
    for (const Case& c : cases) {
        auto name = dns::readName(msg.data(), msg.size(), c.pos);
        ASSERT_TRUE(name) << c.pos;
        EXPECT_EQ(name->text, c.text);
        EXPECT_EQ(name->count, c.count);
        int count = 0;
        // dns_read_name takes a pointer into the datagram and returns the count through its last
        // argument. Its text and count must match readName's.
        auto viaClient = dns_read_name(msg.data() + c.pos, msg.data(), msg.size(), &count);
        ASSERT_TRUE(viaClient);
        EXPECT_EQ(*viaClient, c.text);
        EXPECT_EQ(size_t(count), c.count);
    }
}

TEST(DnsMessage, RejectsNamesThatLeaveTheDatagramOrLoop) {
    // Puts the bytes after a zeroed header, so each case is read from offset 12.
    auto withTail = [](const Bytes& tail) {
        Bytes m(12 + tail.size(), 0);
        std::copy(tail.begin(), tail.end(), m.begin() + 12);
        return m;
    };
    struct Case {
        const char* what;
        Bytes msg;
    } cases[] = {
        {"pointer to itself", withTail({0xC0, 12})},
        {"two pointers in a ring", withTail({0xC0, 14, 0xC0, 12})},
        {"pointer past the end", withTail({0xC0, 40})},
        {"pointer cut in half", withTail({1, 'a', 0xC0})},
        {"label past the end", withTail({5, 'a', 'b'})},
        {"no zero byte", withTail({1, 'a'})},
        {"reserved label type", withTail({0x41, 'a', 0})},
    };
    // The first byte 0x41 has the top bits 01, which are neither a label length (00) nor a pointer
    // (11).
    for (const Case& c : cases) EXPECT_FALSE(dns::readName(c.msg.data(), c.msg.size(), 12)) << c.what;

    // A chain of pointers is followed up to the bound, not beyond.
    auto chain = [](int pointers) {
        // Pointer i sits at 12 + 2i and leads to the next pointer two bytes on. The last leads to
        // the label "z", so the chain holds exactly the given number of hops.
        Bytes m(12, 0);
        for (int i = 0; i < pointers; ++i) m.insert(m.end(), {0xC0, uint8_t(12 + 2 * (i + 1))});
        m.insert(m.end(), {1, 'z', 0});
        return m;
    };
    const Bytes ok = chain(dns::kMaxPointers), tooMany = chain(dns::kMaxPointers + 1);
    EXPECT_TRUE(dns::readName(ok.data(), ok.size(), 12));
    EXPECT_FALSE(dns::readName(tooMany.data(), tooMany.size(), 12));

    // A name of more than 255 raw bytes (two halves joined by a pointer) is refused.
    Bytes longName(12, 0);
    // Two 63-character labels with their length bytes and the zero byte take 129 bytes.
    const Bytes half = dnstest::wireName(std::string(63, 'a') + "." + std::string(63, 'b'));  // 128 + zero
    longName.insert(longName.end(), half.begin(), half.end());                               // offset 12
    const size_t second = longName.size();
    const Bytes other = dnstest::wireName(std::string(63, 'c') + "." + std::string(63, 'd'));
    // The second name drops its zero byte and ends in a pointer to the first. Read from its own
    // start, its labels total more than 255 bytes; read from 12, only the first half is seen.
    longName.insert(longName.end(), other.begin(), other.end() - 1);
    longName.insert(longName.end(), {0xC0, 12});
    EXPECT_TRUE(dns::readName(longName.data(), longName.size(), 12));
    EXPECT_FALSE(dns::readName(longName.data(), longName.size(), second));
}

TEST(DnsMessage, AcceptsOnlyTheAnswerToItsOwnQuestion) {
    const Bytes q = query("Rec.Example", 0x4242);
    const Bytes good = dnstest::reply(q, {dnstest::a(10, 0, 0, 1)});
    EXPECT_TRUE(dns::answersQuery(good.data(), good.size(), q.data(), q.size()));

    Bytes upper = good;  // servers may change the letter case of the question
    // The loop stops four bytes before the question's end, so type and class stay as they were.
    // Length bytes (3 and 7) are outside a..z and are not touched.
    for (size_t i = 12; i < q.size() - 4; ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = uint8_t(upper[i] - 32);
    EXPECT_TRUE(dns::answersQuery(upper.data(), upper.size(), q.data(), q.size()));

    auto changed = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // Each case changes one byte: the ID's low byte, the flags' high byte (0x01 leaves the
    // response bit clear), the low byte of the question count, the name's first letter, or the low
    // byte of type (28) or class (3).
    struct Case {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"other ID", changed(1, 0x43)},
        {"a query, not a response", changed(2, 0x01)},
        {"no question", changed(5, 0)},
        {"other name", changed(13, 'X')},
        {"other type", changed(q.size() - 3, 28)},
        {"other class", changed(q.size() - 1, 3)},
        {"shorter than the question", Bytes(good.begin(), good.begin() + long(q.size()) - 1)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(dns::answersQuery(c.reply.data(), c.reply.size(), q.data(), q.size())) << c.what;
}

// answerAddress takes the last answer-section A record with exactly four data bytes, or -1 when
// there is none. parseReply starts reading after the copied question, at the query's length, and
// counts records of every type.
TEST(DnsMessage, TakesTheLastUsableAddressOfTheAnswerSection) {
    using dnstest::Rr;
    const Bytes q = query("rec.example");
    const size_t first = q.size();
    const Rr cname = dnstest::rr(5, dnstest::wireName("target.example"));
    const Rr ns = dnstest::rr(2, dnstest::wireName("ns1.example"));
    const Rr txt = dnstest::rr(16, {3, 'a', 'b', 'c'});
    struct Case {
        const char* what;
        Bytes msg;
        int32_t want;
        size_t answers;
    } cases[] = {
        {"CNAME then A", dnstest::reply(q, {cname, dnstest::a(10, 0, 0, 7, dnstest::ptr(first + 12))}),
         addr("10.0.0.7"), 2},
        {"two A records: the second", dnstest::reply(q, {dnstest::a(10, 0, 0, 1), dnstest::a(10, 0, 0, 2)}),
         addr("10.0.0.2"), 2},
        {"only a CNAME", dnstest::reply(q, {cname}), -1, 1},
        {"A with 3 data bytes", dnstest::reply(q, {dnstest::rr(1, {10, 0, 0})}), -1, 1},
        {"a short A after a good one", dnstest::reply(q, {dnstest::a(10, 0, 0, 3), dnstest::rr(1, {10, 0})}),
         addr("10.0.0.3"), 2},
        {"records of other types are stepped over by their length",
         dnstest::reply(q, {txt, dnstest::a(10, 0, 0, 4)}), addr("10.0.0.4"), 2},
        {"authority and additional do not count",
         dnstest::reply(q, {dnstest::a(10, 0, 0, 5)}, {ns}, {dnstest::a(10, 0, 0, 53, dnstest::wireName("ns1.example"))}),
         addr("10.0.0.5"), 1},
        {"A in the authority section only", dnstest::reply(q, {}, {dnstest::a(10, 0, 0, 6)}), -1, 0},
    };
    for (const Case& c : cases) {
        const dns::Reply r = dns::parseReply(c.msg.data(), c.msg.size(), first);
        EXPECT_EQ(dns::answerAddress(r), c.want) << c.what;
        EXPECT_EQ(r.answers.size(), c.answers) << c.what;
    }
}

// Each cut leaves the first A record whole. Parsing keeps it and drops the second record wherever
// the data ends.
TEST(DnsMessage, StopsAtARecordThatDoesNotFit) {
    const Bytes q = query("rec.example");
    const size_t first = q.size();
    const Bytes two = dnstest::reply(q, {dnstest::a(10, 0, 0, 1), dnstest::a(10, 0, 0, 2)});
    // Cut inside the second record's data, inside its fixed part, inside its name.
    for (size_t cut : {size_t(2), size_t(6), size_t(14), size_t(15)}) {
        const Bytes msg(two.begin(), two.end() - long(cut));
        const dns::Reply r = dns::parseReply(msg.data(), msg.size(), first);
        EXPECT_EQ(r.answers.size(), 1u) << cut;
        EXPECT_EQ(dns::answerAddress(r), addr("10.0.0.1")) << cut;
    }
    // A record whose data length runs past the end.
    Bytes overlong = dnstest::reply(q, {dnstest::a(10, 0, 0, 1)});
    // Five bytes from the end is the low byte of the last record's data length. Set to 5 it
    // overruns the datagram, so the only A record is dropped.
    overlong[overlong.size() - 5] = 5;  // data length 5 of 4 bytes there
    EXPECT_EQ(dns::answerAddress(dns::parseReply(overlong.data(), overlong.size(), first)), -1);
    // A looping name ends the parsing; the records before it count.
    const Bytes loop = dnstest::reply(
        q, {dnstest::a(10, 0, 0, 8), dnstest::a(10, 0, 0, 9, dnstest::ptr(uint16_t(first + 16)))});
    const dns::Reply lr = dns::parseReply(loop.data(), loop.size(), first);
    EXPECT_EQ(lr.answers.size(), 1u);
    EXPECT_EQ(dns::answerAddress(lr), addr("10.0.0.8"));
    // A header counting more records than there are bytes.
    Bytes claims = dnstest::reply(q, {dnstest::a(10, 0, 0, 1)});
    // Byte 7 is the low byte of the answer count. 200 are claimed, but parsing stops where the
    // bytes end, after one.
    claims[7] = 200;
    EXPECT_EQ(dns::parseReply(claims.data(), claims.size(), first).answers.size(), 1u);
}

TEST(DnsMessage, ReadsAtMostTwentyRecordsPerSection) {
    const Bytes q = query("rec.example");
    std::vector<dnstest::Rr> many;
    for (int i = 1; i <= 25; ++i) many.push_back(dnstest::a(10, 0, 0, uint8_t(i)));
    const Bytes msg = dnstest::reply(q, many);
    const dns::Reply r = dns::parseReply(msg.data(), msg.size(), q.size());
    // anCount keeps the header's 25 while only 20 records are read, so the last address is the
    // 20th.
    EXPECT_EQ(r.anCount, 25);
    EXPECT_EQ(r.answers.size(), 20u);
    EXPECT_EQ(dns::answerAddress(r), addr("10.0.0.20"));
}

TEST(DnsMessage, DescribesRecords) {
    const Bytes q = query("alias.example");
    const Bytes msg = dnstest::reply(
        q, {dnstest::rr(5, dnstest::wireName("rec.example")), dnstest::a(10, 1, 2, 3, dnstest::wireName("rec.example"))},
        {dnstest::rr(2, dnstest::wireName("ns.example"))});
    const dns::Reply r = dns::parseReply(msg.data(), msg.size(), q.size());
    // Lines follow record order, answers first, then authority. A CNAME prints as an alias name,
    // an A as an IPv4 address and an NS as an authoritative nameserver.
    EXPECT_EQ(dns::describeRecords(r),
              "Name  :  alias.example has alias name : rec.example\n"
              "Name  :  rec.example has IPv4 address :  10.1.2.3\n"
              "Name  :  alias.example has authoritative nameserver : ns.example\n");
    EXPECT_EQ(dns::describeCounts(r),
              "\nThe response contains : \n 1 Questions.\n 2 Answers.\n 1 Authoritative Servers.\n 0 Additional "
              "records.\n\n");
}

TEST(DnsMessage, ChoosesTheServerByDomain) {
    const std::string pad(60, 'a');
    struct Case {
        std::string host;
        bool ddns;
    } cases[] = {
        {"rec.velto.example", true},
        {"REC.Velto.EXAMPLE", true},
        {"velto.example", false},  // the domain itself: no dot before it
        {"rec.other.example", false},
        {"rec.xvelto.example", false},
        {pad + ".velto.example", true},               // within the first 80 characters
        {pad + ".abcdefghij.velto.example", false},  // cut by the 80-character window
    };
    // The host must end in a dot and the domain, compared without letter case. Only the first 80
    // characters are looked at: 60 + 14 = 74 fits, while 60 + 25 = 85 loses its domain.
    for (const Case& c : cases) EXPECT_EQ(dns::isDdnsName(c.host, "velto.example"), c.ddns) << c.host;
    EXPECT_TRUE(dns::isDdnsName("rec.velto.example", "Velto.Example"));
}

TEST(DnsMessage, SurvivesMangledReplies) {
    // Mangled and cut copies of a compressed reply: every read must stay inside
    // the datagram (the sanitizer builds catch one that does not).
    const Bytes q = query("alias.velto.example");
    const Bytes good = dnstest::reply(
        q, {dnstest::rr(5, dnstest::wireName("rec.velto.example")), dnstest::a(10, 1, 2, 3, dnstest::ptr(uint16_t(q.size() + 12)))},
        {dnstest::rr(2, {3, 'n', 's', '1', 0xC0, 12})}, {dnstest::a(10, 0, 0, 53, dnstest::ptr(uint16_t(q.size())))});
    // The fixed seed makes every run mangle the same copies.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20000; ++i) {
        Bytes m = good;
        // Each copy has one to four bytes overwritten at random places and is then cut to between
        // 1 and its full length.
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) m[rng() % m.size()] = uint8_t(rng());
        m.resize(1 + rng() % m.size());
        const dns::Reply r = dns::parseReply(m.data(), m.size(), q.size());
        // The results are thrown away, apart from the record bound. The test checks that reading
        // and describing a damaged datagram returns.
        EXPECT_LE(r.answers.size(), size_t(dns::kMaxRecords));
        (void)dns::answerAddress(r);
        (void)dns::describeRecords(r);
        (void)dns::answersQuery(m.data(), m.size(), q.data(), q.size());
        // Names are also read from every seventh offset, most of them in the middle of labels or
        // records.
        for (size_t pos = 0; pos < m.size(); pos += 7) (void)dns::readName(m.data(), m.size(), pos);
    }
}
