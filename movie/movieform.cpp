/*
 * Shows a movie's colour composite one frame at a time, switches among colour schemes, plays a
 * Start..Stop range and saves either the frame on show or the range. The constructor builds the
 * widgets and then connects them. It then sizes the picture to the composite and sets the Start
 * and Stop spinners. Buttons checked during the build run no handlers, because nothing is
 * connected yet. Scheme buttons rewrite scheme_ and redraw actim. Each Automate button hands one
 * timer to PlayWith, and each timer's tick moves actim through Start..Stop in its own way. The
 * save buttons pass scheme_, together with actim or the range, to the saver functions.
 */
#include "movie/movieform.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/childwin.h"
#include "movie/moviesaver.h"
#include "platform/hooks.h"

namespace {
// A name typed without an extension gets the dialog's default one.
QString WithDefaultSuffix(const QString& path, const QString& suffix) {
    // An empty path stays empty, so the caller can still see that the dialog was cancelled. A name
    // that already has an extension is kept as typed: "shot.png" stays "shot.png", while "shot"
    // becomes "shot.jpg".
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + "." + suffix;
}
}  // namespace

// scheme_ starts as scheme 1 to match RadioButtons[0], which BuildLayout checks before any handler
// is connected.
TMovieForm::TMovieForm(QWidget* parent, const QString& caption, MovieComposite composite)
    : QDialog(parent), composite_(std::move(composite)), scheme_(MovieColorScheme(1)), moviePath_(caption) {
    setWindowTitle(caption);
    BuildLayout();
    ConnectHandlers();
    // A blank picture of the frame size, then frame 1.
    const int n = composite_.FrameCount();
    // Each side is at least 1, so a composite of size zero still gets a valid picture. With no
    // frames, ShowFrame(0) returns at once and the picture stays white.
    Image1->Picture() = QImage(std::max(composite_.Width(), 1), std::max(composite_.Height(), 1), QImage::Format_RGB32);
    Image1->Picture().fill(Qt::white);
    Image1->setFixedSize(Image1->Picture().size());
    ShowFrame(0);
    // A movie has at least two frames; with one the range still stays valid (Start = Stop = 1).
    UpDown1->setRange(1, std::max(n - 1, 1));
    UpDown1->SetPosition(1);
    // With n = 5, Start runs 1..4 at 1 and Stop runs 2..5 at 5, so Start stays below Stop.
    UpDown2->setRange(std::min(2, std::max(n, 1)), std::max(n, 1));
    UpDown2->SetPosition(n);
    // actim 0 and Label7 "1" agree with the frame 0 drawn above, since Label7 shows actim + 1.
    actim = 0;
    Label7->setText("1");
    nachrechts = true;
}

