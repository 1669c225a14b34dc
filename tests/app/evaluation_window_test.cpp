// The evaluation toggle and run of an analysis window, and the headless evaluate command.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>

#include "detection/nuclei.h"
#include "evaluation/evaluate.h"
#include "platform/movieloader.h"
#include "report/resultread.h"
#include "tests/app/windowfixture.h"
#include "tests/platform/mediafixtures.h"
#include "tests/smallmovie.h"

namespace {

// A small synthetic movie of 160 x 128 pixels with 12 nuclei, written to path.
void WriteSmallMovie(const QString& path, int frames, uint32_t seed, SyntheticTruth* truth = nullptr) {
    ASSERT_TRUE(smallmovie::Write(path, smallmovie::Layout(160, 128, frames, 12, seed), truth));
}

// Frames of w x h where blue(f, x, y) and green(f, x, y) give the channels (red 0).
template <typename B, typename G>
QString Movie(const QTemporaryDir& dir, const QString& name, int n, int w, int h, B blue, G green) {
    return WriteMovie(dir, name, n, w, h, [&](int f, int x, int y) { return Bgr(blue(f, x, y), green(f, x, y), 0); });
}

class EvaluationTest : public WindowFixture {
protected:
    TMDIChild* Open(const QString& path) {
        TMDIChild* c = WindowFixture::Open(path);
        EXPECT_NE(c, nullptr);
        return c;
    }
};

// Two square nuclei: A (5 x 5 at 2,2) in every frame, B (5 x 5 at 12,2) missing in frame 4; a
// large square C (6 x 6 at 2,10) whose green rises; frame size 20 x 20, 6 frames.
QString TwoNucleiMovie(const QTemporaryDir& dir) {
    return Movie(
        dir, "two.avi", 6, 20, 20,
        [](int f, int x, int y) {
            if (InSquare(x, y, 2, 2, 5)) return 200;
            if (f != 3 && InSquare(x, y, 12, 2, 5)) return 200;
            if (InSquare(x, y, 2, 10, 6)) return 150;
            return 0;
        },
        [](int f, int x, int y) {
            if (InSquare(x, y, 2, 10, 6)) return 10 + 20 * f;
            return 40 + x;
        });
}

TEST_F(EvaluationTest, ToggleShowsResultsAndBack) {
    TMDIChild* c = Open(TwoNucleiMovie(dir));
    c->ScrollBar7->setValue(10);  // min size 10: 25 and 36 pixel squares are blue
    c->RadioButton2->setChecked(true);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    EXPECT_EQ(c->Button2->text(), "Editing");
    EXPECT_TRUE(c->RadioButton1->isChecked());
    EXPECT_FALSE(c->Timer1->isActive());
    EXPECT_FALSE(c->GroupBox1->isEnabled());
    EXPECT_FALSE(c->GroupBox4->isEnabled());
    EXPECT_FALSE(c->GroupBox7->isEnabled());
    EXPECT_FALSE(c->CheckBox12->isEnabled());
    EXPECT_FALSE(c->Panel7->isHidden());
    EXPECT_FALSE(c->Button6->isHidden());
    EXPECT_FALSE(c->Button3->isHidden());
    for (const char* name : {"GroupBox10", "GroupBox11", "GroupBox12", "GroupBox13", "GroupBox14", "GroupBox15",
                             "GroupBox16"}) {
        QWidget* g = c->findChild<QWidget*>(name);
        ASSERT_NE(g, nullptr) << name;
        EXPECT_FALSE(g->isHidden()) << name;
        EXPECT_TRUE(g->isEnabled()) << name;
    }
    EXPECT_EQ(c->UpDown9->minimum(), 1);
    EXPECT_EQ(c->UpDown9->maximum(), 5);
    EXPECT_EQ(c->UpDown9->Position(), 1);
    EXPECT_EQ(c->UpDown10->minimum(), 2);
    EXPECT_EQ(c->UpDown10->maximum(), 6);
    EXPECT_EQ(c->UpDown10->Position(), 6);
    EXPECT_EQ(c->Gauge1->value(), 100);

    c->Button2Click();
    EXPECT_EQ(c->Button2->text(), "Evaluation");
    EXPECT_TRUE(c->GroupBox1->isEnabled());
    EXPECT_TRUE(c->GroupBox7->isEnabled());
    EXPECT_TRUE(c->CheckBox12->isEnabled());
    EXPECT_TRUE(c->Panel7->isHidden());
    EXPECT_TRUE(c->Button3->isHidden());
    EXPECT_TRUE(c->findChild<QWidget*>("GroupBox12")->isHidden());
    EXPECT_EQ(c->Gauge1->value(), 0);
    // The results stay in the shared state.
    EXPECT_EQ(CellData.size(), 2u);
}

// A start or stop typed into an evaluated window and committed evaluates the new range, as a step
// of the spin box does; typing alone changes nothing.
TEST_F(EvaluationTest, ATypedStartOrStopReEvaluatesTheNewRange) {
    TMDIChild* c = Open(TwoNucleiMovie(dir));
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_EQ(c->UpDown9->minimum(), 1);
    TypeInto(c->Edit1, "3", Commit::None);
    EXPECT_EQ(c->UpDown9->minimum(), 1);
    EXPECT_EQ(c->ud1, 1);

    TypeInto(c->Edit1, "3");
    EXPECT_EQ(c->Button2->text(), "Editing");
    EXPECT_EQ(c->ud1, 3);
    EXPECT_EQ(c->UpDown9->minimum(), 3);  // the filters follow the evaluated range
    EXPECT_EQ(c->UpDown9->Position(), 3);
    EXPECT_EQ(c->TrackBar1->SelStart(), 3);
    EXPECT_EQ(c->SpeedButton5->x(), c->grFr[2]->x() - 11);

    TypeInto(c->Edit2, "5", Commit::Leave);
    EXPECT_EQ(c->ud2, 5);
    EXPECT_EQ(c->UpDown10->maximum(), 5);
    EXPECT_EQ(c->SpeedButton6->x(), c->grFr[4]->x() - 11);
}

TEST_F(EvaluationTest, CellsTracesAndCounts) {
    TMDIChild* c = Open(TwoNucleiMovie(dir));
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    // B is missing in one of six frames: 50 votes, not more than 54. A and C are cells.
    ASSERT_EQ(CellNuclei.size(), 2u);
    ASSERT_EQ(CellData.size(), 2u);
    EXPECT_EQ(CellNuclei[0].index.size(), 36u);  // C: its lowest stored row comes first
    EXPECT_EQ(CellNuclei[1].index.size(), 25u);
    EXPECT_EQ(CellData[0].orinum, 0);
    EXPECT_EQ(CellData[1].orinum, 1);
    EXPECT_EQ(CellData[0].FPF, (AOI{10, 30, 50, 70, 90, 110}));
    EXPECT_EQ(CellData[1].FPF, AOI(6, 44));  // columns 2..6: mean of 42..46
    EXPECT_EQ(NucGreen[2], 36 * 50 + 25 * 44);
    EXPECT_EQ(GraphMax, 110);
    EXPECT_EQ(c->Label29->text(), "110");
    EXPECT_EQ(EvalNucArea, 61);
    EXPECT_EQ(BlueCounts, (std::vector<int32_t>{3, 3, 3, 2, 3, 3}));
    EXPECT_EQ(YellowCounts, (std::vector<int32_t>(6, 0)));
    EXPECT_EQ(CellColours.size(), 8u);
    // The rising cell C gets a rising fit.
    EXPECT_GT(CellData[0].sl.top, CellData[0].sl.bottom);
    EXPECT_EQ(CellData[1].sl.EC50, 0);  // flat

    // A narrower range: frames outside it keep FPF and NucGreen, TotalGreen and the class counts
    // are 0 there, as in a run of that range alone.
    c->UpDown1->SetPosition(2);
    c->UpDown1Click();  // re-evaluates: the evaluation is on show and detection is on
    EXPECT_EQ(c->Button2->text(), "Editing");
    EXPECT_EQ(c->ud1, 2);
    EXPECT_EQ(CellData[0].FPF.size(), 6u);
    EXPECT_EQ(TotalGreen[0], 0);
    EXPECT_GT(TotalGreen[1], 0);
    EXPECT_EQ(BlueCounts, (std::vector<int32_t>{0, 3, 3, 2, 3, 3}));
}

TEST_F(EvaluationTest, RegionsOutsideTheSizeLimitsBecomeYellowCells) {
    // A 25-pixel nucleus moves by one pixel: both per-frame nuclei are blue, the 16 pixels they
    // share form the consensus region, which is at the minimum size of 16: a yellow cell.
    TMDIChild* c = Open(Movie(
        dir, "shift.avi", 2, 12, 12, [](int f, int x, int y) { return InSquare(x, y, 2 + f, 2 + f, 5) ? 200 : 0; },
        [](int, int, int) { return 50; }));
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    EXPECT_TRUE(TakeMessages().isEmpty());
    ASSERT_EQ(CellNuclei.size(), 1u);
    EXPECT_EQ(CellNuclei[0].kleur, clYellowClass);
    EXPECT_EQ(CellNuclei[0].index.size(), 16u);
    EXPECT_EQ(EvalNucArea, 0);
    c->Button2Click();
    c->ScrollBar7->setValue(15);
    c->Button2Click();
    ASSERT_EQ(CellNuclei.size(), 1u);
    EXPECT_EQ(CellNuclei[0].kleur, clBlueClass);
    EXPECT_EQ(EvalNucArea, 16);
}

TEST_F(EvaluationTest, ARunWithoutCellsReplacesTheEarlierResults) {
    TMDIChild* c = Open(TwoNucleiMovie(dir));
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_EQ(CellData.size(), 2u);
    c->Button2Click();
    c->ScrollBar6->setValue(201);  // nothing reaches the nucleus level any more
    c->Button2Click();
    EXPECT_EQ(TakeMessages(), QStringList{"There are no cells that are measurable in enough frames! (black frames?)"});
    EXPECT_EQ(c->Button2->text(), "Editing");
    EXPECT_FALSE(c->Button3->isHidden());
    EXPECT_TRUE(CellData.empty());
    EXPECT_TRUE(CellNuclei.empty());
    EXPECT_EQ(NucGreen, AOI(6, 0));
    EXPECT_EQ(EvalNucArea, 0);
    EXPECT_EQ(BlueCounts, std::vector<int32_t>(6, 0));  // the new per-frame counts
    EXPECT_EQ(c->Gauge1->value(), 20);                  // where the per-frame pass left it
    EXPECT_FALSE(c->LastRunFoundCells);
}

TEST_F(EvaluationTest, ASheetNameTheSpreadsheetRefusesKeepsTheResultFileAndWritesNoWorkbook) {
    QFile::rename(TwoNucleiMovie(dir), dir.filePath("'two'.avi"));
    TMDIChild* c = Open(dir.filePath("'two'.avi"));
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    MovieFolder = dir.path() + "/";
    c->Button3->click();
    const QStringList messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("\"'two'\"")) << messages[0].toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("Tarnix_'two'.csv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_'two'.xlsx")));
    EXPECT_TRUE(TakeOpenedFiles().isEmpty());
}

