// One display refresh of an analysis window on 512 x 512 frames, plain and with the nuclei
// detection, each against a memcpy of the frame bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QGuiApplication>
#include <QImage>

#include "bench/cputime.h"
#include "analysis/display.h"
#include "analysis/curvepicture.h"
#include "detection/nuclei.h"
#include "detection/overlay.h"

namespace {

constexpr int kSide = 512;
constexpr size_t kFrameBytes = 3ull * kSide * kSide;  // one 24-bit frame


ChannelPicture NoisePicture(uint32_t seed, int lo, int hi) {
    ChannelPicture pic(kSide, kSide);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int64_t k = 0; k < pic.PixelCount(); ++k) pic.Plane()[k] = static_cast<uint8_t>(d(rng));
    return pic;
}

// Background below the low cut-off with a dim haze, and about 150 bright discs of radius 5..12
// on a jittered grid (sizes from about 80 to 450 pixels, a few saturated centres).
ChannelPicture NucleiPicture(int* discs) {
    ChannelPicture pic = NoisePicture(7, 0, 20);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter(-6, 6), radius(5, 12), bright(60, 240);
    *discs = 0;
    const int step = 41;
    for (int gy = 20; gy + 12 < kSide; gy += step)
        for (int gx = 20; gx + 12 < kSide; gx += step) {
            const int cx = gx + jitter(rng), cy = gy + jitter(rng), r = radius(rng);
            const int v = bright(rng);
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        pic.Set(x, y, static_cast<uint8_t>(x == cx && y == cy ? 255 : v));
            ++*discs;
        }
    return pic;
}

// Times work() against a memcpy of copyBytes in every iteration, both in CPU time of this thread;
// reports both and their ratio.
template <typename Work>
void AgainstMemcpy(benchmark::State& state, size_t copyBytes, const char* memcpyName, Work work) {
    std::vector<uint8_t> src(copyBytes, 17), dst(copyBytes);
    double refresh = 0, copy = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        work();
        const double t1 = ThreadCpuSeconds();
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuSeconds();
        refresh += t1 - t0;
        copy += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["refresh_us"] = 1e6 * refresh / n;
    state.counters[memcpyName] = 1e6 * copy / n;
    state.counters["ratio_to_memcpy"] = refresh / copy;
}

void BM_PlainRefresh(benchmark::State& state) {
    const ChannelPicture green = NoisePicture(1, 0, 255), blue = NoisePicture(2, 0, 255);
    CurveSettings gs;
    gs.lo = 20;
    gs.hi = 200;
    CurveSettings bs;
    bs.nonl = true;
    bs.pow = 3;
    QImage curveG, curveB, imageG, imageB;
    AgainstMemcpy(state, 2 * kFrameBytes, "memcpy_2frames_us", [&] {
        const tt Tg = DoTheGraphs(gs, &curveG, clGreenBar);
        MapChannelPicture(green, Tg, imageG);
        const tt Tb = DoTheGraphs(bs, &curveB, clBlueClass);
        MapChannelPicture(blue, Tb, imageB);
        benchmark::DoNotOptimize(imageG.constBits());
        benchmark::DoNotOptimize(imageB.constBits());
    });
}
BENCHMARK(BM_PlainRefresh)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The frame of the detection benchmarks: about 150 nuclei in blue, noise in green, the green curve
// and the thresholds.
struct DetectionScene {
    int discs = 0;
    const ChannelPicture blue = NucleiPicture(&discs);
    const ChannelPicture green = NoisePicture(3, 0, 255);
    const NucleiThresholds th{16, 40, 254, 16, 1024};
    CurveSettings gs;
    DetectionScene() {
        gs.lo = 20;
        gs.hi = 200;
    }
};

// state.range(0) = 1: the SSE2 forms of the detection and drawing even where AVX-512 is there.
void BM_DetectionRefresh(benchmark::State& state) {
    SetDetectionVectors(state.range(0) ? DetectionVectors::Baseline : DetectionVectors::Widest);
    const DetectionScene scene;
    const ChannelPicture &blue = scene.blue, &green = scene.green;
    const NucleiThresholds& th = scene.th;
    const CurveSettings& gs = scene.gs;
    NucleiWorkspace ws;
    NucleiResult nuclei;
    QImage classImage, composite;
    AgainstMemcpy(state, kFrameBytes, "memcpy_1frame_us", [&] {
        const tt Tg = BuildTransferTable(gs);
        DetectNuclei(blue, th, nuclei, ws, true);
        DrawDetectionPictures(green, blue, th, ws, Tg, classImage, composite);
        benchmark::DoNotOptimize(classImage.constBits());
        benchmark::DoNotOptimize(composite.constBits());
    });
    state.counters["nuclei"] = static_cast<double>(nuclei.NucList.size());
    state.counters["discs"] = scene.discs;
    state.counters["goal_ratio"] = 4;  // at most 4 memcpys of the frame
    state.counters["avx512"] = DetectionUsesWideVectors();
    SetDetectionVectors(DetectionVectors::Widest);
}
BENCHMARK(BM_DetectionRefresh)->UseManualTime()->Unit(benchmark::kMicrosecond)->ArgName("sse2_only")->Arg(0)->Arg(1);

