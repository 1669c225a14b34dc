// Several analysis windows in one main window, as a user meets them: where result files go,
// playback of windows that are not active, placement of new windows and the Window menu, and the
// small things on the window (status message, disabled controls, captions and marks in view).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include "app/mainform.h"
#include "detection/overlay.h"
#include "evaluation/graphs.h"
#include "evaluation/grid.h"
#include "report/resultread.h"
#include "tests/app/windowfixture.h"
#include "tests/formats/xlsxread.h"

namespace {

// Two square nuclei (side x side at 2,2 and 6 x 6 at 2,10) whose green rises; 20 x 20, n frames.
// The green of the frame depends on `shift`, so that two movies of this kind can be told apart.
QString CellsMovie(const QString& path, int shift = 0, int n = 6, int side = 5) {
    std::vector<MovieFrame> frames(n);
    for (int f = 0; f < n; ++f) {
        frames[f] = {20, 20, std::vector<uint8_t>(3 * 20 * 20)};
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                uint8_t* p = &frames[f].bgr[3 * (y * 20 + x)];
                const bool a = InSquare(x, y, 2, 2, side), b = InSquare(x, y, 2, 10, 6);
                p[0] = a ? 200 : b ? 150 : 0;
                p[1] = uint8_t(b ? 10 + 20 * f : 40 + x + shift);
            }
    }
    QString error;
    EXPECT_TRUE(WriteExactMovie(path, frames, &error)) << error.toStdString();
    return path;
}

class MultiWindowTest : public WindowFixture {
protected:
    TMDIChild* OpenFromMenu(const QString& path) {
        PrepareDialogAnswer(path);
        form->Open1Click();
        TMDIChild* c = form->ChildByHandle(NewChildHandle);
        EXPECT_NE(c, nullptr);
        return c;
    }
    void Evaluate(TMDIChild* c) {
        c->ScrollBar7->setValue(10);
        c->CheckBox12->setChecked(true);
        c->Button2Click();
        ASSERT_EQ(c->Button2->text(), "Editing");
    }
    QString Folder(const QString& name) {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }
    QMdiSubWindow* Sub(TMDIChild* c) {
        for (QMdiSubWindow* s : form->MdiArea()->subWindowList())
            if (s->widget() == c) return s;
        return nullptr;
    }
};

// ---- Result files beside their own movie ----

TEST_F(MultiWindowTest, EachWindowWritesItsResultFileBesideItsOwnMovie) {
    const QString a = CellsMovie(Folder("a") + "/cells.avi");
    const QString b = CellsMovie(Folder("b") + "/cells.avi", 7);
    TMDIChild* ca = OpenFromMenu(a);
    Evaluate(ca);
    TMDIChild* cb = OpenFromMenu(b);  // the movie opened last is in b
    ASSERT_EQ(MovieFolder, Folder("b") + "/");
    Activate(ca);
    ca->Button3->click();
    EXPECT_TRUE(TakeMessages().isEmpty());
    EXPECT_EQ(ResultFileName, Folder("a") + "/Tarnix_cells.csv");
    EXPECT_TRUE(QFile::exists(Folder("a") + "/Tarnix_cells.csv"));
    EXPECT_TRUE(QFile::exists(Folder("a") + "/Tarnix_cells.xlsx"));  // the workbook beside it
    EXPECT_FALSE(QFile::exists(Folder("b") + "/Tarnix_cells.csv"));
    EXPECT_FALSE(QFile::exists(Folder("b") + "/Tarnix_cells.xlsx"));
    // The status bar names the workbook at once while its window is active, and only then.
    const QString written = "Workbook written: " + Folder("a") + "/Tarnix_cells.xlsx";
    EXPECT_EQ(form->StatusLabel->text(), written);
    EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());  // nothing covers it

    Activate(cb);
    EXPECT_EQ(form->StatusLabel->text(), QString());
    Evaluate(cb);
    cb->Button3->click();
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    ASSERT_TRUE(ReadResultFile(Folder("b") + "/Tarnix_cells.csv", table, row, &error)) << error.toStdString();
    EXPECT_EQ(table[8][1], b);
    ASSERT_TRUE(ReadResultFile(Folder("a") + "/Tarnix_cells.csv", table, row, &error)) << error.toStdString();
    EXPECT_EQ(table[8][1], a);  // b's file did not replace a's

    Activate(ca);
    EXPECT_EQ(form->StatusLabel->text(), written);
    // A new evaluation replaces the message about the earlier file by its own line.
    ca->Button2Click();
    EXPECT_EQ(form->StatusLabel->text(), written);
    Evaluate(ca);
    EXPECT_EQ(ca->StatusText(), RefinedFitsSummary(ca->RefinedFits));
    EXPECT_EQ(form->StatusLabel->text(), ca->StatusText());
    ca->Button3->click();
    EXPECT_EQ(form->StatusLabel->text(), written);

    // The message goes with its window: closing the last window, the active one, empties the label.
    Activate(cb);
    EXPECT_EQ(form->StatusLabel->text(), "Workbook written: " + Folder("b") + "/Tarnix_cells.xlsx");
    Sub(ca)->close();
    QApplication::processEvents();
    EXPECT_EQ(form->StatusLabel->text(), "Workbook written: " + Folder("b") + "/Tarnix_cells.xlsx");
    Sub(cb)->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(form->Children().isEmpty());
    EXPECT_EQ(form->StatusLabel->text(), QString());
}

