/*
 * Builds and wires the analysis window of one movie. The window is a fixed-size canvas in a scroll
 * area, holding two 512×512 displays, two channel groups made by one helper, the Control group
 * (playback, nuclei bars, evaluation, cell grid) and a result panel that stays hidden until an
 * evaluation. The constructor builds every widget before connecting any handler, because the
 * connections need the widget pointers. FormDeactivate copies the shared values into the hidden
 * labels and string lists, and FormActivate reads them back, so each window gets its own values
 * again when it is activated. After a movie loads, SetupFrameControls sizes the frame controls and
 * tick marks to its frame count.
 */
#include "analysis/childwin.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "analysis/display.h"
#include "analysis/statestore.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"

namespace {
// Each new window takes the next number, so handles start at 1000 and rise by one for each window
// created.
int nextHandle = 1000;

// Without a width, the label is only moved and sized to its text. With a width, adjustSize may
// change the width, so setFixedWidth puts it back to w while the height still follows the text.
// For example, MakeLabel(g, "0", 288, 40, 30) gives a label 30 pixels wide.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w = -1) {
    auto* l = new QLabel(text, parent);
    if (w < 0)
        l->move(x, y);
    else
        l->setGeometry(x, y, w, 16);
    l->adjustSize();
    if (w > 0) l->setFixedWidth(w);
    return l;
}

QScrollBar* MakeBar(QWidget* parent, Qt::Orientation o, int min, int max, int pos, QRect g) {
    auto* b = new QScrollBar(o, parent);
    // The range is set before the value. A new QScrollBar has the range 0..99, so setting 255
    // first would clamp it to 99.
    b->setRange(min, max);
    b->setValue(pos);
    b->setSingleStep(1);
    b->setPageStep(10);
    b->setGeometry(g);
    return b;
}

// A spin box whose number box takes typed numbers as well as its arrows.
TUpDown* MakeUpDown(QWidget* parent, int min, int max, int pos, QRect g, bool enabled) {
    auto* u = new TUpDown(parent, min, max, pos);
    u->setGeometry(g);
    u->setEnabled(enabled);
    return u;
}

// The object name is what ResultGroups matches against, so result groups must keep their
// "GroupBoxN" names.
QGroupBox* MakeGroup(QWidget* parent, const QString& name, const QString& caption, QRect g) {
    auto* b = new QGroupBox(caption, parent);
    b->setObjectName(name);
    b->setGeometry(g);
    return b;
}

// The controls of one channel group: black and full bars, curve choices, and the curve picture.
struct ChannelControls {
    QGroupBox* group;
    QScrollBar *black, *full;
    QLabel *blackLabel, *fullLabel;
    QCheckBox* pow;
    TUpDown* powBox;
    QCheckBox* atan;
    TUpDown *slopeBox, *shiftBox;
    QCheckBox *exp, *inv, *rev;
    QFrame* frame;
    // A 169×85 picture at (4,4) inside the 177×93 frame leaves a 4-pixel border of the same
    // background on every side.
    TImage* curve;
};

