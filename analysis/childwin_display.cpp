// Display refresh and the contrast controls of the two channel groups.
#include "analysis/childwin.h"
#include "analysis/display.h"
#include "core/sharedstate.h"

// Reads the green group's black and full bars, curve check boxes and edit values into the
// CurveSettings that DoTheGraphs turns into a table. Each call takes the widgets' current state.
CurveSettings TMDIChild::GreenCurveSettings() const {
    CurveSettings s;
    s.lo = ScrollBar1->value();
    s.hi = ScrollBar2->value();
    s.nonl = CheckBox2->isChecked();
    s.exp = CheckBox3->isChecked();
    s.rev = checkbox4->isChecked();
    s.inv = CheckBox6->isChecked();
    s.Atang = CheckBox5->isChecked();
    s.pow = Edit3->value();
    s.slope = Edit4->value();
    s.point = Edit5->value();
    return s;
}

// The blue counterpart fills the same fields, each from a widget of the blue group, so a change in
// one group does not reach the other display.
CurveSettings TMDIChild::BlueCurveSettings() const {
    CurveSettings s;
    s.lo = ScrollBar3->value();
    s.hi = ScrollBar4->value();
    s.nonl = CheckBox9->isChecked();
    s.exp = CheckBox1->isChecked();
    s.rev = CheckBox8->isChecked();
    s.inv = CheckBox7->isChecked();
    s.Atang = CheckBox10->isChecked();
    s.pow = Edit6->value();
    s.slope = Edit7->value();
    s.point = Edit8->value();
    return s;
}

void TMDIChild::PutImages(int nr) {
    if (!Loaded() || nr < 0 || nr >= static_cast<int>(GreBil.size())) return;
    const tt Tg = DoTheGraphs(GreenCurveSettings(), &Image9->Picture(), clGreenBar);
    Image9->Changed();
    // With CheckBox12 checked, IncludeNucInfo gets the green table and the method returns. The
    // green frame is left to it, and neither the blue table nor the blue frame is refreshed.
    if (CheckBox12->isChecked()) {
        IncludeNucInfo(Tg, nr, true);
        return;
    }
    redrawGRpict(Tg, nr);
    const tt Tb = DoTheGraphs(BlueCurveSettings(), &Image3->Picture(), clBlueClass);
    Image3->Changed();
    redrawBLpict(Tb, nr);
}

void TMDIChild::redrawGRpict(const tt& rc, int nr) {
    MapChannelPicture(GreBil[nr], rc, Image1->Picture());
    Image1->Changed();
}

void TMDIChild::redrawBLpict(const tt& rc, int nr) {
    MapChannelPicture(BluBil[nr], rc, Image2->Picture());
    Image2->Changed();
}

// Black below full: a move that breaks the order pushes the other bar, whose handler refreshes.
void TMDIChild::BlackFullChange(QScrollBar* black, QScrollBar* full, QLabel* label, bool blackMoved) {
    // Example: black moved to 200 while full is 180 sets full to 201, and full moved to 50 while
    // black is 60 sets black to 49. Only an ordered pair (black < full) refreshes here.
    label->setText(QString::number(blackMoved ? black->value() : full->value()));
    if (black->value() < full->value())
        PutImages(CurFrame);
    else if (blackMoved)
        full->setValue(black->value() + 1);
    else
        black->setValue(full->value() - 1);
}
