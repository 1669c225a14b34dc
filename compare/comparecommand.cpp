/*
 * Runs the headless series comparison: turns the command's arguments into a CompareCommand, then
 * drives one CompareRun through its steps. ParseCompareArguments looks each argument up in the
 * option table, whose setters write into the command through ParsedOptions; whatever is left over
 * is the movie. CompareRun::Run resolves and checks paths, estimates memory, reads the movie (kept
 * whole or streamed), checks it, detects nuclei, builds the comparison input, optionally streams a
 * second time with the nucleus mask, and writes the outputs. Each step returns kGoOn or the exit
 * status, so the first step that ends the run decides the status.
 */
#include "compare/comparecommand.h"

#include <QImage>
#include <cstdio>

#include "compare/povscene.h"
#include "core/filenames.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "formats/jpeg.h"
#include "evaluation/movierun.h"
#include "platform/memory.h"
#include "platform/movieframes.h"
#include "platform/movieloader.h"
#include "platform/moviereader.h"
#include "platform/hooks.h"

namespace {

// Accepts only a whole number in lo..hi inclusive; on failure out is left untouched and *error
// names the option as given, so "--min-size 2000" reports that --min-size must lie in 0..255.
bool ParseInt(const QString& text, int lo, int hi, const QString& what, int& out, QString* error) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("%1 needs a whole number, not '%2'").arg(what, text);
        return false;
    }
    if (v < lo || v > hi) {
        *error = QStringLiteral("%1 must lie in %2..%3, not %4").arg(what).arg(lo).arg(hi).arg(v);
        return false;
    }
    out = v;
    return true;
}

// "A-B", two frame numbers (a reversed range is allowed, as in the window).
bool ParseRange(const QString& text, const QString& what, int32_t& first, int32_t& last, QString* error) {
    // The split is on every '-', so "3-5-7" gives three parts and is refused, and "-3-5" gives an
    // empty first part. A negative frame number can therefore never reach ParseInt's range check.
    const QStringList parts = text.split('-');
    if (parts.size() != 2) {
        *error = QStringLiteral("%1 needs a frame range FIRST-LAST, not '%2'").arg(what, text);
        return false;
    }
    int a = 0, b = 0;
    // Both ends must be at least 1. The order is kept as given, so "5-3" stores first=5, last=3.
    if (!ParseInt(parts[0], 1, INT32_MAX, what, a, error) || !ParseInt(parts[1], 1, INT32_MAX, what, b, error))
        return false;
    first = a;
    last = b;
    return true;
}

// "abs:T" (1..254), "over:T" (-255..255), "percent:T" (-100..100).
bool ParseMode(const QString& text, const QString& what, SignalTest& test, QString* error) {
    // Without a colon, left(-1) yields the whole text and the value stays empty. "abs" alone
    // therefore matches the mode but fails in ParseInt, which reports that abs needs a whole
    // number.
    const qsizetype colon = text.indexOf(':');
    // Only the mode name is lower-cased, so "ABS:5" and "Percent:-20" are both accepted.
    const QString mode = text.left(colon).toLower();
    const QString value = colon < 0 ? QString() : text.mid(colon + 1);
    int v = 0;
    if (mode == "abs") {
        if (!ParseInt(value, 1, 254, what + " abs", v, error)) return false;
        test = {SignalMode::FixedAbsolute, v};
    } else if (mode == "over") {
        if (!ParseInt(value, -255, 255, what + " over", v, error)) return false;
        test = {SignalMode::FixedOverAverage, v};
    } else if (mode == "percent") {
        if (!ParseInt(value, -100, 100, what + " percent", v, error)) return false;
        test = {SignalMode::PercentOverAverage, v};
    } else {
        *error = QStringLiteral("%1 needs abs:T, over:T or percent:T, not '%2'").arg(what, text);
        return false;
    }
    return true;
}