// The group is placed at y = 538, just below the displays, which end at 16 + 516 = 532. Both
// channels are built here and differ only in x and in the caption of the exp box.
ChannelControls MakeChannelGroup(QWidget* parent, const QString& name, const QString& caption, int x,
                                 const QString& expCaption) {
    ChannelControls k;
    k.group = MakeGroup(parent, name, caption, QRect(x, 538, 514, 140));
    MakeLabel(k.group, "Contrast/brightness", 10, 18);
    MakeLabel(k.group, "Black at:", 10, 40);
    // Black runs 0..254 and starts at 0, while full runs 1..255 and starts at 255. The two ranges
    // are offset by one.
    k.black = MakeBar(k.group, Qt::Horizontal, 0, 254, 0, QRect(70, 40, 210, 17));
    k.blackLabel = MakeLabel(k.group, "0", 288, 40, 30);
    MakeLabel(k.group, "Full at:", 10, 62);
    k.full = MakeBar(k.group, Qt::Horizontal, 1, 255, 255, QRect(70, 62, 210, 17));
    k.fullLabel = MakeLabel(k.group, "255", 288, 62, 30);
    k.pow = new QCheckBox(k.group);
    k.pow->move(10, 86);
    MakeLabel(k.group, "Pow.", 28, 88);
    // The curve parameter boxes start disabled; ticking their curve's check box in ConnectHandlers
    // enables them.
    k.powBox = MakeUpDown(k.group, 2, 6, 2, QRect(60, 84, 44, 22), false);
    k.atan = new QCheckBox(k.group);
    k.atan->move(114, 86);
    MakeLabel(k.group, "Atan", 132, 88);
    k.slopeBox = MakeUpDown(k.group, 1, 25, 25, QRect(164, 84, 48, 22), false);
    k.shiftBox = MakeUpDown(k.group, -128, 128, 0, QRect(216, 84, 60, 22), false);
    k.exp = new QCheckBox(expCaption, k.group);
    k.exp->move(10, 112);
    // The exp box is the only curve option ticked by default.
    k.exp->setChecked(true);
    k.inv = new QCheckBox("Inv.", k.group);
    k.inv->move(80, 112);
    k.rev = new QCheckBox("Rev.", k.group);
    k.rev->move(150, 112);
    k.frame = new QFrame(k.group);
    k.frame->setGeometry(328, 20, 177, 93);
    k.frame->setAutoFillBackground(true);
    QPalette fp = k.frame->palette();
    fp.setColor(QPalette::Window, QColor(kCurveBackground));
    k.frame->setPalette(fp);
    k.curve = new TImage(k.frame, 169, 85);
    k.curve->move(4, 4);
    k.curve->Picture().fill(QColor(kCurveBackground));
    return k;
}
}  // namespace

// The window has no parent widget. Because of WA_DeleteOnClose, an accepted close deletes it.
// Handlers are connected only after BuildLayout has created every control they refer to.
TMDIChild::TMDIChild(TMainForm*) : QWidget(nullptr), handle_(nextHandle++) {
    setAttribute(Qt::WA_DeleteOnClose);
    BuildLayout();
    ConnectHandlers();
    ConnectResultHandlers();
}

TMDIChild::~TMDIChild() = default;

// The canvas has a fixed size of 1667×983 so that all controls keep their absolute positions; when
// the window is smaller, the scroll area adds scroll bars.
void TMDIChild::BuildLayout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("ScrollBox1");
    outer->addWidget(scroll);
    auto* c = new QWidget;
    c->setFixedSize(1667, 983);
    scroll->setWidget(c);
    QPalette pal = c->palette();
    pal.setColor(QPalette::Window, QColor(171, 171, 171));  // application workspace
    c->setAutoFillBackground(true);
    c->setPalette(pal);

    // The parts in the order they are made, which is also the order of the tab key.
    BuildDisplays(c);
    BuildChannelGroups(c);
    // GroupBox2 must exist before the four builders that follow, because they use it as their
    // parent.
    GroupBox2 = MakeGroup(c, "GroupBox2", "Control", QRect(1097, 16, 514, 662));
    BuildMovieControl();
    BuildNucleiSelection();
    BuildEvaluationGroup();
    BuildOverviewGroup();
    BuildResultPanel(c);
    // This has to come last: it finds the result groups by name among the children, so every group
    // must already exist.
    HideResultsUntilEvaluated();
}

void TMDIChild::BuildDisplays(QWidget* c) {
    // Each display frame is 516 wide: a 512 picture moved to (2,2) plus a 2-pixel border on each
    // side.
    ScrollBox2 = new QFrame(c);
    ScrollBox2->setObjectName("ScrollBox2");
    ScrollBox2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ScrollBox2->setGeometry(22, 16, 516, 516);
    Image1 = new TImage(ScrollBox2, 512, 512);
    Image1->move(2, 2);
    // These two hidden labels are the text stores that SaveTheShit and LoadTheShit use for
    // GraphMax and CurFrame.
    Label29 = new QLabel("123456", ScrollBox2);
    Label29->hide();
    Label48 = new QLabel("123456", ScrollBox2);
    Label48->hide();
    ScrollBox3 = new QFrame(c);
    ScrollBox3->setObjectName("ScrollBox3");
    ScrollBox3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ScrollBox3->setGeometry(559, 16, 516, 516);
    Image2 = new TImage(ScrollBox3, 512, 512);
    Image2->move(2, 2);
}

