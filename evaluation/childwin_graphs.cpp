// Result graphs, highlight and grid of the analysis window.
#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "detection/overlay.h"

void TMDIChild::DoIm5Clean() {}
void TMDIChild::DoIm4WithLimits() {}
void TMDIChild::DrawNeuriteAxes() {}
void TMDIChild::DrawNucGreenCurve() {}
void TMDIChild::DrawTotalGreenCurve() {}
void TMDIChild::updategrid() {}

void TMDIChild::Image4or5MouseMove(TImage*, int, int) {
    if (HotCell < 0 || HotCell >= static_cast<int>(CellNuclei.size())) return;
    const QPoint c = CellCentre(CellNuclei[HotCell].index, kPixOffset, 3 * GreBil[0].Width(), GreBil[0].Height());
    DrawCrossMarker(Image2->Picture(), c, Qt::white);
    DrawCrossMarker(Image1->Picture(), c, Qt::red);
    Image1->Changed();
    Image2->Changed();
}
