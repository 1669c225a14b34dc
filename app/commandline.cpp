/*
 * Parses the program's arguments into a CommandLine and turns it into RunSettings. "compare"
 * passes its arguments on unparsed. For the other commands the command word is removed and an
 * ArgumentReader walks the rest, matching each "--" argument against kOptions by the command's bit
 * and storing the value through member pointers. One Check* function then refuses option
 * combinations that exclude or need each other. RunSettingsArguments writes settings back as
 * options this parser accepts, and UsageText describes all of it.
 */
#include "app/commandline.h"

#include <cstdio>
#include <utility>

#include "core/filenames.h"
#include "platform/memory.h"

// The help splices MovieInputUsage() between the evaluate and folder parts. The option names and
// rules it states are the ones kOptions and the Check* functions enforce, so a change to either
// belongs here too.
QString UsageText() {
    return QStringLiteral(
        "Usage:\n"
        "  tarnix [MOVIE.avi ...]                 open the program with these movies loaded\n"
        "  tarnix evaluate MOVIE.avi [options]    load, detect, evaluate; write the result file and workbook\n"
        "  tarnix folder DIR [options]            evaluate every movie of DIR; write the summary workbook\n"
        "  tarnix compare MOVIE.avi [options]     compare two frame ranges (see tarnix compare --help)\n"
        "  tarnix movie MOVIE.avi --out CLIP.avi [--scheme N] [--start N] [--stop N] [--rate N]\n"
        "                                         save frames start..stop as a 512 x 512 colour clip\n"
        "  tarnix movie MOVIE.avi --picture N FILE.jpg [--scheme N]\n"
        "                                         save frame N as a JPEG picture\n"
        "  tarnix --help | --version\n"
        "\n"
        "Options of evaluate (default: the whole movie and the default of every control):\n"
        "  --start N  --stop N                    frame range (1-based)\n"
        "  --low-cutoff N  --nucleus-level N  --high-cutoff N\n"
        "  --min-size N  --max-size N             nucleus size limits in pixels; the five keep the order of\n"
        "                                         the window's bars: low cut-off <= nucleus level, min size <=\n"
        "                                         max size (else a usage error); a nucleus level above the\n"
        "                                         high cut-off, which the bars allow too, makes every nucleus\n"
        "                                         saturated (a note says so)\n"
        "  --delta X                              threshold of the last three result columns\n"
        "  --out-dir DIR                          folder of both files (default: the movie's)\n"
        "  --refine-fits                          also write Tarnix_<base>_fits.csv beside them: per cell\n"
        "                                         a least-squares EC50 with its standard error\n"
        "  --pictures                             also draw Tarnix_<base>_overview.png beside them: the start\n"
        "                                         frame with the numbered cells, the result graphs and the\n"
        "                                         EC50s (refined ones too with --refine-fits)\n"
        "  --folder-stop S                        stop frame as in a folder run: S, or the last frame of a\n"
        "                                         shorter movie\n"
        "  --result-only                          write the result file only, as a folder run does\n"
        "  --overwrite                            replace a result file that holds another movie's results\n"
        "                                         (\"a.avi\" and \"a.b.avi\" both write Tarnix_a.csv); without\n"
        "                                         it such a file is kept and the run stops with status 1\n"
        "  --worker                               (used by folder --jobs) evaluate the movies named on\n"
        "                                         standard input, each ended by a NUL byte, as a folder\n"
        "                                         run does, and answer each with STATUS TAB REASON NUL on\n"
        "                                         standard output (status 0: its result file was written)\n"
        "  --accept-damaged                       evaluate a movie whose data is damaged (frames that did not\n"
        "                                         decode cleanly, a cut file) instead of stopping with status 5\n"
        "  --max-memory SIZE                      refuse (status 1) a movie whose run would take more memory\n"
        "                                         than SIZE (bytes, or with K, M, G: 512M, 2G), estimated\n"
        "                                         from the movie opened as the run opens it (with\n"
        "                                         --in-memory: the frames the file can hold); a movie that\n"
        "                                         cannot be opened for the estimate is refused\n"
        "  --in-memory                            keep every frame in memory as the window does instead of\n"
        "                                         reading the movie twice, frame by frame (faster for short\n"
        "                                         compressed movies; needs 2 bytes per pixel and frame)\n"
        "  --                                     end of the options: what follows is a movie name\n"
        "  It prints the result file's path, then the workbook's (and the other files written).\n"
        "  Progress goes to standard error. A TIFF movie's channels and their mapping to 0..255 are\n"
        "  printed on standard error and written to Tarnix_<base>_input.txt beside the result file.\n"
        "\n"
        "Options of evaluate, folder and movie for TIFF movies (.tif, .tiff: multi-page TIFF, ImageJ\n"
        "hyperstacks, OME-TIFF; 8-bit, 16-bit and float; all movies of a folder run take the same):\n") +
           MovieInputUsage() + QStringLiteral(
        "  AVI movies leave these options unused, 8-bit channels their range: a note on standard error\n"
        "  says so (folder: for each such movie) and the run goes on.\n"
        "\n"
        "Options of folder (movies: DIR/*.avi, *.tif and *.tiff without regard to case, in name order):\n"
        "  --stop S                               stop frame of every movie (default: the frame count of\n"
        "                                         the first movie); movies start at frame 1\n"
        "  --delta X                              Delta threshold of the summary (default 0)\n"
        "  --low-cutoff N  --nucleus-level N  --high-cutoff N  --min-size N  --max-size N\n"
        "                                         as for evaluate, in the same order\n"
        "  --jobs N                               evaluate N movies at a time in worker processes\n"
        "  --pictures                             an overview picture beside each result file (as for\n"
        "                                         evaluate) and DIR/Tarnix Summary.png: a row per movie with\n"
        "                                         its cells and mean trace, all mean traces in one graph,\n"
        "                                         the failed movies with their reasons\n"
        "  --from-results                         build the workbook from the result files already in DIR\n"
        "                                         (a file that is cut, foreign, of another movie or holds\n"
        "                                         numbers no movie gives makes its movie a failed one)\n"
        "  --accept-damaged                       evaluate damaged movies from the frames that could be read\n"
        "                                         instead of listing them as failed\n"
        "  --max-memory SIZE  --in-memory         as for evaluate, for each movie (and each worker)\n"
        "  --                                     end of the options: what follows is the folder\n"
        "  It writes DIR/Tarnix Summary.xlsx and prints its path (and the summary picture's).\n"
        "\n"
        "Options of folder --slurm (the run as a Slurm array job and a summary job after it; every option of\n"
        "folder but --jobs and --from-results applies):\n"
        "  --slurm                                submit the run to Slurm: its files go to a job folder\n"
        "                                         DIR/.tarnix-slurm/<UTC time>/ (movie list, settings,\n"
        "                                         scripts, status lines, logs); prints both job ids\n"
        "  --movies-per-task K                    movies one array task evaluates (default 1)\n"
        "  --max-running M                        array tasks running at once (default: no limit)\n"
        "  --sbatch-option OPT                    one argument for both sbatch submissions, repeatable\n"
        "                                         (--sbatch-option=--partition=short --sbatch-option=--mem=2G)\n"
        "  --tarnix PATH                          the program the jobs run (default: this one)\n"
        "  --wait                                 wait for the summary job; its status becomes this one's\n"
        "  --slurm-task JOB  --slurm-status JOB   (used by the jobs) evaluate one array task's movies;\n"
        "                                         with --from-results, take the tasks' outcomes from JOB\n"
        "  Exit status: 0 both jobs submitted (with --wait: the folder run's 0, 4 or 1), 1 sbatch missing,\n"
        "  a job refused or the job folder not writable (the job folder is removed, nothing stays\n"
        "  submitted), 2 usage error.\n"
        "\n"
        "Exit status: 0 done, 1 failure (folder: no movie could be evaluated), 2 usage error, 3 (evaluate)\n"
        "no measurable cells, the files are written all the same, 4 (folder) some movies failed, each\n"
        "listed on standard error, 5 (evaluate) the movie is damaged: its warning is on standard error and\n"
        "nothing was written (also with --accept-damaged when the movie file changed while it was read).\n"
        "\n"
        "Options of movie (default: scheme 1, the whole movie, 15 frames per second):\n"
        "  --scheme N                             colour scheme 1..12 (nucleus/neurites: 1 blue/green,\n"
        "                                         2 blue/red, 3 green/blue, 4 green/red, 5 red/blue,\n"
        "                                         6 red/green, 7 blue/yellow, 8 green/magenta, 9 red/cyan,\n"
        "                                         10 cyan/red, 11 magenta/green, 12 yellow/blue)\n"
        "  --start N  --stop N  --rate N          frame range (1-based) and frames per second (1..24)\n"
        "  --accept-damaged                       save from a movie whose data is damaged instead of stopping\n"
        "                                         with status 5\n"
        "  --max-memory SIZE  --in-memory         as for evaluate\n"
        "  --                                     end of the options: what follows is the movie\n"
        "\n"
        "Outputs never replace the movie they are made from (also under another name or through a link)\n"
        "nor anything that is not a regular file (a device, a named pipe, a folder): that is a failure\n"
        "(status 1) and nothing is written.\n"
        "\n"
        "The movie command: exit status 0 done, 1 failure (nothing is left behind), 2 usage error, 5 the\n"
        "movie is damaged: its warning is on standard error and nothing was written.\n");
}

