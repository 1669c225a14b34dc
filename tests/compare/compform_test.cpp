// The comparison window on a tiny movie: opening from the analysis window (shared planes, blank
// pictures, defaults), "Interactive", the event rules, colours, and the export buttons.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include "compare/compform.h"
#include "compare/povscene.h"
#include "formats/jpeg.h"
#include "tests/app/windowfixture.h"

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class CompFormTest : public WindowFixture {
protected:
    // 12 x 10 frames, 6 of them: a 5 x 5 blue nucleus at (2, 2); green 20 in frames 1 and 2, then
    // 60, with 0 at the top-left pixel and 255 at the top-right pixel in frame 6.
    void SetUp() override {
        WindowFixture::SetUp();
        c = Open(WriteMovie(dir, "c.avi", 6, 12, 10, [](int f, int x, int y) {
            int g = f < 2 ? 20 : 60;
            if (f == 5 && y == 0 && x == 0) g = 0;
            if (f == 5 && y == 0 && x == 11) g = 255;
            return Bgr(InSquare(x, y, 2, 2, 5) ? 200 : 0, g, 0);
        }));
        ASSERT_NE(c, nullptr);
        c->CheckBox12->setChecked(true);  // detection on: NucList holds the nucleus of frame 1
        ASSERT_EQ(NucList.size(), 1u);
        f = OpenCompForm(*c);
    }
    void TearDown() override {
        f.reset();  // before the analysis window that is its parent
        WindowFixture::TearDown();
    }
    // Pixel (x, y from the top) of a picture.
    static QRgb At(TImage* image, int x, int y) { return image->PixelAt(x, y); }
    TMDIChild* c = nullptr;
    std::unique_ptr<TCompForm> f;
};

