#pragma once
// H.264 over RTP as a table of named cases: the packets of one gathered frame
// (payloads as annotated bytes, with their marker bits and losses), the
// channel's SPS flag before and after, and the Annex-B frames the
// depacketizer writes of them; for the cases a sender makes, the access unit
// it packetized. One table for the simulator's packetizer tests, the
// depacketizer tests and the fuzz seeds. Plain C++ and the standard library
// only: the protocol floor's tests, which link nothing else, use it too.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace h264cases {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Units in Annex B: each behind the start code 00 00 00 01.
inline Bytes annexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// ---- NAL units ---------------------------------------------------------------

inline const Bytes kSps = {
    0x67,  // NAL header: F=0, NRI=3, type=7 (SPS)
    0x42,  // profile_idc 66 (Baseline)
    0x00,  // constraint flags
    0x1E,  // level_idc 30
};
inline const Bytes kPps = {
    0x68,        // NAL header: F=0, NRI=3, type=8 (PPS)
    0xCE, 0x38,  // ids, entropy mode and the rest of the set
};
inline const Bytes kSei = {
    0x06,  // NAL header: F=0, NRI=0, type=6 (SEI)
    0x80,  // no message, RBSP trailing bits
};
inline const Bytes kAud = {
    0x09,  // NAL header: F=0, NRI=0, type=9 (access unit delimiter)
    0xF0,  // primary_pic_type 7, trailing bits
};
inline const Bytes kIdr = {
    0x65,              // NAL header: F=0, NRI=3, type=5 (IDR slice)
    0x88, 0x84, 0x21,  // slice data
};
inline const Bytes kSliceP = {
    0x41,        // NAL header: F=0, NRI=2, type=1 (non-IDR slice)
    0x09, 0x09,  // slice data
};
// Two slices of one IDR picture, each a single NAL unit.
inline const Bytes kIdrTop = {
    0x65,        // NAL header: F=0, NRI=3, type=5 (IDR slice)
    0x88, 0x11,  // slice data of the top half
};
inline const Bytes kIdrBottom = {
    0x65,        // NAL header: F=0, NRI=3, type=5 (IDR slice)
    0x9A, 0x22,  // slice data of the bottom half
};
// An IDR slice of 31 bytes, which the simulator cuts at 16 payload bytes into
// fragments of 14 slice bytes: 1-14, 15-28, 29-30.
inline const Bytes kIdr31Data1 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
inline const Bytes kIdr31Data2 = {0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C};
inline const Bytes kIdr31Data3 = {0x1D, 0x1E};
inline const Bytes kIdr31 = cat({{0x65},  // NAL header: F=0, NRI=3, type=5 (IDR slice)
                                 kIdr31Data1, kIdr31Data2, kIdr31Data3});

// An SEI of 20 bytes, cut like the slice above: bytes 1-14, 15-19.
inline const Bytes kSei20Data1 = {
    0x05,                                                                    // payload type 5 (user data unregistered)
    0x10,                                                                    // payload size 16
    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,  // uuid, bytes 1-12
};
inline const Bytes kSei20Data2 = {
    0xAD, 0xAE, 0xAF, 0xB0,  // uuid, bytes 13-16
    0x80,                    // RBSP trailing bits
};
inline const Bytes kSei20 = cat({{0x06},  // NAL header: F=0, NRI=0, type=6 (SEI)
                                 kSei20Data1, kSei20Data2});

// ---- the table ---------------------------------------------------------------

struct Packet {
    Bytes payload;            // from RTP byte 12 on: a NAL unit, or FU indicator, FU header and fragment
    bool marker = false;      // RTP marker bit: the sender's last packet of the access unit
    bool lostBefore = false;  // one packet was lost just before this one (its sequence number skips one)
};
inline Packet marked(Bytes payload) { return Packet{std::move(payload), true}; }
inline Packet afterLoss(Packet p) {
    p.lostBefore = true;
    return p;
}

enum class End { SingleNal, FuEnd };  // what made the depacketizer write the frame
struct Frame {
    Bytes bytes;
    End end;
};

// What the simulator's packetizer makes of the case's access unit.
enum class Packetized {
    Exactly,     // these very packets (at maxPayload)
    SameFrames,  // packets cut otherwise, which give the same frames (another sender cut these)
    No,          // no sender makes these packets: lost, damaged or foreign ones
};