bool ParseColour(const QString& text, CompColour& colour, QString* error) {
    static const std::pair<const char*, CompColour> names[] = {
        {"psychedelic", CompColour::Psychedelic}, {"white", CompColour::White},   {"red", CompColour::Red},
        {"green", CompColour::Green},             {"blue", CompColour::Blue},     {"yellow", CompColour::Yellow},
        {"magenta", CompColour::Magenta},         {"cyan", CompColour::Cyan}};
    // The comparison ignores case, so "WHITE" and "Cyan" match. An unknown name leaves colour
    // unchanged and fills *error.
    for (const auto& [name, c] : names)
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            colour = c;
            return true;
        }
    *error = QStringLiteral("--colour needs one of psychedelic, white, red, green, blue, yellow, magenta, cyan, not '%1'")
                 .arg(text);
    return false;
}
}  // namespace

QString CompareUsageText() {
    return QStringLiteral(
        "Usage: tarnix compare MOVIE.avi --reference A-B --difference C-D [options]\n"
        "  --reference A-B            reference frames (1-based)\n"
        "  --difference C-D           difference frames\n"
        "  --reference-mode M         signal over background of the reference: abs:T (1..254, default abs:5),\n"
        "                             over:T (-255..255) or percent:T (-100..100)\n"
        "  --difference-mode M        the same for the difference frames\n"
        "  --expand-reference         stretch the reference picture\n"
        "  --no-expand-difference     do not stretch the difference picture\n"
        "  --nuclei LEVEL             blank the nucleus areas grown at blue level LEVEL (0..255)\n"
        "  --nuclei-frame F           frame whose detected nuclei seed the areas (default 1)\n"
        "  --low-cutoff N  --nucleus-level N  --high-cutoff N  --min-size N  --max-size N\n"
        "                             detection of those nuclei (defaults 16, 17, 255, 16, 1024)\n"
        "  --colour NAME              psychedelic, white (default), red, green, blue, yellow, magenta, cyan\n"
        "  --jpeg FILE                write the coloured difference picture (baseline JPEG, quality 90)\n"
        "  --pov FILE                 write the POV-Ray scene of the difference picture\n"
        "  --accept-damaged           compare a movie whose data is damaged instead of stopping with status 5\n"
        "  --max-memory SIZE          refuse (status 1) when the comparison would take more memory (512M, 2G);\n"
        "                             a movie that cannot be opened for the estimate is refused\n"
        "  --in-memory                keep every frame in memory instead of reading the movie frame by frame\n"
        "  --                         end of the options: what follows is the movie\n"
        "Options for TIFF movies, as for evaluate (tarnix --help):\n"
        "  --blue-channel N  --green-channel N  --blue-range LO:HI  --green-range LO:HI\n"
        "  (an AVI movie leaves them unused, an 8-bit channel its range: a note says so)\n"
        "The five detection settings keep the order of the window's bars: low cut-off <= nucleus level, min\n"
        "size <= max size (a nucleus level above the high cut-off makes every nucleus saturated). The picture and the scene are two different files, and neither\n"
        "may be the movie itself or anything but a regular file.\n"
        "Exit status: 0 done, 1 failure (nothing is written when an output is refused), 2 usage error, 5 the\n"
        "movie is damaged: its warning is on standard error and nothing was written (also with\n"
        "--accept-damaged when the movie file changed between the two readings of --nuclei).\n");
}

