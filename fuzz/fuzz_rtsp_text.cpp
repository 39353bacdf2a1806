// Header fields of recorder replies read from any text, and request texts
// built from any address, control name and session text into any room.
#include "fuzz_input.h"
#include "protocol/rtsp_text.h"

#include <cstring>

namespace {

// A builder's result must be -1 or below cap; a length means buf[len] ends the text with no
// earlier NUL, and -1 means every byte of the room is zero; with cap 1, only 0 or -1 passes.
void checkText(const char* buf, size_t cap, int len) {
    fuzz::check(len == -1 || (len >= 0 && size_t(len) < cap));
    if (len >= 0) fuzz::check(buf[len] == 0 && std::strlen(buf) == size_t(len));
    if (len == -1)
        for (size_t i = 0; i < cap; ++i) fuzz::check(buf[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // u8() % 280 gives 0-279, so rooms run from 1 to 280 bytes, many too small for any request.
    const size_t cap = 1 + in.u8() % 280;
    const uint32_t cseq = in.u32();
    // The word is taken as signed, so negative and oversized ports reach the builders.
    const int port = int(int32_t(in.u32()));
    const std::string addr = in.text(255), control = in.text(255), session0 = in.text(255);
    const std::vector<uint8_t> reply = in.rest();
    const char* text = reinterpret_cast<const char*>(reply.data());

    // A reply's header, not NUL-terminated: every read stays inside it.
    (void)rtsp::contentLength(text, reply.size());
    (void)rtsp::find(text, reply.size(), "GET_PARAMETER");
    // Filled with 'x' so that a true result that left no terminator anywhere in the room fails the
    // memchr check.
    std::vector<char> out(cap, 'x');
    if (rtsp::sessionValue(text, reply.size(), out.data(), out.size())) {
        fuzz::check(std::memchr(out.data(), 0, out.size()) != nullptr);
    }
    // The version reader takes a terminated text.
    std::string terminated(reply.begin(), reply.end());
    const char* match = nullptr;
    (void)rtsp::protVersionOf(terminated.c_str(), &match);
    // A match, when given, must point inside the terminated copy, before its NUL.
    fuzz::check(!match || (match >= terminated.c_str() && match < terminated.c_str() + terminated.size()));

    // Requests: the builders bound what they write by cap.
    rtsp::UrlParams u;
    u.addr = addr.c_str();
    u.port = port;
    // From cseq: islive -1 to 2, ch -1 to 17, bLogin bit 0, device bit 1; cseq 5 gives islive 0,
    // ch 4, bLogin 1, device 0.
    u.islive = int(cseq % 4) - 1;
    u.ch = int(cseq % 19) - 1;
    u.bLogin = int(cseq & 1);
    u.device = int((cseq >> 1) & 1);
    // One room serves every builder, so a builder answering -1 must zero all cap bytes, including
    // text an earlier builder left there.
    std::vector<char> buf(cap);
    checkText(buf.data(), cap, rtsp::buildOptions(buf.data(), cap, addr.c_str(), cseq));
    checkText(buf.data(), cap, rtsp::buildDescribe(buf.data(), cap, u, cseq));
    checkText(buf.data(), cap, rtsp::buildSetup(buf.data(), cap, addr.c_str(), port, control.c_str(), cseq));
    checkText(buf.data(), cap, rtsp::buildPlay(buf.data(), cap, u, cseq, session0.c_str()));
    checkText(buf.data(), cap, rtsp::buildTeardown(buf.data(), cap, addr.c_str(), port, control.c_str(), cseq));
    (void)rtsp::transportFor(control.c_str());

    std::vector<uint8_t> gp(cap);
    // The top byte of cseq modulo 64: codes 0-63.
    const int code = int(cseq >> 24) % 64;
    // A 85-byte reply gives blockLen 5, the reply's first five bytes as the block.
    const int blockLen = int(reply.size() % 80);
    const int n = rtsp::buildGetParameter(gp.data(), cap, u, cseq, code, session0.c_str(),
                                          reply.size() >= size_t(blockLen) ? reply.data() : nullptr,
                                          reply.size() >= size_t(blockLen) ? blockLen : 0);
    // Only the upper bound is checked: the request may hold binary bytes, so no terminator is
    // asked for.
    fuzz::check(n <= int(cap));
    return 0;
}
