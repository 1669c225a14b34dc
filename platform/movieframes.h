// The frames of a movie file in the program's numbering, read once, in order: the rules of a
// damaged file (a frame the file places but that cannot be read is a copy of the frame before it,
// frames lost at the start copies of the first frame read, so every other frame keeps its number)
// and the warnings about it, for the loader that keeps every frame and for the runs that read the
// file frame by frame (MovieFileStream).
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/movieframes.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/framestream.h"
#include "formats/tifflayout.h"

class MovieReader;
class NativePath;

class MovieFrameSequence {
public:
    MovieFrameSequence();
    ~MovieFrameSequence();
    // Opens the movie and protects it from the program's outputs. False with *error naming the
    // file and the reason.
    // The options say how a TIFF movie's channels are taken.
    bool Open(const QString& fileName, QString* error, const MovieInputOptions& options = {});
    int Width() const;
    int Height() const;
    int HeaderFrameCount() const;
    // Finds the next frame: false at the end of the frames, with *error set when the file could
    // not be read further.
    bool Advance(QString* error);
    // Writes the frame Advance found into its planes (either may be null: that one is not wanted).
    // prevGreen and prevBlue hold the frame before it as the previous call wrote it (a frame that
    // could not be read is a copy of it); they may be null for the first frame. With checksum, it
    // receives FrameChecksum of the frame's green plane, 0 for a copy.
    void Fill(uint8_t* green, uint8_t* blue, const uint8_t* prevGreen, const uint8_t* prevBlue,
              uint64_t* checksum = nullptr);
    int Frames() const { return k_; }  // frames found so far (the number of the last one)
    // After the end: false with *error when the movie cannot be used (no frame decoded cleanly,
    // fewer than two frames); else *warning (empty when there is nothing to say) and *damaged.
    bool Finish(QString* warning, bool* damaged, QString* error);
    // How a TIFF movie's channels were taken (one line; the text of its input file); "" for AVI.
    QString InputMapping() const;
    QString InputReport() const;
    // The default ranges found (MovieDecoder::FoundRanges), into *options.
    void FoundRanges(MovieInputOptions* options) const;

private:
    struct Step {
        bool split;    // the frame read, else a copy of the frame before
        bool standIn;  // a copy standing in for a frame that could not be read
    };
    std::unique_ptr<MovieReader> source_;
    std::unique_ptr<NativePath> native_;
    QString fileName_;
    std::deque<Step> steps_;
    Step current_{false, false};
    std::vector<uint8_t> scratchBlue_, scratchGreen_;
    std::vector<int> replaced_;
    int k_ = 0;
    bool ended_ = false;
};

