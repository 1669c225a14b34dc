// The evaluation toggle and run of the analysis window.
#include <QSignalBlocker>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "detection/nuclei.h"
#include "detection/overlay.h"
#include "evaluation/evalcore.h"
#include "evaluation/fits.h"
#include "platform/hooks.h"

namespace {
void SetGauge(QProgressBar* g, int v) {
    if (g->value() == v) return;
    g->setValue(v);
    g->repaint();
}
}  // namespace

void TMDIChild::Button2Click() {
    if (!Loaded()) return;
    if (Button2->text() == "Evaluation") {
        Button2->setText("Editing");
        RadioButton1->setChecked(true);
        GroupBox1->setEnabled(false);
        GroupBox4->setEnabled(false);
        GroupBox7->setEnabled(false);
        Panel7->show();
        Button6->show();
        for (QWidget* g : ResultGroups()) {
            g->show();
            g->setEnabled(true);
        }
        UpDown9->setMinimum(UpDown1->Position());
        UpDown9->setMaximum(UpDown2->Position() - 1);
        UpDown9->SetPosition(UpDown1->Position());
        UpDown10->setMinimum(UpDown1->Position() + 1);
        UpDown10->setMaximum(UpDown2->Position());
        UpDown10->SetPosition(UpDown2->Position());
        DoTheEva();
        CheckBox12->setEnabled(false);
        Button3->show();
        Button4->show();
    } else {
        Button2->setText("Evaluation");
        GroupBox1->setEnabled(true);
        GroupBox4->setEnabled(true);
        GroupBox7->setEnabled(true);
        GroupBox8->setEnabled(true);
        Panel7->hide();
        Button6->hide();
        for (QWidget* g : ResultGroups()) {
            g->hide();
            g->setEnabled(false);
        }
        PutImages(CurFrame);
        SetGauge(Gauge1, 0);
        CheckBox12->setEnabled(true);
        Button3->hide();
        Button4->hide();
    }
}

void TMDIChild::DoTheEva() {
    const int32_t frames = static_cast<int32_t>(GreBil.size());
    const int32_t n = ud2 - ud1 + 1;
    const ChannelPicture& first = BluBil[0];
    BlueCounts.resize(frames);
    RedCounts.resize(frames);
    YellowCounts.resize(frames);

    // Per-frame detection; each frame's nuclei vote at once (the sum does not depend on the order).
    const tt Tg = BuildTransferTable(GreenCurveSettings());
    std::vector<int32_t> votes(first.ImageLength() + 1, 0);
    for (int32_t f = ud1; f <= ud2; ++f) {
        IncludeNucInfo(Tg, f - 1, false);
        BlueCounts[f - 1] = BlueCount;
        RedCounts[f - 1] = RedCount;
        YellowCounts[f - 1] = YellowCount;
        AddVotes(NucList, votes);
        SetGauge(Gauge1, GaugeDetection(f - ud1 + 1, n));
    }

    std::vector<uint8_t> mask;
    first.ByteImageInto(mask);
    BuildConsensusMask(votes, n, mask);
    votes = {};
    NucleiResult consensus;
    GetTheNuclei(mask, ScrollBar7->value(), ScrollBar8->value(), kPixOffset, 3 * first.Width(), consensus);
    NucList = consensus.NucList;
    BlueCount = consensus.BlueCount;
    RedCount = consensus.RedCount;
    YellowCount = consensus.YellowCount;
    NucArea = consensus.NucArea;
    LastRunFoundCells = !NucList.empty();
    if (NucList.empty()) {
        ShowMessage("There are no cells that are measurable in enough frames! (black frames?)");
        return;
    }
    EvalNucArea = NucArea;
    CellNuclei = NucList;
    DrawNeuriteAxes();

    MeasureTraces(GreBil, CellNuclei, CellData, NucGreen, [&](int l) {
        SetGauge(Gauge1, GaugeTraces(l, frames));
    });
    DrawNucGreenCurve();
    GraphMax = ComputeGraphMax(CellData);
    Label29->setText(QString::number(GraphMax));
    Drawimage5();
    SetGauge(Gauge1, 100);
}

void TMDIChild::Drawimage5() {
    const size_t cells = CellData.size();
    CellColours = setcolorval(cells);
    SigValues.assign(GreBil.size(), 0);
    {
        // Shrinking the grid moves its current cell; that is no selection by the user.
        const QSignalBlocker block(StringGrid1);
        StringGrid1->setRowCount(static_cast<int>(cells) + 1);
    }
    FitAllCells(CellData, ud1, ud2, [&](int done) {
        SetGauge(Gauge1, GaugeFits(done - 1, static_cast<int64_t>(cells)));
    });
    DoIm5Clean();
    DoIm4WithLimits();
    updategrid();
    TotalGreen = ComputeTotalGreen(GreBil, ud1, ud2, [&](int done) {
        SetGauge(Gauge1, GaugeTotals(done, ud2 - ud1 + 1));
    });
    DrawTotalGreenCurve();
}
