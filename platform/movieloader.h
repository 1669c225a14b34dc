// The loading pass of OpenMovie: every frame of a movie read once, in order, and kept as a green
// and a blue channel picture.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/movieloader.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <functional>
#include <vector>

#include <QString>

#include "core/channelpicture.h"
#include "formats/tifflayout.h"

struct LoadedMovie {
    std::vector<ChannelPicture> green, blue;  // index = frame - 1
    int width = 0, height = 0;
    // Set when the movie loaded with something to say: its header announces another number of
    // frames than the file holds, its sizes or index are wrong, or it is damaged (below). Names
    // the file and the frames.
    QString warning;
    // Frames are damaged or missing: frames that did not decode cleanly, frames that could not be
    // read where the file places them (each replaced by a copy of the frame before it, so the
    // frames after it keep their numbers), or a file cut inside its frames. Headless runs refuse
    // such a movie unless told to accept it.
    bool damaged = false;
    // How a TIFF movie's channels were taken (one line; the text of its input file); "" for AVI.
    QString inputMapping, inputReport;
};

// Memory kept free while loading, besides the frames themselves.
constexpr int64_t kLoadingMemoryReserve = int64_t(64) << 20;

// Reads every frame once, in order, into green and blue channel pictures. onFrame(k, green, blue)
// runs after frame k (1-based) is stored (the caller shows a preview and processes pending events).
// False with *error (naming the file and the reason) when the movie cannot be read, has fewer than
// two frames, has no frame that decoded cleanly, or does not fit into the memory left; `out` is
// then empty. A damaged or cut file keeps the frames that were read, with a copy of the frame
// before it for every frame that the file places but that could not be read (of the first frame
// read for frames lost at the start), and sets `warning` and `damaged`; onFrame sees the copies
// too. Memory is taken as frames arrive; the header's frame count is never trusted for it.
// With keepBlue false the blue pictures are only handed to onFrame (valid during the call) and
// `out.blue` stays empty. The options say how a TIFF movie's channels are taken.
bool LoadMovieFrames(const QString& fileName, LoadedMovie& out,
                     const std::function<void(int k, const ChannelPicture& g, const ChannelPicture& b)>& onFrame,
                     QString* error, bool keepBlue = true, const MovieInputOptions& options = {});

// Why the picture series of a movie would not fit into the memory available (2 bytes per pixel
// and frame, the frames its header announces, besides kLoadingMemoryReserve): a message naming
// the size, the memory available and the headless command that evaluates the movie frame by
// frame. "" when it fits or the file cannot tell (the loader then says what is wrong with it).
QString SeriesMemoryProblem(const QString& fileName);
