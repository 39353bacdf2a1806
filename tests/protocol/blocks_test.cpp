// Command blocks byte for byte, the reply-block reader and the login error table.
#include "protocol/blocks.h"
#include "protocol/command_table.h"
#include "protocol/login_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes build(int code, int ver, int32_t session, const blocks::CommandInputs& in = {}) {
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    int n = blocks::buildCommand(out, sizeof out, code, ver, session, in);
    if (n < 0) return {0xFF};
    return Bytes(out, out + n);
}

// The 16 header bytes every block begins with.
Bytes header(int len, int code, int ver, int32_t session) {
    return {'Y', 'B', 'X', 'C', uint8_t(len), uint8_t(len >> 8), 0, 0, uint8_t(code), 1, uint8_t(ver), 0,
            uint8_t(session), uint8_t(session >> 8), uint8_t(session >> 16), uint8_t(uint32_t(session) >> 24)};
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The id and password fields of a login block (bytes 16-55), NUL-padded.
Bytes loginFields(const std::string& id, const std::string& pwd) {
    Bytes b(40, 0);
    std::memcpy(b.data(), id.data(), id.size());
    std::memcpy(b.data() + 20, pwd.data(), pwd.size());
    return b;
}

// Every row of the command table laid out byte for byte, each looked up by
// its code in the cases below: a row without a case fails here, and so does
// a case whose row is gone.
TEST(Blocks, EveryCommandRowLaidOut) {
    // Each record holds values of its own, so a row that reads another's shows.
    blocks::CommandInputs in;
    in.id = "id-1";
    in.pwd = "pw-2";
    in.live.video = 1;
    in.live.audio = 2;
    in.search = {0x11223344, 0x55667788, 3, 4, 5, 6, {99, 99}};
    in.search2 = {0x01020304, 0x05060708, 7, 1, 1, 9, int32_t(0x8000FFFF)};
    in.month = 1704067200;
    in.day = -2;
    in.ptz = {-5, 1, {0, 0}};
    in.backupBegin = 10;
    in.backupEnd = 20;
    in.backupConnectionId = 0x0A0B0C0D;
    in.backupCmd = 0x1234;
    in.alarm = {3, 1, {7, 8}};
    const int32_t S = 5150;
    struct Case {
        int code;
        Bytes payload;  // bytes 16 on at protocol version 8
        std::optional<Bytes> payload7 = {};  // at version 7, where it differs
    };
    const Case cases[] = {
        {ASK_LOGIN, loginFields("id-1", "pw-2")},
        {ASK_KEEPALIVE, {}},
        {ASK_LIVETRANSFER, {1, 0, 0, 0}},
        // Version 7: the old 28-byte block from m_searchParam, tv not sent.
        {ASK_SEARCHTRANSFER, {4, 3, 2, 1, 8, 7, 6, 5, 7, 1, 1, 9, 0xFF, 0xFF, 0x00, 0x80, 0, 0, 0, 0},
         Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 3, 4, 5, 6}},
        {ASK_LOGDATE, {0x80, 0x00, 0x92, 0x65}},
        {ASK_LOGTIMELINE, {0xFE, 0xFF, 0xFF, 0xFF}},
        {ASK_PTZCONTROL, {0xFB, 1, 0, 0}},
        {ASK_BACKUP, {10, 0, 0, 0, 20, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0, 0, 0}},
        {ASK_ALARMOUT, {3, 1, 7, 8}},
        {ASK_AUDIOTRANSFER, {2, 0, 0, 0}},
    };
    for (const blocks::CommandRow& row : blocks::commandRows()) {
        SCOPED_TRACE(row.name);
        const Case* c =
            std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.code == row.code; });
        if (c == std::end(cases)) {
            ADD_FAILURE() << row.name << " has a row but no case here";
            continue;
        }
        for (int ver : {8, 7}) {
            SCOPED_TRACE(ver);
            const Bytes& payload = ver == 7 && c->payload7 ? *c->payload7 : c->payload;
            const int len = 16 + int(payload.size());
            EXPECT_EQ(build(row.code, ver, S, in), cat(header(len, row.code, ver, S), payload));
            EXPECT_EQ(blocks::commandLength(row.code, ver), len);
        }
    }
    for (const Case& c : cases)
        EXPECT_NE(blocks::commandRow(c.code), nullptr) << "code " << c.code << " has a case but no row";
    // No block: the reply codes, and codes of no command.
    std::vector<int> noBlock = {0, -3, 99};
    for (const blocks::CommandRow& row : blocks::commandRows())
        if (row.replyCode) noBlock.push_back(row.replyCode);
    for (int code : noBlock) {
        SCOPED_TRACE(code);
        EXPECT_EQ(build(code, 8, S, in), Bytes{});
        EXPECT_EQ(blocks::commandLength(code, 8), 0);
    }
}

