// `tarnix evaluate` as a whole process against `ffmpeg -v error -i MOVIE -f null -` on the same
// synthetic movie, each timed in the same iteration, with the peak memory of each:
//   BM_Evaluate/512/120/135     the headline movie (512 x 512, 120 frames, about 130 cells)
//   BM_Evaluate/512/F/150       frames series, F = 60, 120, 240, 480
//   BM_Evaluate/1024/60/C       cells series, C = 15, 150, 600
//   BM_EvaluatePictures/512/120/150   `tarnix evaluate` with --pictures against the same command
//                               without it, each timed in the same iteration (goal: at most +10 %)
// Counters: ffmpeg_ms (the baseline), ratio = tarnix / ffmpeg wall time, the CPU time of both
// (steadier than wall time on a busy machine), peak memory of both.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "bench/runprocess.h"
#include "tools/moviegen/moviegen.h"

namespace {

const QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_process_bench-XXXXXX");
    return dir;
}

// The movie of a size, frame count and cell count, made once per run (only the latest is kept).
std::string MoviePath(int side, int frames, int cells) {
    static std::tuple<int, int, int> made{};
    const QString p = Dir().filePath("bench.avi");
    if (made != std::tuple{side, frames, cells}) {
        SyntheticSpec layout;
        layout.width = layout.height = side;
        layout.frames = frames;
        layout.cells = cells;
        QString error;
        if (!WriteSyntheticMovie(p, layout, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        made = {side, frames, cells};
    }
    return p.toStdString();
}


void BM_Evaluate(benchmark::State& state) {
    const std::string movie = MoviePath(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    const std::vector<std::string> tarnix = {TARNIX_BINARY_DIR "/tarnix", "evaluate", movie, "--out-dir",
                                             Dir().path().toStdString()};
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-i", movie, "-f", "null", "-"};
    double tarnixTotal = 0, ffmpegTotal = 0, tarnixCpu = 0, ffmpegCpu = 0, tarnixPeak = 0, ffmpegPeak = 0;
    for (auto _ : state) {
        const ProcessOutcome f = RunProcess(ffmpeg);
        const ProcessOutcome t = RunProcess(tarnix);
        if (f.seconds < 0 || t.seconds < 0) {
            state.SkipWithError(f.seconds < 0 ? "ffmpeg failed" : "tarnix evaluate failed");
            return;
        }
        state.SetIterationTime(t.seconds);
        tarnixTotal += t.seconds;
        ffmpegTotal += f.seconds;
        tarnixCpu += t.cpuSeconds;
        ffmpegCpu += f.cpuSeconds;
        tarnixPeak = std::max(tarnixPeak, t.peakBytes);
        ffmpegPeak = std::max(ffmpegPeak, f.peakBytes);
    }
    const double n = double(state.iterations());
    state.counters["ffmpeg_ms"] = 1000 * ffmpegTotal / n;
    state.counters["ratio"] = tarnixTotal / ffmpegTotal;
    state.counters["cpu_ms"] = 1000 * tarnixCpu / n;
    state.counters["ffmpeg_cpu_ms"] = 1000 * ffmpegCpu / n;
    state.counters["peak_MiB"] = tarnixPeak / (1024.0 * 1024.0);
    state.counters["ffmpeg_peak_MiB"] = ffmpegPeak / (1024.0 * 1024.0);
}

// The overview picture's share of an evaluation: the command with and without --pictures in the
// same iteration, in alternating order. Counters: plain_ms (without), ratio = with / without wall
// time, cpu_ratio likewise for user + system time.
void BM_EvaluatePictures(benchmark::State& state) {
    const std::string movie = MoviePath(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    const std::vector<std::string> plain = {TARNIX_BINARY_DIR "/tarnix", "evaluate", movie, "--out-dir",
                                            Dir().path().toStdString()};
    std::vector<std::string> pictures = plain;
    pictures.push_back("--pictures");
    double withTotal = 0, plainTotal = 0, withCpu = 0, plainCpu = 0;
    bool picturesFirst = false;
    for (auto _ : state) {
        picturesFirst = !picturesFirst;
        ProcessOutcome w, p;
        if (picturesFirst) w = RunProcess(pictures);
        p = RunProcess(plain);
        if (!picturesFirst) w = RunProcess(pictures);
        if (w.seconds < 0 || p.seconds < 0) {
            state.SkipWithError("tarnix evaluate failed");
            return;
        }
        state.SetIterationTime(w.seconds);
        withTotal += w.seconds;
        plainTotal += p.seconds;
        withCpu += w.cpuSeconds;
        plainCpu += p.cpuSeconds;
    }
    const double n = double(state.iterations());
    state.counters["plain_ms"] = 1000 * plainTotal / n;
    state.counters["ratio"] = withTotal / plainTotal;
    state.counters["cpu_ratio"] = withCpu / plainCpu;
}

}  // namespace

BENCHMARK(BM_EvaluatePictures)->Args({512, 120, 150})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Evaluate)
    ->Args({512, 120, 135})
    ->Args({512, 60, 150})
    ->Args({512, 120, 150})
    ->Args({512, 240, 150})
    ->Args({512, 480, 150})
    ->Args({1024, 60, 15})
    ->Args({1024, 60, 150})
    ->Args({1024, 60, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_MAIN();
