#pragma once
// The view object of a search window: a live view object that runs its own
// session in playback mode, with the playback controls, the month calendar
// and the playback clock.
//
// Threads: every method runs on the main thread except the thread bodies
// (searchCommProc, searchRecvProc, searchRenderProc), searchTransfer, which
// the receive thread also calls once per session, and searchTransferReplied
// (receive thread). Who writes and reads each field is noted at the field
// (the thread names of live/Main_Dialog.h). One searchTransfer runs at a
// time (m_searchLock, never held through a send); its command and the
// calendar requests go out on channel 0's sender thread in the order asked,
// its control changes are made on the main thread.
#include "live/Main_Dialog.h"
#include "playback/CalendaParent.h"
#include "protocol/playback_speed.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>

class CalendaCtrl;
class QLabel;
class QLineEdit;
class QPushButton;
class TwoFaceButton;

class SearchDialog : public Main_Dialog, public CalendaParent {
public:
    explicit SearchDialog(QWidget* parent = nullptr);
    ~SearchDialog() override;  // dealloc: reset, then the live view's teardown

    void awakeFromNib() override;
    bool setSplitMode(int mode, int start, int page) override;
    void setClose();
    void startTimer() override;
    void searchTimerProc();
    void goBackButtonPressed(QPushButton* sender);
    void connectButtonPressed(QPushButton* sender) override;
    void playButtonPressed(QPushButton* sender);
    void rewButtonPressed(QPushButton* sender);
    void ffButtonPressed(QPushButton* sender);
    void reverseFrameButtonPressed(QPushButton* sender);
    void fowardFrameButtonPressed(QPushButton* sender);
    // One playback command on channel 0: code, begin time (0: none).
    void searchTransfer(int code, int32_t beginTime);
    // A search-transfer reply of channel ch came with this error code
    // (receive thread); a refusal of the command shown is handed to the main thread.
    void searchTransferReplied(int ch, int errorCode);
    void logTimeLine(int32_t day) override;
    void logDate(int32_t month) override;
    void resetSearchControls(bool fromSelectedDay) override;
    void setGoBackEnabled(bool enabled) override;

    void reset() override;
    void startSearchCommThread();
    void stopSearchCommThread();
    void onStatusDisplay(const QString& text);
    void statusDisplay(const QString& text);
    void searchCommProc();
    void startSearchRenderThread();
    void stopSearchRenderThread();
    void searchRenderProc();
    void startSearchRecvThread();
    void stopSearchRecvThread();
    void searchRecvProc();
    // A keep-alive loop that nothing starts (the session's keep-alive thread serves).
    void startSearchSendThread();
    void stopSearchSendThread();
    void searchSendProc();

    int getCurrPlaySpeed() const { return currPlaySpeed.load(std::memory_order_relaxed); }
    void setCurrPlaySpeed(int code) { currPlaySpeed.store(code, std::memory_order_relaxed); }
    bool getCloseSearch() const { return closeSearch.load(std::memory_order_relaxed) != 0; }
    // The face rule: a play button showing its "play" face swaps to the
    // other one; any other face stays.
    void applyFaceRule();
    bool playFaceShown() const;

    // ---- fields, in the protocol's order ----
    platform::ThreadSlot searchCommThread, searchRenderThread, searchRecvThread, searchSendThread;
    CalendaCtrl* m_calenda = nullptr;
    QLineEdit* m_textField_Hour = nullptr;
    QLineEdit* m_textField_Minute = nullptr;
    QLineEdit* m_textField_Second = nullptr;
    QLabel* m_textField_currPlaySpeed = nullptr;
    QPushButton* m_goBackButton = nullptr;
    TwoFaceButton* m_playButton = nullptr;
    QPushButton* m_pauseButton = nullptr;  // in the form; no code uses it
    QPushButton* m_rewButton = nullptr;
    QPushButton* m_ffButton = nullptr;
    QPushButton* m_reverseFrameButton = nullptr;
    QPushButton* m_fowardFrameButton = nullptr;
    std::atomic<char> closeSearch{0};  // main alone (set by setClose, cleared by reset)
    // main (commands, reset), recv (the session's first searchTransfer, under
    // m_searchLock), session (teardown) -> main, recv, srender; atomic:
    // getCurrPlaySpeed(), setCurrPlaySpeed()
    std::atomic<int> currPlaySpeed{0};

    // Title of the play button's face whose image is the one named "play".
    static constexpr const char* kPlayFaceTitle = "Play";
    // The speed field once the recorder refused the command shown.
    static constexpr const char* kRefusedText = "Refused";

private:
    void buildSearchForm();
    // The speed text and the enabled states a command leaves behind.
    void applyTransferControls(uint64_t seq, int code);
    // A command as it was given: its code and begin time, the code in force
    // then, and the page's channels then.
    struct AskedTransfer {
        int code;
        int32_t beginTime;
        int current;
        uint32_t display;
    };
    // Channel 0's sender thread: the record of one command, then its request.
    void sendSearchTransfer(const AskedTransfer& asked, uint64_t seq);
    // The recorder refused command seq: unless a later one was given, nothing plays.
    void onTransferRefused(uint64_t seq, int errorCode);
    void setPlaybackButtonsEnabled(bool on);
    // A speed or frame-step button: the command its rule gives for the current code (-1: none).
    void speedButtonPressed(const char* logLine, int (*next)(int));
    void disablePlaybackControls();

    platform::RecursiveMutex m_searchLock;  // one searchTransfer (or layout change) at a time
    uint64_t m_transferSeq GUARDED_BY(m_searchLock) = 0;  // main, recv: the number of the last command
    uint64_t m_controlsSeq = 0;  // main alone: the command whose controls are shown

    // Commands sent on channel 0 whose reply has not come, oldest first:
    // written by channel 0's sender thread, taken by the receive thread.
    struct AwaitedReply {
        uint64_t session;  // m_sender.session() when it was sent
        uint64_t seq;      // its number (m_transferSeq)
    };
    static constexpr size_t kMaxAwaitedReplies = 64;  // a recorder that never answers
    platform::Mutex m_awaitedLock;
    std::deque<AwaitedReply> m_awaitedReplies GUARDED_BY(m_awaitedLock);
};
