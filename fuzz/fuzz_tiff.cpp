// TIFF movie reader: any bytes read as a TIFF movie give its frames or a clear error naming the
// file, never a crash, a hang or a silent half-read movie. The first byte picks the input options
// (channels given or not, a range given or not), the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzinput.h"
#include "platform/memory.h"
#include "platform/movieloader.h"
#include "formats/tiffmovie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SetAvailableMemoryForTests(int64_t(256) << 20);
    MovieInputOptions options;
    const uint8_t pick = data[0];
    if (pick & 1) options.blueChannel = 1 + (pick >> 4 & 3);
    if (pick & 2) options.greenChannel = 1 + (pick >> 6 & 3);
    if (pick & 4) options.greenRange = SampleRange{double(pick & 8 ? 100 : 0), 4000};
    FuzzFile file(data + 1, size - 1);
    if (!file.ok()) return 0;

    LoadedMovie movie;
    QString error;
    const bool ok = LoadMovieFrames(file.path(), movie, nullptr, &error, true, options);
    if (ok) {
        const size_t n = movie.green.size();
        if (n < 2 || movie.blue.size() != n || movie.width < 1 || movie.height < 1) std::abort();
        for (size_t k = 0; k < n; ++k)
            if (movie.green[k].Width() != movie.width || movie.green[k].Height() != movie.height) std::abort();
        if ((movie.damaged && movie.warning.isEmpty()) ||
            (!movie.warning.isEmpty() && !movie.warning.contains(file.path())))
            std::abort();
    } else if (error.isEmpty() || !error.contains(file.path()) || !movie.green.empty()) {
        std::abort();
    }
    // The window's probe reads the same layout without the pixels.
    TiffMovieInfo info;
    QString probeError;
    if (!ProbeTiffMovie(file.path(), &info, &probeError) && !probeError.contains(file.path())) std::abort();
    return 0;
}
