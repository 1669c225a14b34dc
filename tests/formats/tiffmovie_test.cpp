// TIFF movies: the layout read from ImageJ and OME-XML descriptions, the channel defaults, the exact
// 16-bit mapping, and loading every TIFF form of a scene to the same planes as its AVI.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>
#include <gtest/gtest.h>

#include "platform/movieloader.h"
#include "platform/moviereader.h"
#include "formats/tifflayout.h"
#include "formats/tiffmovie.h"
#include "tests/formats/tiffbytes.h"
#include "tests/smallmovie.h"
#include "tools/moviegen/moviegen.h"

namespace {

std::vector<int64_t> Pages(const TiffLayout& l) { return l.page; }

TEST(TiffLayoutTest, ImageJDescriptions) {
    TiffLayout l;
    QString why;
    ASSERT_TRUE(ParseImageJDescription("ImageJ=1.54f\nimages=6\nchannels=2\nslices=1\nframes=3\nhyperstack=true\n", 6, 1,
                                       &l, &why))
        << why.toStdString();
    EXPECT_EQ(l.channels, 2);
    EXPECT_EQ(l.frames, 3);
    EXPECT_FALSE(l.guessed);
    EXPECT_EQ(l.PageOf(1, 2), 5);  // channel fastest
    EXPECT_EQ(l.PageOf(0, 1), 2);
    // A plain stack: its images are the frames, and the layout is a guess.
    ASSERT_TRUE(ParseImageJDescription("ImageJ=1.54f\nimages=4\n", 4, 3, &l, &why));
    EXPECT_TRUE(l.guessed);
    EXPECT_TRUE(l.channelsInSamples);
    EXPECT_EQ(l.frames, 4);
    EXPECT_EQ(l.channels, 3);
    // Fewer pages than the description announces: the missing ones are -1.
    ASSERT_TRUE(ParseImageJDescription("ImageJ=1\nimages=6\nchannels=2\nframes=3\n", 4, 1, &l, &why));
    EXPECT_EQ(Pages(l), (std::vector<int64_t>{0, 1, 2, 3, -1, -1}));

    struct Bad {
        const char* text;
        const char* says;
    };
    for (const Bad& b : {Bad{"ImageJ=1\nimages=10\nchannels=2\nslices=5\nframes=1\n", "5 z-slices"},
                         Bad{"ImageJ=1\nimages=7\nchannels=2\nframes=3\n", "7 images"},
                         Bad{"ImageJ=1\nchannels=0\nframes=3\n", "positive"},
                         Bad{"ImageJ=1\nchannels=x\nframes=3\n", "positive"},
                         Bad{"ImageJ=1\nchannels=100000\nframes=100000\n", "more than"},
                         // Numbers past any movie are refused before any arithmetic on them.
                         Bad{"ImageJ=1\nimages=2\nchannels=9223372036854775807\n", "channels=9223372036854775807, more than the 1048576"},
                         Bad{"ImageJ=1\nimages=9223372036854775807\nchannels=2\n", "images=9223372036854775807, more than"},
                         Bad{"ImageJ=1\nchannels=2\nslices=4611686018427387904\nframes=3\n", "slices=4611686018427387904"},
                         Bad{"ImageJ=1\nimages=6\nframes=9223372036854775807\n", "frames=9223372036854775807"},
                         Bad{"ImageJ=1\nchannels=99999999999999999999\n", "positive"}}) {
        EXPECT_FALSE(ParseImageJDescription(b.text, 6, 1, &l, &why)) << b.text;
        EXPECT_TRUE(why.contains(b.says)) << why.toStdString();
    }
}

QByteArray Ome(const QString& order, int c, int t, const QString& tiffData = "<TiffData/>") {
    return QStringLiteral("<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                          "<Image ID=\"Image:0\"><Pixels DimensionOrder=\"%1\" SizeC=\"%2\" SizeZ=\"1\" SizeT=\"%3\" "
                          "Type=\"uint16\">%4</Pixels></Image></OME>")
        .arg(order)
        .arg(c)
        .arg(t)
        .arg(tiffData)
        .toUtf8();
}

TEST(TiffLayoutTest, OmeDimensionOrdersAndTiffData) {
    TiffLayout l;
    QString why;
    struct Case {
        const char* order;
        std::vector<int64_t> pages;  // page of (c, t), index c + 2 t
    };
    for (const Case& c : {Case{"XYCZT", {0, 1, 2, 3, 4, 5}}, Case{"XYCTZ", {0, 1, 2, 3, 4, 5}},
                          Case{"XYZCT", {0, 1, 2, 3, 4, 5}}, Case{"XYTCZ", {0, 3, 1, 4, 2, 5}},
                          Case{"XYTZC", {0, 3, 1, 4, 2, 5}}, Case{"XYZTC", {0, 3, 1, 4, 2, 5}}}) {
        ASSERT_TRUE(ParseOmeXml(Ome(c.order, 2, 3), 6, 1, &l, &why)) << c.order << why.toStdString();
        EXPECT_TRUE(IsOmeXml(Ome(c.order, 2, 3)));
        EXPECT_EQ(Pages(l), c.pages) << c.order;
        EXPECT_EQ(l.channels, 2);
        EXPECT_EQ(l.frames, 3);
    }
    // TiffData: each plane named by its IFD, in another order than the pages.
    const QString planes = "<TiffData IFD=\"5\" FirstC=\"0\" FirstT=\"0\" PlaneCount=\"1\"/>"
                           "<TiffData IFD=\"4\" FirstC=\"1\" FirstT=\"0\"/>"
                           "<TiffData IFD=\"0\" FirstT=\"1\" PlaneCount=\"2\"/>"
                           "<TiffData IFD=\"9\" FirstC=\"1\" FirstT=\"2\"/>";
    ASSERT_TRUE(ParseOmeXml(Ome("XYCZT", 2, 3, planes), 6, 1, &l, &why)) << why.toStdString();
    EXPECT_EQ(Pages(l), (std::vector<int64_t>{5, 4, 0, 1, -1, -1}));  // page 9 lies past the file's 6
    // A file of fewer pages than the planes.
    ASSERT_TRUE(ParseOmeXml(Ome("XYCZT", 2, 3), 4, 1, &l, &why));
    EXPECT_EQ(Pages(l), (std::vector<int64_t>{0, 1, 2, 3, -1, -1}));
    // Colour pages: SizeC counts their samples.
    ASSERT_TRUE(ParseOmeXml(Ome("XYCZT", 3, 2), 2, 3, &l, &why)) << why.toStdString();
    EXPECT_TRUE(l.channelsInSamples);
    EXPECT_EQ(Pages(l), (std::vector<int64_t>{0, 1}));

    for (const auto& [xml, says] :
         {std::pair{Ome("XYQZT", 2, 3), "dimension order"}, std::pair{Ome("XYCZT", 2, 3).replace("SizeZ=\"1\"", "SizeZ=\"4\""), "4 z-slices"},
          std::pair{Ome("XYCZT", 2, 3, "<TiffData FirstC=\"2\"/>"), "outside"},
          std::pair{Ome("XYCZT", 2, 3, "<TiffData IFD=\"-1\"/>"), "whole number"},
          std::pair{Ome("XYCZT", 2, 3, "<TiffData><UUID FileName=\"b.ome.tif\">u</UUID></TiffData>"), "several files"},
          std::pair{QByteArray("<OME xmlns=\"http://www.openmicroscopy.org/\"><Image>"), "no Pixels"}}) {
        EXPECT_FALSE(ParseOmeXml(xml, 6, 1, &l, &why)) << xml.constData();
        EXPECT_TRUE(why.contains(says)) << why.toStdString();
    }
}

// Hostile OME-XML: numbers past any movie, and text that is no XML the reader takes, each refused
// with its cause (never an overflow, never "no Pixels element" for a Pixels element it could not reach).
TEST(TiffLayoutTest, OmeNumbersAreBoundedAndBadXmlSaysWhy) {
    const QByteArray good = Ome("XYCZT", 2, 3);
    struct Case {
        QByteArray xml;
        const char* says;
    };
    const Case cases[] = {
        {Ome("XYCZT", 2, 3, "<TiffData IFD=\"9223372036854775807\" PlaneCount=\"2\"/>"),
         "IFD=\"9223372036854775807\", more than the 1048576 planes and pages"},
        {Ome("XYCZT", 2, 3, "<TiffData FirstT=\"9223372036854775807\"/>"), "FirstT=\"9223372036854775807\""},
        {Ome("XYCZT", 2, 3, "<TiffData PlaneCount=\"9223372036854775807\"/>"), "PlaneCount=\"9223372036854775807\""},
        {QByteArray(good).replace("SizeT=\"3\"", "SizeT=\"4611686018427387904\""), "SizeT=\"4611686018427387904\""},
        {QByteArray(good).replace("SizeC=\"2\"", "SizeC=\"1048577\""), "SizeC=\"1048577\""},
        {QByteArray(good).replace("SizeC=\"2\"", "SizeC=\"99999999999999999999\""), "not a whole number"},
        {QByteArray(good).replace("ID=\"Image:0\"", "\nID=Image:0"), "not well-formed XML (line 2: Expected"},
        {QByteArray(good).replace("<OME ", "<!DOCTYPE OME [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><OME ")
             .replace("ID=\"Image:0\"", "ID=\"&x;\""),
         "not well-formed XML (line 1: Reference to external entity 'x'"},
        {QByteArray(good).replace("version=\"1.0\"", "version=\"1.0\" encoding=\"UTF-16\""),
         "declares the encoding 'UTF-16', which Tarnix does not read"},
        {QByteArray(good).left(good.indexOf("<TiffData")), "not well-formed XML (line 1: Premature end of document"},
    };
    TiffLayout l;
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(ParseOmeXml(c.xml, 6, 1, &l, &why)) << c.xml.constData();
        EXPECT_TRUE(why.contains(c.says)) << c.says << "\n" << why.toStdString();
    }
    // The largest numbers a movie may have still pass the bound (and place no plane past the file).
    QString why;
    ASSERT_TRUE(ParseOmeXml(Ome("XYCZT", 2, 3, "<TiffData IFD=\"1048576\" PlaneCount=\"1048576\"/>"), 6, 1, &l, &why))
        << why.toStdString();
    EXPECT_EQ(Pages(l), (std::vector<int64_t>(6, -1)));
    // An external entity in the text is not resolved, and no harm: the layout is read.
    ASSERT_TRUE(ParseOmeXml(QByteArray(good).replace("<OME ", "<!DOCTYPE OME [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><OME ")
                                .replace("<Pixels", "&x;<Pixels"),
                            6, 1, &l, &why))
        << why.toStdString();
    EXPECT_EQ(l.frames, 3);
}

