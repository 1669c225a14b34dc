// The nuclei-selection settings: the five track bars of the "Nuclei Selection" group, the
// settings of the folder run and of the headless commands, the lines of the result file.
#pragma once

#include <cstdint>

// Positions of ScrollBar5 (low cut-off), ScrollBar6 (nucleus level), ScrollBar9 (high cut-off),
// ScrollBar7 (min. size) and ScrollBar8 (max. size). The defaults are the window's start values.
struct NucleiThresholds {
    int32_t lowCutOff = 16, nucleusLevel = 17, highCutOff = 255, minSize = 16, maxSize = 1024;
    bool operator==(const NucleiThresholds&) const = default;
};
