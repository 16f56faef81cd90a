// The preview's RGB conversion (a 720 x 480 YUY2 picture to RGB24 and RGB32, BT.601 studio range) beside
// libswscale doing the same conversion, and beside memcpy of the picture.

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "platform/devhost/ksproxy/rgb_convert.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 480;

// Makes a repeatable picture of 720 x 480 x 2 = 691200 bytes with no flat areas.
std::vector<std::uint8_t> Picture() {
    std::vector<std::uint8_t> yuv(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (std::size_t i = 0; i < yuv.size(); ++i) {
        // 37 is odd, so 256 neighbouring bytes of a row take all 256 values. A row is 1440 bytes,
        // so i / 1440 adds the row number: byte 0 is 0, and byte 1440 is 53280 + 1, which is 33
        // modulo 256.
        yuv[i] = static_cast<std::uint8_t>(i * 37 + i / 1440);
    }
    return yuv;
}

// The benchmark argument carries the RgbFormat. Throughput is counted in YUV bytes read, not RGB
// bytes written, so that both formats, libswscale and memcpy compare directly.
void BM_ProxyConvertsToRgb(benchmark::State& state) {
    const auto format = static_cast<ksproxy::RgbFormat>(state.range(0));
    const auto yuv = Picture();
    std::vector<std::uint8_t> rgb(ksproxy::RgbStride(format, kWidth) * kHeight);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ksproxy::ConvertToRgb({yuv, false, kWidth, kHeight}, format, rgb));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yuv.size()));
}
BENCHMARK(BM_ProxyConvertsToRgb)
    ->Arg(static_cast<int>(ksproxy::RgbFormat::Rgb24))
    ->Arg(static_cast<int>(ksproxy::RgbFormat::Rgb32));

void BM_SwscaleConvertsToRgb(benchmark::State& state) {
    // Windows RGB formats store blue first in memory, which libswscale calls BGR24, or BGR0 with
    // an unused fourth byte.
    const AVPixelFormat target =
        state.range(0) == static_cast<int>(ksproxy::RgbFormat::Rgb24) ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
    const auto yuv = Picture();
    const int bytes = target == AV_PIX_FMT_BGR24 ? 3 : 4;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * bytes);
    // Source and target have the same size, so this converts without scaling. The context is made
    // once, outside the timed loop.
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, target,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* source[] = {yuv.data()};
    const int sourceStride[] = {kWidth * 2};
    std::uint8_t* destination[] = {rgb.data()};
    const int destinationStride[] = {kWidth * bytes};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sws_scale(context, source, sourceStride, 0, kHeight, destination, destinationStride));
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yuv.size()));
}
BENCHMARK(BM_SwscaleConvertsToRgb)
    ->Arg(static_cast<int>(ksproxy::RgbFormat::Rgb24))
    ->Arg(static_cast<int>(ksproxy::RgbFormat::Rgb32));

// The baseline for the conversions: it reads the same picture but writes 2 bytes a pixel instead
// of 3 or 4.
void BM_MemcpyOfAYuvPicture(benchmark::State& state) {
    const auto yuv = Picture();
    std::vector<std::uint8_t> copy(yuv.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), yuv.data(), yuv.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yuv.size()));
}
BENCHMARK(BM_MemcpyOfAYuvPicture);

}  // namespace