// The text of a result file, its evaluation date (the day of writing) left out.
std::string ResultText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing " + path.toStdString() + ">";
    QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() > 6 && lines[6].startsWith("Date of Evaluation:\t")) lines[6] = "Date of Evaluation:";
    return lines.join('\n').toStdString();
}

// "Excel" writes what the window evaluated, whatever the other windows evaluated since: the same
// result file and workbook as `tarnix evaluate` with the window's settings.
TEST_F(MultiWindowTest, ExcelWritesTheWindowsOwnEvaluationAsTheCommandDoes) {
    // The same name in two folders; B's nuclei are smaller (another nucleus area), its movie is
    // shorter and evaluated from frame 3, after A's evaluation of all 8 frames.
    const QString a = CellsMovie(Folder("a") + "/cells.avi", 0, 8, 5);
    const QString b = CellsMovie(Folder("b") + "/cells.avi", 7, 6, 4);
    TMDIChild* ca = OpenFromMenu(a);
    Evaluate(ca);
    TMDIChild* cb = OpenFromMenu(b);
    cb->UpDown1->SetPosition(3);
    cb->UpDown1Click();
    Evaluate(cb);
    Activate(ca);
    ca->Button3->click();
    Activate(cb);
    cb->Button3->click();
    Activate(ca);
    ASSERT_TRUE(TakeMessages().isEmpty());

    const std::pair<QString, QStringList> runs[] = {{a, {}}, {b, {"--start", "3"}}};
    for (const auto& [movie, extra] : runs) {
        const QString out = Folder("command");
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"),
                QStringList{"evaluate", movie, "--min-size", "10", "--out-dir", out} + extra);
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QString folder = QFileInfo(movie).absolutePath();
        EXPECT_EQ(ResultText(folder + "/Tarnix_cells.csv"), ResultText(out + "/Tarnix_cells.csv")) << movie.toStdString();
        EXPECT_EQ(WorkbookDifference(WorkbookCells(folder + "/Tarnix_cells.xlsx"), WorkbookCells(out + "/Tarnix_cells.xlsx")),
                  "")
            << movie.toStdString();
    }
}

// The main window's own message (a folder run's workbook) shows while no analysis window is
// active; a window opened afterwards shows its own, empty, status.
TEST_F(MultiWindowTest, ANewWindowDoesNotShowAnEarlierFolderRunsWorkbook) {
    form->SetMainStatus("Workbook written: /x/Tarnix Summary.xlsx");
    EXPECT_EQ(form->StatusLabel->text(), "Workbook written: /x/Tarnix Summary.xlsx");
    TMDIChild* c = OpenFromMenu(CellsMovie(Folder("a") + "/cells.avi"));
    EXPECT_EQ(form->StatusLabel->text(), QString());
    Sub(c)->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->StatusLabel->text(), QString());
}

// A start typed into one window and not committed acts in that window, on its own results, when
// the user goes to another window; the other window's results stay as they were.
TEST_F(MultiWindowTest, ANumberTypedIntoAWindowActsThereWhenTheUserGoesToAnother) {
    TMDIChild* ca = OpenFromMenu(CellsMovie(Folder("a") + "/cells.avi"));
    Evaluate(ca);
    TMDIChild* cb = OpenFromMenu(CellsMovie(Folder("b") + "/cells.avi", 7));
    Evaluate(cb);
    const nfa bCells = CellData;
    Activate(ca);
    TypeInto(ca->Edit1, "3", Commit::None);
    Activate(cb);
    EXPECT_EQ(ca->ud1, 3);
    EXPECT_EQ(ca->UpDown9->minimum(), 3);  // a evaluated 3..6
    ASSERT_EQ(CellData.size(), bCells.size());
    for (size_t i = 0; i < bCells.size(); ++i) EXPECT_EQ(CellData[i].FPF, bCells[i].FPF) << i;
    EXPECT_EQ(cb->ud1, 1);
}

