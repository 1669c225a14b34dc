// TIFF movies through the commands: the same scene as AVI and as TIFF gives the same result file,
// the mapping is printed and written beside it, the folder run takes TIFF movies beside AVI ones
// (also in its workers), and bad TIFF input is refused naming the file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "formats/tiffmovie.h"
#include "tests/platform/mediafixtures.h"
#include "tests/formats/tiffbytes.h"
#include "tests/smallmovie.h"
#include "tools/moviegen/moviegen.h"

using mediatest::Outcome;
using mediatest::ReadFile;
using mediatest::RunProcess;
using namespace tiffbytes;

namespace {

const QString kTarnix = QStringLiteral(TARNIX_BINARY_DIR "/tarnix");

Outcome Tarnix(const QStringList& args) { return RunProcess(kTarnix, args); }

// A result file without its line naming the movie.
QByteArray WithoutFileLine(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeIf([](const QByteArray& l) { return l.startsWith("File:"); });
    return lines.join('\n');
}

// Replaces the counts of the ImageJ description in place (the same length, padded by a line of its own).
void Describe(QByteArray& b, const QByteArray& counts) {
    const QByteArray old = "images=24\nchannels=2\nslices=1\nframes=12\nhyperstack=true\nmode=composite\n";
    ASSERT_LE(counts.size() + 3, old.size());
    const qsizetype at = b.indexOf(old);
    ASSERT_GE(at, 0);
    b.replace(at, old.size(), counts + "x=" + QByteArray(old.size() - counts.size() - 3, 'x') + "\n");
}

class TiffCommandTest : public ::testing::Test {
protected:
    void SetUp() override { scene = smallmovie::PlainLayout(96, 80, 12, 6); }
    QString Tiff(const QString& name, const TiffMovieForm& form) {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(WriteSyntheticTiff(path, scene, form, nullptr, &error)) << error.toStdString();
        return path;
    }
    // Evaluates the movie in a folder of its own; the result file's bytes.
    QByteArray Evaluate(const QString& movie, const QStringList& extra = {}, Outcome* outcome = nullptr) {
        const Outcome r = Tarnix(QStringList{"evaluate", movie, "--result-only"} + extra);
        if (outcome) *outcome = r;
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        return ReadFile(r.out.trimmed());
    }
    QTemporaryDir dir;
    SyntheticSpec scene;
};

TEST_F(TiffCommandTest, TiffFormsGiveTheResultFileOfTheAvi) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("avi"));
    const QString avi = dir.filePath("avi/m.avi");
    ASSERT_TRUE(smallmovie::Write(avi, scene));
    const QByteArray reference = Evaluate(avi);
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("avi/Tarnix_m_input.txt")));  // AVI movies write no input file

    struct Case {
        TiffMovieForm form;
        QStringList options;
        const char* mapping;
    };
    const Case cases[] = {
        {{.layout = "rgb"}, {}, "blue = channel 3 (8-bit, taken as it is), green = channel 2 (8-bit, taken as it is)"},
        {{.bits = 16, .layout = "imagej", .compression = "lzw"},
         {"--blue-range", "0:65535", "--green-range", "0:65535"},
         "blue = channel 1 (16-bit, 0..65535 -> 0..255), green = channel 2 (16-bit, 0..65535 -> 0..255)"},
        {{.layout = "ome", .channelsOrder = "rgb", .dimensionOrder = "XYTCZ", .bigTiff = true},
         {"--blue-channel", "3", "--green-channel", "2"},
         "blue = channel 3 (8-bit, taken as it is), green = channel 2 (8-bit, taken as it is)"},
    };
    for (const Case& c : cases) {
        const QString movie = Tiff("m.tif", c.form);
        Outcome r;
        const QByteArray result = Evaluate(movie, c.options, &r);
        EXPECT_EQ(WithoutFileLine(result), WithoutFileLine(reference)) << c.mapping;
        EXPECT_TRUE(result.contains("m.tif")) << "the movie line names the TIFF file";
        EXPECT_TRUE(r.err.contains(QString("m.tif: ") + c.mapping)) << r.err.toStdString();
        const QString input = QString::fromUtf8(ReadFile(dir.filePath("Tarnix_m_input.txt")));
        EXPECT_TRUE(input.startsWith("File: " + movie + "\n")) << input.toStdString();
        EXPECT_TRUE(input.contains(QString("Green: ") + QString(c.mapping).section("green = ", 1))) << input.toStdString();
    }
}

