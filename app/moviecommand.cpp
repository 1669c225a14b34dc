// `tarnix movie`: the movie saver without a window. The movie is loaded as the program loads it,
// the composite uses the display curves' layout defaults, and the clip or picture is written by the
// same functions as the saver's buttons.
#include <cstdio>

#include "analysis/transfer.h"
#include "app/commandline.h"
#include "core/filenames.h"
#include "core/wholefile.h"
#include "movie/moviesaver.h"
#include "platform/movieloader.h"

namespace {
void Say(const QString& text) { std::fprintf(stderr, "tarnix: %s\n", text.toLocal8Bit().constData()); }

bool Within(const std::optional<int>& v, int lo, int hi, const char* name) {
    if (v && (*v < lo || *v > hi)) {
        Say(QStringLiteral("%1 must lie in %2..%3, not %4").arg(name).arg(lo).arg(hi).arg(*v));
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
        Say(error);
        return kExitFailure;
    }
    // Checked before anything is read or written.
    if (const QString problem =
            OutputsProblem({{picture ? QStringLiteral("the picture") : QStringLiteral("the clip"), output}}, {moviePath});
        !problem.isEmpty()) {
        Say(problem);
        return kExitFailure;
    }
    LoadedMovie movie;
    if (!LoadMovieFrames(moviePath, movie, {}, &error, true, cmd.input)) {
        Say(error);
        return kExitFailure;
    }
    if (!movie.warning.isEmpty()) Say(movie.warning);
    if (movie.damaged && !cmd.acceptDamaged) {
        Say(QStringLiteral("%1 is damaged (see above); nothing was written. Give --accept-damaged to save from it "
                           "anyway.")
                .arg(DisplayFileName(moviePath)));
        return kExitDamaged;
    }
    const int n = static_cast<int>(movie.green.size());

    MovieComposite c;
    c.green = std::move(movie.green);
    c.blue = std::move(movie.blue);
    c.Tb = BuildTransferTable(CurveSettings());
    c.Tg = BuildTransferTable(CurveSettings());
    const ColorScheme& scheme = MovieColorScheme(cmd.scheme.value_or(1));

    if (picture) {
        if (!Within(cmd.pictureFrame, 1, n, "the frame of --picture")) return kExitUsage;
        if (!SaveMoviePicture(c, *cmd.pictureFrame - 1, scheme, output, &error)) {
            Say(error);
            return kExitFailure;
        }
        std::printf("%s\n", EncodeFileName(cmd.pictureFile).constData());
        return kExitOk;
    }

    const int start = cmd.start.value_or(1), stop = cmd.stop.value_or(n);
    if (start < 1 || start > n - 1 || stop < 2 || stop > n || start >= stop) {
        Say(QStringLiteral("the frame range %1..%2 does not fit the movie's %3 frames (start 1..%4, stop 2..%3, "
                           "start before stop)")
                .arg(start)
                .arg(stop)
                .arg(n)
                .arg(n - 1));
        return kExitUsage;
    }
    if (!SaveMovieClip(c, scheme, start, stop, cmd.rate.value_or(15), output, {}, &error)) {
        Say(error);
        return kExitFailure;
    }
    std::printf("%s\n", EncodeFileName(cmd.clipFile).constData());
    return kExitOk;
}
