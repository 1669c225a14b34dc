// The folder run: its movie list, the Summary layout, the run in the window (failures, duplicate
// names, a short movie, Cancel, closing), and the headless command with --jobs and --from-results.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "report/folderrun.h"
#include "report/folderrunform.h"
#include "report/resultfile.h"
#include "report/resultread.h"
#include "report/spreadsheet.h"
#include "tests/app/windowfixture.h"
#include "tests/formats/xlsxread.h"
#include "tests/report/resultinput.h"
#include "tests/smallmovie.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Ref(int row, int col) {
    QString s;
    for (int c = col; c > 0; c = (c - 1) / 26) s.prepend(QChar(u'A' + (c - 1) % 26));
    return s + QString::number(row);
}

// A small synthetic movie with a few cells.
QString Synthetic(const QString& path, int frames, uint32_t seed) {
    smallmovie::Write(path, smallmovie::PlainLayout(96, 96, frames, 6, seed));
    return path;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A result file's text with field (0-based) of line (1-based) replaced.
QByteArray EditField(const QByteArray& text, int line, int field, const QByteArray& value) {
    QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> fields = lines[line - 1].chopped(1).split('\t');  // without its CR
    fields[field] = value;
    lines[line - 1] = fields.join('\t') + '\r';
    return lines.join('\n');
}

// The first n lines of a text, each with its line end.
QByteArray FirstLines(const QByteArray& text, int n) {
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) end = text.indexOf('\n', end) + 1;
    return text.left(end);
}

QByteArray RandomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(n, 0);
    for (char& b : bytes) b = char(random.bounded(256));
    return bytes;
}

// A folder of: a.avi (8 frames), b.avi (6 frames, shorter than S), "bad.avi" (not a movie),
// "B.avi" (its sheet name collides with b's), a folder named like a movie.
void MakeFolder(const QString& folder) {
    QDir().mkpath(folder);
    Synthetic(folder + "/a.avi", 8, 3);
    Synthetic(folder + "/b.avi", 6, 4);
    Synthetic(folder + "/B.avi", 8, 5);
    WriteBytes(folder + "/bad.avi", "RIFF this is not a movie");
    QDir().mkpath(folder + "/dir.avi");
}

TEST(FolderRunTest, MovieListTakesHiddenFilesAndLinksSkipsFoldersAndSortsByBytes) {
    QTemporaryDir dir;
    for (const char* name : {"b.avi", "B.AVI", ".h.avi", "a.Avi", "x.txt", "avi"}) WriteBytes(dir.filePath(name), "x");
    QDir().mkpath(dir.filePath("d.avi"));
    QFile::link(dir.filePath("b.avi"), dir.filePath("link.avi"));
    QFile::link(dir.filePath("none"), dir.filePath("dangling.avi"));
    EXPECT_EQ(FolderMovies(dir.path() + "/"), (QStringList{".h.avi", "B.AVI", "a.Avi", "b.avi", "link.avi"}));
    EXPECT_TRUE(FolderMovies(dir.filePath("missing") + "/").isEmpty());
}

TEST(FolderRunTest, SummaryOfTwoMoviesAndTenFrames) {
    XlsWorkbook wb;
    SetUpSummary(wb, "/data/", 2, 10, 12);
    const std::vector<QString> average = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9", ""};  // "Average", frames
    AOI sums(10, 1500);
    std::vector<QString> r1(10, "=250/1000"), r2(10, "=1250/1000");
    PutSummaryRows(wb, 0, 2, MovieSummaryRows("one", average, sums, r1, r2, 10));
    PutSummaryRows(wb, 1, 2, FailedSummaryRows("two", "the movie cannot be read"));
    const XlsSheet& s = *wb.Sheet("Summary");
    EXPECT_EQ(wb.SheetCount(), 1);
    EXPECT_EQ(s.Cell(2, 2).text, "Folder:");
    EXPECT_EQ(s.Cell(2, 3).text, "/data/");
    EXPECT_EQ(s.ColumnWidth(1), 45);
    const int heads[4] = {5, 9, 13, 17};
    const QString texts[4] = {"Average green over nucleus", "Only with Delta>12", "Delta/F0 (Delta>12)",
                              "F1/F0 (Delta>12)"};
    for (int b = 0; b < 4; ++b) {
        const int h = heads[b];
        EXPECT_EQ(SummaryHeadRow(b + 1, 2), h);
        EXPECT_EQ(s.Cell(h, 1).text, texts[b]);
        EXPECT_EQ(s.Cell(h, 1).fill, int32_t(kXlsBlack));
        EXPECT_EQ(s.Cell(h, 1).font, int32_t(kXlsWhite));
        for (int c = 2; c <= 10; ++c) {
            EXPECT_EQ(s.Cell(h, c).kind, XlsCell::Number);
            EXPECT_EQ(s.Cell(h, c).value, c - 1);
            EXPECT_EQ(s.Cell(h, c).fill, int32_t(kHeadBlue));
        }
        EXPECT_EQ(s.Cell(h, 11).kind, XlsCell::Empty);
        EXPECT_EQ(s.Cell(h + 1, 1).text, "one");
        EXPECT_EQ(s.Cell(h + 1, 1).fill, int32_t(kHeadBlue));
        EXPECT_EQ(s.Cell(h + 2, 1).text, "two");
        EXPECT_EQ(s.Cell(h + 2, 2).text, "the movie cannot be read");
        EXPECT_EQ(s.Cell(h + 2, 3).kind, XlsCell::Empty);
        EXPECT_EQ(s.Cell(h + 1, 11).kind, XlsCell::Empty);
    }
    for (int row : {8, 12, 16})
        for (int c = 1; c <= 11; ++c) EXPECT_EQ(s.Cell(row, c).kind, XlsCell::Empty) << row;
    EXPECT_EQ(s.Cell(6, 10).value, 9);
    EXPECT_DOUBLE_EQ(s.Cell(10, 2).value, 1.5);
    EXPECT_DOUBLE_EQ(s.Cell(14, 2).value, 0.25);
    EXPECT_DOUBLE_EQ(s.Cell(18, 10).value, 1.25);
}