TEST_F(EvaluationTest, ExcelButtonWritesTheResultFileOrSaysWhyNot) {
    TMDIChild* c = Open(TwoNucleiMovie(dir));
    c->ScrollBar7->setValue(10);
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    MovieFolder = "/elsewhere/";  // the folder of a movie opened later
    c->Button3->click();
    EXPECT_TRUE(TakeMessages().isEmpty());
    EXPECT_EQ(ResultFileName, dir.filePath("Tarnix_two.csv"));
    EXPECT_EQ(SheetName, "two");
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    ASSERT_TRUE(ReadResultFile(ResultFileName, table, row, &error));
    EXPECT_EQ(table.size(), 80u);  // 6 frames, 2 cells
    EXPECT_EQ(table[8][1], c->windowTitle());
    EXPECT_EQ(ReportSums.size(), 6u);
    // The workbook beside it, opened for the user; the read-back file is the shared table.
    EXPECT_EQ(TakeOpenedFiles(), QStringList{dir.filePath("Tarnix_two.xlsx")});
    EXPECT_TRUE(QFile::exists(dir.filePath("Tarnix_two.xlsx")));
    EXPECT_EQ(ResultTable, table);
    EXPECT_EQ(ResultRow, row);
    EXPECT_EQ(form->StatusLabel->text(), "Workbook written: " + dir.filePath("Tarnix_two.xlsx"));

    // The batch step's sender writes the result file only.
    QFile::remove(dir.filePath("Tarnix_two.xlsx"));
    EXPECT_TRUE(c->Button3Click(form));
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_two.xlsx")));
    EXPECT_TRUE(TakeOpenedFiles().isEmpty());

    // A folder that cannot hold the file: a message naming it, nothing else changes.
    QFile blocker(dir.filePath("notafolder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    c->ResultFolder = dir.filePath("notafolder") + "/";
    ReportSums = {7};
    c->Button3->click();
    const QStringList messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("notafolder")) << messages[0].toStdString();
    EXPECT_EQ(ReportSums, AOI{7});
}

// The headless command and the window's "Excel" give the same file for the same movie and
// settings (only the evaluation date may differ, when the two runs straddle midnight).
TEST_F(EvaluationTest, HeadlessEvaluateWritesTheWindowsResultFile) {
    const QString movie = dir.filePath("same.avi");
    ASSERT_NO_FATAL_FAILURE(WriteSmallMovie(movie, 26, 11));
    ASSERT_TRUE(QDir(dir.path()).mkpath("headless"));

    TMDIChild* c = Open(movie);
    ASSERT_TRUE(c);
    c->SetThresholds({14, 30, 250, 10, 900});
    c->UpDown1->SetPosition(3);
    c->UpDown2->SetPosition(22);
    c->ud1 = 3;
    c->ud2 = 22;
    c->UpDown12->SetPosition(4);
    SummaryDelta = 4;
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    ASSERT_TRUE(c->LastRunFoundCells);
    c->Button3->click();  // beside the movie
    ASSERT_TRUE(TakeMessages().isEmpty());

    QProcess p;
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"),
            {"evaluate", movie, "--start", "3", "--stop", "22", "--low-cutoff", "14", "--nucleus-level", "30",
             "--high-cutoff", "250", "--min-size", "10", "--max-size", "900", "--delta", "4", "--out-dir",
             dir.filePath("headless")});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    auto lines = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        QList<QByteArray> l = f.readAll().split('\n');
        EXPECT_TRUE(l.size() > 7 && l[6].startsWith("Date of Evaluation:\t"));
        if (l.size() > 7) l[6] = "Date of Evaluation:";
        return l;
    };
    const auto window = lines(dir.filePath("Tarnix_same.csv"));
    const auto headless = lines(dir.filePath("headless/Tarnix_same.csv"));
    EXPECT_GT(window.size(), 80);
    EXPECT_EQ(window, headless);
}