namespace {
// What the options have given so far.
struct ParsedOptions {
    // The setters write straight into this command, so a failed parse can leave it partly filled.
    CompareCommand& cmd;
    // Settings carry defaults, so they cannot show whether --reference or --difference was
    // actually given; these flags record that for MissingPart.
    bool haveRef = false, haveDif = false;
};

// One option of the command: its name, whether the next argument is its value, and what it sets
// (false with *error for a bad value; name is the option as given, for the messages).
struct CompareOption {
    const char* name;
    bool takesValue;
    bool (*set)(const QString& name, const QString& value, ParsedOptions& p, QString* error);
};

// One of the five detection settings, 0..255 (the sizes up to 1024).
template <int32_t NucleiThresholds::*target, int hi = 255>
bool SetThreshold(const QString& name, const QString& value, ParsedOptions& p, QString* error) {
    // The member pointer picks which threshold to set, so one function serves all five options.
    // Each value is checked only against its own range here; the order between thresholds is
    // checked in MissingPart, after every option has been read.
    return ParseInt(value, 0, hi, name, p.cmd.thresholds.*target, error);
}

// Looked up by exact name, so "--reference=1-5" matches no entry. It then falls through to the
// TIFF input options and ends as an unknown option. When an option is given twice, the later value
// wins.
constexpr CompareOption kCompareOptions[] = {
    {"--reference", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         CompareSettings& s = p.cmd.settings;
         if (!ParseRange(value, name, s.refFirst, s.refLast, error)) return false;
         p.haveRef = true;
         return true;
     }},
    {"--difference", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         CompareSettings& s = p.cmd.settings;
         if (!ParseRange(value, name, s.difFirst, s.difLast, error)) return false;
         p.haveDif = true;
         return true;
     }},
    {"--reference-mode", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         return ParseMode(value, name, p.cmd.settings.refTest, error);
     }},
    {"--difference-mode", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         return ParseMode(value, name, p.cmd.settings.difTest, error);
     }},
    {"--expand-reference", false,
     [](const QString&, const QString&, ParsedOptions& p, QString*) {
         p.cmd.settings.refExpand = true;
         return true;
     }},
    {"--no-expand-difference", false,
     [](const QString&, const QString&, ParsedOptions& p, QString*) {
         p.cmd.settings.difExpand = false;
         return true;
     }},
    {"--nuclei", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         CompareSettings& s = p.cmd.settings;
         // Giving --nuclei both sets the level and switches the nuclei mask on; without it,
         // s.nuclei keeps its default.
         if (!ParseInt(value, 0, 255, name, s.nucleiLevel, error)) return false;
         s.nuclei = true;
         return true;
     }},
    {"--nuclei-frame", true,
     [](const QString& name, const QString& value, ParsedOptions& p, QString* error) {
         return ParseInt(value, 1, INT32_MAX, name, p.cmd.nucleiFrame, error);
     }},
    {"--low-cutoff", true, SetThreshold<&NucleiThresholds::lowCutOff>},
    {"--nucleus-level", true, SetThreshold<&NucleiThresholds::nucleusLevel>},
    {"--high-cutoff", true, SetThreshold<&NucleiThresholds::highCutOff>},
    {"--min-size", true, SetThreshold<&NucleiThresholds::minSize>},
    {"--max-size", true, SetThreshold<&NucleiThresholds::maxSize, 1024>},
    {"--colour", true,
     [](const QString&, const QString& value, ParsedOptions& p, QString* error) {
         return ParseColour(value, p.cmd.colour, error);
     }},
    {"--jpeg", true,
     [](const QString&, const QString& value, ParsedOptions& p, QString*) {
         p.cmd.jpeg = value;
         return true;
     }},
    {"--pov", true,
     [](const QString&, const QString& value, ParsedOptions& p, QString*) {
         p.cmd.pov = value;
         return true;
     }},
    {"--accept-damaged", false,
     [](const QString&, const QString&, ParsedOptions& p, QString*) {
         p.cmd.acceptDamaged = true;
         return true;
     }},
    {"--in-memory", false,
     [](const QString&, const QString&, ParsedOptions& p, QString*) {
         p.cmd.inMemory = true;
         return true;
     }},
    {"--max-memory", true,
     [](const QString&, const QString& value, ParsedOptions& p, QString* error) {
         // The size text is parsed by ParseMemorySize; 0 stays the "no limit" value tested in
         // CheckMemory.
         if (ParseMemorySize(value, &p.cmd.maxMemory)) return true;
         *error = QStringLiteral("--max-memory needs a size such as 512M or 2G, not '%1'").arg(value);
         return false;
     }},
};