TEST(FolderRunTest, AShortMovieLeavesLaterFramesEmptyAndNoPassingCellShowsDashes) {
    // 3 frames against S = 6: frames 4 and 5 stay empty in all four blocks.
    const SummaryRows rows = MovieSummaryRows("m", {"Average", "10", "20", "30", "", "=1/1"}, AOI{0, 0, 0},
                                              {"-", "-", "-", "", "", ""}, {"-", "-", "-", "", "", ""}, 6);
    EXPECT_EQ(rows.average, (std::vector<QString>{"10", "20", "30", "", ""}));
    EXPECT_EQ(rows.aboveDelta, (std::vector<QString>{"=0/1000", "=0/1000", "=0/1000", "", ""}));
    EXPECT_EQ(rows.deltaF0, (std::vector<QString>{"-", "-", "-", "", ""}));
    EXPECT_EQ(rows.f1F0, (std::vector<QString>{"-", "-", "-", "", ""}));
}

TEST(FolderRunTest, TakenSheetNamesGetANumberWithinThirtyOneCharacters) {
    XlsWorkbook wb;
    wb.RenameActiveSheet("Summary", nullptr);
    EXPECT_EQ(UniqueSheetName(wb, "free"), "free");
    EXPECT_EQ(UniqueSheetName(wb, "summary"), "summary (2)");
    wb.AddSheet();
    wb.RenameActiveSheet("summary (2)", nullptr);
    EXPECT_EQ(UniqueSheetName(wb, "SUMMARY"), "SUMMARY (3)");
    const QString long31 = "abcdefghijklmnopqrstuvwxyz01234";
    wb.AddSheet();
    wb.RenameActiveSheet(long31, nullptr);
    EXPECT_EQ(UniqueSheetName(wb, long31), "efghijklmnopqrstuvwxyz01234 (2)");
    EXPECT_EQ(UniqueSheetName(wb, "'bad"), "'bad");  // refused for another reason: unchanged
}

TEST(FolderRunTest, ReportSumsFromAResultFileMatchTheWritersOwn) {
    QTemporaryDir dir;
    ResultFileInput in;
    in.caption = "/nonexistent-tarnix/m.avi";
    in.N = in.ud2 = 4;
    in.w = in.h = 2;
    in.BlueCounts.assign(4, 1);
    in.RedCounts.assign(4, 0);
    in.YellowCounts.assign(4, 0);
    in.TotalGreen.assign(4, 40);
    in.NucGreen.assign(4, 4);
    in.EvalNucArea = 1;
    for (const AOI& fpf : {AOI{10, 20, 30, 40}, AOI{11, 21, 31, 41}, AOI{5, 5, 5, 5}}) {
        nf c;
        c.FPF = fpf;
        c.esl.Upbottom = int32_t(fpf[0]);
        c.esl.top = int32_t(fpf[3]);
        in.CellData.push_back(c);
    }
    for (int32_t delta : {0, 29, 30, -5}) {
        in.SummaryDelta = delta;
        AOI sums;
        QString error;
        ASSERT_TRUE(WriteResultFile(dir.filePath("r.csv"), in, sums, &error)) << error.toStdString();
        std::vector<std::vector<QString>> table;
        std::vector<QString> row;
        ASSERT_TRUE(ReadResultFile(dir.filePath("r.csv"), table, row, &error));
        EXPECT_EQ(ReportSumsFromTable(table, delta), sums) << delta;
    }
    EXPECT_EQ(ComputeReportSums(in.CellData, 4, 0), (AOI{10500, 20500, 30500, 40500}));

    // A number past the bounds of a result file leaves its cell out and overflows nothing.
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    ASSERT_TRUE(ReadResultFile(dir.filePath("r.csv"), table, row, nullptr));
    for (const char* huge : {"9223372036854775807", "256", "-1"}) {
        auto t = table;
        t[76][2] = huge;  // cell 0, frame 2
        EXPECT_EQ(ReportSumsFromTable(t, 0), (AOI{11000, 21000, 31000, 41000})) << huge;
    }
    // The Delta of cell 0: a Delta of 256 is one a fit can give, 2^63 - 1 is not.
    const AOI withCell0{10500, 20500, 30500, 40500}, withoutCell0{11000, 21000, 31000, 41000};
    for (const auto& [delta, sums] : {std::pair{"256", withCell0}, {"9223372036854775807", withoutCell0}}) {
        auto t = table;
        t[76][14] = delta;
        EXPECT_EQ(ReportSumsFromTable(t, 0), sums) << delta;
    }
}

