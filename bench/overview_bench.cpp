// The overview picture of a 512 x 512 x 120 synthetic movie with about 150 cells, stage by stage:
// the whole picture (DrawOverview), its sigmoid graph, its start frame with the cell numbers, and
// the PNG encoding. The process-level share of the picture is BM_EvaluatePictures in
// evaluate_process_bench.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "bench/qtbenchmain.h"
#include "evaluation/evalcore.h"
#include "evaluation/evaluate.h"
#include "platform/movieloader.h"
#include "report/overview.h"
#include "report/pngfile.h"
#include "tools/moviegen/moviegen.h"

namespace {

// Built once and shared by all four benchmarks. It writes a 120-frame synthetic movie into a
// temporary folder, loads it, evaluates every frame, and keeps the overview input and one finished
// picture.
struct Fixture {
    // The folder lives as long as the fixture, so the movie file at `path` stays on disk for it.
    QTemporaryDir dir{QDir::tempPath() + "/tarnix_overview_bench-XXXXXX"};
    OverviewInput in;
    QImage picture;

    Fixture() {
        const QString path = dir.filePath("bench.avi");
        SyntheticSpec layout;  // 512 x 512, 150 nuclei
        layout.frames = 120;
        QString error;
        LoadedMovie movie;
        // Loading runs only if writing succeeded. Either failure prints the error and ends the
        // whole run with code 1, because no benchmark can run without the movie.
        if (!WriteSyntheticMovie(path, layout, nullptr, &error) ||
            !LoadMovieFrames(path, movie, [](int, const ChannelPicture&, const ChannelPicture&) {}, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        const int frames = static_cast<int>(movie.blue.size());
        // Frames are evaluated from 1 through the number of loaded blue frames, so 120 frames
        // gives the range 1..120.
        EvaluationResult r = EvaluateRange(movie.blue, movie.green, NucleiThresholds(), 1, frames);
        in = OverviewOfEvaluation(r, path, NucleiThresholds(), movie.blue[0]);
        // The picture is drawn once here, so that BM_PngBytes encodes a fixed picture without
        // paying for the drawing.
        picture = DrawOverview(in);
    }
};

// The function-local static is built on the first call, which comes before any timed loop. The
// setup cost therefore stays out of every measurement.
Fixture& F() {
    static Fixture f;
    return f;
}

void BM_DrawOverview(benchmark::State& state) {
    Fixture& f = F();
    // Each iteration draws a new picture. Passing its pixels to DoNotOptimize keeps the drawing
    // from being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(DrawOverview(f.in).constBits());
    state.counters["cells"] = static_cast<double>(f.in.CellData.size());
}

void BM_SigmoidGraph(benchmark::State& state) {
    Fixture& f = F();
    // The colours and axes are made outside the loop, so only the graph drawing is timed.
    const ca colours = setcolorval(f.in.CellData.size());
    const GraphAxes a{f.in.N, f.in.GraphMax, f.in.ud1, f.in.ud2};
    // The image and the `sig` vector are allocated once and overwritten on every iteration.
    QImage graph(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
    std::vector<int32_t> sig;
    for (auto _ : state) {
        DrawSigmoidGraph(graph, f.in.CellData, colours, a, f.in.filters, sig);
        benchmark::DoNotOptimize(graph.constBits());
    }
}

void BM_RawGraph(benchmark::State& state) {
    Fixture& f = F();
    const ca colours = setcolorval(f.in.CellData.size());
    const GraphAxes a{f.in.N, f.in.GraphMax, f.in.ud1, f.in.ud2};
    QImage graph(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        DrawRawGraph(graph, f.in.CellData, colours, a);
        benchmark::DoNotOptimize(graph.constBits());
    }
}

void BM_PngBytes(benchmark::State& state) {
    Fixture& f = F();
    size_t bytes = 0;
    // Only the byte count from the last iteration is kept for the KiB counter.
    for (auto _ : state) bytes = size_t(PngBytes(f.picture).size());
    state.counters["KiB"] = double(bytes) / 1024;
    state.counters["pixels"] = double(f.picture.width()) * f.picture.height();
}

}  // namespace

BENCHMARK(BM_DrawOverview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SigmoidGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBytes)->Unit(benchmark::kMillisecond);
// Supplies a main that starts a QApplication on the offscreen platform before running the
// benchmarks.
TARNIX_QT_BENCHMARK_MAIN();
