// TIFF movies: how the pages of a file make channels and time points (the ImageJ description, the
// OME-XML block, or one page per frame), which channels play the blue and the green role, and the
// mapping of 16-bit and float samples to the program's 8 bits. Plain functions, no file access.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/tifflayout.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/movieinput.h"

// "LO:HI" (two numbers, LO < HI unless `ordered` is false); false with *why otherwise.
bool ParseSampleRange(const QString& text, SampleRange* range, QString* why, bool ordered = true);
// Why a range given by hand cannot be used ("--blue-range 5:5 ..."), "" when it can.
QString SampleRangeProblem(const MovieInputOptions& options);
// "LO:HI" as given back to a command line (shortest exact form of both numbers).
QString SampleRangeText(const SampleRange& range);

// The options of the commands that fill MovieInputOptions: --blue-channel N, --green-channel N,
// --blue-range LO:HI, --green-range LO:HI. At args[i]: 2 when one was taken (with its value),
// 0 when args[i] is none of them, -1 with *error for a usage error. A range with LO >= HI is
// taken here and refused when a movie is opened with it (SampleRangeProblem).
int TakeMovieInputOption(const QStringList& args, qsizetype i, MovieInputOptions* input, QString* error);
// The options again as arguments (for worker processes).
QStringList MovieInputArguments(const MovieInputOptions& input);
// Their lines of a command's --help.
QString MovieInputUsage();

// The most pages and frame pixels a TIFF movie may have.
constexpr int64_t kMaxTiffPages = int64_t(1) << 20;

enum class TiffLayoutKind { Plain, ImageJ, Ome };

// Where the planes of a movie lie among the pages of its file.
struct TiffLayout {
    TiffLayoutKind kind = TiffLayoutKind::Plain;
    int channels = 1, slices = 1, frames = 1;
    // Whether each page holds all channels as its samples (RGB pages): then channel c is sample
    // c - 1 of the page of a time point and `channels` counts the samples taken (3).
    bool channelsInSamples = false;
    // page[c + channels * t]: the page (0-based) holding channel c (0-based) at time point t
    // (slice 1), -1 when the file gives none.
    std::vector<int64_t> page;
    // The layout was not written in the file but guessed from the pages.
    bool guessed = false;
    QString source;  // "ImageJ hyperstack", "OME-XML", "one page per frame"
    int64_t PageOf(int channel, int frame) const {
        return channelsInSamples ? page[size_t(frame)] : page[size_t(channel) + size_t(channels) * size_t(frame)];
    }
};

// Layout from an ImageJ ImageDescription ("ImageJ=...\nimages=N\nchannels=C\nslices=Z\nframes=T"),
// channel fastest, then slice, then frame. `pages`: the pages of the file; `samples`: samples per
// pixel of its pages. False with *why (a sentence part: "its ImageJ description ...") when the
// description is not usable; a slice count above 1 is refused there too.
bool ParseImageJDescription(const QByteArray& text, int64_t pages, int samples, TiffLayout* out, QString* why);
// Whether text is an ImageJ description / an OME-XML block.
bool IsImageJDescription(const QByteArray& text);
bool IsOmeXml(const QByteArray& text);
// Layout from the OME-XML block of the first Image: SizeC, SizeZ, SizeT, DimensionOrder and its
// TiffData elements (IFD, FirstC/Z/T, PlaneCount); without TiffData the planes follow the pages in
// DimensionOrder. Same contract as ParseImageJDescription.
bool ParseOmeXml(const QByteArray& text, int64_t pages, int samples, TiffLayout* out, QString* why);
// No layout written: every page one frame; grey pages one channel, colour pages their 3 colours.
TiffLayout PlainTiffLayout(int64_t pages, int samples);

// The channels (1-based) of the two roles: given ones, else the defaults: colour pages blue 3 and
// green 2 (as an AVI), grey pages with two or more channels blue 1 and green 2. False with *why
// when a channel lies past the count or one grey channel leaves a role without a default.
bool ChooseTiffChannels(const TiffLayout& layout, const MovieInputOptions& options, int* blue, int* green, QString* why);

// v8 = trunc((min(max(v, lo), hi) - lo) * 255 / (hi - lo) + 0.5), exactly: in integers
// ((c - lo) * 510 + (hi - lo)) div (2 * (hi - lo)); hi <= lo maps everything to 0.
// Example: lo 100, hi 4000, v 2050 -> (1950 * 510 + 3900) div 7800 = 128.
uint8_t MapSampleToByte(int64_t v, int64_t lo, int64_t hi);
// The same for real samples and ranges, in extended precision. A sample or a bound that is NaN or
// infinite maps to 0 (non-finite samples are no data), any input without undefined behaviour.
uint8_t MapRealSampleToByte(long double v, long double lo, long double hi);
// The 65536 bytes of 16-bit samples 0..65535 under the range (whole bounds exactly as
// MapSampleToByte, others as MapRealSampleToByte).
std::vector<uint8_t> SixteenBitTable(const SampleRange& range);

// The mapping of 16-bit samples under a range, for runs of samples: byte for byte the bytes of
// SixteenBitTable, computed in vectorised loops where the range allows. For whole bounds with
// 0 <= lo < hi <= 65535 each sample is estimated in single precision as
// trunc((c - lo) * (255 / (hi - lo)) + 0.5); when that estimate matches the table for all 65536
// values (most ranges), it is the mapping; otherwise the estimate (off by one at most) is set
// right by the sign of the exact remainder ((c - lo) * 510 + (hi - lo)) - q * 2 * (hi - lo).
// Other ranges look every sample up in the table.
class SixteenBitMapping {
public:
    enum class Method { Table, Corrected, Estimate };
    explicit SixteenBitMapping(const SampleRange& range = {});
    void Map(const uint16_t* v, size_t n, uint8_t* out) const;
    const uint8_t* Table() const { return table_.data(); }
    Method How() const { return method_; }

private:
    std::vector<uint8_t> table_;
    Method method_ = Method::Table;
    uint16_t lo_ = 0, hi_ = 0;
};