struct Case {
    const char* name;          // what it guards
    Packetized packetized;
    int maxPayload;            // Exactly: the packetizer's payload bound that makes these packets
    Bytes accessUnit;          // Exactly, SameFrames: what the sender packetized (Annex B)
    char spsBefore;            // the channel's SPS flag when the packets come
    std::vector<Packet> packets;
    std::vector<Frame> frames;  // written in this order
    char spsAfter;
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {.name = "SpsPpsAndFragmentedIdrMakeOneFrame",
         .packetized = Packetized::Exactly,
         .maxPayload = 16,
         .accessUnit = annexB({kSps, kPps, kIdr31}),
         .spsBefore = 0,
         .packets = {{kSps},
                     {kPps},
                     {cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                            0x85},  // FU header: S=1, E=0, R=0, type=5 (IDR slice)
                           kIdr31Data1})},
                     {cat({{0x7C,   // FU indicator
                            0x05},  // FU header: S=0, E=0, R=0, type=5
                           kIdr31Data2})},
                     marked(cat({{0x7C,   // FU indicator
                                  0x45},  // FU header: S=0, E=1, R=0, type=5
                                 kIdr31Data3}))},
         // The rebuilt NAL header: the FU header's type with the indicator's F=0 and NRI.
         .frames = {{annexB({kSps, kPps, kIdr31}), End::FuEnd}},
         .spsAfter = 1},

        // A fragmented unit that is no slice (an encoder's long SEI) does
        // not end the frame: its slice follows.
        {.name = "FragmentedSeiDoesNotEndTheFrame",
         .packetized = Packetized::Exactly,
         .maxPayload = 16,
         .accessUnit = annexB({kSps, kPps, kSei20, kIdr31}),
         .spsBefore = 0,
         .packets = {{kSps},
                     {kPps},
                     {cat({{0x1C,   // FU indicator: F=0, NRI=0, type=28 (FU-A)
                            0x86},  // FU header: S=1, E=0, R=0, type=6 (SEI)
                           kSei20Data1})},
                     {cat({{0x1C,   // FU indicator
                            0x46},  // FU header: S=0, E=1, R=0, type=6
                           kSei20Data2})},
                     {cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                            0x85},  // FU header: S=1, E=0, R=0, type=5 (IDR slice)
                           kIdr31Data1})},
                     {cat({{0x7C,   // FU indicator
                            0x05},  // FU header: S=0, E=0, R=0, type=5
                           kIdr31Data2})},
                     marked(cat({{0x7C,   // FU indicator
                                  0x45},  // FU header: S=0, E=1, R=0, type=5
                                 kIdr31Data3}))},
         .frames = {{annexB({kSps, kPps, kSei20, kIdr31}), End::FuEnd}},
         .spsAfter = 1},

        {.name = "SmallFragmentsOfAnotherSender",
         .packetized = Packetized::SameFrames,
         .maxPayload = 0,
         .accessUnit = annexB({kSps, kPps, {0x65, 1, 2, 3, 4, 5, 6}}),
         .spsBefore = 0,
         .packets = {{kSps},
                     {kPps},
                     {{0x7C,  // FU indicator: F=0, NRI=3, type=28 (FU-A)
                       0x85,  // FU header: S=1, E=0, R=0, type=5 (IDR slice)
                       1, 2, 3}},
                     {{0x7C,  // FU indicator
                       0x05,  // FU header: S=0, E=0, type=5
                       4, 5}},
                     marked({0x7C,  // FU indicator
                             0x45,  // FU header: S=0, E=1, type=5
                             6})},
         .frames = {{annexB({kSps, kPps, {0x65, 1, 2, 3, 4, 5, 6}}), End::FuEnd}},
         .spsAfter = 1},

        {.name = "SingleNalIdrAfterParameterSets",
         .packetized = Packetized::Exactly,
         .maxPayload = 1400,
         .accessUnit = annexB({kSps, kPps, kIdr}),
         .spsBefore = 0,
         .packets = {{kSps}, {kPps}, marked(kIdr)},
         .frames = {{annexB({kSps, kPps, kIdr}), End::SingleNal}},
         .spsAfter = 1},

        // Units other than slices are kept once an SPS was seen, and skipped before.
        {.name = "AnSpsOpensTheWayForTheUnitsAfterIt",
         .packetized = Packetized::Exactly,
         .maxPayload = 1400,
         .accessUnit = annexB({kAud, kSps, kSei, kPps, kIdr}),
         .spsBefore = 0,
         .packets = {{kAud}, {kSps}, {kSei}, {kPps}, marked(kIdr)},
         .frames = {{annexB({kSps, kSei, kPps, kIdr}), End::SingleNal}},
         .spsAfter = 1},

        // A single NAL slice is written with no SPS seen; the PPS before it is not.
        {.name = "SingleNalSliceWithoutAnSps",
         .packetized = Packetized::Exactly,
         .maxPayload = 1400,
         .accessUnit = annexB({kPps, kSliceP}),
         .spsBefore = 0,
         .packets = {{kPps}, marked(kSliceP)},
         .frames = {{annexB({kSliceP}), End::SingleNal}},
         .spsAfter = 0},

        // Each single NAL slice is a frame of its own, marker or not.
        {.name = "EverySingleNalSliceIsAFrame",
         .packetized = Packetized::Exactly,
         .maxPayload = 1400,
         .accessUnit = annexB({kSps, kIdrTop, kIdrBottom}),
         .spsBefore = 0,
         .packets = {{kSps}, {kIdrTop}, marked(kIdrBottom)},
         .frames = {{annexB({kSps, kIdrTop}), End::SingleNal}, {annexB({kIdrBottom}), End::SingleNal}},
         .spsAfter = 1},

        // A recorder that marks every packet: a parameter set does not end the frame.
        {.name = "MarkerOnTheParameterSetsToo",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 0,
         .packets = {marked(kSps), marked(kPps), marked(kIdr)},
         .frames = {{annexB({kSps, kPps, kIdr}), End::SingleNal}},
         .spsAfter = 1},

        // A single NAL slice is written and the assembly starts again; a
        // fragmented slice is written at its FU-A end, and the slots after
        // that end are not read.
        {.name = "WrittenAtTheFirstFuEndLaterSlicesLost",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {{kSliceP},
                     {{0x7C,  // FU indicator: F=0, NRI=3, type=28 (FU-A)
                       0x81,  // FU header: S=1, E=0, type=1 (non-IDR slice)
                       7}},
                     {{0x7C,  // FU indicator
                       0x41,  // FU header: S=0, E=1, type=1
                       8}},
                     {{0x7C,  // FU indicator
                       0x81,  // FU header: S=1, E=0, type=1: the next slice
                       9}},
                     marked({0x7C,  // FU indicator
                             0x41,  // FU header: S=0, E=1, type=1
                             10})},
         .frames = {{annexB({kSliceP}), End::SingleNal},
                    {annexB({{0x61,  // rebuilt NAL header: F=0, NRI=3, type=1
                              7, 8}}),
                     End::FuEnd}},
         .spsAfter = 1},

        // A start after a middle fragment: the frame is abandoned and the flag cleared.
        {.name = "StartAfterAMiddleAbandonsTheFrame",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {{{0x7C,  // FU indicator: F=0, NRI=3, type=28 (FU-A)
                       0x85,  // FU header: S=1, E=0, type=5 (IDR slice)
                       1}},
                     {{0x7C,  // FU indicator
                       0x05,  // FU header: S=0, E=0, type=5
                       2}},
                     {{0x7C,  // FU indicator
                       0x85,  // FU header: S=1, E=0, type=5: a start while a slice is open
                       3}},
                     marked({0x7C,  // FU indicator
                             0x45,  // FU header: S=0, E=1, type=5
                             4})},
         .frames = {},
         .spsAfter = 0},

        {.name = "FragmentsWaitForAnSps",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 0,
         .packets = {{{0x7C,  // FU indicator: F=0, NRI=3, type=28 (FU-A)
                       0x85,  // FU header: S=1, E=0, type=5 (IDR slice)
                       1}},
                     marked({0x7C,  // FU indicator
                             0x45,  // FU header: S=0, E=1, type=5
                             2})},
         .frames = {},
         .spsAfter = 0},

        // STAP-A is not read: the SPS inside it neither counts nor is written.
        {.name = "StapAContributesNothing",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 0,
         .packets = {{cat({{0x78,         // STAP-A header: F=0, NRI=3, type=24 (STAP-A)
                            0x00, 0x04},  // size of the first unit
                           kSps,
                           {0x00, 0x03},  // size of the second unit
                           kPps})},
                     marked(kSliceP)},
         .frames = {{annexB({kSliceP}), End::SingleNal}},
         .spsAfter = 0},

        // The end fragment was lost and nothing follows: the assembled bytes are dropped.
        {.name = "LostEndFragment",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 0,
         .packets = {{kSps},
                     {kPps},
                     {cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                            0x85},  // FU header: S=1, E=0, type=5 (IDR slice)
                           kIdr31Data1})}},
         .frames = {},
         .spsAfter = 1},

        // The depacketizer cannot see a lost middle fragment: the receive
        // loop's sequence check must keep such a frame away from it.
        {.name = "LostMiddleFragmentGoesUnseen",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 0,
         .packets = {{kSps},
                     {kPps},
                     {cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                            0x85},  // FU header: S=1, E=0, type=5 (IDR slice)
                           kIdr31Data1})},
                     afterLoss(marked(cat({{0x7C,   // FU indicator
                                            0x45},  // FU header: S=0, E=1, type=5
                                           kIdr31Data3})))},
         .frames = {{annexB({kSps, kPps, cat({{0x65}, kIdr31Data1, kIdr31Data3})}), End::FuEnd}},
         .spsAfter = 1},

        // Without its start the slice has no start code and no NAL header:
        // the fragments' bytes go out bare.
        {.name = "LostStartFragmentLeavesBareBytes",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {afterLoss({cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                                      0x05},  // FU header: S=0, E=0, type=5 (IDR slice)
                                     kIdr31Data2})}),
                     marked(cat({{0x7C,   // FU indicator
                                  0x45},  // FU header: S=0, E=1, type=5
                                 kIdr31Data3}))},
         .frames = {{cat({kIdr31Data2, kIdr31Data3}), End::FuEnd}},
         .spsAfter = 1},

        // S and E together break the FU rules; the end bit of a start is not
        // looked at, so the slice never ends.
        {.name = "StartAndEndInOneFuHeader",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {marked({0x7C,  // FU indicator: F=0, NRI=3, type=28 (FU-A)
                             0xC5,  // FU header: S=1, E=1, type=5 (IDR slice)
                             1, 2})},
         .frames = {},
         .spsAfter = 1},

        {.name = "FuIndicatorWithoutItsFuHeader",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {{{0x7C}},  // FU indicator, and the packet ends
                     {{0x7C,    // FU indicator
                       0x85,    // FU header: S=1, E=0, type=5 (IDR slice)
                       1}},
                     marked({0x7C,  // FU indicator
                             0x45,  // FU header: S=0, E=1, type=5
                             2})},
         .frames = {{annexB({{0x65, 1, 2}}), End::FuEnd}},
         .spsAfter = 1},

        // The rebuilt header takes type and NRI only: a set forbidden bit stays behind.
        {.name = "ForbiddenBitIsNotRebuilt",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {{{0xFC,  // FU indicator: F=1, NRI=3, type=28 (FU-A)
                       0x85,  // FU header: S=1, E=0, type=5 (IDR slice)
                       1}},
                     marked({0xFC,  // FU indicator: F=1
                             0x45,  // FU header: S=0, E=1, type=5
                             2})},
         .frames = {{annexB({{0x65,  // rebuilt NAL header: F=0, NRI=3, type=5
                              1, 2}}),
                     End::FuEnd}},
         .spsAfter = 1},

        {.name = "PacketWithoutPayload",
         .packetized = Packetized::No,
         .maxPayload = 0,
         .accessUnit = {},
         .spsBefore = 1,
         .packets = {{Bytes{}},  // the RTP header alone
                     marked(kIdr)},
         .frames = {{annexB({kIdr}), End::SingleNal}},
         .spsAfter = 1},
    };
    return table;
}