// ---- A run without cells ----

// Rows of a result file.
std::vector<std::vector<QString>> ReadTable(const QString& path) {
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    EXPECT_TRUE(ReadResultFile(path, table, row, &error)) << error.toStdString();
    return table;
}

TEST_F(MultiWindowTest, ExcelAfterARunWithoutCellsWritesThatRunAlone) {
    TMDIChild* c = OpenFromMenu(CellsMovie(Folder("a") + "/cells.avi"));
    Evaluate(c);
    ASSERT_EQ(CellData.size(), 2u);
    const QImage cellGraph = c->Image5->Picture().copy();
    c->Button2Click();
    c->ScrollBar8->setValue(1);  // max. nucleus size 1: every region is too large, none is blue
    c->Button2Click();
    ASSERT_EQ(TakeMessages(), QStringList{"There are no cells that are measurable in enough frames! (black frames?)"});

    // The window shows that the earlier cells are gone: empty grid, graphs without curves.
    EXPECT_EQ(c->StringGrid1->rowCount(), 1);
    EXPECT_NE(c->Image5->Picture(), cellGraph);
    for (TImage* g : {c->Image5, c->Image4}) {
        const QImage& img = g->Picture();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y) | 0xFF000000u;
                ASSERT_TRUE(p == 0xFFFFFFFFu || p == kAxisColour) << x << "," << y;
            }
    }

    c->Button3->click();
    const QString file = Folder("a") + "/Tarnix_cells.csv";
    std::vector<std::vector<QString>> t = ReadTable(file);
    ASSERT_EQ(t.size(), 77u);  // lines 1..76 and the empty line: no cell rows, no Average row
    EXPECT_EQ(t[28][1], "1");  // "Max. nucleus size:" of this run
    EXPECT_EQ(t[34][0], "Blue(OK):");
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(t[34][k], "0") << k;  // this run's counts
    EXPECT_EQ(t[36][1], "2");                                     // both regions too large
    EXPECT_EQ(t[71][0], "Numer of cells:");
    EXPECT_EQ(t[71][1], "0");
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(t[58][k], "0") << k;  // no green under cells
    EXPECT_NE(t[43][1], "0");                                     // the frames' own green

    // Another window with cells, then back: the window still has no cells to write.
    TMDIChild* other = OpenFromMenu(CellsMovie(Folder("b") + "/cells.avi", 7));
    Evaluate(other);
    ASSERT_EQ(CellData.size(), 2u);
    Activate(c);
    EXPECT_TRUE(CellData.empty());
    EXPECT_TRUE(CellNuclei.empty());
    c->Button3->click();
    EXPECT_EQ(ReadTable(file)[71][1], "0");
    Activate(other);
    EXPECT_EQ(CellData.size(), 2u);
}

// ---- Playback only in the active window ----

TEST_F(MultiWindowTest, AnInactiveWindowDoesNotPlayAndKeepsShowingItsOwnFrame) {
    // Frame f of A has green 10 f everywhere, of B green 100 + 10 f.
    TMDIChild* a = Open(WriteMovie(dir, "a.avi", 8, 4, 4, [](int f, int, int) { return Bgr(0, 10 * f, 0); }));
    TMDIChild* b = Open(WriteMovie(dir, "b.avi", 8, 4, 4, [](int f, int, int) { return Bgr(0, 100 + 10 * f, 0); }));
    ASSERT_TRUE(a && b);
    Activate(a);
    a->TrackBar1->setValue(6);
    Activate(b);
    b->RadioButton2->setChecked(true);  // Circle
    EXPECT_TRUE(b->Timer1->isActive());
    b->Timer1Timer();
    EXPECT_EQ(b->TrackBar1->value(), 2);

    Activate(a);
    EXPECT_TRUE(b->PlaybackPaused());
    EXPECT_FALSE(b->Timer1->isActive());
    EXPECT_TRUE(b->RadioButton2->isChecked());  // the chosen mode stays
    EXPECT_EQ(CurFrame, 5);
    b->Timer1Timer();  // a tick that was already due changes nothing
    EXPECT_EQ(b->TrackBar1->value(), 2);
    EXPECT_EQ(CurFrame, 5);
    // A's refresh shows A's own frame 6.
    a->ScrollBar1->setValue(1);
    a->ScrollBar1->setValue(0);
    EXPECT_EQ(qGreen(a->Image1->Picture().pixel(1, 1)), 50);
    EXPECT_EQ(a->Label10->text(), "6");

    Activate(b);
    EXPECT_FALSE(b->PlaybackPaused());
    EXPECT_TRUE(b->Timer1->isActive());
    EXPECT_FALSE(a->Timer1->isActive());
    EXPECT_EQ(CurFrame, 1);
    b->Timer1Timer();
    EXPECT_EQ(b->TrackBar1->value(), 3);
    EXPECT_EQ(qGreen(b->Image1->Picture().pixel(1, 1)), 120);
    b->RadioButton1->setChecked(true);
}

