// Nuclei selection controls, the detection refresh and cell picking of the analysis window.
#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "detection/nuclei.h"
#include "detection/overlay.h"

// Runs the detection of frame nr into the shared values and shows it. The class picture always
// goes to Image2. With auchinim1 the green composite also goes to Image1, and the labels get the
// new counts.
void TMDIChild::IncludeNucInfo(const tt& rc, int nr, bool auchinim1) {
    const NucleiThresholds th = Thresholds();
    const ChannelPicture& blue = BluBil[nr];
    NucleiResult r;
    // The shared list's records are lent to r so DetectNuclei can reuse them; PublishNuclei swaps
    // the result back into the shared list.
    r.NucList = std::move(NucList);
    // paintClasses must be true because both drawings below read the class codes left in
    // detection_; without them no pixel would show a class colour.
    DetectNuclei(blue, th, r, detection_, true);
    PublishNuclei(r);

    if (auchinim1) {
        DrawDetectionPictures(GreBil[nr], blue, th, detection_, rc, Image2->Picture(), Image1->Picture());
        Image1->Changed();
        Label43->setText(QString::number(BlueCount));
        Label44->setText(QString::number(RedCount));
        Label45->setText(QString::number(YellowCount));
        Label46->setText(QString::number(BlueCount + RedCount + YellowCount));
    } else {
        ClassPictureToImage(blue, th, detection_, Image2->Picture());
    }
    Image2->Changed();
}

NucleiThresholds TMDIChild::Thresholds() const {
    // The brace order follows the members of NucleiThresholds, so the third value (high cut-off)
    // comes from ScrollBar9, as SetThresholds shows by name.
    return {ScrollBar5->value(), ScrollBar6->value(), ScrollBar9->value(), ScrollBar7->value(), ScrollBar8->value()};
}

void TMDIChild::SetThresholds(const NucleiThresholds& th) {
    ScrollBar5->setValue(th.lowCutOff);
    ScrollBar6->setValue(th.nucleusLevel);
    ScrollBar9->setValue(th.highCutOff);
    ScrollBar7->setValue(th.minSize);
    ScrollBar8->setValue(th.maxSize);
}

void TMDIChild::CheckBox12Click() {
    Button2->setEnabled(CheckBox12->isChecked());
    Button5->setEnabled(CheckBox12->isChecked());
    UpdateBlueControls();
    PutImages(CurFrame);
}

void TMDIChild::UpdateBlueControls() {
    const bool live = !CheckBox12->isChecked();
    for (QWidget* w : GroupBox4->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->setEnabled(live);
    // The up-downs also need their own check box, so they stay off while that box is clear, even
    // when the other controls are live.
    UpDown6->setEnabled(live && CheckBox9->isChecked());
    UpDown7->setEnabled(live && CheckBox10->isChecked());
    UpDown8->setEnabled(live && CheckBox10->isChecked());
}

void TMDIChild::ScrollBar5Change() {
    Label19->setText(QString::number(ScrollBar5->value()));
    // The low cut-off must stay below the nucleus level. When it does not, ScrollBar6 is moved one
    // above it instead of redrawing, so low 120 with level 120 gives level 121.
    if (ScrollBar5->value() < ScrollBar6->value())
        PutImages(CurFrame);
    else
        ScrollBar6->setValue(ScrollBar5->value() + 1);
}

void TMDIChild::ScrollBar6Change() {
    Label22->setText(QString::number(ScrollBar6->value()));
    // The low bar is checked first, then the high bar, so the order low < level < high is kept.
    // Only a setting that already keeps the order redraws.
    if (!(ScrollBar5->value() < ScrollBar6->value()))
        ScrollBar5->setValue(ScrollBar6->value() - 1);
    else if (!(ScrollBar6->value() < ScrollBar9->value()))
        ScrollBar9->setValue(ScrollBar6->value() + 1);
    else
        PutImages(CurFrame);
}

void TMDIChild::ScrollBar9Change() {
    Label23->setText(QString::number(ScrollBar9->value()));
    if (ScrollBar9->value() > ScrollBar6->value())
        PutImages(CurFrame);
    else
        ScrollBar6->setValue(ScrollBar9->value() - 1);
}

void TMDIChild::ScrollBar7Change() {
    Label20->setText(QString::number(ScrollBar7->value()));
    if (ScrollBar7->value() < ScrollBar8->value())
        PutImages(CurFrame);
    else
        ScrollBar8->setValue(ScrollBar7->value() + 1);
}

void TMDIChild::ScrollBar8Change() {
    Label21->setText(QString::number(ScrollBar8->value()));
    if (ScrollBar8->value() > ScrollBar7->value())
        PutImages(CurFrame);
    else
        ScrollBar7->setValue(ScrollBar8->value() - 1);
}

void TMDIChild::Image1MouseDown(int X, int Y) {
    if (!Loaded() || !InEvaluationState()) return;
    const int32_t rowBytes = 3 * GreBil[0].Width();
    const int64_t p = PressPosition(X, Y, GreBil[0].Height(), rowBytes, kPixOffset);
    HotCell = PickCell(CellNuclei, p);
    if (HotCell >= 0) Image4or5MouseMove(nullptr, -5, 5);
}
