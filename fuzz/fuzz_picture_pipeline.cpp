// What a recorder's H.264 frames turn into: each frame (any bytes) through
// the channel's decoder, every picture that comes out converted into the
// 1920 x 1080 channel picture, and the labelled bitmap that the render thread
// makes from the size the decoder reported. Input: frames as a big-endian
// 16-bit length and that many bytes.
#include "fuzz_dialog.h"
#include "fuzz_input.h"
#include "live/picture_pipeline.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fuzz::dialog();  // the label needs the application's fonts
    av_log_set_level(AV_LOG_QUIET);  // broken streams are the point here
    static std::unique_ptr<uint8_t[]> picture(new uint8_t[size_t(kPictureStride) * kPictureHeight]());
    fuzz::Input in(data, size);
    live::H264Decoder decoder;
    if (decoder.open(nullptr) != live::H264Decoder::OpenResult::Ok) return 0;
    live::ConverterCache converters;
    int frames = 0;
    while (in.left() > 0 && frames++ < 16) {
        std::vector<uint8_t> frame = in.bytes(in.u16());
        if (frame.empty()) continue;
        const int len = int(frame.size());
        frame.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        decoder.decode(frame.data(), len, [&](const AVFrame& f) {
            const bool converted = live::convertPicture(f, converters, picture.get(), kPictureStride, kPictureHeight);
            if (converted) fuzz::check(live::pictureSizeIndex(f.width, f.height) >= 0);
            // The render thread draws whatever size the decoder last reported.
            QImage img = live::labelledBitmap(picture.get(), kPictureStride, f.width, f.height, 0, frames & 1, 193);
            if (!img.isNull()) fuzz::check(img.width() == f.width && img.height() == f.height);
            fuzz::check(img.isNull() || live::drawableSize(f.width, f.height));
        });
    }
    decoder.close(nullptr);
    return 0;
}
