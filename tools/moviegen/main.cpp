// moviegen: writes a synthetic fluorescence movie (uncompressed 24-bit AVI, or TIFF).
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/wholefile.h"
#include "tools/moviegen/moviegen.h"

namespace {

// The help text: it goes to stdout for --help and to stderr after each usage error.
const char* kUsage =
    "Usage: moviegen OUT.avi|OUT.tif [options]\n"
    "Writes a synthetic fluorescence movie: round nuclei in blue inside cell bodies whose green\n"
    "brightness rises and falls as a double sigmoid over the frames.\n"
    "\n"
    "  --width W       frame width in pixels (default 512)\n"
    "  --height H      frame height in pixels (default 512)\n"
    "  --frames N      number of frames (default 200)\n"
    "  --cells C       number of nuclei, the special ones included (default 150)\n"
    "  --saturated K   nuclei with a few pixels at 255 (default 3)\n"
    "  --too-small K   nuclei of 9 pixels (default 3)\n"
    "  --too-large K   nuclei of more than 1024 pixels (default 2)\n"
    "                  (unless one of these is given, each is at most one in twenty cells)\n"
    "  --seed S        seed of the layout and the noise (default 1)\n"
    "  --noise X       noise amplitude per pixel, 0..64 (default 3)\n"
    "  --fps F         frames per second (default 10)\n"
    "  --truth FILE    also write the ground truth of the cells as tab-separated text\n"
    "  --tiff          write a TIFF movie of the same scene instead of an AVI, with:\n"
    "    --bits 8|16             sample depth (16: every value v8 * 257; default 8)\n"
    "    --layout L              rgb (RGB pages, default), imagej (grey hyperstack),\n"
    "                            ome (grey OME-TIFF), plain (grey pages, no description)\n"
    "    --channels-order O      grey layouts: channels in order, b blue, g green, r red\n"
    "                            (zeros); default bg\n"
    "    --dimension-order D     ome: order of the pages, XYCZT (default), XYZCT, XYCTZ,\n"
    "                            XYZTC, XYTCZ or XYTZC\n"
    "    --bigtiff               BigTIFF instead of classic TIFF\n"
    "    --compress C            lzw, deflate or packbits (default none)\n"
    "  --help          show this text\n";

// Exit status 2 marks a bad command line; failures to write the movie or the truth file return 1.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "moviegen: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// Rejects text with no digits (end == text), trailing characters (*end not '\0'), overflow of long
// long (errno) and values outside lo..hi. Example: "12x" stops at 'x' and fails, and "ten" fails
// with end == text.
bool ParseInt(const char* text, long long lo, long long hi, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SyntheticSpec layout;
    QString out, truthFile;
    bool explicitSpecial = false;
    bool tiff = false;
    TiffMovieForm form;
    // Arguments are read once, left to right, so when an option is repeated its last value is the
    // one kept.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Integer options with the accepted range of each. --seed writes into a local int, because
        // layout.seed is uint32_t. Its value is then copied straight from the parsed long long, so
        // seeds up to 4294967295 arrive whole.
        struct Option {
            const char* name;
            long long lo, hi;
            int* target;
        };
        int seed = 0;
        const Option options[] = {
            {"--width", 16, 8192, &layout.width},          {"--height", 16, 8192, &layout.height},
            {"--frames", 0, 1000000, &layout.frames},      {"--cells", 0, 100000, &layout.cells},
            {"--saturated", 0, 100000, &layout.saturatedNuclei}, {"--too-small", 0, 100000, &layout.tooSmallNuclei},
            {"--too-large", 0, 100000, &layout.tooLargeNuclei},  {"--noise", 0, 64, &layout.noise},
            {"--fps", 1, 1000, &layout.fps},               {"--seed", 0, 4294967295ll, &seed},
        };
        bool known = false;
        for (const Option& o : options) {
            if (arg != o.name) continue;
            known = true;
            // An option that needs a value but comes last on the line is a usage error, so
            // argv[++i] never reads past the end.
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            long long v = 0;
            if (!ParseInt(argv[++i], o.lo, o.hi, &v))
                return UsageError(arg + " wants a whole number from " + std::to_string(o.lo) + " to " +
                                  std::to_string(o.hi) + ", not \"" + argv[i] + "\"");
            // Giving any one of the three special counts turns off the shrinking below for all
            // three, even when the value given equals the default.
            if (o.target == &layout.saturatedNuclei || o.target == &layout.tooSmallNuclei ||
                o.target == &layout.tooLargeNuclei)
                explicitSpecial = true;
            if (o.target == &seed) layout.seed = static_cast<uint32_t>(v);
            else *o.target = static_cast<int>(v);
        }
        if (known) continue;
        // --bigtiff also selects TIFF output.
        if (arg == "--tiff" || arg == "--bigtiff") {
            tiff = true;
            if (arg == "--bigtiff") form.bigTiff = true;
            continue;
        }
        // Any TIFF form option also switches to TIFF output. Only --bits is checked here;
        // WriteSyntheticTiff checks the layout, orders and compression strings.
        if (arg == "--bits" || arg == "--layout" || arg == "--channels-order" || arg == "--dimension-order" ||
            arg == "--compress") {
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            const QString v = QString::fromLocal8Bit(argv[++i]);
            tiff = true;
            if (arg == "--bits") {
                if (v != "8" && v != "16") return UsageError("--bits wants 8 or 16");
                form.bits = v.toInt();
            } else if (arg == "--layout") {
                form.layout = v;
            } else if (arg == "--channels-order") {
                form.channelsOrder = v;
            } else if (arg == "--dimension-order") {
                form.dimensionOrder = v;
            } else {
                form.compression = v;
            }
            continue;
        }
        if (arg == "--truth") {
            if (i + 1 >= argc) return UsageError("--truth needs a file name");
            truthFile = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        // Only text longer than one character that starts with '-' counts as an option, so a lone
        // "-" is taken as the output file name.
        if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option " + arg);
        if (!out.isEmpty()) return UsageError("only one output file, please");
        out = QString::fromLocal8Bit(argv[i]);
    }
    if (out.isEmpty()) return UsageError("no output file given");
    // Special nuclei not asked for shrink with a small cell count (one in twenty cells at most).
    const SyntheticSpec defaults;
    // Each special count still at its default is capped at cells / 20, unless one was given
    // explicitly. Example: --cells 3 gives 3 / 20 = 0, so the plan holds only normal nuclei. The
    // default 150 cells give 7, which leaves the defaults 3, 3 and 2 as they are.
    for (int SyntheticSpec::*count :
         {&SyntheticSpec::saturatedNuclei, &SyntheticSpec::tooSmallNuclei, &SyntheticSpec::tooLargeNuclei})
        if (!explicitSpecial && layout.*count == defaults.*count) layout.*count = std::min(layout.*count, layout.cells / 20);

    SyntheticTruth truth;
    QString error;
    // Both writers plan the same scene from layout and fill truth only when they succeed.
    if (tiff ? !WriteSyntheticTiff(out, layout, form, &truth, &error) : !WriteSyntheticMovie(out, layout, &truth, &error)) {
        std::fprintf(stderr, "moviegen: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // The truth file is written only after the movie has been written.
    if (QString reason; !truthFile.isEmpty() && !WriteWholeFile(truthFile, SyntheticTruthText(truth).toUtf8(), &reason)) {
        std::fprintf(stderr, "moviegen: cannot write %s: %s\n", truthFile.toLocal8Bit().constData(),
                     reason.toLocal8Bit().constData());
        return 1;
    }
    // Normal nuclei are counted from the truth. The special counts are printed from layout, which
    // the plan uses as they are.
    int normal = 0;
    for (const CellTruth& c : truth.cells) normal += c.kind == NucleusKind::Normal;
    std::printf("Wrote %s: %d x %d pixels, %d frames at %d fps, %d cells (%d normal, %d saturated, %d too small, "
                "%d too large), seed %u, noise %d\n",
                out.toLocal8Bit().constData(), layout.width, layout.height, layout.frames, layout.fps, layout.cells, normal,
                layout.saturatedNuclei, layout.tooSmallNuclei, layout.tooLargeNuclei, layout.seed, layout.noise);
    if (!truthFile.isEmpty()) std::printf("Ground truth in %s\n", truthFile.toLocal8Bit().constData());
    return 0;
}
