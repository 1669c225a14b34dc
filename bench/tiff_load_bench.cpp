// Loading a TIFF movie: LoadMovieFrames on a 512 x 512 x 200 two-channel 16-bit ImageJ hyperstack
// (the first pass that finds the ranges and the pass that maps the frames; and with the ranges given,
// the second pass alone) against libtiff reading the same pages into one buffer, plus the memory the
// loaded series costs.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tiffio.h>
#include <unistd.h>

#include "platform/movieloader.h"
#include "formats/tiffmovie.h"
#include "tools/moviegen/moviegen.h"

namespace {

constexpr int kW = 512, kH = 512, kFrames = 200;

const QString& MoviePath() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_tiff_bench-XXXXXX");
    static const QString path = [] {
        const QString p = dir.filePath("bench.tif");
        SyntheticSpec layout;
        layout.width = kW;
        layout.height = kH;
        layout.frames = kFrames;
        QString error;
        if (!WriteSyntheticTiff(p, layout, {.bits = 16, .layout = "imagej"}, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// Every page read with libtiff into one buffer: the baseline.
int64_t ReadAllPages(const QString& path, std::vector<uint8_t>& buffer) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
    if (!tif) return -1;
    int64_t pages = 0;
    size_t at = 0;
    do {
        const tstrip_t strips = TIFFNumberOfStrips(tif);
        for (tstrip_t s = 0; s < strips; ++s) {
            const tmsize_t size = TIFFStripSize(tif);
            if (at + size_t(size) > buffer.size()) buffer.resize(at + size_t(size));
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, buffer.data() + at, size);
            if (n < 0) return -1;
            at += size_t(n);
        }
        ++pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CPU time of the whole process (all its threads), in seconds.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Each iteration times the baseline and the loader back to back, so the ratio holds under drift.
void LoadAgainstLibtiff(benchmark::State& state, const MovieInputOptions& options) {
    const QString path = MoviePath();
    double readSeconds = 0, loadSeconds = 0, bytesPerPixelFrame = 0, nominalPerPixelFrame = 0;
    double readCpu = 0, loadCpu = 0;  // CPU time of all threads: the work done, whatever the cores free
    // The baseline's buffer is taken and touched once, outside the timing: it measures reading alone.
    std::vector<uint8_t> all(size_t(kW) * kH * 2 * 2 * kFrames, 1);
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (ReadAllPages(path, all) != 2 * kFrames) state.SkipWithError("libtiff could not read the pages");
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = ProcessCpuSeconds();
        const int64_t before = ResidentBytes();  // the baseline's buffer is resident already
        const double c2 = ProcessCpuSeconds();
        const auto t2 = std::chrono::steady_clock::now();
        LoadedMovie movie;
        QString error;
        if (!LoadMovieFrames(path, movie, {}, &error, true, options) || movie.green.size() != size_t(kFrames))
            state.SkipWithError(error.toLocal8Bit().constData());
        const auto t3 = std::chrono::steady_clock::now();
        const double c3 = ProcessCpuSeconds();
        readCpu += c1 - c0;
        loadCpu += c3 - c2;
        const double pixelFrames = double(kW) * kH * kFrames;
        bytesPerPixelFrame = double(ResidentBytes() - before) / pixelFrames;
        int64_t nominal = 0;
        for (size_t i = 0; i < movie.green.size(); ++i)
            nominal += movie.green[i].MemoryBytes() + movie.blue[i].MemoryBytes();
        nominalPerPixelFrame = double(nominal) / pixelFrames;
        readSeconds += Seconds(t0, t1);
        loadSeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t2, t3));
    }
    state.counters["ratio_to_libtiff"] = loadSeconds / readSeconds;
    state.counters["libtiff_ms"] = 1000 * readSeconds / double(state.iterations());
    state.counters["cpu_ratio_to_libtiff"] = loadCpu / readCpu;
    state.counters["resident_bytes_per_pixel_frame"] = bytesPerPixelFrame;
    state.counters["bytes_per_pixel_frame"] = nominalPerPixelFrame;
}
// Both passes: the default ranges need the smallest and largest value of each channel first.
void BM_LoadTiffHyperstack(benchmark::State& state) { LoadAgainstLibtiff(state, {}); }
BENCHMARK(BM_LoadTiffHyperstack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Ranges given: one pass.
void BM_LoadTiffHyperstackRangesGiven(benchmark::State& state) {
    LoadAgainstLibtiff(state, {.blueRange = SampleRange{0, 65535}, .greenRange = SampleRange{0, 65535}});
}
BENCHMARK(BM_LoadTiffHyperstackRangesGiven)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
