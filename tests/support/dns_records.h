#pragma once
// DNS reply bytes for tests, built field by field. Plain C++: the protocol
// floor's message tests include it as well as the name servers of the
// session tests.
#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

// One resource record.
struct Rr {
    std::vector<uint8_t> name;  // wire form; default: pointer to the question
    uint16_t type = 1, cls = 1;
    uint32_t ttl = 60;
    std::vector<uint8_t> data;
};

inline std::vector<uint8_t> wireName(const std::string& dotted) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t end = dotted.find('.', start);
        if (end == std::string::npos) end = dotted.size();
        out.push_back(uint8_t(end - start));
        out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(end));
        start = end + 1;
    }
    out.push_back(0);
    return out;
}

inline Rr rr(uint16_t type, std::vector<uint8_t> data, std::vector<uint8_t> name = {}) {
    Rr r;
    r.type = type;
    r.data = std::move(data);
    r.name = std::move(name);
    return r;
}

inline Rr a(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, std::vector<uint8_t> name = {}) {
    return rr(1, {b0, b1, b2, b3}, std::move(name));
}

// A compression pointer to offset.
inline std::vector<uint8_t> ptr(uint16_t offset) { return {uint8_t(0xC0 | (offset >> 8)), uint8_t(offset)}; }

inline void setId(std::vector<uint8_t>& msg, uint16_t id) {
    msg[0] = uint8_t(id >> 8);
    msg[1] = uint8_t(id);
}

// The query's header (flags and counts replaced) and question, then the records.
inline std::vector<uint8_t> reply(const std::vector<uint8_t>& query, const std::vector<Rr>& answers,
                                  const std::vector<Rr>& authority = {}, const std::vector<Rr>& additional = {}) {
    const auto put16 = [](std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(uint8_t(x >> 8));
        v.push_back(uint8_t(x));
    };
    std::vector<uint8_t> out(query.begin(), query.end());
    out[2] = 0x81;
    out[3] = 0x80;
    out[6] = uint8_t(answers.size() >> 8);
    out[7] = uint8_t(answers.size());
    out[8] = uint8_t(authority.size() >> 8);
    out[9] = uint8_t(authority.size());
    out[10] = uint8_t(additional.size() >> 8);
    out[11] = uint8_t(additional.size());
    for (const auto* section : {&answers, &authority, &additional}) {
        for (const Rr& r : *section) {
            const std::vector<uint8_t> name = r.name.empty() ? ptr(12) : r.name;
            out.insert(out.end(), name.begin(), name.end());
            put16(out, r.type);
            put16(out, r.cls);
            put16(out, uint16_t(r.ttl >> 16));
            put16(out, uint16_t(r.ttl));
            put16(out, uint16_t(r.data.size()));
            out.insert(out.end(), r.data.begin(), r.data.end());
        }
    }
    return out;
}

}  // namespace dnstest