RunSettings CommandLine::Settings() const {
    RunSettings s;
    // Frame numbers are 1-based, so a missing --start means the first frame.
    s.ud1 = start.value_or(1);
    // --folder-stop wins over --stop, and CheckEvaluate refuses both at once. clampUd2 marks the
    // stop as one that a shorter movie may cut to its last frame, as the help says of folder runs
    // and --folder-stop.
    s.ud2 = folderStop ? folderStop : stop;
    s.clampUd2 = command == Folder || folderStop.has_value();
    s.thresholds = Thresholds();
    // Folder and worker runs set x to 0 and pass --delta only as SummaryDelta; an evaluate run
    // uses it for both.
    s.x = command == Folder || worker ? 0 : delta.value_or(0);
    s.SummaryDelta = delta.value_or(0);
    s.acceptDamaged = acceptDamaged;
    s.refineFits = refineFits;
    s.pictures = pictures;
    s.inMemory = inMemory;
    // A missing --max-memory becomes 0, which RunSettingsArguments leaves out.
    s.maxMemory = maxMemory.value_or(0);
    s.input = input;
    return s;
}

QStringList RunSettingsArguments(const RunSettings& settings) {
    const NucleiThresholds& th = settings.thresholds;
    // All five thresholds are always written, defaults included, so the receiving run gets the
    // same values; each is an option both run commands accept.
    QStringList arguments{QStringLiteral("--low-cutoff"),    QString::number(th.lowCutOff),
                          QStringLiteral("--nucleus-level"), QString::number(th.nucleusLevel),
                          QStringLiteral("--high-cutoff"),   QString::number(th.highCutOff),
                          QStringLiteral("--min-size"),      QString::number(th.minSize),
                          QStringLiteral("--max-size"),      QString::number(th.maxSize)};
    // Flags are written only when set, since a Flag option can only set its field to true.
    if (settings.acceptDamaged) arguments << QStringLiteral("--accept-damaged");
    if (settings.pictures) arguments << QStringLiteral("--pictures");
    arguments << MovieInputArguments(settings.input);
    if (settings.inMemory) arguments << QStringLiteral("--in-memory");
    if (settings.maxMemory > 0) arguments << QStringLiteral("--max-memory") << QString::number(settings.maxMemory);
    return arguments;
}

