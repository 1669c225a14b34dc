// Reads the frames of a movie file in order through FFmpeg and splits each frame into its green
// and blue channel planes (one byte per pixel, rows bottom first).
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/framesource.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

class FrameSource {
public:
    FrameSource();
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Opens the movie's first video stream; false with *error naming the file and the reason.
    bool Open(const QString& fileName, QString* error);
    bool IsOpen() const;
    const QString& FileName() const;
    int Width() const;
    int Height() const;
    // What the container claims (0 if unknown); informational only.
    int HeaderFrameCount() const;
    // The most frames the file can hold, whatever its header claims: its frame chunks, else as many
    // chunks as its size leaves room for (each one 8 bytes of header and at least a byte of data, an
    // uncompressed frame's whole size).
    int64_t MostFrames() const;

    // Decodes the next frame and splits it: green[k], blue[k] for pixel k = rowFromBottom * w + column
    // (w * h bytes each). True when a frame was delivered; false at the end (error empty) or on a
    // decoding error (*error set, naming the file).
    bool NextFrame(uint8_t* green, uint8_t* blue, QString* error);

    // The two halves of NextFrame, for callers that allocate the planes only once a frame exists:
    // ReadFrame decodes the next frame and holds it, SplitFrame splits the held frame.
    bool ReadFrame(QString* error);
    void SplitFrame(uint8_t* green, uint8_t* blue);

    // Frames delivered so far.
    int FramesRead() const;
    // The number the file gives the frame delivered last (1-based): its chunk's place among the
    // frame chunks of the file. Frames lost before it leave gaps.
    int FrameNumber() const;
    // True when the movie ended in a frame that could not be completed (a cut-off file).
    bool EndedEarly() const;

    // Damage found so far, by frame number in the file (1-based, ascending). Concealed frames were
    // delivered, but the decoder had to hide errors in them (or a JPEG frame lacks its end marker);
    // lost frames could not be read or decoded where the file places them and were left out.
    const std::vector<int>& ConcealedFrames() const;
    const std::vector<int>& LostFrames() const;
    // Why the first lost frame was lost ("its chunk is empty"); empty when none was.
    const QString& LossReason() const;
    // The file ends inside its list of frames: frames after the last one read may be missing.
    bool Truncated() const;
    // What is wrong with the file's sizes or index although no frame is lost by it, one sentence
    // each naming the file.
    const QStringList& ContainerNotes() const;

    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Largest frame accepted: each side and the pixel count (pixel positions stay 32-bit).
constexpr int kMaxFrameSide = 32767;
constexpr int64_t kMaxFramePixels = int64_t(1) << 28;
