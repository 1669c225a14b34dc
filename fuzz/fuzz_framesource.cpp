// Frame source and movie loader: any bytes give the frames of a movie or a clear error naming the
// file, never a crash, a hang or a silent half-read movie.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzinput.h"
#include "platform/memory.h"
#include "platform/movieloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Frames beyond this are refused as not fitting into memory, as on a small machine.
    SetAvailableMemoryForTests(int64_t(256) << 20);
    FuzzFile file(data, size);
    if (!file.ok()) return 0;

    LoadedMovie movie;
    QString error;
    const bool ok = LoadMovieFrames(file.path(), movie, nullptr, &error);
    if (ok) {
        const size_t n = movie.green.size();
        if (n < 2 || movie.blue.size() != n || movie.width < 1 || movie.height < 1) std::abort();
        for (size_t k = 0; k < n; ++k)
            if (movie.green[k].Width() != movie.width || movie.green[k].Height() != movie.height) std::abort();
        // Damage is always told, naming the file.
        if ((movie.damaged && movie.warning.isEmpty()) ||
            (!movie.warning.isEmpty() && !movie.warning.contains(file.path())))
            std::abort();
    } else if (error.isEmpty() || !error.contains(file.path()) || !movie.green.empty()) {
        std::abort();  // a refusal names the file and keeps nothing
    }
    return 0;
}
