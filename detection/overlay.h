// What the detection shows: the class picture for the blue display, the green composite with the
// accepted nuclei, cell centres and cross markers, and picking a cell with the mouse.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "detection/overlay.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPoint>

#include "core/channelpicture.h"
#include "core/types.h"
#include "detection/nuclei.h"

// Green composite for the green display (top-left, at most 512 x 512, RGB32): blue := the class
// picture's blue byte, green := low 8 bits of rc[green value], red := 0. classPicture is the byte
// image of a picture of green's size.
void BuildGreenComposite(const ChannelPicture& green, const std::vector<uint8_t>& classPicture,
                         const tt& rc, QImage& out);

// The class picture (its blue, green and red bytes) as the blue display's image, same size rule.
void ClassPictureToImage(const std::vector<uint8_t>& classPicture, int width, int height, QImage& out);

// The same two pictures from a detection on one byte per pixel: DetectNuclei of blue with th into
// ws, then PaintClassCodes. A nucleus pixel shows its class triplet, any other pixel the triplet
// thresholding gives its blue value: the images equal those of the byte-image forms above.
// Throws std::invalid_argument when ws does not hold a detection of a picture of blue's size.
void BuildGreenComposite(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                         const NucleiWorkspace& ws, const tt& rc, QImage& out);
void ClassPictureToImage(const ChannelPicture& blue, const NucleiThresholds& th, const NucleiWorkspace& ws,
                         QImage& out);
// Both of them in one sweep over the frame, for a refresh that shows both.
void DrawDetectionPictures(const ChannelPicture& green, const ChannelPicture& blue, const NucleiThresholds& th,
                           const NucleiWorkspace& ws, const tt& rc, QImage& classImage, QImage& composite);

// Byte position of a mouse press at (X, Y) on a display of height H.
int64_t PressPosition(int X, int Y, int H, int32_t rowBytes, int32_t pixOffset);

// Index of the first cell (cells in order, positions in order) with a position q where
// |p - q| < 7, else -5.
int32_t PickCell(const AON& cells, int64_t p);

// Cross marker: x - 5 .. x + 5 on row y and y - 5 .. y + 5 on column x, clipped to the image.
void DrawCrossMarker(QImage& img, QPoint centre, QColor colour);

// The marks of "Show all" on a display of a frameWidth x frameHeight frame: a white cross on the
// centre of every cell (CellCentre) and the cell's number (its index in cells) in white beside it,
// 3 pixels right and 13 up, moved inside the picture near its edges. With shrink > 1 the display
// shows the frame reduced by that factor and the centres are divided by it.
void DrawCellNumbers(QImage& img, const AON& cells, int frameWidth, int frameHeight, int shrink = 1);

// The pixels of every cell in the colour of its class (kleur, as ClassTriplet gives it), on a
// display of a frameWidth x frameHeight frame reduced by shrink (a display pixel takes the colour
// when the frame pixel at its top-left corner belongs to the cell).
void DrawCellsInClassColours(QImage& img, const AON& cells, int frameWidth, int frameHeight, int shrink = 1);