TEST(Blocks, VersionByteOverridesForOldRecorders) {
    struct Case {
        int ver;
        int keepAlive, search, login, searchLen;
    } cases[] = {
        {4, 2, 1, 4, 28}, {5, 5, 5, 5, 28}, {8, 8, 8, 8, 36},
        {-1, 2, 1, 255, 28},  // before any OPTIONS reply
        {0x10C, 12, 12, 12, 36},  // the low byte travels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ver);
        EXPECT_EQ(build(ASK_KEEPALIVE, c.ver, 1).at(10), c.keepAlive);
        Bytes s = build(ASK_SEARCHTRANSFER, c.ver, 1);
        EXPECT_EQ(s.at(10), c.search);
        EXPECT_EQ(int(s.size()), c.searchLen);
        EXPECT_EQ(build(ASK_LOGIN, c.ver, 1).at(10), c.login);
    }
}

TEST(Blocks, LoginFieldsAreCutAtTwentyBytes) {
    blocks::CommandInputs in;
    in.id = "abcdefghijklmnopqrst";  // exactly 20: no terminator
    in.pwd = "pw3";
    Bytes b = build(ASK_LOGIN, 8, 1, in);
    ASSERT_EQ(b.size(), 56u);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 36), "abcdefghijklmnopqrst");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 39), "pw3");
    for (int i = 39; i < 56; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
    in.id = "a-user-name-longer-than-twenty";
    in.pwd = "";
    b = build(ASK_LOGIN, 8, 1, in);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 36), "a-user-name-longer-t");
    for (int i = 36; i < 56; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
    // UTF-8 travels as bytes.
    in.id = "\xc3\xa4";
    b = build(ASK_LOGIN, 8, 1, in);
    EXPECT_EQ(b[16], 0xC3);
    EXPECT_EQ(b[17], 0xA4);
    EXPECT_EQ(b[18], 0);
}

TEST(Blocks, SessionIdAndBounds) {
    EXPECT_EQ(blocks::sessionIdOf("5150;timeout=60"), 5150);
    EXPECT_EQ(blocks::sessionIdOf("abc"), 0);
    EXPECT_EQ(blocks::sessionIdOf(""), 0);
    EXPECT_EQ(blocks::sessionIdOf(nullptr), 0);
    uint8_t small[20];
    EXPECT_EQ(blocks::buildCommand(small, sizeof small, ASK_LOGIN, 8, 0, {}), -1);
    EXPECT_EQ(blocks::buildCommand(small, sizeof small, ASK_LIVETRANSFER, 8, 0, {}), 20);
}

// A reply block as a recorder sends it.
Bytes reply(int code, int len, int8_t err, const std::vector<std::pair<size_t, uint8_t>>& bytes = {}) {
    Bytes b(size_t(len), 0);
    std::memcpy(b.data(), "YBXC", 4);
    wire::wr32le(b.data() + 4, uint32_t(len));
    b[8] = uint8_t(code);
    if (b.size() > 16) b[16] = uint8_t(err);
    for (auto [i, v] : bytes)
        if (i < b.size()) b[i] = v;
    return b;
}

