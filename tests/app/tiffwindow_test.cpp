// TIFF movies in the window: a file that leaves the channels open asks first (Cancel opens
// nothing), the choice reaches the planes, and the mapping shows in the status bar and over the
// window's frame; the folder run asks once for all the TIFF movies of its folder.
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>

#include "platform/tiffinputdialog.h"
#include "report/folderrunform.h"
#include "tests/app/windowfixture.h"
#include "tests/smallmovie.h"

namespace {

class TiffWindowTest : public WindowFixture {
protected:
    void TearDown() override {
        TFolderRunForm::AnswerHook = nullptr;
        WindowFixture::TearDown();
    }
    QString ThreeChannelMovie() {
        const QString path = dir.filePath("three.tif");
        QString error;
        EXPECT_TRUE(WriteSyntheticTiff(path, smallmovie::PlainLayout(64, 56, 4, 2),
                                       {.bits = 16, .layout = "imagej", .channelsOrder = "rgb"}, nullptr, &error))
            << error.toStdString();
        return path;
    }
};

TEST_F(TiffWindowTest, MoreThanTwoChannelsAskFirstAndCancelOpensNothing) {
    const QString movie = ThreeChannelMovie();
    PrepareTiffInputAnswer(std::nullopt);
    form->OpenMovie(movie, true);
    EXPECT_TRUE(form->Children().isEmpty());

    PrepareTiffInputAnswer(MovieInputOptions{.blueChannel = 2, .greenChannel = 3, .greenRange = SampleRange{0, 65535}});
    TMDIChild* child = Open(movie);
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->Loaded());
    LoadedMovie expected;
    QString error;
    ASSERT_TRUE(LoadMovieFrames(movie, expected, {}, &error, true,
                                {.blueChannel = 2, .greenChannel = 3, .greenRange = SampleRange{0, 65535}}));
    const size_t n = size_t(expected.width) * expected.height;
    for (size_t k = 0; k < expected.green.size(); ++k) {
        EXPECT_EQ(0, memcmp(child->GreBil[k].Plane(), expected.green[k].Plane(), n));
        EXPECT_EQ(0, memcmp(child->BluBil[k].Plane(), expected.blue[k].Plane(), n));
    }
    EXPECT_EQ(child->StatusText(), expected.inputMapping);
    EXPECT_TRUE(child->StatusText().contains("green = channel 3 (16-bit, 0..65535 -> 0..255)"));
    EXPECT_EQ(child->parentWidget()->toolTip(), expected.inputMapping);
    EXPECT_EQ(child->InputReport, expected.inputReport);
    // The folder run's windows do not ask: the defaults (channels 1 and 2).
    TMDIChild* batch = Open(movie, false);
    ASSERT_NE(batch, nullptr);
    EXPECT_TRUE(batch->StatusText().startsWith("blue = channel 1")) << batch->StatusText().toStdString();
}

TEST_F(TiffWindowTest, DialogIsPrefilledAndRefusesABadRange) {
    TiffMovieInfo info;
    QString error;
    ASSERT_TRUE(ProbeTiffMovie(ThreeChannelMovie(), &info, &error)) << error.toStdString();
    EXPECT_TRUE(TiffInputNeedsAsking(info));
    TiffInputDialog dialog(info);
    EXPECT_TRUE(dialog.Layout->text().contains("ImageJ hyperstack: 12 pages, 3 channels, 4 frames, 16-bit"))
        << dialog.Layout->text().toStdString();
    EXPECT_EQ(dialog.BlueChannel->value(), 1);
    EXPECT_EQ(dialog.GreenChannel->value(), 2);
    EXPECT_EQ(dialog.BlueChannel->maximum(), 3);
    EXPECT_TRUE(dialog.BlueRange->isEnabled());
    MovieInputOptions o;
    QString why;
    ASSERT_TRUE(dialog.Choice(&o, &why));
    EXPECT_FALSE(o.blueRange);  // empty: the default
    dialog.GreenRange->setText("900:100");
    EXPECT_FALSE(dialog.Choice(&o, &why));
    EXPECT_TRUE(why.contains("green range")) << why.toStdString();
    dialog.GreenRange->setText("100:900");
    ASSERT_TRUE(dialog.Choice(&o, &why));
    EXPECT_EQ(o.greenRange, (SampleRange{100, 900}));
    // Two channels of a written layout open without asking.
    const QString two = dir.filePath("two.tif");
    ASSERT_TRUE(WriteSyntheticTiff(two, smallmovie::PlainLayout(64, 56, 4, 2),
                                   {.layout = "imagej"}, nullptr, &error));
    ASSERT_TRUE(ProbeTiffMovie(two, &info, &error));
    EXPECT_FALSE(TiffInputNeedsAsking(info));
}