TEST(TiffLayoutTest, ChannelDefaultsAndOptions) {
    struct Case {
        TiffLayout layout;
        MovieInputOptions options;
        int blue, green;  // 0: refused
        const char* says;
    };
    const TiffLayout rgb = PlainTiffLayout(4, 3), grey = PlainTiffLayout(4, 1);
    TiffLayout three;
    QString why;
    ASSERT_TRUE(ParseImageJDescription("ImageJ=1\nimages=6\nchannels=3\nframes=2\n", 6, 1, &three, &why));
    const Case cases[] = {
        {rgb, {}, 3, 2, ""},
        {three, {}, 1, 2, ""},
        {three, {.blueChannel = 3, .greenChannel = 3}, 3, 3, ""},
        {three, {.greenChannel = 4}, 0, 0, "--green-channel 4 names no channel: the movie has 3 channels"},
        {grey, {}, 0, 0, "--blue-channel 1 and --green-channel 1"},
        {grey, {.blueChannel = 1}, 0, 0, "one grey channel"},
        {grey, {.blueChannel = 1, .greenChannel = 1}, 1, 1, ""},
        {rgb, {.blueChannel = 0}, 0, 0, "--blue-channel 0 names no channel"},
    };
    for (const Case& c : cases) {
        int b = 0, g = 0;
        const bool ok = ChooseTiffChannels(c.layout, c.options, &b, &g, &why);
        EXPECT_EQ(ok, c.blue != 0) << why.toStdString();
        if (ok) {
            EXPECT_EQ(b, c.blue);
            EXPECT_EQ(g, c.green);
        } else {
            EXPECT_TRUE(why.contains(c.says)) << why.toStdString();
        }
    }
}