TEST(ResultFileCheck, TheWritersFilesPassAndEveryFaultIsNamedWithItsPlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnix_m.csv");
    const auto write = [&](const ResultFileInput& in) {
        AOI sums;
        QString error;
        EXPECT_TRUE(WriteResultFile(path, in, sums, &error)) << error.toStdString();
        return ReadBytes(path);
    };
    const auto check = [&](const QByteArray& bytes, const QString& movie = "/elsewhere/m.avi") {
        WriteBytes(path, bytes);
        std::vector<std::vector<QString>> table;
        std::vector<QString> row;
        bool ended = false;
        EXPECT_TRUE(ReadResultFile(path, table, row, nullptr, &ended));
        return CheckResultTable(table, ended, movie);
    };
    const auto cell = [](AOI fpf, int32_t bottom, int32_t top) {
        nf c;
        c.FPF = std::move(fpf);
        c.esl.Upbottom = bottom;
        c.esl.top = top;
        c.esl.UpHillSlope = -2.0625;
        return c;
    };

    // What the writer makes passes, wherever the movie was evaluated: cells above and below x, a
    // cell with F0 = 0, a trace shorter than the movie, no cells, x < 0, LF line ends.
    ResultFileInput in = FlatMovieInput(3, "/data/m.avi", 1);
    in.CellData = {cell({10, 20, 30}, 10, 30), cell({5, 5, 5}, 5, 5), cell({0, 255, 7}, 0, 255), cell({9, 9}, 9, 9)};
    in.x = 2;
    const QByteArray sound = write(in);
    EXPECT_EQ(check(sound), "");
    EXPECT_EQ(check(sound, "m.avi"), "");
    QByteArray lf = sound;
    EXPECT_EQ(check(lf.replace("\r\n", "\n")), "");
    ResultFileInput none = FlatMovieInput(3, "/data/m.avi", 1);
    none.x = -3;
    EXPECT_EQ(check(write(none)), "");
    ResultFileInput one = FlatMovieInput(1, "/data/m.avi", 0);
    one.CellData = {cell({255}, 255, 255)};
    EXPECT_EQ(check(write(one)), "");

    // Lines 77..80 hold the four cells, 81 is empty, 82 the Average row; frames are fields 2..4.
    const QByteArray huge = "9223372036854775807";
    const struct {
        QByteArray bytes;
        QString problem;
    } faults[] = {
        {sound.chopped(3), "it is cut short: its last line, line 82, has no line end"},
        {FirstLines(sound, 81), "it is cut short after line 81; with its 4 cells it has 82 lines"},
        {FirstLines(sound, 40),
         "CSV-file does not contain \"Graph data\": it is cut short after line 40; a result file has at least 77 lines"},
        {QByteArray(), "CSV-file does not contain \"Graph data\": the file is empty"},
        {RandomBytes(3000, 1),
         "CSV-file does not contain \"Graph data\": it is not a result file of Tarnix: line 2 does not read "
         "\"Vintrosk - Tarnix\""},
        {EditField(sound, 9, 1, "/data/other.avi"),
         "it is the result file of another movie: its \"File:\" line names \"other.avi\", not \"m.avi\""},
        {EditField(sound, 77, 2, huge), "line 77, field 3: 9223372036854775807 is out of range (0..255)"},
        {EditField(sound, 78, 1, "256"), "line 78, field 2: 256 is out of range (0..255)"},
        {EditField(sound, 78, 1, "-1"), "line 78, field 2: -1 is out of range (0..255)"},
        {EditField(sound, 78, 1, "99999999999999999999"), "line 78, field 2: \"99999999999999999999\" is not a whole number"},
        {EditField(sound, 78, 1, " 5"), "line 78, field 2: \" 5\" is not a whole number"},
        {EditField(sound, 77, 13, huge), "line 77, field 14: 9223372036854775807 is out of range (-4294967295..4294967295)"},
        {EditField(sound, 77, 5, "2147483648"), "line 77, field 6: 2147483648 is out of range (-2147483648..2147483647)"},
        {EditField(sound, 77, 8, "=1/100"), "line 77, field 9: \"=1/100\" is not a number of the form =n/1000"},
        {EditField(sound, 82, 1, "=" + huge + "/1000"),
         "line 82, field 2: =9223372036854775807/1000 is out of range (=0/1000..=255000/1000)"},
        {EditField(sound, 44, 2, huge), "line 44, field 3: 9223372036854775807 is out of range (0..68451041280)"},
        {EditField(sound, 52, 8, "=1/0"), "line 52, field 9: \"=1/0\" is not a quotient of the form =n/d (d 1..268435456)"},
        {EditField(sound, 18, 1, "16385"), "line 18, field 2: 16385 is out of range (1..16384)"},
        {EditField(sound, 72, 1, "5"), "line 81, field 1 reads \"\", not \"4\""},
        {EditField(sound, 77, 0, "0\t0"), "line 77 has 20 fields, not at most 19"},
        {EditField(sound, 76, 13, "Delta2"), "CSV-file does not contain \"Delta\": line 76, field 14 reads \"Delta2\", not \"Delta\""},
        {EditField(sound, 76, 17, "D(D>3)"), "line 76, field 18 reads \"D(D>3)\", not \"D/F0(D>2)\""},
        {sound + "\r\n", "it has 83 lines, more than the 82 of a result file with 4 cells"},
    };
    for (const auto& f : faults) EXPECT_EQ(check(f.bytes), f.problem) << f.problem.toStdString();
}

class FolderWindowTest : public WindowFixture {
protected:
    void TearDown() override {
        TFolderRunForm::AnswerHook = nullptr;
        WindowFixture::TearDown();
    }
    // The confirmation of the next run is answered with Start, after choosing `folder` with
    // "Other folder..." when one is given and with "Evaluate damaged movies" as asked.
    void AnswerStart(const QString& folder = QString(), bool damaged = false) {
        TFolderRunForm::AnswerHook = [folder, damaged](TFolderRunForm& f) {
            if (!folder.isEmpty()) {
                PrepareDialogAnswer(folder);
                f.OtherFolder->click();
            }
            f.CheckBox1->setChecked(damaged);
            f.StartButton->click();
        };
    }
    // An evaluated window of the movie at path.
    TMDIChild* Evaluated(const QString& path) {
        TMDIChild* c = Open(path);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        c->CheckBox12->setChecked(true);
        c->Button2Click();
        return c;
    }
};