TEST(Blocks, ReaderHeaderFieldsAndMagic) {
    Bytes r = reply(REPLY_LOGIN, 24, -3);
    auto b = blocks::readBlock(r.data(), r.size());
    EXPECT_EQ(b.magic(), blocks::Magic::Reply);
    EXPECT_EQ(b.code(), REPLY_LOGIN);
    EXPECT_EQ(b.errorCode(), -3);
    EXPECT_EQ(b.length(), 24);
    r[3] = 'V';
    EXPECT_EQ(blocks::readBlock(r.data(), r.size()).magic(), blocks::Magic::Event);
    r[0] = 'y';
    EXPECT_EQ(blocks::readBlock(r.data(), r.size()).magic(), blocks::Magic::Other);
    // A body too short for the fields reads zeros past its end.
    EXPECT_EQ(blocks::readBlock(r.data(), 3).magic(), blocks::Magic::Other);
    auto shortB = blocks::readBlock(r.data(), 10);
    EXPECT_EQ(shortB.errorCode(), 0);
    EXPECT_EQ(shortB.at(1000000), 0);
    EXPECT_EQ(blocks::readBlock(nullptr, 0).code(), 0);
}

TEST(Blocks, LoginReplyFields) {
    Bytes r = reply(REPLY_LOGIN, 24, 0, {{17, 200}, {18, 0x5A}, {19, 4}, {20, 1}, {21, 0xAA}, {22, 0x90}, {23, 0x1F}});
    tLOGIN_PARAM p{};
    p.max_sensor = 9;
    blocks::applyLogin(blocks::readBlock(r.data(), r.size()), p);
    EXPECT_EQ(p.device_type, 200);
    EXPECT_EQ(p.oem_type, 0x5A);
    EXPECT_EQ(p.max_channel, 4);
    EXPECT_EQ(p.user_rights, 1);
    EXPECT_EQ(p.web_port, 8080);
    EXPECT_EQ(p.max_relay, 0);  // byte 21 is not read
    EXPECT_EQ(p.max_sensor, 9);
    EXPECT_EQ(blocks::loginOemType(blocks::readBlock(r.data(), r.size())), 0x5A);
    // A 20-byte body: max_channel and the rest read as 0.
    tLOGIN_PARAM q{};
    blocks::applyLogin(blocks::readBlock(r.data(), 19), q);
    EXPECT_EQ(q.oem_type, 0x5A);
    EXPECT_EQ(q.max_channel, 0);
    EXPECT_EQ(q.web_port, 0);
}

