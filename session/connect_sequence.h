#pragma once
// The connect sequence of both sessions, live and playback, from the reset of
// the session state to the end of the teardown: the dynamic-DNS decision,
// channel 0's whole handshake read on the session thread, the further
// channels' connections and OPTIONS, the session's threads, the connected
// controls, the hold until cancel or a session error, and the teardown.
// What differs between the two sessions is data (the Texts table) and a few
// steps of their own (a Session's hooks). Runs on the session thread.
#include <string>

class Main_Dialog;

namespace connectseq {

// The places where the sequence fails; every one ends in the teardown.
enum Failure {
    kWrongDdns,          // status "Wrong DDNS", after 3 s
    kDdnsFailed,         // "DDNS Request Failed", after 3 s
    kConnect0,           // "Connection Failed"
    kOptionsSend,        // "Connection Failed" (every send and read of channel 0 below)
    kOptionsRecv,
    kDescribeSend,
    kDescribeRecv,
    kSetupSend,
    kSetupRecv,
    kLoginSend,
    kLoginRecv,          // the text the reply reader left (a login error, "Unknown Device"), else "Connection Failed"
    kPlaySend,
    kPlayRecv,
    kPlayRecvNoLogin,    // the PLAY read when the channel does not log in
    kConnectFurther,     // "Connection Failed", after 3 s
    kOptionsFurther,     // "Connection Failed"
    kFailureCount
};

struct FailureLog {
    const char* text = nullptr;  // none: no log text
    bool ownLine = false;        // logged where it happens (besides the end line, if that names it)
};

// The session's own texts and switches.
struct Texts {
    const char* startLog = nullptr;           // the thread's first line
    FailureLog failure[kFailureCount];
    // "Wrong DDNS" log: "%s" the address field as typed, or its lowered copy.
    bool ddnsLogsLowered = false;
    bool logsLoginChoice = false;             // "######## Login = TRUE" / "FALSE"
    bool liveVideoOffBeforePlay = false;      // channel 0 stops live video between login and PLAY
    const char* furtherConnectedLog = nullptr;  // "%d": a further channel's OPTIONS went out
    // The 3 s wait after a further channel did not connect goes on when the
    // session is cancelled but already failing (else any cancel ends it).
    bool furtherWaitKeptWhenFailing = false;
    const char* connectedStatus = "";         // the status text once connected
    // The last line: "%s" the failure text (or cancelText after the hold);
    // logged when the teardown begins, or at its end.
    const char* endLine = "";
    bool endLineFirst = false;
    const char* cancelText = "";
    // The recorder gets this long between the end of one session of the view
    // and the connect of its next.
    int restBetweenSessionsMs = 0;
};

// The steps of a session that the other session does not take.
class Session {
public:
    virtual ~Session() = default;
    virtual const Texts& texts() const = 0;
    // After the reset of the session state.
    virtual void prepare(Main_Dialog& d) = 0;
    // The session's threads, once every channel has its connection (n channels).
    virtual void startThreads(Main_Dialog& d, int n) = 0;
    // Once the controls that both windows change alike were handed to the
    // main thread: hand over the window's own (this runs on the session thread).
    virtual void connectedControls(Main_Dialog&) {}
    // Every thread of the session, in the session's order.
    virtual void stopThreads(Main_Dialog& d) = 0;
    // After the sockets are closed, before the session is shown ended.
    virtual void afterTeardown(Main_Dialog&) {}
    // As connectedControls, at the end.
    virtual void endedControls(Main_Dialog&) {}
};

// The whole sequence, then the teardown.
void run(Main_Dialog& d, Session& s);

// The status text of an ended session: its error text, else "Network loss..."
// when the recorder or the network ended it, else "Disconnected" (also when
// the stop ended a reply read, which leaves its session error behind).
std::string endStatus(const Main_Dialog& d, bool stoppedInRead = false);

// Every channel of a live session plays: live video on for each of the n
// channels that has a connection, then keep-alive. The receive mode takes
// this step once per session (rx::ReceiveMode::everyChannelPlays).
void liveVideoOnAndKeepAlive(Main_Dialog& d, int n);

}  // namespace connectseq