// The run asks first: the folder of the window's own movie (the movie opened last lies
// elsewhere), its movies, the frames and settings, the windows that will close. Cancel changes
// nothing; a folder without movies cannot be started.
TEST_F(FolderWindowTest, ConfirmationNamesTheWindowsFolderAndCancelKeepsEverything) {
    const QString one = dir.filePath("one"), two = dir.filePath("two"), empty = dir.filePath("empty");
    for (const QString& d : {one, two, empty}) QDir().mkpath(d);
    Synthetic(one + "/other.avi", 6, 4);
    TMDIChild* start = Evaluated(Synthetic(one + "/start.avi", 8, 3));
    ASSERT_NE(start, nullptr);
    start->ScrollBar7->setValue(12);
    start->UpDown12->SetPosition(4);
    PrepareDialogAnswer(Synthetic(two + "/last.avi", 6, 5));
    form->Open1Click();  // the movie opened last, in another folder
    ASSERT_EQ(MovieFolder, two + "/");
    ASSERT_EQ(form->Children().size(), 2);
    Activate(start);
    TakeMessages();
    TakeDialogProposals();

    int asked = 0;
    TFolderRunForm::AnswerHook = [&](TFolderRunForm& f) {
        ++asked;
        EXPECT_EQ(f.Folder(), one + "/");
        EXPECT_EQ(f.FolderLabel->text(), one + "/");
        EXPECT_EQ(f.Movies(), 2);
        EXPECT_EQ(f.MoviesLabel->text(), "2 movies");
        EXPECT_TRUE(f.FramesLabel->text().startsWith("Frames 1 to 8 of each movie")) << f.FramesLabel->text().toStdString();
        EXPECT_EQ(f.SettingsLabel->text(), "Nuclei selection: low cut-off 16, full level 17, high cut-off 255, min. size "
                                           "12, max. size 1024\nSummary sheet: the cells with a Delta larger than 4");
        EXPECT_TRUE(f.WindowsLabel->text().startsWith("The 2 open analysis windows will be closed"));
        EXPECT_FALSE(f.CheckBox1->isChecked());
        EXPECT_EQ(f.CheckBox1->text(), "Evaluate damaged movies");
        // Another folder: the dialog starts in the folder of the movie opened last.
        PrepareDialogAnswer("");
        f.OtherFolder->click();
        EXPECT_EQ(TakeDialogProposals(), QStringList{two + "/"});
        EXPECT_EQ(f.Folder(), one + "/");  // the dialog was cancelled
        PrepareDialogAnswer(empty);
        f.OtherFolder->click();
        EXPECT_EQ(f.MoviesLabel->text(), "No .avi files in this subdirectory");
        EXPECT_FALSE(f.StartButton->isEnabled());
        f.StartButton->click();  // does nothing
        EXPECT_EQ(f.result(), QDialog::Rejected);
        PrepareDialogAnswer(two);
        f.OtherFolder->click();
        EXPECT_EQ(f.MoviesLabel->text(), "1 movie");
        f.CancelButton->click();
    };
    start->Button4->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->Children().size(), 2);
    EXPECT_EQ(MovieFolder, two + "/");
    EXPECT_EQ(SummaryDelta, 0);
    EXPECT_TRUE(TakeMessages().isEmpty());
    EXPECT_TRUE(TakeOpenedFiles().isEmpty());
    for (const QString& d : {one, two, empty}) EXPECT_EQ(QDir(d).entryList({"Tarnix*"}, QDir::Files), QStringList()) << d.toStdString();

    // Start: the run goes over the window's own folder.
    AnswerStart();
    start->Button4->click();
    EXPECT_TRUE(form->Children().isEmpty());
    EXPECT_EQ(TakeOpenedFiles(), QStringList{one + "/Tarnix Summary.xlsx"});
    EXPECT_TRUE(QFile::exists(one + "/Tarnix_other.csv"));
    EXPECT_FALSE(QFile::exists(two + "/Tarnix_last.csv"));
    EXPECT_EQ(SummaryDelta, 4);
}

