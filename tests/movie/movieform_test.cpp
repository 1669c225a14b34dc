// The movie saver window: opening from "Show movie", schemes, playback ticks, the frame range, and
// saving pictures and clips (whole or not at all, with the writer's message on failure).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/transfer.h"
#include "movie/movieform.h"
#include "platform/framesource.h"
#include "tests/app/windowfixture.h"
#include "tests/platform/filesizelimit.h"
#include "tests/platform/mediafixtures.h"

using namespace mediatest;

namespace {

// Frame f of 8 x 6: blue 20 + 9x + 5y + 3f, green 100 + 4x + 11y + 7f, red 77.
Bgr Pixel(int f, int x, int y) { return {20 + 9 * x + 5 * y + 3 * f, 100 + 4 * x + 11 * y + 7 * f, 77}; }

class MovieFormTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        child = Open(WriteMovie(dir, "cells.avi", 8, 8, 6, Pixel));
        ASSERT_NE(child, nullptr);
        MovieFolder = dir.path() + "/";
    }
    void TearDown() override {
        TMovieForm::ModalHook = nullptr;
        WindowFixture::TearDown();
    }
    // Opens the saver through "Show movie" and runs body while it is open.
    void WithSaver(const std::function<void(TMovieForm&)>& body) {
        bool ran = false;
        TMovieForm::ModalHook = [&](TMovieForm& f) {
            ran = true;
            body(f);
        };
        child->Button1Click();
        EXPECT_TRUE(ran);
    }
    // What frame j looks like in the window's composite: red 0, green Tg[g], blue Tb[b].
    static QRgb Composite(const TMovieForm& f, int j, int x, int y) {
        const auto [b, g, r] = Pixel(j, x, y);
        (void)r;
        return qRgb(0, f.Composite().Tg[g], f.Composite().Tb[b]);
    }
    static void ExpectShows(const TMovieForm& f, int j) {
        const QImage& shown = f.Image1->Picture();
        ASSERT_EQ(shown.size(), QSize(8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(shown.pixel(x, y), Composite(f, j, x, y)) << x << "," << y;
    }
    TMDIChild* child = nullptr;
};

}  // namespace

TEST_F(MovieFormTest, ShowMovieOpensOnFrameOneWithTheWindowsCurves) {
    child->RadioButton2->setChecked(true);  // the window plays "Circle"
    ASSERT_TRUE(child->Timer1->isActive());
    child->ScrollBar3->setValue(40);  // blue black level
    child->CheckBox2->setChecked(true);  // green power curve
    WithSaver([&](TMovieForm& f) {
        EXPECT_TRUE(child->RadioButton1->isChecked());
        EXPECT_FALSE(child->Timer1->isActive());
        EXPECT_EQ(f.windowTitle(), child->windowTitle());
        EXPECT_EQ(f.Composite().Tb, BuildTransferTable(child->BlueCurveSettings()));
        EXPECT_EQ(f.Composite().Tg, BuildTransferTable(child->GreenCurveSettings()));
        EXPECT_EQ(f.Composite().Tb[40], 0);
        // Frames are not copied: the saver reads the window's planes.
        EXPECT_EQ(f.Composite().green[7].Plane(), child->GreBil[7].Plane());
        EXPECT_EQ(f.Composite().blue[0].Plane(), child->BluBil[0].Plane());
        EXPECT_EQ(f.actim, 0);
        EXPECT_TRUE(f.nachrechts);
        EXPECT_EQ(f.Label7->text(), "1");
        EXPECT_EQ(f.PictureProposal(), dir.path() + "/FrameNo1.jpg");
        EXPECT_TRUE(f.RadioButton(1)->isChecked());
        EXPECT_TRUE(f.RadioButton13->isChecked());
        EXPECT_EQ(f.UpDown600->Position(), 15);
        EXPECT_EQ(f.UpDown1->minimum(), 1);
        EXPECT_EQ(f.UpDown1->maximum(), 7);
        EXPECT_EQ(f.UpDown1->Position(), 1);
        EXPECT_EQ(f.UpDown2->minimum(), 2);
        EXPECT_EQ(f.UpDown2->maximum(), 8);
        EXPECT_EQ(f.UpDown2->Position(), 8);
        for (QTimer* t : {f.Timer1, f.Timer2, f.Timer3}) EXPECT_FALSE(t->isActive());
        ExpectShows(f, 0);
    });
}