// The green group goes at x = 22 and the blue one at x = 561. The helper's pointers are copied
// into the named members that the handlers use.
void TMDIChild::BuildChannelGroups(QWidget* c) {
    const ChannelControls green = MakeChannelGroup(c, "GroupBox1", "Green channel", 22, "Exp.");
    GroupBox1 = green.group;
    ScrollBar1 = green.black;
    ScrollBar2 = green.full;
    Label26 = green.blackLabel;
    Label28 = green.fullLabel;
    CheckBox2 = green.pow;
    UpDown3 = green.powBox;
    CheckBox5 = green.atan;
    UpDown4 = green.slopeBox;
    UpDown5 = green.shiftBox;
    CheckBox3 = green.exp;
    CheckBox6 = green.inv;
    checkbox4 = green.rev;
    Panel11 = green.frame;
    Image9 = green.curve;
    const ChannelControls blue = MakeChannelGroup(c, "GroupBox4", "Blue channel", 561, "Exp:");
    GroupBox4 = blue.group;
    ScrollBar3 = blue.black;
    ScrollBar4 = blue.full;
    Label3 = blue.blackLabel;
    Label8 = blue.fullLabel;
    CheckBox9 = blue.pow;
    UpDown6 = blue.powBox;
    CheckBox10 = blue.atan;
    UpDown7 = blue.slopeBox;
    UpDown8 = blue.shiftBox;
    CheckBox1 = blue.exp;
    CheckBox7 = blue.inv;
    CheckBox8 = blue.rev;
    Image3 = blue.curve;
    checkbox4->setObjectName("checkbox4");
    // Each EditN is the same widget as UpDownN, so both names reach one box.
    Edit3 = UpDown3;
    Edit4 = UpDown4;
    Edit5 = UpDown5;
    Edit6 = UpDown6;
    Edit7 = UpDown7;
    Edit8 = UpDown8;
}

void TMDIChild::BuildMovieControl() {
    // Movie Control: tick marks run from x = 25 to 450 and end at y = 47, the top of TrackBar1.
    GroupBox8 = MakeGroup(GroupBox2, "GroupBox8", "Movie Control", QRect(8, 16, 498, 180));
    Label5 = MakeLabel(GroupBox8, "Start", 14, 14);
    SpeedButton5 = new QPushButton(GroupBox8);
    // The two 23×9 buttons sit just above the track bar, which starts at y = 47.
    SpeedButton5->setGeometry(13, 29, 23, 9);
    Label6 = MakeLabel(GroupBox8, "Stop", 443, 14);
    SpeedButton6 = new QPushButton(GroupBox8);
    SpeedButton6->setGeometry(442, 29, 23, 9);
    Label4 = MakeLabel(GroupBox8, "Frames", 215, 14);
    TrackBar1 = new TTrackBar(GroupBox8);
    TrackBar1->setGeometry(13, 47, 450, 28);
    // The range 1..100 holds only until SetupFrameControls sets it to the movie's frame count.
    TrackBar1->setRange(1, 100);
    TrackBar1->setValue(1);
    TrackBar1->SetSelStart(1);
    TrackBar1->SetSelEnd(100);
    Label9 = MakeLabel(GroupBox8, "Frame:", 14, 84);
    Label10 = MakeLabel(GroupBox8, "1", 60, 84, 50);
    MakeLabel(GroupBox8, "Start:", 120, 84);
    UpDown1 = MakeUpDown(GroupBox8, 1, 100, 1, QRect(158, 80, 70, 24), true);
    MakeLabel(GroupBox8, "Stop:", 240, 84);
    // Stop starts at 2, one above the start box, and its minimum is 2.
    UpDown2 = MakeUpDown(GroupBox8, 2, 100, 2, QRect(276, 80, 70, 24), true);
    Edit1 = UpDown1;
    Edit2 = UpDown2;
    Button1 = new QPushButton("Show movie", GroupBox8);
    Button1->setGeometry(360, 80, 110, 24);
    GroupBox3 = MakeGroup(GroupBox8, "GroupBox3", "Automate", QRect(14, 108, 470, 64));
    RadioButton1 = new QRadioButton("Off", GroupBox3);
    RadioButton1->move(10, 24);
    RadioButton1->setChecked(true);
    RadioButton4 = new QRadioButton("Once", GroupBox3);
    RadioButton4->move(70, 24);
    RadioButton2 = new QRadioButton("Circle", GroupBox3);
    RadioButton2->move(140, 24);
    RadioButton3 = new QRadioButton("ZigZag", GroupBox3);
    RadioButton3->move(215, 24);
    // The frames-per-second box runs 1..24 and starts at 15, next to the "/sec" caption.
    UpDown600 = MakeUpDown(GroupBox3, 1, 24, 15, QRect(310, 22, 56, 24), true);
    Edit600 = UpDown600;
    Label1 = MakeLabel(GroupBox3, "/sec", 372, 26);
    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    Timer3 = new QTimer(this);
    // Each timer gets a 1000 ms interval here; none of them is started.
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->setInterval(1000);
}

