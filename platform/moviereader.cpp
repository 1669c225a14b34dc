// MovieReader: opens a movie with the reader of uncompressed AVI files when that reader takes it,
// else with the FFmpeg module, which is loaded on the first movie that needs it.
#include <dlfcn.h>
#include <unistd.h>

#include <QStringList>
#include <climits>
#include <tuple>
#include <vector>

#include "core/filenames.h"
#include "platform/moviefile.h"
#include "platform/moviereader.h"
#include "formats/tiffmovie.h"

namespace {

using Factory = MovieDecoder* (*)();

// The FFmpeg module: beside the program (the build folder), where `cmake --install` puts it, then
// wherever the loader finds it.
Factory LoadFfmpegFactory(QString* why) {
    QStringList tried;
    std::vector<QByteArray> candidates;
    // Zeroed with one byte beyond PATH_MAX, because readlink writes no terminating null and at
    // most PATH_MAX bytes are asked for.
    char exe[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    if (n > 0) {
        QByteArray dir(exe, n);
        // Keeps everything up to and including the last slash, so the module names below are
        // joined onto the program's folder.
        dir.truncate(dir.lastIndexOf('/') + 1);
        candidates.push_back(dir + "libtarnix_ffmpeg.so");
        candidates.push_back(dir + "../lib/tarnix/libtarnix_ffmpeg.so");
    }
    candidates.push_back("libtarnix_ffmpeg.so");
    for (const QByteArray& c : candidates) {
        // RTLD_NOW resolves every symbol of the module now, so a module that cannot be linked
        // fails here and the next candidate is tried.
        if (void* h = dlopen(c.constData(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto f = reinterpret_cast<Factory>(dlsym(h, TARNIX_FFMPEG_FACTORY))) return f;
        }
        // Reached when dlopen or dlsym fails; dlerror gives that failure's reason, and the reasons
        // of all candidates are joined in order into *why.
        tried << QString::fromLocal8Bit(dlerror());
    }
    *why = tried.join("; ");
    return nullptr;
}

}  // namespace

bool MovieReader::Open(const QString& fileName, QString* error, const MovieInputOptions& options) {
    // A failed Open leaves no decoder behind and direct_ false.
    d_.reset();
    direct_ = false;
    if (const QString problem = MovieFileProblem(fileName); !problem.isEmpty()) {
        if (error) *error = QStringLiteral("Cannot open movie %1: %2").arg(fileName, problem);
        return false;
    }
    // A file that starts as TIFF goes to the TIFF decoder only: if it fails, its error stands and
    // neither the AVI reader nor FFmpeg is tried.
    if (StartsAsTiff(fileName)) {
        d_ = NewTiffDecoder(options);
        direct_ = true;
        if (d_->Open(fileName, error)) return true;
        d_.reset();
        direct_ = false;
        return false;
    }
    auto raw = NewRawAviDecoder();
    // The raw AVI reader's error is not wanted, since a file it refuses still goes on to FFmpeg.
    if (raw->Open(fileName, nullptr)) {
        d_ = std::move(raw);
        direct_ = true;
        return true;
    }
    static QString loadError;
    // Static: the module is looked for once, when the first movie needs it, and a failure (with
    // its reason in loadError) holds for every later movie.
    static const Factory factory = LoadFfmpegFactory(&loadError);
    if (!factory) {
        if (error)
            *error = QStringLiteral("Cannot open movie %1: it needs FFmpeg, whose module cannot be loaded (%2)")
                         .arg(fileName, loadError);
        return false;
    }
    // An FFmpeg decoder leaves direct_ false.
    d_.reset(factory());
    if (!d_->Open(fileName, error)) {
        d_.reset();
        return false;
    }
    return true;
}

bool OutlineMovie(const QString& path, const MovieInputOptions& options, MovieOutline* outline, QString* error) {
    MovieReader reader;
    const NativePath native(path);
    if (!reader.Open(native.Path(), error, options)) {
        if (error) *error = native.Restore(*error);
        return false;
    }
    outline->width = reader.Width();
    outline->height = reader.Height();
    outline->frames = reader.MostFrames();
    outline->readingBytes = reader.ReadingBytes();
    outline->notes = UnusedInputOptionNotes(DisplayFileName(path), reader.TiffInfo(), options);
    return true;
}

QStringList UnusedInputOptionNotes(const QString& movie, const TiffMovieInfo* tiff, const MovieInputOptions& options) {
    QStringList notes;
    if (!tiff) {
        const QStringList args = MovieInputArguments(options);
        QStringList given;
        // The arguments come as option and value pairs, e.g. "--blue-range" and its range become
        // one entry; an unpaired last element is skipped.
        for (qsizetype i = 0; i + 1 < args.size(); i += 2) given << args[i] + u' ' + args[i + 1];
        if (!given.isEmpty())
            notes << QStringLiteral("note: %1 ignored: %2 is an AVI movie (the channel and range options are for "
                                    "TIFF movies)")
                         .arg(given.join(QStringLiteral(", ")), movie);
        return notes;
    }
    // A mapped TIFF uses the options, so there is nothing to note.
    if (tiff->Mapped()) return notes;
    // Each range given for a channel that is not mapped gets its own note.
    for (const auto& [range, name, channel] :
         {std::tuple{options.blueRange, "--blue-range", tiff->blue}, std::tuple{options.greenRange, "--green-range", tiff->green}})
        if (range)
            notes << QStringLiteral("note: %1 %2 ignored: channel %3 of %4 is 8-bit, taken as it is")
                         .arg(QLatin1String(name), SampleRangeText(*range))
                         .arg(channel)
                         .arg(movie);
    return notes;
}
