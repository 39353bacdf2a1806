// Cost of one live picture on its way to the screen: decode, the tile
// scaler, the label, and the tile's paint.
#include "live/Main_Dialog.h"
#include "live/picture_pipeline.h"
#include "live/tile_image.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

struct Stream {
    std::vector<std::vector<uint8_t>> frames;  // padded for the decoder
    std::vector<int> sizes;
};

Stream stream(int w, int h) {
    Stream s;
    for (auto& f : sim::encodePattern(0, w, h, 30, 30, 30)) {
        s.sizes.push_back(int(f.size()));
        f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        s.frames.push_back(std::move(f));
    }
    return s;
}

void BM_DecodeOnly(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const Stream s = stream(w, h);
    live::H264Decoder dec;
    dec.open(nullptr);
    size_t i = 0;
    for (auto _ : st) {
        if (i % s.frames.size() == 0) {  // restart at the key frame
            dec.open(nullptr);
            i = 0;
        }
        dec.decode(s.frames[i].data(), s.sizes[i], [](const AVFrame&) {});
        ++i;
    }
}

// What a live channel's picture costs from its frame to its tile image:
// decoded, then scaled by the tile scaler to a tile of the 16-tile layout.
void BM_DecodeAndTileScale(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const Stream s = stream(w, h);
    live::H264Decoder dec;
    live::TileScaler scaler;
    dec.open(nullptr);
    size_t i = 0;
    for (auto _ : st) {
        if (i % s.frames.size() == 0) {
            dec.open(nullptr);
            i = 0;
        }
        dec.decode(s.frames[i].data(), s.sizes[i], [&](const AVFrame& f) { scaler.scale(f, QSize(203, 187)); });
        ++i;
    }
}

// The label drawn on a tile image, stretched with the picture: what
// render() adds to every new picture after the scaler.
void BM_TileLabel(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    QImage tile(203, 187, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::gray);
    live::LabelSprite label;
    for (auto _ : st) {
        live::drawTileLabel(tile, w, h, 0, true, 203, label);
        benchmark::DoNotOptimize(tile.constBits());
    }
}

// The tile's paint: the bitmap stretched over a tile half its width.
void BM_TilePaint(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    QImage src(w, h, QImage::Format_ARGB32_Premultiplied);
    src.fill(Qt::gray);
    QImage target(w / 2, h / 2, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, st.range(2) != 0);
        p.drawImage(target.rect(), src);
    }
}

}  // namespace

BENCHMARK(BM_DecodeOnly)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndTileScale)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileLabel)->Args({704, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TilePaint)->Args({704, 480, 1})->Args({704, 480, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMicrosecond);