TEST(TiffLayoutTest, MappingIsExact) {
    EXPECT_EQ(MapSampleToByte(2050, 100, 4000), 128);
    EXPECT_EQ(MapSampleToByte(50, 100, 4000), 0);
    EXPECT_EQ(MapSampleToByte(65535, 100, 4000), 255);
    EXPECT_EQ(MapSampleToByte(7, 7, 7), 0);  // HI = LO maps everything to 0
    // Against the formula in exact rational arithmetic: v8 = floor((2 (c - lo) 255 + (hi - lo)) / (2 (hi - lo))).
    for (const auto& [lo, hi] : {std::pair<int64_t, int64_t>{0, 65535}, {100, 4000}, {0, 1}, {3, 4098}, {1000, 1002}})
        for (int64_t v = lo; v <= hi; v += std::max<int64_t>(1, (hi - lo) / 997)) {
            const int64_t c = v;
            // trunc(x + 0.5) with x = (c - lo) * 255 / (hi - lo): the largest k with k <= x + 1/2.
            int64_t k = 0;
            while (2 * (k + 1) * (hi - lo) <= 2 * (c - lo) * 255 + (hi - lo)) ++k;
            ASSERT_EQ(MapSampleToByte(v, lo, hi), k) << v << " in " << lo << ".." << hi;
        }
    // v8 * 257 over 0..65535 gives v8 back.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(MapSampleToByte(v * 257, 0, 65535), v);
    EXPECT_EQ(MapRealSampleToByte(0.5L, 0, 1), 128);
    EXPECT_EQ(MapRealSampleToByte(NAN, 0, 1), 0);
    EXPECT_EQ(MapRealSampleToByte(-3, 0, 1), 0);
    // Any input: a non-finite sample or bound maps to 0, huge bounds to the formula's byte.
    constexpr long double inf = INFINITY, big = std::numeric_limits<long double>::max();
    struct Real {
        long double v, lo, hi;
        int byte;
    };
    for (const Real& r : {Real{inf, 0, 1, 0}, Real{-inf, 0, 1, 0}, Real{NAN, 0, 1, 0}, Real{inf, 9, inf, 0},
                          Real{20, 9, inf, 0}, Real{5, -inf, 9, 0}, Real{5, 0, NAN, 0}, Real{5, NAN, 9, 0},
                          Real{3e38L, -3e38L, 3e38L, 255}, Real{0, -3e38L, 3e38L, 128}, Real{1e308L, 0, 1, 255},
                          Real{0, -big, big, 128}, Real{big, -big, big, 255}, Real{-big, -big, big, 0},
                          Real{big / 2, 0, big, 128}, Real{big, big / 2, big, 255}})
        EXPECT_EQ(MapRealSampleToByte(r.v, r.lo, r.hi), r.byte) << double(r.v) << " in " << double(r.lo) << ".." << double(r.hi);
    const std::vector<uint8_t> table = SixteenBitTable({100, 4000});
    EXPECT_EQ(table[2050], 128);
    EXPECT_EQ(table[4000], 255);

    // The vectorised mapping gives MapSampleToByte's byte for every 16-bit value, at the extremes
    // of the range and for ranges drawn at random, by its estimate where that is exact (0..65535)
    // or set right where it is not (0..14: 7 maps to 127.5 + 0.5 exactly); other ranges take the table.
    std::vector<uint16_t> all(65536);
    for (int v = 0; v < 65536; ++v) all[size_t(v)] = uint16_t(v);
    std::vector<std::pair<int, int>> ranges = {{0, 65535}, {0, 1}, {65534, 65535}, {100, 4000}, {0, 4095},
                                               {7, 8},     {1, 65535}, {0, 65534}, {32767, 32768}, {255, 510}};
    std::mt19937 random(25);
    for (int i = 0; i < 300; ++i) {
        const int a = int(random() % 65536), b = int(random() % 65536);
        if (a != b) ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
    ranges.emplace_back(0, 14);
    std::vector<uint8_t> out(65536 + 3);
    int hows[3] = {};
    for (const auto& [lo, hi] : ranges) {
        const SixteenBitMapping mapping({double(lo), double(hi)});
        ASSERT_NE(mapping.How(), SixteenBitMapping::Method::Table);
        ++hows[int(mapping.How())];
        mapping.Map(all.data() + 3, 65533, out.data() + 3);  // unaligned, an odd count
        mapping.Map(all.data(), 3, out.data());
        for (int v = 0; v < 65536; ++v) ASSERT_EQ(out[size_t(v)], MapSampleToByte(v, lo, hi)) << v << " in " << lo << ".." << hi;
    }
    EXPECT_GT(hows[int(SixteenBitMapping::Method::Estimate)], 0);
    EXPECT_GT(hows[int(SixteenBitMapping::Method::Corrected)], 0);
    EXPECT_EQ(SixteenBitMapping({0, 65535}).How(), SixteenBitMapping::Method::Estimate);
    EXPECT_EQ(SixteenBitMapping({0, 14}).How(), SixteenBitMapping::Method::Corrected);
    for (const SampleRange& other : {SampleRange{5, 5}, SampleRange{9, 5}, SampleRange{-1, 100}, SampleRange{0, 65536},
                                     SampleRange{0.5, 100}}) {
        const SixteenBitMapping mapping(other);
        EXPECT_EQ(mapping.How(), SixteenBitMapping::Method::Table) << other.lo << ".." << other.hi;
        mapping.Map(all.data(), 65536, out.data());
        EXPECT_EQ(0, std::memcmp(out.data(), SixteenBitTable(other).data(), 65536)) << other.lo << ".." << other.hi;
    }

    SampleRange r;
    QString why;
    EXPECT_TRUE(ParseSampleRange("-5:1e3", &r, &why));
    EXPECT_EQ(r, (SampleRange{-5, 1000}));
    for (const char* bad : {"5:5", "6:5", "5", "a:b", "1:", ":4", "nan:4"}) EXPECT_FALSE(ParseSampleRange(bad, &r, &why)) << bad;
}

class TiffLoadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    LoadedMovie Load(const QString& path, const MovieInputOptions& options = {}) {
        LoadedMovie movie;
        QString error;
        EXPECT_TRUE(LoadMovieFrames(path, movie, {}, &error, true, options)) << error.toStdString();
        return movie;
    }
    static void ExpectSamePlanes(const LoadedMovie& a, const LoadedMovie& b, const std::string& what) {
        ASSERT_EQ(a.green.size(), b.green.size()) << what;
        ASSERT_EQ(a.width, b.width);
        for (size_t k = 0; k < a.green.size(); ++k) {
            const size_t n = size_t(a.width) * a.height;
            ASSERT_EQ(0, memcmp(a.green[k].Plane(), b.green[k].Plane(), n)) << what << " green frame " << k + 1;
            ASSERT_EQ(0, memcmp(a.blue[k].Plane(), b.blue[k].Plane(), n)) << what << " blue frame " << k + 1;
        }
    }
};

TEST_F(TiffLoadTest, EveryTiffFormOfTheSceneLoadsAsItsAvi) {
    const SyntheticSpec scene = smallmovie::PlainLayout(96, 80, 6, 5);
    const QString avi = dir.filePath("m.avi");
    ASSERT_TRUE(smallmovie::Write(avi, scene));
    const LoadedMovie reference = Load(avi);
    EXPECT_TRUE(reference.inputMapping.isEmpty());
    const SampleRange full{0, 65535};
    struct Case {
        TiffMovieForm form;
        MovieInputOptions options;
    };
    const Case cases[] = {
        {{.layout = "rgb"}, {}},
        {{.bits = 16, .layout = "rgb"}, {.blueRange = full, .greenRange = full}},
        {{.bits = 16, .layout = "imagej"}, {.blueRange = full, .greenRange = full}},
        {{.layout = "imagej", .channelsOrder = "rgb", .compression = "lzw"}, {.blueChannel = 3, .greenChannel = 2}},
        {{.layout = "ome", .channelsOrder = "gb", .dimensionOrder = "XYTCZ", .bigTiff = true, .compression = "deflate"},
         {.blueChannel = 2, .greenChannel = 1}},
        {{.bits = 16, .layout = "ome", .dimensionOrder = "XYZCT", .compression = "packbits"},
         {.blueRange = full, .greenRange = full}},
        {{.layout = "ome", .dimensionOrder = "XYCTZ", .bigTiff = true}, {}},
    };
    for (const Case& c : cases) {
        const std::string what = (c.form.layout + " " + c.form.channelsOrder + " " + c.form.dimensionOrder + " " +
                                  c.form.compression + QString::number(c.form.bits)).toStdString();
        const QString path = dir.filePath("m.ome.tif");
        QString error;
        ASSERT_TRUE(WriteSyntheticTiff(path, scene, c.form, nullptr, &error)) << error.toStdString();
        const LoadedMovie movie = Load(path, c.options);
        ExpectSamePlanes(reference, movie, what);
        EXPECT_TRUE(movie.warning.isEmpty()) << what << movie.warning.toStdString();
        EXPECT_FALSE(movie.inputMapping.isEmpty());
        EXPECT_TRUE(movie.inputReport.contains("File: " + path)) << movie.inputReport.toStdString();
    }
}

