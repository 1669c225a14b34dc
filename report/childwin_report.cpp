// The "Excel" button of the analysis window (the result file and the one-movie workbook of the
// evaluation on show), "Save overview", the batch step of the folder run, and the "Folder in Excel"
// button.
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "platform/hooks.h"
#include "report/folderrunform.h"
#include "report/inputfile.h"
#include "report/overview.h"
#include "report/resultfile.h"
#include "report/resultread.h"
#include "report/spreadsheet.h"

bool TMDIChild::Button3Click(QObject* Sender, QString* errorOut) {
    if (!Loaded()) return false;
    const auto fail = [&](const QString& text) {
        if (errorOut) *errorOut = text;
        else ShowError(text);
        return false;
    };
    if (!OwnEvaluation) return fail(QStringLiteral("%1 has not been evaluated yet.").arg(windowTitle()));
    // This window's own evaluation and settings; frame count and size from its own pictures, which
    // stay right when another movie was loaded after this one.
    RunSettings settings;
    settings.ud1 = ud1;
    settings.ud2 = ud2;
    settings.thresholds = Thresholds();
    settings.x = UpDown12->Position();
    settings.SummaryDelta = SummaryDelta;
    const ResultFileInput in = EvaluationResultFileInput(*OwnEvaluation, windowTitle(), settings,
                                                         static_cast<int32_t>(GreBil.size()), GreBil[0].Width(),
                                                         GreBil[0].Height());
    // Neither file may replace this window's movie or anything but a regular file: checked before
    // either is written.
    const QString resultFile = DeriveResultNames(in.caption, ResultFolder).ResultFileName;
    std::vector<OutputTarget> outputs{{QStringLiteral("the result file"), resultFile}};
    if (Sender == Button3) outputs.push_back({QStringLiteral("the workbook"), WorkbookFileName(resultFile)});
    if (!InputReport.isEmpty()) outputs.push_back({QStringLiteral("the input file"), InputFileName(resultFile)});
    if (const QString problem = OutputsProblem(outputs, {in.caption}); !problem.isEmpty()) return fail(problem);
    // The user's click does not replace another movie's results ("a.avi" and "a.b.avi") unasked.
    if (Sender == Button3)
        if (const QString other = OtherMovieOfResultFile(resultFile, in.caption);
            !other.isEmpty() && !AskYesNo(QStringLiteral("The result file \"%1\" holds the results of the movie \"%2\".\n"
                                                         "Replace them with the results of \"%3\"?")
                                              .arg(resultFile, other, in.caption)))
            return false;
    QString error;
    // A sheet name the spreadsheet refuses leaves the workbook out; the result file is written.
    const QString sheetProblem =
        Sender == Button3 ? OneMovieWorkbookNameProblem(DeriveResultNames(in.caption, ResultFolder).SheetName) : QString();
    // All files put in place together once all are written; none when one fails.
    OutputGroup group;
    // Beside this window's own movie, whichever movie was opened last.
    std::optional<ExportedResult> exported = ExportResultFile(in, ResultFolder, &error);
    if (!exported) return fail(error);
    // A TIFF movie's input file beside it.
    if (!WriteInputFile(exported->ResultFileName, InputReport, &error)) return fail(error);
    // The user's click: the one-movie workbook beside the result file too.
    if (Sender == Button3 && sheetProblem.isEmpty() &&
        !WriteOneMovieWorkbook(exported->ResultFileName, exported->SheetName, ResultTable, ResultRow, &error))
        return fail(error + QStringLiteral("\nNothing was written."));
    if (!group.Commit(&error)) return fail(error);
    PublishExportedResult(std::move(*exported));
    if (Sender != Button3) return true;
    if (!sheetProblem.isEmpty()) {
        SetStatusText("Result file written: " + ResultFileName);
        return fail(sheetProblem + QStringLiteral("\nThe result file \"%1\" was written.").arg(ResultFileName));
    }

    // The workbook is opened for the user. The status bar of the main window says where it went
    // while this window is active.
    const QString workbook = WorkbookFileName(ResultFileName);
    SetStatusText("Workbook written: " + workbook);
    if (!OpenWithDesktop(workbook))
        ShowWarning(QStringLiteral("The workbook was written to \"%1\"; no program is set up to open it.").arg(workbook));
    return true;
}

bool TMDIChild::Button7Click(QString* errorOut) {
    if (!Loaded()) return false;
    const auto fail = [&](const QString& text) {
        if (errorOut) *errorOut = text;
        else ShowError(text);
        return false;
    };
    if (!OwnEvaluation || ud1 < 1 || ud1 > static_cast<int32_t>(BluBil.size()))
        return fail(QStringLiteral("%1 has not been evaluated yet.").arg(windowTitle()));
    // What the result area shows: this window's evaluation, its graphs' scale and filters.
    OverviewInput in;
    in.movie = windowTitle();
    in.ud1 = ud1;
    in.ud2 = ud2;
    in.N = static_cast<int32_t>(GreBil.size());
    in.thresholds = Thresholds();
    in.startBlue = BluBil[ud1 - 1].Share();
    in.cells = CellNuclei;
    in.CellData = OwnEvaluation->CellData;
    in.NucGreen = OwnEvaluation->NucGreen;
    in.TotalGreen = OwnEvaluation->TotalGreen;
    bool ok = false;
    in.GraphMax = Label29->text().toInt(&ok);
    if (!ok) in.GraphMax = GraphMax;
    in.filters = GraphFilters{UpDown9->Position(), UpDown10->Position(), UpDown11->Position(), RadioButton6->isChecked()};
    in.refined = true;
    in.refinedFits = RefinedFits;
    const QString path = OverviewFileName(DeriveResultNames(in.movie, ResultFolder).ResultFileName);
    if (const QString problem = OutputsProblem({{QStringLiteral("the overview picture"), path}}, {in.movie});
        !problem.isEmpty())
        return fail(problem);
    QString error;
    if (!WriteOverview(path, in, &error)) return fail(error);
    SetStatusText("Overview written: " + path);
    return true;
}

bool TMDIChild::FormHide(QObject* Sender, QString* error) {
    batchStep_ = true;
    CheckBox12->setChecked(true);
    Button2Click();
    const bool ok = Button3Click(Sender, error);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->close();
    else close();
    return ok;
}

void TMDIChild::Button4Click() {
    if (!Loaded()) return;
    // One confirmation first: the folder of this window's movie (another may be chosen, starting
    // from the folder of the movie opened last), the settings, the windows that will close.
    int open = 1;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && sub->mdiArea())
        open = int(sub->mdiArea()->subWindowList().size());
    // Every movie: frames 1..min(S, N) with S this window's stop frame, this window's
    // nuclei-selection settings, its Delta threshold for the summary.
    RunSettings settings;
    settings.ud2 = UpDown2->Position();
    settings.clampUd2 = true;
    settings.thresholds = Thresholds();
    settings.SummaryDelta = UpDown12->Position();
    {
        // Gone before the run closes this window, its parent.
        TFolderRunForm confirm(this, ResultFolder, MovieFolder, settings, open);
        if (!confirm.Confirm()) return;
        MovieFolder = confirm.Folder();
        settings = confirm.Settings();
    }
    emit FolderRunRequested(settings);
    // This window is closed by now; nothing of it is used any more.
}

void TMDIChild::ReleasePictures() {
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->stop();
    GreBil = {};
    BluBil = {};
}