TEST_F(CompFormTest, OpensWithSharedPlanesBlankPicturesAndDefaults) {
    EXPECT_EQ(f->windowTitle(), c->windowTitle());
    for (TUpDown* u : {f->UpDown1, f->UpDown2, f->UpDown5, f->UpDown6}) {
        EXPECT_EQ(u->minimum(), 1);
        EXPECT_EQ(u->maximum(), 6);
        EXPECT_EQ(u->Position(), 1);
    }
    EXPECT_EQ(f->na, &f->FrameNuclei);
    ASSERT_EQ(f->FrameNuclei.size(), 1u);  // the nucleus of the frame on show
    EXPECT_EQ(f->FrameNuclei[0].index, NucList[0].index);
    EXPECT_EQ(f->SaveFolder, dir.path() + "/");
    // The planes are the analysis window's own, not copies.
    ASSERT_EQ(f->OnlyG.Count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(f->OnlyG.frames[i], c->GreBil[i].Plane());
        EXPECT_EQ(f->OnlyB.frames[i], c->BluBil[i].Plane());
    }
    for (TImage* image : {f->Image1, f->Image2, f->Image4}) {
        EXPECT_EQ(image->Picture().size(), QSize(12, 10));
        EXPECT_EQ(image->Picture().pixel(3, 3), qRgb(255, 255, 255));
    }
    EXPECT_FALSE(f->Image4->isVisibleTo(f.get()));
    EXPECT_FALSE(f->Panel4->isVisibleTo(f.get()));
    EXPECT_EQ(f->Image3->Picture().size(), QSize(33, 256));
    EXPECT_EQ(f->Image3->Picture().pixel(0, 255), qRgb(255, 0, 234));

    struct Box {
        TUpDown* u;
        int lo, hi, pos;
        bool enabled;
    } boxes[] = {{f->UpDown11, 1, 254, 5, true},   {f->UpDown9, -255, 255, 0, false}, {f->UpDown10, -100, 100, 0, false},
                 {f->UpDown8, 1, 254, 5, true},    {f->UpDown3, -255, 255, 0, false}, {f->UpDown4, -100, 100, 0, false},
                 {f->UpDown7, 0, 255, 9, false}};
    for (const Box& b : boxes) {
        EXPECT_EQ(b.u->minimum(), b.lo);
        EXPECT_EQ(b.u->maximum(), b.hi);
        EXPECT_EQ(b.u->Position(), b.pos);
        EXPECT_EQ(b.u->isEnabled(), b.enabled);
    }
    EXPECT_TRUE(f->RadioButton14->isChecked());
    EXPECT_TRUE(f->RadioButton7->isChecked());
    EXPECT_TRUE(f->RadioButton3->isChecked());
    EXPECT_TRUE(f->CheckBox1->isChecked());
    EXPECT_FALSE(f->CheckBox4->isChecked());
    EXPECT_FALSE(f->CheckBox2->isChecked());
    EXPECT_FALSE(f->CheckBox3->isChecked());
    EXPECT_EQ(f->CheckBox3->text(), "On / Off");
    EXPECT_EQ(f->Button1->text(), "Save Picture");
    EXPECT_EQ(f->Button4->text(), "PovRay");
    EXPECT_EQ(f->Button2->text(), "Quit");
    EXPECT_EQ(f->Button3->text(), "Exit");

    // Nothing is computed until "Interactive".
    f->UpDown2->SetPosition(5);
    f->CheckBox1->setChecked(false);
    f->RadioButton11->setChecked(true);
    EXPECT_EQ(At(f->Image1, 3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(At(f->Image2, 3, 3), qRgb(255, 255, 255));
    f->CheckBox3->setChecked(true);
    EXPECT_EQ(At(f->Image1, 3, 3), qRgb(20, 20, 20));
    // Frames 1..5 over the reference 20: 20 + 20 + 60 + 60 + 60 - 5 x 20 = 120, Psychedelic.
    const Palette p = BuildPalette();
    EXPECT_EQ(f->DifferencePlane()[0], 120);
    EXPECT_EQ(At(f->Image2, 3, 3), qRgb(p.Red[120], p.Green[120], p.Blue[120]));
    EXPECT_EQ(f->Image4->Picture().pixel(3, 3), qRgb(120, 120, 120));
    EXPECT_TRUE(f->Panel4->isVisibleTo(f.get()));
}

TEST_F(CompFormTest, EventRules) {
    f->CheckBox1->setChecked(false);
    f->CheckBox3->setChecked(true);
    f->UpDown1->SetPosition(3);
    f->UpDown2->SetPosition(4);
    EXPECT_EQ(f->DifferencePlane()[0], 80);  // 2 x (60 - 20)

    // A reversed reference range starts nothing; the difference side alone keeps RefAverage.
    f->UpDown5->SetPosition(4);  // 4..1
    EXPECT_EQ(RefAverage[0], 20);
    EXPECT_EQ(At(f->Image1, 0, 9), qRgb(20, 20, 20));
    RefAverage[0] = 50;
    f->UpDown2->SetPosition(3);  // difference 3..3: 60 - 50 at pixel 0 (bottom left)
    EXPECT_EQ(f->DifferencePlane()[0], 10);
    f->UpDown2->SetPosition(2);  // reversed difference range: nothing
    EXPECT_EQ(f->DifferencePlane()[0], 10);

    // "Interactive" recomputes with the reversed ranges: reference 0, D = RefAverage x (-n) clamped.
    f->CheckBox3->setChecked(false);
    f->UpDown6->SetPosition(3);  // reference 4..3 ... still reversed
    f->CheckBox3->setChecked(true);
    EXPECT_EQ(RefAverage[0], 0);
    EXPECT_EQ(At(f->Image1, 0, 9), qRgb(0, 0, 0));
    EXPECT_EQ(f->DifferencePlane()[0], 0);

    // Mode buttons enable their own boxes; "Nuclei" enables its level.
    f->RadioButton13->setChecked(true);
    EXPECT_TRUE(f->UpDown10->isEnabled());
    EXPECT_FALSE(f->UpDown9->isEnabled());
    EXPECT_FALSE(f->UpDown11->isEnabled());
    f->RadioButton1->setChecked(true);
    EXPECT_TRUE(f->UpDown3->isEnabled());
    EXPECT_FALSE(f->UpDown4->isEnabled());
    EXPECT_FALSE(f->UpDown8->isEnabled());
    f->CheckBox2->setChecked(true);
    EXPECT_TRUE(f->UpDown7->isEnabled());
    f->CheckBox2->setChecked(false);
    EXPECT_FALSE(f->UpDown7->isEnabled());
}

TEST_F(CompFormTest, NucleiColoursAndTheExpandedCaption) {
    f->CheckBox1->setChecked(false);
    f->UpDown1->SetPosition(3);
    f->UpDown2->SetPosition(3);
    f->CheckBox3->setChecked(true);
    f->RadioButton4->setChecked(true);  // Red
    EXPECT_FALSE(f->Panel4->isVisibleTo(f.get()));
    EXPECT_EQ(At(f->Image2, 3, 3), qRgb(40, 0, 0));
    f->CheckBox2->setChecked(true);  // the nucleus area of frame 1 is blanked
    EXPECT_EQ(At(f->Image2, 3, 3), qRgb(0, 0, 0));
    EXPECT_EQ(At(f->Image2, 1, 3), qRgb(40, 0, 0));
    EXPECT_EQ(NucMask[(10 - 1 - 3) * 12 + 3], 0);

    // Against a reference that passes nothing (0), frame 6 holds 0 and 255: already full.
    f->CheckBox2->setChecked(false);
    f->UpDown11->SetPosition(254);
    f->UpDown2->SetPosition(6);
    f->UpDown1->SetPosition(6);
    EXPECT_NE(f->windowTitle(), kAlreadyExpandedCaption);
    f->CheckBox1->setChecked(true);
    EXPECT_EQ(f->windowTitle(), kAlreadyExpandedCaption);
    EXPECT_EQ(At(f->Image2, 11, 0), qRgb(255, 0, 0));
    EXPECT_EQ(At(f->Image2, 5, 5), qRgb(60, 0, 0));  // unchanged
}

TEST_F(CompFormTest, SavePictureSceneExitAndQuit) {
    f->UpDown6->SetPosition(1);
    f->UpDown1->SetPosition(3);
    f->UpDown2->SetPosition(4);
    EXPECT_EQ(f->ProposedPath(".jpg"), dir.filePath("Diff_1-1_vs_3-4.jpg"));
    EXPECT_EQ(f->ProposedPath(".pov"), dir.filePath("Diff_1-1_vs_3-4.pov"));
    f->CheckBox1->setChecked(false);
    f->CheckBox3->setChecked(true);
    f->RadioButton4->setChecked(true);  // Red: the scene still uses the Psychedelic palette

    // The extension is added to a name without one; Cancel writes nothing.
    PrepareDialogAnswer(dir.filePath("picture"));
    f->Button1Click();
    EXPECT_EQ(ReadBytes(dir.filePath("picture.jpg")), EncodeJpeg(f->Image2->Picture()));
    PrepareDialogAnswer(dir.filePath("scene.pov"));
    f->Button4Click();
    const QByteArray scene = ReadBytes(dir.filePath("scene.pov"));
    EXPECT_EQ(scene, PovSceneText(f->DifferencePlane().data(), 12, 10, BuildPalette()));
    EXPECT_TRUE(scene.contains("#declare Kleur[0] = color rgb <1,0,0.917647058823529>;\r\n"));
    EXPECT_TRUE(scene.contains("           cylinder{<0,-0.001,0><0,80,0>,0.75 pigment{ Kleur[80] }}\r\n"));
    PrepareDialogAnswer("");
    f->Button4Click();
    EXPECT_TRUE(TakeMessages().isEmpty());

    // A file that cannot be written: a message naming it, the earlier file kept.
    const QString blocked = dir.filePath("picture.jpg") + "/x.pov";
    PrepareDialogAnswer(blocked);
    f->Button4Click();
    const QStringList messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(blocked)) << messages[0].toStdString();

    // "Exit" closes also after Cancel; "Quit" closes without asking.
    f->show();
    PrepareDialogAnswer("");
    f->Button3Click();
    EXPECT_FALSE(f->isVisible());
    f->show();
    f->Button2Click();
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(TakeMessages().isEmpty());
}

TEST_F(CompFormTest, CompareSeriesIsModalAndDiscarded) {
    f.reset();
    QString caption;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        QWidget* m = QApplication::activeModalWidget();
        if (auto* w = qobject_cast<TCompForm*>(m)) {
            modal = w->isModal();
            caption = w->windowTitle();
            w->Button2->click();
        } else if (m) {
            m->close();
        }
    });
    c->Button5->click();
    EXPECT_TRUE(modal);
    EXPECT_EQ(caption, c->windowTitle());
    EXPECT_TRUE(c->findChildren<TCompForm*>().isEmpty());
}

