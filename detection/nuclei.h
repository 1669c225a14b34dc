// Nuclei detection of one frame: thresholding the blue channel, region finding, the three
// nucleus classes and the class picture.
//
// The working picture is the 24-bit byte image of a channel picture (core/channelpicture.h).
// Pixels are named by 1-based positions: the blue byte of position p is image[p - 1], its green
// byte image[p], its red byte image[p + 1].
#pragma once

#include <cstdint>
#include <vector>

#include "core/channelpicture.h"
#include "core/thresholds.h"
#include "core/types.h"


// Builds the working byte image of a blue picture into image (reused): below the low cut-off a
// pixel is (0, 0, 0); above the high cut-off (255, 0, 255), a saturated nucleus pixel; at or
// above the nucleus level (255, 0, 0); else blue = green = v, red 0. Triplets are (B, G, R).
void ThresholdBluePicture(const ChannelPicture& blue, const NucleiThresholds& th,
                          std::vector<uint8_t>& image);

struct NucleiResult {
    AON NucList;
    int32_t BlueCount = 0, RedCount = 0, YellowCount = 0;
    int64_t NucArea = 0;  // pixels of the blue-class nuclei
};

// Finds the nuclei (4-connected regions of blue byte 255) of b, classifies them by size and
// saturation and repaints b as the class picture. A size is valid only strictly between minSize
// and maxSize. NucList is in the order the first pixel of each nucleus was met, every index in the
// order the breadth-first growth reached its pixels.
void GetTheNuclei(std::vector<uint8_t>& b, int32_t minSize, int32_t maxSize, int32_t pixOffset,
                  int32_t rowBytes, NucleiResult& out);

// The same on the shared values: reads PixOffset and RowBytes, writes NucList, BlueCount,
// RedCount, YellowCount and NucArea.
void GetTheNuclei(std::vector<uint8_t>& b, int32_t minSize, int32_t maxSize);

// Makes r the latest detection in the shared values NucList, BlueCount, RedCount, YellowCount
// and NucArea. r.NucList and NucList are swapped, so r keeps the old records for reuse.
void PublishNuclei(NucleiResult& r);
