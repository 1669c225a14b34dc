// TIFF movies in the window: a file that leaves the channels open asks first (Cancel opens
// nothing), the choice reaches the planes, and the mapping shows in the status bar and over the
// window's frame.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>

#include "platform/tiffinputdialog.h"
#include "tests/app/windowfixture.h"
#include "tests/smallmovie.h"

namespace {

class TiffWindowTest : public WindowFixture {
protected:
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

}  // namespace
