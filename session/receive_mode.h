#pragma once
// What a session's mode changes in the one receive loop of every session:
// live viewing (the defaults, all in session/receive_mode.cpp) or playback of
// recordings (its subclass in playback/search_recv_thread.cpp). The hooks
// run on the receive thread.
#include "protocol/blocks.h"
#include "protocol/command_table.h"

#include <cstddef>
#include <cstdint>

class Main_Dialog;

namespace rx {

// A channel in its handshake is given up when its last request has had no
// reply for this long (the bound of a reply of the connect sequence).
constexpr int kHandshakeBoundMs = 15000;

class ReceiveMode {
public:
    virtual ~ReceiveMode() = default;

    // Priority of the receive thread, 0.0-1.0; negative keeps the default.
    virtual double priority() const { return -1.0; }
    // Log lines of the thread's start and end.
    virtual const char* startLog() const { return nullptr; }
    virtual const char* endLog() const { return "End tcpRecvThread!\n"; }
    // A whole video RTCP '$' frame of channel ch: the recorder time of every
    // packet, as it comes.
    virtual void controlPacket(Main_Dialog& d, int ch, const uint8_t* frame, size_t len);
    // Status text and log line of a refused login (negative error code).
    virtual const char* loginRefusedStatus(int errorCode) const;
    virtual const char* loginRefusedLog(int errorCode) const;
    // The log line when the DESCRIBE after an OPTIONS reply cannot be sent.
    virtual const char* describeFailedLog() const { return "Failed tcpSend - DESCRIBE\n"; }
    // "%d": the user rights of an accepted login, or none.
    virtual const char* userRightsLog() const { return nullptr; }

    // Reply blocks of playback and the calendar: the record applied by the
    // shared applier, the mode's log line, then the mode's hook.
    void searchTransferReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b);
    void logDateReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b);
    void logInfoReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b);
    struct RecordingLogs {
        const char* searchTransfer;  // "%d %d": channel number, error code
        const char* logDate;
        const char* logInfo;
    };
    virtual const RecordingLogs& recordingLogs() const;
    // A reply to a playback command on channel ch came, with its error code.
    virtual void searchTransferReplied(Main_Dialog&, int /*ch*/, int /*errorCode*/) {}
    // The record of a log-date or log-info reply of channel ch was applied.
    virtual void logDateApplied(Main_Dialog&, int /*ch*/) {}
    virtual void logInfoApplied(Main_Dialog&, int /*ch*/) {}

    // A reply that is only logged (live transfer, PTZ, alarm output, audio):
    // the row's log line.
    virtual void otherReply(Main_Dialog& d, int ch, const blocks::CommandRow& row, const blocks::ReplyBlock& b);

    // A PLAY reply on channel ch of a session of n channels: once every
    // channel has logged in (or was given up before), every channel plays.
    void playReply(Main_Dialog& d, int ch, int n);
    virtual void playReplyLog(Main_Dialog&, int /*ch*/) {}
    // Once per session, for the n channels: the step the mode takes when all
    // of them play (live: live video on for all, and keep-alive).
    void everyChannelPlays(Main_Dialog& d, int n);
    virtual void allPlaying(Main_Dialog& d, int n);

    // The loop has ended: the live render thread goes with it.
    virtual void ended(Main_Dialog& d);
    // The loop ended by itself (not cancelled, no session error): the
    // session ends too, with the text left for it or "Connection Failed".
    void endedByItself(Main_Dialog& d);
};

// The live mode.
ReceiveMode& liveReceiveMode();

// The body of a receive thread: every channel round-robin until cancelled,
// a negative session error, or an end of the mode's own.
void receiveLoop(Main_Dialog& d, ReceiveMode& mode);

}  // namespace rx