TEST_F(FolderWindowTest, RunGoesOnPastFailuresAndWritesTheWorkbookOfTheRest) {
    const QString folder = dir.filePath("movies");
    MakeFolder(folder);
    // Started in a window whose movie lies elsewhere; the folder is chosen in the confirmation.
    TMDIChild* start = Open(Synthetic(dir.filePath("elsewhere.avi"), 8, 9));
    ASSERT_NE(start, nullptr);
    start->CheckBox12->setChecked(true);
    start->Button2Click();
    start->UpDown12->SetPosition(3);
    Open(Synthetic(dir.filePath("second.avi"), 8, 10));
    ASSERT_EQ(form->Children().size(), 2);
    TakeMessages();

    AnswerStart(folder);
    start->Button4->click();
    QApplication::processEvents();
    EXPECT_TRUE(form->Children().isEmpty());
    EXPECT_EQ(form->windowTitle(), "Tarnix");
    EXPECT_EQ(SummaryDelta, 3);
    EXPECT_EQ(BatchStopFrame, 8);
    const QString book = folder + "/Tarnix Summary.xlsx";
    EXPECT_EQ(TakeOpenedFiles(), QStringList{book});
    const QStringList messages = TakeMessages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().startsWith("1 movie could not be evaluated:")) << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains("bad.avi")) << messages.last().toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_elsewhere.csv")));

    XlsxRead x;
    ASSERT_TRUE(ReadXlsx(book, x));
    // List: B.avi, a.avi, b.avi, bad.avi; sheets from the last movie to the first, Summary last.
    QStringList sheets;
    for (const auto& s : x.sheets) sheets << s.name;
    ASSERT_EQ(sheets, (QStringList{"b (2)", "a", "B", "Summary"}));
    EXPECT_EQ(x.activeTab, 0);
    const int sum = 3;
    EXPECT_EQ(x.Shown(sum, "A1"), "");
    EXPECT_EQ(x.Shown(sum, "B2"), "Folder:");
    EXPECT_EQ(x.Shown(sum, "C2"), folder + "/");
    // F = 4: heads on rows 5, 11, 17, 23; movie rows follow in list order.
    for (int head : {5, 11, 17, 23}) {
        EXPECT_EQ(x.Shown(sum, Ref(head, 8)), "7");
        EXPECT_EQ(x.Shown(sum, Ref(head, 9)), "");
        EXPECT_EQ(x.Shown(sum, Ref(head + 1, 1)), "B");
        EXPECT_EQ(x.Shown(sum, Ref(head + 2, 1)), "a");
        EXPECT_EQ(x.Shown(sum, Ref(head + 3, 1)), "b (2)");
        EXPECT_EQ(x.Shown(sum, Ref(head + 4, 1)), "bad");
        EXPECT_TRUE(x.Shown(sum, Ref(head + 4, 2)).contains("bad.avi")) << head;
        EXPECT_NE(x.Shown(sum, Ref(head + 2, 2)), "");  // a: a value for frame 1
        EXPECT_NE(x.Shown(sum, Ref(head + 3, 6)), "");  // b: frame 5 of its 6
        EXPECT_NE(x.Shown(sum, Ref(head + 3, 7)), "");  // b: frame 6, its last
        EXPECT_EQ(x.Shown(sum, Ref(head + 3, 8)), "");  // b: frame 7 is past its end
    }
    EXPECT_EQ(x.Shown(sum, "A17"), "Delta/F0 (Delta>3)");
    // The movie sheets are the result files; their x is the new windows' 0.
    EXPECT_EQ(x.Shown(1, "A74"), "Graph data");
    EXPECT_EQ(x.Shown(1, Ref(76, 8 + 16)), "F1/F0(D>0)");
}

TEST_F(FolderWindowTest, CancelStopsAfterTheMovieBeingEvaluatedAndKeepsWhatIsDone) {
    const QString folder = dir.filePath("movies");
    MakeFolder(folder);
    MovieFolder = folder + "/";
    TMDIChild* start = Open(Synthetic(dir.filePath("elsewhere.avi"), 8, 9));
    ASSERT_NE(start, nullptr);
    start->CheckBox12->setChecked(true);
    start->Button2Click();
    AnswerStart(folder);
    // Pressed while the first movie loads.
    QTimer::singleShot(0, form, [this] { form->FolderCancel->click(); });
    start->Button4->click();
    const QString book = folder + "/Tarnix Summary.xlsx";
    EXPECT_EQ(TakeOpenedFiles(), QStringList{book});
    EXPECT_TRUE(TakeMessages().contains("The folder run was stopped after 1 of 4 movies."));
    XlsxRead x;
    ASSERT_TRUE(ReadXlsx(book, x));
    ASSERT_EQ(x.sheets.size(), 2u);
    EXPECT_EQ(x.sheets[0].name, "B");
    EXPECT_EQ(x.Shown(1, "A7"), "a");
    EXPECT_EQ(x.Shown(1, "B7"), "not evaluated: the run was stopped");

    // Closing the main window during a run stops it the same way, then closes the window.
    Open(Synthetic(dir.filePath("again.avi"), 8, 9))->Button2Click();
    QTimer::singleShot(0, form, [this] { form->close(); });
    form->ActiveChild()->Button4->click();
    EXPECT_TRUE(TakeMessages().contains("The folder run was stopped after 1 of 4 movies."));
    EXPECT_FALSE(form->isVisible());
}

