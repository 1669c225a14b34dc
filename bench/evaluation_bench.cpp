// The evaluation of a 512 x 512 x 200 synthetic movie with about 150 cells: the whole run
// (EvaluateRange), and its stages one by one (per-frame detection, traces, fits, totals).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "bench/qtbenchmain.h"
#include "core/sharedstate.h"
#include "detection/nuclei.h"
#include "evaluation/evalcore.h"
#include "evaluation/evaluate.h"
#include "evaluation/fits.h"
#include "platform/hooks.h"
#include "platform/movieloader.h"
#include "tools/moviegen/moviegen.h"

namespace {

// One synthetic movie is written into its own temporary directory, loaded and evaluated once, and
// all the stage benchmarks share it. The directory member is declared first, so it exists before
// the constructor body builds the path inside it.
struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + "/tarnix_eval_bench-XXXXXX"};
    QString path;
    LoadedMovie movie;
    AON cells;
    nfa traces;

    Fixture() {
        path = dir.filePath("bench.avi");
        SyntheticSpec layout;  // 512 x 512, 200 frames, 150 nuclei
        QString error;
        // The loader's per-frame callback does nothing here. On any failure the error text goes to
        // stderr and the process exits with code 1, because no benchmark can run without the
        // movie.
        if (!WriteSyntheticMovie(path, layout, nullptr, &error) ||
            !LoadMovieFrames(path, movie, [](int, const ChannelPicture&, const ChannelPicture&) {}, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        // The cells of a full run, for the stage benchmarks.
        EvaluationResult r = EvaluateRange(movie.blue, movie.green, NucleiThresholds(), 1, Frames());
        cells = r.cells.NucList;
        // Clearing sl and esl removes the full run's fit results, so each copy made in BM_Fits
        // starts from traces with no fit.
        for (nf& c : r.CellData) c.sl = {}, c.esl = {};
        traces = std::move(r.CellData);
    }
    // Frame numbers passed to the evaluation are 1-based, so the full range is 1 to Frames().
    int Frames() const { return static_cast<int>(movie.blue.size()); }
};

Fixture& F() {
    // The local static is built on the first call. Each benchmark calls F() before its timed loop,
    // so writing, loading and evaluating the movie is never timed and happens once per process.
    static Fixture f;
    return f;
}

void BM_WholeEvaluation(benchmark::State& state) {
    Fixture& f = F();
    size_t cells = 0;
    for (auto _ : state) {
        EvaluationResult r = EvaluateRange(f.movie.blue, f.movie.green, NucleiThresholds(), 1, f.Frames());
        cells = r.CellData.size();
        benchmark::DoNotOptimize(r.CellData.data());
    }
    state.counters["cells"] = static_cast<double>(cells);
}

void BM_PerFramePass(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) {
        FrameDetectionPass pass(f.movie.width, f.movie.height, NucleiThresholds(), 1);
        // k runs from 1 to Frames() while the vector index is k - 1. For example, frame 1 is
        // blue[0] and frame 200 is blue[199].
        for (int k = 1; k <= f.Frames(); ++k) pass.AddFrame(k, f.movie.blue[k - 1]);
        EvaluationResult r;
        pass.Finish(r, f.Frames());
        benchmark::DoNotOptimize(r.cells.NucList.data());
    }
}

void BM_Traces(benchmark::State& state) {
    Fixture& f = F();
    nfa cells;
    AOI nucGreen;
    for (auto _ : state) MeasureTraces(f.movie.green, f.cells, cells, nucGreen);
    state.counters["cells"] = static_cast<double>(f.cells.size());
}

void BM_Fits(benchmark::State& state) {
    Fixture& f = F();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The traces are copied in each iteration so every fit starts from the same unfitted data.
        // The copy's time counts in the measurement.
        nfa cells = f.traces;
        FitAllCells(cells, 1, f.Frames(), {}, threads);
        benchmark::DoNotOptimize(cells.data());
    }
    // With an iteration-invariant rate, the value is multiplied by the iteration count and divided
    // by the seconds, and kInvert turns the result over. For example, 150 cells, 3 iterations and
    // 0.9 s give 0.9 / (3 × 0.15) = 2 ms per cell.
    state.counters["per_cell_ms"] = benchmark::Counter(
        static_cast<double>(f.traces.size()) * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
}

void BM_Totals(benchmark::State& state) {
    Fixture& f = F();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTotalGreen(f.movie.green, 1, f.Frames()));
}

}  // namespace

BENCHMARK(BM_WholeEvaluation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PerFramePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Traces)->Unit(benchmark::kMillisecond)->UseRealTime();
// Args 1 and 0 give one fit thread and the count 0, which BM_FitAllCells uses for all cores. Real
// time is used because CPU time on the main thread would miss the workers.
BENCHMARK(BM_Fits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Totals)->Unit(benchmark::kMillisecond)->UseRealTime();

TARNIX_QT_BENCHMARK_MAIN()
