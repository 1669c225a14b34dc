/*
 * Reads a movie file twice through MovieFileStream. DetectMovieFile decodes every frame and feeds
 * frames ud1..LastWanted into a FrameDetectionPass. It records the trace, options and warnings,
 * which MeasureMovieFile hands to its own opening of the file to compare against. MeasureMovieFile
 * runs EvaluateCells on the reopened file. It tells a replaced file (failure with fileChanged)
 * apart from one that merely reads differently (success with *changed). A private CountedStream
 * sits between each stream and its consumer to count frames for progress and, in the first pass,
 * to copy the start frame's blue picture.
 */
#include "evaluation/movierun.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "core/parallel.h"
#include "platform/memory.h"
#include "platform/movieframes.h"

namespace {
// A stream that counts the frames it hands out.
class CountedStream final : public FrameStream {
public:
    // counted(n) after the n-th frame is taken; seen(frame) sees it before the workers do.
    CountedStream(FrameStream& inner, std::function<void(int64_t)> counted,
                  std::function<void(const StreamFrame&)> seen = {})
        : inner_(inner), counted_(std::move(counted)), seen_(std::move(seen)) {}
    // Only frames the inner stream really delivers are seen and counted, and seen runs before the
    // count is reported. n_ starts at 0, so the first frame reports 1.
    bool Next(StreamFrame& frame) override {
        if (!inner_.Next(frame)) return false;
        if (seen_) seen_(frame);
        if (counted_) counted_(++n_);
        return true;
    }
    void Release(const StreamFrame& frame) override { inner_.Release(frame); }
    int Capacity() const override { return inner_.Capacity(); }

private:
    FrameStream& inner_;
    std::function<void(int64_t)> counted_;
    std::function<void(const StreamFrame&)> seen_;
    int64_t n_ = 0;
};
}  // namespace

// At least one worker is counted, so 0 or a negative count gives a depth of 2, and 4 workers give
// 5.
int MovieRunDepth(int workers) { return std::max(workers, 1) + 1; }

bool DetectMovieFile(const QString& path, const RunSettings& settings, MovieDetection& out, QString* error,
                     const PassProgress& progress, int threads, ChannelPicture* startBlue) {
    const int32_t start = settings.ud1, last = settings.LastWanted();
    const MovieInputOptions& options = settings.input;
    out = MovieDetection();
    const int workers = threads <= 0 ? DefaultThreadCount() : threads;
    MovieFileStream stream;
    stream.Watch();
    // The detection needs the blue pictures only.
    if (!stream.Open(path, true, MovieRunDepth(workers), 0, error, false, options)) return false;
    out.options = options;
    out.width = stream.Width();
    out.height = stream.Height();
    // A negative header count is clamped to 0. Progress uses max(hint, done) as its total, so the
    // total never falls below the frames done.
    const int64_t hint = std::max(stream.HeaderFrameCount(), 0);
    out.pass.emplace(out.width, out.height, settings.thresholds, start);
    CountedStream tapped(stream, {}, [&](const StreamFrame& f) {
        // Frame indices count from 0 while ud1 counts from 1, so frame ud1 arrives with index ud1
        // - 1.
        if (startBlue && f.index == start - 1 && f.blue) *startBlue = *f.blue;
    });
    const int64_t taken = out.pass->AddFrames(
        tapped, last,
        [&](int64_t done) {
            if (progress) progress(done, std::max(hint, done));
        },
        workers);
    const bool whole = stream.Finish(&out.warning, &out.damaged, error);
    // A changed file or an incomplete read resets out to an empty MovieDetection, dropping the
    // pass and its warnings; only the changed case keeps fileChanged set.
    if (stream.Changed()) {
        out = MovieDetection();
        out.fileChanged = true;
        if (error) *error = stream.ChangeMessage();
        return false;
    }
    if (!whole) {
        out = MovieDetection();
        return false;
    }
    out.trace = stream.Trace();
    out.frames = int32_t(taken);
    out.inputMapping = stream.InputMapping();
    out.inputReport = stream.InputReport();
    // The second reading maps a TIFF movie's channels by the ranges this one found.
    if (!out.damaged) stream.FoundRanges(&out.options);
    // When the file ends before ud1, no frame of the range was detected, and the pass is dropped.
    if (out.pass->ud2() < start) out.pass.reset();
    return true;
}

