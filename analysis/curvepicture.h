// The small transfer-curve picture of a channel display with its colour bar.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "analysis/curvepicture.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <QColor>
#include <QImage>

#include "analysis/transfer.h"

constexpr int kCurvePictureWidth = 169;
constexpr int kCurvePictureHeight = 85;
// Button-shadow grey behind the curve.
inline const QColor kCurveBackground{160, 160, 160};

// Draws the curve of T and the colour bar into opp (made 169 x 85 when null). kleur clGreenBar
// selects a green bar, any other value a blue one.
void DrawCurvePicture(QImage& opp, const tt& T, TColor kleur);

// Builds the table and draws it into opp when opp is given.
tt DoTheGraphs(const CurveSettings& s, QImage* opp, TColor kleur);