void TMovieForm::BuildLayout() {
    auto* top = new QHBoxLayout(this);
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    // The frame width is added on both sides, so a 512 x 512 picture fits without scroll bars.
    ScrollBox1->setFixedSize(512 + 2 * ScrollBox1->frameWidth(), 512 + 2 * ScrollBox1->frameWidth());
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    Image1 = new TImage(nullptr, 512, 512);
    Image1->setObjectName("Image1");
    ScrollBox1->setWidget(Image1);
    top->addWidget(ScrollBox1, 0, Qt::AlignTop);

    auto* side = new QVBoxLayout;
    top->addLayout(side);

    GroupBox1 = new QGroupBox("Color scheme", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* grid = new QGridLayout(GroupBox1);
    grid->addWidget(new QLabel("Nucleus"), 0, 0);
    grid->addWidget(new QLabel("Neurites"), 0, 1);
    // Row 0 holds the column headings, so scheme i goes in row i. The button names the nucleus
    // colour and the label beside it names the neurites colour.
    for (int i = 1; i <= kColorSchemeCount; ++i) {
        const ColorScheme& s = MovieColorScheme(i);
        RadioButtons[i - 1] = new QRadioButton(QString::fromLatin1(s.nucleus), GroupBox1);
        RadioButtons[i - 1]->setObjectName(QStringLiteral("RadioButton%1").arg(i));
        grid->addWidget(RadioButtons[i - 1], i, 0);
        grid->addWidget(new QLabel(QString::fromLatin1(s.neurites)), i, 1);
    }
    RadioButtons[0]->setChecked(true);
    side->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox("Automate", this);
    GroupBox2->setObjectName("GroupBox2");
    auto* automate = new QGridLayout(GroupBox2);
    RadioButton13 = new QRadioButton("Off", GroupBox2);
    RadioButton16 = new QRadioButton("Once", GroupBox2);
    RadioButton14 = new QRadioButton("Circle", GroupBox2);
    RadioButton15 = new QRadioButton("ZigZag", GroupBox2);
    RadioButton13->setObjectName("RadioButton13");
    RadioButton16->setObjectName("RadioButton16");
    RadioButton14->setObjectName("RadioButton14");
    RadioButton15->setObjectName("RadioButton15");
    RadioButton13->setChecked(true);
    automate->addWidget(RadioButton13, 0, 0);
    automate->addWidget(RadioButton16, 0, 1);
    automate->addWidget(RadioButton14, 1, 0);
    automate->addWidget(RadioButton15, 1, 1);
    UpDown600 = new TUpDown(GroupBox2, 1, 24, 15);
    UpDown600->setObjectName("UpDown600");
    // Edit600, Edit1 and Edit2 are the same objects as their TUpDown controls, so code using
    // either name reads a single value.
    Edit600 = UpDown600;
    automate->addWidget(UpDown600, 2, 0);
    automate->addWidget(new QLabel("/sec"), 2, 1);
    side->addWidget(GroupBox2);

    GroupBox3 = new QGroupBox("Frames", this);
    GroupBox3->setObjectName("GroupBox3");
    auto* frames = new QGridLayout(GroupBox3);
    frames->addWidget(new QLabel("Start:"), 0, 0);
    UpDown1 = new TUpDown(GroupBox3, 1, 1, 1);
    UpDown1->setObjectName("UpDown1");
    Edit1 = UpDown1;
    frames->addWidget(UpDown1, 0, 1);
    frames->addWidget(new QLabel("Stop:"), 1, 0);
    UpDown2 = new TUpDown(GroupBox3, 1, 2, 2);
    UpDown2->setObjectName("UpDown2");
    Edit2 = UpDown2;
    frames->addWidget(UpDown2, 1, 1);
    Label4 = new QLabel("Active frame:", GroupBox3);
    Label7 = new QLabel("1", GroupBox3);
    Label7->setObjectName("Label7");
    frames->addWidget(Label4, 2, 0);
    frames->addWidget(Label7, 2, 1);
    side->addWidget(GroupBox3);

    Button3 = new QPushButton("Save picture", this);
    Button1 = new QPushButton("Save movie", this);
    Button2 = new QPushButton("Close", this);
    Button3->setObjectName("Button3");
    Button1->setObjectName("Button1");
    Button2->setObjectName("Button2");
    for (QPushButton* b : {Button3, Button1, Button2}) {
        // In a QDialog, an auto-default button can be pressed by Enter. Turning that off keeps
        // Enter from starting a save or closing the window.
        b->setAutoDefault(false);
        side->addWidget(b);
    }
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setVisible(false);
    side->addWidget(ProgressBar1);
    side->addStretch(1);

    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    Timer3 = new QTimer(this);
    // This is only a starting interval; PlayWith and UpDown600Click replace it with the rate the
    // user chose.
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->setInterval(1000);
}

void TMovieForm::ConnectHandlers() {
    for (int i = 1; i <= kColorSchemeCount; ++i)
        connect(RadioButtons[i - 1], &QRadioButton::toggled, this, [this, i](bool on) {
            if (!on) return;
            const ColorScheme& s = MovieColorScheme(i);
            ReColor(s.BC, s.GC, s.RC);
        });
    // Checking one Automate button unchecks the one before it, so only the newly chosen mode
    // reaches PlayWith.
    connect(RadioButton13, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton13Click(); });
    connect(RadioButton14, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton14Click(); });
    connect(RadioButton15, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton15Click(); });
    connect(RadioButton16, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton16Click(); });
    connect(UpDown600, &TUpDown::clicked, this, [this] { UpDown600Click(); });
    connect(UpDown1, &TUpDown::clicked, this, [this] { UpDown1Click(); });
    connect(UpDown2, &TUpDown::clicked, this, [this] { UpDown2Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TMovieForm::ShowModal() {
    if (HeadlessHooks()) {
        if (ModalHook) ModalHook(*this);
    } else {
        exec();
    }
    // Timers are stopped after the window returns, so no tick moves actim on a closed window.
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->stop();
}

void TMovieForm::ShowFrame(int j) {
    // Frames outside 0..FrameCount-1 are ignored, and the picture keeps what it last showed.
    if (j < 0 || j >= composite_.FrameCount()) return;
    RenderMovieFrame(composite_, j, scheme_, Image1->Picture());
    Image1->Changed();
}

void TMovieForm::ShowActim() {
    ShowFrame(actim);
    Label7->setText(QString::number(actim + 1));
}

// Only the colour mapping changes. actim and Label7 stay as they are, and the frame on show is
// redrawn with the new mapping.
void TMovieForm::ReColor(int BC, int GC, int RC) {
    scheme_.BC = BC;
    scheme_.GC = GC;
    scheme_.RC = RC;
    ShowFrame(actim);
}

void TMovieForm::RadioButton13Click() { PlayWith(nullptr); }

void TMovieForm::RadioButton14Click() { PlayWith(Timer1); }

void TMovieForm::RadioButton15Click() { PlayWith(Timer2); }

void TMovieForm::RadioButton16Click() { PlayWith(Timer3); }

// At most one timer runs after this, so only one mode advances actim. A null timer stops all
// three, which is the Off case. The interval is read at the moment a mode starts, so it uses the
// current rate.
void TMovieForm::PlayWith(QTimer* timer) {
    for (QTimer* t : {Timer1, Timer2, Timer3})
        if (t != timer) t->stop();
    if (!timer) return;
    timer->setInterval(TMDIChild::FrameInterval(UpDown600->Position()));
    timer->start();
}

void TMovieForm::UpDown600Click() {
    const int interval = TMDIChild::FrameInterval(UpDown600->Position());
    // All three timers get the new interval, including stopped ones.
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->setInterval(interval);
}

void TMovieForm::UpDown1Click() {
    // Keeps Start below Stop by pushing Stop ahead. For example, Start raised to 5 while Stop is 5
    // moves Stop to 6.
    if (UpDown1->Position() >= UpDown2->Position()) UpDown2->SetPosition(UpDown1->Position() + 1);
}

void TMovieForm::UpDown2Click() {
    // This is the mirror rule of UpDown1Click: Stop lowered onto Start pulls Start to Stop - 1.
    if (UpDown1->Position() >= UpDown2->Position()) UpDown1->SetPosition(UpDown2->Position() - 1);
}

void TMovieForm::Timer1Timer() {
    // s and e are the 0-based ends of the range. Circle steps forward and wraps from e back to s.
    // With Start 2 and Stop 4, actim goes 1, 2, 3, 1, and so on. An actim past e, left after the
    // range was narrowed, jumps to s on the next tick.
    const int s = UpDown1->Position() - 1, e = UpDown2->Position() - 1;
    if (actim < e)
        ++actim;
    else
        actim = s;
    ShowActim();
}

void TMovieForm::Timer2Timer() {
    const int s = UpDown1->Position() - 1, e = UpDown2->Position() - 1;
    // ZigZag: when actim reaches an end, that tick only flips nachrechts and leaves the frame in
    // place, so each end frame stays for two ticks. With s = 0 and e = 2 the sequence is 0, 1, 2,
    // 2, 1, 0, 0, 1.
    if (nachrechts) {
        if (actim < e) {
            ++actim;
            ShowFrame(actim);
        } else {
            nachrechts = false;
        }
    } else {
        if (actim > s) {
            --actim;
            ShowFrame(actim);
        } else {
            nachrechts = true;
        }
    }
    Label7->setText(QString::number(actim + 1));
}

void TMovieForm::Timer3Timer() {
    const int s = UpDown1->Position() - 1, e = UpDown2->Position() - 1;
    // Once: plays forward from wherever actim is and stops at e. It then shows s and checks Off.
    // Off's handler calls PlayWith(nullptr), so all timers end stopped.
    if (actim < e) {
        ++actim;
        ShowActim();
    } else {
        Timer3->stop();
        actim = s;
        ShowActim();
        RadioButton13->setChecked(true);
    }
}

// The frame number is read from Label7, which is 1-based. With actim 4 the proposal is SaveFolder
// + "FrameNo5.jpg".
QString TMovieForm::PictureProposal() const { return SaveFolder + ProposedPictureName(Label7->text().toInt()); }

void TMovieForm::Button3Click() {
    // moviePath_ is handed to the dialog as the file a save may not replace. The lambda adds
    // ".jpg" to a name typed without an extension.
    const QString path = AskOutputFileName(this, "Save picture", PictureProposal(), "JPEG (*.jpg)", {moviePath_},
                                           [](const QString& a) { return WithDefaultSuffix(a, "jpg"); });
    // An empty path means the dialog was cancelled, so nothing is written.
    if (path.isEmpty()) return;
    QString error;
    // The frame on show when the dialog is confirmed.
    if (!SaveMoviePicture(composite_, actim, scheme_, path, &error)) ShowError(error);
}

void TMovieForm::Button1Click() {
    const QString path = AskOutputFileName(this, "Save movie", SaveFolder + kProposedClipName, "AVI (*.avi)",
                                           {moviePath_}, [](const QString& a) { return WithDefaultSuffix(a, "avi"); });
    if (path.isEmpty()) return;
    // Start and Stop are passed 1-based, as SaveMovieClip expects. The bar counts the frames in
    // the range: Start 3 to Stop 7 gives 5. The max with 1 keeps the bar's range from being empty.
    const int start = UpDown1->Position(), stop = UpDown2->Position();
    ProgressBar1->setRange(0, std::max(stop - start + 1, 1));
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(true);
    // repaint is used instead of update because the save runs on this thread without returning to
    // the event loop. Only an immediate paint shows the bar.
    ProgressBar1->repaint();
    QString error;
    // Runs to its end before the next tick; only the progress bar repaints meanwhile.
    const bool ok = SaveMovieClip(composite_, scheme_, start, stop, UpDown600->Position(), path,
                                  [this](int done, int) {
                                      ProgressBar1->setValue(done);
                                      ProgressBar1->repaint();
                                  },
                                  &error);
    ProgressBar1->setVisible(false);
    if (!ok) ShowError(error);
}

void TMovieForm::Button2Click() { close(); }