// Two 16-bit channels of 3 x 2 pixels over 2 frames: every sample known.
TEST_F(TiffLoadTest, DefaultRangeIsEachChannelsMinimumToMaximum) {
    const QString path = dir.filePath("tiny.tif");
    const std::vector<uint16_t> pages[4] = {
        {500, 600, 700, 800, 900, 1000},          // t 1, channel 1 (blue)
        {20, 30000, 40, 50, 60, 70},              // t 1, channel 2 (green)
        {300, 2000, 2500, 3000, 3500, 4000},      // t 2, channel 1
        {65535, 10, 10, 10, 10, 10}};             // t 2, channel 2
    TiffPageWriter w;
    QString error;
    ASSERT_TRUE(w.Open(path, false, "none", &error));
    for (const auto& p : pages)
        ASSERT_TRUE(w.AddPage(p.data(), 3, 2, 16, 1, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n", &error));
    ASSERT_TRUE(w.Close(&error)) << error.toStdString();
    int passed = 0;
    MovieInputOptions options;
    options.rangePassProgress = [&](int done, int total) {
        EXPECT_EQ(total, 2);
        passed = done;
    };
    const LoadedMovie movie = Load(path, options);
    EXPECT_EQ(passed, 2);
    ASSERT_EQ(movie.green.size(), 2u);
    for (int t = 0; t < 2; ++t)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const int top = y * 3 + x, stored = (1 - y) * 3 + x;  // planes keep rows bottom first
                EXPECT_EQ(movie.blue[t].Plane()[stored], MapSampleToByte(pages[2 * t][top], 300, 4000));
                EXPECT_EQ(movie.green[t].Plane()[stored], MapSampleToByte(pages[2 * t + 1][top], 10, 65535));
            }
    EXPECT_EQ(movie.inputMapping.toStdString(),
              "blue = channel 1 (16-bit, 300..4000 -> 0..255), green = channel 2 (16-bit, 10..65535 -> 0..255)");
    // A range given by hand holds, whatever the values.
    const LoadedMovie fixed = Load(path, {.greenRange = SampleRange{0, 100}});
    EXPECT_EQ(fixed.green[0].Plane()[3], MapSampleToByte(20, 0, 100));
    EXPECT_EQ(fixed.green[0].Plane()[4], 255);
    EXPECT_EQ(fixed.blue[0].Plane()[3], MapSampleToByte(500, 300, 4000));
}

// Pages written with libtiff directly: float samples, tiles, planar colour, a page of another size.
struct RawPage {
    int w = 4, h = 3, bits = 8, spp = 1;
    uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    int tile = 0;  // tile side (16, 32, ...), 0 for strips
    std::vector<uint8_t> bytes;  // as the page stores them
};

// mode "wb": big-endian; compression of the pages written in strips.
void WriteRaw(const QString& path, const std::vector<RawPage>& pages, const char* description, const char* mode = "w",
              uint16_t compression = COMPRESSION_NONE) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), mode);
    ASSERT_NE(tif, nullptr);
    for (const RawPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.spp));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
        if (description && &p == &pages[0]) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
        const size_t bytes = size_t(p.bits / 8);
        if (p.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(p.tile));
            TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(p.tile));
            std::vector<uint8_t> tile(size_t(p.tile) * p.tile * bytes * p.spp);
            for (int y = 0; y < p.h; y += p.tile)
                for (int x = 0; x < p.w; x += p.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int r = 0; r < p.tile && y + r < p.h; ++r)
                        for (int c = 0; c < p.tile && x + c < p.w; ++c)
                            std::memcpy(&tile[(size_t(r) * p.tile + c) * bytes * p.spp],
                                        &p.bytes[(size_t(y + r) * p.w + x + c) * bytes * p.spp], bytes * p.spp);
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), uint32_t(x), uint32_t(y), 0, 0), 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
            TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
            const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
            const size_t row = size_t(p.w) * bytes * (planes == 1 ? p.spp : 1);
            for (int pl = 0; pl < planes; ++pl)
                for (int y = 0; y < p.h; ++y) {
                    std::vector<uint8_t> line(p.bytes.begin() + ptrdiff_t((size_t(pl) * p.h + y) * row),
                                              p.bytes.begin() + ptrdiff_t((size_t(pl) * p.h + y + 1) * row));
                    ASSERT_GE(TIFFWriteScanline(tif, line.data(), uint32_t(y), uint16_t(pl)), 0);
                }
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST_F(TiffLoadTest, FloatTiledPlanarAndOddPages) {
    // Float: two channels of 4 x 3, the default ranges their smallest to largest value.
    const QString floats = dir.filePath("float.tif");
    std::vector<RawPage> pages;
    std::vector<float> values[4];
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 12; ++k) values[i].push_back(float(i % 2 ? -0.5 + 0.25 * k : 10 + 3 * k * (i + 1)));
        pages.push_back({.bits = 32, .format = SAMPLEFORMAT_IEEEFP, .bytes = Bytes(values[i])});
    }
    ASSERT_NO_FATAL_FAILURE(WriteRaw(floats, pages, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n"));
    LoadedMovie m = Load(floats);
    ASSERT_EQ(m.green.size(), 2u);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 12; ++k) {
            const int stored = (2 - k / 4) * 4 + k % 4;
            EXPECT_EQ(m.blue[t].Plane()[stored], MapRealSampleToByte(values[2 * t][k], 10, 10 + 3 * 11 * 3));
            EXPECT_EQ(m.green[t].Plane()[stored], MapRealSampleToByte(values[2 * t + 1][k], -0.5, 2.25));
        }
    EXPECT_TRUE(m.inputMapping.contains("32-bit float, 10..109")) << m.inputMapping.toStdString();

    // Tiled 16-bit grey (40 x 20 in 16 x 16 tiles) and planar RGB: the same planes as strips.
    std::vector<uint16_t> grey(40 * 20);
    for (size_t k = 0; k < grey.size(); ++k) grey[k] = uint16_t(k * 37);
    std::vector<uint8_t> rgbPlanar(3 * 40 * 20), rgbContig(3 * 40 * 20);
    for (size_t k = 0; k < 800; ++k)
        for (size_t s = 0; s < 3; ++s) rgbPlanar[s * 800 + k] = rgbContig[3 * k + s] = uint8_t(k * (s + 3));
    const QString tiled = dir.filePath("tiled.tif"), strips = dir.filePath("strips.tif");
    const RawPage g{.w = 40, .h = 20, .bits = 16, .bytes = Bytes(grey)};
    RawPage gt = g;
    gt.tile = 16;
    ASSERT_NO_FATAL_FAILURE(WriteRaw(tiled, {gt, gt}, nullptr));
    ASSERT_NO_FATAL_FAILURE(WriteRaw(strips, {g, g}, nullptr));
    const MovieInputOptions one{.blueChannel = 1, .greenChannel = 1};
    ExpectSamePlanes(Load(strips, one), Load(tiled, one), "tiled");
    const QString planar = dir.filePath("planar.tif"), contig = dir.filePath("contig.tif");
    ASSERT_NO_FATAL_FAILURE(WriteRaw(planar, {{.w = 40, .h = 20, .spp = 3, .planar = PLANARCONFIG_SEPARATE, .bytes = rgbPlanar},
                                              {.w = 40, .h = 20, .spp = 3, .planar = PLANARCONFIG_SEPARATE, .bytes = rgbPlanar}},
                                     nullptr));
    ASSERT_NO_FATAL_FAILURE(WriteRaw(contig, {{.w = 40, .h = 20, .spp = 3, .bytes = rgbContig}, {.w = 40, .h = 20, .spp = 3, .bytes = rgbContig}}, nullptr));
    ExpectSamePlanes(Load(contig), Load(planar), "planar");

    // A page of another size is a lost frame: the one before stands in, and the movie is damaged.
    const QString odd = dir.filePath("odd.tif");
    RawPage small = g;
    small.w = 20;
    small.bytes.resize(20 * 20 * 2);
    ASSERT_NO_FATAL_FAILURE(WriteRaw(odd, {g, small, g}, nullptr));
    m = Load(odd, one);
    ASSERT_EQ(m.green.size(), 3u);
    EXPECT_TRUE(m.damaged);
    EXPECT_TRUE(m.warning.contains("Frame 2 of movie " + odd)) << m.warning.toStdString();
    EXPECT_TRUE(m.warning.contains("page 2 is 20 x 20 pixels of 1 16-bit unsigned sample, not 40 x 20")) << m.warning.toStdString();
    EXPECT_EQ(0, memcmp(m.green[1].Plane(), m.green[0].Plane(), 800));
}

