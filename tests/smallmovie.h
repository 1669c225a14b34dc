// Small synthetic movies from tools/moviegen, shared by the test programs: the layout of a movie of
// a given size, and that movie written to a file and, where asked, loaded as the program loads it.
#pragma once

#include <QString>
#include <gtest/gtest.h>

#include "platform/movieloader.h"
#include "tools/moviegen/moviegen.h"

namespace smallmovie {

// width x height pixels, `frames` frames, `cells` nuclei with the generator's special nuclei
// (saturated, too small, too large) among them; the rest as the generator's defaults.
inline SyntheticSpec Layout(int width, int height, int frames, int cells, uint32_t seed = SyntheticSpec().seed) {
    return SyntheticSpec{.width = width, .height = height, .frames = frames, .cells = cells, .seed = seed};
}

// The same with well-formed nuclei only.
inline SyntheticSpec PlainLayout(int width, int height, int frames, int cells, uint32_t seed = SyntheticSpec().seed) {
    SyntheticSpec layout = Layout(width, height, frames, cells, seed);
    layout.saturatedNuclei = layout.tooSmallNuclei = layout.tooLargeNuclei = 0;
    return layout;
}

// Writes the movie to path (and its ground truth to *truth); a failure fails the test, naming why.
inline bool Write(const QString& path, const SyntheticSpec& layout, SyntheticTruth* truth = nullptr) {
    QString error;
    const bool written = WriteSyntheticMovie(path, layout, truth, &error);
    EXPECT_TRUE(written) << error.toStdString();
    return written;
}

// Writes the movie to path and loads it into *movie; a failure fails the test, naming why.
inline bool WriteAndLoad(const QString& path, const SyntheticSpec& layout, LoadedMovie* movie,
                         SyntheticTruth* truth = nullptr) {
    if (!Write(path, layout, truth)) return false;
    QString error;
    const bool loaded = LoadMovieFrames(path, *movie, {}, &error);
    EXPECT_TRUE(loaded) << error.toStdString();
    return loaded;
}

}  // namespace smallmovie
