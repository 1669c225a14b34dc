/*
 * Builds the modal comparison dialog, turns its controls into comparison settings and shows the
 * results of the comparison functions. A reference range is averaged into reference_ and shown in
 * Image1. A later range gives the grey difference plane D_, shown grey in the hidden Image4 and
 * recoloured through the chosen palette in Image2. OpenCompForm fills in the frame maxima, the
 * nuclei, the blank pictures and the planes before the dialog is shown. While "Interactive" is
 * off, no handler computes anything. The two save buttons write Image2 as JPEG or D_ as a POV-Ray
 * scene.
 */
#include "compare/compform.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>

#include "analysis/childwin.h"
#include "compare/povscene.h"
#include "detection/nuclei.h"
#include "platform/hooks.h"
#include "formats/jpeg.h"

namespace {
QGroupBox* MakeGroup(QWidget* parent, const QString& caption, QRect g) {
    auto* b = new QGroupBox(caption, parent);
    b->setGeometry(g);
    return b;
}

// Only the spin boxes whose mode or option is off at start are created disabled; the click
// handlers enable them later.
TUpDown* MakeUpDown(QWidget* parent, int min, int max, int pos, QRect g, bool enabled = true) {
    auto* u = new TUpDown(parent, min, max, pos);
    u->setGeometry(g);
    u->setEnabled(enabled);
    return u;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// A side's "Signal over Background" group at x: fixed absolute (on), fixed over the average and
// percent over the average, each with its spin box.
QGroupBox* MakeSignalGroup(QWidget* parent, int x, QRadioButton*& absolute, TUpDown*& absoluteValue,
                           QRadioButton*& overAverage, TUpDown*& overAverageValue, QRadioButton*& percent,
                           TUpDown*& percentValue) {
    // Each group starts with "Fixed absolute" checked, so only its spin box starts enabled. This
    // matches what RadioButton12Click and RadioButton1Click would set for that choice.
    QGroupBox* box = MakeGroup(parent, "Signal over Background", QRect(x, 532, 300, 130));
    absolute = new QRadioButton("Fixed absolute:", box);
    absolute->setGeometry(10, 26, 180, 22);
    absolute->setChecked(true);
    absoluteValue = MakeUpDown(box, 1, 254, 5, QRect(200, 24, 80, 24));
    overAverage = new QRadioButton("Fixed over Average:", box);
    overAverage->setGeometry(10, 58, 180, 22);
    overAverageValue = MakeUpDown(box, -255, 255, 0, QRect(200, 56, 80, 24), false);
    percent = new QRadioButton("Percent over Average:", box);
    percent->setGeometry(10, 90, 180, 22);
    percentValue = MakeUpDown(box, -100, 100, 0, QRect(200, 88, 80, 24), false);
    return box;
}

// The image keeps its fixed size instead of being stretched, so scroll bars appear when the
// picture is larger than the 516 x 516 box. The scroll area becomes the image's parent.
QScrollArea* MakePictureBox(QWidget* parent, TImage* image, QRect g) {
    auto* box = new QScrollArea(parent);
    box->setGeometry(g);
    box->setWidget(image);
    box->setWidgetResizable(false);
    return box;
}

// Shows a wait cursor while a recomputation runs.
struct WaitCursor {
    // The override cursor is restored when the guard leaves scope, on every return path.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

// Widgets are built before they are connected, so the setChecked calls in BuildLayout fire no
// handler.
TCompForm::TCompForm(QWidget* parent) : QDialog(parent) {
    BuildLayout();
    ConnectHandlers();
    // Creating the window builds the palette and the colour scale.
    const Palette p = BuildPalette();
    PublishPalette(p);
    ColourScalePicture(p, reinterpret_cast<uint32_t*>(Image3->Picture().bits()));
    Image3->Changed();
}

void TCompForm::BuildLayout() {
    setModal(true);
    resize(1320, 800);

    // Image1 and Image2 get no parent here; MakePictureBox hands them to their scroll areas.
    // Image4 only holds the grey difference for saving and stays hidden.
    Image1 = new TImage(nullptr, 512, 512);
    ScrollBox1 = MakePictureBox(this, Image1, QRect(8, 8, 516, 516));
    Image2 = new TImage(nullptr, 512, 512);
    ScrollBox2 = MakePictureBox(this, Image2, QRect(532, 8, 516, 516));
    Image4 = new TImage(this, 512, 512);
    Image4->hide();

    Panel4 = new QFrame(this);
    Panel4->setGeometry(1056, 8, 50, 272);
    Image3 = new TImage(Panel4, kScaleWidth, kScaleHeight);
    Image3->move(kScaleLeft, 8);
    // A tick for value v sits at y = 8 + 255 - v, on the scale row of that value. For example, v =
    // 0 gives y 263 at the bottom, v = 128 gives y 135, and v = 255 gives y 8 at the top.
    for (const ScaleTick& t : ColourScaleTicks()) {
        auto* tick = new QFrame(Panel4);
        tick->setObjectName(QStringLiteral("Tick%1").arg(t.v));
        tick->setGeometry(t.left, 8 + 255 - t.v, t.length, 1);
        tick->setStyleSheet("background-color: black;");
    }
    // The scale shows only while "Psychedelic" is chosen (RadioButton11Click).
    Panel4->setVisible(false);

    // Reference side.
    GroupBox1 = MakeGroup(this, "Reference Frame(s)", QRect(8, 532, 200, 130));
    MakeLabel(GroupBox1, "First Frame:", 10, 28);
    // The range is 1..1 until OpenCompForm raises the maximum to the frame count. Each EditN names
    // the same widget as its UpDownN, and ConnectHandlers connects only the Edit names, so each
    // box is connected once.
    UpDown5 = MakeUpDown(GroupBox1, 1, 1, 1, QRect(100, 24, 80, 24));
    Edit5 = UpDown5;
    MakeLabel(GroupBox1, "Last Frame:", 10, 60);
    UpDown6 = MakeUpDown(GroupBox1, 1, 1, 1, QRect(100, 56, 80, 24));
    Edit6 = UpDown6;
    CheckBox4 = new QCheckBox("Expand", GroupBox1);
    CheckBox4->move(10, 92);

    GroupBox2 = MakeSignalGroup(this, 216, RadioButton14, UpDown11, RadioButton12, UpDown9, RadioButton13, UpDown10);
    Edit11 = UpDown11;
    Edit9 = UpDown9;
    Edit10 = UpDown10;

    // Difference side.
    GroupBox3 = MakeGroup(this, "Difference to reference", QRect(532, 532, 200, 190));
    MakeLabel(GroupBox3, "First Frame:", 10, 28);
    UpDown1 = MakeUpDown(GroupBox3, 1, 1, 1, QRect(100, 24, 80, 24));
    Edit1 = UpDown1;
    MakeLabel(GroupBox3, "Last Frame:", 10, 60);
    UpDown2 = MakeUpDown(GroupBox3, 1, 1, 1, QRect(100, 56, 80, 24));
    Edit2 = UpDown2;
    CheckBox1 = new QCheckBox("Expand", GroupBox3);
    CheckBox1->move(10, 92);
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox("Nuclei", GroupBox3);
    CheckBox2->move(10, 124);
    // The nuclei level stays disabled until "Nuclei" is checked (CheckBox2Click).
    UpDown7 = MakeUpDown(GroupBox3, 0, 255, 9, QRect(100, 122, 80, 24), false);
    Edit7 = UpDown7;

    GroupBox4 = MakeSignalGroup(this, 740, RadioButton7, UpDown8, RadioButton1, UpDown3, RadioButton2, UpDown4);
    Edit8 = UpDown8;
    Edit3 = UpDown3;
    Edit4 = UpDown4;

    // Colour, switch and buttons.
    GroupBox5 = MakeGroup(this, "Color", QRect(1120, 8, 190, 290));
    // The names and the button slots pair by index. Entry 0, "Psychedelic", goes into
    // RadioButton11. White is checked, which is also Colour()'s fallback.
    const char* names[] = {"Psychedelic", "White", "Red", "Green", "Blue", "Yellow", "Magenta", "Cyan"};
    QRadioButton** buttons[] = {&RadioButton11, &RadioButton3, &RadioButton4, &RadioButton6,
                                &RadioButton5,  &RadioButton10, &RadioButton9, &RadioButton8};
    for (int i = 0; i < 8; ++i) {
        *buttons[i] = new QRadioButton(names[i], GroupBox5);
        (*buttons[i])->setGeometry(14, 26 + 32 * i, 160, 22);
    }
    RadioButton3->setChecked(true);

    GroupBox6 = MakeGroup(this, "Interactive", QRect(1120, 310, 190, 60));
    CheckBox3 = new QCheckBox("On / Off", GroupBox6);
    CheckBox3->move(14, 28);

    Button1 = new QPushButton("Save Picture", this);
    Button1->setGeometry(1120, 390, 190, 30);
    Button4 = new QPushButton("PovRay", this);
    Button4->setGeometry(1120, 430, 190, 30);
    Button2 = new QPushButton("Quit", this);
    Button2->setGeometry(1120, 470, 190, 30);
    Button3 = new QPushButton("Exit", this);
    Button3->setGeometry(1120, 510, 190, 30);
}

// A radio toggle fires twice per change, once for the button turned off and once for the button
// turned on. Filtering on `on` runs each mode handler once per selection.
void TCompForm::ConnectHandlers() {
    // Every edit's change event fires when its text changes, from its spin box or from code.
    for (TUpDown* e : {Edit5, Edit6, Edit7, Edit9, Edit10, Edit11})
        connect(e, &QSpinBox::valueChanged, this, [this] { Edit5Change(); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { Edit5Change(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
    for (QRadioButton* b : {RadioButton12, RadioButton13, RadioButton14})
        connect(b, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton12Click(); });
    for (TUpDown* e : {Edit1, Edit2, Edit3, Edit4, Edit8})
        connect(e, &QSpinBox::valueChanged, this, [this] { Edit1Change(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { Edit1Change(); });
    for (QRadioButton* b : {RadioButton1, RadioButton2, RadioButton7})
        connect(b, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton1Click(); });
    for (QRadioButton* b : {RadioButton11, RadioButton3, RadioButton4, RadioButton6, RadioButton5, RadioButton10,
                            RadioButton9, RadioButton8})
        connect(b, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton11Click(); });
    connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

// The size is computed in size_t, so W * H cannot overflow int. reference_ stays empty until
// AverageRefIms runs.
void TCompForm::SetBlankPictures(int W, int H) {
    W_ = W;
    H_ = H;
    QImage blank(W, H, QImage::Format_RGB32);
    blank.fill(Qt::white);
    for (TImage* image : {Image1, Image2, Image4}) {
        image->setFixedSize(W, H);
        image->SetPicture(blank);
    }
    D_.assign(static_cast<size_t>(W) * H, 255);  // the grey value of the blank picture
}

// Each side's mode comes from whichever radio button is checked. "Fixed absolute" is the fallback,
// and it is checked at start.
CompareSettings TCompForm::Settings() const {
    CompareSettings s;
    s.refFirst = UpDown5->Position();
    s.refLast = UpDown6->Position();
    if (RadioButton12->isChecked())
        s.refTest = {SignalMode::FixedOverAverage, UpDown9->Position()};
    else if (RadioButton13->isChecked())
        s.refTest = {SignalMode::PercentOverAverage, UpDown10->Position()};
    else
        s.refTest = {SignalMode::FixedAbsolute, UpDown11->Position()};
    s.refExpand = CheckBox4->isChecked();
    s.difFirst = UpDown1->Position();
    s.difLast = UpDown2->Position();
    if (RadioButton1->isChecked())
        s.difTest = {SignalMode::FixedOverAverage, UpDown3->Position()};
    else if (RadioButton2->isChecked())
        s.difTest = {SignalMode::PercentOverAverage, UpDown4->Position()};
    else
        s.difTest = {SignalMode::FixedAbsolute, UpDown8->Position()};
    s.difExpand = CheckBox1->isChecked();
    s.nuclei = CheckBox2->isChecked();
    s.nucleiLevel = UpDown7->Position();
    return s;
}

CompColour TCompForm::Colour() const {
    // White is not tested; it is what remains when no other colour is checked.
    if (RadioButton11->isChecked()) return CompColour::Psychedelic;
    if (RadioButton4->isChecked()) return CompColour::Red;
    if (RadioButton6->isChecked()) return CompColour::Green;
    if (RadioButton5->isChecked()) return CompColour::Blue;
    if (RadioButton10->isChecked()) return CompColour::Yellow;
    if (RadioButton9->isChecked()) return CompColour::Magenta;
    if (RadioButton8->isChecked()) return CompColour::Cyan;
    return CompColour::White;
}

CompareInput TCompForm::Input() const { return {OnlyG, OnlyB, na}; }

// The picture is replaced when its size or format differs, so PaintChannels can write exactly W_ x
// H_ 32-bit pixels into its bits.
void TCompForm::ShowPlane(const std::vector<uint8_t>& plane, TImage* image) const {
    QImage& picture = image->Picture();
    if (picture.width() != W_ || picture.height() != H_ || picture.format() != QImage::Format_RGB32)
        picture = QImage(W_, H_, QImage::Format_RGB32);
    PaintChannels(plane.data(), W_, H_, true, true, true, reinterpret_cast<uint32_t*>(picture.bits()));
    image->Changed();
}

void TCompForm::AverageRefIms() {
    // Nothing is computed while "Interactive" is off or before any frames are loaded.
    if (!CheckBox3->isChecked() || OnlyG.Pixels() == 0) return;
    WaitCursor wait;
    bool full = false;
    ::AverageRefIms(Input(), Settings(), RefAverage, NucMask, reference_, &full);
    // When the computation reports `full`, the caption changes to kAlreadyExpandedCaption.
    if (full) setWindowTitle(kAlreadyExpandedCaption);
    ShowPlane(reference_, Image1);
}

void TCompForm::AverageDifIms() {
    if (!CheckBox3->isChecked() || OnlyG.Pixels() == 0) return;
    WaitCursor wait;
    bool full = false;
    ::AverageDifIms(Input(), Settings(), RefAverage, NucMask, D_, &full);
    if (full) setWindowTitle(kAlreadyExpandedCaption);
    // The same plane goes to Image2, where CheckColor recolours it, and to Image4, which keeps it
    // grey.
    ShowPlane(D_, Image2);
    ShowPlane(D_, Image4);
}

void TCompForm::CheckColor() {
    if (!CheckBox3->isChecked() || OnlyG.Pixels() == 0) return;
    QImage& picture = Image2->Picture();
    ::CheckColor(D_.data(), W_, H_, Colour(), PublishedPalette(), reinterpret_cast<uint32_t*>(picture.bits()));
    Image2->Changed();
}

// A reversed range does nothing; for example, first 5 and last 3 recomputes nothing. The reference
// step runs first because the difference step receives the same RefAverage and NucMask.
void TCompForm::Edit5Change() {
    if (UpDown6->Position() < UpDown5->Position()) return;
    AverageRefIms();
    AverageDifIms();
    CheckColor();
}

void TCompForm::Edit1Change() {
    if (UpDown2->Position() < UpDown1->Position()) return;
    AverageDifIms();
    CheckColor();
}

// The nuclei option triggers a full recomputation, reference included, like the level box Edit7,
// which is connected to Edit5Change.
void TCompForm::CheckBox2Click() {
    UpDown7->setEnabled(CheckBox2->isChecked());
    Edit5Change();
}

// Only the spin box of the chosen mode is enabled, and the reference side is recomputed.
void TCompForm::RadioButton12Click() {
    UpDown9->setEnabled(RadioButton12->isChecked());
    UpDown10->setEnabled(RadioButton13->isChecked());
    UpDown11->setEnabled(RadioButton14->isChecked());
    Edit5Change();
}

void TCompForm::RadioButton1Click() {
    UpDown3->setEnabled(RadioButton1->isChecked());
    UpDown4->setEnabled(RadioButton2->isChecked());
    UpDown8->setEnabled(RadioButton7->isChecked());
    Edit1Change();
}

// Changing the colour only recolours Image2 from D_; nothing is averaged again.
void TCompForm::RadioButton11Click() {
    Panel4->setVisible(RadioButton11->isChecked());
    CheckColor();
}

// Turning "Interactive" on recomputes everything. Turning it off reaches the same calls, but they
// return at once.
void TCompForm::CheckBox3Click() {
    AverageRefIms();
    AverageDifIms();
    CheckColor();
}

QString TCompForm::ProposedPath(const QString& extension) const {
    // The name is built from the spin box texts as shown, so it follows the current ranges.
    return SaveFolder + ProposedName(Edit5->text(), Edit6->text(), Edit1->text(), Edit2->text(), extension);
}

QString TCompForm::AskName(const QString& caption, const QString& extension, const QString& filter) {
    // moviePath is passed as the name the dialog refuses. A name without a suffix gets the
    // extension: "result" becomes "result.jpg", while "a.png" stays as it is.
    return AskOutputFileName(this, caption, ProposedPath(extension), filter, {moviePath}, [&](const QString& name) {
        return QFileInfo(name).suffix().isEmpty() ? name + extension : name;
    });
}

void TCompForm::Button1Click() {
    // An empty name means Cancel, and nothing is written.
    const QString name = AskName("Save Picture", ".jpg", "JPEG picture (*.jpg)");
    if (name.isEmpty()) return;
    QString error;
    if (!WriteJpeg(Image2->Picture(), name, &error)) ShowError(error);
}

void TCompForm::Button4Click() {
    const QString name = AskName("PovRay", ".pov", "POV-Ray scene (*.pov)");
    if (name.isEmpty()) return;
    QString error;
    // The scene is built from the grey plane D_, not from the coloured picture, and uses the
    // published palette for its colours.
    if (!WritePovScene(name, D_.data(), W_, H_, PublishedPalette(), &error)) ShowError(error);
}

void TCompForm::Button3Click() {
    // Exit saves first and then closes, whether the save was cancelled, failed or succeeded.
    Button1Click();
    close();
}

void TCompForm::Button2Click() { close(); }

std::unique_ptr<TCompForm> OpenCompForm(TMDIChild& child) {
    // The form is heap-allocated, so na can point into its own FrameNuclei even after the
    // unique_ptr is returned.
    auto form = std::make_unique<TCompForm>(&child);
    form->setWindowTitle(child.windowTitle());
    form->moviePath = child.windowTitle();
    // The window's own frames (the shared frame count describes the movie loaded last).
    const int frames = static_cast<int>(child.GreBil.size());
    for (TUpDown* u : {form->UpDown1, form->UpDown2, form->UpDown5, form->UpDown6}) u->setMaximum(frames);
    // The nuclei of the frame on show, with the window's own settings.
    const int shown = std::clamp(child.TrackBar1->value(), 1, frames) - 1;
    NucleiResult nuclei;
    NucleiWorkspace workspace;
    DetectNuclei(child.BluBil[size_t(shown)], child.Thresholds(), nuclei, workspace);
    form->FrameNuclei = std::move(nuclei.NucList);
    form->na = &form->FrameNuclei;
    form->SaveFolder = child.ResultFolder;
    const ChannelPicture& first = child.GreBil.front();
    // The pictures are blanked before the planes are filled. "Interactive" is still off, so
    // nothing is computed yet.
    form->SetBlankPictures(first.Width(), first.Height());
    form->OnlyG = {first.Width(), first.Height(), {}};
    form->OnlyB = {first.Width(), first.Height(), {}};
    // The green and blue planes are pushed pairwise by index, keeping frame order in both series.
    for (size_t i = 0; i < child.GreBil.size(); ++i) {
        form->OnlyG.frames.push_back(child.GreBil[i].Plane());
        form->OnlyB.frames.push_back(child.BluBil[i].Plane());
    }
    return form;
}