// A window evaluated over a wide range and then over a narrower one writes the result file that
// `tarnix evaluate` writes for the narrower range: nothing of the wider run stays, not even the
// class counts of the frames left out. The range narrows by a typed start, a typed stop, or in
// the editing state before "Evaluation" is clicked again.
TEST_F(EvaluationTest, ANarrowerRunWritesTheResultFileOfItsOwnRange) {
    const QString movie = dir.filePath("narrow.avi");
    ASSERT_NO_FATAL_FAILURE(WriteSmallMovie(movie, 30, 11));
    struct Case {
        const char* how;
        int start, stop;  // the narrower range
    } cases[] = {{"start typed", 12, 30}, {"stop typed", 1, 17}, {"edited, evaluated again", 6, 21}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        TMDIChild* c = Open(movie);
        ASSERT_TRUE(c);
        c->SetThresholds({14, 30, 250, 10, 900});
        c->CheckBox12->setChecked(true);
        c->Button2Click();  // frames 1..30
        ASSERT_TRUE(c->LastRunFoundCells);
        const std::vector<int32_t> wide = BlueCounts;
        ASSERT_TRUE(wide[0] > 0 && wide[29] > 0);  // the frames left out below had counts
        if (k.stop == 30) {
            TypeInto(c->Edit1, QString::number(k.start));
        } else if (k.start == 1) {
            TypeInto(c->Edit2, QString::number(k.stop), Commit::Leave);
        } else {
            c->Button2Click();  // back to editing: typing moves the range without evaluating
            TypeInto(c->Edit1, QString::number(k.start));
            TypeInto(c->Edit2, QString::number(k.stop));
            ASSERT_EQ(c->Button2->text(), "Evaluation");
            c->Button2Click();
        }
        ASSERT_EQ(c->Button2->text(), "Editing");
        ASSERT_EQ(c->ud1, k.start);
        ASSERT_EQ(c->ud2, k.stop);
        ASSERT_TRUE(c->Button3Click(form));  // the result file beside the movie
        ASSERT_TRUE(TakeMessages().isEmpty());

        const QString out = dir.filePath(QStringLiteral("headless%1").arg(k.start));
        ASSERT_TRUE(QDir().mkpath(out));
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"),
                {"evaluate", movie, "--start", QString::number(k.start), "--stop", QString::number(k.stop),
                 "--low-cutoff", "14", "--nucleus-level", "30", "--high-cutoff", "250", "--min-size", "10",
                 "--max-size", "900", "--result-only", "--out-dir", out});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Byte for byte, but for the date of evaluation should the runs straddle midnight.
        auto bytes = [](const QString& path) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            QByteArray text = f.readAll();
            const qsizetype at = text.indexOf("Date of Evaluation:\t");
            return at < 0 ? text : text.remove(at, text.indexOf('\r', at) - at);
        };
        const QByteArray window = bytes(dir.filePath("Tarnix_narrow.csv"));
        EXPECT_GT(window.size(), 1000);
        EXPECT_EQ(window, bytes(out + "/Tarnix_narrow.csv"));
        form->MdiArea()->closeAllSubWindows();
        QApplication::processEvents();
    }
}

