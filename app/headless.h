// What the headless commands share: app/headless.cpp runs one movie (the evaluate command and the
// step of a folder run), app/headlessfolder.cpp the folder command with its worker processes and
// its tasks on Slurm. Private to the two.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/headless.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <optional>

#include "app/commandline.h"
#include "core/runsettings.h"
#include "platform/hooks.h"
#include "report/resultfile.h"

// A written file's path on standard output, in the bytes that name it.
void PrintPath(const QString& path);
// The folder part of an absolute path, ending with "/".
QString FolderOf(const QString& path);

// The nuclei settings in the order of the window's bars; false after saying which rule they break.
// A nucleus level above the high cut-off, which the bars allow, gets a note (unless quiet).
bool ThresholdsInOrder(const NucleiThresholds& th, bool quiet = false);
// Whether v, when given, lies in lo..hi; false with *error naming the option.
bool InRange(const std::optional<int>& v, int lo, int hi, const char* name, QString* error);
// The nuclei settings and the Delta threshold given within their bars' ranges.
bool SettingsInRange(const CommandLine& cmd, QString* error);

// A folder run's step for one movie, the same in one process and in its workers: the run's
// settings (frames 1..min(S, N), x = 0: CommandLine::Settings), its result file into the movie's
// folder. What it wrote, else nullopt with *reason.
std::optional<ExportedResult> EvaluateFolderMovie(const QString& path, const RunSettings& settings, QString* reason);

// `tarnix evaluate --worker`: the movies named on standard input, each answered on standard output.
int EvaluateNamedMovies(const CommandLine& cmd);
// `tarnix folder DIR`: the exit status.
int RunFolderCommand(const CommandLine& cmd);
