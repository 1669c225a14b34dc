// The main window, movie loading into analysis windows, the state swap and the frame controls,
// driven through the real window classes on the offscreen platform.
#include <QApplication>
#include <QFile>

#include "analysis/statestore.h"
#include "app/flash.h"
#include "platform/memory.h"
#include "platform/movieloader.h"
#include "tests/app/windowfixture.h"
#include "tests/platform/mediafixtures.h"

namespace {

QString PlainMovie(const QTemporaryDir& dir, const QString& name, int n, int w = 4, int h = 3) {
    return WriteMovie(dir, name, n, w, h, [](int f, int x, int y) { return Bgr(10 + f, 100 + x + y, 30); });
}

using WindowTest = WindowFixture;

TEST_F(WindowTest, LoadingSplitsChannelsAndPreparesControls) {
    const QString path = WriteMovie(dir, "split.avi", 5, 3, 2, [](int f, int x, int y) {
        return x == 0 && y == 0 ? Bgr(10, 200, 30) : Bgr(f, 50 + x, 99);
    });
    CurFrame = 7;
    TMDIChild* c = Open(path);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(TakeMessages().isEmpty());
    ASSERT_EQ(c->GreBil.size(), 5u);
    ASSERT_EQ(c->BluBil.size(), 5u);
    // Top-left pixel of the frame is the first pixel of the top stored row.
    const ChannelPicture& g = c->GreBil[0];
    EXPECT_EQ(g.At(0, 1), 200);
    EXPECT_EQ(c->BluBil[0].At(0, 1), 10);
    EXPECT_EQ(c->BluBil[3].At(2, 0), 3);
    const std::vector<uint8_t> image = g.ByteImage();
    const int64_t pos = PixelPosition(3);  // column 0 of the top row
    EXPECT_EQ(image[pos - 1], 200);
    EXPECT_EQ(image[pos], 200);
    EXPECT_EQ(image[pos + 1], 200);

    EXPECT_EQ(LastFrame, 4);
    EXPECT_EQ(FrameWidth, 3);
    EXPECT_EQ(RowBytes, 9);
    EXPECT_EQ(PixOffset, 54);
    EXPECT_EQ(CurFrame, 0);
    EXPECT_TRUE(ZigZagForward);
    EXPECT_EQ(c->Tag, 1);
    EXPECT_EQ(ChildCount, 1);
    EXPECT_EQ(c->windowTitle(), path);
    EXPECT_EQ(c->Label29->text(), "1");
    EXPECT_EQ(c->TrackBar1->minimum(), 1);
    EXPECT_EQ(c->TrackBar1->maximum(), 5);
    EXPECT_EQ(c->TrackBar1->value(), 1);
    EXPECT_EQ(c->TrackBar1->SelStart(), 1);
    EXPECT_EQ(c->TrackBar1->SelEnd(), 5);
    EXPECT_EQ(c->UpDown1->maximum(), 4);
    EXPECT_EQ(c->UpDown1->Position(), 1);
    EXPECT_EQ(c->UpDown2->Position(), 5);
    EXPECT_EQ(c->ud1, 1);
    EXPECT_EQ(c->ud2, 5);
    EXPECT_EQ(c->Label10->text(), "1");  // the track bar's change handler did not run
    // Both displays show frame 1 unmapped.
    EXPECT_EQ(c->Image1->PixelAt(0, 0), qRgb(200, 200, 200));
    EXPECT_EQ(c->Image2->PixelAt(0, 0), qRgb(10, 10, 10));
    EXPECT_EQ(c->Image1->PixelAt(1, 1), qRgb(51, 51, 51));
}

TEST_F(WindowTest, TickMarks) {
    struct Case {
        int frames;
        size_t marks;
    };
    for (const Case k : {Case{212, 212}, Case{213, 0}}) {
        TMDIChild* c = Open(PlainMovie(dir, QString("t%1.avi").arg(k.frames), k.frames, 2, 2));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->grFr.size(), k.marks) << k.frames;
        if (k.marks) {
            EXPECT_EQ(c->grFr.front()->x(), 25);
            EXPECT_EQ(c->grFr.back()->x(), 450);
            EXPECT_EQ(c->grFr.back()->y() + c->grFr.back()->height(), 47);
        }
    }
    // N = 9: every mark is major. N = 50: major at 10, 20, ..., half at 5, 15, ...
    TMDIChild* nine = Open(PlainMovie(dir, "n9.avi", 9, 2, 2));
    for (QFrame* m : nine->grFr) EXPECT_EQ(m->height(), 8);
    TMDIChild* fifty = Open(PlainMovie(dir, "n50.avi", 50, 2, 2));
    ASSERT_EQ(fifty->grFr.size(), 50u);
    for (int f = 1; f <= 50; ++f) {
        const int expected = f % 10 == 0 ? 8 : f % 5 == 0 ? 6 : 3;
        EXPECT_EQ(fifty->grFr[f - 1]->height(), expected) << "frame " << f;
        EXPECT_EQ(fifty->grFr[f - 1]->y(), 47 - expected);
    }
    EXPECT_EQ(fifty->grFr[1]->x(), static_cast<int>(RoundTrunc(425.0L / 49)) + 25);
}

