/*
 * Builds the single DNS A query for a host, checks that a received datagram answers it, and parses
 * the reply's records into a Reply without reading past the datagram. buildQuery writes the
 * question through encodeName. parseReply uses readName, which follows compression pointers, for
 * each record's owner name and for name-valued data. answerAddress and the two describe functions
 * read an already parsed Reply. The two free functions at the end wrap encodeName and readName
 * behind pointer-based signatures.
 */
#include "protocol/dns_message.h"

#include "protocol/outside_text.h"
#include "protocol/wire.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace dns {

namespace {

// Only ASCII letters are folded, so every other byte compares as it is, whatever the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Callers check that d holds at least 4 bytes.
std::string dotted(const std::vector<uint8_t>& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
    return buf;
}

}  // namespace

int encodeName(const char* host, uint8_t* dst, size_t cap) {
    if (!host || !dst) return -1;
    const size_t hostLen = std::strlen(host);
    if (hostLen > kMaxHostLength) return -1;
    // Every label adds one length byte, the end one zero byte: hostLen + 2 at most.
    if (cap < hostLen + 2) return -1;
    size_t out = 0;
    size_t start = 0;
    for (;;) {
        // At least one label is always written, so an empty host gives the two bytes 0 0, and "a."
        // gives 1 'a' 0 0.
        size_t end = start;
        while (end < hostLen && host[end] != '.') ++end;
        const size_t label = end - start;
        if (label > kMaxLabelLength) return -1;
        dst[out++] = uint8_t(label);
        std::memcpy(dst + out, host + start, label);
        out += label;
        if (end >= hostLen) break;
        start = end + 1;
    }
    dst[out++] = 0;
    return int(out);
}

int buildQuery(uint16_t id, const char* host, uint8_t* dst, size_t cap) {
    // The 4 bytes after the name are kept back for QTYPE and QCLASS, so encodeName is given the
    // capacity minus the header and those 4 bytes.
    if (cap < size_t(kHeaderSize) + 4) return -1;
    const int n = encodeName(host, dst + kHeaderSize, cap - kHeaderSize - 4);
    if (n < 0) return -1;
    wire::wr16be(dst + 0, id);
    wire::wr16be(dst + 2, 0x0100);  // recursion desired
    wire::wr16be(dst + 4, 1);
    wire::wr16be(dst + 6, 0);
    wire::wr16be(dst + 8, 0);
    wire::wr16be(dst + 10, 0);
    wire::wr16be(dst + kHeaderSize + n, kTypeA);
    wire::wr16be(dst + kHeaderSize + n + 2, kClassIN);
    // For example, "a.bc" gives 12 + 6 + 4 = 22 bytes.
    return kHeaderSize + n + 4;
}

std::optional<Name> readName(const uint8_t* msg, size_t len, size_t pos) {
    Name name;
    size_t p = pos;
    // raw counts label bytes across every jump, so a name pieced together through pointers is
    // still bounded by kMaxNameText.
    size_t raw = 0;
    int pointers = 0;
    bool jumped = false;
    for (;;) {
        if (p >= len) return std::nullopt;
        const uint8_t b = msg[p];
        if (b == 0) {
            // count covers only bytes at the starting position: after a jump, the 2 pointer bytes
            // end the name in place, so the target's labels and its zero byte are not added.
            if (!jumped) name.count += 1;
            break;
        }
        if ((b & 0xC0) == 0xC0) {
            if (p + 1 >= len) return std::nullopt;
            // The offset is 14 bits counted from the message start. For example, C0 0C points to
            // byte 12, the first byte after the header.
            const size_t target = (size_t(b & 0x3F) << 8) | msg[p + 1];
            // The pointer limit stops loops, such as a pointer aimed at itself.
            if (target >= len || ++pointers > kMaxPointers) return std::nullopt;
            if (!jumped) name.count += 2;
            jumped = true;
            p = target;
            continue;
        }
        if (b & 0xC0) return std::nullopt;  // reserved label types
        const size_t label = b;
        if (p + 1 + label > len) return std::nullopt;
        raw += 1 + label;
        if (raw > kMaxNameText) return std::nullopt;
        if (!name.text.empty()) name.text += '.';
        name.text.append(reinterpret_cast<const char*>(msg + p + 1), label);
        if (!jumped) name.count += 1 + label;
        p += 1 + label;
    }
    return name;
}

bool answersQuery(const uint8_t* reply, size_t len, const uint8_t* query, size_t queryLen) {
    // The query must hold the header, at least one name byte and QTYPE/QCLASS. len >= queryLen
    // keeps the byte-wise compare inside the reply.
    if (queryLen < size_t(kHeaderSize) + 5 || len < queryLen) return false;
    if (wire::rd16be(reply) != wire::rd16be(query)) return false;
    if (!(wire::rd16be(reply + 2) & 0x8000)) return false;  // not a response
    if (wire::rd16be(reply + 4) != 1) return false;
    // The reply's question is compared byte for byte at the same offsets as the query's, from the
    // header end up to QTYPE.
    const size_t nameEnd = queryLen - 4;
    for (size_t i = kHeaderSize; i < nameEnd; ++i)
        if (lowerAscii(char(reply[i])) != lowerAscii(char(query[i]))) return false;
    return std::memcmp(reply + nameEnd, query + nameEnd, 4) == 0;
}

