// The main window: a multiple-document frame with one analysis window per opened movie.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/mainform.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include "core/runsettings.h"
#include "formats/tifflayout.h"
#include "report/folderrun.h"

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class TMDIChild;
class XlsWorkbook;

// Place of a new analysis window in a workspace of the given size: cascading from the top left by
// one step per window already open, starting again at the top left before a window would get less
// than half the workspace, so that its title bar is always inside. The wanted size is cut to what
// is left of the workspace, unless the workspace is too small to hold a usable window at all.
QRect NewChildGeometry(int openWindows, const QSize& workspace, const QSize& wanted, int step);

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    void Open1Click();
    // Loads a movie into a new analysis window; Interactive is false for the folder run.
    void OpenMovie(const QString& FileName, bool Interactive);

    // The worksheet of a result file, named SheetName, added to wb; leaves ResultTable and
    // ResultRow set. False with *error (nothing added) when the file or the name is refused.
    bool SingleXlsPage(XlsWorkbook& wb, const QString& FileName, QString* error);

    // The folder run over MovieFolder with these settings, which every batch window takes through
    // the shared values (BatchStopFrame = settings.ud2, SummaryDelta, BatchAcceptDamaged, the batch
    // thresholds): all analysis windows close, each movie is evaluated in a batch window, the
    // summary workbook is written and opened. A movie that fails is listed at the end; the run goes
    // on. Every TIFF movie is taken as settings.input says (its channels and ranges; unset: each
    // movie's defaults).
    FolderRunOutcome DoAWholeFolder(const RunSettings& settings);
    // Stops a folder run after the movie being evaluated (its Cancel button).
    void CancelFolderRun();
    bool FolderRunning() const { return folderRunning_; }

    QList<TMDIChild*> Children() const;
    TMDIChild* ChildByHandle(int32_t handle) const;
    TMDIChild* ActiveChild() const;
    QMdiArea* MdiArea() const { return mdi_; }

    QAction* Open1;

    QProgressBar* FolderBar;     // status bar: movie i of F and its stage, during a folder run
    QPushButton* FolderCancel;   // status bar: stops the folder run

    // Window menu: Cascade, Tile, then one checkable entry per open window (the active one checked),
    // rebuilt each time the menu opens.
    QMenu* Window1;
    QAction* Cascade1;
    QAction* Tile1;
    void Cascade1Click();
    void UpdateWindowMenu();
    QList<QAction*> WindowListActions() const { return windowList_; }
    // The status bar's message: what happened last in the active window, or, while no analysis
    // window is active or a folder run goes on, the main window's own message (SetMainStatus).
    QLabel* StatusLabel;
    void SetMainStatus(const QString& text);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void SubWindowActivated(QMdiSubWindow* w);
    void RefreshStatus();

    std::optional<ExportedResult> EvaluateInBatchWindow(const QString& path, QString* reason);

    QMdiArea* mdi_;
    QString openError_;  // why the latest OpenMovie refused its movie
    QStringList noCellMovies_;  // movies of the folder run on its way that have no cells
    MovieInputOptions batchInput_;  // how the folder run takes TIFF movies
    QString mainStatus_;  // the main window's own status message
    bool folderRunning_ = false, folderCancel_ = false, closeAfterRun_ = false;
    QPointer<TMDIChild> active_;
    QList<QAction*> windowList_;
};

extern TMainForm* MainForm;
