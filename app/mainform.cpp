#include "app/mainform.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "analysis/childwin.h"
#include "analysis/display.h"
#include "core/filenames.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"
#include "platform/tiffinputdialog.h"
#include "platform/moviefile.h"
#include "platform/movieloader.h"
#include "report/spreadsheet.h"

TMainForm* MainForm = nullptr;

namespace {
// Outer size of an analysis window that shows its whole layout.
constexpr QSize kChildWindowSize(1683, 1021);

// Cascade step: one title bar and a little.
int CascadeStep(const QMdiSubWindow* sub) {
    return std::max(20, sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub) + 4);
}
}  // namespace

QRect NewChildGeometry(int openWindows, const QSize& workspace, const QSize& wanted, int step) {
    step = std::max(step, 1);
    const int room = std::min(workspace.width(), workspace.height()) / 2;
    const int places = std::max(1, room / step);
    const int k = std::max(openWindows, 0) % places;
    const QPoint at(k * step, k * step);
    // A workspace too small for a usable window (the main window before it is maximised) keeps the
    // wanted size; the window's own scroll box shows the rest.
    constexpr int kMinWidth = 480, kMinHeight = 320;
    const int w = workspace.width() - at.x() >= kMinWidth ? std::min(wanted.width(), workspace.width() - at.x())
                                                          : wanted.width();
    const int h = workspace.height() - at.y() >= kMinHeight ? std::min(wanted.height(), workspace.height() - at.y())
                                                            : wanted.height();
    return QRect(at, QSize(w, h));
}

TMainForm::TMainForm() {
    setWindowTitle("Tarnix");
    setWindowIcon(QIcon(QStringLiteral(":/tarnix.svg")));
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
    StatusLabel = new QLabel(this);
    statusBar()->addWidget(StatusLabel, 1);
    auto* File1 = menuBar()->addMenu("File");
    Open1 = File1->addAction("Open");
    Open1->setShortcut(QKeySequence("Ctrl+O"));
    Open1->setStatusTip("Open a movie");
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    Window1 = menuBar()->addMenu("Window");
    Cascade1 = Window1->addAction("Cascade");
    Cascade1->setStatusTip("Arrange the windows overlapping from the top left");
    connect(Cascade1, &QAction::triggered, this, [this] { Cascade1Click(); });
    Tile1 = Window1->addAction("Tile");
    Tile1->setStatusTip("Arrange the windows side by side");
    connect(Tile1, &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
    Window1->addSeparator();
    connect(Window1, &QMenu::aboutToShow, this, [this] { UpdateWindowMenu(); });
    UpdateWindowMenu();
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) { SubWindowActivated(w); });
    // FormCreate: small until the splash goes, centred on the desktop.
    resize(132, 139);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    ChildCount = 0;
}

// The analysis windows close while the base classes tear the frame down; by then this object is
// no main window any more, so nothing of theirs may reach it.
TMainForm::~TMainForm() {
    disconnect(mdi_, nullptr, this, nullptr);
    // Closed windows wait for their deletion outside the window list: all of them are found.
    for (QMdiSubWindow* s : mdi_->findChildren<QMdiSubWindow*>()) disconnect(s, nullptr, this, nullptr);
    for (TMDIChild* c : mdi_->findChildren<TMDIChild*>()) disconnect(c, nullptr, this, nullptr);
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::UpdateWindowMenu() {
    for (QAction* a : windowList_) {
        Window1->removeAction(a);
        a->deleteLater();
    }
    windowList_.clear();
    const QList<QMdiSubWindow*> subs = mdi_->subWindowList();
    Cascade1->setEnabled(!subs.isEmpty());
    Tile1->setEnabled(!subs.isEmpty());
    int number = 0;
    for (QMdiSubWindow* s : subs) {
        ++number;
        QString title = s->windowTitle();
        title.replace(u'&', QStringLiteral("&&"));
        QAction* a = Window1->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(title)
                                                    : QStringLiteral("%1 %2").arg(number).arg(title));
        a->setCheckable(true);
        a->setChecked(s == mdi_->activeSubWindow());
        QPointer<QMdiSubWindow> target(s);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target) mdi_->setActiveSubWindow(target);
        });
        windowList_ << a;
    }
}

// The windows keep their order from back to front and get the places new windows get, each as
// large as its whole layout where the workspace allows; minimised windows stay where they are.
void TMainForm::Cascade1Click() {
    QMdiSubWindow* active = mdi_->activeSubWindow();
    int k = 0;
    for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::StackingOrder)) {
        if (s->isHidden() || s->isMinimized()) continue;
        if (s->isMaximized()) s->showNormal();
        s->setGeometry(NewChildGeometry(k++, mdi_->viewport()->size(), kChildWindowSize, CascadeStep(s)));
        s->raise();
    }
    if (active) mdi_->setActiveSubWindow(active);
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
    // A number typed into the old window and not yet committed acts there, on its own state.
    if (active_) active_->CommitTypedNumbers();
    if (active_) {
        active_->FormDeactivate();
        active_->PausePlayback();
    }
    active_ = next;
    next->FormActivate();
    next->ResumePlayback();
    RefreshStatus();
}

void TMainForm::SetMainStatus(const QString& text) {
    mainStatus_ = text;
    RefreshStatus();
}