// A folder that cannot take the run's files is reported before any window closes or any movie is
// read: a folder at the workbook's name, a read-only folder (a read-only memory file system; root
// only, as chmod does not stop root).
TEST_F(FolderWindowTest, AFolderThatTakesNoFilesIsReportedBeforeTheRun) {
    const QString blocked = dir.filePath("blocked"), readOnly = dir.filePath("readonly");
    MakeFolder(blocked);
    ASSERT_TRUE(QDir().mkpath(blocked + "/Tarnix Summary.xlsx"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    const QByteArray ro = QFile::encodeName(readOnly);
    bool mounted = geteuid() == 0 && mount("tmpfs", ro.constData(), "tmpfs", 0, "size=1m") == 0;
    if (mounted) {
        Synthetic(readOnly + "/a.avi", 8, 3);
        mounted = mount(nullptr, ro.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    const struct {
        QString folder;
        QString says;
    } cases[] = {
        {blocked, "Cannot write the workbook \"" + blocked + "/Tarnix Summary.xlsx\": it is a folder, not a regular file"},
        {mounted ? readOnly : QString(),
         "Cannot write the workbook \"" + readOnly + "/Tarnix Summary.xlsx\": " + QString::fromLocal8Bit(strerror(EROFS))},
    };
    for (const auto& c : cases) {
        if (c.folder.isEmpty()) continue;
        TMDIChild* start = Evaluated(Synthetic(dir.filePath(QFileInfo(c.folder).fileName() + ".avi"), 8, 9));
        ASSERT_NE(start, nullptr);
        TakeMessages();
        AnswerStart(c.folder);
        start->Button4->click();
        EXPECT_EQ(TakeMessages(), QStringList{c.says});
        EXPECT_TRUE(form->Children().contains(start));  // nothing closed
        EXPECT_TRUE(QDir(c.folder).entryList({"Tarnix_*"}, QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(TakeOpenedFiles().isEmpty());
    }
    if (geteuid() == 0) umount(ro.constData());
}

// A damaged movie is listed as failed with its reason and the run goes on without a message box;
// with "Evaluate damaged movies" it is evaluated from the frames read. Either way the workbook is
// the one `tarnix folder` writes with the same settings.
TEST_F(FolderWindowTest, DamagedMovieIsListedOrEvaluatedAsTheCommandDoes) {
    const QString folder = dir.filePath("movies");
    QDir().mkpath(folder);
    const QString a = Synthetic(folder + "/a.avi", 8, 3);
    Synthetic(folder + "/cut.avi", 8, 4);
    Synthetic(folder + "/z.avi", 8, 5);
    QFile cut(folder + "/cut.avi");
    ASSERT_TRUE(cut.resize(cut.size() - 500));  // the index and the end of the last frame
    const QString book = folder + "/Tarnix Summary.xlsx";
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "evaluating damaged movies" : "skipping damaged movies");
        TMDIChild* start = Evaluated(a);
        ASSERT_NE(start, nullptr);
        TakeMessages();
        AnswerStart(QString(), damaged);
        start->Button4->click();
        EXPECT_TRUE(form->Children().isEmpty());
        const QStringList messages = TakeMessages();
        if (damaged) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        } else {
            // Only the closing list: the movie, why, and how to take it along.
            ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
            EXPECT_TRUE(messages[0].startsWith("1 movie could not be evaluated:\ncut.avi: not evaluated: the movie is "
                                               "damaged. Movie " + folder + "/cut.avi"))
                << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains("\"Evaluate damaged movies\"")) << messages[0].toStdString();
        }
        const std::map<QString, QString> window = WorkbookCells(book);
        EXPECT_EQ(window.count("cut!A74"), damaged ? 1u : 0u);  // the movie's sheet
        ASSERT_EQ(window.count("Summary!B7"), 1u);
        EXPECT_EQ(window.at("Summary!B7").contains("not evaluated: the movie is damaged."), !damaged)
            << window.at("Summary!B7").toStdString();

        ASSERT_TRUE(QFile::remove(book));
        QStringList args{"folder", folder, "--stop", "8"};
        if (damaged) args << "--accept-damaged";
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), args);
        ASSERT_TRUE(p.waitForFinished(300000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), damaged ? 0 : 4) << err.toStdString();
        if (!damaged) EXPECT_TRUE(err.contains("--accept-damaged")) << err.toStdString();
        EXPECT_EQ(WorkbookDifference(WorkbookCells(book), window), "");
    }
}

// A movie without measurable cells stops no folder run at a message box: its result file and sheet
// are written as `tarnix folder` writes them, the run goes on to the next movie, and the movie is
// listed with its reason when the run ends.
TEST_F(FolderWindowTest, AMovieWithoutCellsIsListedAtTheEndAndTheRunGoesOn) {
    const QString folder = dir.filePath("movies");
    QDir().mkpath(folder);
    const QString a = Synthetic(folder + "/a.avi", 8, 3);
    WriteMovie(dir, "movies/black.avi", 8, 16, 16, [](int, int, int) { return Bgr(0, 9, 0); });
    Synthetic(folder + "/z.avi", 8, 5);
    TMDIChild* start = Evaluated(a);
    ASSERT_NE(start, nullptr);
    TakeMessages();
    AnswerStart();
    start->Button4->click();
    EXPECT_TRUE(form->Children().isEmpty());
    // Only the closing list; no message came while the run went on.
    EXPECT_EQ(TakeMessages(), QStringList{"1 movie was evaluated without cells:\nblack.avi: There are no cells that are "
                                          "measurable in enough frames! (black frames?)"});
    for (const char* name : {"a", "black", "z"})
        EXPECT_TRUE(QFile::exists(folder + "/Tarnix_" + name + ".csv")) << name;
    const QString book = folder + "/Tarnix Summary.xlsx";
    const std::map<QString, QString> window = WorkbookCells(book);
    EXPECT_EQ(window.count("black!A74"), 1u);  // the movie's sheet
    EXPECT_EQ(window.count("z!A74"), 1u);      // the movie after it

    ASSERT_TRUE(QFile::remove(book));
    QProcess p;
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), {"folder", folder, "--stop", "8"});
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(WorkbookDifference(WorkbookCells(book), window), "");

    // A window's own evaluation of that movie still says so at once.
    TMDIChild* c = Evaluated(folder + "/black.avi");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TakeMessages(), QStringList{"There are no cells that are measurable in enough frames! (black frames?)"});
}

// The program as a user runs it from a shell.
class FolderCommandTest : public ::testing::Test {
protected:
    int Run(const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"), args);
        EXPECT_TRUE(p.waitForFinished(300000));
        if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    }
    static std::map<QString, QString> Cells(const QString& book) { return WorkbookCells(book); }
    QTemporaryDir dir;
};

