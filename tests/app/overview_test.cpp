// Overview pictures from the window's "Save overview" and from `tarnix evaluate/folder --pictures`.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include "report/foldersummary.h"
#include "report/overview.h"
#include "tests/app/windowfixture.h"
#include "tests/smallmovie.h"

namespace {

// Runs the built tarnix binary with up to 180000 ms (three minutes) to finish; a timeout only
// fails the expectation, and the output is still read. Standard error is always read, even when
// err is null.
int RunTarnix(const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
    QProcess p;
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), args);
    EXPECT_TRUE(p.waitForFinished(180000));
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString e = QString::fromLocal8Bit(p.readAllStandardError());
    if (err) *err = e;
    // A crashed process reports -1, so it can never match the exit codes 0, 1 or 4 that the tests
    // expect.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Reads a whole file so that two pictures can be compared byte for byte; if the file cannot be
// opened, the failure message names its path.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

}  // namespace

using OverviewWindowTest = WindowFixture;

// The window's graphs are in the picture pixel for pixel, and the command writes the same bytes
// for the same movie and settings.
TEST_F(OverviewWindowTest, SaveOverviewShowsTheWindowsGraphsAndMatchesTheCommand) {
    const QString movie = dir.filePath("look.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::Layout(160, 128, 24, 12, 5)));
    ASSERT_TRUE(QDir(dir.path()).mkpath("headless"));
    TMDIChild* c = Open(movie);
    ASSERT_TRUE(c);
    // These values and the frame positions below are repeated as the command's flags: 14
    // low-cutoff, 30 nucleus-level, 250 high-cutoff, 10 min-size, 900 max-size, start 3, stop 22.
    // The byte comparison at the end holds only while both sets agree.
    c->SetThresholds({14, 30, 250, 10, 900});
    c->UpDown1->SetPosition(3);
    c->UpDown2->SetPosition(22);
    // ud1 and ud2 are set as well as the up-down controls, so the run uses frames 3 to 22
    // whichever of the two the evaluation reads.
    c->ud1 = 3;
    c->ud2 = 22;
    c->CheckBox12->setChecked(true);
    // Button7 is hidden until an evaluation finds cells, so this checks that it shows up only
    // after Button2Click.
    EXPECT_TRUE(c->Button7->isHidden());
    c->Button2Click();
    ASSERT_TRUE(c->LastRunFoundCells);
    EXPECT_FALSE(c->Button7->isHidden());
    c->Button7->click();
    ASSERT_TRUE(TakeMessages().isEmpty());
    // The window writes Tarnix_<movie name>_overview.png beside the movie. The command writes the
    // same name into headless/ because of --out-dir.
    const QString saved = dir.filePath("Tarnix_look_overview.png");
    EXPECT_EQ(c->StatusText(), "Overview written: " + saved);

    const QImage img(saved);
    ASSERT_FALSE(img.isNull());
    // The layout is rebuilt from the frame size (160 by 128, as in the movie) and the refined
    // flag, which matches --refine-fits. This yields the rectangles where each graph must sit.
    OverviewInput shape;
    shape.startBlue = ChannelPicture(160, 128);
    shape.refined = true;
    const OverviewLayout l = LayOutOverview(shape);
    EXPECT_EQ(img.size(), l.size);
    // Both sides are converted to RGB32, so a difference in pixel format after loading the PNG
    // does not count as a mismatch.
    const auto same = [&](const QRect& part, const QImage& graph) {
        return img.copy(part).convertToFormat(QImage::Format_RGB32) == graph.convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(same(l.raw, c->Image5->Picture()));
    EXPECT_TRUE(same(l.sigmoid, c->Image4->Picture()));
    EXPECT_TRUE(same(l.neurite, c->Image6->Picture()));

    QString out, err;
    ASSERT_EQ(RunTarnix({"evaluate", movie, "--start", "3", "--stop", "22", "--low-cutoff", "14", "--nucleus-level",
                         "30", "--high-cutoff", "250", "--min-size", "10", "--max-size", "900", "--pictures",
                         "--refine-fits", "--out-dir", dir.filePath("headless")},
                        &out, &err),
              0)
        << err.toStdString();
    const QString headless = dir.filePath("headless/Tarnix_look_overview.png");
    EXPECT_TRUE(out.endsWith(headless + "\n")) << out.toStdString();
    // Equal bytes mean the window and the command produce the same PNG, not just the same pixels.
    EXPECT_EQ(Bytes(headless), Bytes(saved));
}

// An overview needs an evaluation, and is never written onto something that is not a file.
TEST_F(OverviewWindowTest, SaveOverviewRefusesWithoutAnEvaluationOrOntoAFolder) {
    const QString movie = dir.filePath("early.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 96, 8, 4)));
    TMDIChild* c = Open(movie);
    ASSERT_TRUE(c);
    QString error;
    EXPECT_FALSE(c->Button7Click(&error));
    EXPECT_TRUE(error.contains("has not been evaluated")) << error.toStdString();

    // A folder now holds the overview's name. The evaluation succeeds, but saving is refused with
    // the path named, and the folder is left as it was.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tarnix_early_overview.png"));
    c->CheckBox12->setChecked(true);
    c->Button2Click();
    EXPECT_FALSE(c->Button7Click(&error));
    EXPECT_TRUE(error.contains("Tarnix_early_overview.png")) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("Tarnix_early_overview.png")).isDir());
}

// A folder run with workers: an overview beside each result file, and the summary picture lists
// the movie that failed in its row.
TEST(OverviewCommandTest, FolderRunDrawsOverviewsAndASummaryWithTheFailedMovie) {
    QTemporaryDir dir;
    ASSERT_TRUE(smallmovie::Write(dir.filePath("a.avi"), smallmovie::PlainLayout(96, 80, 10, 5, 2)));
    ASSERT_TRUE(smallmovie::Write(dir.filePath("c.avi"), smallmovie::PlainLayout(96, 80, 12, 6, 3)));
    {
        // b.avi starts like a RIFF file but holds no movie, so its run fails while a.avi and c.avi
        // are evaluated.
        QFile broken(dir.filePath("b.avi"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("RIFF this is no movie at all");
    }
    QString out, err;
    // Exit code 4 is expected when one of the three movies fails.
    EXPECT_EQ(RunTarnix({"folder", dir.path(), "--jobs", "2", "--pictures", "--stop", "10"}, &out, &err), 4)
        << err.toStdString();
    const QString summary = dir.filePath("Tarnix Summary.png");
    EXPECT_TRUE(out.endsWith(summary + "\n")) << out.toStdString();
    for (const char* name : {"Tarnix_a_overview.png", "Tarnix_c_overview.png"})
        EXPECT_FALSE(QImage(dir.filePath(name)).isNull()) << name;
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_b_overview.png")));

    const QImage img(summary);
    ASSERT_FALSE(img.isNull());
    // The rows as the picture lays them out: the failed movie's name in red, a trace for the others.
    std::vector<SummaryMovie> shape(3);
    shape[1].reason = "x";
    SummaryLayout l;
    DrawFolderSummary(dir.path(), shape, &l);
    EXPECT_EQ(img.size(), l.size);
    // Counts pixels of exactly colour c within the inclusive rectangle. Alpha is forced to opaque
    // so that only RGB is compared.
    const auto count = [&](const QRect& r, QRgb c) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += (img.pixel(x, y) | 0xFF000000u) == c;
        return n;
    };
    // Only lower bounds are checked, so small changes in text rendering do not matter. Red
    // 0xFFB00000 marks the failure; the other rows carry their trace colours.
    EXPECT_GT(count(l.names[1], 0xFFB00000u), 10);
    EXPECT_GT(count(l.details[1], 0xFFB00000u), 50);  // "failed: ..." text
    EXPECT_EQ(count(l.names[0], 0xFFB00000u), 0);
    EXPECT_GT(count(l.details[0], 0xFF1F77B4u), 10);
    EXPECT_GT(count(l.details[2], 0xFF2CA02Cu), 10);
}

// The overview's name taken by a folder: the command refuses before it reads or writes anything.
TEST(OverviewCommandTest, EvaluateRefusesAnOverviewThatIsNoFileBeforeWritingAnything) {
    QTemporaryDir dir;
    const QString movie = dir.filePath("m.avi");
    ASSERT_TRUE(smallmovie::Write(movie, smallmovie::PlainLayout(96, 80, 8, 4)));
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tarnix_m_overview.png"));
    QString out, err;
    // Exit code 1, the path in the error, and no CSV or XLSX file together show that the check
    // happens before the movie is evaluated.
    EXPECT_EQ(RunTarnix({"evaluate", movie, "--pictures"}, &out, &err), 1);
    EXPECT_TRUE(err.contains("Tarnix_m_overview.png")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_m.csv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_m.xlsx")));
}
