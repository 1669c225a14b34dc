// The settings of one evaluation run as one value: the frame range, the nuclei-selection settings,
// the Delta thresholds of the result file and the summary, what the run writes besides the result
// file, its memory and how a TIFF movie is taken. Built once from the command line
// (CommandLine::Settings) or from a window's controls and handed down to the run, its result file
// and the folder run.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 1
#error "core/runsettings.h is a core header"
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "core/movieinput.h"
#include "core/thresholds.h"

struct RunSettings {
    // Frames ud1..ud2 (1-based, both included); ud2 unset: the movie's last frame. With clampUd2 a
    // ud2 past the movie's end ends at its last frame (a folder run's stop frame S).
    int32_t ud1 = 1;
    std::optional<int32_t> ud2;
    bool clampUd2 = false;
    NucleiThresholds thresholds;
    int32_t x = 0;             // Delta threshold of the result file's last three cell columns
    int32_t SummaryDelta = 0;  // threshold of ReportSums and of the folder run's summary
    bool acceptDamaged = false;  // evaluate a movie whose data is damaged
    bool refineFits = false;     // also the refined fits beside the result file
    bool pictures = false;       // also the overview picture beside the result file
    bool inMemory = false;       // every frame kept, as the window does, instead of two readings of the file
    int64_t maxMemory = 0;       // the memory the run may take (0: no limit)
    MovieInputOptions input;     // how a TIFF movie's channels are taken

    // The last frame wanted before the movie's length is known (INT_MAX: up to its end).
    int32_t LastWanted() const { return ud2.value_or(INT_MAX); }
    // The last frame of the run over a movie of `frames` frames.
    int32_t Ud2(int32_t frames) const { return clampUd2 ? std::min(LastWanted(), frames) : ud2.value_or(frames); }
};