// The program itself, as a user runs it from a shell.
class HeadlessTest : public ::testing::Test {
protected:
    int Run(const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    }
    QTemporaryDir dir;
};

TEST_F(HeadlessTest, EvaluatesASyntheticMovieLikeItWasMade) {
    SyntheticTruth truth;
    const QString movie = dir.filePath("syn.avi");
    ASSERT_NO_FATAL_FAILURE(WriteSmallMovie(movie, 30, 5, &truth));
    QDir().mkpath(dir.filePath("out"));
    QString out, err;
    ASSERT_EQ(Run({"evaluate", movie, "--out-dir", dir.filePath("out")}, &out, &err), 0) << err.toStdString();
    const QString file = dir.filePath("out/Tarnix_syn.csv");
    EXPECT_EQ(out, file + "\n" + dir.filePath("out/Tarnix_syn.xlsx") + "\n");
    EXPECT_TRUE(QFile::exists(dir.filePath("out/Tarnix_syn.xlsx")));

    QString error;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(file, table, row, &error)) << error.toStdString();
    int expectedCells = 0;
    for (const CellTruth& t : truth.cells) expectedCells += t.ExpectedClass() == clBlueClass;
    ASSERT_GT(table.size(), 77u);
    EXPECT_EQ(table[71][1], QString::number(expectedCells));
    EXPECT_EQ(table[17][1], "30");
    EXPECT_EQ(row.front(), "Average");
    // Each cell's fitted rise lies near the rise the movie was made with.
    const int n = 30;
    for (int i = 0; i < expectedCells; ++i) {
        const auto& cellRow = table[76 + i];
        const int upEC50 = cellRow[n + 3].toInt();
        bool near = false;
        for (const CellTruth& t : truth.cells)
            if (t.ExpectedClass() == clBlueClass && std::abs(t.sigmoid.riseEC50 - upEC50) <= 2) near = true;
        EXPECT_TRUE(near) << "cell " << i << " EC50 up " << upEC50;
    }
    // Standard error ends with a summary of what was found.
    int blue = 0, red = 0, yellow = 0, rising = 0;
    for (const CellTruth& t : truth.cells) {
        const TColor k = t.ExpectedClass();
        blue += k == clBlueClass;
        red += k == clRedClass;
        yellow += k == clYellowClass;
    }
    for (int i = 0; i < expectedCells; ++i) rising += table[76 + i][n + 10].toInt() > 0;  // Delta > 0
    EXPECT_TRUE(err.trimmed().endsWith(QStringLiteral("tarnix: 30 frames evaluated (1..30), %1 cells found; frame 1: "
                                                       "%2 blue, %3 red, %4 yellow nuclei; %5 cells rise by more than 0")
                                           .arg(expectedCells)
                                           .arg(blue)
                                           .arg(red)
                                           .arg(yellow)
                                           .arg(rising)))
        << err.toStdString();
}

