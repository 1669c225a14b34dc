// The movie saver: writing a 300-frame 512 x 512 x 32-bit clip through TAviFromBitmaps against
// writing the same bytes with one fwrite per frame (each iteration times both, back to back), and
// opening the saver on a 512 x 512 x 1000 movie: its time and the memory it adds, against
// computing one frame.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include "analysis/childwin.h"
#include "bench/qtbenchmain.h"
#include "movie/avifrombitmaps.h"
#include "movie/movieform.h"
#include "movie/moviesaver.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int64_t ResidentBytes() {
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

constexpr int kClipFrames = 300;

// A 512 x 512 working picture that changes a little from frame to frame.
QImage WorkingPicture() {
    QImage work(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) work.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF));
    return work;
}

void BM_WriteClip300(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + "/tarnix_movie_bench-XXXXXX");
    const QString clip = dir.filePath("clip.avi"), raw = dir.filePath("raw.bin");
    QImage work = WorkingPicture();
    double writer = 0, baseline = 0, synced = 0;
    for (auto _ : state) {
        // Baseline: the same frame bytes, one fwrite each.
        const auto t0 = Clock::now();
        FILE* f = std::fopen(QFile::encodeName(raw).constData(), "wb");
        for (int i = 0; i < kClipFrames && f; ++i) {
            work.bits()[0] = static_cast<uchar>(i);
            if (std::fwrite(work.constBits(), 1, 1048576, f) != 1048576) state.SkipWithError("fwrite failed");
        }
        if (!f || std::fclose(f) != 0) state.SkipWithError("cannot write the baseline file");
        const auto t1 = Clock::now();
        // The writer completes its file on disk before it renames it into place (whole or not at
        // all); the same for the baseline's bytes, timed on its own.
        {
            const int fd = ::open(QFile::encodeName(raw).constData(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("cannot sync the baseline file");
            if (fd >= 0) ::close(fd);
        }
        const auto t1s = Clock::now();
        {
            std::unique_ptr<TAviFromBitmaps> w(
                TAviFromBitmaps::CreateAviFile(nullptr, clip, mmioFOURCC('D', 'I', 'B', ' '), 15, 1));
            for (int i = 0; i < kClipFrames; ++i) {
                work.bits()[0] = static_cast<uchar>(i);
                if (FAILED(w->AppendNewFrame(work))) state.SkipWithError("the writer failed");
            }
            if (FAILED(w->CloseMovie())) state.SkipWithError("the writer failed at the end");
        }
        const auto t2 = Clock::now();
        QFile::remove(raw);
        QFile::remove(clip);
        baseline += Seconds(t0, t1);
        synced += Seconds(t0, t1) + Seconds(t1, t1s);
        writer += Seconds(t1s, t2);
        state.SetIterationTime(Seconds(t1s, t2));
    }
    state.counters["fwrite_ms"] = 1000 * baseline / double(state.iterations());
    state.counters["ratio_to_fwrite"] = writer / baseline;
    state.counters["fwrite_fsync_ms"] = 1000 * synced / double(state.iterations());
    state.counters["ratio_to_fwrite_fsync"] = writer / synced;
    state.SetBytesProcessed(state.iterations() * int64_t(kClipFrames) * 1048576);
}
BENCHMARK(BM_WriteClip300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole "Save movie": each frame computed from the planes and written, against fwrite.
void BM_SaveMovieClip300(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + "/tarnix_movie_bench-XXXXXX");
    const QString clip = dir.filePath("clip.avi"), raw = dir.filePath("raw.bin");
    MovieComposite c;
    for (int f = 0; f < kClipFrames; ++f) {
        ChannelPicture g(512, 512), b(512, 512);
        for (int k = 0; k < 512 * 512; k += 7) {
            g.Plane()[k] = static_cast<uint8_t>(k + f);
            b.Plane()[k] = static_cast<uint8_t>(k * 3 - f);
        }
        c.green.push_back(std::move(g));
        c.blue.push_back(std::move(b));
    }
    for (int v = 0; v <= 256; ++v) c.Tb[v] = c.Tg[v] = std::min(v, 255);
    const QImage work = WorkingPicture();
    double saver = 0, baseline = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        FILE* f = std::fopen(QFile::encodeName(raw).constData(), "wb");
        for (int i = 0; i < kClipFrames && f; ++i)
            if (std::fwrite(work.constBits(), 1, 1048576, f) != 1048576) state.SkipWithError("fwrite failed");
        if (!f || std::fclose(f) != 0) state.SkipWithError("cannot write the baseline file");
        const auto t1 = Clock::now();
        QString error;
        if (!SaveMovieClip(c, MovieColorScheme(4), 1, kClipFrames, 15, clip, {}, &error))
            state.SkipWithError(error.toLocal8Bit().constData());
        const auto t2 = Clock::now();
        QFile::remove(raw);
        QFile::remove(clip);
        baseline += Seconds(t0, t1);
        saver += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["ratio_to_fwrite"] = saver / baseline;
}
BENCHMARK(BM_SaveMovieClip300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// "Show movie" on an analysis window of 1000 frames of 512 x 512: the time until the saver is
// open and the resident memory it adds while open (in frames of 512 x 512 x 4 bytes), against
// computing one frame of the composite.
void BM_OpenSaver1000(benchmark::State& state) {
    constexpr int kFrames = 1000;
    TMDIChild child(nullptr);
    PlaneArena arena(size_t(2) * kFrames * 512 * 512);
    for (int f = 0; f < kFrames; ++f) {
        child.GreBil.emplace_back(512, 512, arena);
        child.BluBil.emplace_back(512, 512, arena);
        std::memset(child.GreBil.back().Plane(), f & 0xFF, 512 * 512);
        std::memset(child.BluBil.back().Plane(), (3 * f) & 0xFF, 512 * 512);
    }
    child.SetLoading(false);
    const MovieComposite one = ShareComposite(child.GreBil, child.BluBil, tt{}, tt{});
    double open = 0, frame = 0, added = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QImage out;
        RenderMovieFrame(one, 500, MovieColorScheme(1), out);
        benchmark::DoNotOptimize(out.constBits());
        const auto t1 = Clock::now();
        Clock::time_point opened;
        const int64_t before = ResidentBytes();
        TMovieForm::ModalHook = [&](TMovieForm&) {
            opened = Clock::now();
            added = double(ResidentBytes() - before);
        };
        child.Button1Click();
        TMovieForm::ModalHook = nullptr;
        frame += Seconds(t0, t1);
        open += Seconds(t1, opened);
        state.SetIterationTime(Seconds(t1, opened));
    }
    state.counters["frame_ms"] = 1000 * frame / double(state.iterations());
    state.counters["ratio_to_frame"] = open / frame;
    state.counters["added_MB"] = added / 1e6;
    state.counters["added_frames"] = added / (512.0 * 512 * 4);
}
BENCHMARK(BM_OpenSaver1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

TARNIX_QT_BENCHMARK_MAIN()