TEST_F(TiffWindowTest, ResultFileOfATiffComesWithItsInputFile) {
    const QString two = dir.filePath("two.tif");
    QString error;
    ASSERT_TRUE(WriteSyntheticTiff(two, smallmovie::PlainLayout(96, 80, 6, 4), {.bits = 16, .layout = "imagej"}, nullptr,
                                   &error));
    TMDIChild* child = Open(two);  // two channels of a written layout: no dialog
    ASSERT_NE(child, nullptr);
    child->Button2Click();
    ASSERT_TRUE(child->Button3Click(nullptr, &error)) << error.toStdString();
    QFile input(dir.filePath("Tarnix_two_input.txt"));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(input.readAll()), child->InputReport);
    EXPECT_TRUE(child->InputReport.startsWith("File: " + two + "\nLayout: ImageJ hyperstack\nPages: 12\n"))
        << child->InputReport.toStdString();
}

// The folder run's confirmation asks how the TIFF movies of its folder are taken, once for all of
// them, and every TIFF movie of the run is taken so; a folder of AVI movies is not asked, Cancel
// runs nothing, and a range that is not LO:HI keeps the confirmation open.
TEST_F(TiffWindowTest, FolderRunTakesTheTiffChoiceForEveryTiffMovie) {
    const QString folder = dir.filePath("mixed"), avis = dir.filePath("avis");
    QDir().mkpath(folder);
    QDir().mkpath(avis);
    QString error;
    for (const QString& name : {QStringLiteral("a.tif"), QStringLiteral("b.tiff")})
        ASSERT_TRUE(WriteSyntheticTiff(folder + "/" + name, smallmovie::PlainLayout(96, 96, 6, 4),
                                       {.bits = 16, .layout = "imagej"}, nullptr, &error))
            << error.toStdString();
    ASSERT_TRUE(smallmovie::Write(folder + "/c.avi", smallmovie::PlainLayout(96, 96, 6, 4)));
    ASSERT_TRUE(smallmovie::Write(avis + "/d.avi", smallmovie::PlainLayout(96, 96, 6, 4)));
    TMDIChild* start = Open(avis + "/d.avi");
    ASSERT_NE(start, nullptr);
    start->CheckBox12->setChecked(true);
    start->Button2Click();
    TakeMessages();

    // The window's own folder holds AVI movies only: nothing to ask. Cancel.
    int asked = 0;
    TFolderRunForm::AnswerHook = [&](TFolderRunForm& f) {
        ++asked;
        EXPECT_EQ(f.TiffMovies(), 0);
        EXPECT_TRUE(f.TiffBox->isHidden());
        EXPECT_FALSE(f.TiffInput().Any());
        // The mixed folder: asked, with "default" channels and empty ranges first.
        PrepareDialogAnswer(folder);
        f.OtherFolder->click();
        EXPECT_EQ(f.Movies(), 3);
        EXPECT_EQ(f.TiffMovies(), 2);
        EXPECT_FALSE(f.TiffBox->isHidden());
        EXPECT_EQ(f.TiffBox->title(), "Each of the 2 TIFF movies is taken with");
        EXPECT_EQ(f.TiffPanel->BlueChannel->text(), "default");
        EXPECT_FALSE(f.TiffInput().Any());
        f.CancelButton->click();
    };
    start->Button4->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QDir(folder).entryList({"Tarnix*"}, QDir::Files), QStringList());
    ASSERT_EQ(form->Children().size(), 1);

    // A bad range is refused with a message, the run not started; then green 1, blue 2, a green range.
    TFolderRunForm::AnswerHook = [&](TFolderRunForm& f) {
        PrepareDialogAnswer(folder);
        f.OtherFolder->click();
        f.TiffPanel->GreenRange->setText("900:100");
        f.StartButton->click();
        EXPECT_EQ(f.result(), QDialog::Rejected);
        const QStringList messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("green range")) << messages[0].toStdString();
        f.TiffPanel->BlueChannel->setValue(2);
        f.TiffPanel->GreenChannel->setValue(1);
        f.TiffPanel->GreenRange->setText("0:65535");
        EXPECT_EQ(f.TiffInput().blueChannel, 2);
        f.StartButton->click();
    };
    start->Button4->click();
    EXPECT_TRUE(form->Children().isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/Tarnix Summary.xlsx"));
    EXPECT_TRUE(QFile::exists(folder + "/Tarnix_c.csv"));
    EXPECT_FALSE(QFile::exists(folder + "/Tarnix_c_input.txt"));  // AVI movies: no input file
    for (const QString& base : {QStringLiteral("a"), QStringLiteral("b")}) {
        QFile input(folder + "/Tarnix_" + base + "_input.txt");
        ASSERT_TRUE(input.open(QIODevice::ReadOnly)) << base.toStdString();
        const QString text = QString::fromUtf8(input.readAll());
        EXPECT_TRUE(text.contains("Blue: channel 2 (16-bit, ")) << text.toStdString();
        EXPECT_TRUE(text.contains("Green: channel 1 (16-bit, 0..65535 -> 0..255)")) << text.toStdString();
    }
}

}  // namespace

