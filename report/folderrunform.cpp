/*
 * Asks the user to confirm a folder run before it starts. It shows the folder, its movie count,
 * the frame range, the nuclei and Summary settings, the files that will be replaced and the
 * analysis windows that will close. SetFolder recounts the movies whenever the folder changes;
 * that count decides whether Start is enabled and whether the TIFF box is shown. Confirm shows the
 * dialog, or passes it to the headless hook. Settings then returns the stored settings with the
 * damaged-movie choice and the TIFF input applied.
 */
#include "report/folderrunform.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/hooks.h"
#include "platform/tiffinputdialog.h"
#include "formats/tiffmovie.h"
#include "report/folderrun.h"

// The labels show the settings as they were passed in; only the damaged choice and the TIFF panel
// can change them here.
TFolderRunForm::TFolderRunForm(QWidget* parent, const QString& folder, const QString& otherFolder,
                               const RunSettings& settings, int openWindows)
    : QDialog(parent), otherFolder_(otherFolder), settings_(settings) {
    const NucleiThresholds& th = settings.thresholds;
    setWindowTitle("Folder in Excel");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Evaluate every movie (*.avi, *.tif, *.tiff) of this folder and build its summary workbook:", this));

    auto* folderRow = new QHBoxLayout;
    FolderLabel = new QLabel(this);
    FolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = FolderLabel->font();
    bold.setBold(true);
    FolderLabel->setFont(bold);
    folderRow->addWidget(FolderLabel, 1);
    OtherFolder = new QPushButton("Other folder...", this);
    folderRow->addWidget(OtherFolder);
    layout->addLayout(folderRow);

    MoviesLabel = new QLabel(this);
    // With no stop frame set (ud2 empty), the label shows 0.
    FramesLabel = new QLabel(QStringLiteral("Frames 1 to %1 of each movie (up to its last frame when it is shorter)")
                                 .arg(settings.ud2.value_or(0)),
                             this);
    SettingsLabel = new QLabel(QStringLiteral("Nuclei selection: low cut-off %1, full level %2, high cut-off %3, "
                                              "min. size %4, max. size %5\nSummary sheet: the cells with a Delta "
                                              "larger than %6")
                                   .arg(th.lowCutOff)
                                   .arg(th.nucleusLevel)
                                   .arg(th.highCutOff)
                                   .arg(th.minSize)
                                   .arg(th.maxSize)
                                   .arg(settings.SummaryDelta),
                               this);
    FilesLabel = new QLabel("Each movie's result file (Tarnix_<movie>.csv) and the workbook \"Tarnix Summary.xlsx\" "
                            "are written into the folder, replacing files of these names.",
                            this);
    FilesLabel->setWordWrap(true);
    WindowsLabel = new QLabel(openWindows == 1
                                  ? QStringLiteral("The open analysis window will be closed first; write its "
                                                   "results with \"Excel\" before if you need them.")
                                  : QStringLiteral("The %1 open analysis windows will be closed first; write their "
                                                   "results with \"Excel\" before if you need them.")
                                        .arg(openWindows),
                              this);
    WindowsLabel->setWordWrap(true);
    for (QLabel* l : {MoviesLabel, FramesLabel, SettingsLabel, FilesLabel, WindowsLabel}) layout->addWidget(l);

    CheckBox1 = new QCheckBox("Evaluate damaged movies", this);
    layout->addWidget(CheckBox1);
    auto* damagedNote = new QLabel("Otherwise a damaged movie is listed as failed with its reason and the run goes "
                                   "on; when ticked it is evaluated from the frames that could be read.",
                                   this);
    damagedNote->setWordWrap(true);
    // An indent of 22 lines the note up under the check box's text rather than under its box.
    damagedNote->setIndent(22);  // under the choice's text
    layout->addWidget(damagedNote);

    // TIFF movies: one choice of channels and ranges for all of them.
    TiffBox = new QGroupBox(this);
    auto* tiffLayout = new QVBoxLayout(TiffBox);
    auto* tiffNote = new QLabel("Channels \"default\": blue 3 and green 2 of colour pages, blue 1 and green 2 of grey "
                                "channels. Ranges left empty: each movie's smallest to largest value.",
                                TiffBox);
    tiffNote->setWordWrap(true);
    tiffLayout->addWidget(tiffNote);
    TiffPanel = new TiffInputPanel(0, true, TiffBox);
    tiffLayout->addWidget(TiffPanel);
    layout->addWidget(TiffBox);

    auto* buttons = new QDialogButtonBox(this);
    StartButton = buttons->addButton("Start", QDialogButtonBox::AcceptRole);
    CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    StartButton->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(OtherFolder, &QPushButton::clicked, this, [this] { ChooseFolder(); });

    // This must come last, because SetFolder writes to FolderLabel, TiffBox, MoviesLabel and
    // StartButton, which are all created above.
    SetFolder(folder);
}

