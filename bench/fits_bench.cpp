// What the user waits for after the per-frame detections: the fits of all cells (against the plain
// reference search, serially against all cores) and the traces plus whole-frame sums, each
// against a baseline measured in the same run.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/cputime.h"
#include "core/channelpicture.h"
#include "detection/nuclei.h"
#include "evaluation/evalcore.h"
#include "evaluation/fits.h"
#include "evaluation/fitsreference.h"
#include "tools/moviegen/moviegen.h"

namespace {

constexpr int kCells = 150;
constexpr int kFrames = 200;
constexpr int kSide = 512;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The traces of a real run on a 512 x 512 x 120 synthetic movie with 130 nuclei: per-frame
// detection with the default thresholds, votes, consensus cells, green traces.
struct MovieTraces {
    nfa cells;
    int frames = 0;
};
const MovieTraces& Movie() {
    static const MovieTraces m = [] {
        SyntheticSpec layout;
        layout.frames = 120;
        layout.cells = 130;
        SyntheticTruth truth;
        QString error;
        if (!PlanSyntheticMovie(layout, &truth, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        const int w = layout.width, h = layout.height;
        std::vector<ChannelPicture> green, blue;
        std::vector<uint8_t> bgr;
        for (int f = 0; f < layout.frames; ++f) {
            RenderSyntheticFrame(truth, f, bgr);
            green.emplace_back(w, h);
            blue.emplace_back(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = bgr.data() + (static_cast<size_t>(y) * w + x) * 3;
                    green.back().Set(x, h - 1 - y, p[1]);
                    blue.back().Set(x, h - 1 - y, p[0]);
                }
        }
        const NucleiThresholds th;
        std::vector<int32_t> votes(blue[0].ImageLength() + 1, 0);
        std::vector<uint8_t> image;
        NucleiResult r;
        for (const ChannelPicture& b : blue) {
            ThresholdBluePicture(b, th, image);
            GetTheNuclei(image, th.minSize, th.maxSize, kPixOffset, 3 * w, r);
            AddVotes(r.NucList, votes);
        }
        std::vector<uint8_t> mask;
        blue[0].ByteImageInto(mask);
        BuildConsensusMask(votes, layout.frames, mask);
        GetTheNuclei(mask, th.minSize, th.maxSize, kPixOffset, 3 * w, r);
        MovieTraces out;
        AOI nucGreen;
        MeasureTraces(green, r.NucList, out.cells, nucGreen);
        out.frames = layout.frames;
        return out;
    }();
    return m;
}

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
bool SameFit(const nf& a, const nf& b) {
    return a.sl.bottom == b.sl.bottom && a.sl.top == b.sl.top && a.sl.EC50 == b.sl.EC50 &&
           SameBits(a.sl.HillSlope, b.sl.HillSlope) && SameBits(a.sl.Diff, b.sl.Diff) &&
           a.esl.Upbottom == b.esl.Upbottom && a.esl.top == b.esl.top && a.esl.UpEC50 == b.esl.UpEC50 &&
           SameBits(a.esl.UpHillSlope, b.esl.UpHillSlope) && a.esl.Border == b.esl.Border &&
           a.esl.Downbottom == b.esl.Downbottom && a.esl.DownEC50 == b.esl.DownEC50 &&
           SameBits(a.esl.DownHillSlope, b.esl.DownHillSlope) && SameBits(a.esl.Diff, b.esl.Diff);
}

// Fits of the cells of a real run on one thread, in CPU time per cell (goal: at most 0.8 ms),
// against the plain reference search of the same cells in the same run. The results must be the
// same to the last bit. Each run starts on a new thread, so its table of powers starts empty as
// in a real evaluation.
void BM_MovieFits(benchmark::State& state) {
    const MovieTraces& m = Movie();
    double fast = 0, plain = 0;
    for (auto _ : state) {
        nfa a = m.cells, b = m.cells;
        double cpu = 0;
        std::thread([&] {
            const double t = ThreadCpuSeconds();
            FitAllCells(a, 1, m.frames, {}, 1);
            cpu = ThreadCpuSeconds() - t;
        }).join();
        const double t1 = ThreadCpuSeconds();
        for (nf& c : b) {
            c.sl = ReferenceBestFit(c.FPF, 1, m.frames);
            c.esl = ReferenceExtendTheCurve(c.FPF, c.sl, 1, m.frames);
        }
        const double t2 = ThreadCpuSeconds();
        for (size_t i = 0; i < a.size(); ++i)
            if (!SameFit(a[i], b[i])) {
                state.SkipWithError("the fast fit differs from the reference");
                return;
            }
        fast += cpu;
        plain += t2 - t1;
        state.SetIterationTime(cpu);
    }
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(m.cells.size());
    state.counters["cells"] = static_cast<double>(m.cells.size());
    state.counters["cpu_ms_per_cell"] = 1000 * fast / n;
    state.counters["reference_cpu_ms_per_cell"] = 1000 * plain / n;
    state.counters["speedup"] = plain / fast;
    state.counters["goal_ms_per_cell"] = 0.8;
}
BENCHMARK(BM_MovieFits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Noisy double-sigmoid traces like a real evaluation: a base level, a rise somewhere in the first
// half, a partial relaxation afterwards, Gaussian noise, values 0..255.
nfa MakeCells() {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> u(0, 1);
    nfa cells(kCells);
    for (int c = 0; c < kCells; ++c) {
        const double base = 15 + 50 * u(rng), amp = 5 + 150 * u(rng);
        const double up = kFrames * (0.15 + 0.35 * u(rng)), down = up + kFrames * (0.1 + 0.35 * u(rng));
        const double s1 = 0.05 + 1.5 * u(rng), s2 = 0.02 + 0.4 * u(rng), relax = 0.2 + 0.7 * u(rng);
        std::normal_distribution<double> noise(0, 0.5 + 5 * u(rng));
        cells[c].orinum = c;
        cells[c].FPF.resize(kFrames);
        for (int x = 0; x < kFrames; ++x) {
            const double rise = 1 / (1 + std::pow(10.0, (up - x) * s1));
            const double fall = 1 / (1 + std::pow(10.0, (down - x) * s2));
            const double v = base + amp * rise * (1 - relax * fall) + noise(rng);
            cells[c].FPF[x] = std::clamp<int64_t>(std::llround(v), 0, 255);
        }
    }
    return cells;
}

const nfa& Cells() {
    static const nfa cells = MakeCells();
    return cells;
}

// Fits of all cells: serial (the baseline) and on all cores, both timed in every iteration.
// The benchmark's own time is the parallel run.
void BM_FitAllCells(benchmark::State& state) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    double serial = 0, parallel = 0;
    for (auto _ : state) {
        nfa a = Cells(), b = Cells();
        const auto t0 = Clock::now();
        FitAllCells(a, 1, kFrames, {}, 1);
        const auto t1 = Clock::now();
        FitAllCells(b, 1, kFrames, {}, 0);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        serial += Seconds(t0, t1);
        parallel += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double n = static_cast<double>(state.iterations()) * kCells;
    state.counters["serial_ms_per_cell"] = 1000 * serial / n;
    state.counters["parallel_ms_per_cell"] = 1000 * parallel / n;
    state.counters["speedup"] = serial / parallel;
    state.counters["threads"] = cores;
}
BENCHMARK(BM_FitAllCells)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Round cells of radius 7 at random places (possibly overlapping), positions in growth order
// does not matter for the sums.
AON MakeNuclei() {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> centre(10, kSide - 11);
    AON cells(kCells);
    for (auto& n : cells) {
        n.kleur = clBlueClass;
        const int cx = centre(rng), cy = centre(rng);
        for (int dy = -7; dy <= 7; ++dy)
            for (int dx = -7; dx <= 7; ++dx)
                if (dx * dx + dy * dy <= 49)
                    n.index.push_back(static_cast<uint32_t>(PixelPosition(int64_t(cy + dy) * kSide + cx + dx)));
    }
    return cells;
}

std::vector<ChannelPicture> MakeFrames() {
    std::mt19937 rng(5);
    std::vector<ChannelPicture> frames(kFrames, ChannelPicture(kSide, kSide));
    for (auto& f : frames) {
        uint8_t* p = f.Plane();
        for (int64_t k = 0; k < f.PixelCount(); k += 4) {
            const uint32_t r = rng();
            std::memcpy(p + k, &r, 4);
        }
    }
    return frames;
}

// Traces (every frame, only the cell pixels) plus whole-frame sums of all frames, against a memcpy
// of the same frames.
void BM_TracesAndTotals(benchmark::State& state) {
    const std::vector<ChannelPicture> frames = MakeFrames();
    const AON nuclei = MakeNuclei();
    const size_t bytes = static_cast<size_t>(kSide) * kSide;
    std::vector<uint8_t> copy(bytes * kFrames);
    double work = 0, base = 0;
    for (auto _ : state) {
        nfa data;
        AOI nucGreen;
        const auto t0 = Clock::now();
        MeasureTraces(frames, nuclei, data, nucGreen);
        const AOI total = ComputeTotalGreen(frames, 1, kFrames);
        const auto t1 = Clock::now();
        for (int l = 0; l < kFrames; ++l) std::memcpy(copy.data() + l * bytes, frames[l].Plane(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(total.data());
        work += Seconds(t0, t1);
        base += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = 1000 * base / it;
    state.counters["ratio_to_memcpy"] = work / base;
    state.counters["MB_per_s"] = static_cast<double>(bytes) * kFrames / 1e6 / (work / it);
}
BENCHMARK(BM_TracesAndTotals)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