// The same refresh through the 24-bit byte image of the picture, for comparison.
void BM_DetectionRefreshByteImage(benchmark::State& state) {
    const DetectionScene scene;
    const ChannelPicture &blue = scene.blue, &green = scene.green;
    const NucleiThresholds& th = scene.th;
    const CurveSettings& gs = scene.gs;
    std::vector<uint8_t> image;
    NucleiResult nuclei;
    QImage classImage, composite;
    AgainstMemcpy(state, kFrameBytes, "memcpy_1frame_us", [&] {
        const tt Tg = BuildTransferTable(gs);
        ThresholdBluePicture(blue, th, image);
        GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * kSide, nuclei);
        ClassPictureToImage(image, kSide, kSide, classImage);
        BuildGreenComposite(green, image, Tg, composite);
        benchmark::DoNotOptimize(classImage.constBits());
        benchmark::DoNotOptimize(composite.constBits());
    });
    state.counters["nuclei"] = static_cast<double>(nuclei.NucList.size());
}
BENCHMARK(BM_DetectionRefreshByteImage)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The memory traffic of drawing the two pictures without their colour work: the three planes the
// drawing reads, each pixel widened to the 32 bits of both images (SSE2, 16 pixels a step).
void ReadThreeWriteTwo(const uint8_t* b, const uint8_t* c, const uint8_t* g, uint32_t* cls, uint32_t* comp,
                       size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
        const __m128i x = _mm_or_si128(vb, vc), y = _mm_or_si128(vb, vg);
        const __m128i xl = _mm_unpacklo_epi8(x, x), xh = _mm_unpackhi_epi8(x, x);
        const __m128i yl = _mm_unpacklo_epi8(y, y), yh = _mm_unpackhi_epi8(y, y);
        __m128i* p = reinterpret_cast<__m128i*>(cls + i);
        __m128i* q = reinterpret_cast<__m128i*>(comp + i);
        _mm_storeu_si128(p, _mm_unpacklo_epi16(xl, xl));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(xl, xl));
        _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(xh, xh));
        _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(xh, xh));
        _mm_storeu_si128(q, _mm_unpacklo_epi16(yl, yl));
        _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(yl, yl));
        _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(yh, yh));
        _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(yh, yh));
    }
#endif
    for (; i < n; ++i) {
        cls[i] = 0x01010101u * uint32_t(b[i] | c[i]);
        comp[i] = 0x01010101u * uint32_t(b[i] | g[i]);
    }
}

// The parts of the detection refresh, each against a memcpy of the frame as above:
// 0: the detection alone (thresholds, region finding, class codes);
// 1: the drawing of its two pictures alone, from a finished detection;
// 2: the drawing's memory traffic alone (ReadThreeWriteTwo on the same planes and images);
// 3: writing the two images alone (memset).
void BM_DetectionRefreshParts(benchmark::State& state) {
    const DetectionScene scene;
    const ChannelPicture &blue = scene.blue, &green = scene.green;
    const NucleiThresholds& th = scene.th;
    const tt Tg = BuildTransferTable(scene.gs);
    NucleiWorkspace ws;
    NucleiResult nuclei;
    QImage classImage, composite;
    DetectNuclei(blue, th, nuclei, ws, true);
    DrawDetectionPictures(green, blue, th, ws, Tg, classImage, composite);
    auto* cls = reinterpret_cast<uint32_t*>(classImage.bits());
    auto* comp = reinterpret_cast<uint32_t*>(composite.bits());
    const size_t n = static_cast<size_t>(kSide) * kSide;
    const int part = static_cast<int>(state.range(0));
    AgainstMemcpy(state, kFrameBytes, "memcpy_1frame_us", [&] {
        switch (part) {
            case 0: DetectNuclei(blue, th, nuclei, ws, true); break;
            case 1: DrawDetectionPictures(green, blue, th, ws, Tg, classImage, composite); break;
            case 2: ReadThreeWriteTwo(blue.Plane(), ws.PixelCodes(), green.Plane(), cls, comp, n); break;
            default:
                std::memset(cls, 0x11, 4 * n);
                std::memset(comp, 0x22, 4 * n);
        }
        benchmark::DoNotOptimize(cls);
        benchmark::DoNotOptimize(comp);
        benchmark::ClobberMemory();
    });
    size_t pixels = 0;
    for (const nucdata& nuc : nuclei.NucList) pixels += nuc.index.size();
    state.counters["nucleus_pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_DetectionRefreshParts)->UseManualTime()->Unit(benchmark::kMicrosecond)->ArgName("part")->DenseRange(0, 3);
}  // namespace

int main(int argc, char** argv) {
    // QPainter on QImage needs a GUI application; no display is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
