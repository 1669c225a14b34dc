// Series comparison of one movie's green channel, without any window: frame averages, the
// signal-over-background test, the reference average and the summed difference of a later range,
// nucleus areas grown from the detected nuclei, the contrast stretch, the colouring with the
// "Psychedelic" palette and its colour scale, and the proposed names of the exported files (the
// POV-Ray scene of the difference picture is in compare/povscene.h).
//
// Planes are W x H bytes, row 0 the bottom row of the frame, pixel k = row * W + column; the
// neighbours of k are k - 1, k + 1 (across row ends as well) and k - W, k + W. Colour pictures are
// 32-bit 0xFFRRGGBB values with the TOP row first, ready to be wrapped in a QImage::Format_RGB32.
//
// Worked example: reference frame 3..3 with "Fixed absolute:" 5 gives RefAverage = frame 3 with
// every value <= 5 set to 0; a difference over 4 frames that each exceed it by 10 at a pixel gives
// D = 40 there (the excess is summed, not averaged), by 70 each D = 255.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QString>

#include "core/types.h"

// Read-only view of a window's channel planes (no copy): frames[i] is frame i + 1.
struct PlaneSeries {
    int32_t W = 0, H = 0;
    std::vector<const uint8_t*> frames;
    int64_t Pixels() const { return int64_t{W} * H; }
    int32_t Count() const { return static_cast<int32_t>(frames.size()); }
};

// ---- Signal over background ---------------------------------------------------------------------

enum class SignalMode { FixedAbsolute, FixedOverAverage, PercentOverAverage };
struct SignalTest {
    SignalMode mode = SignalMode::FixedAbsolute;
    int32_t value = 5;  // t of the chosen mode
};

// A = trunc(S / (W x H) + 0.5), S the 64-bit sum of the plane over the pixels outside the nucleus
// areas (mask value != 0) when mask is given, over all pixels otherwise; the divisor is always
// the number of all pixels. 0 for an empty plane.
int32_t FrameAverage(const uint8_t* plane, int64_t pixels, const uint8_t* nucMask = nullptr);

// The pixel value v passes the test of a frame with average A when v > PassCutoff(test, A):
// "Fixed absolute:" v > t; "Fixed over Average:" v > A + t (signed); "Percent over Average:"
// v > (t / 100 + 1) x A, each of the three operations rounded to 80-bit extended precision
// (t = -99, A = 100: just below 1, so 1 passes; t = -90, A = 10: just above 1, 1 does not).
// The result is clamped to -1 (every value passes) .. 255 (none passes).
int32_t PassCutoff(const SignalTest& test, int32_t A);

// ---- Reference and difference ------------------------------------------------------------------

struct CompareSettings {
    int32_t refFirst = 1, refLast = 1;  // "Reference Frame(s)", 1-based
    SignalTest refTest;
    bool refExpand = false;
    int32_t difFirst = 1, difLast = 1;  // "Difference to reference"
    SignalTest difTest;
    bool difExpand = true;
    bool nuclei = false;    // "Nuclei": mask the nucleus areas grown at nucleiLevel
    int32_t nucleiLevel = 9;
};

// The inputs of one comparison: the green and blue planes and the nuclei list (read only). A run
// that reads the movie frame by frame gives the sums of the two ranges instead of the green planes
// (AccumulateFrame over each range; green then only has the size) and of the blue planes only the
// first reference frame's, which "Nuclei" masks with.
struct CompareInput {
    PlaneSeries green, blue;
    const AON* na = nullptr;
    const std::vector<int32_t>* refSums = nullptr;
    const std::vector<int32_t>* difSums = nullptr;
};

// Sum of the passing values of frames first..last (1-based) into acc (resized to the pixels and
// zeroed first); each frame's average leaves out the nucleus areas when mask is given. A reversed
// range adds nothing; frames outside the series are skipped.
void AccumulateRange(const PlaneSeries& green, int32_t first, int32_t last, const SignalTest& test,
                     const uint8_t* nucMask, std::vector<int32_t>& acc);

// One frame's share of AccumulateRange: its passing values added into acc (the pixels of the plane).
void AccumulateFrame(const uint8_t* plane, int64_t pixels, const SignalTest& test, const uint8_t* nucMask,
                     int32_t* acc);

// The nucleus-area mask of a comparison into nucMask (Watershed of the first reference frame, all
// 1 when that frame is not in the series), or null when "Nuclei" is off.
const uint8_t* CompareMask(const CompareInput& in, const CompareSettings& s, std::vector<uint8_t>& nucMask);

// AverageRefIms: with "Nuclei", nucMask := Watershed of the first reference frame; RefAverage[k] :=
// trunc(acc[k] / n + 0.5), n = last - first + 1 (all 0 when n < 1). Returns the reference picture
// (grey plane of RefAverage, stretched when refExpand; RefAverage itself stays unstretched) in
// picture. *alreadyExpanded is set when the stretch found a picture spanning 0..255 already.
// Output vectors keep their storage from one call to the next.
void AverageRefIms(const CompareInput& in, const CompareSettings& s, std::vector<int32_t>& RefAverage,
                   std::vector<uint8_t>& nucMask, std::vector<uint8_t>& picture, bool* alreadyExpanded = nullptr);

