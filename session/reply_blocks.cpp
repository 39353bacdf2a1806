// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/reply_blocks.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/command_table.h"
#include "protocol/login_errors.h"
#include "protocol/outside_text.h"
#include "session/receive_mode.h"
#include "session/settings.h"

#include <atomic>
#include <cstring>

namespace reply {

// The connect sequence's reader reads every body as a reply block and requires an accepted login
// to carry the own device code. It also logs each body, and it logs a live-transfer reply with its
// own line instead of passing it to the mode's otherReply.
const BlockRules kConnectSequenceRules{
    /*readsMagic*/ false,
    /*checksOwnDevice*/ true,
    "[%d] REPLY_LOGIN",
    "Connect failed... error_code : %d",
    /*logsRefusalText*/ false,
    "[ch:%d]connect_success: %u",
    blocks::KeepAliveRule::ConnectReader,
    "######### RELPY_RTSP_LIVETRANSFER ch = %d error_code = %d\n",
    /*bodyLog*/ true,
};

// In the receive loop, the body's magic decides whether it is an event, an other block or a reply.
// There is no own-device check. A refusal takes its log line and status from the mode, and
// live-transfer replies go to the mode's otherReply.
const BlockRules kReceiveLoopRules{
    /*readsMagic*/ true,
    /*checksOwnDevice*/ false,
    "[%d] REPLY_LOGIN",
    "Connect failed... error_code:%d",
    /*logsRefusalText*/ true,
    nullptr,
    blocks::KeepAliveRule::ReceiveLoop,
    nullptr,
    /*bodyLog*/ false,
};

namespace {

// At most kErrorStringSize-1 bytes are copied and the last byte is always set to zero, so a long
// text is cut short instead of running past m_errorString.
void setErrorString(Main_Dialog& d, const char* text) {
    std::strncpy(d.m_errorString, text, kErrorStringSize - 1);
    d.m_errorString[kErrorStringSize - 1] = 0;
}

BlockOutcome login(Main_Dialog& d, int ch, const blocks::ReplyBlock& b, const BlockRules& rules,
                   rx::ReceiveMode& mode) {
    // A recorder that answers a login twice, or unasked, must not count a
    // channel twice nor restart its handshake.
    if (!d.m_loginAwaited[ch].exchange(false)) {
        platform::log("[ ch:%d ] login reply not asked for, dropped\n", ch);
        return BlockOutcome::LoginNotAwaited;
    }
    platform::log(rules.loginLog, ch);
    const int err = b.errorCode();
    if (err < 0) {
        platform::log(rules.refusedLog, err);
        if (rules.logsRefusalText) platform::log("%s", mode.loginRefusedLog(err));
        // The receive loop's rules take the status text from the mode, and the connect sequence's
        // rules take it from the login error table.
        setErrorString(d, rules.logsRefusalText ? mode.loginRefusedStatus(err) : login_errors::statusText(err));
        return BlockOutcome::LoginRefused;
    }
    if (rules.checksOwnDevice && blocks::loginOemType(b) != settings::ownDeviceCode) {
        d.m_last_errno = -7;
        setErrorString(d, "Unknown Device");
        platform::log("============== connect success, but unknown ...");
        return BlockOutcome::ForeignDevice;
    }
    // Channel 0's record is read by the keep-alive thread on every turn.
    tLOGIN_PARAM rec = d.m_loginParam[ch];
    // The block is applied to a copy, and only these five fields are written back, each as a
    // relaxed atomic store. A reader on another thread therefore never sees half of a field.
    blocks::applyLogin(b, rec);
    std::atomic_ref<uint8_t>(d.m_loginParam[ch].device_type).store(rec.device_type, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(d.m_loginParam[ch].oem_type).store(rec.oem_type, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(d.m_loginParam[ch].max_channel).store(rec.max_channel, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(d.m_loginParam[ch].user_rights).store(rec.user_rights, std::memory_order_relaxed);
    std::atomic_ref<uint16_t>(d.m_loginParam[ch].web_port).store(rec.web_port, std::memory_order_relaxed);
    platform::log("[%d]device type : %d\n", ch, int(rec.device_type));
    platform::log("[%d]oem type : %d\n", ch, int(rec.oem_type));
    if (const char* rights = mode.userRightsLog()) platform::log(rights, int(rec.user_rights));
    // m_loginCounted lets each channel add to m_connect_success only once per session. The receive
    // loop compares that count plus m_givenUp with n: with n=4, three logins and one channel given
    // up, 3+1 equals 4 and every channel plays.
    if (!d.m_loginCounted[ch].exchange(true)) {
        const uint32_t n = d.m_connect_success.fetch_add(1) + 1;
        if (rules.countLog) platform::log(rules.countLog, ch, n);
    }
    return BlockOutcome::LoginAccepted;
}

}  // namespace

BlockOutcome applyBlock(Main_Dialog& d, int ch, const uint8_t* body, size_t len, const BlockRules& rules,
                        rx::ReceiveMode& mode) {
    const blocks::ReplyBlock b = blocks::readBlock(body, len);
    if (rules.bodyLog) {
        // The body as text up to its first zero byte, as "%s" prints it.
        const char* text = reinterpret_cast<const char*>(body);
        // strnlen stops at len, so a body with no zero byte is printed up to its end and no
        // further.
        platform::log("<<p>> %s", outsidetext::escaped(std::string_view(text, strnlen(text, len))).c_str());
    }
    if (rules.readsMagic) {
        // An event block stores its motion bits for channel ch and returns before any reply code
        // is looked up.
        switch (b.magic()) {
        case blocks::Magic::Event: {
            const uint16_t motion = blocks::eventMotion(b);
            platform::log("motion : 0x%04x\n", unsigned(motion));
            std::atomic_ref<uint16_t>(d.m_pe[ch].motion).store(motion, std::memory_order_relaxed);
            return BlockOutcome::Applied;
        }
        case blocks::Magic::Other: return BlockOutcome::Applied;
        case blocks::Magic::Reply: break;
        }
    }
    const blocks::CommandRow* row = blocks::replyRow(b.code());
    if (!row) return BlockOutcome::Applied;  // no command of ours has this reply code
    using R = blocks::ReplyRoute;
    switch (row->reply) {
    case R::None: break;
    case R::Login: return login(d, ch, b, rules, mode);
    case R::KeepAlive: blocks::applyKeepAlive(b, d.m_keepalive[ch], d.m_device[ch], rules.keepAlive); break;
    case R::SearchTransfer: mode.searchTransferReply(d, ch, b); break;
    case R::LogDate: mode.logDateReply(d, ch, b); break;
    case R::LogInfo: mode.logInfoReply(d, ch, b); break;
    // With a line of its own, the log shows the channel number m_ch[ch] rather than the index.
    // Without one, the mode's otherReply logs the reply like a Logged one.
    case R::LiveTransfer:
        if (rules.liveTransferLog) {
            platform::log(rules.liveTransferLog, d.m_ch[ch], b.errorCode());
            break;
        }
        mode.otherReply(d, ch, *row, b);
        break;
    case R::Logged: mode.otherReply(d, ch, *row, b); break;
    }
    // Every route except Login ends here as Applied, so only a login reply can make handleReply
    // end the thread or send PLAY.
    return BlockOutcome::Applied;
}

}  // namespace reply