namespace {
// The commands an option belongs to.
constexpr unsigned kOfEvaluate = 1, kOfFolder = 2, kOfMovie = 4;

// Any other command, such as Compare, has no bit, so no row of the table matches it.
unsigned CommandBit(CommandLine::Command command) {
    switch (command) {
        case CommandLine::Evaluate:
            return kOfEvaluate;
        case CommandLine::Folder:
            return kOfFolder;
        case CommandLine::Movie:
            return kOfMovie;
        default:
            return 0;
    }
}

// An option of evaluate, folder and movie and what it sets.
struct Option {
    // One row of kOptions. Only the member pointers its kind uses are set and the others stay
    // nullptr; Picture uses both number and text.
    const char* name;
    unsigned commands;  // the commands that take it
    enum Kind {
        Flag,     // sets flag
        Number,   // a whole number into number
        Text,     // the next argument into text (any argument; "NAME needs <missing>" without one)
        Value,    // NAME=VALUE or NAME VALUE (which may begin with a dash) into text, or appended to list
        Memory,   // a size such as 512M into maxMemory
        Picture,  // a frame number into number and a file name into text
    } kind;
    // These point to CommandLine members, so one table assigns every option through cmd.*o.flag
    // and the like.
    bool CommandLine::*flag = nullptr;
    std::optional<int> CommandLine::*number = nullptr;
    QString CommandLine::*text = nullptr;
    QStringList CommandLine::*list = nullptr;
    // Names what a Text option lacks in its error message, as in "--out needs a file name".
    const char* missing = "";
};

constexpr unsigned kOfRun = kOfEvaluate | kOfFolder, kOfAll = kOfEvaluate | kOfFolder | kOfMovie;
using C = CommandLine;
// Names are compared whole and are unique, so "--out" and "--out-dir" never clash and row order
// does not change a match. --start belongs to evaluate and movie only, so a folder run refuses it
// as unknown.
const Option kOptions[] = {
    {.name = "--start", .commands = kOfEvaluate | kOfMovie, .kind = Option::Number, .number = &C::start},
    {.name = "--stop", .commands = kOfAll, .kind = Option::Number, .number = &C::stop},
    {.name = "--low-cutoff", .commands = kOfRun, .kind = Option::Number, .number = &C::lowCutOff},
    {.name = "--nucleus-level", .commands = kOfRun, .kind = Option::Number, .number = &C::nucleusLevel},
    {.name = "--high-cutoff", .commands = kOfRun, .kind = Option::Number, .number = &C::highCutOff},
    {.name = "--min-size", .commands = kOfRun, .kind = Option::Number, .number = &C::minSize},
    {.name = "--max-size", .commands = kOfRun, .kind = Option::Number, .number = &C::maxSize},
    {.name = "--delta", .commands = kOfRun, .kind = Option::Number, .number = &C::delta},
    {.name = "--folder-stop", .commands = kOfEvaluate, .kind = Option::Number, .number = &C::folderStop},
    {.name = "--jobs", .commands = kOfFolder, .kind = Option::Number, .number = &C::jobs},
    {.name = "--movies-per-task", .commands = kOfFolder, .kind = Option::Number, .number = &C::moviesPerTask},
    {.name = "--max-running", .commands = kOfFolder, .kind = Option::Number, .number = &C::maxRunning},
    {.name = "--scheme", .commands = kOfMovie, .kind = Option::Number, .number = &C::scheme},
    {.name = "--rate", .commands = kOfMovie, .kind = Option::Number, .number = &C::rate},
    {.name = "--max-memory", .commands = kOfAll, .kind = Option::Memory},
    {.name = "--in-memory", .commands = kOfAll, .kind = Option::Flag, .flag = &C::inMemory},
    {.name = "--accept-damaged", .commands = kOfAll, .kind = Option::Flag, .flag = &C::acceptDamaged},
    {.name = "--refine-fits", .commands = kOfEvaluate, .kind = Option::Flag, .flag = &C::refineFits},
    {.name = "--pictures", .commands = kOfRun, .kind = Option::Flag, .flag = &C::pictures},
    {.name = "--result-only", .commands = kOfEvaluate, .kind = Option::Flag, .flag = &C::resultOnly},
    {.name = "--overwrite", .commands = kOfEvaluate, .kind = Option::Flag, .flag = &C::overwrite},
    {.name = "--worker", .commands = kOfEvaluate, .kind = Option::Flag, .flag = &C::worker},
    {.name = "--from-results", .commands = kOfFolder, .kind = Option::Flag, .flag = &C::fromResults},
    {.name = "--slurm", .commands = kOfFolder, .kind = Option::Flag, .flag = &C::slurm},
    {.name = "--wait", .commands = kOfFolder, .kind = Option::Flag, .flag = &C::wait},
    {.name = "--out-dir", .commands = kOfEvaluate, .kind = Option::Text, .text = &C::outDir, .missing = "a folder"},
    {.name = "--out", .commands = kOfMovie, .kind = Option::Text, .text = &C::clipFile, .missing = "a file name"},
    {.name = "--picture", .commands = kOfMovie, .kind = Option::Picture, .number = &C::pictureFrame,
     .text = &C::pictureFile},
    {.name = "--sbatch-option", .commands = kOfFolder, .kind = Option::Value, .list = &C::sbatchOptions},
    {.name = "--tarnix", .commands = kOfFolder, .kind = Option::Value, .text = &C::tarnixProgram},
    {.name = "--slurm-task", .commands = kOfFolder, .kind = Option::Value, .text = &C::slurmTask},
    {.name = "--slurm-status", .commands = kOfFolder, .kind = Option::Value, .text = &C::slurmStatus},
};

// The option of the command that argument a names: by its whole text, or NAME=VALUE for a Value
// option; nullptr for none.
const Option* FindOption(const QString& a, CommandLine::Command command) {
    const unsigned bit = CommandBit(command);
    // Takes the text before the first '=': "--sbatch-option=--mem=2G" gives "--sbatch-option".
    // Only Value rows match this way, so "--stop=5" finds nothing and is an unknown option.
    const QString key = a.section(u'=', 0, 0);
    for (const Option& o : kOptions)
        if ((o.commands & bit) &&
            (a == QLatin1String(o.name) || (o.kind == Option::Value && key == QLatin1String(o.name))))
            return &o;
    return nullptr;
}

// False with *error = text: a usage error.
bool Refuse(QString* error, const QString& text) {
    *error = text;
    // Every usage error goes through here, so a check can set the message and return false in one
    // statement.
    return false;
}

// The reading of the arguments after the command, one at a time from args[i].
struct ArgumentReader {
    const QStringList& args;
    CommandLine& cmd;
    QString* error;
    // i is shared by the Take* methods and ReadAll's loop. A method that consumes values leaves i
    // on the last one, and the loop's ++i moves past it.
    qsizetype i = 0;

