// Transfer curves of the channel displays: the lookup table from channel value to shown grey
// level, and the small curve picture with its colour bar.
#pragma once

#include <QColor>
#include <QImage>

#include "core/types.h"

// The "Contrast/brightness" controls of one display.
struct CurveSettings {
    int lo = 0, hi = 255;  // black and full level
    bool nonl = false, exp = true, rev = false, inv = false, Atang = false;
    int pow = 2, slope = 25, point = 0;
};

constexpr int kCurvePictureWidth = 169;
constexpr int kCurvePictureHeight = 85;
// Button-shadow grey behind the curve.
inline const QColor kCurveBackground{160, 160, 160};

// Builds the transfer table: optional power or arctangent curve, inversion, reversal, stretch
// between black and full, then everything up to black is 0 and from full on 255.
tt BuildTransferTable(const CurveSettings& s);

// Draws the curve of T and the colour bar into opp (made 169 x 85 when null). kleur clGreenBar
// selects a green bar, any other value a blue one.
void DrawCurvePicture(QImage& opp, const tt& T, TColor kleur);

// Builds the table and draws it into opp when opp is given.
tt DoTheGraphs(const CurveSettings& s, QImage* opp, TColor kleur);