TEST_F(MultiWindowTest, GoingToAnotherWindowWhileAMovieLoadsKeepsThatWindowsFrame) {
    TMDIChild* a = Open(WriteMovie(dir, "a.avi", 8, 4, 4, [](int f, int, int) { return Bgr(0, 10 * f, 0); }));
    ASSERT_NE(a, nullptr);
    a->TrackBar1->setValue(4);
    // The user goes back to A while B is still loading.
    QTimer::singleShot(0, form, [&] { Activate(a); });
    TMDIChild* b = Open(WriteMovie(dir, "b.avi", 8, 4, 4, [](int f, int, int) { return Bgr(0, 100 + 10 * f, 0); }));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(form->ActiveChild(), a);
    EXPECT_EQ(CurFrame, 3);
    Activate(b);
    EXPECT_EQ(CurFrame, 0);
    Activate(a);
    EXPECT_EQ(CurFrame, 3);
}

// ---- New windows in sight, the Window menu ----

TEST(NewChildGeometryTest, CascadesInsideTheWorkspace) {
    const QSize wanted(1683, 1021);
    struct Case {
        int open;
        QSize workspace;
        QRect expected;
    };
    const Case cases[] = {
        {0, QSize(1920, 1000), QRect(0, 0, 1683, 1000)},
        {1, QSize(1920, 1000), QRect(30, 30, 1683, 970)},
        {3, QSize(1200, 800), QRect(90, 90, 1110, 710)},
        {13, QSize(1200, 800), QRect(0, 0, 1200, 800)},    // 400 / 30 = 13 places, then from the top left
        {14, QSize(1200, 800), QRect(30, 30, 1170, 770)},
        {2, QSize(100, 80), QRect(0, 0, 1683, 1021)},      // no room: one place, the wanted size
    };
    for (const Case& k : cases) {
        EXPECT_EQ(NewChildGeometry(k.open, k.workspace, wanted, 30), k.expected) << k.open;
    }
}

TEST_F(MultiWindowTest, NewWindowsCascadeWithTheirTitleBarsInTheWorkspaceAndAreListedInTheWindowMenu) {
    form->resize(1280, 900);
    QApplication::processEvents();
    const QSize workspace = form->MdiArea()->viewport()->size();
    std::vector<TMDIChild*> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Open(WriteMovie(dir, QStringLiteral("m%1.avi").arg(i), 3, 4, 4,
                                           [](int, int, int) { return Bgr(0, 0, 0); })));
        ASSERT_NE(children.back(), nullptr);
    }
    QSet<int> lefts;
    for (TMDIChild* c : children) {
        const QRect g = Sub(c)->geometry();
        EXPECT_TRUE(QRect(QPoint(0, 0), workspace).contains(g.topLeft())) << g.x() << "," << g.y();
        EXPECT_LE(g.right(), workspace.width() - 1);
        EXPECT_LE(g.bottom(), workspace.height() - 1);
        lefts.insert(g.x());
    }
    EXPECT_EQ(lefts.size(), 3);  // not on top of each other
    EXPECT_LT(Sub(children[0])->x(), Sub(children[1])->x());

    // The Window menu lists every window, the active one checked; choosing one activates it.
    form->UpdateWindowMenu();
    QList<QAction*> entries = form->WindowListActions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries[0]->text().endsWith(children[0]->windowTitle()));
    EXPECT_TRUE(entries[2]->isChecked());
    EXPECT_FALSE(entries[0]->isChecked());
    entries[0]->trigger();
    EXPECT_EQ(form->ActiveChild(), children[0]);
    form->UpdateWindowMenu();
    entries = form->WindowListActions();
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(entries[2]->isChecked());

    // Tile puts every window fully into the workspace; Cascade keeps the title bars inside.
    form->Tile1->trigger();
    for (TMDIChild* c : children) EXPECT_TRUE(QRect(QPoint(0, 0), workspace).contains(Sub(c)->geometry()));
    form->Cascade1->trigger();
    for (TMDIChild* c : children)
        EXPECT_TRUE(QRect(QPoint(0, 0), workspace).contains(Sub(c)->geometry().topLeft()));
}