TEST_F(FolderCommandTest, JobsAndResultFilesGiveTheSameWorkbookAsOneProcess) {
    const QString folder = dir.filePath("movies");
    MakeFolder(folder);
    const QString book = folder + "/Tarnix Summary.xlsx";
    QString out, err;
    ASSERT_EQ(Run({"folder", folder, "--delta", "2"}, &out, &err), 4) << err.toStdString();
    EXPECT_EQ(out, book + "\n");
    EXPECT_TRUE(err.contains("bad.avi")) << err.toStdString();
    EXPECT_TRUE(err.contains("movie 1 of 4")) << err.toStdString();
    const auto one = Cells(book);
    EXPECT_EQ(one.at("Summary!A5"), "s|Average green over nucleus||FF000000|FFFFFFFF");
    EXPECT_EQ(one.count("Summary!H5"), 1u);  // S = 8, the first movie's frames: frames 1 to 7
    EXPECT_EQ(one.count("Summary!I5"), 0u);

    QFile::remove(book);
    ASSERT_EQ(Run({"folder", folder, "--delta", "2", "--jobs", "2"}, &out, &err), 4) << err.toStdString();
    EXPECT_EQ(Cells(book), one);
    EXPECT_FALSE(QFile::exists(folder + "/Tarnix_a.xlsx"));  // workers write result files only

    // From the files: bad.avi has none, so only its reason differs.
    QFile::remove(book);
    ASSERT_EQ(Run({"folder", folder, "--delta", "2", "--from-results"}, &out, &err), 4) << err.toStdString();
    auto fromFiles = Cells(book), expected = one;
    for (const char* reason : {"Summary!B9", "Summary!B15", "Summary!B21", "Summary!B27"}) {
        EXPECT_TRUE(fromFiles.at(reason).contains("Tarnix_bad.csv")) << fromFiles.at(reason).toStdString();
        fromFiles.erase(reason);
        expected.erase(reason);
    }
    EXPECT_EQ(fromFiles, expected);
}

// Result files that are cut, foreign, of another movie or hold a number no movie gives: each
// movie is a failed one, named on standard error with its file and what is wrong, its Summary rows
// say why, and nothing else changes: the good movie's sheet and rows, the files themselves.
TEST_F(FolderCommandTest, BrokenResultFilesAreFailedMoviesWithTheirReason) {
    const QString folder = dir.filePath("movies");
    QDir().mkpath(folder);
    for (const char* name : {"a", "b", "c", "d", "e"}) Synthetic(folder + "/" + name + ".avi", 8, uint32_t(name[0]));
    const QString book = folder + "/Tarnix Summary.xlsx";
    QString out, err;
    ASSERT_EQ(Run({"folder", folder, "--from-results"}, &out, &err), 1);  // no result files yet
    ASSERT_EQ(Run({"folder", folder}, &out, &err), 0) << err.toStdString();
    const auto before = Cells(book);
    const auto file = [&](const char* movie) { return folder + "/Tarnix_" + movie + ".csv"; };
    const QByteArray ofA = ReadBytes(file("a"));

    const struct {
        const char* movie;
        std::function<QByteArray(const QByteArray&)> breakIt;
        QString problem;
    } cases[] = {
        {"b", [](const QByteArray& own) { return own.left(own.size() / 2); }, "is cut short"},
        {"c", [](const QByteArray&) { return RandomBytes(5000, 2); }, "not a result file of Tarnix"},
        {"d", [&](const QByteArray&) { return ofA; },
         "the result file of another movie: its \"File:\" line names \"a.avi\", not \"d.avi\""},
        {"e", [](const QByteArray& own) { return EditField(own, 77, 1, "9223372036854775807"); },
         "line 77, field 2: 9223372036854775807 is out of range (0..255)"},
    };
    std::map<QString, QByteArray> broken;
    for (const auto& c : cases) {
        broken[c.movie] = c.breakIt(ReadBytes(file(c.movie)));
        WriteBytes(file(c.movie), broken[c.movie]);
    }
    QFile::remove(book);
    ASSERT_EQ(Run({"folder", folder, "--from-results"}, &out, &err), 4) << err.toStdString();
    EXPECT_FALSE(err.contains("CSV-file does not contain \"Graph data\"\n")) << err.toStdString();
    const auto after = Cells(book);
    // F = 5: the heads stand on rows 5, 12, 19, 26; movie i (a = 0) on head + 1 + i.
    const auto rowOf = [](int i, int block) { return 5 + 7 * block + 1 + i; };
    for (int i = 1; i <= 4; ++i) {
        const auto& c = cases[i - 1];
        const QString reason = QStringLiteral("Cannot use the result file \"%1\": ").arg(file(c.movie));
        EXPECT_TRUE(err.contains(QStringLiteral("%1.avi: ").arg(c.movie) + reason)) << err.toStdString();
        for (int block = 0; block < 4; ++block) {
            const QString shown = after.at(QStringLiteral("Summary!B%1").arg(rowOf(i, block)));
            EXPECT_TRUE(shown.contains(reason) && shown.contains(c.problem)) << shown.toStdString();
            EXPECT_EQ(after.count(QStringLiteral("Summary!C%1").arg(rowOf(i, block))), 0u);
        }
        EXPECT_EQ(ReadBytes(file(c.movie)), broken[c.movie]) << c.movie;
    }
    // The good movie: its sheet and its Summary rows cell for cell as before; no sheet of the others.
    const QRegularExpression ofGood(QStringLiteral("^(a!.*|Summary![A-Z]+(6|13|20|27))$"));
    std::map<QString, QString> good, goodBefore;
    for (const auto& [ref, v] : after) {
        if (ofGood.match(ref).hasMatch()) good[ref] = v;
        EXPECT_FALSE(ref.startsWith("b!") || ref.startsWith("c!") || ref.startsWith("d!") || ref.startsWith("e!"));
    }
    for (const auto& [ref, v] : before)
        if (ofGood.match(ref).hasMatch()) goodBefore[ref] = v;
    EXPECT_GT(good.size(), 100u);
    EXPECT_EQ(good, goodBefore);

    // When every file fails: status 1.
    WriteBytes(file("a"), ofA.chopped(1));
    EXPECT_EQ(Run({"folder", folder, "--from-results"}, &out, &err), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(file("a") + "\": it is cut short: its last line")) << err.toStdString();
}