// A compressed movie needs FFmpeg, which the program loads as its module only then.
TEST_F(HeadlessTest, CompressedMoviesGoThroughTheFfmpegModule) {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) GTEST_SKIP() << "the ffmpeg program is not installed";
    const QString raw = dir.filePath("raw.avi"), mjpeg = dir.filePath("mjpeg.avi");
    ASSERT_NO_FATAL_FAILURE(WriteSmallMovie(raw, 12, SyntheticSpec().seed));
    QProcess convert;
    convert.start("ffmpeg", {"-v", "error", "-y", "-i", raw, "-c:v", "mjpeg", "-q:v", "2", mjpeg});
    ASSERT_TRUE(convert.waitForFinished(120000) && convert.exitCode() == 0);
    QString out, err;
    ASSERT_EQ(Run({"evaluate", mjpeg}, &out, &err), 0) << err.toStdString();
    QString error;
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(dir.filePath("Tarnix_mjpeg.csv"), table, row, &error)) << error.toStdString();
    ASSERT_GT(table.size(), 71u);
    EXPECT_GT(table[71][1].toInt(), 0);
}

// --refine-fits adds the refined fits beside the result file and leaves the result file as it is:
// one row per cell in its order, at the centres the pictures mark (mean column, frame height minus
// mean stored row), the Differs flag against the file's "EC50 up:".
TEST_F(HeadlessTest, RefineFitsWritesTheFitsBesideAnUnchangedResultFile) {
    SyntheticTruth truth;
    const QString movie = dir.filePath("syn.avi");
    ASSERT_NO_FATAL_FAILURE(WriteSmallMovie(movie, 30, 5, &truth));
    ASSERT_TRUE(QDir(dir.path()).mkpath("plain") && QDir(dir.path()).mkpath("refined"));
    QString out, err;
    ASSERT_EQ(Run({"evaluate", movie, "--out-dir", dir.filePath("plain")}, &out, &err), 0) << err.toStdString();
    ASSERT_EQ(Run({"evaluate", movie, "--refine-fits", "--out-dir", dir.filePath("refined")}, &out, &err), 0)
        << err.toStdString();
    const QString fitsPath = dir.filePath("refined/Tarnix_syn_fits.csv");
    EXPECT_EQ(out, dir.filePath("refined/Tarnix_syn.csv") + "\n" + dir.filePath("refined/Tarnix_syn.xlsx") + "\n" +
                       fitsPath + "\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("plain/Tarnix_syn_fits.csv")));

    auto bytes = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    };
    // Byte for byte the same, but for the date of evaluation should the runs straddle midnight.
    auto withoutDate = [](QByteArray text) {
        const qsizetype at = text.indexOf("Date of Evaluation:\t");
        return at < 0 ? text : text.remove(at, text.indexOf('\r', at) - at);
    };
    const QByteArray plain = bytes(dir.filePath("plain/Tarnix_syn.csv"));
    EXPECT_EQ(withoutDate(plain), withoutDate(bytes(dir.filePath("refined/Tarnix_syn.csv"))));

    // The cells of the same evaluation, in process.
    QString error;
    LoadedMovie frames;
    ASSERT_TRUE(LoadMovieFrames(movie, frames, {}, &error)) << error.toStdString();
    const EvaluationResult r = EvaluateRange(frames.blue, frames.green, NucleiThresholds{}, 1, 30);
    const AON& cells = r.cells.NucList;
    ASSERT_GT(cells.size(), 5u);

    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(dir.filePath("refined/Tarnix_syn.csv"), table, row, &error)) << error.toStdString();
    ASSERT_EQ(table[71][1], QString::number(cells.size()));
    const QList<QByteArray> lines = bytes(fitsPath).split('\n');
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(cells.size()) + 2);  // header, cells, "" after the last CR LF
    EXPECT_EQ(lines[0], "Cell\tX\tY\tModel\tBottom\tTop\tReached\tEC50 up\tEC50 up SE\tSlope up\tEC50 down\t"
                        "EC50 down SE\tSlope down\tDiffers\r");
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        const QList<QByteArray> f = lines[i + 1].chopped(1).split('\t');
        ASSERT_EQ(f.size(), 14);
        EXPECT_EQ(f[0], QByteArray::number(qulonglong(i)));
        const QPoint centre = CellCentre(cells[i].index, kPixOffset, 3 * 160, 128);
        EXPECT_EQ(f[1].toInt(), centre.x());
        EXPECT_EQ(f[2].toInt(), centre.y());
        // Measured from the top: next to a nucleus the movie was made with.
        bool nearTruth = false;
        for (const CellTruth& t : truth.cells)
            nearTruth |= std::abs(t.x - centre.x()) <= 2 && std::abs(t.y - centre.y()) <= 2;
        EXPECT_TRUE(nearTruth) << centre.x() << ", " << centre.y();
        ASSERT_TRUE(f[3] == "double" || f[3] == "single");
        bool ok = false;
        const double ec50 = f[7].toDouble(&ok);
        ASSERT_TRUE(ok) << f[7].toStdString();
        const int prescribed = table[76 + i][30 + 3].toInt();
        EXPECT_EQ(f[13], std::abs(ec50 - prescribed) > 1 ? "1" : "0");
        if (f[3] == "single") EXPECT_TRUE(f[10].isEmpty() && f[11].isEmpty() && f[12].isEmpty());
    }
}

