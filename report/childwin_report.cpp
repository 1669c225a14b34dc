// The "Excel" button of the analysis window: the result file of the evaluation on show.
#include <QDate>
#include <QMainWindow>
#include <QStatusBar>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"
#include "report/resultfile.h"

bool TMDIChild::Button3Click(QObject* Sender) {
    if (!Loaded()) return false;
    const ResultNames names = DeriveResultNames(windowTitle(), MovieFolder);
    SheetName = names.SheetName;
    ResultFileName = names.ResultFileName;

    ResultFileInput in;
    in.caption = windowTitle();
    in.ud1 = ud1;
    in.ud2 = ud2;
    // Frame count and size from this window's own pictures, which stay right when another movie
    // was loaded after this one.
    in.N = static_cast<int32_t>(GreBil.size());
    in.w = GreBil[0].Width();
    in.h = GreBil[0].Height();
    in.ScrollBar5 = ScrollBar5->value();
    in.ScrollBar6 = ScrollBar6->value();
    in.ScrollBar9 = ScrollBar9->value();
    in.ScrollBar7 = ScrollBar7->value();
    in.ScrollBar8 = ScrollBar8->value();
    in.UpDown12 = UpDown12->Position();
    in.Image2Width = Image2->width();
    in.Image2Height = Image2->height();
    in.CellData = CellData;
    in.BlueCounts = BlueCounts;
    in.RedCounts = RedCounts;
    in.YellowCounts = YellowCounts;
    in.TotalGreen = TotalGreen;
    in.NucGreen = NucGreen;
    in.EvalNucArea = EvalNucArea;
    in.SummaryDelta = SummaryDelta;
    in.evaluationDate = QDate::currentDate();
    in.creationDate = MovieCreationDate(in.caption);

    QString error;
    if (!WriteResultFile(ResultFileName, in, ReportSums, &error)) {
        ShowMessage(error);
        return false;
    }
    // The spreadsheet report of the user's click follows here; until then the status bar says
    // where the file went.
    if (Sender == Button3)
        if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->showMessage("Result file written: " + ResultFileName);
    return true;
}
