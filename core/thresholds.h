// The nuclei-selection settings: the five track bars of the "Nuclei Selection" group, the
// settings of the folder run and of the headless commands, the lines of the result file.
#pragma once

#include <cstdint>

#include <QString>

// Positions of ScrollBar5 (low cut-off), ScrollBar6 (nucleus level), ScrollBar9 (high cut-off),
// ScrollBar7 (min. size) and ScrollBar8 (max. size). The defaults are the window's start values.
struct NucleiThresholds {
    int32_t lowCutOff = 16, nucleusLevel = 17, highCutOff = 255, minSize = 16, maxSize = 1024;
    bool operator==(const NucleiThresholds&) const = default;
};

// The order the window's bars keep: low cut-off <= nucleus level and min. size <= max. size
// (strictly apart except at the bars' ends, where a neighbour cannot move on). Why t breaks it, ""
// when it does not.
QString ThresholdOrderProblem(const NucleiThresholds& t);
// The bars can leave the nucleus level above the high cut-off (a new nucleus level corrects only
// the low cut-off when both are off); a pixel above the high cut-off is saturated whatever the
// nucleus level, so then every nucleus is red. What to tell the user about it, "" when not so.
QString ThresholdOrderNote(const NucleiThresholds& t);
