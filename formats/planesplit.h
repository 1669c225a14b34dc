// Splitting BGR24 pixel rows into the green and blue channel planes.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/planesplit.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <cstddef>
#include <cstdint>

// Copies the blue and green bytes of every pixel of a w x h BGR24 picture into the two planes
// (w * h bytes each, rows bottom first). Source rows come top row first at top, stride bytes apart
// (a negative stride reads rows upwards in memory).
void SplitBgr24(const uint8_t* top, ptrdiff_t stride, int w, int h, uint8_t* green, uint8_t* blue);
