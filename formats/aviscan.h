// Where the chunks of an AVI file place the frames of its video stream, read from the chunk
// headers alone, and which sizes of the file are wrong. A reader numbers the frames it decodes by
// the chunk each came from, so a frame lost in the middle never shifts the frames after it.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/aviscan.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

struct AviFrameChunk {
    int64_t dataAt = 0;  // file offset of the chunk's data
    uint32_t size = 0;   // its size field
    // Its data lies inside its list and the file. A chunk that is not whole either has a size
    // field running past its list (more chunks follow it) or is cut off by the end of the file.
    bool whole = true;
    bool cut = false;  // the file ends inside it
};

struct AviLayout {
    bool avi = false;  // the file begins with a RIFF 'AVI ' header
    // The data chunks of the first video stream ("00dc", "00db", ...) in file order: chunk i
    // holds frame i + 1. Empty when the stream or its movi list cannot be found.
    std::vector<AviFrameChunk> frames;
    int64_t fileBytes = 0;
    // The movi list goes on past the end of the file: frames after the last chunk may be missing.
    bool truncated = false;
    // Where the sizes of the file say it ends, when that lies past its end (else 0).
    int64_t claimedEnd = 0;
    // Sizes or an index that are wrong although they lose no frame, one sentence each without
    // the file name ("its RIFF header gives the size 0, which cannot be right").
    QStringList problems;

    // 1-based number of the frame whose chunk data starts at dataAt, 0 when no frame chunk does.
    // hint: a number to try first (the one after the frame found last).
    int FrameAt(int64_t dataAt, int hint = 0) const;
};

// Reads the chunk headers of the file (never its frame data). A file that is no AVI file gives
// avi false; a file that cannot be read, an empty layout.
AviLayout ScanAviLayout(const QString& fileName);