void TMainForm::RefreshStatus() {
    StatusLabel->setText(active_ && !folderRunning_ ? active_->StatusText() : mainStatus_);
}

bool TMainForm::SingleXlsPage(XlsWorkbook& wb, const QString& FileName, QString* error) {
    return ::SingleXlsPage(wb, FileName, SheetName, ResultTable, ResultRow, error);
}

void TMainForm::Open1Click() {
    const QString name =
        AskOpenFileName(this, "Open", MovieFolder,
                        "All movies (*.avi *.AVI *.tif *.TIF *.tiff *.TIFF);;Movie Dateien (*.AVI *.avi);;"
                        "TIFF movies (*.tif *.TIF *.tiff *.TIFF)");
    if (name.isEmpty()) return;
    MovieFolder = QFileInfo(name).absolutePath() + "/";
    OpenMovie(name, true);
}

void TMainForm::OpenMovie(const QString& FileName, bool Interactive) {
    // A TIFF movie whose file leaves the channels open asks first; Cancel opens nothing. The folder
    // run's windows take the run's choice.
    MovieInputOptions input = Interactive ? MovieInputOptions() : batchInput_;
    if (Interactive && !ChooseMovieInput(this, FileName, &input)) return;
    auto* child = new TMDIChild(this);
    child->setWindowTitle(FileName);
    // Results beside the movie; the folder run's windows write into the run's folder.
    child->ResultFolder = Interactive ? QFileInfo(FileName).absolutePath() + "/" : MovieFolder;
    // A message about an earlier folder run no longer applies once the user opens a movie.
    if (Interactive) mainStatus_.clear();
    const int open = static_cast<int>(mdi_->subWindowList().size());
    QMdiSubWindow* sub = mdi_->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    NewChildHandle = child->Handle();
    connect(child, &TMDIChild::StatusTextChanged, this, [this, child] {
        if (child == active_) RefreshStatus();
    });
    // The frame goes after its window: by then the pointer to a closed active window is null (the
    // window's own destroyed() comes while it is half torn down, too early to look at it).
    connect(sub, &QObject::destroyed, this, [this] {
        if (!active_) RefreshStatus();
    });
    // Title bar inside the workspace, cascading from the top left.
    sub->setGeometry(NewChildGeometry(open, mdi_->viewport()->size(), kChildWindowSize, CascadeStep(sub)));
    sub->show();  // activates the window: the window active before saves its state
    mdi_->setActiveSubWindow(sub);

    // A window whose movie cannot be loaded is closed again after the message.
    connect(child, &TMDIChild::FolderRunRequested, this,
            [this](const RunSettings& settings) { DoAWholeFolder(settings); });
    // The folder run lists refused movies at its end; the menu command shows each at once.
    openError_.clear();
    auto refuse = [&](const QString& why) {
        openError_ = why;
        if (Interactive) ShowError(why);
        child->SetLoading(false);
        sub->close();
    };
    if (const QString problem = MovieFileProblem(NativePath(FileName).Path()); !problem.isEmpty()) {
        refuse(QStringLiteral("Cannot open movie %1: %2.").arg(FileName, problem));
        return;
    }
    // A series larger than the memory would swap the machine to a halt: the headless run reads it
    // frame by frame instead.
    if (const QString problem = SeriesMemoryProblem(FileName); !problem.isEmpty()) {
        refuse(problem);
        return;
    }
    child->ClearStores();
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
    // The first pass of a 16-bit TIFF movie (the ranges of its values) is shown in its status.
    input.rangePassProgress = [&](int done, int total) {
        if (guard)
            guard->SetStatusText(QStringLiteral("Finding the range of the values: frame %1 of %2").arg(done).arg(total));
        ProcessMessages();
    };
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
        &error, true, input);
    if (!guard) return;
    child->SetStatusText(movie.inputMapping);
    if (!ok) {
        refuse(error);
        return;
    }
    if (!movie.warning.isEmpty() && Interactive) {
        ShowWarning(movie.warning);
        if (!guard) return;  // closed while the message was open
    }
    // A folder run goes on without a message box: a damaged movie is listed as failed unless the
    // run evaluates damaged movies too.
    if (!Interactive && movie.damaged && !BatchAcceptDamaged) {
        refuse(DamagedMovieReason(movie.warning));
        return;
    }

    child->setWindowTitle(FileName);
    // A TIFF movie's mapping to 8 bits: in the status bar while the window is active, and over its caption.
    child->InputReport = movie.inputReport;
    sub->setToolTip(movie.inputMapping);
    child->ClearStores();
    child->GreBil = std::move(movie.green);
    child->BluBil = std::move(movie.blue);
    SetMovieLayout(static_cast<int32_t>(child->GreBil.size()), movie.width);
    child->ShowFrameOne();
    child->SetupFrameControls(Interactive, BatchStopFrame);
    // The frame on show is the new window's own: when the user went to another window while this
    // one was loading, that window keeps its frame and this one finds frame 1 on its activation.
    child->Label48->setText("0");
    if (!Interactive || child == active_) CurFrame = 0;
    child->ud1 = child->UpDown1->Position();
    child->ud2 = child->UpDown2->Position();
    ZigZagForward = true;
    child->SetLoading(false);
}