// Uncompressed pages are read straight from the file, on two cores when there are two: the samples,
// byte order, layouts and damage rules are libtiff's all the same, however the work is shared.
TEST_F(TiffLoadTest, DirectReadingMatchesLibtiffOnOneCoreOrTwo) {
    const int w = 40, h = 20, n = w * h;
    std::vector<uint16_t> grey[6];
    std::vector<float> reals[6];
    std::vector<uint16_t> contig[3], planar[3];
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < n; ++k) {
            grey[p].push_back(uint16_t((k * 2654435761u + p * 977u) >> (p % 2 ? 20 : 18)) + uint16_t(300 * p));
            reals[p].push_back(float(k % 37) * (p % 2 ? -0.125f : 3.5f) + float(p));
        }
    for (int t = 0; t < 3; ++t) {
        contig[t].resize(3 * n);
        planar[t].resize(3 * n);
        for (int k = 0; k < n; ++k)
            for (int s = 0; s < 3; ++s)
                planar[t][size_t(s) * n + k] = contig[t][3 * size_t(k) + s] = uint16_t(k * (s + 7) + 1000 * t + 5 * s);
    }
    struct Form {
        std::string what;
        std::vector<RawPage> pages;
        const char* description;
    };
    std::vector<Form> forms(4);
    forms[0].what = "16-bit grey, two channels";
    forms[1].what = "float grey, two channels";
    forms[0].description = forms[1].description = "ImageJ=1.54f\nimages=6\nchannels=2\nframes=3\n";
    for (int p = 0; p < 6; ++p) {
        forms[0].pages.push_back({.w = w, .h = h, .bits = 16, .bytes = Bytes(grey[p])});
        forms[1].pages.push_back({.w = w, .h = h, .bits = 32, .format = SAMPLEFORMAT_IEEEFP, .bytes = Bytes(reals[p])});
    }
    forms[2].what = "16-bit RGB interleaved";
    forms[3].what = "16-bit RGB planar";
    for (int t = 0; t < 3; ++t) {
        forms[2].pages.push_back({.w = w, .h = h, .bits = 16, .spp = 3, .bytes = Bytes(contig[t])});
        forms[3].pages.push_back(
            {.w = w, .h = h, .bits = 16, .spp = 3, .planar = PLANARCONFIG_SEPARATE, .bytes = Bytes(planar[t])});
    }
    // A page of another size in the middle: a lost frame whichever way the pages are read.
    Form odd = forms[0];
    odd.what = "a page of another size";
    odd.pages[2].w = 20;
    odd.pages[2].bytes.resize(20 * h * 2);
    forms.push_back(odd);

    const char* threads = std::getenv("TARNIX_THREADS");
    const std::string saved = threads ? threads : "";
    for (const Form& f : forms) {
        const QString little = dir.filePath("le.tif"), big = dir.filePath("be.tif"), lzw = dir.filePath("lzw.tif");
        ASSERT_NO_FATAL_FAILURE(WriteRaw(little, f.pages, f.description, "wl"));
        ASSERT_NO_FATAL_FAILURE(WriteRaw(big, f.pages, f.description, "wb"));
        ASSERT_NO_FATAL_FAILURE(WriteRaw(lzw, f.pages, f.description, "w", COMPRESSION_LZW));
        setenv("TARNIX_THREADS", "1", 1);
        const LoadedMovie reference = Load(lzw);  // through libtiff, on one core
        for (const char* cores : {"1", "2"}) {
            setenv("TARNIX_THREADS", cores, 1);
            for (const QString& path : {little, big, lzw}) {
                const std::string what = f.what + ", " + QFileInfo(path).fileName().toStdString() + ", " + cores + " cores";
                const LoadedMovie m = Load(path);
                ExpectSamePlanes(reference, m, what);
                EXPECT_EQ(m.inputMapping, reference.inputMapping) << what;
                EXPECT_EQ(m.damaged, reference.damaged) << what;
                EXPECT_EQ(QString(m.warning).replace(path, "M"), QString(reference.warning).replace(lzw, "M")) << what;
            }
        }
    }
    if (threads) setenv("TARNIX_THREADS", saved.c_str(), 1);
    else unsetenv("TARNIX_THREADS");
}

// NaN and infinite float samples (a ratio image F/F0 holds Inf wherever F0 is 0) are no data: they
// stay out of the default range and map to 0, through libtiff and read directly alike; a channel
// without any finite sample is refused naming the file and the channel.
TEST_F(TiffLoadTest, NonFiniteFloatSamplesAreNoData) {
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(std::vector<float>* pages)> change;  // pages 0..3: blue t1, green t1, blue t2, green t2
        MovieInputOptions options;
        const char* refused;  // "" when read
    };
    const Case cases[] = {
        {"one +Inf green sample", [&](std::vector<float>* p) { p[1][5] = inf; }, {}, ""},
        {"one -Inf and one NaN", [&](std::vector<float>* p) { p[3][0] = -inf, p[1][11] = nan; }, {}, ""},
        {"Inf under a range given by hand", [&](std::vector<float>* p) { p[1][5] = inf, p[3][2] = -inf; },
         {.greenRange = SampleRange{0, 1}}, ""},
        {"an all-NaN blue channel", [&](std::vector<float>* p) { p[0].assign(12, nan), p[2].assign(12, nan); }, {},
         "its channel 1 (blue, nuclei) holds no finite value: every sample of it is NaN or infinite"},
        {"a green channel of infinities",
         [&](std::vector<float>* p) { p[1].assign(12, inf), p[3].assign(12, -inf), p[3][4] = nan; }, {},
         "its channel 2 (green) holds no finite value"},
    };
    for (const Case& c : cases) {
        std::vector<float> values[4];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 12; ++k) values[i].push_back(float(i % 2 ? -0.5 + 0.25 * k : 10 + 3 * k * (i + 1)));
        c.change(values);
        std::vector<RawPage> pages;
        for (const auto& v : values) pages.push_back({.bits = 32, .format = SAMPLEFORMAT_IEEEFP, .bytes = Bytes(v)});
        for (const char* mode : {"w", "wb"}) {  // read directly (little-endian here) and swapped
            const QString path = dir.filePath("ratio.tif");
            ASSERT_NO_FATAL_FAILURE(WriteRaw(path, pages, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n", mode));
            LoadedMovie m;
            QString error;
            const bool ok = LoadMovieFrames(path, m, {}, &error, true, c.options);
            if (*c.refused) {
                EXPECT_FALSE(ok) << c.what;
                EXPECT_TRUE(error.contains(path) && error.contains(c.refused)) << c.what << "\n" << error.toStdString();
                continue;
            }
            ASSERT_TRUE(ok) << c.what << error.toStdString();
            ASSERT_EQ(m.green.size(), 2u);
            // The default range: the smallest and largest finite sample of the channel.
            SampleRange range[2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
            for (int i = 0; i < 4; ++i)
                for (const float v : values[i])
                    if (std::isfinite(v)) range[i % 2] = {std::min(range[i % 2].lo, double(v)), std::max(range[i % 2].hi, double(v))};
            if (c.options.greenRange) range[1] = *c.options.greenRange;
            EXPECT_TRUE(m.inputMapping.contains(QStringLiteral("green = channel 2 (32-bit float, %1 -> 0..255)")
                                                    .arg(SampleRangeText(range[1]).replace(':', ".."))))
                << c.what << m.inputMapping.toStdString();
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < 12; ++k) {
                    const int stored = (2 - k / 4) * 4 + k % 4;
                    for (int role = 0; role < 2; ++role) {
                        const float v = values[2 * t + role][k];
                        const uint8_t got = (role ? m.green : m.blue)[t].Plane()[stored];
                        if (!std::isfinite(v)) EXPECT_EQ(got, 0) << c.what << " frame " << t + 1 << " sample " << k;
                        else EXPECT_EQ(got, MapRealSampleToByte(v, range[role].lo, range[role].hi)) << c.what;
                    }
                }
        }
    }
}

// ImageJ's form of hyperstacks past 4 GB: one page (its directory), the description announcing all
// images, which follow the first page's samples one after another. Written by tifffile
// (truncate=True), it reads to the planes of the same movie in one page per image; a cut copy is a
// damaged movie of the frames it holds whole; a compressed first page cannot be read so.
QString TifffilePython() {
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")})
        if (QProcess::execute(python, {"-c", "import tifffile"}) == 0) return python;
    return {};
}