// A file as the system knows it: which file (device, inode), its size and its modification time.
struct FileIdentity {
    bool known = false;  // false: the file could not be examined
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOfFile(const QString& fileName);

// A 64-bit checksum of a frame's green plane of n bytes (never 0), cheap beside decoding: Fletcher
// sums of 8-byte words in four lanes, mixed into one value at the end. It tells a changed file, not
// a forged one. The green plane is the one to compare: a second reading measures the green
// pictures of the cells the first found in the blue ones, so with the same green pictures both
// readings are of one movie.
uint64_t FrameChecksum(const uint8_t* green, size_t n);

// What one reading of a movie file saw of it, for a later reading to tell whether it reads the same
// file: the file's identity when the reading opened it and each frame's FrameChecksum (0 for a
// frame that could not be read, a copy of the one before).
struct MovieFileTrace {
    FileIdentity identity;
    std::vector<uint64_t> frames;
};

// Tests: called with the file's name and the frames expected (0 for a first reading) as a
// MovieFileStream begins to open it, so that a test can change the file between two readings.
void SetMovieReadingHookForTests(std::function<void(const QString& fileName, int32_t frames)> hook);

// The frames of a movie file decoded on a thread of their own into a ring of `depth` frames
// while the caller works on the frames before. With `frames` > 0 (the count an earlier pass
// found) the stream has exactly that many frames: a frame that cannot be read this time is a
// copy of the frame before it, as the damaged-file rules have it, and Differs() says so.
class MovieFileStream final : public FrameStream {
public:
    MovieFileStream() = default;
    ~MovieFileStream() override;
    // Before Open: this reading records its trace (Trace), and with `earlier` (the trace of an
    // earlier reading of the file) checks that it reads the same file: the same identity when it
    // opens the file and when it ends, and the same checksum of every frame read both times.
    void Watch(const MovieFileTrace* earlier = nullptr) {
        watch_ = true;
        earlier_ = earlier;
    }
    // blue, green: the pictures wanted (a frame of a stream without green has only its blue).
    // A watched stream that finds another file than the earlier reading's refuses it with
    // Changed() set.
    bool Open(const QString& fileName, bool blue, int depth, int32_t frames, QString* error, bool green = true,
              const MovieInputOptions& options = {});
    int Width() const { return width_; }
    int Height() const { return height_; }
    int HeaderFrameCount() const { return headerFrames_; }
    bool Next(StreamFrame& frame) override;
    void Release(const StreamFrame& frame) override;
    int Capacity() const override { return int(slots_.size()); }
    // After the last frame: as MovieFrameSequence::Finish, and false with *error when the file could
    // not be read to its end (without an expected count).
    bool Finish(QString* warning, bool* damaged, QString* error);
    // The frames read differ from the expected ones: fewer or more frames, a read failure, or
    // frames that could not be read this time.
    bool Differs() const { return differs_; }
    // As MovieFrameSequence's, after the last frame.
    QString InputMapping() const { return sequence_.InputMapping(); }
    QString InputReport() const { return sequence_.InputReport(); }
    void FoundRanges(MovieInputOptions* options) const { sequence_.FoundRanges(options); }
    QString DifferenceReason() const { return differenceReason_; }
    // A watched stream: the file changed while it was read (another file took its name, its size or
    // modification time changed, or a frame is not what the earlier reading read), and how.
    bool Changed() const;
    QString ChangeMessage() const;
    // A watched stream: whether the file is still the one this reading opened and every frame read
    // so far matches (Finish asks it too); false records the change.
    bool StillUnchanged();
    // A watched stream, after Finish: what this reading saw.
    const MovieFileTrace& Trace() const { return trace_; }
    // Memory of the stream besides its decoder: the ring's pictures.
    static int64_t RingBytes(int width, int height, bool blue, int depth);

private:
    void Produce();
    void RecordChange(const QString& why);
    struct Slot {
        ChannelPicture green, blue;
        bool full = false, free = true;
    };
    MovieFrameSequence sequence_;
    std::vector<Slot> slots_;
    std::thread producer_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    int32_t produced_ = 0, consumed_ = 0, expected_ = 0;
    bool ended_ = false, stop_ = false, differs_ = false;
    QString readError_, differenceReason_;
    int width_ = 0, height_ = 0, headerFrames_ = 0;
    QString fileName_;
    bool watch_ = false, changed_ = false;
    const MovieFileTrace* earlier_ = nullptr;
    MovieFileTrace trace_;
    QString changeReason_;
};

// Reads every frame of the movie once without keeping any: its frame count, warning and damage as
// the loader finds them. False with *error when the loader would refuse the movie.
bool ScanMovieFrames(const QString& fileName, int* frames, QString* warning, bool* damaged, QString* error,
                     const MovieInputOptions& options = {});

// The frames of a stream until the inner one reads frames other than those of its first pass
// (MovieFileStream::Differs, Changed): then it ends, so that nothing is made of other frames.
class UnchangedFrames final : public FrameStream {
public:
    explicit UnchangedFrames(MovieFileStream& inner) : inner_(inner) {}
    bool Next(StreamFrame& frame) override {
        if (!inner_.Next(frame)) return false;
        if (!inner_.Differs() && !inner_.Changed()) return true;
        inner_.Release(frame);
        return false;
    }
    void Release(const StreamFrame& frame) override { inner_.Release(frame); }
    int Capacity() const override { return inner_.Capacity(); }

private:
    MovieFileStream& inner_;
};
