#pragma once
// DNS messages (RFC 1035) as plain bytes: building the one A query we send,
// checking that a datagram answers it, and reading its records. No sockets.
// Every read is bounded by the length of the received datagram.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dns {

constexpr int kHeaderSize = 12;
constexpr size_t kMaxHostLength = 255;  // longer host texts are refused
constexpr size_t kMaxLabelLength = 63;
constexpr size_t kMaxNameText = 255;    // raw bytes of one name read from a reply
constexpr int kMaxPointers = 16;        // compression pointers followed in one name
constexpr int kMaxRecords = 20;         // records read per section
constexpr size_t kMaxKeptData = 255;    // A record data bytes kept
constexpr uint16_t kTypeA = 1, kTypeNS = 2, kTypeCNAME = 5, kClassIN = 1;

// Label form of host: per dot-separated label a length byte and its characters,
// then a zero byte. An empty label writes a zero length byte (as it stands).
// Returns the bytes written, or -1 (nothing usable) when host is longer than
// kMaxHostLength, a label is longer than kMaxLabelLength, or cap is too small.
int encodeName(const char* host, uint8_t* dst, size_t cap);

// The query: header with id and only RD set, QDCOUNT 1, the name, QTYPE A,
// QCLASS IN. Returns its length (16 + n) or -1 as encodeName.
int buildQuery(uint16_t id, const char* host, uint8_t* dst, size_t cap);

// A name read from a message: its dotted text and the bytes it occupies at
// the position where it was read (pointer included).
struct Name {
    std::string text;
    size_t count = 0;
};
// Reads the name at pos of msg[0, len). Empty on a read past the end, a
// pointer outside the message, more than kMaxPointers pointers, a reserved
// label type, or a name longer than kMaxNameText.
std::optional<Name> readName(const uint8_t* msg, size_t len, size_t pos);

// True when reply[0, len) is a response to query[0, queryLen): same ID, one
// question, and the same QNAME (letters compared without case), QTYPE and QCLASS.
bool answersQuery(const uint8_t* reply, size_t len, const uint8_t* query, size_t queryLen);

struct Record {
    std::string name;
    uint16_t type = 0, cls = 0;
    uint32_t ttl = 0;
    uint16_t dataLength = 0;
    std::vector<uint8_t> data;  // A records of the answer and additional sections
    std::string dataName;       // name-valued data (NS, CNAME, PTR, ...)
};

struct Reply {
    uint16_t id = 0, flags = 0;
    uint16_t qdCount = 0, anCount = 0, nsCount = 0, arCount = 0;
    std::vector<Record> answers, authority, additional;
};

// The header counts of msg (false when it is shorter than a header).
bool readHeader(const uint8_t* msg, size_t len, Reply& out);
// Header and records, the first record at firstRecord (right after the
// question). Parsing stops at the first record that does not fit inside the
// message; the records read before it are kept.
Reply parseReply(const uint8_t* msg, size_t len, size_t firstRecord);

// Address (network byte order, as inet_addr gives it) of the last A record
// of the answer section with at least 4 data bytes, or -1.
int32_t answerAddress(const Reply& reply);

// Whether host goes to the DDNS name server: the lowercase copy of its
// first 80 characters contains '.' + domain (domain compared lowercase too).
bool isDdnsName(std::string_view host, std::string_view domain);

// The printed lines of the reply: the counts, then one line per record.
std::string describeCounts(const Reply& reply);
std::string describeRecords(const Reply& reply);

}  // namespace dns

// The client's name helpers, in their traditional names (see dns::encodeName
// and dns::readName). dns_read_name: nullopt when the name cannot be read;
// count receives the bytes the name occupies at pos.
int dns_encode_name(uint8_t* dst, size_t cap, const char* host);
std::optional<std::string> dns_read_name(const uint8_t* pos, const uint8_t* msg, size_t msgLen, int* count);