void TMDIChild::BuildNucleiSelection() {
    // Nuclei Selection: five vertical bars with value labels and captions.
    GroupBox7 = MakeGroup(GroupBox2, "GroupBox7", "Nuclei Selection", QRect(8, 200, 498, 222));
    MakeLabel(GroupBox7, "Intensity", 14, 20);
    MakeLabel(GroupBox7, "Size", 214, 20);
    MakeLabel(GroupBox7, "Numbers", 350, 20);
    // The lambda writes each value label through a reference to its member pointer. Each bar is
    // 130 high at y = 40, with its value label at y = 174 and its caption at y = 192. On a
    // vertical QScrollBar the minimum is at the top.
    auto nucBar = [&](int x, int max, int pos, QLabel*& value, const QString& caption) {
        auto* b = MakeBar(GroupBox7, Qt::Vertical, 0, max, pos, QRect(x, 40, 17, 130));
        value = MakeLabel(GroupBox7, QString::number(pos), x - 6, 174, 36);
        MakeLabel(GroupBox7, caption, x - 2, 192);
        return b;
    };
    // The bars start at the default NucleiThresholds, so at start their positions match those
    // defaults.
    const NucleiThresholds start;
    ScrollBar5 = nucBar(20, 255, start.lowCutOff, Label19, "CO");
    ScrollBar6 = nucBar(64, 255, start.nucleusLevel, Label22, "Sat");
    ScrollBar9 = nucBar(108, 255, start.highCutOff, Label23, "CO");
    ScrollBar7 = nucBar(214, 255, start.minSize, Label20, "Min");
    // Only the maximum-size bar runs to 1024; the other four end at 255.
    ScrollBar8 = nucBar(258, 1024, start.maxSize, Label21, "Max");
    CheckBox12 = new QCheckBox("On", GroupBox7);
    CheckBox12->move(150, 42);
    MakeLabel(GroupBox7, "Blue:", 350, 44);
    Label43 = MakeLabel(GroupBox7, "0", 410, 44, 60);
    MakeLabel(GroupBox7, "Red:", 350, 66);
    Label44 = MakeLabel(GroupBox7, "0", 410, 66, 60);
    MakeLabel(GroupBox7, "Yellow:", 350, 88);
    Label45 = MakeLabel(GroupBox7, "0", 410, 88, 60);
    MakeLabel(GroupBox7, "Total:", 350, 110);
    Label46 = MakeLabel(GroupBox7, "0", 410, 110, 60);
}

void TMDIChild::BuildEvaluationGroup() {
    GroupBox9 = MakeGroup(GroupBox2, "GroupBox9", "Evaluation", QRect(8, 426, 498, 58));
    Button2 = new QPushButton("Evaluation", GroupBox9);
    Button2->setGeometry(10, 20, 100, 28);
    // Both buttons start disabled.
    Button2->setEnabled(false);
    Button5 = new QPushButton("Compare Series", GroupBox9);
    Button5->setGeometry(118, 20, 124, 28);
    Button5->setEnabled(false);
    Gauge1 = new QProgressBar(GroupBox9);
    Gauge1->setGeometry(252, 24, 236, 20);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
}