TEST_F(MovieFormTest, PlaybackTicksFollowTheRange) {
    WithSaver([&](TMovieForm& f) {
        auto labels = [&](void (TMovieForm::*tick)(), int n) {
            QStringList out;
            for (int i = 0; i < n; ++i) {
                (f.*tick)();
                out << f.Label7->text();
            }
            return out.join(' ');
        };
        // Circle over 3..5 from frame 1.
        f.UpDown1->SetPosition(3);
        f.UpDown2->SetPosition(5);
        f.RadioButton14->setChecked(true);
        EXPECT_TRUE(f.Timer1->isActive());
        EXPECT_EQ(labels(&TMovieForm::Timer1Timer, 8), "2 3 4 5 3 4 5 3");
        ExpectShows(f, 2);
        // ZigZag over 1..3 from frame 1: the turning ticks show nothing new.
        f.actim = 0;
        f.UpDown1->SetPosition(1);
        f.UpDown2->SetPosition(3);
        f.RadioButton15->setChecked(true);
        EXPECT_FALSE(f.Timer1->isActive());
        EXPECT_TRUE(f.Timer2->isActive());
        EXPECT_EQ(labels(&TMovieForm::Timer2Timer, 8), "2 3 3 2 1 1 2 3");
        ExpectShows(f, 2);
        // Once from frame 4 with Stop 6: 5, 6, then Start is shown and "Off" is chosen.
        f.actim = 3;
        f.UpDown1->SetPosition(2);
        f.UpDown2->SetPosition(6);
        f.RadioButton16->setChecked(true);
        EXPECT_TRUE(f.Timer3->isActive());
        EXPECT_FALSE(f.Timer2->isActive());
        EXPECT_EQ(labels(&TMovieForm::Timer3Timer, 3), "5 6 2");
        ExpectShows(f, 1);
        EXPECT_TRUE(f.RadioButton13->isChecked());
        for (QTimer* t : {f.Timer1, f.Timer2, f.Timer3}) EXPECT_FALSE(t->isActive());
    });
}

TEST_F(MovieFormTest, RateSetsEveryTimerAndStartStopPushEachOther) {
    WithSaver([&](TMovieForm& f) {
        for (const auto [rate, interval] : {std::pair{24, 42}, std::pair{1, 1000}, std::pair{16, 63}}) {
            f.UpDown600->SetPosition(rate);
            f.UpDown600Click();
            for (QTimer* t : {f.Timer1, f.Timer2, f.Timer3}) EXPECT_EQ(t->interval(), interval) << rate;
        }
        f.RadioButton15->setChecked(true);
        EXPECT_EQ(f.Timer2->interval(), 63);
        // The user steps Start up to Stop: Stop moves on; Stop down to Start: Start moves back.
        f.UpDown1->SetPosition(4);
        f.UpDown2->SetPosition(5);
        f.UpDown1->stepBy(1);
        EXPECT_EQ(f.UpDown1->Position(), 5);
        EXPECT_EQ(f.UpDown2->Position(), 6);
        f.UpDown2->stepBy(-1);
        EXPECT_EQ(f.UpDown2->Position(), 5);
        EXPECT_EQ(f.UpDown1->Position(), 4);

        // Typed numbers do the same once committed.
        TypeInto(f.Edit600, "8", Commit::None);
        EXPECT_EQ(f.Timer2->interval(), 63);
        TypeInto(f.Edit600, "8");
        for (QTimer* t : {f.Timer1, f.Timer2, f.Timer3}) EXPECT_EQ(t->interval(), 125);
        TypeInto(f.Edit1, "6", Commit::Leave);
        EXPECT_EQ(f.UpDown2->Position(), 7);
        TypeInto(f.Edit2, "2");  // below Stop's minimum: 2 all the same, and Start moves back
        EXPECT_EQ(f.UpDown2->Position(), 2);
        EXPECT_EQ(f.UpDown1->Position(), 1);
    });
}

