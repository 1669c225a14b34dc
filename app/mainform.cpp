#include "app/mainform.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>

#include "analysis/childwin.h"
#include "analysis/display.h"
#include "app/movieloader.h"
#include "core/sharedstate.h"
#include "platform/moviefile.h"
#include "platform/hooks.h"
#include "report/spreadsheet.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
    setWindowTitle("Tarnix");
    mdi_ = new QMdiArea(this);
    mdi_->setBackground(QColor(171, 171, 171));
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);
    statusBar()->showMessage(QString());
    FolderBar = new QProgressBar(this);
    FolderBar->setMaximumWidth(360);
    FolderBar->setTextVisible(true);
    FolderBar->hide();
    FolderCancel = new QPushButton("Cancel", this);
    FolderCancel->hide();
    statusBar()->addPermanentWidget(FolderBar);
    statusBar()->addPermanentWidget(FolderCancel);
    connect(FolderCancel, &QPushButton::clicked, this, [this] { CancelFolderRun(); });
    auto* File1 = menuBar()->addMenu("File");
    Open1 = File1->addAction("Open");
    Open1->setShortcut(QKeySequence("Ctrl+O"));
    Open1->setStatusTip("Open a movie");
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) { SubWindowActivated(w); });
    // FormCreate: small until the splash goes.
    resize(132, 139);
    ChildCount = 0;
}

// The analysis windows close while the base classes tear the frame down; by then this object is
// no main window any more, so nothing of theirs may reach it.
TMainForm::~TMainForm() {
    disconnect(mdi_, nullptr, this, nullptr);
    if (MainForm == this) MainForm = nullptr;
}

TMDIChild* TMainForm::ActiveChild() const { return active_; }

QList<TMDIChild*> TMainForm::Children() const {
    QList<TMDIChild*> list;
    for (QMdiSubWindow* s : mdi_->subWindowList())
        if (auto* c = qobject_cast<TMDIChild*>(s->widget())) list << c;
    return list;
}

TMDIChild* TMainForm::ChildByHandle(int32_t handle) const {
    for (TMDIChild* c : Children())
        if (c->Handle() == handle) return c;
    return nullptr;
}

// The old window saves its state completely before the new one loads.
void TMainForm::SubWindowActivated(QMdiSubWindow* w) {
    TMDIChild* next = w ? qobject_cast<TMDIChild*>(w->widget()) : nullptr;
    if (!next || next == active_) return;
    if (active_) active_->FormDeactivate();
    active_ = next;
    next->FormActivate();
}

bool TMainForm::SingleXlsPage(XlsWorkbook& wb, const QString& FileName, QString* error) {
    return ::SingleXlsPage(wb, FileName, SheetName, ResultTable, ResultRow, error);
}

void TMainForm::Open1Click() {
    const QString name = AskOpenFileName(this, "Open", MovieFolder, "Movie Dateien (*.AVI *.avi)");
    if (name.isEmpty()) return;
    MovieFolder = QFileInfo(name).absolutePath() + "/";
    OpenMovie(name, true);
}

void TMainForm::OpenMovie(const QString& FileName, bool Interactive) {
    auto* child = new TMDIChild(this);
    child->setWindowTitle(FileName);
    QMdiSubWindow* sub = mdi_->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    NewChildHandle = child->Handle();
    sub->show();  // activates the window: the window active before saves its state
    mdi_->setActiveSubWindow(sub);

    // A window whose movie cannot be loaded is closed again after the message.
    connect(child, &TMDIChild::FolderRunRequested, this,
            [this](int32_t sb5, int32_t sb6, int32_t sb9, int32_t sb7, int32_t sb8) { DoAWholeFolder(sb5, sb6, sb9, sb7, sb8); });
    // The folder run lists refused movies at its end; the menu command shows each at once.
    openError_.clear();
    auto refuse = [&](const QString& why) {
        openError_ = why;
        if (Interactive) ShowMessage(why);
        child->SetLoading(false);
        sub->close();
    };
    LastMovieDamaged = false;
    if (const QString problem = MovieFileProblem(FileName); !problem.isEmpty()) {
        refuse(QStringLiteral("Cannot open movie %1: %2.").arg(FileName, problem));
        return;
    }
    child->ClearStores();
    sub->resize(1683, 1021);
    ++ChildCount;
    child->Tag = ChildCount;

    if (!Interactive) {
        child->RemoveNucleiHandlers();
        child->RemoveSwapHandlers();
        child->SetThresholds(BatchThresholds());
    }

    // Read every frame; show a preview now and then and keep the other windows usable.
    LoadedMovie movie;
    QString error;
    QPointer<TMDIChild> guard(child);
    QElapsedTimer previewClock;
    previewClock.start();
    QImage preview;
    const tt identity = BuildTransferTable(CurveSettings());
    const bool ok = LoadMovieFrames(
        FileName, movie,
        [&](int k, const ChannelPicture& g, const ChannelPicture&) {
            if (guard && (k == 1 || previewClock.elapsed() >= 100)) {
                MapChannelPicture(g, identity, preview);
                guard->Image1->SetPicture(preview);
                previewClock.restart();
            }
            ProcessMessages();
        },
        &error);
    if (!guard) return;
    if (!ok) {
        refuse(error);
        return;
    }
    LastMovieDamaged = movie.damaged;
    if (!movie.warning.isEmpty()) {
        ShowMessage(movie.warning);
        if (!guard) return;  // closed while the message was open
    }

    child->setWindowTitle(FileName);
    child->ClearStores();
    child->GreBil = std::move(movie.green);
    child->BluBil = std::move(movie.blue);
    SetMovieLayout(static_cast<int32_t>(child->GreBil.size()), movie.width);
    child->ShowFrameOne();
    child->SetupFrameControls(Interactive, BatchStopFrame);
    CurFrame = 0;
    child->ud1 = child->UpDown1->Position();
    child->ud2 = child->UpDown2->Position();
    ZigZagForward = true;
    child->SetLoading(false);
}
