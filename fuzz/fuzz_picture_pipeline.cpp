// What a recorder's H.264 frames turn into: each frame (any bytes) through
// the channel's decoder, and every picture that comes out, when its size is
// one the tiles show, scaled to a tile and labelled as the render thread
// does. Input: frames as a big-endian 16-bit length and that many bytes.
#include "fuzz_dialog.h"
#include "fuzz_input.h"
#include "live/picture_pipeline.h"
#include "live/tile_image.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QSize>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fuzz::dialog();  // the label needs the application's fonts
    av_log_set_level(AV_LOG_QUIET);  // broken streams are the point here
    fuzz::Input in(data, size);
    live::H264Decoder decoder;
    if (decoder.open(nullptr) != live::H264Decoder::OpenResult::Ok) return 0;
    live::TileScaler scaler;
    live::LabelSprite label;
    int frames = 0;
    while (in.left() > 0 && frames++ < 16) {
        std::vector<uint8_t> frame = in.bytes(in.u16());
        if (frame.empty()) continue;
        const int len = int(frame.size());
        frame.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        decoder.decode(frame.data(), len, [&](const AVFrame& f) {
            // What the decoders keep as the channel picture.
            if (picturesizes::pictureSizeIndex(f.width, f.height) < 0 ||
                !sws_isSupportedInput(AVPixelFormat(f.format)))
                return;
            // A 16-tile layout's tile, or the picture's own size.
            const QSize target = frames & 1 ? QSize(193, 143) : QSize();
            QImage* img = scaler.scale(f, target);
            fuzz::check(img != nullptr);
            if (!img) return;
            fuzz::check(img->size() == live::tileTarget(target, f.width, f.height));
            live::drawTileLabel(*img, f.width, f.height, 0, frames & 2, 193, label);
        });
    }
    decoder.close(nullptr);
    return 0;
}