TEST_F(MovieFormTest, SchemesRecolourAndTheFirstRestoresExactly) {
    WithSaver([&](TMovieForm& f) {
        f.actim = 2;
        f.Timer1Timer();  // frame 4 on show
        const QImage composite = f.Image1->Picture().copy();
        f.RadioButton(4)->setChecked(true);  // Green / Red: red S, green N, blue 0
        const QRgb c = Composite(f, 3, 5, 2);
        EXPECT_EQ(f.Image1->Picture().pixel(5, 2), qRgb(qGreen(c), qBlue(c), 0));
        f.RadioButton(1)->setChecked(true);
        EXPECT_EQ(f.Image1->Picture(), composite);
        ExpectShows(f, 3);
    });
}

TEST_F(MovieFormTest, SaveMovieWritesTheRangeAtTheRate) {
    WithSaver([&](TMovieForm& f) {
        f.UpDown1->SetPosition(2);
        f.UpDown2->SetPosition(4);
        f.UpDown600->SetPosition(15);
        f.RadioButton(3)->setChecked(true);  // Green / Blue
        PrepareDialogAnswer(dir.filePath("clip"));  // typed without extension
        f.Button1Click();
        EXPECT_TRUE(TakeMessages().isEmpty());
        EXPECT_FALSE(f.ProgressBar1->isVisible());
        EXPECT_EQ(f.ProgressBar1->value(), 3);
    });
    const QString clip = dir.filePath("clip.avi");
    ASSERT_TRUE(QFileInfo::exists(clip));
    const QByteArray b = ReadFile(clip);
    const qsizetype strh = b.indexOf("strh") + 8;
    EXPECT_EQ(Le32(b, strh + 20), 1u);   // scale
    EXPECT_EQ(Le32(b, strh + 24), 15u);  // rate
    EXPECT_EQ(Le32(b, strh + 32), 3u);   // frames
    FrameSource source;
    QString error;
    ASSERT_TRUE(source.Open(clip, &error)) << error.toStdString();
    ASSERT_EQ(source.Width(), 512);
    ASSERT_EQ(source.Height(), 512);
    std::vector<uint8_t> g(512 * 512), bl(512 * 512);
    const tt Tb = BuildTransferTable(child->BlueCurveSettings()), Tg = BuildTransferTable(child->GreenCurveSettings());
    for (int frame = 2; frame <= 4; ++frame) {
        ASSERT_TRUE(source.NextFrame(g.data(), bl.data(), &error)) << error.toStdString();
        for (int y : {0, 3, 5, 6, 511})
            for (int x : {0, 7, 8, 300}) {
                const int k = (511 - y) * 512 + x;
                int green = 0, blue = 0;
                if (x < 8 && y < 6) {
                    const auto [pb, pg, pr] = Pixel(frame - 1, x, y);
                    (void)pr;
                    green = Tb[pb];  // Green / Blue: nuclei green, neurites blue
                    blue = Tg[pg];
                }
                ASSERT_EQ(g[k], green) << "frame " << frame << " at " << x << "," << y;
                ASSERT_EQ(bl[k], blue) << "frame " << frame << " at " << x << "," << y;
            }
    }
    EXPECT_FALSE(source.NextFrame(g.data(), bl.data(), &error));
}

