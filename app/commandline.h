// Command line. The commands:
//   tarnix [MOVIE.avi ...]               the program's main form (the GUI), with these movies loaded
//   tarnix evaluate MOVIE.avi [options]  headless evaluation: result file and workbook
//   tarnix evaluate --worker [options]   a worker of `folder --jobs N`: evaluates the movies named on
//                                        standard input (NUL-ended), answering each on standard output
//   tarnix folder DIR [options]          headless folder run: result files and the summary workbook
//   tarnix folder DIR --slurm [options]  the folder run as a Slurm array job and a summary job
//   tarnix compare MOVIE.avi [options]   headless series comparison: JPEG picture, POV-Ray scene
//   tarnix movie MOVIE.avi --out CLIP.avi | --picture FRAME FILE.jpg [options]
//                                        the movie saver without a window
//   tarnix --help | --version            also `--help` after any command, for its own options
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/commandline.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <QStringList>
#include <optional>

#include "core/runsettings.h"
#include "core/thresholds.h"
#include "formats/tifflayout.h"

struct CommandLine {
    enum Command { Gui, Evaluate, Folder, Compare, Movie } command = Gui;
    bool help = false;
    bool version = false;
    QStringList movies;
    // Settings of the headless evaluation; unset ones keep the layout defaults.
    std::optional<int> start, stop, lowCutOff, nucleusLevel, highCutOff, minSize, maxSize, delta;
    QString outDir;
    std::optional<int> folderStop;  // evaluate: stop frame as in a folder run
    bool resultOnly = false;        // evaluate: no workbook
    bool overwrite = false;         // evaluate: replace another movie's result file of the same name
    bool worker = false;            // evaluate: the movies named on standard input, for a folder run
    std::optional<int> jobs;        // folder: worker processes
    bool fromResults = false;       // folder: the workbook from the result files in the folder
    bool refineFits = false;  // also write the refined fits beside the result file
    // evaluate, folder, movie: the memory a run may take at most, and whether it keeps every frame
    // in memory as the window does instead of reading the movie frame by frame.
    std::optional<int64_t> maxMemory;
    bool inMemory = false;
    // folder --slurm: the run submitted to Slurm as an array job and a summary job after it.
    bool slurm = false;
    std::optional<int> moviesPerTask, maxRunning;  // movies of one array task; tasks running at once
    QStringList sbatchOptions;                     // passed to both submissions unchanged
    QString tarnixProgram;                         // the program the jobs run
    bool wait = false;                             // wait for the summary job
    QString slurmTask;    // folder: the array task SLURM_ARRAY_TASK_ID of this job folder
    QString slurmStatus;  // folder --from-results: the tasks' outcomes from this job folder
    bool pictures = false;    // evaluate, folder: the overview pictures too
    // The nuclei-selection settings given, the defaults for the others.
    NucleiThresholds Thresholds() const {
        const NucleiThresholds d;
        return {lowCutOff.value_or(d.lowCutOff), nucleusLevel.value_or(d.nucleusLevel), highCutOff.value_or(d.highCutOff),
                minSize.value_or(d.minSize), maxSize.value_or(d.maxSize)};
    }
    // The settings of the run of evaluate or folder: evaluate's frame range and Delta threshold; a
    // folder run's movies (also those of evaluate --worker) frames 1..min(S, N) with S the stop
    // frame (unset when not given) and the Delta threshold 0 in their result files.
    RunSettings Settings() const;
    // A movie whose data is damaged is evaluated anyway (after its warning).
    bool acceptDamaged = false;
    // How TIFF movies are taken: channels and ranges (evaluate, folder, movie).
    MovieInputOptions input;
    QStringList commandArgs;  // compare: its own options, parsed by the command
    // Settings of the headless movie saver.
    std::optional<int> scheme, rate, pictureFrame;
    QString clipFile, pictureFile;
};

QString UsageText();
// The settings of a folder run's movies again as command-line arguments (for worker processes and
// jobs): the five nuclei settings, --accept-damaged, --pictures, the TIFF input options,
// --in-memory and --max-memory.
QStringList RunSettingsArguments(const RunSettings& settings);
// False with *error for a usage error.
bool ParseCommandLine(int argc, char** argv, CommandLine& cmd, QString* error);
// Runs a headless command; returns the exit status.
int RunHeadless(const CommandLine& cmd);
// The movie saver's command: a clip or a picture of the composite with the default display curves.
int RunMovieCommand(const CommandLine& cmd);

// Exit statuses of the headless commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCells = 3;
constexpr int kExitSomeFailed = 4;
constexpr int kExitDamaged = 5;  // the movie is damaged and --accept-damaged was not given, or it changed while read
