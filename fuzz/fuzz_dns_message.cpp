// A datagram that claims to answer our query: any bytes. Input: a host name
// (length byte and text), then the reply.
#include "fuzz_input.h"
#include "protocol/dns_message.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::string host = in.text(255);
    const std::vector<uint8_t> msg = in.rest();  // exactly the datagram

    uint8_t query[512];
    const int qlen = dns::buildQuery(0xFFFF, host.c_str(), query, sizeof query);
    fuzz::check(qlen == -1 || (qlen >= 17 && qlen <= int(sizeof query)));
    uint8_t name[300];
    const int nlen = dns_encode_name(name, sizeof name, host.c_str());
    fuzz::check(nlen <= int(sizeof name));
    (void)dns::isDdnsName(host, "ddns.example");

    if (qlen > 0) (void)dns::answersQuery(msg.data(), msg.size(), query, size_t(qlen));
    dns::Reply head;
    (void)dns::readHeader(msg.data(), msg.size(), head);
    const size_t first = qlen > 0 ? size_t(qlen) : 12;
    dns::Reply r = dns::parseReply(msg.data(), msg.size(), first);
    fuzz::check(r.answers.size() <= size_t(dns::kMaxRecords) && r.authority.size() <= size_t(dns::kMaxRecords) &&
                r.additional.size() <= size_t(dns::kMaxRecords));
    for (const auto* sec : {&r.answers, &r.authority, &r.additional})
        for (const dns::Record& rec : *sec) {
            fuzz::check(rec.data.size() <= dns::kMaxKeptData);
            fuzz::check(rec.name.size() <= dns::kMaxNameText && rec.dataName.size() <= dns::kMaxNameText);
        }
    (void)dns::answerAddress(r);
    (void)dns::describeCounts(r);
    (void)dns::describeRecords(r);

    // Names at every position of a short message, as a pointer may lead anywhere.
    for (size_t pos = 0; pos < msg.size() && pos < 64; ++pos) {
        if (auto n = dns::readName(msg.data(), msg.size(), pos)) {
            fuzz::check(n->count >= 1 && n->text.size() <= dns::kMaxNameText);
            fuzz::check(pos + std::min<size_t>(n->count, 2) <= msg.size());
        }
        int count = 0;
        (void)dns_read_name(msg.data() + pos, msg.data(), msg.size(), &count);
    }
    return 0;
}
