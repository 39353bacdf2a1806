// The PTZ buttons' requests: a press, and its stop, which keeps the time the
// button was held and still goes out when the session ends.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "live/ptz_hold.h"
#include "platform/Time.h"

std::shared_ptr<live::PtzPress> Main_Dialog::queuePtzPress(int ch, int command, int preset) {
    auto press = std::make_shared<live::PtzPress>();
    press->ch = ch;
    press->pressedUs = platform::monoMicros();
    sendInOrder(ch, [this, ch, command, preset, press] {
        if (ptzControl(ch, command, preset) == 0) press->sentUs = platform::monoMicros();
    });
    return press;
}

void Main_Dialog::queuePtzStop(int ch, int preset, const std::shared_ptr<live::PtzPress>& press) {
    const int64_t heldUs = press ? platform::monoMicros() - press->pressedUs : 0;
    m_sender.postFinal(ch, [this, ch, preset, press, heldUs] {
        // Behind its press on the press's channel: the camera moves as long
        // as the button was held, counted from when the press went out. The
        // session's end cuts the wait short.
        if (press && press->ch == ch) {
            const int64_t sent = press->sentUs.load();
            if (sent > 0) m_sender.pauseUntil(ch, sent + heldUs);
        }
        (void)ptzControl(ch, 0, preset);
    });
}

void Main_Dialog::releaseHeldPtzButtons() {
    for (PTZButton* b : {m_ptzLeft, m_ptzUp, m_ptzRight, m_ptzDown, m_ptzLeftUp, m_ptzLeftDown, m_ptzRightUp,
                         m_ptzRightDown, m_ptzFocusIn, m_ptzFocusOut, m_ptzZoomIn, m_ptzZoomOut})
        if (b && b->isHeld()) b->release();
}