// Cascade after Tile: each window as large as its layout where the workspace allows, one title bar
// further down and right than the window behind it, the active window in front.
TEST_F(MultiWindowTest, CascadeAfterTileGivesTheWindowsTheirFullSize) {
    form->resize(1940, 1250);
    QApplication::processEvents();
    const QSize workspace = form->MdiArea()->viewport()->size();
    ASSERT_GE(workspace.width(), 1800);
    std::vector<TMDIChild*> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(Open(WriteMovie(dir, QStringLiteral("m%1.avi").arg(i), 3, 4, 4,
                                           [](int, int, int) { return Bgr(0, 0, 0); })));
    form->UpdateWindowMenu();  // as opening the menu does
    form->Tile1->trigger();
    ASSERT_LT(Sub(children[0])->width(), 1000);
    Activate(children[1]);
    Sub(children[2])->showMaximized();
    Activate(children[1]);
    form->Cascade1->trigger();

    const QList<QMdiSubWindow*> order = form->MdiArea()->subWindowList(QMdiArea::StackingOrder);
    ASSERT_EQ(order.size(), 3);
    EXPECT_EQ(order.last(), Sub(children[1]));
    EXPECT_EQ(form->ActiveChild(), children[1]);
    int previous = -1;
    for (QMdiSubWindow* s : order) {
        const QRect g = s->geometry();
        EXPECT_FALSE(s->isMaximized());
        EXPECT_EQ(g.x(), g.y());
        EXPECT_GT(g.x(), previous);
        previous = g.x();
        EXPECT_EQ(g.width(), std::min(1683, workspace.width() - g.x()));
        EXPECT_EQ(g.height(), std::min(1021, workspace.height() - g.y()));
    }
}

TEST_F(MultiWindowTest, MainWindowStartsCentredWithItsIcon) {
    TMainForm fresh;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(fresh.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(fresh.frameGeometry().center().y() - screen.center().y()), 1);
    EXPECT_FALSE(fresh.windowIcon().isNull());
    EXPECT_FALSE(fresh.windowIcon().pixmap(32, 32).isNull());
}

// ---- Polish on the window ----

TEST_F(MultiWindowTest, BlueContrastControlsAreDisabledWhileDetectionShowsTheClasses) {
    TMDIChild* c = Open(CellsMovie(dir.filePath("cells.avi")));
    ASSERT_NE(c, nullptr);
    c->CheckBox9->setChecked(true);  // blue Pow. with its number box
    EXPECT_TRUE(c->ScrollBar3->isEnabled());
    EXPECT_TRUE(c->UpDown6->isEnabled());
    c->CheckBox12->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{c->ScrollBar3, c->ScrollBar4, c->CheckBox9, c->UpDown6,
                                                      c->CheckBox10, c->CheckBox1, c->CheckBox7, c->CheckBox8})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(c->ScrollBar1->isEnabled());  // the green ones still work
    c->CheckBox12->setChecked(false);
    EXPECT_TRUE(c->ScrollBar3->isEnabled());
    EXPECT_TRUE(c->UpDown6->isEnabled());
    EXPECT_FALSE(c->UpDown7->isEnabled());  // Atan is off: its boxes stay disabled
}

TEST_F(MultiWindowTest, StartAndStopCaptionsNeverOverlap) {
    TMDIChild* c = Open(WriteMovie(dir, "m.avi", 20, 4, 4, [](int, int, int) { return Bgr(0, 0, 0); }));
    ASSERT_NE(c, nullptr);
    auto apart = [c] {
        return c->Label5->geometry().right() < c->Label6->geometry().left() &&
               c->Label6->geometry().right() < c->GroupBox8->width();
    };
    const std::pair<int, int> ranges[] = {{5, 6}, {1, 2}, {19, 20}, {10, 11}};
    for (auto [start, stop] : ranges) {
        c->UpDown2->SetPosition(20);
        c->UpDown2Click();
        c->UpDown1->SetPosition(start);
        c->UpDown1Click();
        c->UpDown2->SetPosition(stop);
        c->UpDown2Click();
        EXPECT_TRUE(apart()) << start << ".." << stop;
        EXPECT_EQ(c->SpeedButton5->x(), c->grFr[start - 1]->x() - 11);  // the markers stay on their ticks
        EXPECT_EQ(c->SpeedButton6->x(), c->grFr[stop - 1]->x() - 11);
    }
    // Far apart, each caption stands over its marker.
    c->UpDown1->SetPosition(2);
    c->UpDown1Click();
    c->UpDown2->SetPosition(18);
    c->UpDown2Click();
    EXPECT_EQ(c->Label5->x(), c->SpeedButton5->x());
    EXPECT_EQ(c->Label6->x(), c->SpeedButton6->x());
}

