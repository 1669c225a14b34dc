// `tarnix evaluate` reading the movie twice, frame by frame, against `tarnix evaluate --in-memory`
// (every frame kept, as the window does) on the same synthetic movie, each timed in the same
// iteration, with the peak resident memory of each:
//   BM_Bounded/512/F/0     512 x 512, F = 300, 1200, 2400 frames, about 150 cells, uncompressed
//   BM_Bounded/512/300/1   the same movie as MJPEG (the second reading decodes again)
//   BM_Bounded/2048/200/0  2048 x 2048, 200 frames (bounded only: the series would take 1.6 GB)
//   BM_Bounded/512/F/0/1   --result-only: the run without the workbook, whose writer holds every
//                          field of the result file (about 100 bytes each) until the file is written
// Counters: peak_MiB and in_memory_peak_MiB, ratio = bounded / in-memory wall time, the CPU time
// of both.
//   BM_FrameChecksum/512, /2048  the checksum each reading takes of a frame's green picture (to
//                          tell a movie file that changes between its readings), against a memcpy
//                          of the same bytes: ratio = checksum / memcpy time
#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "bench/runprocess.h"
#include "platform/movieframes.h"
#include "tools/moviegen/moviegen.h"

namespace {

const QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_bounded_bench-XXXXXX");
    return dir;
}

// The movie of a size and frame count (MJPEG: converted by ffmpeg), made once (only the latest kept).
std::string MoviePath(int side, int frames, bool mjpeg) {
    static std::tuple<int, int, bool> made{};
    const QString raw = Dir().filePath("bench.avi"), jpeg = Dir().filePath("bench_mjpeg.avi");
    if (made != std::tuple{side, frames, mjpeg}) {
        QFile::remove(raw);
        QFile::remove(jpeg);
        SyntheticSpec layout;
        layout.width = layout.height = side;
        layout.frames = frames;
        layout.cells = 150;
        QString error;
        if (!WriteSyntheticMovie(raw, layout, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        if (mjpeg) {
            if (QProcess::execute("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", "-q:v", "3", jpeg}) != 0) {
                std::fprintf(stderr, "ffmpeg cannot make the MJPEG movie\n");
                std::exit(1);
            }
            QFile::remove(raw);
        }
        made = {side, frames, mjpeg};
    }
    return (mjpeg ? jpeg : raw).toStdString();
}

void BM_Bounded(benchmark::State& state) {
    const int side = int(state.range(0)), frames = int(state.range(1));
    const std::string movie = MoviePath(side, frames, state.range(2) != 0);
    std::vector<std::string> bounded = {TARNIX_BINARY_DIR "/tarnix", "evaluate", movie, "--out-dir",
                                        Dir().path().toStdString()};
    if (state.range(3) != 0) bounded.push_back("--result-only");
    std::vector<std::string> inMemory = bounded;
    inMemory.push_back("--in-memory");
    const bool compare = int64_t(side) * side * frames <= (int64_t(1) << 30);
    double total = 0, memTotal = 0, cpu = 0, memCpu = 0, peak = 0, memPeak = 0;
    for (auto _ : state) {
        const ProcessOutcome b = RunProcess(bounded);
        const ProcessOutcome m = compare ? RunProcess(inMemory) : ProcessOutcome{0, 0, 0};
        if (b.seconds < 0 || m.seconds < 0) {
            state.SkipWithError("tarnix evaluate failed");
            return;
        }
        state.SetIterationTime(b.seconds);
        total += b.seconds;
        memTotal += m.seconds;
        cpu += b.cpuSeconds;
        memCpu += m.cpuSeconds;
        peak = std::max(peak, b.peakBytes);
        memPeak = std::max(memPeak, m.peakBytes);
    }
    const double n = double(state.iterations());
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.counters["cpu_ms"] = 1000 * cpu / n;
    if (compare) {
        state.counters["in_memory_ms"] = 1000 * memTotal / n;
        state.counters["in_memory_cpu_ms"] = 1000 * memCpu / n;
        state.counters["in_memory_peak_MiB"] = memPeak / (1024.0 * 1024.0);
        state.counters["ratio"] = total / memTotal;
    }
}

void BM_FrameChecksum(benchmark::State& state) {
    const size_t n = size_t(state.range(0)) * size_t(state.range(0));
    std::vector<uint8_t> green(n), copy(n);
    for (size_t i = 0; i < n; ++i) green[i] = uint8_t(i * 7 + i / 511);
    double checksum = 0, memcpyTime = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FrameChecksum(green.data(), n));
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), green.data(), n);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        const double c = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(c);
        checksum += c;
        memcpyTime += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["ratio"] = checksum / memcpyTime;
}

}  // namespace

BENCHMARK(BM_FrameChecksum)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Bounded)
    ->Args({512, 300, 0, 0})
    ->Args({512, 300, 0, 1})
    ->Args({512, 1200, 0, 0})
    ->Args({512, 1200, 0, 1})
    ->Args({512, 2400, 0, 0})
    ->Args({512, 2400, 0, 1})
    ->Args({512, 300, 1, 0})
    ->Args({2048, 200, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK_MAIN();