TEST_F(TiffCommandTest, FolderRunTakesTiffBesideAviAlsoInWorkers) {
    const QString folder = dir.filePath("f");
    ASSERT_TRUE(QDir(dir.path()).mkpath("f"));
    ASSERT_TRUE(smallmovie::Write(folder + "/a.avi", scene));
    ASSERT_TRUE(WriteSyntheticTiff(folder + "/b.TIFF", scene, {.layout = "imagej", .channelsOrder = "gb"}, nullptr, nullptr));
    ASSERT_TRUE(WriteSyntheticTiff(folder + "/c.tif", scene, {.layout = "imagej", .channelsOrder = "gb"}, nullptr, nullptr));
    ASSERT_TRUE(smallmovie::Write(folder + "/c.avi", scene));  // writes Tarnix_c.csv too: a clash
    const QStringList options{"--blue-channel", "2", "--green-channel", "1"};
    for (const QStringList& jobs : {QStringList{}, QStringList{"--jobs", "2"}}) {
        for (const char* f : {"Tarnix_a.csv", "Tarnix_b.csv", "Tarnix_c.csv", "Tarnix_b_input.txt", "Tarnix_c_input.txt"})
            QFile::remove(folder + "/" + f);
        const Outcome r = Tarnix(QStringList{"folder", folder} + options + jobs);
        EXPECT_EQ(r.status, 4) << r.err.toStdString();  // c.tif clashes with c.avi
        EXPECT_TRUE(r.err.contains("b.TIFF: blue = channel 2")) << r.err.toStdString();
        EXPECT_EQ(WithoutFileLine(ReadFile(folder + "/Tarnix_b.csv")), WithoutFileLine(ReadFile(folder + "/Tarnix_a.csv")))
            << jobs.join(" ").toStdString();
        EXPECT_TRUE(QFile::exists(folder + "/Tarnix_b_input.txt"));
        EXPECT_FALSE(QFile::exists(folder + "/Tarnix_a_input.txt"));
        EXPECT_TRUE(r.err.contains("Tarnix_c.csv is the one of c.avi")) << r.err.toStdString();
    }
}

