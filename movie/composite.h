// The movie saver's pictures: the colour composite of the two channels and its twelve colour
// schemes, computed for one frame at a time from the channel planes and the two display tables
// (nothing per frame is stored).
//
// Composite pixel: N = Tb[blue value], S = Tg[green value], red 0. A scheme names for each output
// byte (blue, green, red) the source byte it takes: 0 = N, 1 = S, 2 = the composite's red (0).
// Scheme 1 (Blue/Green) is the composite itself: red 0, green S, blue N. Example, scheme 4
// (Green/Red, ReColor(2, 0, 1)): red S, green N, blue 0.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "movie/composite.h draws into pictures, above this layer"
#endif

#include <QImage>
#include <vector>

#include "core/channelpicture.h"
#include "core/types.h"

constexpr int kColorSchemeCount = 12;
constexpr int kClipFrameSize = 512;  // clip frames are 512 x 512

struct ColorScheme {
    int BC, GC, RC;             // source byte of the output blue, green and red
    const char* nucleus;        // colour of the nuclei
    const char* neurites;       // colour of the neurites
};
// Scheme 1..12, in the order of the saver's radio buttons (out of range: the nearest).
const ColorScheme& MovieColorScheme(int scheme);

// The saver's source: the channel series of a movie and the two display tables of the moment.
struct MovieComposite {
    std::vector<ChannelPicture> green, blue;  // index = frame - 1
    tt Tb{}, Tg{};                            // blue and green display tables

    int FrameCount() const { return static_cast<int>(green.size()); }
    int Width() const { return green.empty() ? 0 : green[0].Width(); }
    int Height() const { return green.empty() ? 0 : green[0].Height(); }
};

// Shares the pixels of the series (no copy; the series must stay unchanged while c lives).
MovieComposite ShareComposite(const std::vector<ChannelPicture>& green, const std::vector<ChannelPicture>& blue,
                              const tt& Tb, const tt& Tg);

// Frame `frame` (0-based) in the scheme as a W x H RGB32 picture, top row first: what the saver
// shows and saves as a picture.
void RenderMovieFrame(const MovieComposite& c, int frame, const ColorScheme& scheme, QImage& out);
// The same into the top-left corner of a 512 x 512 RGB32 working picture, the rest black; a
// larger frame is cropped to its top-left 512 x 512 pixels: one frame of a saved clip.
// `work` is made black when it is not a 512 x 512 RGB32 picture yet; every frame covers the same area.
void RenderClipFrame(const MovieComposite& c, int frame, const ColorScheme& scheme, QImage& work);
