// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/handshake_replies.h"

#include "live/Main_Dialog.h"

#include <cstring>
#include <mutex>

namespace reply {

void applyOptions(Main_Dialog& d, int ch, const char* text, size_t len) {
    const rtspreply::OptionsReply o = rtspreply::readOptions(text, len);
    // Without a GET_PARAMETER offer, nothing changes. Otherwise the shared m_protVersion is set by
    // whichever channel replied last.
    if (!o.getParameter) return;
    d.setOffersGetParameter(ch, true);
    d.m_protVersion = d.getProtVersion(o.getParameter, ch);
}

void applyDescribe(Main_Dialog& d, int ch, const char* reply, size_t headerLen, size_t bodyLen,
                   rtspreply::DescribeRule rule) {
    // The reply is parsed before the lock is taken, so m_reqLock[ch] is held only for the
    // assignment.
    const SESSION_DESCRIPTION_PROTOCOL sdp = rtspreply::readDescribe(reply, headerLen, bodyLen, rule);
    std::lock_guard<std::recursive_mutex> g(d.m_reqLock[ch]);
    d.m_sdp[ch] = sdp;
}

void applySetup(Main_Dialog& d, int ch, const char* header, size_t len) {
    // A channel whose m_rtp_protocol is 0 keeps its session value. The value is copied whole, all
    // kTextSize bytes.
    if (d.m_rtp_protocol[ch] == 0) return;
    char value[kTextSize];
    if (!rtspreply::readSetup(header, len, value)) return;
    platform::Guard<platform::Mutex> g(d.m_sessionLock);
    std::memcpy(d.m_session[ch], value, kTextSize);
}

}  // namespace reply
