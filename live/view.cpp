// View half of Main_Dialog: set-up, teardown, actions, status clock.
#include "live/Main_Dialog.h"

#include "live/VideoCIView.h"

#include <cstring>

void Main_Dialog::awakeFromNib() {
    std::memset(m_errorString, 0, sizeof m_errorString);
    m_protVersion = -1;
    for (int i = 0; i < kChannels; ++i) {
        outAVpict[i] = {};
        outAVpict[i].data[0] = new uint8_t[size_t(kPictureStride) * kPictureHeight];
        std::memset(outAVpict[i].data[0], 128, size_t(kPictureStride) * kPictureHeight);
        outAVpict[i].linesize[0] = kPictureStride;
        cur_width[i] = kPictureWidth;
        cur_height[i] = kPictureHeight;
        m_imageView[i]->setParentDialog(this);
        m_imageView[i]->init(i, _logo);
    }
    m_dvr_port = 5445;
}

void Main_Dialog::startTimer() {}

void Main_Dialog::reset() {
    stopTcpCommThread();
    for (auto& p : outAVpict) {
        delete[] p.data[0];
        p = {};
    }
}

void Main_Dialog::drawSelStroke(QPainter&) {}
void Main_Dialog::connectButtonPressed(QPushButton*) {}
bool Main_Dialog::setSplitMode(int, int, int) { return true; }
void Main_Dialog::alterEntrySetupButton() {}
void Main_Dialog::sessionConnectedControls() {}
void Main_Dialog::sessionEndedControls(const std::string&) {}