TEST_F(TiffCommandTest, BadTiffInputIsRefusedNamingTheFile) {
    const QString good = Tiff("good.tif", {.bits = 16, .layout = "imagej"});
    const QByteArray bytes = ReadFile(good);
    const std::vector<qsizetype> dirs = Directories(bytes);
    ASSERT_EQ(dirs.size(), 24u);
    auto variant = [&](const QString& name, const std::function<void(QByteArray&)>& change) {
        QByteArray b = bytes;
        change(b);
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(b) == b.size());
        return f.fileName();
    };
    struct Case {
        QString movie;
        QStringList options;
        int status;
        const char* says;
    };
    const Case cases[] = {
        // Cut inside its pages: the frames whose pages are gone are missing, a damaged movie.
        {variant("cut.tif", [](QByteArray& b) { b.truncate(b.size() * 6 / 10); }), {}, 5, "damaged"},
        // The strips of page 5 point past the end of the file: its frame is lost.
        {variant("strips.tif", [&](QByteArray& b) { SetTag(b, dirs[4], 273, uint32_t(b.size()) + 1000); }), {}, 5,
         "Frame 3 of movie"},
        {variant("size.tif", [&](QByteArray& b) { SetTag(b, dirs[0], 256, 100000); }), {}, 1, "100000 x 80 pixels"},
        {variant("signed.tif", [&](QByteArray& b) { SetTag(b, dirs[0], 339, 2); }), {}, 1, "16-bit signed integers"},
        {variant("pages.tif", [&](QByteArray& b) { Describe(b, "channels=2\nslices=1\nframes=2000000\n"); }), {}, 1,
         "more than the 1048576 planes"},
        {variant("slices.tif", [&](QByteArray& b) { Describe(b, "channels=2\nslices=3\nframes=4\n"); }), {}, 1,
         "3 z-slices"},
        {good, {"--green-channel", "3"}, 1, "--green-channel 3 names no channel: the movie has 2 channels"},
        {good, {"--blue-range", "7:7"}, 1, "--blue-range 7:7 gives no range"},
        {good, {"--blue-range", "x"}, 2, "--blue-range wants LO:HI"},
    };
    for (const Case& c : cases) {
        const Outcome r = Tarnix(QStringList{"evaluate", c.movie, "--result-only"} + c.options);
        EXPECT_EQ(r.status, c.status) << c.movie.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.says << "\n" << r.err.toStdString();
        if (c.status != 2) EXPECT_TRUE(r.err.contains(c.movie)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_" + QFileInfo(c.movie).baseName() + ".csv")));
    }
    // A list of pages that loops back to its start holds every page: read, with a note.
    const QString loop = variant("loop.tif", [&](QByteArray& b) { Put32(b, NextDirectoryEntry(b, dirs.back()), uint32_t(dirs[0])); });
    const Outcome r = Tarnix({"evaluate", loop, "--result-only"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // OME-XML announcing more time points than the file holds: the frames missing at the end.
    const QString ome = Tiff("lies.ome.tif", {.layout = "ome"});
    QByteArray o = ReadFile(ome);
    o.replace("SizeT=\"12\"", "SizeT=\"30\"");
    QFile f(ome);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(o) == o.size());
    f.close();
    const Outcome lies = Tarnix({"evaluate", ome, "--result-only"});
    EXPECT_EQ(lies.status, 5) << lies.err.toStdString();
    EXPECT_TRUE(lies.err.contains("announces 30 frames, but only 12")) << lies.err.toStdString();
    EXPECT_EQ(Tarnix({"evaluate", ome, "--result-only", "--accept-damaged"}).status, 0);
}

// --max-memory checks a TIFF movie opened with the channel options, from the frames its pages hold;
// a movie the check cannot open is refused with the reason.
TEST_F(TiffCommandTest, MaxMemoryChecksTheMovieAsTheOptionsTakeIt) {
    // One grey channel: it opens only with both channels given.
    const QString grey = Tiff("grey.tif", {.layout = "imagej", .channelsOrder = "b"});
    const QStringList both{"--blue-channel", "1", "--green-channel", "1"};
    // OME-XML announcing far more time points than its 12 frames (the block keeps its length).
    const QString ome = Tiff("claims.ome.tif", {.layout = "ome"});
    QByteArray o = ReadFile(ome);
    o.replace("SizeT=\"12\"", "SizeT=\"500000\"").replace("Name=\"moviegen\"", "Name=\"movi\"");
    QFile f(ome);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(o) == o.size());
    f.close();
    const QString jpeg = dir.filePath("p.jpg");
    struct Case {
        QStringList args;
        int status;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {QStringList{"evaluate", grey, "--result-only", "--max-memory", "1M"} + both, 1,
         "more than --max-memory allows (1 MB)"},
        {QStringList{"compare", grey, "--reference", "1-2", "--difference", "3-9", "--jpeg", jpeg, "--max-memory", "1M"} +
             both,
         1, "more than --max-memory allows (1 MB)"},
        {QStringList{"movie", grey, "--picture", "2", jpeg, "--max-memory", "1M"} + both, 1,
         "more than --max-memory allows (1 MB)"},
        {QStringList{"evaluate", grey, "--result-only", "--max-memory", "1G", "--in-memory"} + both, 0, ""},
        {{"evaluate", grey, "--result-only", "--max-memory", "1G"}, 1, "it has one grey channel only"},
        {QStringList{"evaluate", grey, "--result-only", "--max-memory", "1G"} + both + QStringList{"--green-channel", "2"},
         1, "--green-channel 2 names no channel"},
        {{"evaluate", ome, "--result-only", "--max-memory", "1G", "--in-memory", "--accept-damaged"}, 0,
         "announces 500000 frames, but only 12"},
    };
    for (const Case& c : cases) {
        const Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.says << "\n" << r.err.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(r.err.startsWith("tarnix: ")) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.args[1])) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(dir.filePath("Tarnix_grey.csv")));
            EXPECT_FALSE(QFile::exists(jpeg));
        }
        QFile::remove(dir.filePath("Tarnix_grey.csv"));
    }
}