const CompareOption* FindCompareOption(const QString& name) {
    for (const CompareOption& option : kCompareOptions)
        if (name == QLatin1String(option.name)) return &option;
    return nullptr;
}

// What the command still lacks once every argument is read, "" when nothing.
QString MissingPart(const ParsedOptions& p) {
    // Problems are checked in a fixed order and only the first is reported, so a missing movie
    // hides a missing --jpeg.
    if (p.cmd.movie.isEmpty()) return "compare needs a movie";
    if (!p.haveRef || !p.haveDif) return "compare needs --reference and --difference";
    if (p.cmd.jpeg.isEmpty() && p.cmd.pov.isEmpty()) return "compare needs --jpeg FILE or --pov FILE";
    if (const QString order = ThresholdOrderProblem(p.cmd.thresholds); !order.isEmpty())
        return "the nuclei settings contradict each other: " + order;
    return {};
}
}  // namespace

bool ParseCompareArguments(const QStringList& args, CompareCommand& cmd, QString* error) {
    ParsedOptions parsed{cmd};
    bool optionsEnded = false;
    // Arguments go through three tests in turn: this command's own options, then the shared TIFF
    // input options, then the movie name. After "--" only the movie test is left, so a movie named
    // "-x.avi" or "--" can be given there.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded) {
            if (const CompareOption* option = FindCompareOption(a)) {
                QString value;
                if (option->takesValue) {
                    if (i + 1 >= args.size()) {
                        *error = a + " needs a value";
                        return false;
                    }
                    // The value is taken verbatim even if it looks like an option, so "--jpeg
                    // --pov" makes "--pov" the JPEG file name.
                    value = args[++i];
                }
                if (!option->set(a, value, parsed, error)) return false;
                continue;
            }
            // taken counts the arguments consumed from i onward, or is negative on a bad value.
            // Subtracting one leaves the loop's own ++i to step past the last of them.
            if (const int taken = TakeMovieInputOption(args, i, &cmd.input, error); taken != 0) {
                if (taken < 0) return false;
                i += taken - 1;
                continue;
            }
            if (a.startsWith('-')) {
                *error = "unknown option " + a;
                return false;
            }
        }
        // A second bare argument is refused rather than replacing the first.
        if (!cmd.movie.isEmpty()) {
            *error = "compare takes one movie";
            return false;
        }
        cmd.movie = a;
    }
    const QString missing = MissingPart(parsed);
    if (missing.isEmpty()) return true;
    *error = missing;
    return false;
}

namespace {
constexpr int kGoOn = -1;  // what a step of a run returns when the run goes on

// One comparison run, step by step; a step returns kGoOn or the exit status the run ends with.
// The movie is kept in memory or read frame by frame: the blue pictures of the nuclei frame and of
// the first reference frame kept, the sums of the ranges taken as the frames go by (at once without
// "Nuclei", else in a second reading, once the mask is known).
struct CompareRun {
    // summedNow is true only for a streamed run without nuclei; then the ranges are summed during
    // the single reading and SecondReading is skipped.
    explicit CompareRun(const CompareCommand& c) : cmd(c), s(c.settings), summedNow(!c.inMemory && !c.settings.nuclei) {}

    int Run();
    int ResolvePaths();
    int CheckMemory();
    int LoadInMemory();
    int ReadFrameByFrame();
    int CheckMovie();
    void FindNuclei();
    void MakeInput();
    int SecondReading();
    int WriteOutputs();
    int Changed(const MovieFileStream& file);
    void AddToRanges(int32_t f, const uint8_t* green, const uint8_t* mask);