// With another window opened later from the menu (its movie of the same name in another folder)
// and detecting its own nuclei, "Nuclei" still blanks this window's nuclei of its frame on show,
// as `tarnix compare --nuclei-frame` does, and the save dialogs open beside this window's movie.
TEST_F(CompFormTest, NucleiAndSaveFolderAreTheWindowsOwnWhateverOtherWindowsDid) {
    f.reset();
    c->TrackBar1->setValue(3);
    QDir().mkpath(dir.filePath("other"));
    PrepareDialogAnswer(WriteMovie(dir, "other/c.avi", 6, 12, 10, [](int, int x, int y) {
        return Bgr(InSquare(x, y, 7, 4, 5) ? 200 : 0, 60, 0);
    }));
    form->Open1Click();
    TMDIChild* other = form->ChildByHandle(NewChildHandle);
    ASSERT_NE(other, c);
    other->CheckBox12->setChecked(true);
    ASSERT_EQ(NucList.size(), 1u);
    Activate(c);

    f = OpenCompForm(*c);
    f->UpDown1->SetPosition(3);
    f->UpDown2->SetPosition(6);
    f->CheckBox2->setChecked(true);
    f->UpDown7->SetPosition(30);
    f->CheckBox3->setChecked(true);
    TakeDialogProposals();
    PrepareDialogAnswer(dir.filePath("w.jpg"));
    f->Button1Click();
    PrepareDialogAnswer(dir.filePath("w.pov"));
    f->Button4Click();
    EXPECT_EQ(TakeDialogProposals(),
              (QStringList{dir.filePath("Diff_1-1_vs_3-6.jpg"), dir.filePath("Diff_1-1_vs_3-6.pov")}));
    EXPECT_EQ(At(f->Image2, 3, 3), qRgb(0, 0, 0));  // this window's nucleus is blanked

    QProcess p;
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"),
            {"compare", dir.filePath("c.avi"), "--reference", "1-1", "--difference", "3-6", "--nuclei", "30",
             "--nuclei-frame", "3", "--jpeg", dir.filePath("h.jpg"), "--pov", dir.filePath("h.pov")});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(ReadBytes(dir.filePath("h.jpg")), ReadBytes(dir.filePath("w.jpg")));
    EXPECT_EQ(ReadBytes(dir.filePath("h.pov")), ReadBytes(dir.filePath("w.pov")));
}

