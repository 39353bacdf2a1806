// A channel's frame queue driven by any sequence of appends and takes, with
// any frame lengths (past the entry limit too) and reader buffer sizes.
#include "fuzz_input.h"
#include "protocol/frame_queue.h"

#include <cstring>
#include <deque>
#include <memory>

// Runs one queue from empty through at most 400 operations and checks each against a deque of the
// lengths it should hold; bit 0 of each op byte picks append or take.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    static std::unique_ptr<uint8_t[]> frame(new uint8_t[kMaxQueuedFrame + 4096]());
    static std::unique_ptr<uint8_t[]> dst(new uint8_t[kFrameInputSize]);
    _STREAM_BUFFER q{};
    char waitKey = char(in.u8() & 1);
    std::deque<int32_t> model;  // lengths held, as the queue should hold them
    int ops = 0;
    while (in.left() > 0 && ops++ < 400) {
        const uint8_t op = in.u8();
        if (op & 1) {
            // Append: lengths spread over the whole range, a few bytes of content.
            int32_t len = int32_t((uint32_t(in.u8()) << 12 | uint32_t(in.u16() & 0xFFF)) % (kMaxQueuedFrame + 2048));
            if (op & 2) len = int32_t(in.u16() % 64);
            // Bit 2 makes the length negative.
            if (op & 4) len = -len;
            std::vector<uint8_t> head = in.bytes(8);
            if (len > 0 && !head.empty()) std::memcpy(frame.get(), head.data(), std::min<size_t>(head.size(), size_t(len)));
            _STREAM_MGR h{0, len, int32_t(op >> 4), nullptr};
            int32_t before = q.end;
            fq::Append a = fq::append(q, h, frame.get(), waitKey);
            fuzz::check(q.end >= 0 && q.end <= kStreamBufferLimit && q.begin == 0);
            if (a == fq::Append::Stored) {
                // A stored entry grows end by the entry header size plus its length.
                fuzz::check(q.end == before + kStreamMgrSize + len);
                model.push_back(len);
            } else if (a == fq::Append::Overflow) {
                // Overflow empties the queue and sets waitKey to 1, so the model is emptied too.
                fuzz::check(q.end == 0 && waitKey == 1);
                model.clear();
            } else {
                fuzz::check(q.end == before);
            }
        } else {
            // Bit 1 picks a reader buffer of any 16-bit size instead of the full one.
            size_t cap = (op & 2) ? size_t(in.u16()) : size_t(kFrameInputSize);
            // The 7s show whether take wrote the header: on an empty queue the length must stay 7.
            _STREAM_MGR h{7, 7, 7, nullptr};
            const bool wasWaiting = waitKey != 0;
            int r = fq::take(q, h, dst.get(), cap, waitKey);
            if (model.empty()) {
                fuzz::check(r == -1 && h.length == 7);
            } else {
                int32_t len = model.front();
                // The model drops the front entry on every take from a non-empty queue, whatever
                // take returned.
                model.pop_front();
                if (r == 0) fuzz::check(h.length == len && size_t(len) <= cap);
                // A successful take clears a wait for a key frame.
                if (r == 0 && wasWaiting) fuzz::check(waitKey == 0);
            }
        }
    }
    fq::releaseBuffer(q);
    fuzz::check(q.buffer == nullptr);
    return 0;
}