TEST_F(HeadlessTest, ExitStatuses) {
    const QString black = Movie(dir, "black.avi", 3, 8, 8, [](int, int, int) { return 0; },
                                [](int, int, int) { return 9; });
    QString out, err;
    EXPECT_EQ(Run({"evaluate", black}, &out, &err), 3);
    EXPECT_TRUE(err.contains("There are no cells")) << err.toStdString();
    EXPECT_TRUE(err.contains("tarnix: 3 frames evaluated (1..3), 0 cells found; frame 1: 0 blue, 0 red, 0 yellow "
                             "nuclei; 0 cells rise by more than 0"))
        << err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("Tarnix_black.csv")));

    EXPECT_EQ(Run({"evaluate", black, "--start", "x"}, &out, &err), 2);
    EXPECT_EQ(Run({"evaluate", black, "--start", "3"}, &out, &err), 2);
    EXPECT_EQ(Run({"evaluate"}, &out, &err), 2);
    EXPECT_EQ(Run({"evaluate", black, "--bogus"}, &out, &err), 2);
    EXPECT_EQ(Run({"evaluate", dir.filePath("none.avi")}, &out, &err), 1);
    EXPECT_TRUE(err.contains(dir.filePath("none.avi"))) << err.toStdString();
    EXPECT_EQ(Run({"--version"}, &out, &err), 0);
    EXPECT_TRUE(out.startsWith("tarnix "));
}