// `tarnix compare` runs the same functions: the files are byte for byte the window's.
TEST_F(CompFormTest, HeadlessCommandWritesTheWindowsFiles) {
    f->UpDown1->SetPosition(3);
    f->UpDown2->SetPosition(6);
    f->RadioButton13->setChecked(true);
    f->UpDown10->SetPosition(-50);
    f->RadioButton1->setChecked(true);
    f->UpDown3->SetPosition(-10);
    f->CheckBox4->setChecked(true);
    f->CheckBox2->setChecked(true);
    f->UpDown7->SetPosition(30);
    f->RadioButton10->setChecked(true);  // Yellow
    f->CheckBox3->setChecked(true);
    PrepareDialogAnswer(dir.filePath("w.jpg"));
    f->Button1Click();
    PrepareDialogAnswer(dir.filePath("w.pov"));
    f->Button4Click();
    ASSERT_TRUE(QFile::exists(dir.filePath("w.pov")));

    auto run = [](const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), QStringList{"compare"} + args);
        EXPECT_TRUE(p.waitForFinished(120000));
        if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    };
    const QString movie = dir.filePath("c.avi");
    QString out, err;
    ASSERT_EQ(run({movie, "--reference", "1-1", "--difference", "3-6", "--reference-mode", "percent:-50",
                   "--difference-mode", "over:-10", "--expand-reference", "--nuclei", "30", "--nuclei-frame", "1",
                   "--colour", "yellow", "--jpeg", dir.filePath("h.jpg"), "--pov", dir.filePath("h.pov")},
                  &out, &err),
              0)
        << err.toStdString();
    EXPECT_EQ(out, dir.filePath("h.jpg") + "\n" + dir.filePath("h.pov") + "\n");
    EXPECT_EQ(ReadBytes(dir.filePath("h.jpg")), ReadBytes(dir.filePath("w.jpg")));
    EXPECT_EQ(ReadBytes(dir.filePath("h.pov")), ReadBytes(dir.filePath("w.pov")));

    // Without the nuclei the blanked area comes back: the option matters.
    ASSERT_EQ(run({movie, "--reference", "1-1", "--difference", "3-6", "--reference-mode", "percent:-50",
                   "--difference-mode", "over:-10", "--expand-reference", "--colour", "yellow", "--pov",
                   dir.filePath("n.pov")}),
              0);
    EXPECT_NE(ReadBytes(dir.filePath("n.pov")), ReadBytes(dir.filePath("w.pov")));

    // Usage errors (2), failures (1).
    const QStringList usage[] = {
        {movie, "--difference", "1-2", "--jpeg", "x.jpg"},
        {movie, "--reference", "1-2", "--difference", "1-2"},
        {movie, "--reference", "1", "--difference", "1-2", "--jpeg", "x.jpg"},
        {movie, "--reference", "1-2", "--difference", "1-2", "--reference-mode", "abs:0", "--jpeg", "x.jpg"},
        {movie, "--reference", "1-2", "--difference", "1-2", "--difference-mode", "percent:101", "--jpeg", "x.jpg"},
        {movie, "--reference", "1-2", "--difference", "1-2", "--colour", "purple", "--jpeg", "x.jpg"},
        {movie, "--reference", "1-7", "--difference", "1-2", "--jpeg", dir.filePath("x.jpg")},
        {movie, "--reference", "1-2", "--difference", "1-2", "--nuclei", "9", "--nuclei-frame", "7", "--jpeg",
         dir.filePath("x.jpg")},
        {movie, "--reference", "1-2", "--difference", "1-2", "--bogus"},
    };
    for (const QStringList& args : usage) EXPECT_EQ(run(args, &out, &err), 2) << args.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.jpg")));
    EXPECT_EQ(run({dir.filePath("none.avi"), "--reference", "1-1", "--difference", "2-2", "--jpeg",
                   dir.filePath("x.jpg")},
                  &out, &err),
              1);
    EXPECT_TRUE(err.contains("none.avi")) << err.toStdString();
    const QString blocked = dir.filePath("h.jpg") + "/x.pov";
    EXPECT_EQ(run({movie, "--reference", "1-1", "--difference", "2-2", "--pov", blocked}, &out, &err), 1);
    EXPECT_TRUE(err.contains(blocked)) << err.toStdString();
    EXPECT_EQ(run({"--help"}, &out, &err), 0);
    EXPECT_TRUE(out.contains("--reference-mode")) << out.toStdString();
}

}  // namespace

