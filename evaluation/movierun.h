// The evaluation of a movie file read frame by frame in two passes, in memory independent of the
// movie's length: the first pass decodes every frame and detects the frames of the range as they
// come (the votes and counts of FrameDetectionPass), the second decodes the file again and
// measures the traces of the cells found (EvaluateCells on a stream). Decoding runs on a thread of
// its own while the frames before are detected or measured on the other cores. The results are
// those of the run on the frames in memory to the last bit.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "evaluation/movierun.h reads movie files through the platform layer, above this layer"
#endif

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/runsettings.h"
#include "evaluation/evaluate.h"
#include "platform/movieframes.h"
#include "formats/tifflayout.h"

// Frames done of frames (total 0: not known yet) in the pass of a run.
using PassProgress = std::function<void(int64_t done, int64_t total)>;

// What the first pass found.
struct MovieDetection {
    int32_t frames = 0;         // frames of the movie
    int width = 0, height = 0;
    QString warning;            // as the loader gives it
    bool damaged = false;       // as the loader decides it
    std::optional<FrameDetectionPass> pass;  // frames start..last detected (none when start lies past the end)
    MovieInputOptions options;  // how a TIFF movie's channels are taken (the second pass takes the same, with the ranges found)
    QString inputMapping, inputReport;  // how they were taken (LoadedMovie's), "" for AVI
    MovieFileTrace trace;       // what the reading saw of the file, for the second reading to compare
    bool fileChanged = false;   // the reading failed because the file changed while it was read
};

// Frames kept decoded at once by a run on `workers` workers.
int MovieRunDepth(int workers);

// The first pass: every frame of the movie decoded once (the damaged-file rules of the loader),
// frames settings.ud1..LastWanted() (which may lie past the end) detected with the settings'
// thresholds. False with *error (naming the file and the reason) when the movie cannot be read, as
// the loader refuses it, or when the file changed while it was read (its identity at the end is not
// that at the start; out.fileChanged). startBlue (when given) receives a copy of frame ud1's blue
// picture. settings.input says how a TIFF movie's channels are taken.
bool DetectMovieFile(const QString& path, const RunSettings& settings, MovieDetection& out, QString* error,
                     const PassProgress& progress = {}, int threads = 0, ChannelPicture* startBlue = nullptr);

// The second pass: the traces of the cells of r (a pass's Finish) from the file read again, then
// the fits and the whole-frame sums (EvaluateCells). False with *error when the file cannot be
// opened again, and also when the file is not the one the first pass read (its identity when this
// pass opens or ends it, or a frame read both times with another checksum): *fileChanged then
// says true, and nothing may be made of either pass. When the same file merely reads differently
// (fewer or more frames, a frame that cannot be read this time: each such frame is a copy of the
// one before), *changed says how; the run is then complete, but not of the frames the first pass
// saw.
bool MeasureMovieFile(const QString& path, const MovieDetection& first, EvaluationResult& r, QString* changed,
                      QString* error, const PassProgress& progress = {}, int threads = 0,
                      bool* fileChanged = nullptr);

// Bytes a two-pass run of a w x h movie holds besides the program itself and its results: the
// votes, the decoded frames, the workers' detection memory and the decoder's frame.
int64_t MovieRunBytes(int width, int height, int threads = 0);

// Bytes of an evaluation besides the program itself: a two-pass run of a w x h movie
// (MovieRunBytes), keptFrames green pictures when the frames are kept in memory, the results of
// `cells` cells over `frames` frames (traces, fits, per-frame counts and sums), and what the
// movie's reader holds besides its frame (MovieReader::ReadingBytes: a TIFF movie's pages).
int64_t EvaluationMemoryBytes(int width, int height, int64_t keptFrames, int64_t cells, int64_t frames,
                              int64_t readingBytes = 0);

// Progress lines on standard error ("tarnix: LABEL: 300 of 1200 frames"), one at every tenth of
// the frames and at the end, for runs of at least 100 frames.
PassProgress StandardErrorProgress(const QString& label);
