// Reading TIFF movies with libtiff: multi-page TIFF, ImageJ hyperstacks and OME-TIFF, classic and
// BigTIFF, 8-bit and 16-bit unsigned and 32-bit float samples, grey or colour pages. Frames are the
// time points; the blue and the green plane of a frame come from the two chosen channels, 16-bit
// and float ones mapped from their range to 0..255 (tifflayout.h). Pages are read one at a time.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/tiffmovie.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <memory>

#include <QString>

#include "platform/moviereader.h"
#include "formats/tifflayout.h"

// Whether the name ends in .tif or .tiff (any case; .ome.tif too): which files of a folder are movies.
// The reader itself is chosen by the first bytes (StartsAsTiff).
bool IsTiffFileName(const QString& fileName);
// Whether the file starts as a TIFF file (classic or BigTIFF, either byte order).
bool StartsAsTiff(const QString& fileName);

// What a TIFF movie holds and how it is taken.
struct TiffMovieInfo {
    QString file;
    TiffLayout layout;
    int64_t pages = 0;
    int width = 0, height = 0;
    int bits = 8;          // bits per sample
    bool real = false;     // 32-bit float samples
    int samples = 1;       // per pixel
    QString compression;   // "none", "LZW", ...
    bool bigTiff = false;
    int blue = 0, green = 0;  // channels taken (1-based), 0 when the defaults leave one open
    // Ranges of 16-bit and float channels (the defaults are known only after the first pass).
    SampleRange blueRange, greenRange;
    bool Mapped() const { return bits != 8; }
};

// The layout and the channel defaults of a TIFF movie without reading its pixels (for the window's
// dialog). False with *error naming the file when it cannot be read as a TIFF movie; a choice of
// channels the defaults cannot make leaves blue or green 0 and is no error here.
bool ProbeTiffMovie(const QString& fileName, TiffMovieInfo* info, QString* error);

// One line on how the movie was taken: "blue = channel 1 (16-bit, 100..4000 -> 0..255), ...".
QString TiffMappingText(const TiffMovieInfo& info);
// The text of Tarnix_<base>_input.txt: the file, the layout read, the channels taken and the ranges.
QString TiffInputReport(const TiffMovieInfo& info);

// The TIFF reader as a MovieDecoder; the options choose the channels and fix the ranges.
std::unique_ptr<MovieDecoder> NewTiffDecoder(const MovieInputOptions& options);

// Writes pages with libtiff for moviegen and the tests (one call per page). Pages are grey (1
// sample) or colour (3 samples, r g b), 8 or 16 bits.
class TiffPageWriter {
public:
    TiffPageWriter();
    ~TiffPageWriter();
    // compression: "none", "lzw", "deflate", "packbits".
    bool Open(const QString& path, bool bigTiff, const QString& compression, QString* error);
    // The first page carries the description (ImageDescription), when not empty.
    bool AddPage(const void* samples, int width, int height, int bits, int samplesPerPixel,
                 const QByteArray& description, QString* error);
    bool Close(QString* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