// A damaged movie stops the headless run with status 5 before anything is written, unless it is
// accepted; "--" ends the options, so a movie may be named like an option.
TEST_F(HeadlessTest, DamagedMovieNeedsAcceptDamaged) {
    const QString movie = Movie(dir, "-cut.avi", 4, 16, 16, [](int, int, int) { return 0; },
                                [](int, int, int) { return 9; });
    QFile file(movie);
    ASSERT_TRUE(file.resize(file.size() - 100));  // the last frame cut short
    const QString result = dir.filePath("Tarnix_-cut.csv");
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), {"evaluate", "--", "-cut.avi"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 5) << err.toStdString();
    EXPECT_TRUE(err.contains("ends early") && err.contains("--accept-damaged")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(result));

    QString out;
    EXPECT_EQ(Run({"evaluate", "--accept-damaged", "--", movie}, &out, nullptr), 3);  // no cells in it
    EXPECT_TRUE(QFile::exists(result));
    EXPECT_EQ(Run({"evaluate", "-cut.avi"}, &out, nullptr), 2);  // without "--" it is an option
}

// A frame lost in the middle (its chunk empty) is named and stops the run with status 5; accepted,
// the frames after it keep their numbers: the result is that of the movie whose lost frame is
// the frame before it repeated.
TEST_F(HeadlessTest, AFrameLostInTheMiddleKeepsTheNumbersOfTheOthers) {
    // The two nuclei movie, and its twin whose frame 3 repeats frame 2.
    auto blue = [](int f, int x, int y) {
        if (InSquare(x, y, 2, 2, 5) || (f != 3 && InSquare(x, y, 12, 2, 5))) return 200;
        return InSquare(x, y, 2, 10, 6) ? 150 : 0;
    };
    auto green = [](int f, int x, int y) { return InSquare(x, y, 2, 10, 6) ? 10 + 20 * f : 0; };
    const QString movie = Movie(dir, "lost.avi", 6, 20, 20, blue, green);
    const QString twin = Movie(
        dir, "twin.avi", 6, 20, 20, [&](int f, int x, int y) { return blue(f == 2 ? 1 : f, x, y); },
        [&](int f, int x, int y) { return green(f == 2 ? 1 : f, x, y); });
    QByteArray bytes = mediatest::ReadFile(movie);
    const qsizetype frame3 = bytes.indexOf("movi") + 4 + 2 * (8 + 1200);
    ASSERT_EQ(bytes.mid(frame3, 4), "00db");
    mediatest::PutLe32(bytes, frame3 + 4, 0);
    mediatest::PutLe32(bytes, bytes.indexOf("idx1") + 8 + 2 * 16 + 12, 0);
    ASSERT_TRUE(mediatest::WriteFile(movie, bytes));
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b"));

    QString out, err;
    EXPECT_EQ(Run({"evaluate", movie, "--result-only", "--out-dir", dir.filePath("a")}, &out, &err), 5);
    EXPECT_TRUE(err.contains("Frame 3 of movie " + movie)) << err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("a/Tarnix_lost.csv")));

    const int twinStatus = Run({"evaluate", twin, "--result-only", "--out-dir", dir.filePath("b")}, &out, &err);
    ASSERT_TRUE(twinStatus == 0 || twinStatus == 3) << err.toStdString();
    EXPECT_EQ(Run({"evaluate", movie, "--accept-damaged", "--result-only", "--out-dir", dir.filePath("a")}, &out, &err),
              twinStatus)
        << err.toStdString();
    auto lines = [](const QString& path) {
        QStringList l = QString::fromUtf8(mediatest::ReadFile(path)).split("\r\n");
        l.removeIf([](const QString& line) { return line.startsWith("File:"); });
        return l;
    };
    const QStringList got = lines(dir.filePath("a/Tarnix_lost.csv")), want = lines(dir.filePath("b/Tarnix_twin.csv"));
    EXPECT_GT(want.size(), 10);
    EXPECT_EQ(got, want);
}

}  // namespace
