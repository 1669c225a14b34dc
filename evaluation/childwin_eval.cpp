// The evaluation toggle and run of the analysis window.
#include <QSignalBlocker>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "evaluation/evalcore.h"
#include "evaluation/evaluate.h"
#include "evaluation/grid.h"
#include "platform/hooks.h"
#include "report/resultfile.h"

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
        SetStatusText(QString());  // a message about an earlier run's file no longer applies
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
        Button7->show();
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
        Button7->hide();
    }
}

QString TMDIChild::NoCellsMessage() {
    return QStringLiteral("There are no cells that are measurable in enough frames! (black frames?)");
}

void TMDIChild::DoTheEva() {
    EvaluationResult r = EvaluateRange(BluBil, GreBil, Thresholds(), ud1, ud2, [&](int32_t gauge) {
        SetGauge(Gauge1, gauge);
    });
    // The blue display keeps the class picture of the last frame of the per-frame pass.
    IncludeNucInfo(BuildTransferTable(GreenCurveSettings()), ud2 - 1, false);
    LastRunFoundCells = r.FoundCells();
    // Every run starts from cleared counts: frames outside its range count 0, as in the result file
    // of `tarnix evaluate`, never those of an earlier, wider run or of another window.
    BlueCounts.clear();
    RedCounts.clear();
    YellowCounts.clear();
    PublishEvaluation(std::move(r));
    OwnEvaluation = SharedEvaluationValues();
    // A run without cells shows empty graphs and grid: nothing of an earlier run stays on show.
    if (!LastRunFoundCells) {
        HotCell = -5;
        Image1->Tag = 0;
    }
    RefinedFits = RefineAllCells(CellData, ud1, ud2);
    DrawNeuriteAxes();
    DrawNucGreenCurve();
    Label29->setText(QString::number(GraphMax));
    Drawimage5();
    KeepHighlight(true);
    if (!LastRunFoundCells) {
        if (!batchStep_) ShowWarning(NoCellsMessage());
        return;
    }
    SetGauge(Gauge1, 100);
    SetStatusText(RefinedFitsSummary(RefinedFits));
}

void TMDIChild::Drawimage5() {
    {
        // Shrinking the grid moves its current cell; that is no selection by the user.
        const QSignalBlocker block(StringGrid1);
        StringGrid1->setRowCount(static_cast<int>(CellData.size()) + 1);
    }
    DoIm5Clean();
    DoIm4WithLimits();
    updategrid();
    DrawTotalGreenCurve();
}