    const CompareCommand& cmd;
    const CompareSettings& s;
    const bool summedNow;  // the sums taken in the first (and only) reading
    QString error;
    QString moviePath, jpeg, pov;  // full paths
    LoadedMovie movie;             // --in-memory
    QString warning;
    bool damaged = false;
    // Frame count, width and height of the movie as actually read, not as its header claims.
    int N = 0, W = 0, H = 0;
    // Copies of the two blue frames a streamed run needs: nucleiBlue for detection, refBlue for
    // the mask of the first reference frame.
    ChannelPicture nucleiBlue, refBlue;
    std::vector<int32_t> refSums, difSums;
    // Filled only by ReadFrameByFrame. SecondReading hands it to Watch so that a file that changed
    // between the readings is noticed.
    MovieFileTrace firstReading;  // what the first of two readings saw, for the second to compare
    CompareInput in;
};

int CompareRun::Run() {
    // Paths and outputs are checked before the movie is opened, so a refused output costs no
    // reading. The movie is checked before any nuclei work is done.
    int status = ResolvePaths();
    if (status == kGoOn) status = CheckMemory();
    if (status == kGoOn) status = cmd.inMemory ? LoadInMemory() : ReadFrameByFrame();
    if (status == kGoOn) status = CheckMovie();
    if (status != kGoOn) return status;
    FindNuclei();
    MakeInput();
    // An in-memory run and a single-pass stream already have everything they need; only a stream
    // with nuclei has to read the movie again.
    if (!cmd.inMemory && !summedNow) status = SecondReading();
    return status == kGoOn ? WriteOutputs() : status;
}

// Full paths, and the outputs checked before anything is read or written.
int CompareRun::ResolvePaths() {
    std::vector<OutputTarget> outputs;
    if (!cmd.jpeg.isEmpty()) outputs.push_back({QStringLiteral("the picture"), cmd.jpeg});
    if (!cmd.pov.isEmpty()) outputs.push_back({QStringLiteral("the scene"), cmd.pov});
    moviePath = AbsoluteFilePath(cmd.movie, &error);
    // The loop stops resolving at the first failure, so error holds the message of the first path
    // that could not be resolved.
    bool absolute = !moviePath.isEmpty();
    for (OutputTarget& o : outputs)
        if (absolute) absolute = !(o.path = AbsoluteFilePath(o.path, &error)).isEmpty();
    if (!absolute) {
        PrintProgramMessage(error);
        return 1;
    }
    bool clash = false;
    // clash marks a usage conflict, such as both outputs naming the same file or an output naming
    // the movie, and gives status 2; other refusals give status 1.
    if (const QString problem = OutputsProblem(outputs, {moviePath}, &clash); !problem.isEmpty()) {
        PrintProgramMessage(problem);
        return clash ? 2 : 1;
    }
    // When both outputs are given, front is the picture and back the scene. With only one, front
    // and back are the same entry, and the test on cmd clears the other path.
    jpeg = cmd.jpeg.isEmpty() ? QString() : outputs.front().path;
    pov = cmd.pov.isEmpty() ? QString() : outputs.back().path;
    return kGoOn;
}

// The movie as the run opens it: the options it leaves unused, the memory it needs (the frames the
// file can hold, 2 bytes per pixel each, when kept, or a few decoded ones, and the sums and
// pictures of the comparison, about 24 bytes per pixel). A limit that cannot be checked refuses.
int CompareRun::CheckMemory() {
    // With no limit and no TIFF input options there is nothing to estimate or report, so the movie
    // is not opened here.
    if (cmd.maxMemory <= 0 && !cmd.input.Any()) return kGoOn;
    MovieOutline m;
    // Without a limit, a movie that cannot be outlined still goes on; the error is cleared below
    // and the real reading reports any failure.
    if (!OutlineMovie(moviePath, cmd.input, &m, &error)) {
        if (cmd.maxMemory > 0) {
            PrintProgramMessage(error);
            return 1;
        }
    } else {
        for (const QString& note : m.notes) PrintProgramMessage(note);
        const int64_t frame = int64_t(m.width) * m.height;
        // Example: 512x512 is 262144 pixels, so the comparison itself takes 24*262144 = 6,291,456
        // bytes. Kept in memory with 100 frames adds 2*262144*100 = 52,428,800 bytes. A streamed
        // run instead adds the ring of three decoded frames plus 4*262144 bytes for the two sums.
        // The max with 1 still counts one frame when the outline reports none.
        const int64_t need = kProgramMemoryBytes + 24 * frame +
                             (cmd.inMemory ? 2 * frame * std::max<int64_t>(m.frames, 1)
                                           : MovieFileStream::RingBytes(m.width, m.height, true, 3) + 4 * frame);
        if (cmd.maxMemory > 0 && need > cmd.maxMemory) {
            PrintProgramMessage(MemoryLimitText(QStringLiteral("comparing %1").arg(DisplayFileName(moviePath)), need,
                                cmd.maxMemory, cmd.inMemory));
            return 1;
        }
    }
    error.clear();
    return kGoOn;
}

int CompareRun::LoadInMemory() {
    if (!LoadMovieFrames(moviePath, movie, {}, &error, true, cmd.input)) {
        PrintProgramMessage(error);
        return 1;
    }
    warning = movie.warning;
    damaged = movie.damaged;
    // N counts the frames actually loaded; CheckMovie checks the ranges against this number.
    N = static_cast<int>(movie.green.size());
    W = movie.width;
    H = movie.height;
    return kGoOn;
}

// The first reading: the blue pictures "Nuclei" needs kept, the sums taken when no mask is needed.
int CompareRun::ReadFrameByFrame() {
    MovieFileStream file;
    // Watching is needed only when a second reading will follow, to record what this first reading
    // saw.
    if (!summedNow) file.Watch();
    if (!file.Open(moviePath, true, 3, 0, &error, true, cmd.input)) {
        PrintProgramMessage(error);
        return 1;
    }
    W = file.Width();
    H = file.Height();
    if (summedNow) {
        refSums.assign(size_t(W) * size_t(H), 0);
        difSums.assign(size_t(W) * size_t(H), 0);
    }
    const PassProgress progress =
        StandardErrorProgress(summedNow ? QStringLiteral("reading the frames") : QStringLiteral("pass 1 of 2"));
    N = int(ForEachFrame(
        file, 1,
        [&](const StreamFrame& f, int) {
            // Stream frames are numbered from 0 and the options from 1, so k is the option's frame
            // number.
            const int32_t k = f.index + 1;
            // The same frame may be both the nuclei frame and the first reference frame; each copy
            // is then taken from it.
            if (s.nuclei && k == cmd.nucleiFrame) nucleiBlue = *f.blue;
            if (s.nuclei && k == s.refFirst) refBlue = *f.blue;
            if (summedNow) AddToRanges(k, f.green->Plane(), nullptr);
        },
        [&](int64_t done) { progress(done, std::max<int64_t>(file.HeaderFrameCount(), done)); }));
    const bool whole = file.Finish(&warning, &damaged, &error);
    // A change takes precedence over an incomplete read, so a movie that changed while it was read
    // always ends with status 5.
    if (file.Changed()) return Changed(file);
    if (!whole) {
        PrintProgramMessage(error);
        return 1;
    }
    firstReading = file.Trace();
    return kGoOn;
}

// The movie's warning; a damaged movie refused unless accepted, ranges that do not fit it refused.
int CompareRun::CheckMovie() {
    if (!warning.isEmpty()) PrintProgramMessage(warning);
    // A damaged movie returns 5 before the ranges are checked, so its frame count never turns into
    // a usage error.
    if (damaged && !cmd.acceptDamaged) {
        PrintProgramMessage(QStringLiteral("%1 is damaged (see above); nothing was written. Give --accept-damaged to compare it "
                           "anyway.")
                .arg(DisplayFileName(moviePath)));
        return 5;
    }
    for (const auto& [first, last, what] : {std::tuple{s.refFirst, s.refLast, "--reference"},
                                            std::tuple{s.difFirst, s.difLast, "--difference"}}) {
        // Both ends are at least 1 from parsing, so only the upper bound is left to test here.
        if (first > N || last > N) {
            PrintProgramMessage(QStringLiteral("%1 %2-%3 does not fit the movie's %4 frames").arg(what).arg(first).arg(last).arg(N));
            return 2;
        }
    }
    if (s.nuclei && cmd.nucleiFrame > N) {
        PrintProgramMessage(QStringLiteral("--nuclei-frame %1 does not fit the movie's %2 frames").arg(cmd.nucleiFrame).arg(N));
        return 2;
    }
    return kGoOn;
}

// The frame layout of the movie loaded last, and its nuclei as the detection shows them.
void CompareRun::FindNuclei() {
    // The layout and the nucleus list are shared state that later steps read. The list is cleared
    // even without --nuclei, so no list from an earlier run is used.
    SetMovieLayout(N, W);
    NucList.clear();
    if (!s.nuclei) return;
    if (const QString note = ThresholdOrderNote(cmd.thresholds); !note.isEmpty()) PrintProgramMessage("note: " + note);
    NucleiResult r;
    NucleiWorkspace ws;
    // CheckMovie has ensured nucleiFrame <= N, so the index nucleiFrame-1 is within the loaded
    // frames.
    DetectNuclei(cmd.inMemory ? movie.blue[size_t(cmd.nucleiFrame - 1)] : nucleiBlue, cmd.thresholds, r, ws);
    NucList = std::move(r.NucList);
    // The detection counts are copied out together with the list, so this shared state matches the
    // nucleus list just found.
    BlueCount = r.BlueCount;
    RedCount = r.RedCount;
    YellowCount = r.YellowCount;
    NucArea = r.NucArea;
}

void CompareRun::MakeInput() {
    // Frame vectors start empty. In a streamed run the green frames stay empty, and the sums stand
    // in for them.
    in.green = {W, H, {}};
    in.blue = {W, H, {}};
    if (cmd.inMemory) {
        for (int i = 0; i < N; ++i) {
            in.green.frames.push_back(movie.green[size_t(i)].Plane());
            in.blue.frames.push_back(movie.blue[size_t(i)].Plane());
        }
    } else {
        // Only the first reference frame's blue picture is read (for the mask).
        in.blue.frames.assign(size_t(N), nullptr);
        // CheckMovie has already bounded refFirst; the test still keeps a bad value from indexing
        // outside the vector.
        if (s.refFirst >= 1 && s.refFirst <= N) in.blue.frames[size_t(s.refFirst - 1)] = refBlue.Plane();
        in.refSums = &refSums;
        in.difSums = &difSums;
    }
    // Points at the shared list filled in FindNuclei, which must therefore run first.
    in.na = &NucList;
}

// The second reading: the sums with the nucleus areas left out of each frame's average.
int CompareRun::SecondReading() {
    std::vector<uint8_t> maskPlane;
    // The mask is built from the kept reference blue frame and the nucleus list before any frame
    // is read; maskPlane owns its storage for the rest of the reading.
    const uint8_t* mask = CompareMask(in, s, maskPlane);
    // The sums are reset because no first-pass sums were taken when a mask was needed.
    refSums.assign(size_t(W) * size_t(H), 0);
    difSums.assign(size_t(W) * size_t(H), 0);
    MovieFileStream file;
    file.Watch(&firstReading);
    if (!file.Open(moviePath, false, 3, N, &error, true, cmd.input)) {
        if (file.Changed()) return Changed(file);
        PrintProgramMessage(error);
        return 1;
    }
    UnchangedFrames frames(file);
    const PassProgress progress = StandardErrorProgress(QStringLiteral("pass 2 of 2"));
    // Without --accept-damaged the frames pass through UnchangedFrames, which is built over the
    // watched file. With it, the file's frames are read directly.
    ForEachFrame(cmd.acceptDamaged ? static_cast<FrameStream&>(file) : frames, 1,
                 [&](const StreamFrame& f, int) { AddToRanges(f.index + 1, f.green->Plane(), mask); },
                 [&](int64_t done) { progress(done, N); });
    // A changed file ends the run with status 5 even under --accept-damaged, unlike a reading that
    // merely differs.
    if (!file.StillUnchanged()) return Changed(file);
    if (file.Differs() && !cmd.acceptDamaged) {
        PrintProgramMessage(QStringLiteral("%1 did not read the same the second time (%2); nothing was written.")
                .arg(DisplayFileName(moviePath), file.DifferenceReason()));
        return 5;
    }
    return kGoOn;
}

// The reference and difference pictures, then both files put in place together once both are
// written; neither when one fails.
int CompareRun::WriteOutputs() {
    // The palette is published before averaging so that shared state and the colouring agree.
    const Palette palette = BuildPalette();
    PublishPalette(palette);
    bool full = false;
    std::vector<uint8_t> reference, D;
    // The reference is averaged first because the difference step uses RefAverage and NucMask.
    // full records whether either picture was already at full range, and the caption is printed
    // once.
    AverageRefIms(in, s, RefAverage, NucMask, reference, &full);
    AverageDifIms(in, s, RefAverage, NucMask, D, &full);
    if (full) PrintProgramMessage(kAlreadyExpandedCaption);

    OutputGroup group;
    if (!jpeg.isEmpty()) {
        QImage picture(W, H, QImage::Format_RGB32);
        CheckColor(D.data(), W, H, cmd.colour, palette, reinterpret_cast<uint32_t*>(picture.bits()));
        // A failed write returns 1 before Commit, so neither file is put in place.
        if (!WriteJpeg(picture, jpeg, &error)) {
            PrintProgramMessage(error);
            return 1;
        }
    }
    if (!pov.isEmpty() && !WritePovScene(pov, D.data(), W, H, palette, &error)) {
        PrintProgramMessage(error);
        return 1;
    }
    if (!group.Commit(&error)) {
        PrintProgramMessage(error);
        return 1;
    }
    // Prints the names as given on the command line, not the resolved full paths.
    if (!jpeg.isEmpty()) std::printf("%s\n", EncodeFileName(cmd.jpeg).constData());
    if (!pov.isEmpty()) std::printf("%s\n", EncodeFileName(cmd.pov).constData());
    return 0;
}

// A movie file that changed between or during its readings: nothing is made of it.
int CompareRun::Changed(const MovieFileStream& file) {
    // Always status 5, whichever reading saw the change.
    PrintProgramMessage(file.ChangeMessage() + QStringLiteral(" Nothing was written: a movie that changes while it is read is "
                                              "never compared, not even with --accept-damaged."));
    return 5;
}

// A frame inside both ranges adds to both sums. Example: with --reference 1-3 --difference 3-10,
// frame 3 goes into both, frame 4 only into the difference. mask is null during a single-pass
// reading.
void CompareRun::AddToRanges(int32_t f, const uint8_t* green, const uint8_t* mask) {
    const int64_t P = int64_t(W) * H;
    if (f >= s.refFirst && f <= s.refLast) AccumulateFrame(green, P, s.refTest, mask, refSums.data());
    if (f >= s.difFirst && f <= s.difLast) AccumulateFrame(green, P, s.difTest, mask, difSums.data());
}
}  // namespace

int RunCompareCommand(const CompareCommand& cmd) {
    // Each call builds a fresh run, so no per-run fields carry over between calls.
    CompareRun run(cmd);
    return run.Run();
}
