// How a movie is taken as input: the channels of the blue and the green role and the ranges of
// their samples. Plain values that the settings of a run hold; reading them from a command line
// and using them on a TIFF file is formats/tifflayout.h.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 1
#error "core/movieinput.h is a core header"
#endif

#include <functional>
#include <optional>

// A range LO..HI of sample values mapped onto 0..255.
struct SampleRange {
    double lo = 0, hi = 0;
    bool operator==(const SampleRange&) const = default;
};

// How a movie is taken as input: which channels (1-based) are blue and green, and the ranges of
// 16-bit and float channels. Unset: the defaults (TiffDefaultChannels, the smallest and largest
// value of the channel over all frames). AVI movies ignore them.
struct MovieInputOptions {
    std::optional<int> blueChannel, greenChannel;
    std::optional<SampleRange> blueRange, greenRange;
    // The default ranges an earlier reading of the same file found (FoundRanges): a second reading
    // takes them instead of passing over the pages again. Unlike ranges given by hand, LO may equal
    // HI; a range given by hand comes first.
    std::optional<SampleRange> blueFound, greenFound;
    // Called during the first pass over the pages that finds the default ranges (pages done, all).
    std::function<void(int done, int total)> rangePassProgress;
    bool Any() const { return blueChannel || greenChannel || blueRange || greenRange; }
};
