// The series comparison on 100 frames of 512 x 512: one recomputation (reference, difference and
// colouring) against a memcpy of the same green planes, and writing the 512 x 512 POV-Ray scene
// against one fwrite of the same number of bytes, each baseline measured in the same run.
// Counters: work_ms, baseline_ms, ratio (work / baseline), in wall time; cpu_ratio the same in
// thread CPU time, which stays meaningful on a loaded machine.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "bench/cputime.h"
#include "compare/compare_code.h"
#include "compare/povscene.h"
#include "core/channelpicture.h"

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 100;
constexpr size_t kPlaneBytes = size_t(kSide) * kSide;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
// Wall and CPU time of the work and of its baseline, summed over the iterations.
struct Times {
    double work = 0, base = 0, workCpu = 0, baseCpu = 0;
};

// A dim noisy background with a slow rise of brightness over the frames.
const std::vector<ChannelPicture>& Frames() {
    static const std::vector<ChannelPicture> frames = [] {
        std::vector<ChannelPicture> f;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> noise(0, 40);
        for (int i = 0; i < kFrames; ++i) {
            ChannelPicture p(kSide, kSide);
            for (size_t k = 0; k < kPlaneBytes; ++k)
                p.Plane()[k] = static_cast<uint8_t>(std::min(255, 20 + noise(rng) + (k % 97 < 30 ? i : 0)));
            f.push_back(std::move(p));
        }
        return f;
    }();
    return frames;
}

PlaneSeries View(const std::vector<ChannelPicture>& frames) {
    PlaneSeries s{kSide, kSide, {}};
    for (const ChannelPicture& p : frames) s.frames.push_back(p.Plane());
    return s;
}

void Report(benchmark::State& state, const Times& t) {
    const double n = static_cast<double>(state.iterations());
    state.counters["work_ms"] = 1e3 * t.work / n;
    state.counters["baseline_ms"] = 1e3 * t.base / n;
    state.counters["ratio"] = t.work / t.base;
    state.counters["cpu_ratio"] = t.workCpu / t.baseCpu;
}

// range(0) = 0: reference 1..50 and difference 51..100 (every frame read once);
// range(0) = 1: reference 1..100 and difference 1..100 (every frame read twice).
void BM_Recompute(benchmark::State& state) {
    const std::vector<ChannelPicture>& frames = Frames();
    CompareInput in;
    in.green = in.blue = View(frames);
    const AON none;
    in.na = &none;
    CompareSettings s;
    const bool full = state.range(0) == 1;
    s.refFirst = 1;
    s.refLast = full ? 100 : 50;
    s.refTest = {SignalMode::PercentOverAverage, 10};
    s.refExpand = true;
    s.difFirst = full ? 1 : 51;
    s.difLast = 100;
    s.difTest = {SignalMode::FixedOverAverage, 5};
    const Palette palette = BuildPalette();
    std::vector<int32_t> ref;
    std::vector<uint8_t> mask, reference, D;
    std::vector<uint32_t> picture(kPlaneBytes);
    std::vector<uint8_t> copy(kPlaneBytes * kFrames);
    Times t;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        AverageRefIms(in, s, ref, mask, reference);
        AverageDifIms(in, s, ref, mask, D);
        CheckColor(D.data(), kSide, kSide, CompColour::Psychedelic, palette, picture.data());
        benchmark::DoNotOptimize(picture.data());
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuSeconds();
        for (int i = 0; i < kFrames; ++i) std::memcpy(copy.data() + i * kPlaneBytes, frames[i].Plane(), kPlaneBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuSeconds();
        t.work += Seconds(t1 - t0);
        t.base += Seconds(t2 - t1);
        t.workCpu += c1 - c0;
        t.baseCpu += c2 - c1;
        state.SetIterationTime(Seconds(t1 - t0));
    }
    Report(state, t);
}
BENCHMARK(BM_Recompute)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PovScene(benchmark::State& state) {
    std::vector<uint8_t> D(kPlaneBytes);
    std::mt19937 rng(5);
    for (uint8_t& v : D) v = static_cast<uint8_t>(rng());
    const Palette palette = BuildPalette();
    QTemporaryDir dir;
    const QString scene = dir.filePath("scene.pov");
    const QByteArray plain = QFile::encodeName(dir.filePath("plain.bin"));
    const QByteArray text = PovSceneText(D.data(), kSide, kSide, palette);
    Times t;
    QString error;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        if (!WritePovScene(scene, D.data(), kSide, kSide, palette, &error)) state.SkipWithError("write failed");
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuSeconds();
        FILE* f = std::fopen(plain.constData(), "wb");
        std::fwrite(text.constData(), 1, size_t(text.size()), f);
        std::fclose(f);
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuSeconds();
        t.work += Seconds(t1 - t0);
        t.base += Seconds(t2 - t1);
        t.workCpu += c1 - c0;
        t.baseCpu += c2 - c1;
        state.SetIterationTime(Seconds(t1 - t0));
    }
    Report(state, t);
    state.counters["lines"] = double(text.count('\n'));
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_PovScene)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