    // The whole number after option `name` into target.
    bool TakeNumber(const QString& name, std::optional<int>& target) {
        // The value is the next argument whatever it looks like, so "--stop -3" stores -3. toInt
        // refuses "12x", an empty text and numbers beyond int.
        if (i + 1 >= args.size()) return Refuse(error, name + " needs a number");
        bool ok = false;
        const int v = args[++i].toInt(&ok);
        if (!ok) return Refuse(error, QStringLiteral("%1 needs a whole number, not '%2'").arg(name, args[i]));
        target = v;
        return true;
    }
    bool TakeMemory() {
        int64_t bytes = 0;
        if (i + 1 >= args.size()) return Refuse(error, QStringLiteral("--max-memory needs a size"));
        // The next argument is checked before i moves, and i moves only when the size is accepted.
        if (!ParseMemorySize(args[i + 1], &bytes))
            return Refuse(error,
                          QStringLiteral("--max-memory needs a size such as 512M or 2G, not '%1'").arg(args[i + 1]));
        ++i;
        cmd.maxMemory = bytes;
        return true;
    }
    // --blue-channel N and the like: false after a usage error.
    bool TakeInputOption() {
        // A negative count returns false without setting a message here, and 0 is refused as an
        // unknown option. A positive count includes the option itself: taken = 2 moves i by 1 here
        // and by 1 more in ReadAll's loop.
        const int taken = TakeMovieInputOption(args, i, &cmd.input, error);
        if (taken < 0) return false;
        if (taken == 0) return Refuse(error, "unknown option " + args[i]);
        i += taken - 1;
        return true;
    }
    // Option o given as args[i] (a).
    bool Take(const Option& o, const QString& a) {
        switch (o.kind) {
            case Option::Flag:
                // Repeating a flag changes nothing.
                cmd.*o.flag = true;
                return true;
            case Option::Number:
                // A repeated number option keeps the last value.
                return TakeNumber(a, cmd.*o.number);
            case Option::Memory:
                return TakeMemory();
            case Option::Text:
                // Takes the next argument even when it starts with a dash: "--out --stop" stores
                // "--stop" as the clip file.
                if (i + 1 >= args.size()) return Refuse(error, a + " needs " + QLatin1String(o.missing));
                cmd.*o.text = args[++i];
                return true;
            case Option::Picture:
                // "--picture 7 f.jpg" stores frame 7 and file "f.jpg" and leaves i on "f.jpg".
                if (!TakeNumber(a, cmd.*o.number)) return false;
                if (i + 1 >= args.size()) return Refuse(error, "--picture needs a frame number and a file name");
                cmd.*o.text = args[++i];
                return true;
            case Option::Value:
                return TakeValue(o, a);
        }
        // Reached only for a kind value outside the enum.
        return false;
    }
    // The value may begin with a dash: --sbatch-option --mem=2G, or --sbatch-option=--mem=2G.
    bool TakeValue(const Option& o, const QString& a) {
        const QString key = QLatin1String(o.name);
        QString value;
        // a is longer than the name only in the NAME=VALUE form, since FindOption matched the rest
        // exactly; mid skips the '=', so "--tarnix=prog" gives "prog". An empty value, as in
        // "--tarnix=" or a final "--tarnix", is refused below.
        if (a.size() > key.size()) value = a.mid(key.size() + 1);
        else if (i + 1 < args.size()) value = args[++i];
        if (value.isEmpty()) return Refuse(error, key + " needs a value");
        // List options such as --sbatch-option collect every occurrence; text options keep the
        // last.
        if (o.list) (cmd.*o.list) << value;
        else cmd.*o.text = value;
        return true;
    }
    // Every argument after the command: options, their values and the movies.
    bool ReadAll() {
        // Without such a command, any other argument starting with a dash is refused at the
        // single-dash branch, and the rest are movies.
        const bool options = CommandBit(cmd.command) != 0;  // evaluate, folder and movie take options
        bool optionsEnded = false;
        for (i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            // After "--" every argument is a movie, even "--help" or one starting with a dash.
            if (optionsEnded) {
                cmd.movies << a;
            } else if (a == "--") {
                optionsEnded = true;
            } else if (a == "--help" || a == "-h") {
                // --help and --version are taken for any command and parsing goes on, so a later
                // unknown option still fails the parse.
                cmd.help = true;
            } else if (a == "--version") {
                cmd.version = true;
            } else if (options && (a.endsWith("-channel") || a.endsWith("-range"))) {
                if (!TakeInputOption()) return false;
            } else if (options && a.startsWith("--")) {
                const Option* o = FindOption(a, cmd.command);
                if (!o) return Refuse(error, "unknown option " + a);
                if (!Take(*o, a)) return false;
            } else if (a.startsWith("-")) {
                // This branch takes "-x", a lone "-" and, for commands without options, every
                // dashed argument.
                return Refuse(error, "unknown option " + a);
            } else {
                cmd.movies << a;
            }
        }
        return true;
    }
};

// The options of evaluate that exclude or need each other.
bool CheckEvaluate(const CommandLine& cmd, QString* error) {
    if (cmd.worker) {
        // A worker reads its movies from standard input, so named movies are refused, and it must
        // be set up as a folder run is.
        if (!cmd.movies.isEmpty() || !cmd.folderStop || !cmd.resultOnly || cmd.refineFits || cmd.start ||
            !cmd.outDir.isEmpty())
            return Refuse(error, "--worker takes its movies from standard input and needs --folder-stop and "
                                 "--result-only, without --start, --out-dir or --refine-fits");
    } else if (cmd.movies.size() != 1) {
        // A plain evaluate run takes exactly one movie; "evaluate a.avi b.avi" is refused.
        return Refuse(error, "evaluate needs exactly one movie");
    }
    // Settings would quietly prefer --folder-stop, so giving both is a usage error.
    if (cmd.stop && cmd.folderStop) return Refuse(error, "--stop and --folder-stop exclude each other");
    return true;
}

// The options of folder that exclude or need each other.
bool CheckFolder(const CommandLine& cmd, QString* error) {
    // The single positional argument is the folder, kept in movies.
    if (cmd.movies.size() != 1) return Refuse(error, "folder needs exactly one folder");
    if (cmd.fromResults && cmd.jobs) return Refuse(error, "--jobs and --from-results exclude each other");
    // --slurm submits the run, while --slurm-task and --slurm-status are what its jobs run, so
    // none of these can come with it.
    if (cmd.slurm && (cmd.jobs || cmd.fromResults || !cmd.slurmTask.isEmpty() || !cmd.slurmStatus.isEmpty()))
        return Refuse(error, "--slurm excludes --jobs, --from-results, --slurm-task and --slurm-status");
    // The submission options have no use without --slurm.
    if (!cmd.slurm && (cmd.maxRunning || !cmd.sbatchOptions.isEmpty() || !cmd.tarnixProgram.isEmpty() || cmd.wait))
        return Refuse(error, "--max-running, --sbatch-option, --tarnix and --wait belong to --slurm");
    // --movies-per-task is also accepted by the jobs themselves, which run with --slurm-task or
    // --slurm-status.
    if (cmd.moviesPerTask && !cmd.slurm && cmd.slurmTask.isEmpty() && cmd.slurmStatus.isEmpty())
        return Refuse(error, "--movies-per-task belongs to --slurm");
    if (!cmd.slurmTask.isEmpty() && (cmd.jobs || cmd.fromResults || !cmd.slurmStatus.isEmpty()))
        return Refuse(error, "--slurm-task excludes --jobs, --from-results and --slurm-status");
    // --slurm-status supplies the tasks' outcomes, so it is accepted only in a --from-results run.
    if (!cmd.slurmStatus.isEmpty() && !cmd.fromResults) return Refuse(error, "--slurm-status needs --from-results");
    return true;
}

// The options of movie that exclude or need each other.
bool CheckMovie(const CommandLine& cmd, QString* error) {
    if (cmd.movies.size() != 1) return Refuse(error, "movie needs exactly one movie");
    // Equal emptiness means both or neither of --out and --picture was given.
    if (cmd.clipFile.isEmpty() == cmd.pictureFile.isEmpty())
        return Refuse(error, "movie needs either --out CLIP.avi or --picture FRAME FILE.jpg");
    // --scheme stays allowed for a picture; the range and rate options are clip-only.
    if (!cmd.pictureFile.isEmpty() && (cmd.start || cmd.stop || cmd.rate))
        return Refuse(error, "--start, --stop and --rate belong to a clip (--out), not to --picture");
    return true;
}
}  // namespace