// AverageDifIms: with "Nuclei", nucMask := Watershed of the first reference frame as well;
// D[k] = acc[k] - RefAverage[k] x n clamped to 0..255 (0 inside a nucleus area), stretched when
// difExpand, into D. A RefAverage of another size (none computed yet) counts as 0 everywhere.
void AverageDifIms(const CompareInput& in, const CompareSettings& s, const std::vector<int32_t>& RefAverage,
                   std::vector<uint8_t>& nucMask, std::vector<uint8_t>& D, bool* alreadyExpanded = nullptr);

// ---- Nucleus areas -----------------------------------------------------------------------------

// Grows the area of one nucleus in plane (0 marks the inside): the seed is marked whatever its
// value, then breadth first, neighbours in the order k + W, k - 1, k + 1, k - W, a neighbour q
// joins when 0 <= q < W x H, it is unmarked and plane[q] >= level. A seed outside the plane adds
// nothing.
void GrowNucleusArea(uint8_t* plane, int32_t W, int32_t H, int64_t seed, int32_t level);

// Nucleus-area mask: a copy of blue with 0 replaced by 1, then an area grown from the first pixel
// (a 1-based byte position, see core/channelpicture.h) of every blue-class nucleus of na, in list
// order; 0 inside the areas, 1..255 outside.
void Watershed(const uint8_t* blue, int32_t W, int32_t H, const AON& na, int32_t level, std::vector<uint8_t>& mask,
               int32_t pixOffset = 54);
std::vector<uint8_t> Watershed(const uint8_t* blue, int32_t W, int32_t H, const AON& na, int32_t level,
                               int32_t pixOffset = 54);

// ---- Contrast stretch --------------------------------------------------------------------------

constexpr const char* kAlreadyExpandedCaption = "Picture is already fully expanded";

// expand: lo, hi the least and greatest value. lo = 0 and hi = 255: unchanged, returns false (the
// caller shows kAlreadyExpandedCaption). Otherwise M[v] = 0 for v <= lo, trunc((v - lo) x 255 /
// (hi - lo) + 0.5) between, 255 for v >= hi (so one single value becomes all 255); returns true.
bool expand(std::vector<uint8_t>& s);

// ---- Colours -----------------------------------------------------------------------------------

// One palette entry: h = (i - 1) x 0.7 / n + 0.15, the six hue sectors, each component
// trunc(c x 255 + 0.5); returned as {blue, green, red}.
AOI HueColour(int32_t i, int32_t n);

// The "Psychedelic" palette, entry v = HueColour(256 - v, 256): v = 0 is (255, 0, 234) (red, green,
// blue), v = 255 is (255, 229, 0).
struct Palette {
    std::array<int32_t, 256> Red{}, Green{}, Blue{};
};
Palette BuildPalette();

// The colours of the "Color" box, top to bottom.
enum class CompColour { Psychedelic, White, Red, Green, Blue, Yellow, Magenta, Cyan };

// Grey plane -> picture (top row first): every channel on or off.
void PaintChannels(const uint8_t* D, int32_t W, int32_t H, bool red, bool green, bool blue, uint32_t* out);
// CheckColor: the chosen colour, "Psychedelic" through the palette.
void CheckColor(const uint8_t* D, int32_t W, int32_t H, CompColour colour, const Palette& p, uint32_t* out);

// Colour scale: 33 x 256 picture, entry v a line at row 255 - v (top row first).
constexpr int kScaleWidth = 33, kScaleHeight = 256, kScaleLeft = 11;
void ColourScalePicture(const Palette& p, uint32_t* out);
// A black tick one pixel high beside the scale, ending at its left edge (kScaleLeft).
struct ScaleTick {
    int32_t v, left, length;  // entry, left edge, length
};
// Every tenth entry: 3 long for multiples of 10, 6 of 50, 9 of 100.
std::vector<ScaleTick> ColourScaleTicks();

// ---- Export ------------------------------------------------------------------------------------

// "Diff_" + refFirst + "-" + refLast + "_vs_" + difFirst + "-" + difLast + extension (".jpg", ".pov").
QString ProposedName(const QString& refFirst, const QString& refLast, const QString& difFirst,
                     const QString& difLast, const QString& extension);

// ---- Module-level values -----------------------------------------------------------------------

// They outlive a comparison window and are shared by all of them.
extern std::vector<int32_t> RefAverage;      // reference average of the latest reference computation
extern std::vector<uint8_t> NucMask;         // nucleus-area mask of the latest Watershed
extern std::array<int32_t, 256> PsyRed, PsyGreen, PsyBlue;  // rebuilt when a window is created
// Copies the palette into PsyRed, PsyGreen, PsyBlue / reads them back.
void PublishPalette(const Palette& p);
Palette PublishedPalette();