TEST_F(TiffLoadTest, ImageJOnePageFormOfLargeHyperstacks) {
    const QString python = TifffilePython();
    if (python.isEmpty()) GTEST_SKIP() << "python3-tifffile is not installed (scripts/setup.sh installs it)";
    const int w = 5, h = 3, c = 2, t = 4, n = w * h;
    struct Form {
        const char* dtype;  // numpy's name, with the byte order
        int bits;
        uint16_t format;
    };
    for (const Form& f : {Form{"<u2", 16, SAMPLEFORMAT_UINT}, Form{">u2", 16, SAMPLEFORMAT_UINT},
                          Form{"<f4", 32, SAMPLEFORMAT_IEEEFP}, Form{">f4", 32, SAMPLEFORMAT_IEEEFP}, Form{"|u1", 8, SAMPLEFORMAT_UINT}}) {
        // The images (channel fastest), as a reference of one page each and raw for tifffile.
        std::vector<RawPage> pages;
        QByteArray raw;
        for (int i = 0; i < c * t; ++i) {
            std::vector<uint8_t> bytes;
            if (f.bits == 16) {
                std::vector<uint16_t> v;
                for (int k = 0; k < n; ++k) v.push_back(uint16_t(k * 977 + i * 4099 + 300));
                bytes = Bytes(v);
            } else if (f.bits == 32) {
                std::vector<float> v;
                for (int k = 0; k < n; ++k) v.push_back(float(k) * 0.75f - float(i) * 2.5f);
                bytes = Bytes(v);
            } else {
                for (int k = 0; k < n; ++k) bytes.push_back(uint8_t(k * 13 + i * 29));
            }
            pages.push_back({.w = w, .h = h, .bits = f.bits, .format = f.format, .bytes = bytes});
            raw.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        }
        const std::string what = f.dtype;
        const QString reference = dir.filePath("pages.tif"), truncated = dir.filePath("onepage.tif"), samples = dir.filePath("raw.bin");
        ASSERT_NO_FATAL_FAILURE(WriteRaw(reference, pages, "ImageJ=1.54f\nimages=8\nchannels=2\nframes=4\n"));
        QFile bin(samples);
        ASSERT_TRUE(bin.open(QIODevice::WriteOnly) && bin.write(raw) == raw.size());
        bin.close();
        const QString script = QStringLiteral(
            "import sys, numpy, tifffile\n"
            "a = numpy.fromfile(sys.argv[2], dtype=sys.argv[3][1:]).reshape(%1, %2, %3, %4)\n"
            "tifffile.imwrite(sys.argv[1], a, imagej=True, truncate=True, byteorder=sys.argv[3][0].replace('|', '<'),\n"
            "                 metadata={'axes': 'TCYX'})\n"
            "assert len(tifffile.TiffFile(sys.argv[1]).pages) == 1\n")
                                   .arg(t).arg(c).arg(h).arg(w);
        QProcess py;
        py.start(python, {"-c", script, truncated, samples, QString(f.dtype)});
        ASSERT_TRUE(py.waitForFinished(60000));
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();

        const LoadedMovie expected = Load(reference), got = Load(truncated);
        ASSERT_EQ(got.green.size(), size_t(t)) << what << got.warning.toStdString();
        ExpectSamePlanes(expected, got, what);
        EXPECT_EQ(got.inputMapping, expected.inputMapping) << what;
        EXPECT_TRUE(got.warning.isEmpty()) << what << got.warning.toStdString();
        EXPECT_TRUE(got.inputReport.contains("images stored one after another after the first page")) << got.inputReport.toStdString();

        // Cut inside image 6 of 8: the first two time points whole, the third lost; damaged.
        const qint64 planeBytes = qint64(n) * f.bits / 8;
        QFile cut(truncated);
        ASSERT_TRUE(cut.resize(cut.size() - 2 * planeBytes - planeBytes / 2));
        LoadedMovie m;
        QString error;
        ASSERT_TRUE(LoadMovieFrames(truncated, m, {}, &error, true)) << error.toStdString();
        EXPECT_TRUE(m.damaged) << what;
        EXPECT_EQ(m.green.size(), 2u) << what;
        EXPECT_TRUE(m.warning.contains("Movie " + truncated + ": the file ends inside image 6 of the 8 its ImageJ description announces"))
            << m.warning.toStdString();
    }
    // The form needs samples stored as they are: a compressed first page is refused with the reason.
    const QString lzw = dir.filePath("lzw.tif");
    ASSERT_NO_FATAL_FAILURE(WriteRaw(lzw, {{.bytes = std::vector<uint8_t>(12, 7)}}, "ImageJ=1.54f\nimages=8\nchannels=2\nframes=4\n", "w",
                                     COMPRESSION_LZW));
    LoadedMovie m;
    QString error;
    EXPECT_FALSE(LoadMovieFrames(lzw, m, {}, &error, true));
    EXPECT_TRUE(error.contains(lzw) && error.contains("announces 8 images, but the file has one page, whose samples are not "
                                                      "stored uncompressed")) << error.toStdString();
}

