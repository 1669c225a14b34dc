// `tarnix movie`: the movie saver without a window. The movie is read as the program loads it
// (frame by frame, twice: once to check it, once to save from it; or kept in memory with
// --in-memory), the composite uses the display curves' layout defaults, and the clip or picture is
// written by the same functions as the saver's buttons.
#include <cstdio>

#include "analysis/transfer.h"
#include "app/commandline.h"
#include "core/filenames.h"
#include "core/wholefile.h"
#include "evaluation/movierun.h"
#include "movie/moviesaver.h"
#include "platform/memory.h"
#include "platform/movieframes.h"
#include "platform/movieloader.h"
#include "platform/moviereader.h"
#include "platform/hooks.h"

namespace {

bool Within(const std::optional<int>& v, int lo, int hi, const char* name) {
    if (v && (*v < lo || *v > hi)) {
        PrintProgramMessage(QStringLiteral("%1 must lie in %2..%3, not %4").arg(name).arg(lo).arg(hi).arg(*v));
        return false;
    }
    return true;
}
}  // namespace

int RunMovieCommand(const CommandLine& cmd) {
    if (!Within(cmd.scheme, 1, kColorSchemeCount, "--scheme") || !Within(cmd.rate, 1, 24, "--rate"))
        return kExitUsage;
    QString error;
    const bool picture = !cmd.pictureFile.isEmpty();
    QString moviePath, output;
    if ((moviePath = AbsoluteFilePath(cmd.movies.first(), &error)).isEmpty() ||
        (output = AbsoluteFilePath(picture ? cmd.pictureFile : cmd.clipFile, &error)).isEmpty()) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    // Checked before anything is read or written.
    if (const QString problem =
            OutputsProblem({{picture ? QStringLiteral("the picture") : QStringLiteral("the clip"), output}}, {moviePath});
        !problem.isEmpty()) {
        PrintProgramMessage(problem);
        return kExitFailure;
    }
    if (cmd.maxMemory || cmd.input.Any()) {
        // The movie as the run opens it: the options it leaves unused, the memory it needs (the
        // frames the file can hold, 2 bytes per pixel each, when kept, or a few decoded ones, the
        // clip's working picture and the program itself). A limit that cannot be checked refuses.
        MovieOutline m;
        if (!OutlineMovie(moviePath, cmd.input, &m, &error)) {
            if (cmd.maxMemory) {
                PrintProgramMessage(error);
                return kExitFailure;
            }
        } else {
            for (const QString& note : m.notes) PrintProgramMessage(note);
            const int64_t frame = int64_t(m.width) * m.height;
            const int64_t need = kProgramMemoryBytes + 4 * kClipFrameSize * kClipFrameSize +
                                 (cmd.inMemory ? 2 * frame * std::max<int64_t>(m.frames, 1)
                                               : MovieFileStream::RingBytes(m.width, m.height, true, 3) + 4 * frame);
            if (cmd.maxMemory && need > *cmd.maxMemory) {
                PrintProgramMessage(MemoryLimitText(QStringLiteral("saving from %1").arg(DisplayFileName(moviePath)), need,
                                    *cmd.maxMemory, cmd.inMemory));
                return kExitFailure;
            }
        }
        error.clear();
    }
    LoadedMovie movie;
    QString warning;
    bool damaged = false;
    int n = 0;
    if (cmd.inMemory) {
        if (!LoadMovieFrames(moviePath, movie, {}, &error, true, cmd.input)) {
            PrintProgramMessage(error);
            return kExitFailure;
        }
        warning = movie.warning;
        damaged = movie.damaged;
        n = static_cast<int>(movie.green.size());
    } else if (!ScanMovieFrames(moviePath, &n, &warning, &damaged, &error, cmd.input)) {
        PrintProgramMessage(error);
        return kExitFailure;
    }
    if (!warning.isEmpty()) PrintProgramMessage(warning);
    if (damaged && !cmd.acceptDamaged) {
        PrintProgramMessage(QStringLiteral("%1 is damaged (see above); nothing was written. Give --accept-damaged to save from it "
                           "anyway.")
                .arg(DisplayFileName(moviePath)));
        return kExitDamaged;
    }

    MovieComposite c;
    c.green = std::move(movie.green);
    c.blue = std::move(movie.blue);
    c.Tb = BuildTransferTable(CurveSettings());
    c.Tg = BuildTransferTable(CurveSettings());
    // Read again frame by frame: frames that differ from the first reading stop the save.
    MovieFileStream file;
    UnchangedFrames frames(file);
    auto changed = [&] {
        PrintProgramMessage(QStringLiteral("%1 did not read the same the second time (%2); nothing was written.")
                .arg(DisplayFileName(moviePath), file.DifferenceReason()));
        return kExitDamaged;
    };
    const ColorScheme& scheme = MovieColorScheme(cmd.scheme.value_or(1));

    if (picture) {
        if (!Within(cmd.pictureFrame, 1, n, "the frame of --picture")) return kExitUsage;
        int frame = *cmd.pictureFrame - 1;
        if (!cmd.inMemory) {
            // The one frame wanted, as a composite of one frame.
            if (!file.Open(moviePath, true, 2, n, &error, true, cmd.input)) {
                PrintProgramMessage(error);
                return kExitFailure;
            }
            StreamFrame f;
            while (frames.Next(f) && f.index < frame) frames.Release(f);
            if (f.index != frame || file.Differs()) return changed();
            c.green = {f.green->Share()};
            c.blue = {f.blue->Share()};
            frames.Release(f);
            frame = 0;
        }
        if (!SaveMoviePicture(c, frame, scheme, output, &error)) {
            PrintProgramMessage(error);
            return kExitFailure;
        }
        std::printf("%s\n", EncodeFileName(cmd.pictureFile).constData());
        return kExitOk;
    }

    const int start = cmd.start.value_or(1), stop = cmd.stop.value_or(n);
    if (start < 1 || start > n - 1 || stop < 2 || stop > n || start >= stop) {
        PrintProgramMessage(QStringLiteral("the frame range %1..%2 does not fit the movie's %3 frames (start 1..%4, stop 2..%3, "
                           "start before stop)")
                .arg(start)
                .arg(stop)
                .arg(n)
                .arg(n - 1));
        return kExitUsage;
    }
    const PassProgress progress = StandardErrorProgress(QStringLiteral("saving the clip"));
    const auto shown = [&](int done, int total) { progress(done, total); };
    if (cmd.inMemory ? !SaveMovieClip(c, scheme, start, stop, cmd.rate.value_or(15), output, shown, &error)
                     : !file.Open(moviePath, true, 3, n, &error, true, cmd.input) ||
                           !SaveMovieClip(cmd.acceptDamaged ? static_cast<FrameStream&>(file) : frames, n, c.Tb, c.Tg,
                                          scheme, start, stop, cmd.rate.value_or(15), output, shown, &error)) {
        if (!cmd.inMemory && file.Differs() && !cmd.acceptDamaged) return changed();
        PrintProgramMessage(error);
        return kExitFailure;
    }
    std::printf("%s\n", EncodeFileName(cmd.clipFile).constData());
    return kExitOk;
}