// Channel and range options a movie does not use get a note: all of them for an AVI movie, the
// range of an 8-bit channel; the run goes on.
TEST_F(TiffCommandTest, UnusedChannelOptionsGetANote) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("f"));
    const QString avi = dir.filePath("f/a.avi");
    ASSERT_TRUE(smallmovie::Write(avi, scene));
    const QString rgb = Tiff("f/b.tif", {});                  // 8-bit colour pages
    const QString wide = Tiff("c.tif", {.bits = 16, .layout = "imagej"});
    const QString jpeg = dir.filePath("p.jpg");
    const QString forTiff = " (the channel and range options are for TIFF movies)";
    struct Case {
        QStringList args;
        QStringList notes;  // each on a line of its own on standard error
    };
    const Case cases[] = {
        {{"evaluate", avi, "--result-only", "--blue-channel", "2", "--green-range", "0:99"},
         {"tarnix: note: --blue-channel 2, --green-range 0:99 ignored: " + avi + " is an AVI movie" + forTiff}},
        {{"evaluate", rgb, "--result-only", "--green-range", "5:200"},
         {"tarnix: note: --green-range 5:200 ignored: channel 2 of " + rgb + " is 8-bit, taken as it is"}},
        {{"evaluate", rgb, "--result-only", "--blue-channel", "3"}, {}},
        {{"evaluate", wide, "--result-only", "--blue-range", "0:65535"}, {}},
        {{"compare", avi, "--reference", "1-2", "--difference", "3-9", "--jpeg", jpeg, "--green-channel", "1"},
         {"tarnix: note: --green-channel 1 ignored: " + avi + " is an AVI movie" + forTiff}},
        {{"movie", rgb, "--picture", "2", jpeg, "--blue-range", "1:2"},
         {"tarnix: note: --blue-range 1:2 ignored: channel 3 of " + rgb + " is 8-bit, taken as it is"}},
        // A folder run: a note for each movie that leaves them unused.
        {{"folder", dir.filePath("f"), "--blue-range", "0:255"},
         {"tarnix: note: --blue-range 0:255 ignored: " + avi + " is an AVI movie" + forTiff,
          "tarnix: note: --blue-range 0:255 ignored: channel 3 of " + rgb + " is 8-bit, taken as it is"}},
    };
    for (const Case& c : cases) {
        const Outcome r = Tarnix(c.args);
        EXPECT_EQ(r.status, 0) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        const QStringList lines = r.err.split('\n');
        for (const QString& note : c.notes) EXPECT_EQ(lines.count(note), 1) << note.toStdString() << "\n" << r.err.toStdString();
        if (c.notes.isEmpty()) EXPECT_FALSE(r.err.contains("note:")) << r.err.toStdString();
    }
}

// Hostile OME-XML is refused with its cause, and pages that the layout leaves out are noted on
// standard error while the movie is evaluated as before.
TEST_F(TiffCommandTest, OmeXmlFaultsAndUnusedPagesAreSaid) {
    const QByteArray ome = ReadFile(Tiff("ome.ome.tif", {.layout = "ome"}));
    // The description rewritten in place, kept at its length (its Channel elements give room).
    auto omeVariant = [&](const QString& name, const QByteArray& tiffData) {
        const QByteArray old = "<Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/>"
                               "<Channel ID=\"Channel:0:1\" SamplesPerPixel=\"1\"/><TiffData/>";
        QByteArray b = ome;
        const qsizetype at = b.indexOf(old);
        EXPECT_GE(at, 0);
        EXPECT_LE(tiffData.size(), old.size());
        b.replace(at, old.size(), tiffData.leftJustified(old.size(), ' '));
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(b) == b.size());
        return f.fileName();
    };
    struct Case {
        QString movie;
        const char* says;
    };
    const Case cases[] = {
        {omeVariant("ifd.ome.tif", "<TiffData IFD=\"9223372036854775807\" FirstT=\"1\"/>"),
         "its OME-XML gives IFD=\"9223372036854775807\", more than the 1048576 planes and pages a movie may have"},
        {omeVariant("first.ome.tif", "<TiffData FirstT=\"9223372036854775807\"/>"), "its OME-XML gives FirstT=\"9223372036854775807\""},
        {omeVariant("quotes.ome.tif", "<TiffData IFD=0/>"), "its OME-XML is not well-formed XML (line 1: "},
    };
    for (const Case& c : cases) {
        const Outcome r = Tarnix({"evaluate", c.movie, "--result-only"});
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Cannot open movie " + c.movie + ": " + c.says)) << c.says << "\n" << r.err.toStdString();
    }

    // 24 pages, 22 of them placed by the ImageJ description: evaluated (11 frames), with a note.
    QByteArray b = ReadFile(Tiff("extra.tif", {.bits = 16, .layout = "imagej"}));
    ASSERT_NO_FATAL_FAILURE(Describe(b, "images=22\nchannels=2\nslices=1\nframes=11\n"));
    const QString extra = dir.filePath("extra.tif");
    QFile f(extra);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(b) == b.size());
    f.close();
    Outcome r;
    EXPECT_FALSE(Evaluate(extra, {}, &r).isEmpty());
    EXPECT_TRUE(r.err.contains("Movie " + extra + ": its ImageJ description uses 22 of its 24 pages; 2 pages are not read."))
        << r.err.toStdString();
}