// A hidden movie is evaluated under its own name; a movie whose result file an earlier movie
// writes (a.avi and a.x.avi: Tarnix_a.csv) is not evaluated and the earlier file is kept.
TEST_F(FolderCommandTest, HiddenMoviesAndSharedResultFileNames) {
    const QString folder = dir.filePath("movies");
    QDir().mkpath(folder);
    Synthetic(folder + "/.h.avi", 6, 3);
    Synthetic(folder + "/a.avi", 6, 4);
    Synthetic(folder + "/a.x.avi", 6, 5);
    const QString book = folder + "/Tarnix Summary.xlsx";
    std::map<QString, QString> first;
    for (const QStringList& extra : {QStringList{}, QStringList{"--jobs", "2"}, QStringList{"--from-results"}}) {
        QFile::remove(book);
        QString out, err;
        ASSERT_EQ(Run(QStringList{"folder", folder} + extra, &out, &err), 4) << err.toStdString();
        EXPECT_TRUE(err.contains("a.x.avi")) << err.toStdString();
        const auto cells = Cells(book);
        EXPECT_TRUE(cells.at("Summary!A6").startsWith("s|.h|")) << cells.at("Summary!A6").toStdString();
        EXPECT_TRUE(cells.at("Summary!A8").startsWith("s|a|")) << cells.at("Summary!A8").toStdString();
        EXPECT_EQ(cells.lower_bound(".h!")->first.left(3), ".h!");  // the hidden movie's sheet
        EXPECT_TRUE(cells.at("Summary!B8").contains("Tarnix_a.csv is the one of a.avi")) << cells.at("Summary!B8").toStdString();
        if (first.empty()) first = cells;
        EXPECT_EQ(cells, first) << extra.join(' ').toStdString();
    }
    EXPECT_TRUE(QFile::exists(folder + "/Tarnix_.h.csv"));
    QFile a(folder + "/Tarnix_a.csv");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QByteArray text = a.readAll();
    EXPECT_TRUE(text.contains("/a.avi")) << text.left(600).toStdString();
    EXPECT_FALSE(text.contains("a.x.avi"));
}

// The worker of --jobs: one process, many movies, one answer each, names framed by NUL bytes so
// that any file name passes.
TEST_F(FolderCommandTest, WorkerAnswersEachMovieNamedOnItsInput) {
    const QString good = Synthetic(dir.filePath("a.avi"), 6, 3);
    const QString odd = Synthetic(dir.filePath("line\nbreak.avi"), 6, 4);
    const QString bad = dir.filePath("bad.avi");
    WriteBytes(bad, "RIFF this is not a movie");
    QProcess p;
    p.start(QStringLiteral(TARNIX_BINARY_DIR "/tarnix"),
            {"evaluate", "--worker", "--folder-stop", "5", "--result-only", "--min-size", "4"});
    ASSERT_TRUE(p.waitForStarted());
    for (const QString& movie : {good, bad, odd}) p.write(QFile::encodeName(movie) + '\0');
    // A name that is not UTF-8 comes back in its own bytes, as the one-process run reports it.
    const QByteArray rawBad = QFile::encodeName(dir.path()) + "/b\xff\xfe.avi";
    if (std::FILE* f = std::fopen(rawBad.constData(), "wb")) {
        std::fputs("RIFF this is not a movie either", f);
        std::fclose(f);
    }
    p.write(rawBad + '\0');
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    const QList<QByteArray> answers = p.readAllStandardOutput().split('\0');
    ASSERT_EQ(answers.size(), 5) << answers.join('|').toStdString();  // four answers, each ended by NUL
    EXPECT_EQ(answers[0], "0\t");
    EXPECT_TRUE(answers[1].startsWith("1\t") && answers[1].contains("bad.avi")) << answers[1].toStdString();
    EXPECT_EQ(answers[2], "0\t");
    EXPECT_TRUE(answers[3].startsWith("1\t") && answers[3].contains(rawBad)) << answers[3].toStdString();
    EXPECT_TRUE(answers[4].isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath("Tarnix_a.csv")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Tarnix_line\nbreak.csv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_a.xlsx")));

    QString out, err;
    EXPECT_EQ(Run({"evaluate", "--worker", "--folder-stop", "5", "--result-only", good}, &out, &err), 2);
    EXPECT_EQ(Run({"evaluate", "--worker", "--result-only"}, &out, &err), 2);
}

TEST_F(FolderCommandTest, ExitStatuses) {
    QString out, err;
    QDir().mkpath(dir.filePath("empty"));
    EXPECT_EQ(Run({"folder", dir.filePath("empty")}, &out, &err), 1);
    EXPECT_TRUE(err.contains("No .avi files")) << err.toStdString();
    EXPECT_EQ(Run({"folder", dir.filePath("none")}, &out, &err), 1);
    EXPECT_EQ(Run({"folder", dir.path(), "--jobs", "0"}, &out, &err), 2);
    EXPECT_EQ(Run({"folder", dir.path(), "--bogus"}, &out, &err), 2);
    EXPECT_EQ(Run({"folder"}, &out, &err), 2);
    QDir().mkpath(dir.filePath("ok"));
    QDir().mkpath(dir.filePath("bad"));
    Synthetic(dir.filePath("ok/one.avi"), 6, 3);
    EXPECT_EQ(Run({"folder", dir.filePath("ok")}, &out, &err), 0) << err.toStdString();
    EXPECT_EQ(out, dir.filePath("ok/Tarnix Summary.xlsx") + "\n");
    WriteBytes(dir.filePath("bad/x.avi"), "not a movie");
    EXPECT_EQ(Run({"folder", dir.filePath("bad"), "--stop", "5"}, &out, &err), 1);
}

}  // namespace
