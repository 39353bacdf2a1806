// Reply and event blocks as a recorder sends them (any bytes, any length),
// and command blocks built from any values.
#include "fuzz_input.h"
#include "protocol/blocks.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The body exactly as long as it arrived: a read past it is a report.
    std::vector<uint8_t> body(data, data + size);
    const blocks::ReplyBlock b = blocks::readBlock(body.data(), body.size());
    (void)b.magic();
    (void)b.code();
    (void)b.errorCode();
    (void)b.length();
    (void)blocks::loginOemType(b);
    (void)blocks::eventMotion(b);

    tLOGIN_PARAM login{};
    blocks::applyLogin(b, login);
    for (auto rule : {blocks::KeepAliveRule::ConnectReader, blocks::KeepAliveRule::ReceiveLoop}) {
        tKEEP_ALIVE ka{};
        blocks::applyKeepAlive(b, ka, size ? data[0] & 1 : 0, rule);
    }
    tLOGDATE_PARAM date{};
    blocks::applyLogDate(b, date);
    tLOGINFO_PARAM info{};
    blocks::applyLogInfo(b, info);
    blocks::applyLogInfo(b, info);  // the second reply reuses the time line
    fuzz::check(info.time_line != nullptr);
    blocks::releaseTimeLine(info);
    fuzz::check(info.time_line == nullptr);

    // Command blocks: any code, version, session text and login texts.
    fuzz::Input in(data, size);
    const int code = in.u8();
    const int protVersion = int(int16_t(in.u16()));
    const size_t cap = in.u16() % 300;
    const std::string id = in.text(64), pwd = in.text(64), session = in.text(32);
    blocks::CommandInputs ci;
    ci.id = id.c_str();
    ci.pwd = pwd.c_str();
    std::vector<uint8_t> raw = in.bytes(sizeof ci.live + sizeof ci.ptz + sizeof ci.alarm);
    raw.resize(sizeof ci.live + sizeof ci.ptz + sizeof ci.alarm);
    std::memcpy(&ci.live, raw.data(), sizeof ci.live);
    std::memcpy(&ci.ptz, raw.data() + sizeof ci.live, sizeof ci.ptz);
    std::memcpy(&ci.alarm, raw.data() + sizeof ci.live + sizeof ci.ptz, sizeof ci.alarm);
    ci.month = int32_t(in.u32());
    ci.day = int32_t(in.u32());
    ci.search.begin_time = int32_t(in.u32());
    ci.search2.channel_mask = int32_t(in.u32());
    const int32_t sid = blocks::sessionIdOf(session.c_str());
    std::vector<uint8_t> out(cap);
    const int len = blocks::buildCommand(out.data(), out.size(), code, protVersion, sid, ci);
    fuzz::check(len <= int(cap));
    fuzz::check(len == -1 || len == 0 || len == blocks::commandLength(code, protVersion));
    (void)blocks::versionByte(code, protVersion);
    return 0;
}
