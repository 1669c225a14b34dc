// Nuclei detection of one frame: thresholding the blue channel, region finding, the three
// nucleus classes and the class picture.
//
// Pixels are named by 1-based positions of the 24-bit byte image of a channel picture
// (core/channelpicture.h): the blue byte of position p is image[p - 1], its green byte image[p],
// its red byte image[p + 1]. DetectNuclei works on one code byte per pixel and gives the same
// results as thresholding into that byte image and running GetTheNuclei on it; the byte-image
// functions remain for the consensus mask and as the plain form the tests compare against.
#pragma once

#include <cstdint>
#include <vector>

#include <QPoint>

#include "core/channelpicture.h"
#include "core/thresholds.h"
#include "core/types.h"

// The triplet (B, G, R) thresholding gives each blue value v: below the low cut-off (0, 0, 0);
// above the high cut-off (255, 0, 255), a saturated nucleus pixel; at or above the nucleus level
// (255, 0, 0); else (v, v, 0).
struct ThresholdTriplets {
    uint8_t t[256][3];
    explicit ThresholdTriplets(const NucleiThresholds& th);
};

// Builds the working byte image of a blue picture into image (reused), a triplet per pixel.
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


// The class triplet (B, G, R) of a nucleus colour: blue (255, 0, 0), red (0, 0, 255), any other
// yellow (0, 255, 255).
void ClassTriplet(TColor kleur, uint8_t triplet[3]);

// Working memory of DetectNuclei, reused from frame to frame (one per thread): one code byte per
// pixel (pixel k = rowFromBottom * width + column) between margins of width + 1 zero codes, so
// the region finder reads the four neighbours of any pixel without bound tests, and the region
// finder's work list.
struct NucleiWorkspace {
    int width = 0, height = 0;
    std::vector<uint8_t> codes;  // margin, the pixels' codes, margin
    std::vector<uint32_t> work;
    int64_t Margin() const { return int64_t{width} + 1; }
    uint8_t* PixelCodes() { return codes.data() + Margin(); }
    const uint8_t* PixelCodes() const { return codes.data() + Margin(); }
    // Whether the codes are of a width x height picture.
    bool Holds(int w, int h) const {
        return width == w && height == h && int64_t(codes.size()) == int64_t{w} * h + 2 * Margin();
    }
    // After PaintClassCodes: 0 for a pixel of no nucleus, else kClassCode + 0 (blue), 1 (red) or
    // 2 (yellow) for a pixel of a nucleus of that class.
    static constexpr uint8_t kClassCode = 0x10;
};

// The detection of one frame: thresholds blue with th into one code byte per pixel, finds the
// nuclei (4-connected, breadth first, neighbours up, left, right, down on the flat pixel order, so
// a row's last pixel meets the next row's first) and classifies them, exactly as
// ThresholdBluePicture followed by GetTheNuclei on that image: the same NucList (positions of the
// byte image), counts and area. out's records are reused. With paintClasses the class codes are
// marked in ws.codes as PaintClassCodes does, while each nucleus's pixels are at hand (for a frame
// that is shown); without, no class picture is painted.
void DetectNuclei(const ChannelPicture& blue, const NucleiThresholds& th, NucleiResult& out, NucleiWorkspace& ws,
                  bool paintClasses = false);

// Marks the class of every nucleus pixel of r (the result of the last DetectNuclei on ws) in
// ws.codes, for drawing the class picture of a frame that is shown.
void PaintClassCodes(const NucleiResult& r, NucleiWorkspace& ws);

// The detection and its drawing use AVX-512 where the processor has it (byte compares, masks and
// byte permutes) and SSE2 else; both give the same results. Baseline keeps them to SSE2, so the
// tests can compare both forms on one machine.
enum class DetectionVectors { Widest, Baseline };
void SetDetectionVectors(DetectionVectors v);
// Whether the detection and its drawing use AVX-512 now.
bool DetectionUsesWideVectors();

// The same on the shared values: reads PixOffset and RowBytes, writes NucList, BlueCount,
// RedCount, YellowCount and NucArea.
void GetTheNuclei(std::vector<uint8_t>& b, int32_t minSize, int32_t maxSize);

// Makes r the latest detection in the shared values NucList, BlueCount, RedCount, YellowCount
// and NucArea. r.NucList and NucList are swapped, so r keeps the old records for reuse.
void PublishNuclei(NucleiResult& r);

// Centre of a cell: mean column c and mean stored row r of its positions, each rounded with
// trunc(x + 0.5), drawn at (c, displayHeight - r). positions must not be empty.
QPoint CellCentre(const std::vector<uint32_t>& positions, int32_t pixOffset, int32_t rowBytes,
                  int displayHeight);