// Pages that the ImageJ or OME-XML layout leaves out are noted (the movie is read, not damaged).
TEST_F(TiffLoadTest, PagesTheLayoutLeavesOutAreNoted) {
    struct Case {
        int pages;
        QByteArray description;
        const char* note;  // "" for none
    };
    const Case cases[] = {
        {6, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n", "its ImageJ description uses 4 of its 6 pages; 2 pages are not read."},
        {5, "ImageJ=1.54f\nimages=4\n", "its ImageJ description uses 4 of its 5 pages; 1 page is not read."},
        {4, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n", ""},
        {6, Ome("XYCZT", 2, 2, "<TiffData IFD=\"2\" PlaneCount=\"4\"/>"), "its OME-XML uses 4 of its 6 pages; 2 pages are not read."},
        {4, Ome("XYCZT", 2, 2), ""},
    };
    for (const Case& c : cases) {
        std::vector<RawPage> pages;
        for (int p = 0; p < c.pages; ++p) pages.push_back({.bytes = std::vector<uint8_t>(12, uint8_t(10 * p))});
        const QString path = dir.filePath("extra.tif");
        ASSERT_NO_FATAL_FAILURE(WriteRaw(path, pages, c.description.constData()));
        const LoadedMovie m = Load(path, {.blueChannel = 1, .greenChannel = c.description.contains("channels") || c.description.contains("OME") ? 2 : 1});
        EXPECT_FALSE(m.damaged);
        if (*c.note)
            EXPECT_TRUE(m.warning.contains("Movie " + path + ": " + c.note)) << m.warning.toStdString();
        else
            EXPECT_TRUE(m.warning.isEmpty()) << m.warning.toStdString();
    }
}

// A reading hands the default ranges it found to the next reading of the same file, which then
// maps by them without a pass of its own; a range given by hand still comes first.
TEST_F(TiffLoadTest, FoundRangesServeTheNextReading) {
    const QString path = dir.filePath("two.tif");
    std::vector<RawPage> pages;
    for (int p = 0; p < 4; ++p) {
        std::vector<uint16_t> v(12);
        for (int k = 0; k < 12; ++k) v[size_t(k)] = uint16_t(p % 2 ? 7 : 100 + 50 * k + p);  // green constant
        pages.push_back({.bits = 16, .bytes = Bytes(v)});
    }
    ASSERT_NO_FATAL_FAILURE(WriteRaw(path, pages, "ImageJ=1.54f\nimages=4\nchannels=2\nframes=2\n"));
    MovieReader reader;
    QString error;
    ASSERT_TRUE(reader.Open(path, &error, {.greenRange = SampleRange{0, 10}})) << error.toStdString();
    MovieInputOptions found;
    reader.FoundRanges(&found);
    EXPECT_FALSE(found.blueFound);  // nothing read yet
    ASSERT_TRUE(reader.ReadFrame(&error));
    reader.FoundRanges(&found);
    EXPECT_EQ(found.blueFound, (SampleRange{100, 652}));
    EXPECT_FALSE(found.greenFound);  // given by hand

    const LoadedMovie first = Load(path);
    MovieReader again;
    ASSERT_TRUE(again.Open(path, &error));
    ASSERT_TRUE(again.ReadFrame(&error));
    found = {};
    again.FoundRanges(&found);
    EXPECT_EQ(found.greenFound, (SampleRange{7, 7}));  // one value: no range by hand, yet a found one
    int passes = 0;
    found.rangePassProgress = [&](int, int) { ++passes; };
    const LoadedMovie second = Load(path, found);
    EXPECT_EQ(passes, 0);
    ExpectSamePlanes(first, second, "found ranges");
    EXPECT_EQ(second.inputMapping, first.inputMapping);
    found.blueRange = SampleRange{0, 1000};
    EXPECT_TRUE(Load(path, found).inputMapping.contains("0..1000")) << Load(path, found).inputMapping.toStdString();
}

// libtiff ignored or rebuilt the tags that place a page's strips or tiles (it warns, and would
// read the samples from other bytes): that page's frame is lost, the movie damaged, and its
// warning never stands beside "nothing is lost".
TEST_F(TiffLoadTest, PagesWhoseStripTagsLibtiffRepairedAreLostFrames) {
    std::vector<uint8_t> planar(3 * 4 * 2), grey(40 * 20);
    for (size_t k = 0; k < planar.size(); ++k) planar[k] = uint8_t(10 * k + 1);
    for (size_t k = 0; k < grey.size(); ++k) grey[k] = uint8_t(k * 7);
    const RawPage rgb{.w = 4, .h = 2, .spp = 3, .planar = PLANARCONFIG_SEPARATE, .bytes = planar};  // a strip per plane
    const RawPage tiled{.w = 40, .h = 20, .tile = 16, .bytes = grey};                                // 3 x 2 tiles
    struct Case {
        const char* what;
        RawPage page;
        uint16_t tag;  // given one entry on page 2 (0: none)
        uint32_t value;
    };
    const Case cases[] = {
        {"planar, one StripOffsets entry for three samples", rgb, TIFFTAG_STRIPOFFSETS, 8},
        {"planar, one StripByteCounts entry", rgb, TIFFTAG_STRIPBYTECOUNTS, 8},
        {"tiled, one TileOffsets entry", tiled, TIFFTAG_TILEOFFSETS, 8},
        {"planar, whole", rgb, 0, 0},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("repaired.tif");
        ASSERT_NO_FATAL_FAILURE(WriteRaw(path, {c.page, c.page, c.page}, nullptr));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray b = f.readAll();
        if (c.tag) ASSERT_NO_FATAL_FAILURE(tiffbytes::SetTag(b, tiffbytes::Directories(b)[1], c.tag, c.value));
        ASSERT_TRUE(f.seek(0) && f.write(b) == b.size());
        f.close();
        const MovieInputOptions one{.blueChannel = 1, .greenChannel = 1};
        const LoadedMovie m = Load(path, c.page.spp == 1 ? one : MovieInputOptions{});
        ASSERT_EQ(m.green.size(), 3u) << c.what;
        EXPECT_EQ(m.damaged, c.tag != 0) << c.what << m.warning.toStdString();
        EXPECT_FALSE(m.warning.contains("nothing is lost")) << c.what << m.warning.toStdString();
        if (!c.tag) continue;
        EXPECT_TRUE(m.warning.contains("Frame 2 of movie " + path)) << c.what << m.warning.toStdString();
        EXPECT_TRUE(m.warning.contains("page 2: libtiff had to ignore or repair the tags that place its samples"))
            << c.what << m.warning.toStdString();
        EXPECT_EQ(0, memcmp(m.green[1].Plane(), m.green[0].Plane(), size_t(c.page.w) * c.page.h)) << c.what;
    }
    // The page of a channel not taken loses no frame: said so, and the movie is whole.
    const QString path = dir.filePath("channel3.tif");
    std::vector<RawPage> pages(6, RawPage{.bytes = std::vector<uint8_t>(12, 9)});  // 4 x 3, two strips
    ASSERT_NO_FATAL_FAILURE(WriteRaw(path, pages, "ImageJ=1.54f\nimages=6\nchannels=3\nframes=2\n"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray b = f.readAll();
    ASSERT_NO_FATAL_FAILURE(tiffbytes::SetTag(b, tiffbytes::Directories(b)[2], TIFFTAG_STRIPOFFSETS, 8));
    ASSERT_TRUE(f.seek(0) && f.write(b) == b.size());
    f.close();
    const LoadedMovie m = Load(path, {.blueChannel = 1, .greenChannel = 2});
    EXPECT_FALSE(m.damaged) << m.warning.toStdString();
    EXPECT_TRUE(m.warning.contains("Movie " + path + ": libtiff had to ignore or repair the tags that place the samples "
                                   "of page 3 (Incorrect count for \"StripOffsets\"; tag ignored); no frame is read "
                                   "from that page."))
        << m.warning.toStdString();
}

// A classic little-endian TIFF made by hand: `pages` directories of w x h pixels of spp samples,
// every strip of rowsPerStrip rows (the last one too) pointing to the same bytes of `strip`.
QByteArray SharedStripTiff(uint32_t w, uint32_t h, int bits, int spp, uint16_t format, uint16_t compression,
                           const QByteArray& strip, uint32_t rowsPerStrip, int pages) {
    const uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    QByteArray b("II*\0\0\0\0\0", 8);
    auto put16 = [&](uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](uint32_t v) {
        put16(uint16_t(v & 0xffff));
        put16(uint16_t(v >> 16));
    };
    const uint32_t data = uint32_t(b.size());
    b += strip;
    if (b.size() % 2) b += '\0';
    const uint32_t offsets = uint32_t(b.size());
    for (uint32_t i = 0; i < strips; ++i) put32(data);
    const uint32_t counts = uint32_t(b.size());
    for (uint32_t i = 0; i < strips; ++i) put32(uint32_t(strip.size()));
    const uint32_t perSample = uint32_t(b.size());  // BitsPerSample, then SampleFormat
    for (int i = 0; i < spp; ++i) put16(uint16_t(bits));
    for (int i = 0; i < spp; ++i) put16(format);
    tiffbytes::Put32(b, 4, uint32_t(b.size()));
    for (int p = 0; p < pages; ++p) {
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const bool many = strips > 1, samples = spp > 2;
        std::vector<Entry> entries = {
            {256, 4, 1, w},
            {257, 4, 1, h},
            {258, 3, uint32_t(spp), samples ? perSample : uint32_t(bits)},
            {259, 3, 1, compression},
            {262, 3, 1, uint32_t(spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)},
            {273, 4, strips, many ? offsets : data},
            {277, 3, 1, uint32_t(spp)},
            {278, 4, 1, rowsPerStrip},
            {279, 4, strips, many ? counts : uint32_t(strip.size())},
            {339, 3, uint32_t(spp), samples ? perSample + 2 * uint32_t(spp) : format},
        };
        if (spp == 4) entries.insert(entries.end() - 1, {338, 3, 1, EXTRASAMPLE_UNASSALPHA});
        const uint32_t at = uint32_t(b.size());
        put16(uint16_t(entries.size()));
        for (const Entry& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            if (e.type == 3 && e.count == 1) {
                put16(uint16_t(e.value));
                put16(0);
            } else {
                put32(e.value);
            }
        }
        put32(p + 1 < pages ? at + 2 + 12 * uint32_t(entries.size()) + 4 : 0);
    }
    return b;
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
}

// Peak memory of this process so far, in bytes.
int64_t PeakMemoryBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

// Pages whose strips cannot hold them are refused before a buffer of the page's size is taken: a
// file of 700 bytes claiming four 16384 x 16384 RGBA float pages (4 GB each), and 200 pages of
// 16384 x 16384 whose 256 strips share one Deflate stream of 1 KB (256 MB a page from a file of
// 28 KB: more than Deflate gives for the whole file).
TEST_F(TiffLoadTest, PagesTheirStripsCannotHoldAreRefusedBeforeReading) {
    QByteArray rows(16384 * 64, '\0'), deflated(int(compressBound(uLong(rows.size()))), '\0');
    uLongf size = uLongf(deflated.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        uLong(rows.size()), 9),
              Z_OK);
    deflated.truncate(qsizetype(size));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says;
    };
    const Case cases[] = {
        {"rgbafloat.tif",
         SharedStripTiff(16384, 16384, 32, 4, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, QByteArray(64, '\0'), 8192, 4),
         "its uncompressed strip 1 holds 64 bytes, not the 2147483648 of its samples"},
        // One strip of 64 bytes: libtiff takes its byte count for bogus and makes up one of 4 GB.
        {"onestrip.tif",
         SharedStripTiff(16384, 16384, 32, 4, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, QByteArray(64, '\0'), 16384, 4),
         "Bogus \"StripByteCounts\" field"},
        {"deflate.tif",
         SharedStripTiff(16384, 16384, 8, 1, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, deflated, 64, 200),
         "(the whole file), too few for a page of 268435456 bytes even at 1:2048"},
    };
    const MovieInputOptions grey{.blueChannel = 1, .greenChannel = 1};
    const int64_t before = PeakMemoryBytes();
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_NO_FATAL_FAILURE(WriteBytes(path, c.bytes));
        LoadedMovie movie;
        QString error;
        EXPECT_FALSE(LoadMovieFrames(path, movie, {}, &error, true, grey)) << c.name;
        EXPECT_TRUE(error.contains("Cannot load movie " + path + ": none of its frames decoded cleanly"))
            << error.toStdString();
        EXPECT_TRUE(error.contains(c.says)) << c.says << "\n" << error.toStdString();
    }
    EXPECT_LT(PeakMemoryBytes() - before, int64_t(128) << 20);
}

// What a TIFF movie's reading holds besides its frame counts in the memory a run needs: the
// pages of a time point (one page when both channels lie in it, two for ImageJ channels), the
// range pass's and the read-ahead's, and never the pages of many frames, however large they are.
TEST_F(TiffLoadTest, ReadingBytesCountThePagesHeld) {
    const QString imagej = dir.filePath("imagej.tif"), rgb = dir.filePath("rgb.tif"), huge = dir.filePath("huge.tif");
    const SyntheticSpec scene = smallmovie::PlainLayout(96, 80, 4, 3);
    QString error;
    ASSERT_TRUE(WriteSyntheticTiff(imagej, scene, {.bits = 16, .layout = "imagej"}, nullptr, &error));
    ASSERT_TRUE(WriteSyntheticTiff(rgb, scene, {.layout = "rgb", .compression = "lzw"}, nullptr, &error));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(huge, SharedStripTiff(16384, 16384, 8, 1, SAMPLEFORMAT_UINT,
                                                             COMPRESSION_ADOBE_DEFLATE, QByteArray(100, 'x'), 64, 50)));
    const int64_t page16 = 96 * 80 * 2, pageRgb = 96 * 80 * 3, pageHuge = int64_t(16384) * 16384;
    struct Case {
        QString path;
        int64_t atLeast, below;
    };
    const Case cases[] = {
        {imagej, 2 * page16, 8 * page16 + (int64_t(64) << 20)},  // two pages a time point; the read-ahead
        {rgb, pageRgb, 2 * pageRgb},                            // one page; compressed: nothing read ahead
        {huge, pageHuge, 2 * pageHuge},                         // one page of 256 MB, not one per frame
    };
    for (const Case& c : cases) {
        MovieReader reader;
        ASSERT_TRUE(reader.Open(c.path, &error, {.blueChannel = 1, .greenChannel = c.path == imagej ? 2 : 1}))
            << error.toStdString();
        EXPECT_GE(reader.ReadingBytes(), c.atLeast) << c.path.toStdString();
        EXPECT_LT(reader.ReadingBytes(), c.below) << c.path.toStdString();
    }
}

