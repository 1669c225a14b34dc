// The folder run of the main window, as TMainForm methods (its driver): every movie of MovieFolder
// evaluated in a batch window, its result file added as a sheet, its means set side by side on the
// sheet "Summary". The plain parts it drives, shared with the headless run, are report/folderrun.*.
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "analysis/childwin.h"
#include "app/mainform.h"
#include "core/sharedstate.h"
#include "core/wholefile.h"
#include "platform/hooks.h"
#include "report/folderrun.h"

void TMainForm::CancelFolderRun() {
    if (!folderRunning_) return;
    folderCancel_ = true;
    FolderCancel->setEnabled(false);
    SetMainStatus("Stopping after the movie being evaluated ...");
}

void TMainForm::closeEvent(QCloseEvent* e) {
    // Closing during a folder run stops it after the current movie; the window closes then.
    if (folderRunning_) {
        CancelFolderRun();
        closeAfterRun_ = true;
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

// The batch step of one movie: a batch window loads it, evaluates it, writes its result file and
// closes; the window and its pictures are freed at once. The window publishes what it wrote.
std::optional<ExportedResult> TMainForm::EvaluateInBatchWindow(const QString& path, QString* reason) {
    openError_.clear();
    OpenMovie(path, false);
    // The new window, found by its handle among the children from the last to the first.
    TMDIChild* child = nullptr;
    const QList<TMDIChild*> children = Children();
    for (auto it = children.rbegin(); it != children.rend() && !child; ++it)
        if ((*it)->Handle() == NewChildHandle) child = *it;
    QPointer<QMdiSubWindow> sub = child ? qobject_cast<QMdiSubWindow*>(child->parentWidget()) : nullptr;
    if (!child || !child->Loaded()) {
        *reason = openError_.isEmpty() ? QStringLiteral("the movie could not be loaded") : openError_;
        delete sub.data();
        return std::nullopt;
    }
    const QPointer<TMDIChild> guard(child);
    const bool written = child->FormHide(this, reason);
    // A movie without cells has its result file and sheet; it is listed at the end of the run.
    if (written && guard && !guard->LastRunFoundCells) noCellMovies_ << path.mid(path.lastIndexOf(u'/') + 1);
    delete sub.data();
    if (!written) return std::nullopt;
    return ExportedResult{ResultFileName, SheetName, ReportSums};
}

FolderRunOutcome TMainForm::DoAWholeFolder(const RunSettings& settings) {
    // The batch windows take the run's settings from the shared values.
    BatchAcceptDamaged = settings.acceptDamaged;
    SummaryDelta = settings.SummaryDelta;
    BatchStopFrame = settings.ud2.value_or(0);
    FolderRunOutcome out;
    if (folderRunning_) return out;
    for (TMDIChild* c : Children())
        if (c->Loading()) {
            ShowWarning(QStringLiteral("The movie %1 is still loading; start the folder run when it has loaded.")
                            .arg(c->windowTitle()));
            return out;
        }

    // The result files and the workbook go into the folder: checked before any window closes.
    if (const QString problem =
            OutputsProblem({{QStringLiteral("the workbook"), SummaryWorkbookFileName(MovieFolder)}}, {});
        !problem.isEmpty()) {
        ShowError(problem);
        return out;
    }

    // All analysis windows close, the last first, without saving or loading the shared state;
    // their pictures are freed now, the windows themselves when events are next processed.
    const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
    for (QMdiSubWindow* s : subs)
        if (auto* c = qobject_cast<TMDIChild*>(s->widget())) c->RemoveSwapHandlers();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto* c = qobject_cast<TMDIChild*>((*it)->widget())) c->ReleasePictures();
        (*it)->close();
    }
    active_ = nullptr;

    SetBatchThresholds(settings.thresholds);
    batchInput_ = settings.input;

    const QStringList names = FolderMovies(MovieFolder);
    if (names.isEmpty()) {
        ShowWarning("No .avi files in this subdirectory");
        return out;
    }
    QString error;
    if (!SummaryFits(BatchStopFrame, &error)) {
        ShowWarning(error);
        return out;
    }
    XlsWorkbook wb;
    SetUpSummary(wb, MovieFolder, int(names.size()), BatchStopFrame, SummaryDelta);

    folderRunning_ = true;
    noCellMovies_.clear();
    SetMainStatus(QString());
    folderCancel_ = false;
    closeAfterRun_ = false;
    Open1->setEnabled(false);  // a movie opened meanwhile would take the batch window's place
    FolderCancel->setEnabled(true);
    FolderRunSteps steps;
    steps.evaluate = [this](const QString& path, QString* reason) { return EvaluateInBatchWindow(path, reason); };
    steps.stopRequested = [this] { return folderCancel_; };
    steps.progress = [this](int i, int F, const QString& movie, const QString& stage) {
        setWindowTitle(QStringLiteral("Tarnix File No.: %1 of %2 total.").arg(i + 1).arg(F));
        FolderBar->setRange(0, F);
        FolderBar->setValue(i);
        FolderBar->setFormat(QStringLiteral("Movie %1 of %2 (%3): %4").arg(i + 1).arg(F).arg(movie, stage));
        FolderBar->show();
        FolderCancel->show();
        statusBar()->repaint();
    };
    out = RunFolderMovies(wb, MovieFolder, names, settings, steps);

    setWindowTitle("Tarnix");
    FolderBar->hide();
    FolderCancel->hide();
    Open1->setEnabled(true);
    FinishFolderRun(wb, MovieFolder, out,
                    settings.acceptDamaged
                        ? QString()
                        : QStringLiteral("Tick \"Evaluate damaged movies\" when starting the run to evaluate damaged "
                                         "movies from the frames that could be read."));
    if (!noCellMovies_.isEmpty()) {
        QString text = noCellMovies_.size() == 1
                           ? QStringLiteral("1 movie was evaluated without cells:")
                           : QStringLiteral("%1 movies were evaluated without cells:").arg(noCellMovies_.size());
        for (const QString& movie : noCellMovies_) text += QStringLiteral("\n%1: %2").arg(movie, TMDIChild::NoCellsMessage());
        ShowWarning(text);
    }
    folderRunning_ = false;
    SetMainStatus(out.workbook.isEmpty() ? QString() : "Workbook written: " + out.workbook);
    if (closeAfterRun_) close();
    return out;
}
