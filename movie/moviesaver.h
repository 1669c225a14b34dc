// Saving what the movie saver shows: a frame range as an AVI clip of 512 x 512 x 32-bit frames
// and the frame on show as a JPEG picture. The window and the `tarnix movie` command both call
// these. Files are written whole or not at all: a failed save leaves no file under the chosen name
// and an earlier file of that name as it was.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "movie/moviesaver.h writes files through the platform layer, above this layer"
#endif

#include <QString>
#include <functional>

#include "core/framestream.h"
#include "movie/composite.h"

// Frames start..stop (1-based) in the scheme, each in the top-left corner of a black 512 x 512
// picture, written by TAviFromBitmaps with codec "DIB ", rate = framesPerSecond, scale 1.
// progress(done, total) runs after every frame. Stops at the first frame the writer refuses:
// false with *error holding the writer's message and the file name. start > stop writes nothing
// and fails too.
bool SaveMovieClip(const MovieComposite& c, const ColorScheme& scheme, int start, int stop, int framesPerSecond,
                   const QString& path, const std::function<void(int done, int total)>& progress, QString* error);

// The same from a stream of the movie's frameCount frames (green and blue pictures) shown through
// the tables Tb and Tg: each frame of the range is rendered and written as it comes, so the
// movie's frames need not be in memory. A stream that ends before stop fails as a range outside
// the movie does.
bool SaveMovieClip(FrameStream& frames, int frameCount, const tt& Tb, const tt& Tg, const ColorScheme& scheme,
                   int start, int stop, int framesPerSecond, const QString& path,
                   const std::function<void(int done, int total)>& progress, QString* error);

// Frame `frame` (0-based) in the scheme, W x H, as a baseline JPEG of quality 90.
bool SaveMoviePicture(const MovieComposite& c, int frame, const ColorScheme& scheme, const QString& path, QString* error);

// Proposed names of the save dialogs.
QString ProposedPictureName(int frameNumber);  // "FrameNo<n>.jpg"
inline const QString kProposedClipName = QStringLiteral("Enhanced.avi");
