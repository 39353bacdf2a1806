#pragma once
// One view object for the targets that run the session's own methods: made
// once (it needs an application object, on the offscreen platform), with
// channel connections that are socket pairs whose far ends we drain, so that
// requests sent from the reply handling go out as they would to a recorder.
#include "live/Main_Dialog.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

struct Dialog {
    Main_Dialog* d = nullptr;
    int farEnd[kChannels];

    Dialog() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        d = new Main_Dialog;
        for (int ch = 0; ch < kChannels; ++ch) {
            int sv[2] = {-1, -1};
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
            fcntl(sv[0], F_SETFL, O_NONBLOCK);
            fcntl(sv[1], F_SETFL, O_NONBLOCK);
            d->m_socks[ch] = sv[0];
            farEnd[ch] = sv[1];
        }
    }
    // What the requests of the last input wrote is thrown away.
    void drain() {
        char b[65536];
        for (int fd : farEnd)
            while (::recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) {
            }
    }
    // The session state a reply may touch, back to a session's start.
    void resetSession(int command) {
        drain();
        Main_Dialog& m = *d;
        m.m_last_errno = 0;
        m.m_errorString[0] = 0;
        m.m_protVersion = -1;
        for (int ch = 0; ch < kChannels; ++ch) {
            m.m_ch[ch] = ch;
            m.m_last_command[ch] = command;
            m.m_rtp_protocol[ch] = 1;
            m.m_device[ch] = 1;
            m.m_bLogin[ch] = 1;
            m.setLiveMode(ch, 1);
            m.setOffersGetParameter(ch, false);
            std::memset(m.m_session[ch], 0, kTextSize);
            std::memset(&m.m_sdp[ch], 0, sizeof m.m_sdp[ch]);
            m.m_loginParam[ch] = tLOGIN_PARAM{};
            m.m_keepalive[ch] = tKEEP_ALIVE{};
        }
    }
    // Fields that must stay terminated and in range whatever arrived.
    void checkFields() const {
        const Main_Dialog& m = *d;
        if (!std::memchr(m.m_errorString, 0, kErrorStringSize)) std::abort();
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!std::memchr(m.m_session[ch], 0, kTextSize)) std::abort();
            const SESSION_DESCRIPTION_PROTOCOL& s = m.m_sdp[ch];
            if (s.field_count < 0 || s.field_count > kSdpControls || s.cur_field < 0 || s.cur_field > kSdpControls + 1)
                std::abort();
            for (const auto& c : s.control)
                if (!std::memchr(c, 0, kTextSize)) std::abort();
        }
    }
};

inline Dialog& dialog() {
    static Dialog* one = new Dialog;
    return *one;
}

// Request states a reply can meet (m_last_command).
inline int commandOf(uint8_t b) {
    static const int kStates[] = {0, RTSP_OPTIONS, RTSP_DESCRIBE, RTSP_SETUP, RTSP_GET_PARAMETER, RTSP_TEARDOWN, RTSP_PLAY};
    return kStates[b % (sizeof kStates / sizeof kStates[0])];
}

}  // namespace fuzz