TEST_F(WindowTest, BatchModeTakesStoredSettingsAndClipsStopFrame) {
    BatchSB5 = 20;
    BatchSB6 = 40;
    BatchSB9 = 200;
    BatchSB7 = 30;
    BatchSB8 = 500;
    for (const auto& [stop, expected] : {std::pair{99, 6}, std::pair{4, 4}}) {
        BatchStopFrame = stop;
        TMDIChild* c = Open(PlainMovie(dir, QString("b%1.avi").arg(stop), 6), false);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->UpDown2->Position(), expected);
        EXPECT_EQ(c->ScrollBar5->value(), 20);
        EXPECT_EQ(c->ScrollBar6->value(), 40);
        EXPECT_EQ(c->ScrollBar9->value(), 200);
        EXPECT_EQ(c->ScrollBar7->value(), 30);
        EXPECT_EQ(c->ScrollBar8->value(), 500);
        EXPECT_FALSE(c->HasSwapHandlers());
        // The nuclei bars' handlers are gone: the value label does not follow.
        c->ScrollBar5->setValue(3);
        EXPECT_EQ(c->Label19->text(), "16");
    }
}

TEST_F(WindowTest, BadMoviesAreRefusedWithAMessageAndNoWindowIsLeft) {
    QFile text(dir.filePath("text.avi"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a movie at all\n");
    text.close();
    const QString oneFrame = PlainMovie(dir, "one.avi", 1);
    for (const QString& path : {dir.filePath("missing.avi"), dir.filePath("text.avi"), oneFrame}) {
        form->OpenMovie(path, true);
        const QStringList messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1) << path.toStdString();
        EXPECT_TRUE(messages[0].contains(path)) << messages[0].toStdString();
        QApplication::processEvents();
        EXPECT_TRUE(form->Children().isEmpty()) << path.toStdString();
    }
    // The program goes on: a good movie still loads.
    TMDIChild* c = Open(PlainMovie(dir, "good.avi", 3));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GreBil.size(), 3u);
}

// A movie whose frames would not fit into the memory available is refused before anything is read,
// with a message naming its size, the memory available and the command that evaluates it.
TEST_F(WindowTest, MovieLargerThanTheMemoryIsRefusedNamingTheHeadlessCommand) {
    const QString path = PlainMovie(dir, "large.avi", 40, 256, 256);  // 40 x 128 KiB: 5 MB
    struct Limit {
        int64_t bytes;
        bool opens;
    } limits[] = {{kLoadingMemoryReserve + (int64_t(4) << 20), false}, {kLoadingMemoryReserve + (int64_t(6) << 20), true}};
    for (const Limit& l : limits) {
        SetAvailableMemoryForTests(l.bytes);
        form->OpenMovie(path, true);
        SetAvailableMemoryForTests(-1);
        const QStringList messages = TakeMessages();
        QApplication::processEvents();
        EXPECT_EQ(form->Children().size(), l.opens ? 1 : 0) << l.bytes;
        if (l.opens) continue;
        ASSERT_EQ(messages.size(), 1);
        for (const char* part : {"large.avi", "40 frames of 256 x 256 pixels", "need 5 MB", "only 4 MB are available",
                                 "tarnix evaluate"})
            EXPECT_TRUE(messages[0].contains(part)) << part << " in " << messages[0].toStdString();
    }
}

// A movie whose last frame is cut short loads the frames before it, after a message that names
// the file and what is missing.
TEST_F(WindowTest, DamagedMovieLoadsAfterAWarningNamingIt) {
    const QString path = PlainMovie(dir, "cut.avi", 4, 16, 16);
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() - 100));
    TMDIChild* c = Open(path);
    const QStringList messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(path) && messages[0].contains("ends early") &&
                messages[0].contains("The 3 frames read are kept"))
        << messages[0].toStdString();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GreBil.size(), 3u);
}

// A frame lost in the middle (its chunk empty): the message names the file and the frame, and the
// frames after it keep their numbers (the lost one shows the frame before it).
TEST_F(WindowTest, FrameLostInTheMiddleIsNamedAndKeepsTheOthersInPlace) {
    const QString path = PlainMovie(dir, "lost.avi", 4, 16, 16);
    QByteArray bytes = mediatest::ReadFile(path);
    const qsizetype frame2 = bytes.indexOf("movi") + 4 + 8 + 16 * 16 * 3;
    ASSERT_EQ(bytes.mid(frame2, 4), "00db");
    mediatest::PutLe32(bytes, frame2 + 4, 0);
    ASSERT_TRUE(mediatest::WriteFile(path, bytes));
    TMDIChild* c = Open(path);
    const QStringList messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Frame 2 of movie " + path)) << messages[0].toStdString();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->BluBil.size(), 4u);
    const uint8_t blue[] = {10, 10, 12, 13};  // 10 + frame index; frame 2 repeats frame 1
    for (size_t f = 0; f < 4; ++f) EXPECT_EQ(c->BluBil[f].Plane()[0], blue[f]) << "frame " << f + 1;
}