void TFolderRunForm::SetFolder(const QString& folder) {
    // A relative path is made absolute against the current directory, and a trailing "/" is added
    // because FolderMovies and the run join names onto the folder directly; for example "x"
    // becomes "<cwd>/x/".
    folder_ = QDir(folder).absolutePath() + u'/';
    FolderLabel->setText(folder_);
    const QFileInfo dir(folder_);
    // A missing folder gives an empty list, so movies_ is 0 and Start is disabled.
    const QStringList names = dir.isDir() ? FolderMovies(folder_) : QStringList();
    movies_ = int(names.size());
    // The TIFF count decides both the panel's visibility and whether accept checks the panel's
    // choice.
    tiffMovies_ = int(std::count_if(names.begin(), names.end(), [](const QString& n) { return IsTiffFileName(n); }));
    TiffBox->setTitle(tiffMovies_ == 1 ? QStringLiteral("The TIFF movie is taken with")
                                       : QStringLiteral("Each of the %1 TIFF movies is taken with").arg(tiffMovies_));
    TiffBox->setVisible(tiffMovies_ > 0);
    if (!dir.isDir())
        MoviesLabel->setText("This folder does not exist.");
    else if (movies_ == 0)
        MoviesLabel->setText("No .avi files in this subdirectory");
    else
        MoviesLabel->setText(movies_ == 1 ? QStringLiteral("1 movie") : QStringLiteral("%1 movies").arg(movies_));
    // Start stays disabled until the folder holds at least one movie.
    StartButton->setEnabled(movies_ > 0);
}

void TFolderRunForm::ChooseFolder() {
    // The folder picker opens at otherFolder_ when one was given, otherwise at the current folder.
    // An empty answer means the picker was cancelled, and the folder is kept.
    const QString chosen = AskFolderName(this, "Folder in Excel", otherFolder_.isEmpty() ? folder_ : otherFolder_);
    if (!chosen.isEmpty()) SetFolder(chosen);
}

// With no TIFF movies, or a panel choice that is not valid, this returns default-constructed
// options and drops the panel's reason.
MovieInputOptions TFolderRunForm::TiffInput() const {
    MovieInputOptions o;
    QString why;
    if (tiffMovies_ == 0 || !TiffPanel->Choice(&o, &why)) return {};
    return o;
}

// Only acceptDamaged and input are overwritten; every other setting comes from the constructor's
// copy.
RunSettings TFolderRunForm::Settings() const {
    RunSettings s = settings_;
    s.acceptDamaged = EvaluateDamaged();
    s.input = TiffInput();
    return s;
}

// With TIFF movies present, an invalid panel choice shows the panel's reason and leaves the dialog
// open; with no TIFF movies the panel is not consulted.
void TFolderRunForm::accept() {
    MovieInputOptions o;
    QString why;
    if (tiffMovies_ > 0 && !TiffPanel->Choice(&o, &why)) {
        ShowWarning(why);
        return;
    }
    QDialog::accept();
}

bool TFolderRunForm::Confirm() {
    // The result is set to Rejected first, so a headless run with no AnswerHook, or a hook that
    // never accepts, reads as a refusal.
    setResult(QDialog::Rejected);
    if (HeadlessHooks()) {
        if (AnswerHook) AnswerHook(*this);
    } else {
        exec();
    }
    // An accepted dialog still returns false for an empty folder, since a hook can accept even
    // when Start is disabled.
    return result() == QDialog::Accepted && movies_ > 0;
}