bool MeasureMovieFile(const QString& path, const MovieDetection& first, EvaluationResult& r, QString* changed,
                      QString* error, const PassProgress& progress, int threads, bool* fileChanged) {
    if (changed) changed->clear();
    if (fileChanged) *fileChanged = false;
    const int workers = threads <= 0 ? DefaultThreadCount() : threads;
    MovieFileStream file;
    // The second reading is watched against the trace of the first, so a replaced file is caught
    // at opening, at the end and per frame.
    file.Watch(&first.trace);
    // Another file than the first pass read: nothing is made of either pass.
    const auto replaced = [&] {
        if (error) *error = file.ChangeMessage();
        if (fileChanged) *fileChanged = true;
        return false;
    };
    // The same frame count and channel options (with the ranges found) are expected as in the
    // first pass.
    if (!file.Open(path, false, MovieRunDepth(workers), first.frames, error, true, first.options))
        return file.Changed() ? replaced() : false;
    if (file.Width() != first.width || file.Height() != first.height) {
        if (error)
            *error = QStringLiteral("Cannot read movie %1 again: its frames are %2 x %3 pixels now, not %4 x %5.")
                         .arg(path)
                         .arg(file.Width())
                         .arg(file.Height())
                         .arg(first.width)
                         .arg(first.height);
        return false;
    }
    CountedStream counted(file, [&](int64_t done) {
        if (progress) progress(done, first.frames);
    });
    try {
        EvaluateCells(counted, r, {}, workers);
    } catch (const std::invalid_argument&) {
        // EvaluateCells throws invalid_argument when the frames do not match; a file still
        // unchanged then fails with the stream's difference reason or a general one.
        if (!file.StillUnchanged()) return replaced();
        if (error)
            *error = QStringLiteral("Cannot read movie %1 again: %2.")
                         .arg(path, file.Differs() ? file.DifferenceReason()
                                                   : QStringLiteral("its frames differ from those read before"));
        return false;
    }
    QString warning, failure;
    bool damaged = false;
    const bool whole = file.Finish(&warning, &damaged, &failure);
    if (file.Changed()) return replaced();
    QString why;
    // Reasons are taken in order: a difference, then a failed read, then a warning or damage flag
    // unlike the first pass. Any reason still returns true, with *changed filled.
    if (file.Differs()) why = file.DifferenceReason();
    else if (!whole) why = failure;
    else if (warning != first.warning || damaged != first.damaged)
        why = warning.isEmpty() ? QStringLiteral("its frames read differently") : warning;
    if (!why.isEmpty() && changed)
        *changed = QStringLiteral("Movie %1 did not read the same the second time (%2); the frames that could not be "
                                  "read again are copies of the frame before them.")
                       .arg(path, why);
    return true;
}

int64_t MovieRunBytes(int width, int height, int threads) {
    const int workers = threads <= 0 ? DefaultThreadCount() : threads;
    const int64_t px = int64_t(width) * height;
    // Votes (4 bytes per byte of the 24-bit image), the ring of blue planes, per worker the
    // detection's codes and work list and a frame's nuclei, the consensus mask, the decoder's frame
    // and its scratch planes.
    return px * (12 + MovieRunDepth(workers) + 9 * workers + 3 + 7);
}

int64_t EvaluationMemoryBytes(int width, int height, int64_t keptFrames, int64_t cells, int64_t frames,
                              int64_t readingBytes) {
    // Each cell costs 8 bytes per frame plus 256, e.g. 40 cells over 1000 frames take 40 * 8256 =
    // 330,240 bytes.
    return kProgramMemoryBytes + MovieRunBytes(width, height) + keptFrames * int64_t(width) * height +
           cells * (frames * 8 + 256) + frames * 64 + readingBytes;
}

PassProgress StandardErrorProgress(const QString& label) {
    // The last tenth printed lives in a shared counter, so every copy of the returned function
    // reports against the same progress.
    auto lastTenth = std::make_shared<std::atomic<int64_t>>(0);
    const QByteArray text = label.toLocal8Bit();
    return [lastTenth, text](int64_t done, int64_t total) {
        // Totals under 100, including an unknown total of 0, print nothing and never divide by
        // zero.
        if (total < 100) return;
        // Example: 300 of 1200 frames gives tenth 2, printed once; 1200 of 1200 gives 10, the
        // closing line.
        const int64_t tenth = done * 10 / total;
        if (tenth <= lastTenth->load()) return;
        lastTenth->store(tenth);
        std::fprintf(stderr, "tarnix: %s: %lld of %lld frames\n", text.constData(), static_cast<long long>(done),
                     static_cast<long long>(total));
    };
}