TEST(Blocks, KeepAliveReplyByLength) {
    std::vector<std::pair<size_t, uint8_t>> f = {{20, 0x10}, {21, 0x20}, {24, 1}, {25, 2}, {26, 3}, {27, 4},
                                                 {28, 5}, {29, 6}, {30, 0}, {31, 8}, {32, 0x44}, {35, 0x11}};
    const tKEEP_ALIVE before{-1, 9, 9, 9, 9, 9, 9, 9, 9, 777};
    using R = blocks::KeepAliveRule;
    {
        Bytes r = reply(REPLY_KEEPALIVE, 36, 0, f);
        tKEEP_ALIVE k = before;
        blocks::applyKeepAlive(blocks::readBlock(r.data(), r.size()), k, 1, R::ConnectReader);
        EXPECT_EQ(k.live_time, 0x2010);
        EXPECT_EQ(k.video, 1);
        EXPECT_EQ(k.motion, 4);
        EXPECT_EQ(k.reserved2, 8);
        EXPECT_EQ(k.hdd_space, 0x11000044);
    }
    {
        Bytes r = reply(REPLY_KEEPALIVE, 32, 0, f);
        tKEEP_ALIVE k = before;
        blocks::applyKeepAlive(blocks::readBlock(r.data(), r.size()), k, 1, R::ConnectReader);
        EXPECT_EQ(k.live_time, 0x2010);
        EXPECT_EQ(k.alarm, 6);
        EXPECT_EQ(k.hdd_space, 777);  // kept
    }
    for (int len : {16, 33, 40}) {
        Bytes r = reply(REPLY_KEEPALIVE, len, 0, f);
        tKEEP_ALIVE k = before;
        blocks::applyKeepAlive(blocks::readBlock(r.data(), r.size()), k, 1, R::ConnectReader);
        EXPECT_EQ(std::memcmp(&k, &before, sizeof k), 0) << len;
    }
    // The length field rules, not the bytes that arrived: a cut 36-byte block reads zeros.
    {
        Bytes r = reply(REPLY_KEEPALIVE, 36, 0, f);
        tKEEP_ALIVE k = before;
        blocks::applyKeepAlive(blocks::readBlock(r.data(), 30), k, 1, R::ConnectReader);
        EXPECT_EQ(k.record, 0);
        EXPECT_EQ(k.hdd_space, 0);
    }
    // Sensor and motion cleared while recording, by each reader's rule.
    struct Case {
        uint8_t record;
        int device;
        R rule;
        bool cleared;
    } cases[] = {
        {1, 0, R::ConnectReader, true},  {1, 0, R::ReceiveLoop, false}, {1, 1, R::ReceiveLoop, true},
        {5, 0, R::ConnectReader, false}, {5, 1, R::ConnectReader, true}, {5, 1, R::ReceiveLoop, true},
        {2, 1, R::ConnectReader, false}, {2, 1, R::ReceiveLoop, false},
    };
    for (const Case& c : cases) {
        auto g = f;
        g.push_back({30, c.record});
        Bytes r = reply(REPLY_KEEPALIVE, 36, 0, g);
        tKEEP_ALIVE k{};
        blocks::applyKeepAlive(blocks::readBlock(r.data(), r.size()), k, c.device, c.rule);
        EXPECT_EQ(k.sensor == 0 && k.motion == 0, c.cleared) << int(c.record) << " " << c.device;
    }
}

TEST(Blocks, LogDateLogInfoAndEvent) {
    Bytes d = reply(MSG_RTSP_STORLOGDATE, 24, 0, {{20, 0x01}, {21, 0x80}, {23, 0x80}});
    tLOGDATE_PARAM ld{123, 0};
    blocks::applyLogDate(blocks::readBlock(d.data(), d.size()), ld);
    EXPECT_EQ(ld.month, 123);
    EXPECT_EQ(ld.day_mask, int32_t(0x80008001u));

    Bytes info = reply(MSG_RTSP_STORLOGINFO, 778, 0, {{20, 1}, {24, 2}, {28, 0xAB}, {777, 0xCD}});
    info.push_back(0xEF);  // past the time line: never copied
    tLOGINFO_PARAM li{};
    li.day = 86400;
    blocks::applyLogInfo(blocks::readBlock(info.data(), info.size()), li);
    ASSERT_NE(li.time_line, nullptr);
    EXPECT_EQ(li.day, 86400);
    EXPECT_EQ(li.dls_begin, 1);
    EXPECT_EQ(li.dls_end, 2);
    EXPECT_EQ(li.time_line[0], 0xAB);
    EXPECT_EQ(li.time_line[749], 0xCD);
    uint8_t* kept = li.time_line;
    // A short body: the buffer is reused, the missing bytes read as 0.
    blocks::applyLogInfo(blocks::readBlock(info.data(), 30), li);
    EXPECT_EQ(li.time_line, kept);
    EXPECT_EQ(li.time_line[0], 0xAB);
    EXPECT_EQ(li.time_line[1], 0);
    EXPECT_EQ(li.time_line[749], 0);
    blocks::releaseTimeLine(li);
    EXPECT_EQ(li.time_line, nullptr);

    Bytes ev(140, 0);
    std::memcpy(ev.data(), "YBXV", 4);
    ev[136] = 0x05;
    EXPECT_EQ(blocks::eventMotion(blocks::readBlock(ev.data(), ev.size())), 0x0005);
    ev[137] = 0x80;
    EXPECT_EQ(blocks::eventMotion(blocks::readBlock(ev.data(), ev.size())), 0x8005);
    EXPECT_EQ(blocks::eventMotion(blocks::readBlock(ev.data(), 137)), 0x0005);
}

