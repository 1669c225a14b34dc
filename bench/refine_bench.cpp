// The refined fits against the evaluation they follow, on a 512 x 512 x 120 synthetic movie: each
// iteration runs the whole evaluation (per-frame detection, consensus, traces, prescribed fits,
// whole-frame sums; the baseline) and then refines every cell, both timed in wall time and in the
// CPU time of the process (all threads). The benchmark's own time is the refinement (wall);
// ratio_percent is refinement / evaluation in wall time, cpu_ratio_percent in CPU time (steadier
// on a shared machine, and the figure that does not profit from several cores).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench/cputime.h"
#include "evaluation/evaluate.h"
#include "evaluation/refine.h"
#include "platform/movieloader.h"
#include "tools/moviegen/moviegen.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + "/tarnix_refine_bench-XXXXXX"};
    LoadedMovie movie;
    Fixture() {
        const QString path = dir.filePath("bench.avi");
        SyntheticSpec layout;  // 512 x 512, 150 nuclei
        layout.frames = 120;
        QString error;
        if (!WriteSyntheticMovie(path, layout, nullptr, &error) || !LoadMovieFrames(path, movie, {}, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
    }
    int Frames() const { return static_cast<int>(movie.blue.size()); }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// Arg: refinement threads (0: one per core, as the window runs it; the evaluation's fits always
// use every core).
void BM_RefineAfterEvaluation(benchmark::State& state) {
    Fixture& f = F();
    const int threads = static_cast<int>(state.range(0));
    double evaluation = 0, refinement = 0, evaluationCpu = 0, refinementCpu = 0;
    size_t cells = 0, doubles = 0, differ = 0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        const EvaluationResult r = EvaluateRange(f.movie.blue, f.movie.green, NucleiThresholds(), 1, f.Frames());
        const auto t1 = Clock::now();
        const double c1 = ProcessCpuSeconds();
        const std::vector<RefinedFit> fits = RefineAllCells(r.CellData, 1, f.Frames(), {}, threads);
        const auto t2 = Clock::now();
        const double c2 = ProcessCpuSeconds();
        evaluation += Seconds(t0, t1);
        refinement += Seconds(t1, t2);
        evaluationCpu += c1 - c0;
        refinementCpu += c2 - c1;
        state.SetIterationTime(Seconds(t1, t2));
        cells = fits.size();
        doubles = differ = 0;
        for (const RefinedFit& fit : fits) {
            doubles += fit.doubleModel;
            differ += fit.Differs;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["evaluation_ms"] = 1000 * evaluation / n;
    state.counters["refine_ms"] = 1000 * refinement / n;
    state.counters["evaluation_cpu_ms"] = 1000 * evaluationCpu / n;
    state.counters["refine_cpu_ms"] = 1000 * refinementCpu / n;
    state.counters["ratio_percent"] = 100 * refinement / evaluation;
    state.counters["cpu_ratio_percent"] = 100 * refinementCpu / evaluationCpu;
    state.counters["refine_ms_per_cell"] = cells ? 1000 * refinement / n / static_cast<double>(cells) : 0;
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["double_model"] = static_cast<double>(doubles);
    state.counters["differ"] = static_cast<double>(differ);
    state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_RefineAfterEvaluation)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