TEST_F(CompFormTest, SavesNeverReplaceTheMovieOrANamedPipe) {
    const QString movie = c->windowTitle();
    const QByteArray movieBytes = ReadBytes(movie);
    const QString hard = dir.filePath("c.jpg"), fifo = dir.filePath("scene.pov");
    ASSERT_EQ(link(QFile::encodeName(movie).constData(), QFile::encodeName(hard).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A link to the movie is refused and the dialog asked again; the next name gets the extension.
    PrepareDialogAnswer(hard);
    PrepareDialogAnswer(dir.filePath("d"));
    f->Button1Click();
    QStringList m = TakeMessages();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0], "Cannot save to \"" + hard + "\": it is the same file as the movie \"" + movie +
                        "\", which an output never replaces.\nChoose another name.");
    EXPECT_EQ(ReadBytes(dir.filePath("d.jpg")), EncodeJpeg(f->Image2->Picture()));
    // A named pipe, then Cancel.
    PrepareDialogAnswer(fifo);
    PrepareDialogAnswer("");
    f->Button4Click();
    m = TakeMessages();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0], "Cannot save to \"" + fifo + "\": it is a named pipe (FIFO), not a regular file.\nChoose another name.");
    EXPECT_EQ(ReadBytes(movie), movieBytes);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
