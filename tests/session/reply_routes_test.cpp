// Where each reply block goes: the reply of every command row of the table,
// in the receive loop and in the connect sequence's reader, to its own lines
// and record and no other.
#include "live/Main_Dialog.h"
#include "protocol/command_table.h"
#include "protocol/wire.h"
#include "session/receive_mode.h"
#include "session/reply_blocks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A reply block of 36 bytes whose bytes 17-35 hold their own offsets: each
// record it lands in takes values that no record holds before.
std::vector<uint8_t> replyBlock(int code, int errorCode) {
    std::vector<uint8_t> b(36, 0);
    b[0] = 'Y', b[1] = 'B', b[2] = 'X', b[3] = 'C';
    wire::wr32le(&b[4], uint32_t(b.size()));
    b[8] = uint8_t(code);
    b[16] = uint8_t(int8_t(errorCode));
    for (size_t i = 17; i < b.size(); ++i) b[i] = uint8_t(i);
    return b;
}

// The records of channel 1 that a block may change, as bits.
constexpr unsigned None = 0, Login = 1, KeepAlive = 2, LogDate = 4, LogInfo = 8;

struct Outcome {
    reply::BlockOutcome outcome;
    unsigned records;                // the bits of the records it changed
    std::vector<std::string> lines;  // without the connect reader's "<<p>>" line
};

// One block of code on channel 1 (numbered 6) of a fresh view, through one reader.
Outcome route(int code, int errorCode, const reply::BlockRules& rules) {
    Main_Dialog d;
    d.m_ch[1] = 6;  // the channel's number, not its index, is logged
    d.m_loginAwaited[1] = true;
    const std::vector<uint8_t> b = replyBlock(code, errorCode);
    testsupport::LogCapture log;
    Outcome o{reply::applyBlock(d, 1, b.data(), b.size(), rules, rx::liveReceiveMode()), None, log.lines()};
    if (rules.bodyLog && !o.lines.empty()) o.lines.erase(o.lines.begin());
    o.records = (d.m_loginParam[1].device_type ? Login : 0) | (d.m_keepalive[1].live_time ? KeepAlive : 0) |
                (d.m_logdateParam[1].day_mask ? LogDate : 0) | (d.m_loginfoParam[1].dls_begin ? LogInfo : 0);
    return o;
}

void expectLines(const std::vector<std::string>& got, const std::vector<const char*>& want) {
    ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "" : got.front());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NE(got[i].find(want[i]), std::string::npos) << got[i];
}

}  // namespace

// Each row's reply is looked up by its reply code in the cases below: a row
// whose reply has no case fails here, and so does a case whose row is gone.
TEST(ReplyRoutes, EachReplyCodeGetsItsCommandsLineAndNoOther) {
    using O = reply::BlockOutcome;
    struct Case {
        int replyCode, errorCode;
        O outcome;
        unsigned records;
        std::vector<const char*> receiveLoop;    // the receive loop's lines, in order
        std::vector<const char*> connectReader;  // the connect sequence reader's
    };
    const Case cases[] = {
        {REPLY_LOGIN, -3, O::LoginRefused, None,
         {"[1] REPLY_LOGIN", "Connect failed... error_code:-3", "Password is incorrect..."},
         {"[1] REPLY_LOGIN", "Connect failed... error_code : -3"}},
        {REPLY_KEEPALIVE, 0, O::Applied, KeepAlive, {}, {}},
        {REPLY_LIVETRANSFER, -1, O::Applied, None, {"REPLY_LIVETRANSFER m_ch = 6 error_code = -1 "},
         {"RELPY_RTSP_LIVETRANSFER ch = 6 error_code = -1"}},
        {MSG_RTSP_SEARCHTRANSFER, 1, O::Applied, None, {"MSG_RTSP_SEARCHTRANSFER m_ch = 6 error_code = 1 "},
         {"MSG_RTSP_SEARCHTRANSFER m_ch = 6 error_code = 1 "}},
        {MSG_RTSP_STORLOGDATE, 0, O::Applied, LogDate, {"MSG_RTSP_STORLOGDATE m_ch = 6 error_code = 0 "},
         {"MSG_RTSP_STORLOGDATE m_ch = 6 error_code = 0 "}},
        {MSG_RTSP_STORLOGINFO, 0, O::Applied, LogInfo, {"MSG_RTSP_STORLOGINFO m_ch = 6 error_code = 0 "},
         {"MSG_RTSP_STORLOGINFO m_ch = 6 error_code = 0 "}},
        {MSG_RTSP_PTZCONTROL, 3, O::Applied, None, {"MSG_RTSP_PTZCONTROL m_ch = 6 error_code = 3 "},
         {"MSG_RTSP_PTZCONTROL m_ch = 6 error_code = 3 "}},
        {REPLY_ALARMOUT, 0, O::Applied, None, {"REPLY_ALARMOUT "}, {"REPLY_ALARMOUT "}},
        {REPLY_AUDIOTRANSFER, 2, O::Applied, None, {"REPLY_AUDIOTRANSFER m_ch = 6 error_code = 2 "},
         {"REPLY_AUDIOTRANSFER m_ch = 6 error_code = 2 "}},
    };
    for (const blocks::CommandRow& row : blocks::commandRows()) {
        if (!row.replyCode) continue;
        SCOPED_TRACE(row.replyName);
        const Case* c = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const Case& k) { return k.replyCode == row.replyCode; });
        if (c == std::end(cases)) {
            ADD_FAILURE() << row.replyName << " has a row but no case here";
            continue;
        }
        for (const auto& [rules, lines] : {std::pair{&reply::kReceiveLoopRules, &c->receiveLoop},
                                           std::pair{&reply::kConnectSequenceRules, &c->connectReader}}) {
            SCOPED_TRACE(rules == &reply::kReceiveLoopRules ? "receive loop" : "connect reader");
            const Outcome o = route(row.replyCode, c->errorCode, *rules);
            EXPECT_EQ(o.outcome, c->outcome);
            EXPECT_EQ(o.records, c->records);
            expectLines(o.lines, *lines);
        }
    }
    for (const Case& c : cases)
        EXPECT_NE(blocks::replyRow(c.replyCode), nullptr) << "code " << c.replyCode << " has a case but no row";

    // Command codes and codes of no command are no replies: dropped without a word.
    std::vector<int> noReply = {0, 99};
    for (const blocks::CommandRow& row : blocks::commandRows()) noReply.push_back(row.code);
    for (int code : noReply) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        for (const reply::BlockRules* rules : {&reply::kReceiveLoopRules, &reply::kConnectSequenceRules}) {
            const Outcome o = route(code, 0, *rules);
            EXPECT_EQ(o.outcome, O::Applied);
            EXPECT_EQ(o.records, None);
            expectLines(o.lines, {});
        }
    }
}