void TMDIChild::BuildOverviewGroup() {
    GroupBox10 = MakeGroup(GroupBox2, "GroupBox10", "Overview", QRect(8, 488, 498, 168));
    GroupBox16 = MakeGroup(GroupBox10, "GroupBox16", "Data for single cells", QRect(6, 16, 486, 148));
    StringGrid1 = new QTableWidget(GroupBox16);
    StringGrid1->setGeometry(8, 14, 450, 131);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    // The grid is read-only, and its headers are hidden.
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The dynamic property Tag starts at -1.
    StringGrid1->setProperty("Tag", -1);
}

void TMDIChild::BuildResultPanel(QWidget* c) {
    // Result graphs and export buttons, shown after an evaluation.
    Panel6 = new QWidget(c);
    Panel6->setObjectName("Panel6");
    // The panel starts at y = 696, below the channel groups, which end at 538 + 140 = 678. Its
    // three graph groups are 432 wide and placed 438 apart.
    Panel6->setGeometry(19, 696, 1630, 265);
    GroupBox12 = MakeGroup(Panel6, "GroupBox12", "Green channel under Nuclei Raw data", QRect(0, 0, 432, 258));
    Image5 = new TImage(GroupBox12, 420, 232);
    Image5->move(6, 20);
    GroupBox11 = MakeGroup(Panel6, "GroupBox11", "Sigmoid", QRect(438, 0, 432, 258));
    Image4 = new TImage(GroupBox11, 420, 232);
    Image4->move(6, 20);
    GroupBox14 = MakeGroup(Panel6, "GroupBox14", "Neurite area", QRect(876, 0, 432, 258));
    Image6 = new TImage(GroupBox14, 420, 232);
    Image6->move(6, 20);
    GroupBox13 = MakeGroup(Panel6, "GroupBox13", "Filters", QRect(1314, 0, 180, 122));
    MakeLabel(GroupBox13, "Start", 10, 24);
    UpDown9 = MakeUpDown(GroupBox13, 1, 100, 1, QRect(60, 20, 90, 24), true);
    MakeLabel(GroupBox13, "Stop", 10, 56);
    UpDown10 = MakeUpDown(GroupBox13, 2, 100, 2, QRect(60, 52, 90, 24), true);
    MakeLabel(GroupBox13, "Delta", 10, 88);
    // Delta starts at 0 with the range 0..100; the filter start and stop boxes copy the ranges of
    // the movie's start and stop boxes.
    UpDown11 = MakeUpDown(GroupBox13, 0, 100, 0, QRect(60, 84, 90, 24), true);
    Edit9 = UpDown9;
    Edit10 = UpDown10;
    Edit11 = UpDown11;
    GroupBox15 = MakeGroup(Panel6, "GroupBox15", "Shape", QRect(1314, 126, 180, 80));
    RadioButton5 = new QRadioButton("Single sigmoid curve", GroupBox15);
    RadioButton5->move(8, 24);
    // The single sigmoid curve is the shape chosen at start.
    RadioButton5->setChecked(true);
    RadioButton6 = new QRadioButton("Double sigmoid curve", GroupBox15);
    RadioButton6->move(8, 50);
    Button6 = new QPushButton("Show all", Panel6);
    Button6->setGeometry(1314, 214, 180, 28);
    Panel7 = new QWidget(Panel6);
    Panel7->setObjectName("Panel7");
    Panel7->setGeometry(1500, 0, 130, 258);
    Button3 = new QPushButton("Excel", Panel7);
    Button3->setGeometry(6, 10, 120, 30);
    Button4 = new QPushButton("Folder in Excel", Panel7);
    Button4->setGeometry(6, 48, 120, 30);
    Button7 = new QPushButton("Save overview", Panel7);
    Button7->setGeometry(6, 186, 120, 30);
    Label47 = new QLabel("In summary sheet: evaluate nuclei with a delta larger than", Panel7);
    Label47->setWordWrap(true);
    Label47->setGeometry(6, 86, 120, 64);
    UpDown12 = MakeUpDown(Panel7, -255, 255, 0, QRect(6, 154, 80, 24), true);
    Edit12 = UpDown12;
}

