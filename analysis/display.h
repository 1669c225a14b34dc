// Display mapping of a channel picture through its transfer table.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "analysis/display.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <QImage>

#include "core/channelpicture.h"
#include "core/types.h"

constexpr int kDisplaySize = 512;  // the displays show at most the top-left 512 x 512 pixels

// Size of the display image of a w x h frame: min(w, 512) x min(h, 512).
QSize DisplayImageSize(int width, int height);
// Makes out an RGB32 image of the given size, keeping it when it already fits.
void PrepareDisplayImage(QImage& out, QSize size);

// Maps every shown pixel of pic through T (grey T[v]) into out, an RGB32 image of the display
// size; display row 0 is the frame's top row, which is the picture's last stored row.
void MapChannelPicture(const ChannelPicture& pic, const tt& T, QImage& out);