bool readHeader(const uint8_t* msg, size_t len, Reply& out) {
    if (len < size_t(kHeaderSize)) return false;
    out.id = wire::rd16be(msg);
    out.flags = wire::rd16be(msg + 2);
    out.qdCount = wire::rd16be(msg + 4);
    out.anCount = wire::rd16be(msg + 6);
    out.nsCount = wire::rd16be(msg + 8);
    out.arCount = wire::rd16be(msg + 10);
    return true;
}

Reply parseReply(const uint8_t* msg, size_t len, size_t firstRecord) {
    Reply r;
    if (!readHeader(msg, len, r)) return r;
    size_t p = firstRecord;
    struct Section {
        std::vector<Record>* out;
        int count;
        bool keepA;
    } sections[] = {{&r.answers, r.anCount, true}, {&r.authority, r.nsCount, false}, {&r.additional, r.arCount, true}};
    for (const Section& s : sections) {
        const int count = s.count < kMaxRecords ? s.count : kMaxRecords;
        for (int i = 0; i < count; ++i) {
            auto name = readName(msg, len, p);
            if (!name) return r;
            // q steps past the owner name as it sits at p, counting 2 bytes when the name is a
            // pointer.
            size_t q = p + name->count;
            // Type, class, TTL and data length take 10 bytes.
            if (q + 10 > len) return r;
            Record rec;
            rec.name = std::move(name->text);
            rec.type = wire::rd16be(msg + q);
            rec.cls = wire::rd16be(msg + q + 2);
            rec.ttl = wire::rd32be(msg + q + 4);
            rec.dataLength = wire::rd16be(msg + q + 8);
            q += 10;
            if (q + rec.dataLength > len) return r;
            if (rec.type == kTypeA && s.keepA) {
                // At most kMaxKeptData bytes of A data are copied, even when more are declared.
                const size_t keep = rec.dataLength < kMaxKeptData ? rec.dataLength : kMaxKeptData;
                rec.data.assign(msg + q, msg + q + keep);
            } else if (rec.type == kTypeNS || rec.type == kTypeCNAME || rec.type == 12 /* PTR */) {
                auto data = readName(msg, len, q);
                if (!data) return r;
                rec.dataName = std::move(data->text);
            }
            // Step over the data by its declared length, whatever its type.
            p = q + rec.dataLength;
            s.out->push_back(std::move(rec));
        }
    }
    return r;
}

// A later A record replaces an earlier one. htonl turns the big-endian value back into network
// byte order, the form inet_addr gives.
int32_t answerAddress(const Reply& reply) {
    int32_t result = -1;
    for (const Record& rec : reply.answers) {
        if (rec.type != kTypeA || rec.data.size() < 4) continue;
        result = int32_t(htonl(wire::rd32be(rec.data.data())));
    }
    return result;
}

bool isDdnsName(std::string_view host, std::string_view domain) {
    // For example, "Cam.Example.NET" with domain "example.net" matches ".example.net". The match
    // may sit anywhere in the first 80 characters, not only at the end.
    std::string lower(host.substr(0, 80));
    for (char& c : lower) c = lowerAscii(c);
    std::string needle = ".";
    for (char c : domain) needle += lowerAscii(c);
    return lower.find(needle) != std::string::npos;
}

std::string describeCounts(const Reply& reply) {
    // These are the header's counts, not the numbers of records actually parsed.
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\nThe response contains : \n %d Questions.\n %d Answers.\n %d Authoritative Servers."
                  "\n %d Additional records.\n\n",
                  reply.qdCount, reply.anCount, reply.nsCount, reply.arCount);
    return buf;
}

std::string describeRecords(const Reply& reply) {
    std::string out;
    // A name's labels may hold any byte the server put there.
    auto line = [&out](const Record& rec, bool authority) {
        out += "Name  :  " + outsidetext::escaped(rec.name) + " ";
        if (rec.type == kTypeA && rec.data.size() >= 4)
            out += "has IPv4 address :  " + dotted(rec.data);
        else if (rec.type == kTypeCNAME)
            out += "has alias name : " + outsidetext::escaped(rec.dataName);
        else if (rec.type == kTypeNS && authority)
            out += "has authoritative nameserver : " + outsidetext::escaped(rec.dataName);
        out += "\n";
    };
    for (const Record& rec : reply.answers) line(rec, false);
    for (const Record& rec : reply.authority) line(rec, true);
    for (const Record& rec : reply.additional) line(rec, false);
    return out;
}

}  // namespace dns

int dns_encode_name(uint8_t* dst, size_t cap, const char* host) { return dns::encodeName(host, dst, cap); }

// pos must lie inside msg; it is turned into an offset for readName.
std::optional<std::string> dns_read_name(const uint8_t* pos, const uint8_t* msg, size_t msgLen, int* count) {
    if (!pos || !msg || pos < msg || size_t(pos - msg) >= msgLen) return std::nullopt;
    auto name = dns::readName(msg, msgLen, size_t(pos - msg));
    if (!name) return std::nullopt;
    if (count) *count = int(name->count);
    return std::move(name->text);
}