// Every reader applies a calendar reply as it came: the fields past a short
// body's end read 0 (no field keeps an earlier reply's value), and nothing
// past the body is read (each body sits in a heap block of exactly its size).
TEST(Blocks, CalendarRepliesShorterThanTheirRecordReadZerosPastTheirEnd) {
    Bytes full(900);
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(i + 1);  // no byte is 0
    struct Case {
        size_t len;
        uint32_t mask;      // log date: bytes 20-23; log info: dls_begin
        uint32_t dlsEnd;    // bytes 24-27
        size_t lineBytes;   // time-line bytes carried (from byte 28)
    } cases[] = {
        {0, 0, 0, 0},
        {16, 0, 0, 0},  // the header alone
        {22, 0x00001615, 0, 0},
        {24, 0x18171615, 0, 0},
        {26, 0x18171615, 0x00001A19, 0},
        {28, 0x18171615, 0x1C1B1A19, 0},
        {100, 0x18171615, 0x1C1B1A19, 72},
        {778, 0x18171615, 0x1C1B1A19, 750},
        {900, 0x18171615, 0x1C1B1A19, 750},  // longer than the record: the rest is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::unique_ptr<uint8_t[]> body(new uint8_t[c.len ? c.len : 1]);
        std::memcpy(body.get(), full.data(), c.len);
        const auto b = blocks::readBlock(body.get(), c.len);

        tLOGDATE_PARAM date{5, -1};
        blocks::applyLogDate(b, date);
        EXPECT_EQ(uint32_t(date.day_mask), c.mask);
        EXPECT_EQ(date.month, 5);  // the asked month is not part of the reply

        // An earlier whole reply leaves nothing of its own behind.
        tLOGINFO_PARAM info{};
        info.day = 86400;
        blocks::applyLogInfo(blocks::readBlock(full.data(), 778), info);
        blocks::applyLogInfo(b, info);
        EXPECT_EQ(uint32_t(info.dls_begin), c.mask);
        EXPECT_EQ(uint32_t(info.dls_end), c.dlsEnd);
        EXPECT_EQ(info.day, 86400);
        ASSERT_NE(info.time_line, nullptr);
        for (size_t k = 0; k < size_t(kTimeLineSize); ++k)
            ASSERT_EQ(info.time_line[k], k < c.lineBytes ? uint8_t(29 + k) : 0) << "time line byte " << k;
        blocks::releaseTimeLine(info);
    }
}

TEST(LoginErrors, TableTexts) {
    struct Case {
        int code;
        const char* status;
        const char* log;
    } cases[] = {
        {-1, "Invalid device", "Invalid device or wrong channel..."},
        {-2, "Invalid ID", "ID is incorrect..."},
        {-3, "Invalid Password", "Password is incorrect..."},
        {-4, "Max connection", "Max client connection..."},
        {-5, "Local user access", "Local priority user access..."},
        {-6, "Another user access", "Remote priority user access..."},
        {-7, "Client access off", "Client access off..."},
        {-8, "Unsupported DVR", "Unsupported DVR..."},
        {-128, "Unsupported DVR", "Unsupported DVR..."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(login_errors::statusText(c.code), c.status) << c.code;
        EXPECT_STREQ(login_errors::logText(c.code), c.log) << c.code;
    }
}

}  // namespace
