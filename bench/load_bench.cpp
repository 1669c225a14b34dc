// Loading a movie: LoadMovieFrames against demuxing and decoding alone with libavcodec, on a
// 512 x 512 x 200 uncompressed synthetic movie, plus the memory the loaded series costs.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/movieloader.h"
#include "tools/moviegen/moviegen.h"

namespace {

// These must match the layout passed to WriteSyntheticMovie, since every frame-count check
// compares against kFrames.
constexpr int kW = 512, kH = 512, kFrames = 200;

const QString& MoviePath() {
    // Both statics are built on first use. The directory is declared first, so it outlives the
    // path and holds the MJPEG copy too.
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_load_bench-XXXXXX");
    static const QString path = [] {
        const QString p = dir.filePath("bench.avi");
        SyntheticSpec layout;
        layout.width = kW;
        layout.height = kH;
        layout.frames = kFrames;
        QString error;
        if (!WriteSyntheticMovie(p, layout, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// Demux and decode every frame, no conversion: the baseline.
int DecodeOnly(const QString& path) {
    // Library logging is silenced so the baseline times decoding alone.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(fmt, nullptr);
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
    // A thread_count of 0 lets libavcodec choose the number of threads, so the baseline may decode
    // on several cores.
    ctx->thread_count = 0;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    // This pulls every frame the decoder has ready. Reading the first byte through DoNotOptimize
    // keeps each decoded frame from being dropped as unused.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            benchmark::DoNotOptimize(frame->data[0][0]);
            ++frames;
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream) avcodec_send_packet(ctx, pkt);
        // Each packet is unreferenced after sending so the same AVPacket can be reused for the
        // next read.
        av_packet_unref(pkt);
        drain();
    }
    // A null packet flushes the decoder, releasing frames it still holds. Without this the count
    // could fall short of kFrames and the benchmark would report failure.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

// Resident memory of the process (the planes live outside the malloc heap).
int64_t ResidentBytes() {
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second field of statm is resident pages. For example, 25000 pages × 4096 bytes =
    // 102,400,000 bytes. It returns 0 when the file cannot be read or has fewer than two fields.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_DecodeOnly(benchmark::State& state) {
    const QString path = MoviePath();
    for (auto _ : state) {
        if (DecodeOnly(path) != kFrames) state.SkipWithError("decoding failed");
    }
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// The same movie as MJPEG (quality 2), made with the ffmpeg program; empty when it is missing.
const QString& MjpegPath() {
    static const QString path = [] {
        const QString out = QFileInfo(MoviePath()).absolutePath() + "/bench_mjpeg.avi";
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-y", "-i", MoviePath(), "-c:v", "mjpeg", "-q:v", "2", out});
        // The wait has no timeout. Any start failure, crash or nonzero exit code leaves the path
        // empty.
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QString();
        return out;
    }();
    return path;
}

// Each iteration times the baseline and the loader back to back, so the ratio holds under drift.
void LoadAgainstDecode(benchmark::State& state, const QString& path) {
    // Times are summed over iterations, while the two memory figures keep only the last
    // iteration's value.
    double decodeSeconds = 0, loadSeconds = 0, bytesPerPixelFrame = 0, nominalPerPixelFrame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (DecodeOnly(path) != kFrames) state.SkipWithError("decoding failed");
        const auto t1 = std::chrono::steady_clock::now();
        // Resident size is read after decoding and before the clock starts, so reading statm stays
        // out of the timed load.
        const int64_t heapBefore = ResidentBytes();
        const auto t2 = std::chrono::steady_clock::now();
        LoadedMovie movie;
        QString error;
        if (!LoadMovieFrames(path, movie, {}, &error) || movie.green.size() != size_t(kFrames))
            state.SkipWithError(error.toLocal8Bit().constData());
        const auto t3 = std::chrono::steady_clock::now();
        // 512 × 512 × 200 = 52,428,800 pixel frames, the divisor for both memory figures.
        const double pixelFrames = double(kW) * kH * kFrames;
        bytesPerPixelFrame = double(ResidentBytes() - heapBefore) / pixelFrames;
        int64_t nominal = 0;
        for (size_t i = 0; i < movie.green.size(); ++i)
            nominal += movie.green[i].MemoryBytes() + movie.blue[i].MemoryBytes();
        nominalPerPixelFrame = double(nominal) / pixelFrames;
        decodeSeconds += Seconds(t0, t1);
        loadSeconds += Seconds(t2, t3);
        // Only the load is the manual time; the decode time appears as decode_ms and
        // ratio_to_decode.
        state.SetIterationTime(Seconds(t2, t3));
    }
    state.counters["ratio_to_decode"] = loadSeconds / decodeSeconds;
    state.counters["decode_ms"] = 1000 * decodeSeconds / double(state.iterations());
    state.counters["resident_bytes_per_pixel_frame"] = bytesPerPixelFrame;
    state.counters["bytes_per_pixel_frame"] = nominalPerPixelFrame;
}

void BM_LoadMovieFrames(benchmark::State& state) { LoadAgainstDecode(state, MoviePath()); }
BENCHMARK(BM_LoadMovieFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadMovieFramesMjpeg(benchmark::State& state) {
    if (MjpegPath().isEmpty()) {
        state.SkipWithError("the ffmpeg program is missing; no MJPEG movie");
        // SkipWithError makes the state loop end at once, and running it lets the library finish
        // the run normally.
        for (auto _ : state) {
        }
        return;
    }
    LoadAgainstDecode(state, MjpegPath());
}
BENCHMARK(BM_LoadMovieFramesMjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
