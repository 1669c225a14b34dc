// Transfer tables of the channel displays: the lookup table from channel value to shown grey
// level. The curve picture drawn from a table is in analysis/curvepicture.h.
#pragma once

#include "core/types.h"

// The "Contrast/brightness" controls of one display.
struct CurveSettings {
    int lo = 0, hi = 255;  // black and full level
    bool nonl = false, exp = true, rev = false, inv = false, Atang = false;
    int pow = 2, slope = 25, point = 0;
};

// Builds the transfer table: optional power or arctangent curve, inversion, reversal, stretch
// between black and full, then everything up to black is 0 and from full on 255.
tt BuildTransferTable(const CurveSettings& s);
