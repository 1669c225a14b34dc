#include "app/commandline.h"

#include <cstdio>

#include "core/filenames.h"
#include "platform/memory.h"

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

bool ParseCommandLine(int argc, char** argv, CommandLine& cmd, QString* error) {
    QStringList args;
    // Names are bytes: one that is not valid UTF-8 still names its file.
    for (int i = 1; i < argc; ++i) args << DecodeFileName(QByteArray(argv[i]));
    if (!args.isEmpty() && args.first() == "compare") {
        cmd.command = CommandLine::Compare;
        cmd.commandArgs = args.mid(1);
        return true;
    }
    if (!args.isEmpty() && args.first() == "evaluate") {
        cmd.command = CommandLine::Evaluate;
        args.removeFirst();
    } else if (!args.isEmpty() && args.first() == "folder") {
        cmd.command = CommandLine::Folder;
        args.removeFirst();
    } else if (!args.isEmpty() && args.first() == "movie") {
        cmd.command = CommandLine::Movie;
        args.removeFirst();
    }
    auto intOption = [&](const QString& name, qsizetype& i, std::optional<int>& target) {
        if (i + 1 >= args.size()) {
            *error = name + " needs a number";
            return false;
        }
        bool ok = false;
        const int v = args[++i].toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("%1 needs a whole number, not '%2'").arg(name, args[i]);
            return false;
        }
        target = v;
        return true;
    };
    const bool evaluate = cmd.command == CommandLine::Evaluate, folder = cmd.command == CommandLine::Folder;
    // --max-memory SIZE and --in-memory of evaluate, folder and movie; false after a usage error.
    auto memoryOption = [&](const QString& a, qsizetype& i, bool* taken) {
        *taken = true;
        if (a == "--in-memory") {
            cmd.inMemory = true;
            return true;
        }
        if (a != "--max-memory") {
            *taken = false;
            return true;
        }
        int64_t bytes = 0;
        if (i + 1 >= args.size() || !ParseMemorySize(args[i + 1], &bytes)) {
            *error = i + 1 >= args.size() ? QStringLiteral("--max-memory needs a size")
                                          : QStringLiteral("--max-memory needs a size such as 512M or 2G, not '%1'")
                                                .arg(args[i + 1]);
            return false;
        }
        ++i;
        cmd.maxMemory = bytes;
        return true;
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded) {
            cmd.movies << a;
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help" || a == "-h") {
            cmd.help = true;
        } else if (a == "--version") {
            cmd.version = true;
        } else if ((evaluate || folder || cmd.command == CommandLine::Movie) &&
                   (a.endsWith("-channel") || a.endsWith("-range"))) {
            const int taken = TakeMovieInputOption(args, i, &cmd.input, error);
            if (taken < 0) return false;
            if (taken == 0) {
                *error = "unknown option " + a;
                return false;
            }
            i += taken - 1;
        } else if ((evaluate || folder) && a.startsWith("--")) {
            std::optional<int>* target = nullptr;
            if (a == "--stop") target = &cmd.stop;
            else if (a == "--low-cutoff") target = &cmd.lowCutOff;
            else if (a == "--nucleus-level") target = &cmd.nucleusLevel;
            else if (a == "--high-cutoff") target = &cmd.highCutOff;
            else if (a == "--min-size") target = &cmd.minSize;
            else if (a == "--max-size") target = &cmd.maxSize;
            else if (a == "--delta") target = &cmd.delta;
            else if (evaluate && a == "--start") target = &cmd.start;
            else if (evaluate && a == "--folder-stop") target = &cmd.folderStop;
            else if (folder && a == "--jobs") target = &cmd.jobs;
            else if (folder && a == "--movies-per-task") target = &cmd.moviesPerTask;
            else if (folder && a == "--max-running") target = &cmd.maxRunning;
            bool memory = false;
            if (!memoryOption(a, i, &memory)) return false;
            if (memory) {
            } else if (target) {
                if (!intOption(a, i, *target)) return false;
            } else if (a == "--accept-damaged") {
                cmd.acceptDamaged = true;
            } else if (evaluate && a == "--refine-fits") {
                cmd.refineFits = true;
            } else if (a == "--pictures") {
                cmd.pictures = true;
            } else if (evaluate && a == "--out-dir") {
                if (i + 1 >= args.size()) {
                    *error = "--out-dir needs a folder";
                    return false;
                }
                cmd.outDir = args[++i];
            } else if (evaluate && a == "--result-only") {
                cmd.resultOnly = true;
            } else if (evaluate && a == "--overwrite") {
                cmd.overwrite = true;
            } else if (evaluate && a == "--worker") {
                cmd.worker = true;
            } else if (folder && a == "--from-results") {
                cmd.fromResults = true;
            } else if (folder && a == "--slurm") {
                cmd.slurm = true;
            } else if (folder && a == "--wait") {
                cmd.wait = true;
            } else if (const QString key = a.section(u'=', 0, 0);
                       folder && (key == "--sbatch-option" || key == "--tarnix" || key == "--slurm-task" ||
                                  key == "--slurm-status")) {
                // The value may begin with a dash: --sbatch-option --mem=2G, or --sbatch-option=--mem=2G.
                QString value;
                if (a.size() > key.size()) value = a.mid(key.size() + 1);
                else if (i + 1 < args.size()) value = args[++i];
                if (value.isEmpty()) {
                    *error = key + " needs a value";
                    return false;
                }
                if (key == "--sbatch-option") cmd.sbatchOptions << value;
                else if (key == "--tarnix") cmd.tarnixProgram = value;
                else if (key == "--slurm-task") cmd.slurmTask = value;
                else cmd.slurmStatus = value;
            } else {
                *error = "unknown option " + a;
                return false;
            }
        } else if (cmd.command == CommandLine::Movie && a.startsWith("--")) {
            std::optional<int>* target = nullptr;
            if (a == "--start") target = &cmd.start;
            else if (a == "--stop") target = &cmd.stop;
            else if (a == "--scheme") target = &cmd.scheme;
            else if (a == "--rate") target = &cmd.rate;
            bool memory = false;
            if (!memoryOption(a, i, &memory)) return false;
            if (memory) {
            } else if (target) {
                if (!intOption(a, i, *target)) return false;
            } else if (a == "--accept-damaged") {
                cmd.acceptDamaged = true;
            } else if (a == "--out") {
                if (i + 1 >= args.size()) {
                    *error = "--out needs a file name";
                    return false;
                }
                cmd.clipFile = args[++i];
            } else if (a == "--picture") {
                if (!intOption(a, i, cmd.pictureFrame)) return false;
                if (i + 1 >= args.size()) {
                    *error = "--picture needs a frame number and a file name";
                    return false;
                }
                cmd.pictureFile = args[++i];
            } else {
                *error = "unknown option " + a;
                return false;
            }
        } else if (a.startsWith("-")) {
            *error = "unknown option " + a;
            return false;
        } else {
            cmd.movies << a;
        }
    }
    if (cmd.help || cmd.version) return true;
    if (evaluate && cmd.worker) {
        if (!cmd.movies.isEmpty() || !cmd.folderStop || !cmd.resultOnly || cmd.refineFits || cmd.start ||
            !cmd.outDir.isEmpty()) {
            *error = "--worker takes its movies from standard input and needs --folder-stop and --result-only, "
                     "without --start, --out-dir or --refine-fits";
            return false;
        }
    } else if (evaluate && cmd.movies.size() != 1) {
        *error = "evaluate needs exactly one movie";
        return false;
    }
    if (evaluate && cmd.stop && cmd.folderStop) {
        *error = "--stop and --folder-stop exclude each other";
        return false;
    }
    if (folder && cmd.movies.size() != 1) {
        *error = "folder needs exactly one folder";
        return false;
    }
    if (folder && cmd.fromResults && cmd.jobs) {
        *error = "--jobs and --from-results exclude each other";
        return false;
    }
    if (folder && cmd.slurm && (cmd.jobs || cmd.fromResults || !cmd.slurmTask.isEmpty() || !cmd.slurmStatus.isEmpty())) {
        *error = "--slurm excludes --jobs, --from-results, --slurm-task and --slurm-status";
        return false;
    }
    if (folder && !cmd.slurm && (cmd.maxRunning || !cmd.sbatchOptions.isEmpty() || !cmd.tarnixProgram.isEmpty() || cmd.wait)) {
        *error = "--max-running, --sbatch-option, --tarnix and --wait belong to --slurm";
        return false;
    }
    if (folder && cmd.moviesPerTask && !cmd.slurm && cmd.slurmTask.isEmpty() && cmd.slurmStatus.isEmpty()) {
        *error = "--movies-per-task belongs to --slurm";
        return false;
    }
    if (folder && !cmd.slurmTask.isEmpty() && (cmd.jobs || cmd.fromResults || !cmd.slurmStatus.isEmpty())) {
        *error = "--slurm-task excludes --jobs, --from-results and --slurm-status";
        return false;
    }
    if (folder && !cmd.slurmStatus.isEmpty() && !cmd.fromResults) {
        *error = "--slurm-status needs --from-results";
        return false;
    }
    if (cmd.command == CommandLine::Movie) {
        if (cmd.movies.size() != 1) {
            *error = "movie needs exactly one movie";
            return false;
        }
        if (cmd.clipFile.isEmpty() == cmd.pictureFile.isEmpty()) {
            *error = "movie needs either --out CLIP.avi or --picture FRAME FILE.jpg";
            return false;
        }
        if (!cmd.pictureFile.isEmpty() && (cmd.start || cmd.stop || cmd.rate)) {
            *error = "--start, --stop and --rate belong to a clip (--out), not to --picture";
            return false;
        }
    }
    return true;
}