// A list of pages that loops back before its last page hides the pages after the loop: a damaged
// movie, as one whose list breaks off. Only the last page pointing back to the first holds every
// page (a habit of some writers). The pages are RGB frames without a description, so that no
// announced count tells the frames missing.
TEST_F(TiffCommandTest, PageListLoopingBackBeforeItsEndIsDamage) {
    const QString good = Tiff("rgb.tif", {.layout = "rgb"});
    const QByteArray bytes = ReadFile(good);
    const std::vector<qsizetype> dirs = Directories(bytes);
    ASSERT_EQ(dirs.size(), 12u);
    struct Case {
        const char* name;
        int from, to;  // page `from` points back to page `to` (1-based)
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"self.tif", 5, 5, 5, "loops back from page 5 to page 5"},
        {"back.tif", 10, 3, 5, "loops back from page 10 to page 3"},
        {"start.tif", 12, 1, 0, "IFD looping to directory 0"},
    };
    for (const Case& c : cases) {
        QByteArray b = bytes;
        Put32(b, NextDirectoryEntry(b, dirs[size_t(c.from - 1)]), uint32_t(dirs[size_t(c.to - 1)]));
        const QString movie = dir.filePath(c.name);
        QFile f(movie);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(b) == b.size());
        f.close();
        const Outcome r = Tarnix({"evaluate", movie, "--result-only"});
        EXPECT_EQ(r.status, c.status) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.says << "\n" << r.err.toStdString();
        EXPECT_EQ(r.err.contains("nothing is lost"), c.status == 0) << r.err.toStdString();
        if (c.status != 0) {
            EXPECT_TRUE(r.err.contains(movie + " is damaged")) << r.err.toStdString();
            const Outcome accepted = Tarnix({"evaluate", movie, "--result-only", "--accept-damaged"});
            EXPECT_EQ(accepted.status, 0) << accepted.err.toStdString();
        }
    }
}

// The reader is chosen by the file's first bytes, whatever its name: an AVI file named .tif is
// read as the AVI it is (no input file beside its result file), a TIFF file named .avi as a TIFF
// movie (its input file written, and checked beforehand like the other outputs).
TEST_F(TiffCommandTest, MoviesAreReadByTheirBytesNotTheirNames) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("avi"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("tif"));
    ASSERT_TRUE(smallmovie::Write(dir.filePath("avi/m.tif"), scene));
    const QByteArray fromAvi = Evaluate(dir.filePath("avi/m.tif"));
    EXPECT_FALSE(fromAvi.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("avi/Tarnix_m_input.txt")));
    ASSERT_TRUE(WriteSyntheticTiff(dir.filePath("tif/m.avi"), scene, {.layout = "rgb"}, nullptr, nullptr));
    Outcome r;
    EXPECT_EQ(WithoutFileLine(Evaluate(dir.filePath("tif/m.avi"), {}, &r)), WithoutFileLine(fromAvi));
    EXPECT_TRUE(r.err.contains("m.avi: blue = channel 3")) << r.err.toStdString();
    EXPECT_TRUE(ReadFile(dir.filePath("tif/Tarnix_m_input.txt")).startsWith("File: "));
    // Its input file is an output like the others: a folder in its place stops the run before it reads.
    ASSERT_TRUE(QFile::remove(dir.filePath("tif/Tarnix_m_input.txt")));
    ASSERT_TRUE(QFile::remove(dir.filePath("tif/Tarnix_m.csv")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("tif/Tarnix_m_input.txt"));
    const Outcome blocked = Tarnix({"evaluate", dir.filePath("tif/m.avi"), "--result-only"});
    EXPECT_EQ(blocked.status, 1) << blocked.err.toStdString();
    EXPECT_TRUE(blocked.err.contains("the input file")) << blocked.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("tif/Tarnix_m.csv")));
}

}  // namespace
