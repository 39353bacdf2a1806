// Writes the seed corpus of the fuzz targets from real traffic of the
// recorder simulator (replies, blocks, the interleaved stream), from the
// shared H.264 packet table, and from a few name-server and registry
// messages built field by field. Run once:
//   fuzz_corpus_gen fuzz/corpus
#include "protocol/dns_message.h"
#include "tools/recorder-sim/RecorderSim.h"
#include "support/h264_packet_cases.h"
#include "support/sim_client.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_root;

void save(const std::string& target, const std::string& name, const Bytes& b) {
    fs::create_directories(g_root / target);
    std::ofstream f(g_root / target / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes lenText(const std::string& s) { return cat({Bytes{uint8_t(s.size())}, text(s)}); }
Bytes whole(const simtest::Reply& r) { return cat({text(r.header), r.body}); }

// Request states in the order of the targets' selector byte.
enum Sel : uint8_t { kNone = 0, kOptions = 1, kDescribe = 2, kSetup = 3, kGetParameter = 4, kTeardown = 5, kPlay = 6 };

std::string request(const std::string& method, const std::string& url, int cseq) {
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nUser-Agent: YBX client for Mac by Corvel team\r\nSession: 5150\r\n\r\n";
}

// One channel's handshake and stream, every reply kept.
struct Traffic {
    std::vector<std::pair<std::string, Bytes>> replies;  // name, whole reply
    std::vector<std::pair<std::string, Bytes>> bodies;   // name, block body
    std::vector<Bytes> headers;
    Bytes stream;
};

Traffic capture(bool faults) {
    sim::Config cfg;
    cfg.channels = 1;
    cfg.width = 160;
    cfg.height = 112;
    cfg.fps = 10;
    cfg.gop = 5;
    cfg.sourceFrames = 10;
    cfg.maxPacket = 500;  // slices go as FU-A
    cfg.sendAudio = true;
    cfg.sdpAudio = true;
    cfg.controls = {"trackID=video", "trackID=audio"};
    cfg.motionEvents = true;
    cfg.motionIntervalMs = 100;
    cfg.rtcpIntervalMs = 100;
    sim::RecorderSim s(cfg);
    const int port = s.start();
    Traffic t;
    if (port <= 0) return t;
    simtest::Client c(port);
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/Live/Channel=0";
    int cseq = 256;
    auto ask = [&](const std::string& name, const std::string& req, bool block) {
        c.send(req);
        simtest::Reply r = c.readReply(3000);
        if (!r.ok) return;
        t.replies.emplace_back(name, whole(r));
        t.headers.push_back(text(r.header));
        if (block && !r.body.empty()) t.bodies.emplace_back(name, r.body);
    };
    ask("options", request("OPTIONS", "rtsp://127.0.0.1", ++cseq), false);
    ask("describe", request("DESCRIBE", base, ++cseq), false);
    ask("setup", request("SETUP", base + "/trackID=video", ++cseq), false);
    ask("login", simtest::getParameter(0, ++cseq, 16, 56, {'r', 'u', 'v', 'o', 'k'}), true);
    ask("keepalive", simtest::getParameter(0, ++cseq, 19, 16, {}), true);
    ask("logdate", simtest::getParameter(0, ++cseq, 33, 20, {}), true);
    ask("loginfo", simtest::getParameter(0, ++cseq, 35, 20, {}), true);
    ask("ptz", simtest::getParameter(0, ++cseq, 37, 20, {3, 1}), true);
    ask("play", request("PLAY", base, ++cseq), false);
    if (faults) {
        sim::RecorderSim::Faults f;
        f.strayBytes = true;
        f.dropEveryNthPacket = 7;
        s.setFaults(f);
    }
    ask("live", simtest::getParameter(0, ++cseq, 22, 20, {1}), true);
    // The stream, with a keep-alive reply in the middle of it.
    c.fill(c.buffer().size() + 12000, 3000);
    c.send(simtest::getParameter(0, ++cseq, 19, 16, {}));
    c.fill(c.buffer().size() + 20000, 3000);
    t.stream = c.buffer();
    return t;
}

// Video RTP packets of the stream, in order.
std::vector<Bytes> videoPackets(const Bytes& stream) {
    std::vector<Bytes> out;
    size_t p = 0;
    while (p + 4 <= stream.size()) {
        if (stream[p] != '$' || stream[p + 1] > 3) {
            ++p;
            continue;
        }
        size_t len = simtest::be16(&stream[p + 2]);
        if (p + 4 + len > stream.size()) break;
        if (stream[p + 1] == 0 && len >= 13) out.emplace_back(stream.begin() + long(p + 4), stream.begin() + long(p + 4 + len));
        p += 4 + len;
    }
    return out;
}

// The packets of each frame (up to the marker), in the depacketizer's form.
std::vector<Bytes> framesAsPackets(const std::vector<Bytes>& pkts, uint8_t flags) {
    std::vector<Bytes> frames;
    Bytes cur{flags};
    for (const Bytes& p : pkts) {
        cur.push_back(uint8_t(p.size() >> 8));
        cur.push_back(uint8_t(p.size()));
        cur.insert(cur.end(), p.begin(), p.end());
        const int nal = p.size() > 12 ? p[12] & 0x1F : 0;
        if ((p[1] & 0x80) && nal != 6 && nal != 7 && nal != 8) {
            frames.push_back(cur);
            cur = Bytes{flags};
        }
    }
    return frames;
}

Bytes be16(uint16_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return cat({be16(uint16_t(v >> 16)), be16(uint16_t(v))}); }

// Each case of the packet table as one gathered frame for the depacketizer
// (flag byte: the SPS flag before it), and as an interleaved stream for the
// unit scan: a key frame first where the case needs an SPS seen, then the
// case's packets with their marker bits and sequence gaps.
void packetTableSeeds() {
    const h264cases::Case& key = h264cases::caseNamed("SingleNalIdrAfterParameterSets");
    for (const h264cases::Case& c : h264cases::cases()) {
        Bytes frame{uint8_t(c.spsBefore)};
        for (const Bytes& p : h264cases::rtpPackets(c, 100, 9000)) frame = cat({frame, be16(uint16_t(p.size())), p});
        save("depacketizer", std::string("case_") + c.name, frame);

        std::vector<Bytes> pkts;
        if (c.spsBefore) pkts = h264cases::rtpPackets(key, 100, 0);
        for (const Bytes& p : h264cases::rtpPackets(c, uint16_t(100 + pkts.size()), 9000)) pkts.push_back(p);
        Bytes stream{0x12};  // replies read as blocks, reads of 3924 bytes
        for (const Bytes& p : pkts) stream = cat({stream, Bytes{'$', 0}, be16(uint16_t(p.size())), p});
        save("unit_scan", std::string("case_") + c.name, stream);
    }
}

// A name-server reply to our query for host.
Bytes dnsReply(const std::string& host, uint16_t flags, const std::vector<Bytes>& answers,
               const std::vector<Bytes>& authority = {}, const std::vector<Bytes>& additional = {}) {
    uint8_t q[512];
    int n = dns::buildQuery(0xFFFF, host.c_str(), q, sizeof q);
    Bytes m(q, q + n);
    m[2] = uint8_t(flags >> 8);
    m[3] = uint8_t(flags);
    m[6] = 0, m[7] = uint8_t(answers.size());
    m[8] = 0, m[9] = uint8_t(authority.size());
    m[10] = 0, m[11] = uint8_t(additional.size());
    for (const auto* sec : {&answers, &authority, &additional})
        for (const Bytes& r : *sec) m.insert(m.end(), r.begin(), r.end());
    return m;
}
Bytes rr(const Bytes& name, uint16_t type, const Bytes& data) {
    return cat({name, be16(type), be16(1), be32(300), be16(uint16_t(data.size())), data});
}
Bytes wireName(const std::string& dotted) {
    uint8_t b[300];
    int n = dns_encode_name(b, sizeof b, dotted.c_str());
    return Bytes(b, b + n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    const Traffic plain = capture(false);
    const Traffic faulty = capture(true);
    if (plain.replies.size() < 9 || plain.stream.size() < 8000 || faulty.stream.size() < 8000) {
        std::fprintf(stderr, "the simulator's traffic was not captured\n");
        return 1;
    }

    // recvRTSP: each reply in the state that awaits it, and the stream's start.
    for (const auto& [name, bytes] : plain.replies) {
        Sel sel = name == "options" ? kOptions : name == "describe" ? kDescribe : name == "setup" ? kSetup
                : name == "play" ? kPlay : kGetParameter;
        save("recv_rtsp", name, cat({Bytes{sel}, bytes}));
        save("reply_handling", name, cat({Bytes{uint8_t(sel | (1 << 5))}, bytes}));
    }
    save("recv_rtsp", "stream_first", cat({Bytes{kGetParameter}, Bytes(plain.stream.begin(), plain.stream.begin() + 3000)}));
    // A recorder that closes inside an interleaved frame's header.
    save("recv_rtsp", "closed_in_frame_header", Bytes{kGetParameter, '$', 1});
    // Reply handling: the whole handshake in a row, and the stream with its blocks.
    {
        Bytes all{uint8_t(kOptions | (1 << 5))};
        for (const auto& r : plain.replies) all.insert(all.end(), r.second.begin(), r.second.end());
        save("reply_handling", "handshake", all);
        save("reply_handling", "stream", cat({Bytes{kGetParameter}, Bytes(plain.stream.begin(), plain.stream.begin() + 12000)}));
    }

    // Header fields and request texts.
    for (size_t i = 0; i < plain.headers.size(); ++i)
        save("rtsp_text", "reply" + std::to_string(i),
             cat({Bytes{255}, be32(257 + uint32_t(i)), be32(5445), lenText("127.0.0.1"), lenText("trackID=video"),
                  lenText("5150;timeout=60"), plain.headers[i]}));

    // Reply and event blocks.
    for (const auto& [name, body] : plain.bodies) save("blocks", name, body);
    {
        const Bytes& st = plain.stream;
        const std::string s(st.begin(), st.end());
        size_t ev = s.find("YBXV");
        if (ev != std::string::npos && ev + 140 <= st.size()) save("blocks", "event", Bytes(st.begin() + long(ev), st.begin() + long(ev + 140)));
    }

    // The stream as the receive loop reads it: header-only, SDP and block reading, various read sizes.
    save("unit_scan", "stream_plain", cat({Bytes{0x12}, Bytes(plain.stream.begin(), plain.stream.begin() + 16000)}));
    save("unit_scan", "stream_faults", cat({Bytes{0x4E}, Bytes(faulty.stream.begin(), faulty.stream.begin() + 16000)}));
    {
        Bytes replies{0x01};
        for (const auto& r : plain.replies) replies.insert(replies.end(), r.second.begin(), r.second.end());
        save("unit_scan", "replies", replies);
    }

    packetTableSeeds();
    // Depacketizer: a key frame (with and without an SPS seen before) and a later frame.
    {
        std::vector<Bytes> fr = framesAsPackets(videoPackets(plain.stream), 1);
        size_t saved = 0;
        for (size_t i = 0; i < fr.size() && saved < 3; ++i) {
            if (fr[i].size() > 12000) continue;
            save("depacketizer", "frame" + std::to_string(saved++), fr[i]);
        }
        if (!fr.empty()) {
            Bytes noSps = fr[0];
            noSps[0] = 0;
            save("depacketizer", "frame_no_sps", noSps);
        }
    }

    // Frame queue: appends of the stream's frame sizes, takes in between.
    {
        std::vector<Bytes> fr = framesAsPackets(videoPackets(plain.stream), 1);
        Bytes ops{1};
        for (size_t i = 0; i < fr.size() && i < 12; ++i) {
            uint32_t len = uint32_t(fr[i].size());
            ops.push_back(0x11);  // append, length from the next three bytes
            ops.push_back(uint8_t(len >> 12));
            ops.push_back(uint8_t((len >> 8) & 0x0F));
            ops.push_back(uint8_t(len));
            Bytes head{0, 0, 0, 1, uint8_t(i == 0 ? 0x67 : 0x41), 0x42, 0, 0x1e};
            ops.insert(ops.end(), head.begin(), head.end());
            if (i % 3 == 2) ops.push_back(0x00);  // take
        }
        for (int i = 0; i < 6; ++i) ops.push_back(0x00);
        save("frame_queue", "stream_sizes", ops);
    }

    // Decoder: a key frame and the frames after it, small, and a key frame of another size.
    {
        Bytes in;
        auto add = [&](const Bytes& f) {
            in.push_back(uint8_t(f.size() >> 8));
            in.push_back(uint8_t(f.size()));
            in.insert(in.end(), f.begin(), f.end());
        };
        for (const auto& f : sim::encodePattern(1, 176, 120, 10, 3, 10)) add(f);
        save("picture_pipeline", "small_gop", in);
        in.clear();
        add(sim::encodePattern(2, 352, 240, 10, 1, 10).at(0));
        add(sim::encodePattern(3, 176, 120, 10, 1, 10).at(0));
        save("picture_pipeline", "size_change", in);
    }

    // Name-server replies to our query.
    {
        const Bytes ptr{0xC0, 0x0C};
        const std::string host = "cam1.ddns.example";
        save("dns_message", "a", cat({lenText(host), dnsReply(host, 0x8180, {rr(ptr, 1, {192, 0, 2, 7})})}));
        save("dns_message", "cname_a",
             cat({lenText(host), dnsReply(host, 0x8180,
                                          {rr(ptr, 5, wireName("rec.example")), rr(wireName("rec.example"), 1, {192, 0, 2, 8})})}));
        save("dns_message", "nxdomain", cat({lenText(host), dnsReply(host, 0x8183, {})}));
        save("dns_message", "authority",
             cat({lenText(host), dnsReply(host, 0x8580, {rr(ptr, 1, {192, 0, 2, 9})}, {rr(wireName("ddns.example"), 2, wireName("ns1.ddns.example"))},
                                          {rr(wireName("ns1.ddns.example"), 1, {192, 0, 2, 53})})}));
    }

    // Registry pages.
    save("ddns_reply", "found",
         text("HTTP/1.1 302 Found\r\nLocation: http://rec7.example:8080/\r\nServer: registry\r\n\r\n"
              "<html><a HREF=\"http://rec7.example:8080/\">here</a></html>"));
    save("ddns_reply", "found_no_port",
         text("HTTP/1.1 302 Found\r\nServer: registry\r\nLocation: http://rec7.example/\r\n\r\n<a HREF=\"http://rec7.example/\">"));
    save("ddns_reply", "error", text("HTTP/1.1 302 Found\r\nLocation: http://registry.example/?DVR_Error=1\r\nServer: registry\r\n\r\n"));
    std::printf("corpus written to %s\n", argv[1]);
    return 0;
}
