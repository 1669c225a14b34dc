// Frame source and movie loader: any bytes give the frames of a movie or a clear error naming the
// file, never a crash, a hang or a silent half-read movie. An input holding the separator below is
// two movies: the first is read twice frame by frame, as `tarnix evaluate` reads it, and the second
// replaces it (in place) during the first reading or as the second begins; a file whose size
// changed must then be refused as changed.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "evaluation/movierun.h"
#include "fuzz/fuzzinput.h"
#include "platform/memory.h"
#include "platform/movieframes.h"
#include "platform/movieloader.h"

namespace {
constexpr char kSecondMovie[] = "\n--second movie--\n";

// Reads the movie in file twice, frame by frame; `second` (when not null) replaces its bytes after
// the first frames of the first reading (duringFirst) or as the second reading opens it.
void TwoReadings(FuzzFile& file, const uint8_t* second, size_t secondSize, bool duringFirst, size_t firstSize) {
    bool replaced = false;
    const auto replace = [&] {
        if (!second || replaced) return;
        replaced = true;
        if (!file.Rewrite(second, secondSize)) std::abort();
    };
    SetMovieReadingHookForTests([&](const QString&, int32_t frames) {
        if (frames > 0 && !duringFirst) replace();
    });
    const QString path = file.path();
    MovieDetection first;
    QString error;
    const bool detected = DetectMovieFile(
        path, RunSettings(), first, &error,
        [&](int64_t done, int64_t) {
            if (duringFirst && done == 2) replace();
        },
        1);
    if (!detected) {
        if (error.isEmpty() || !error.contains(path)) std::abort();
        if (first.fileChanged != error.contains("changed while it was read")) std::abort();
    } else if (first.pass) {
        EvaluationResult r;
        first.pass->Finish(r, first.frames);
        QString changed;
        bool fileChanged = false;
        if (!MeasureMovieFile(path, first, r, &changed, &error, {}, 1, &fileChanged)) {
            if (error.isEmpty() || !error.contains(path)) std::abort();
            if (fileChanged != error.contains("changed while it was read")) std::abort();
        } else if (fileChanged || (replaced && secondSize != firstSize)) {
            std::abort();  // another size is another file: never measured
        }
    }
    SetMovieReadingHookForTests({});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Frames beyond this are refused as not fitting into memory, as on a small machine.
    SetAvailableMemoryForTests(int64_t(256) << 20);
    const uint8_t* split = std::search(data, data + size, kSecondMovie, kSecondMovie + sizeof kSecondMovie - 1);
    const size_t firstSize = size_t(split - data);
    FuzzFile file(data, firstSize);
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
    if (!ok || split == data + size) return 0;
    movie = LoadedMovie();

    // The second movie (its last byte says when it comes) must fit as well, or differ in size (then
    // it is refused before its frames are read).
    const uint8_t* second = split + sizeof kSecondMovie - 1;
    size_t secondSize = size_t(data + size - second);
    const bool duringFirst = secondSize > 0 && (second[secondSize - 1] & 1);
    if (secondSize > 0) --secondSize;
    if (secondSize == firstSize) {
        FuzzFile other(second, secondSize);
        LoadedMovie fits;
        QString ignored;
        if (!other.ok() || !LoadMovieFrames(other.path(), fits, nullptr, &ignored)) return 0;
    }
    TwoReadings(file, second, secondSize, duringFirst, firstSize);
    return 0;
}
