// Reading the frames of a movie: uncompressed 24-bit AVI files directly, every other file through
// FFmpeg, whose libraries are loaded (as the module libtarnix_ffmpeg.so beside the program) only
// when such a file is opened. The frames are the same byte for byte either way.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/moviereader.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "formats/tifflayout.h"

struct TiffMovieInfo;

// One way of reading a movie; the calls mean what they mean for FrameSource (framesource.h).
class MovieDecoder {
public:
    virtual ~MovieDecoder() = default;
    virtual bool Open(const QString& fileName, QString* error) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual int HeaderFrameCount() const = 0;
    // The most frames a reading can give: what the file can hold, whatever its header claims (the
    // memory a run keeping every frame needs is estimated from it).
    virtual int64_t MostFrames() const { return HeaderFrameCount(); }
    virtual bool ReadFrame(QString* error) = 0;
    virtual void SplitFrame(uint8_t* green, uint8_t* blue) = 0;
    virtual int FramesRead() const = 0;
    virtual int FrameNumber() const = 0;
    virtual bool EndedEarly() const = 0;
    virtual const std::vector<int>& ConcealedFrames() const = 0;
    virtual const std::vector<int>& LostFrames() const = 0;
    virtual const QString& LossReason() const = 0;
    virtual bool Truncated() const = 0;
    virtual const QStringList& ContainerNotes() const = 0;
    // How the movie's channels were taken (TIFF: the channels, their ranges), "" for AVI movies:
    // one line for messages, and the text of the input file beside the result file.
    virtual QString InputMapping() const { return {}; }
    virtual QString InputReport() const { return {}; }
    // The default ranges this reading found (MovieInputOptions::blueFound, greenFound), into
    // *options, once a frame has been read; nothing for AVI movies and ranges given by hand.
    virtual void FoundRanges(MovieInputOptions*) const {}
    // What a TIFF movie holds and how it is taken; nullptr for AVI movies.
    virtual const TiffMovieInfo* TiffInfo() const { return nullptr; }
    // Bytes the reading holds at most besides the frame it hands out (a TIFF movie's pages and
    // frames read ahead); 0 for readers that hold no more than a frame.
    virtual int64_t ReadingBytes() const { return 0; }
};

// Name of the factory the FFmpeg module exports: MovieDecoder* TarnixCreateFfmpegDecoder().
#define TARNIX_FFMPEG_FACTORY "TarnixCreateFfmpegDecoder"

class MovieReader {
public:
    // Opens the movie, chosen by its first bytes whatever its name: a TIFF file with the TIFF
    // reader and the options, an uncompressed 24-bit AVI file this reader fully understands
    // directly, anything else through FFmpeg. False with *error naming the file and the reason.
    bool Open(const QString& fileName, QString* error, const MovieInputOptions& options = {});
    bool Direct() const { return direct_; }  // read without FFmpeg
    int Width() const { return d_ ? d_->Width() : 0; }
    int Height() const { return d_ ? d_->Height() : 0; }
    int HeaderFrameCount() const { return d_ ? d_->HeaderFrameCount() : 0; }
    int64_t MostFrames() const { return d_ ? d_->MostFrames() : 0; }
    bool ReadFrame(QString* error) { return d_ && d_->ReadFrame(error); }
    void SplitFrame(uint8_t* green, uint8_t* blue) {
        if (d_) d_->SplitFrame(green, blue);
    }
    int FramesRead() const { return d_ ? d_->FramesRead() : 0; }
    int FrameNumber() const { return d_ ? d_->FrameNumber() : 0; }
    bool EndedEarly() const { return d_ && d_->EndedEarly(); }
    const std::vector<int>& ConcealedFrames() const { return d_ ? d_->ConcealedFrames() : none_; }
    const std::vector<int>& LostFrames() const { return d_ ? d_->LostFrames() : none_; }
    const QString& LossReason() const { return d_ ? d_->LossReason() : noText_; }
    bool Truncated() const { return d_ && d_->Truncated(); }
    const QStringList& ContainerNotes() const { return d_ ? d_->ContainerNotes() : noNotes_; }
    QString InputMapping() const { return d_ ? d_->InputMapping() : QString(); }
    QString InputReport() const { return d_ ? d_->InputReport() : QString(); }
    void FoundRanges(MovieInputOptions* options) const {
        if (d_) d_->FoundRanges(options);
    }
    const TiffMovieInfo* TiffInfo() const { return d_ ? d_->TiffInfo() : nullptr; }
    int64_t ReadingBytes() const { return d_ ? d_->ReadingBytes() : 0; }

private:
    std::unique_ptr<MovieDecoder> d_;
    bool direct_ = false;
    std::vector<int> none_;
    QString noText_;
    QStringList noNotes_;
};

// What the checks before a headless run need of a movie, opened as the run opens it (with the
// channel and range options): its frame size, the most frames it can hold (MostFrames), its reader's own memory and notes
// on the options it leaves unused (UnusedInputOptionNotes).
struct MovieOutline {
    int width = 0, height = 0;
    int64_t frames = 0;
    int64_t readingBytes = 0;  // ReadingBytes
    QStringList notes;
};
// False with *error naming the file and the reason when the movie cannot be opened.
bool OutlineMovie(const QString& path, const MovieInputOptions& options, MovieOutline* outline, QString* error);

// Notes on the channel and range options a movie leaves unused, one line each ("note: ..."), naming
// the movie as `movie`: every option given for an AVI movie (tiff nullptr), the range given for an
// 8-bit channel of a TIFF movie. None when every option given is used.
QStringList UnusedInputOptionNotes(const QString& movie, const TiffMovieInfo* tiff, const MovieInputOptions& options);

// The reader of uncompressed AVI files on its own (tests compare it with FFmpeg). Its Open
// refuses (with a reason) every file it does not fully understand.
std::unique_ptr<MovieDecoder> NewRawAviDecoder();
