// Synthetic fluorescence movies for tests, benchmarks and demonstrations: exact fixtures from
// given pixel values, and movies of round nuclei (blue) inside cell bodies whose green brightness
// follows a known double sigmoid, with the ground truth that belongs to them.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "tools/moviegen/moviegen.h writes movies through the platform layer, above this layer"
#endif

#include <cstdint>
#include <vector>

#include <QString>

#include "core/types.h"

// One frame given pixel by pixel: rows top row first, 3 bytes per pixel in the order b, g, r.
struct MovieFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
};

// Writes the frames unchanged as an uncompressed 24-bit AVI. All frames must have one size; at
// least one frame is needed (an empty movie can be made with AviFileWriter directly).
bool WriteExactMovie(const QString& path, const std::vector<MovieFrame>& frames, QString* error, int fps = 10);

struct SyntheticSpec {
    int width = 512;
    int height = 512;
    int frames = 200;
    int cells = 150;  // nuclei in all, the special ones below included
    uint32_t seed = 1;
    int noise = 3;  // each pixel and channel gets an integer in [-noise, noise] (blue at most +-8)
    int saturatedNuclei = 3;  // a few pixels at 255
    int tooSmallNuclei = 3;   // 9 pixels
    int tooLargeNuclei = 2;   // over 1024 pixels
    int fps = 10;
    int greenBackground = 12;
    int blueBackground = 4;
};

enum class NucleusKind { Normal, Saturated, TooSmall, TooLarge };

// Green brightness over the frames, on the axis x = frame - 1:
// base + (top - base) / (1 + 10^((riseEC50 - x) * riseSlope))
//      - (top - relaxed) / (1 + 10^((fallEC50 - x) * fallSlope)).
struct CellSigmoid {
    double base = 0, top = 0;
    double riseEC50 = 0, riseSlope = 0;
    double relaxed = 0;
    double fallEC50 = 0, fallSlope = 0;
    double At(double x) const;
};

struct CellTruth {
    int x = 0, y = 0;           // centre, from the top-left corner
    double radius = 0;          // nucleus: pixels with (dx^2 + dy^2) <= radius^2
    double bodyRadius = 0;      // green cell body around it, same rule
    int area = 0;               // pixels of the nucleus
    NucleusKind kind = NucleusKind::Normal;
    int blueLevel = 0;          // blue of the nucleus before noise
    int saturatedPixels = 0;    // pixels at 255 (Saturated kind)
    CellSigmoid sigmoid;
    std::vector<uint8_t> green; // noiseless green of the cell body per frame (index = frame - 1)

    // Class a detection with the default thresholds and the given high cut-off should give.
    TColor ExpectedClass(int highCutOff = 255, int minSize = 16, int maxSize = 1024) const;
};

struct SyntheticTruth {
    SyntheticSpec layout;
    std::vector<CellTruth> cells;
};

// Lays out the cells of a synthetic movie (deterministic for a seed). False with *error when the
// layout is not valid or the cells do not fit into the frame.
bool PlanSyntheticMovie(const SyntheticSpec& layout, SyntheticTruth* truth, QString* error);
// Paints frame `frame` (0-based): top row first, b, g, r per pixel; noise seeded by seed and frame.
void RenderSyntheticFrame(const SyntheticTruth& truth, int frame, std::vector<uint8_t>& bgr);
// Plans, renders and writes the movie; the ground truth goes to *truth when given.
bool WriteSyntheticMovie(const QString& path, const SyntheticSpec& layout, SyntheticTruth* truth, QString* error);

// The form of a TIFF movie written from the same scene.
struct TiffMovieForm {
    int bits = 8;                  // 8, or 16 with every value v8 * 257
    QString layout = "rgb";        // rgb: RGB pages; imagej: grey hyperstack; ome: grey OME-TIFF;
                                   // plain: grey pages without a description
    QString channelsOrder = "bg";  // grey layouts: the channels in order, b blue, g green, r red (zeros)
    QString dimensionOrder = "XYCZT";  // ome: the order of the pages
    bool bigTiff = false;
    QString compression = "none";  // none, lzw, deflate, packbits
};
// Plans, renders and writes the movie as a TIFF file of that form.
bool WriteSyntheticTiff(const QString& path, const SyntheticSpec& layout, const TiffMovieForm& form,
                        SyntheticTruth* truth, QString* error);

// The ground truth as tab-separated text, one line per cell.
QString SyntheticTruthText(const SyntheticTruth& truth);