// Fills cmd in place; a false return means a usage error, with its text in *error.
bool ParseCommandLine(int argc, char** argv, CommandLine& cmd, QString* error) {
    QStringList args;
    // Names are bytes: one that is not valid UTF-8 still names its file.
    for (int i = 1; i < argc; ++i) args << DecodeFileName(QByteArray(argv[i]));
    const QString command = args.isEmpty() ? QString() : args.first();
    // compare gets everything after its word unparsed, --help included.
    if (command == "compare") {
        cmd.command = CommandLine::Compare;
        cmd.commandArgs = args.mid(1);
        return true;
    }
    const std::pair<const char*, CommandLine::Command> commands[] = {
        {"evaluate", CommandLine::Evaluate}, {"folder", CommandLine::Folder}, {"movie", CommandLine::Movie}};
    // Only a recognised first word is removed. Otherwise the command keeps its default, every
    // argument is read as a movie, and among dashed ones only --, --help, -h and --version are
    // accepted.
    for (const auto& [name, c] : commands)
        if (command == QLatin1String(name)) {
            cmd.command = c;
            args.removeFirst();
        }
    if (!ArgumentReader{args, cmd, error}.ReadAll()) return false;
    // "evaluate --help" therefore succeeds without a movie.
    if (cmd.help || cmd.version) return true;
    switch (cmd.command) {
        case CommandLine::Evaluate:
            return CheckEvaluate(cmd, error);
        case CommandLine::Folder:
            return CheckFolder(cmd, error);
        case CommandLine::Movie:
            return CheckMovie(cmd, error);
        default:
            // Without a command there are no combination rules to check.
            return true;
    }
}