// Every group that ResultGroups finds is hidden and disabled. Panel6 itself stays visible. Button6
// and the three buttons inside Panel7 are hidden one by one as well, so showing Panel7 alone does
// not bring them back.
void TMDIChild::HideResultsUntilEvaluated() {
    for (QWidget* g : ResultGroups()) {
        g->hide();
        g->setEnabled(false);
    }
    Panel7->hide();
    Button6->hide();
    Button3->hide();
    Button4->hide();
    Button7->hide();
}

// For each number from 10 to 16, all descendants are searched and the first one whose name matches
// case-insensitively is taken. For example, "GroupBox12" matches "groupbox12". A name with no
// match is skipped, so the list may hold fewer than seven groups. The order is always by number.
std::vector<QWidget*> TMDIChild::ResultGroups() {
    std::vector<QWidget*> groups;
    for (int i = 10; i <= 16; ++i) {
        const QString name = QStringLiteral("groupbox%1").arg(i);
        for (QWidget* w : findChildren<QWidget*>())
            if (w->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                groups.push_back(w);
                break;
            }
    }
    return groups;
}

void TMDIChild::ConnectHandlers() {
    // Each bar passes both bars of its channel, its own value label, and whether it is the black
    // bar (true) or the full bar (false).
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { BlackFullChange(ScrollBar1, ScrollBar2, Label26, true); });
    connect(ScrollBar2, &QScrollBar::valueChanged, this, [this] { BlackFullChange(ScrollBar1, ScrollBar2, Label28, false); });
    connect(ScrollBar3, &QScrollBar::valueChanged, this, [this] { BlackFullChange(ScrollBar3, ScrollBar4, Label3, true); });
    connect(ScrollBar4, &QScrollBar::valueChanged, this, [this] { BlackFullChange(ScrollBar3, ScrollBar4, Label8, false); });

    // A ticked curve enables its number boxes and unticks the other curve (whose handler runs).
    auto curvePair = [this](QCheckBox* self, std::vector<QWidget*> boxes, QCheckBox* other) {
        // The lambda copies self, boxes and other. Ticking CheckBox2 unticks CheckBox5, whose own
        // handler disables UpDown4 and UpDown5 and redraws, so PutImages can run twice for one
        // click.
        connect(self, &QCheckBox::toggled, this, [this, self, boxes, other] {
            for (QWidget* b : boxes) b->setEnabled(self->isChecked());
            if (self->isChecked()) other->setChecked(false);
            PutImages(CurFrame);
        });
    };
    curvePair(CheckBox2, {UpDown3}, CheckBox5);
    curvePair(CheckBox5, {UpDown4, UpDown5}, CheckBox2);
    curvePair(CheckBox9, {UpDown6}, CheckBox10);
    curvePair(CheckBox10, {UpDown7, UpDown8}, CheckBox9);
    // These options only change the curve, so they redraw the current frame.
    for (QCheckBox* b : {CheckBox3, CheckBox6, checkbox4, CheckBox1, CheckBox7, CheckBox8})
        connect(b, &QCheckBox::toggled, this, [this] { PutImages(CurFrame); });
    for (TUpDown* u : {UpDown3, UpDown6, UpDown4, UpDown7, UpDown5, UpDown8})
        connect(u, &TUpDown::clicked, this, [this] { PutImages(CurFrame); });

    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(UpDown1, &TUpDown::clicked, this, [this] { UpDown1Click(); });
    connect(UpDown2, &TUpDown::clicked, this, [this] { UpDown2Click(); });
    // toggled fires both for the button turned on and for the one turned off. Filtering on `on`
    // makes each choice run exactly one handler.
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton2Click(); });
    connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton3Click(); });
    connect(RadioButton4, &QRadioButton::toggled, this, [this](bool on) { if (on) RadioButton4Click(); });
    connect(UpDown600, &TUpDown::clicked, this, [this] { UpDown600Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });

    connect(CheckBox12, &QCheckBox::toggled, this, [this] { CheckBox12Click(); });
    connect(ScrollBar5, &QScrollBar::valueChanged, this, [this] { ScrollBar5Change(); });
    connect(ScrollBar6, &QScrollBar::valueChanged, this, [this] { ScrollBar6Change(); });
    connect(ScrollBar9, &QScrollBar::valueChanged, this, [this] { ScrollBar9Change(); });
    connect(ScrollBar7, &QScrollBar::valueChanged, this, [this] { ScrollBar7Change(); });
    connect(ScrollBar8, &QScrollBar::valueChanged, this, [this] { ScrollBar8Change(); });
    // The mouse button is ignored; any press counts.
    connect(Image1, &TImage::mousePressed, this, [this](int x, int y, Qt::MouseButton) { Image1MouseDown(x, y); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    // Button3 passes itself as Sender. Per the header, this is what adds the workbook to the
    // result file.
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
}

void TMDIChild::SetStatusText(const QString& text) {
    // The signal fires only on a real change, so setting the same text twice emits once.
    if (text == statusText_) return;
    statusText_ = text;
    emit StatusTextChanged();
}

void TMDIChild::RemoveNucleiHandlers() {
    // This drops every connection from the five bars to this window, so a later SetThresholds
    // moves them without running their change handlers.
    for (QScrollBar* b : {ScrollBar5, ScrollBar6, ScrollBar9, ScrollBar7, ScrollBar8}) disconnect(b, nullptr, this, nullptr);
}

void TMDIChild::closeEvent(QCloseEvent* e) {
    // The movie is still being loaded: the loader owns the window until it ends.
    if (loading_) {
        e->ignore();
        return;
    }
    // The timers are stopped before the close is accepted, because WA_DeleteOnClose deletes the
    // window afterwards.
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->stop();
    e->accept();
}

// ---- State swap ----

void TMDIChild::ClearStores() {
    // Only these four lists are emptied; the other five lists and Label48 keep their contents.
    // With Label29 set to "1", a later LoadTheShit reads GraphMax as 1.
    Nf_txt.clear();
    sp_txt.clear();
    CV_TXT.clear();
    Si_txt.clear();
    Label29->setText("1");
}

void TMDIChild::SaveTheShit() {
    // GraphMax is stored first and CurFrame last, in the same order that LoadTheShit reads them
    // back.
    Label29->setText(QString::number(GraphMax));
    SaveCellData(CellData, Nf_txt);
    SaveNuclei(CellNuclei, sp_txt);
    SaveColours(CellColours, CV_TXT);
    SaveIntegers(SigValues, Si_txt);
    SaveIntegers(BlueCounts, bna_txt);
    SaveIntegers(RedCounts, rna_txt);
    SaveIntegers(YellowCounts, yna_txt);
    SaveIntegers(TotalGreen, tg_txt);
    SaveIntegers(NucGreen, tng_txt);
    Label48->setText(QString::number(CurFrame));
}

void TMDIChild::LoadTheShit() {
    // If a store fails to convert, loading stops there: the values loaded before it keep their new
    // contents, the rest keep their old ones, and the error is shown. For example, a non-numeric
    // Label29 means nothing is loaded. Only StoreConversionError is caught.
    try {
        GraphMax = static_cast<int32_t>(StoreTextToInt(Label29->text()));
        LoadCellData(Nf_txt, CellData);
        LoadNuclei(sp_txt, CellNuclei);
        LoadColours(CV_TXT, CellColours);
        LoadIntegers(Si_txt, SigValues);
        LoadIntegers(bna_txt, BlueCounts);
        LoadIntegers(rna_txt, RedCounts);
        LoadIntegers(yna_txt, YellowCounts);
        LoadIntegers(tg_txt, TotalGreen);
        LoadIntegers(tng_txt, NucGreen);
        CurFrame = static_cast<int32_t>(StoreTextToInt(Label48->text()));
    } catch (const StoreConversionError& e) {
        ShowError(QString::fromStdString(e.what()));
    }
}

void TMDIChild::FormActivate() {
    // Once RemoveSwapHandlers has run, activation no longer touches the shared values.
    if (!swapHandlers_) return;
    LoadTheShit();
    // An empty store leaves the cells of the window active before; a window showing a run that
    // found no cells has none.
    if (InEvaluationState() && !LastRunFoundCells) {
        CellData.clear();
        CellNuclei.clear();
    }
    // EvalNucArea has no store of its own, so it comes from the window's published evaluation when
    // there is one.
    if (OwnEvaluation) EvalNucArea = OwnEvaluation->EvalNucArea;
}

void TMDIChild::CommitTypedNumbers() {
    // findChildren searches recursively, so every TUpDown in the window commits its pending text,
    // the result-panel boxes included.
    for (TUpDown* u : findChildren<TUpDown*>()) u->CommitTyping();
}

void TMDIChild::FormDeactivate() {
    if (swapHandlers_) SaveTheShit();
}

// ---- Frame controls ----

void TMDIChild::SetupFrameControls(bool interactive, int32_t batchStopFrame) {
    // The start box may reach n - 1 and the stop box n. An interactive run sets stop to the last
    // frame; the batch run sets it to the requested frame.
    const int n = static_cast<int>(GreBil.size());
    UpDown1->setMaximum(n - 1);
    UpDown2->setMaximum(n);
    UpDown2->SetPosition(interactive ? n : batchStopFrame);
    {
        // Range and selection of the track bar; its position stays 1, so no change event runs.
        const QSignalBlocker block(TrackBar1);
        TrackBar1->setRange(1, n);
        TrackBar1->setValue(1);
    }
    TrackBar1->SetSelStart(1);
    TrackBar1->SetSelEnd(n);

    // Old tick marks are deleted before new ones are made, so loading another series does not
    // stack them.
    for (QFrame* f : grFr) delete f;
    grFr.clear();
    // Ticks are drawn only when LastFrame is 211 or less; above that, grFr stays empty.
    if (LastFrame <= 211) {
        // d is the largest power of ten not above n. For example, n = 50 gives 10, n = 150 gives
        // 100, and n = 5 gives 1.
        const int d = static_cast<int>(std::pow(10, std::trunc(std::log10(static_cast<long double>(n)))));
        grFr.reserve(LastFrame + 1);
        for (int i = 0; i <= LastFrame; ++i) {
            auto* mark = new QFrame(GroupBox8);
            // Tick i starts at x = 25 for i = 0 and reaches 450 at LastFrame. For example,
            // LastFrame = 50 and i = 10 give 85 + 25 = 110.
            const int left = static_cast<int>(RoundTrunc(425.0L / LastFrame * i)) + 25;
            // Tick i stands for frame i + 1. Every d-th frame gets a long tick (8 high from y =
            // 39), the frames halfway between get a medium one (6 high from y = 41), and the rest
            // get a short one (3 high from y = 44). All ticks end at y = 47. With d = 10, frame 10
            // is long and frame 5 is medium; with d = 1, every tick is long.
            const int m = (i + 1) % d;
            int top = 44, height = 3;
            if (m == 0) {
                top = 39;
                height = 8;
            } else if (m == d / 2) {
                top = 41;
                height = 6;
            }
            mark->setGeometry(left, top, 1, height);
            mark->setStyleSheet("background: black;");
            // Widgets added to a parent that is already visible are not shown automatically, hence
            // the explicit show.
            mark->show();
            grFr.push_back(mark);
        }
    }
}

void TMDIChild::ShowFrameOne() {
    const tt identity = BuildTransferTable(CurveSettings());  // the defaults map every value to itself
    // Index 0 is frame 1 on both displays.
    redrawGRpict(identity, 0);
    redrawBLpict(identity, 0);
}

// The evaluation state is nothing more than Button2's caption, so changing that text changes the
// state.
bool TMDIChild::InEvaluationState() const { return Button2->text() == "Editing"; }