// A file that shrinks after its pages were listed: the frames whose pages are gone are lost
// (copies of the frame before), the movie is damaged, and the reading goes on to its end.
TEST_F(TiffLoadTest, FileCutWhileItIsReadLosesTheFramesAfterTheCut) {
    const SyntheticSpec scene = smallmovie::PlainLayout(96, 80, 6, 3);
    const QString path = dir.filePath("shrinks.tif");
    QString error;
    for (const char* threads : {"1", "2"}) {
        ASSERT_TRUE(WriteSyntheticTiff(path, scene, {.layout = "rgb"}, nullptr, &error)) << error.toStdString();
        const qint64 whole = QFileInfo(path).size();
        setenv("TARNIX_THREADS", threads, 1);
        LoadedMovie movie;
        const bool loaded = LoadMovieFrames(
            path, movie,
            [&](int k, const ChannelPicture&, const ChannelPicture&) {
                if (k == 2) ASSERT_EQ(truncate(QFile::encodeName(path).constData(), whole / 2), 0);
            },
            &error);
        unsetenv("TARNIX_THREADS");
        ASSERT_TRUE(loaded) << threads << " " << error.toStdString();
        EXPECT_EQ(movie.green.size(), 6u);
        EXPECT_TRUE(movie.damaged);
        // Frames read ahead on a second core before the cut are whole; frame 6 is always gone.
        EXPECT_TRUE(movie.warning.contains("6 of movie " + path + " could not be read where the file places")) << threads;
        EXPECT_TRUE(movie.warning.contains("(the file looks cut; it held " +
                                           QString::number(whole) + " bytes when its pages were listed, but holds only " +
                                           QString::number(whole / 2) + " bytes now)"))
            << movie.warning.toStdString();
        EXPECT_FALSE(movie.warning.contains("nothing is lost"));
    }
}

// JPEG-compressed pages are read, with a note that JPEG is lossy (no damage).
TEST_F(TiffLoadTest, JpegPagesAreReadWithANoteThatJpegIsLossy) {
    const QString path = dir.filePath("jpeg.tif");
    const int w = 32, h = 16;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int p = 0; p < 3; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_JPEG));
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s) row[size_t(3 * x + s)] = uint8_t(40 * s + 4 * x + 2 * y + 10 * p);
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    const LoadedMovie m = Load(path);
    ASSERT_EQ(m.green.size(), 3u);
    EXPECT_FALSE(m.damaged);
    EXPECT_TRUE(m.warning.contains("Movie " + path + ": its pages are JPEG-compressed, which is lossy"))
        << m.warning.toStdString();
    EXPECT_TRUE(m.inputReport.contains("Compression: JPEG")) << m.inputReport.toStdString();
    // Near the samples written (green is sample 2: 40 + 4x + 2y + 10p).
    const uint8_t* g = m.green[1].Plane();  // rows bottom first
    EXPECT_NEAR(g[size_t(h - 1) * w + 5], 40 + 20 + 0 + 10, 6);
}

}  // namespace