TEST_F(MovieFormTest, AFailedSaveTellsWhyAndLeavesNoClip) {
    const QString clip = dir.filePath("Enhanced.avi");
    ASSERT_TRUE(WriteFile(clip, "earlier clip"));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    WithSaver([&](TMovieForm& f) {
        {
            // The disk fills up in the middle of the clip (8 frames of 1 MB).
            const FileSizeLimit full(3 << 20);
            PrepareDialogAnswer(clip);
            f.Button1Click();
        }
        QStringList m = TakeMessages();
        ASSERT_EQ(m.size(), 1);
        EXPECT_TRUE(m[0].startsWith("Unable to Write Video Stream to the output Movie File: " + clip)) << m[0].toStdString();
        EXPECT_FALSE(f.ProgressBar1->isVisible());

        // A folder that takes no file is found by the dialog, which asks again (here: cancelled).
        const QString missing = dir.filePath("gone/Enhanced.avi");
        PrepareDialogAnswer(missing);
        f.Button1Click();
        m = TakeMessages();
        ASSERT_EQ(m.size(), 1);
        EXPECT_EQ(m[0], "Cannot save to \"" + missing + "\": No such file or directory.\nChoose another name.");

        // A start typed after the stop: nothing to save.
        f.UpDown1->SetPosition(6);
        f.UpDown2->SetPosition(3);
        PrepareDialogAnswer(clip);
        f.Button1Click();
        m = TakeMessages();
        ASSERT_EQ(m.size(), 1);
        EXPECT_TRUE(m[0].contains("Start 6 is after Stop 3")) << m[0].toStdString();

        // Cancelled dialogs write nothing.
        PrepareDialogAnswer("");
        f.Button1Click();
        PrepareDialogAnswer("");
        f.Button3Click();
        EXPECT_TRUE(TakeMessages().isEmpty());
    });
    EXPECT_EQ(ReadFile(clip), "earlier clip");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

// The save dialogs open beside the window's own movie, not in the folder of the movie opened last.
TEST_F(MovieFormTest, SaveDialogsOpenBesideTheWindowsMovie) {
    MovieFolder = dir.filePath("elsewhere") + "/";
    TakeDialogProposals();
    WithSaver([&](TMovieForm& f) {
        PrepareDialogAnswer("");
        f.Button1Click();
        PrepareDialogAnswer("");
        f.Button3Click();
    });
    EXPECT_EQ(TakeDialogProposals(), (QStringList{dir.filePath("Enhanced.avi"), dir.filePath("FrameNo1.jpg")}));
}

TEST_F(MovieFormTest, SavePictureWritesTheFrameOnShowAsJpeg) {
    WithSaver([&](TMovieForm& f) {
        f.Timer1Timer();
        f.Timer1Timer();  // frame 3
        EXPECT_EQ(f.PictureProposal(), dir.path() + "/FrameNo3.jpg");
        PrepareDialogAnswer(f.PictureProposal());
        f.Button3Click();
        EXPECT_TRUE(TakeMessages().isEmpty());
        const QImage saved(dir.filePath("FrameNo3.jpg"));
        ASSERT_EQ(saved.size(), QSize(8, 6));
        int worst = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const QRgb a = saved.pixel(x, y), e = Composite(f, 2, x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                  std::abs(qBlue(a) - qBlue(e))});
            }
        EXPECT_LE(worst, 24);  // JPEG is lossy, the picture is the frame

        const QString missing = dir.filePath("gone/FrameNo3.jpg");
        PrepareDialogAnswer(missing);
        f.Button3Click();
        const QStringList m = TakeMessages();
        ASSERT_EQ(m.size(), 1);
        EXPECT_TRUE(m[0].contains(missing)) << m[0].toStdString();
    });
    EXPECT_FALSE(QDir(dir.filePath("gone")).exists());
}

TEST_F(MovieFormTest, SavesNeverReplaceTheMovieOrANamedPipe) {
    const QString movie = child->windowTitle();
    const QByteArray movieBytes = ReadFile(movie);
    const QString hard = dir.filePath("hard.avi"), fifo = dir.filePath("pipe.jpg");
    ASSERT_EQ(link(QFile::encodeName(movie).constData(), QFile::encodeName(hard).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    WithSaver([&](TMovieForm& f) {
        // The movie itself, then a link to it typed without its extension: each refused and the
        // dialog asked again, then another name is written.
        PrepareDialogAnswer(movie);
        PrepareDialogAnswer(dir.filePath("hard"));
        PrepareDialogAnswer(dir.filePath("clip.avi"));
        f.Button1Click();
        QStringList m = TakeMessages();
        ASSERT_EQ(m.size(), 2);
        EXPECT_EQ(m[0], "Cannot save to \"" + movie + "\": it is the same file as the movie \"" + movie +
                            "\", which an output never replaces.\nChoose another name.");
        EXPECT_TRUE(m[1].startsWith("Cannot save to \"" + hard + "\": it is the same file as the movie \"" + movie))
            << m[1].toStdString();
        EXPECT_GT(QFileInfo(dir.filePath("clip.avi")).size(), 8 * 512 * 512);

        PrepareDialogAnswer(fifo);
        PrepareDialogAnswer("");
        f.Button3Click();
        m = TakeMessages();
        ASSERT_EQ(m.size(), 1);
        EXPECT_EQ(m[0], "Cannot save to \"" + fifo + "\": it is a named pipe (FIFO), not a regular file.\nChoose another name.");
    });
    EXPECT_EQ(ReadFile(movie), movieBytes);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
