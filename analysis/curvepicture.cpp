#include "analysis/curvepicture.h"

#include <QPainter>
#include <QPoint>

void DrawCurvePicture(QImage& opp, const tt& T, TColor kleur) {
    if (opp.isNull()) {
        opp = QImage(kCurvePictureWidth, kCurvePictureHeight, QImage::Format_RGB32);
        opp.fill(Qt::white);
    }
    const int W = opp.width();
    const int H = opp.height();
    QPainter painter(&opp);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // Background without the right column and the bottom row.
    painter.fillRect(QRect(0, 0, W - 1, H - 1), kCurveBackground);

    // The curve through (7 + j div 2, H - 6 - T[j] div 4). Each step is drawn as its own line with
    // both end points: a polyline leaves out some corner and end pixels.
    painter.setPen(QPen(Qt::black, 0));
    QPoint from(7, H - 6 - T[0] / 4);
    for (int j = 1; j < 256; ++j) {
        const QPoint to(7 + j / 2, H - 6 - T[j] / 4);
        if (to == from) continue;
        painter.drawLine(from, to);
        from = to;
    }

    // Colour bar: one line per fourth table entry, x = 142 .. W - 8.
    const bool green = kleur == clGreenBar;
    for (int j = 0; j <= 64; ++j) {
        const int v = T[4 * j] & 0xFF;
        const QColor c = green ? QColor(0, v, 0) : QColor(0, 0, v);
        painter.fillRect(QRect(142, H - 7 - j, W - 7 - 142, 1), c);
    }
}

tt DoTheGraphs(const CurveSettings& s, QImage* opp, TColor kleur) {
    tt T = BuildTransferTable(s);
    if (opp) DrawCurvePicture(*opp, T, kleur);
    return T;
}