inline const Case& caseNamed(std::string_view name) {
    for (const Case& c : cases())
        if (name == c.name) return c;
    throw std::out_of_range("no H.264 packet case of that name");
}

// ---- RTP -------------------------------------------------------------------

constexpr uint8_t kPayloadType = 96;
constexpr uint32_t kSsrc = 0x59420000;

// The whole RTP packet of a case's packet.
inline Bytes rtpPacket(const Packet& p, uint16_t seq, uint32_t timestamp, uint32_t ssrc = kSsrc) {
    Bytes b = {
        0x80,                                           // V=2, P=0, X=0, CC=0
        uint8_t((p.marker ? 0x80 : 0) | kPayloadType),  // M, PT
        uint8_t(seq >> 8), uint8_t(seq),
        uint8_t(timestamp >> 24), uint8_t(timestamp >> 16), uint8_t(timestamp >> 8), uint8_t(timestamp),
        uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc),
    };
    b.insert(b.end(), p.payload.begin(), p.payload.end());
    return b;
}

// The RTP packets of a case, sequence numbers from `seq` on (one skipped
// where a packet was lost), every one with the same timestamp.
inline std::vector<Bytes> rtpPackets(const Case& c, uint16_t seq, uint32_t timestamp) {
    std::vector<Bytes> out;
    bool first = true;
    for (const Packet& p : c.packets) {
        if (!first) ++seq;
        if (p.lostBefore) ++seq;
        first = false;
        out.push_back(rtpPacket(p, seq, timestamp));
    }
    return out;
}

}  // namespace h264cases