// The "Frames" caption shares the line of the "Start" and "Stop" captions: wherever the markers
// stand, none of the three overlaps another or leaves the group, and "Frames" stays at its place
// while that is clear.
TEST_F(MultiWindowTest, FramesCaptionNeverOverlapsTheStartAndStopCaptions) {
    TMDIChild* c = Open(WriteMovie(dir, "m.avi", 120, 4, 4, [](int, int, int) { return Bgr(0, 0, 0); }));
    ASSERT_NE(c, nullptr);
    const int home = c->Label4->x();
    const std::pair<int, int> ranges[] = {{60, 61}, {1, 2}, {119, 120}, {1, 120}, {55, 56}, {64, 65},
                                          {50, 70}, {1, 61}, {60, 120}, {58, 59}};
    for (auto [start, stop] : ranges) {
        c->UpDown2->SetPosition(120);
        c->UpDown2Click();
        c->UpDown1->SetPosition(start);
        c->UpDown1Click();
        c->UpDown2->SetPosition(stop);
        c->UpDown2Click();
        SCOPED_TRACE(testing::Message() << start << ".." << stop);
        const QRect frames = c->Label4->geometry(), first = c->Label5->geometry(), last = c->Label6->geometry();
        EXPECT_FALSE(frames.intersects(first));
        EXPECT_FALSE(frames.intersects(last));
        EXPECT_FALSE(first.intersects(last));
        for (const QRect& r : {frames, first, last}) {
            EXPECT_GE(r.left(), 0);
            EXPECT_LT(r.right(), c->GroupBox8->width());
        }
    }
    // Markers far from the middle leave "Frames" where it was.
    c->UpDown1->SetPosition(1);
    c->UpDown1Click();
    c->UpDown2->SetPosition(120);
    c->UpDown2Click();
    EXPECT_EQ(c->Label4->x(), home);
}

TEST_F(MultiWindowTest, ShowAllNumbersStayInsideThePicture) {
    // One nucleus touching the top edge, one touching the right edge: their numbers would start
    // above and right of the picture.
    const QString path = WriteMovie(dir, "edge.avi", 4, 40, 30, [](int, int x, int y) {
        const bool n = InSquare(x, y, 10, 0, 5) || InSquare(x, y, 35, 12, 5);
        return Bgr(n ? 200 : 0, 60, 0);
    });
    TMDIChild* c = Open(path);
    ASSERT_NE(c, nullptr);
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_EQ(CellNuclei.size(), 2u);
    c->Button6Click();
    const QImage& img = c->Image2->Picture();
    for (int j = 0; j < 2; ++j) {
        const QPoint centre = CellCentre(CellNuclei[j].index, kPixOffset, 3 * 40, 30);
        // The number's pixels as drawn in open space.
        QImage open(60, 60, QImage::Format_RGB32);
        open.fill(Qt::black);
        DrawSmallText(open, 20, 20, QString::number(j), 0xFFFFFFFFu);
        int glyph = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x) glyph += open.pixel(x, y) == 0xFFFFFFFFu;
        ASSERT_GT(glyph, 0);
        // White pixels of the picture off the cross, on this cell's side of the picture.
        int shown = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const bool onCross = (y == centre.y() && std::abs(x - centre.x()) <= 5) ||
                                     (x == centre.x() && std::abs(y - centre.y()) <= 5);
                const bool near = std::abs(x - centre.x()) < 14 && std::abs(y - centre.y()) < 14;
                shown += near && !onCross && (img.pixel(x, y) | 0xFF000000u) == 0xFFFFFFFFu;
            }
        EXPECT_GE(shown, glyph - 3) << "cell " << j << " at " << centre.x() << "," << centre.y();
    }
}

}  // namespace