TEST_F(WindowTest, SwapKeepsTheActiveWindowsValues) {
    TMDIChild* a = Open(PlainMovie(dir, "a.avi", 4));
    // A is evaluated: its results are the shared values.
    CellData.resize(2);
    CellData[0].orinum = 0;
    CellData[0].FPF = {1, 2, 3, 4};
    CellData[0].sl.HillSlope = 1.23;
    CellData[1].orinum = 1;
    CellData[1].FPF = {5, 6, 7, 8};
    GraphMax = 8;
    TMDIChild* b = Open(PlainMovie(dir, "b.avi", 4));
    // Creating B activated it; its stores were empty, so A's cells stay in the shared values.
    ASSERT_EQ(CellData.size(), 2u);
    EXPECT_EQ(GraphMax, 123456);  // read from the new window's label before loading set it to "1"
    Activate(a);
    EXPECT_EQ(CellData.size(), 2u);
    EXPECT_EQ(GraphMax, 8);
    // B saved A's cells at its deactivation: clearing the shared cells and activating B brings them back.
    CellData.clear();
    Activate(b);
    ASSERT_EQ(CellData.size(), 2u);
    EXPECT_EQ(CellData[1].FPF, (AOI{5, 6, 7, 8}));
    EXPECT_DOUBLE_EQ(CellData[0].sl.HillSlope, 1.23);
}

TEST_F(WindowTest, EmptyStoreLeavesSharedValueAndRealsPassFifteenDigits) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    nfa cells(1);
    cells[0].sl.HillSlope = 0.1 + 0.2;  // 0.30000000000000004
    cells[0].esl.DownHillSlope = -2.0625;
    QStringList store;
    SaveCellData(cells, store);
    EXPECT_TRUE(store.contains("0,3"));
    nfa back;
    LoadCellData(store, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].sl.HillSlope, 0.3);
    EXPECT_NE(back[0].sl.HillSlope, cells[0].sl.HillSlope);
    EXPECT_EQ(back[0].esl.DownHillSlope, -2.0625);

    // An empty array is saved as "0" and leaves the shared array unchanged when loaded.
    SaveCellData({}, store);
    EXPECT_EQ(store, QStringList{"0"});
    LoadCellData(store, back);
    EXPECT_EQ(back.size(), 1u);
    LoadCellData(QStringList{}, back);
    EXPECT_EQ(back.size(), 1u);

    AON nuclei(1);
    nuclei[0].kleur = clYellowClass;
    nuclei[0].index = {58, 61};
    SaveNuclei(nuclei, store);
    EXPECT_EQ(store, (QStringList{"1", "$0000FFFF", "2", "58", "61"}));
    ca colours{0x000000, 0x010000, 0x123456};
    SaveColours(colours, store);
    EXPECT_EQ(store, (QStringList{"3", "clBlack", "$00010000", "$00123456"}));
    ca coloursBack;
    LoadColours(store, coloursBack);
    EXPECT_EQ(coloursBack, colours);

    // A line that is not a number stops the load with a conversion error.
    EXPECT_THROW(LoadIntegers(QStringList{"2", "7", "x"}, coloursBack), StoreConversionError);
    EXPECT_THROW(LoadCellData(QStringList{"1", "0"}, back), StoreConversionError);
}

TEST_F(WindowTest, LayoutOfTheMovieLoadedLastIsNotSwapped) {
    TMDIChild* a = Open(PlainMovie(dir, "wide.avi", 6, 8, 3));
    Open(PlainMovie(dir, "narrow.avi", 3, 2, 2));
    Activate(a);
    EXPECT_EQ(LastFrame, 2);
    EXPECT_EQ(FrameWidth, 2);
    EXPECT_EQ(RowBytes, 6);
}

}  // namespace

namespace {

TEST_F(WindowTest, SplashClosesOnceAndMaximisesTheMainWindow) {
    Flash = new TFlash;
    TFlash* splash = Flash;
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(splash->Timer1->interval(), 2500);
    EXPECT_TRUE(splash->Timer1->isActive());
    EXPECT_EQ(splash->Label1->text(), "Vintrosk - Tarnix ");
    splash->Timer1Timer();
    EXPECT_FALSE(splash->Timer1->isActive());
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(Flash, nullptr);
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    delete splash;
}

TEST_F(WindowTest, OpenWithCancelLeavesEverythingAsItWas) {
    MovieFolder = "/somewhere/";
    PrepareDialogAnswer(QString());
    form->Open1Click();
    EXPECT_TRUE(form->Children().isEmpty());
    EXPECT_EQ(MovieFolder, "/somewhere/");
    EXPECT_EQ(ChildCount, 0);
    EXPECT_EQ(form->Open1->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form->windowTitle(), "Tarnix");

    const QString path = PlainMovie(dir, "chosen.avi", 3);
    PrepareDialogAnswer(path);
    form->Open1Click();
    EXPECT_EQ(form->Children().size(), 1);
    EXPECT_EQ(MovieFolder, dir.path() + "/");
}

}  // namespace
