#pragma once
// What both readers of the handshake's replies do with one (channel 0's on
// the session thread in the connect sequence, the further channels' on the
// receive thread): the reply read by its pure reader (protocol/rtsp_reply),
// then stored in the channel's session state.
#include "protocol/rtsp_reply.h"

#include <cstddef>

class Main_Dialog;

namespace reply {

// An offer of GET_PARAMETER: m_get_parameter[ch] set and m_protVersion read
// from the reply (getProtVersion); without one both are left as they were.
// text has a NUL after len bytes.
void applyOptions(Main_Dialog& d, int ch, const char* text, size_t len);
// m_sdp[ch] replaced by the reply's media list, under m_reqLock[ch].
void applyDescribe(Main_Dialog& d, int ch, const char* reply, size_t headerLen, size_t bodyLen,
                   rtspreply::DescribeRule rule);
// m_session[ch] takes the reply's Session value (under m_sessionLock) when
// the channel's RTP goes over its connection; a reply without one leaves it.
void applySetup(Main_Dialog& d, int ch, const char* header, size_t len);

}  // namespace reply
