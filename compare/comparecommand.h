// `tarnix compare`: the series comparison without a window. Loads the movie, finds the nuclei of
// one frame when "Nuclei" is asked for, runs the same reference, difference and colouring as the
// comparison window and writes the JPEG picture and/or the POV-Ray scene.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "compare/comparecommand.h is a headless command, above this layer"
#endif

#include <QString>
#include <QStringList>
#include <optional>

#include "compare/compare_code.h"
#include "detection/nuclei.h"
#include "formats/tifflayout.h"

struct CompareCommand {
    QString movie;
    CompareSettings settings;  // the window's defaults unless an option sets them
    CompColour colour = CompColour::White;
    int32_t nucleiFrame = 1;   // frame on show whose detection gives the nuclei list
    NucleiThresholds thresholds;
    QString jpeg, pov;
    bool acceptDamaged = false;  // save from a movie whose data is damaged
    bool inMemory = false;       // keep every frame in memory instead of reading the movie frame by frame
    int64_t maxMemory = 0;       // refuse a run that would take more memory (0: no limit)
    MovieInputOptions input;     // how a TIFF movie's channels are taken
};

QString CompareUsageText();
// args: everything after "compare". False with *error for a usage error.
bool ParseCompareArguments(const QStringList& args, CompareCommand& cmd, QString* error);
// Runs the comparison; messages on standard error, written files on standard output.
// Exit status 0 done, 1 failure (movie unreadable, an output refused or not written), 2 usage (ranges
// outside the movie, both outputs the same file), 5 the movie is damaged (unless acceptDamaged).
int RunCompareCommand(const CompareCommand& cmd);
