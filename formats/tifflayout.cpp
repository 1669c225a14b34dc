/*
 * Turns a TIFF description, ImageJ key=value lines or OME-XML, into a TiffLayout: channel and
 * frame counts plus a page list with one entry per channel and frame (per frame for colour pages),
 * -1 where no page holds the plane. Anything else, such as several z-slices, planes in other files
 * or bad numbers, is refused with a reason in *why. It also reads and writes the options that pick
 * the blue and green channels and their sample ranges, and chooses those channels for a layout.
 * The rest maps integer and real samples to bytes 0..255, rounding to nearest; SixteenBitMapping,
 * built per range, picks the fastest of three ways to match an exact table.
 */
#include "formats/tifflayout.h"

#include <QLocale>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/vectorkernel.h"

namespace {

// Stores text in *why only when the caller passed one, and returns false so each refusal is a
// single return.
bool Refuse(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// Colour pages carry their channels as samples (the alpha sample is not a channel).
int ColourChannels(int samples) { return samples >= 3 ? 3 : 1; }

// The counts of a layout checked, its page list sized with every entry -1.
bool StartLayout(int64_t channels, int64_t slices, int64_t frames, int samples, const QString& what, TiffLayout* out,
                 QString* why) {
    if (channels < 1 || slices < 1 || frames < 1)
        return Refuse(why, QStringLiteral("%1 gives %2 channels, %3 slices and %4 frames").arg(what).arg(channels).arg(slices).arg(frames));
    if (channels > kMaxTiffPages || frames > kMaxTiffPages || slices > kMaxTiffPages ||
        channels * slices * frames > kMaxTiffPages)
        return Refuse(why, QStringLiteral("%1 gives %2 channels, %3 slices and %4 frames, more than the %5 planes a "
                                          "movie may have")
                               .arg(what)
                               .arg(channels)
                               .arg(slices)
                               .arg(frames)
                               .arg(kMaxTiffPages));
    if (slices > 1)
        return Refuse(why, QStringLiteral("it holds %1 z-slices per time point; Tarnix reads movies of one slice only "
                                          "(make a projection of the slices first)")
                               .arg(slices));
    out->channels = int(channels);
    out->slices = 1;
    out->frames = int(frames);
    out->channelsInSamples = false;
    // The description may count the page's samples (4 for RGBA), 3 colours or one channel; each
    // accepted case becomes 3 channels read from the samples, one page entry per frame. Grey pages
    // get channels x frames entries, channel c of frame t at c + channels x t.
    if (samples >= 3) {
        // Colour pages: the colours are the channels, one page per time point.
        if (channels != 1 && channels != samples && channels != 3)
            return Refuse(why, QStringLiteral("%1 gives %2 channels of colour pages; Tarnix reads colour pages as one "
                                              "channel per colour")
                                   .arg(what)
                                   .arg(channels));
        out->channelsInSamples = true;
        out->channels = ColourChannels(samples);
        out->page.assign(size_t(frames), -1);
    } else {
        out->page.assign(size_t(channels * frames), -1);
    }
    return true;
}

// Gives the value of the first line reading key=... with no space before '=': found is set and the
// result is the number, or -1 when the rest is not one. Example: "frames=12" gives 12, "frames=x"
// gives -1, and "frames = 12" is not found, giving 0.
int64_t NumberAfter(const QByteArray& text, const char* key, bool* found) {
    *found = false;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.startsWith(key) || l.size() <= qsizetype(strlen(key)) || l[qsizetype(strlen(key))] != '=') continue;
        bool ok = false;
        const int64_t v = l.mid(qsizetype(strlen(key)) + 1).trimmed().toLongLong(&ok);
        *found = true;
        return ok ? v : -1;
    }
    return 0;
}

}  // namespace

// Uses the C locale, so '.' is always the decimal point; a missing colon, a non-number or an
// infinite or NaN bound is refused, and LO must lie below HI only when ordered is set.
bool ParseSampleRange(const QString& text, SampleRange* range, QString* why, bool ordered) {
    const qsizetype colon = text.indexOf(u':', 1);  // a leading minus sign is not the separator
    bool okLo = false, okHi = false;
    const double lo = colon > 0 ? QLocale::c().toDouble(text.left(colon).trimmed(), &okLo) : 0;
    const double hi = colon > 0 ? QLocale::c().toDouble(text.mid(colon + 1).trimmed(), &okHi) : 0;
    if (!okLo || !okHi || !std::isfinite(lo) || !std::isfinite(hi))
        return Refuse(why, QStringLiteral("wants LO:HI, two numbers, not '%1'").arg(text));
    if (ordered && lo >= hi) return Refuse(why, QStringLiteral("wants LO below HI, not '%1'").arg(text));
    *range = {lo, hi};
    return true;
}

QString SampleRangeText(const SampleRange& range) {
    // 17 significant digits let ParseSampleRange read any double back unchanged.
    return QStringLiteral("%1:%2").arg(QString::number(range.lo, 'g', 17), QString::number(range.hi, 'g', 17));
}

// Returns 0 when args[i] is none of these options, 2 when it took the option and its value, and -1
// with *error set otherwise. Channels are checked only to be 1 or more here, against the movie in
// ChooseTiffChannels; ranges are taken unordered and checked by SampleRangeProblem.
int TakeMovieInputOption(const QStringList& args, qsizetype i, MovieInputOptions* input, QString* error) {
    const QString& a = args[i];
    const bool channel = a == "--blue-channel" || a == "--green-channel";
    const bool range = a == "--blue-range" || a == "--green-range";
    if (!channel && !range) return 0;
    if (i + 1 >= args.size()) {
        *error = a + (channel ? QStringLiteral(" needs a channel number") : QStringLiteral(" needs LO:HI"));
        return -1;
    }
    const QString& v = args[i + 1];
    const bool blue = a.startsWith("--blue");
    if (channel) {
        bool ok = false;
        const int n = v.toInt(&ok);
        if (!ok || n < 1) {
            *error = QStringLiteral("%1 needs a channel number from 1, not '%2'").arg(a, v);
            return -1;
        }
        (blue ? input->blueChannel : input->greenChannel) = n;
    } else {
        SampleRange r;
        QString why;
        if (!ParseSampleRange(v, &r, &why, false)) {
            *error = a + u' ' + why;
            return -1;
        }
        (blue ? input->blueRange : input->greenRange) = r;
    }
    return 2;
}

// Empty when each given range has LO below HI; the negated test also catches NaN bounds.
QString SampleRangeProblem(const MovieInputOptions& options) {
    for (const auto& [range, name] : {std::pair{options.blueRange, "--blue-range"}, std::pair{options.greenRange, "--green-range"}})
        if (range && !(range->lo < range->hi))
            return QStringLiteral("%1 %2 gives no range: LO must lie below HI")
                .arg(QLatin1String(name), SampleRangeText(*range));
    return {};
}

// Gives only the options set, as arguments TakeMovieInputOption reads back into the same options.
QStringList MovieInputArguments(const MovieInputOptions& input) {
    QStringList args;
    if (input.blueChannel) args << "--blue-channel" << QString::number(*input.blueChannel);
    if (input.greenChannel) args << "--green-channel" << QString::number(*input.greenChannel);
    if (input.blueRange) args << "--blue-range" << SampleRangeText(*input.blueRange);
    if (input.greenRange) args << "--green-range" << SampleRangeText(*input.greenRange);
    return args;
}

QString MovieInputUsage() {
    return QStringLiteral(
        "  --blue-channel N  --green-channel N    TIFF movies: the channel (1-based) of the nuclei (blue) and\n"
        "                                         of the calcium indicator (green); default: blue and green\n"
        "                                         of colour pages, else channels 1 and 2\n"
        "  --blue-range LO:HI  --green-range LO:HI\n"
        "                                         TIFF movies: the values of a 16-bit or float channel mapped\n"
        "                                         to 0..255 (default: the channel's smallest to largest value\n"
        "                                         in the movie); 8-bit channels are taken as they are\n");
}

bool IsImageJDescription(const QByteArray& text) { return text.startsWith("ImageJ="); }

// Both markers must lie in the first 4096 bytes.
bool IsOmeXml(const QByteArray& text) {
    const QByteArray head = text.left(4096);
    return head.contains("<OME") && head.contains("openmicroscopy.org");
}

// Page t is frame t; pages past kMaxTiffPages are dropped.
TiffLayout PlainTiffLayout(int64_t pages, int samples) {
    TiffLayout l;
    l.kind = TiffLayoutKind::Plain;
    l.source = QStringLiteral("one page per frame");
    l.guessed = true;
    l.frames = int(std::clamp<int64_t>(pages, 0, kMaxTiffPages));
    l.channelsInSamples = samples >= 3;
    l.channels = ColourChannels(samples);
    l.page.resize(size_t(l.frames));
    for (int t = 0; t < l.frames; ++t) l.page[size_t(t)] = t;
    return l;
}

// A missing key defaults to 1; a value that is not a number comes back as -1 and, like zero or a
// negative, is refused.
bool ParseImageJDescription(const QByteArray& text, int64_t pages, int samples, TiffLayout* out, QString* why) {
    const QString what = QStringLiteral("its ImageJ description");
    bool hasImages, hasC, hasZ, hasT;
    const int64_t images = NumberAfter(text, "images", &hasImages);
    const int64_t c = NumberAfter(text, "channels", &hasC);
    const int64_t z = NumberAfter(text, "slices", &hasZ);
    const int64_t t = NumberAfter(text, "frames", &hasT);
    if ((hasImages && images < 1) || (hasC && c < 1) || (hasZ && z < 1) || (hasT && t < 1))
        return Refuse(why, what + QStringLiteral(" holds a count that is not a positive whole number"));
    // Bounded before any arithmetic on them.
    for (const auto& [has, v, key] : {std::tuple{hasImages, images, "images"}, std::tuple{hasC, c, "channels"},
                                      std::tuple{hasZ, z, "slices"}, std::tuple{hasT, t, "frames"}})
        if (has && v > kMaxTiffPages)
            return Refuse(why, what + QStringLiteral(" gives %1=%2, more than the %3 planes a movie may have")
                                          .arg(QLatin1String(key))
                                          .arg(v)
                                          .arg(kMaxTiffPages));
    TiffLayout l;
    l.kind = TiffLayoutKind::ImageJ;
    l.source = QStringLiteral("ImageJ hyperstack");
    const int64_t C = hasC ? c : 1, Z = hasZ ? z : 1;
    int64_t T = hasT ? t : 1;
    if (!hasC && !hasZ && !hasT) {
        // A plain stack: its images (or pages) are taken as the frames.
        T = hasImages ? images : pages;
        l.guessed = true;
        l.source = QStringLiteral("ImageJ stack");
    } else if (!hasT && hasImages && C * Z < images && Z == 1) {
        T = images / C;  // channels given, frames left out
    }
    if (!StartLayout(C, Z, T, samples, what, &l, why)) return false;
    if (hasImages && images != C * Z * T && !l.channelsInSamples)
        return Refuse(why, what + QStringLiteral(" gives %1 images, not channels x slices x frames = %2")
                                      .arg(images)
                                      .arg(C * Z * T));
    // Entry i is page i, so for grey pages channel c of frame t is page c + C x t; entries past
    // the file's last page stay -1.
    for (int64_t i = 0; i < int64_t(l.page.size()); ++i) l.page[size_t(i)] = i < pages ? i : -1;
    *out = std::move(l);
    return true;
}

// Reading stops at the end of the first Pixels element, so anything malformed after it is never
// seen. number() gives absent attributes their fallback and notes bad or oversized ones; those are
// refused only after the walk, bad numbers before oversized ones.
bool ParseOmeXml(const QByteArray& text, int64_t pages, int samples, TiffLayout* out, QString* why) {
    const QString what = QStringLiteral("its OME-XML");
    QXmlStreamReader xml(text);
    bool inPixels = false, donePixels = false;
    int64_t sizeC = 0, sizeZ = 0, sizeT = 0;
    QString order;
    struct TiffData {
        int64_t ifd = 0, firstC = 0, firstZ = 0, firstT = 0, count = -1;
        bool hasIfd = false;
    };
    std::vector<TiffData> data;
    // Every number bounded by the most planes (and pages) a movie may have, before any arithmetic.
    QString tooLarge;  // the first number past the bound, as NAME="VALUE"
    auto number = [&](const QXmlStreamAttributes& a, const char* name, int64_t fallback, bool* bad) {
        if (!a.hasAttribute(QLatin1String(name))) return fallback;
        bool ok = false;
        const int64_t v = a.value(QLatin1String(name)).toLongLong(&ok);
        if (!ok || v < 0) {
            *bad = true;
            return fallback;
        }
        if (v > kMaxTiffPages) {
            if (tooLarge.isEmpty()) tooLarge = QStringLiteral("%1=\"%2\"").arg(QLatin1String(name)).arg(v);
            return fallback;
        }
        return v;
    };
    bool bad = false;
    QString encoding;  // as the XML declaration gives it
    while (!xml.atEnd() && !donePixels) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartDocument) encoding = xml.documentEncoding().toString();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            const QXmlStreamAttributes a = xml.attributes();
            // Only the first Pixels element counts; its sizes default to 0, which StartLayout
            // refuses, so SizeC, SizeZ and SizeT must all be given.
            if (name == u"Pixels" && !inPixels) {
                inPixels = true;
                sizeC = number(a, "SizeC", 0, &bad);
                sizeZ = number(a, "SizeZ", 0, &bad);
                sizeT = number(a, "SizeT", 0, &bad);
                order = a.value(QLatin1String("DimensionOrder")).toString();
            } else if (inPixels && name == u"TiffData") {
                TiffData d;
                // The attribute's presence is kept apart from its value, since it changes how many
                // planes the entry covers below.
                d.hasIfd = a.hasAttribute(QLatin1String("IFD"));
                d.ifd = number(a, "IFD", 0, &bad);
                d.firstC = number(a, "FirstC", 0, &bad);
                d.firstZ = number(a, "FirstZ", 0, &bad);
                d.firstT = number(a, "FirstT", 0, &bad);
                d.count = number(a, "PlaneCount", -1, &bad);
                data.push_back(d);
            } else if (inPixels && name == u"UUID" && xml.attributes().hasAttribute(QLatin1String("FileName"))) {
                // Planes in other files: refused below unless they all name this one (unknowable here).
                return Refuse(why, what + QStringLiteral(" spreads the movie over several files; Tarnix reads one "
                                                         "file"));
            }
        } else if (token == QXmlStreamReader::EndElement && inPixels && xml.name() == u"Pixels") {
            donePixels = true;
        }
    }
    // XML that ends before any Pixels element simply has none.
    if (xml.hasError() && !donePixels && !(xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !inPixels)) {
        // A description is 8-bit text: an encoding of wider characters cannot be its own.
        if (!encoding.isEmpty() && encoding.compare(u"UTF-8", Qt::CaseInsensitive) != 0 &&
            encoding.compare(u"US-ASCII", Qt::CaseInsensitive) != 0 && encoding.compare(u"ASCII", Qt::CaseInsensitive) != 0)
            return Refuse(why, what + QStringLiteral(" declares the encoding '%1', which Tarnix does not read in a TIFF "
                                                     "description (it reads UTF-8)")
                                          .arg(encoding));
        return Refuse(why, what + QStringLiteral(" is not well-formed XML (line %1: %2)")
                                      .arg(xml.lineNumber())
                                      .arg(xml.errorString()));
    }
    if (!inPixels) return Refuse(why, what + QStringLiteral(" has no Pixels element"));
    if (bad) return Refuse(why, what + QStringLiteral(" holds a number that is not a whole number of 0 or more"));
    if (!tooLarge.isEmpty())
        return Refuse(why, what + QStringLiteral(" gives %1, more than the %2 planes and pages a movie may have")
                                      .arg(tooLarge)
                                      .arg(kMaxTiffPages));
    // Only the six orders starting XY pass, which also makes order[2] to order[4] readable below.
    static const QStringList orders{"XYZCT", "XYZTC", "XYCTZ", "XYCZT", "XYTCZ", "XYTZC"};
    if (!orders.contains(order))
        return Refuse(why, what + QStringLiteral(" gives the dimension order '%1', not one of %2").arg(order, orders.join(", ")));
    // Colour pages: SizeC counts their samples.
    int64_t channels = sizeC;
    // Example: RGB pages with SizeC=3 give one channel, which StartLayout turns into the three
    // colours; SizeC=6 gives 2 channels and is refused there.
    if (samples >= 3 && sizeC >= samples && sizeC % samples == 0) channels = sizeC / samples;
    TiffLayout l;
    l.kind = TiffLayoutKind::Ome;
    l.source = QStringLiteral("OME-XML");
    if (!StartLayout(channels, sizeZ, sizeT, samples, what, &l, why)) return false;
    // C is 1 for colour pages, each page holding all colours; Z is 1 because StartLayout refuses
    // more slices.
    const int64_t C = l.channelsInSamples ? 1 : l.channels, Z = 1, T = l.frames;
    // Strides of C, Z and T in the plane sequence: the first letter after XY varies fastest.
    int64_t stride[3] = {0, 0, 0};  // C, Z, T
    int64_t step = 1;
    // Example for XYCZT with 2 channels and 5 frames: C has stride 1, Z and T stride 2, so plane 7
    // is channel 1 of frame 3.
    for (int i = 2; i < 5; ++i) {
        const QChar d = order[i];
        const int k = d == u'C' ? 0 : d == u'Z' ? 1 : 2;
        stride[k] = step;
        step *= k == 0 ? C : k == 1 ? Z : T;
    }
    const int64_t planes = C * Z * T;
    // plane sequence index -> (c, t) entry of the page list
    auto place = [&](int64_t planeIndex, int64_t pageIndex) {
        if (planeIndex < 0 || planeIndex >= planes) return;
        const int64_t c = (planeIndex / stride[0]) % C;
        const int64_t t = (planeIndex / stride[2]) % T;
        const int64_t z = (planeIndex / stride[1]) % Z;
        if (z != 0) return;
        const size_t at = size_t(l.channelsInSamples ? t : c + C * t);
        // The first page found for an entry keeps it; an index past the file's last page stores
        // -1, which a later TiffData may still fill.
        if (l.page[at] < 0) l.page[at] = pageIndex < pages ? pageIndex : -1;
    };
    if (data.empty()) {
        for (int64_t p = 0; p < planes; ++p) place(p, p);
    } else {
        for (const TiffData& d : data) {
            if (d.firstC >= C || d.firstZ >= Z || d.firstT >= T)
                return Refuse(why, what + QStringLiteral(" places a plane at channel %1, slice %2, frame %3, outside "
                                                         "its %4 x %5 x %6")
                                              .arg(d.firstC + 1)
                                              .arg(d.firstZ + 1)
                                              .arg(d.firstT + 1)
                                              .arg(C)
                                              .arg(Z)
                                              .arg(T));
            const int64_t first = d.firstC * stride[0] + d.firstZ * stride[1] + d.firstT * stride[2];
            // PlaneCount when given; else one plane for an entry naming an IFD, or every page from
            // 0 on for a bare entry: a lone <TiffData/> in a 40-page file lays pages 0..39 on the
            // planes in order.
            const int64_t count = d.count >= 0 ? d.count : d.hasIfd ? 1 : std::max<int64_t>(pages - d.ifd, 0);
            for (int64_t k = 0; k < count && first + k < planes; ++k) place(first + k, d.ifd + k);
        }
    }
    *out = std::move(l);
    return true;
}

// Channel numbers are 1-based. Colour pages default to 3 for blue and 2 for green, the third and
// second samples; two or more grey channels default to 1 and 2; a single grey channel has no
// default, so both options must be given.
bool ChooseTiffChannels(const TiffLayout& layout, const MovieInputOptions& options, int* blue, int* green, QString* why) {
    const int n = layout.channels;
    for (const auto& [given, name] : {std::pair{options.blueChannel, "--blue-channel"}, std::pair{options.greenChannel, "--green-channel"}})
        if (given && (*given < 1 || *given > n))
            return Refuse(why, QStringLiteral("%1 %2 names no channel: the movie has %3 %4")
                                   .arg(QLatin1String(name))
                                   .arg(*given)
                                   .arg(n)
                                   .arg(n == 1 ? QStringLiteral("channel") : QStringLiteral("channels")));
    int b = 0, g = 0;
    if (layout.channelsInSamples) {
        b = 3;
        g = 2;
    } else if (n >= 2) {
        b = 1;
        g = 2;
    }
    if (options.blueChannel) b = *options.blueChannel;
    if (options.greenChannel) g = *options.greenChannel;
    if (b == 0 || g == 0)
        return Refuse(why, QStringLiteral("it has one grey channel only; say which channel is the blue (nuclei) and "
                                          "which the green one with --blue-channel 1 and --green-channel 1"));
    *blue = b;
    *green = g;
    return true;
}

// Rounds to nearest with integers only, as floor((c - lo) x 255 / (hi - lo) + 1/2). Example lo 0,
// hi 1000: v 2 gives 2020 / 2000 = 1, v 1 gives 1510 / 2000 = 0; values outside are clamped, and
// an empty range maps all to 0.
uint8_t MapSampleToByte(int64_t v, int64_t lo, int64_t hi) {
    if (hi <= lo) return 0;
    const int64_t c = std::clamp(v, lo, hi);
    // Wide enough for any 32-bit bounds: (hi - lo) * 510 stays below 2^63.
    return uint8_t(((c - lo) * 510 + (hi - lo)) / (2 * (hi - lo)));
}

// The same rounding in long double; NaN or infinite inputs and an empty range give 0, and the
// 255.5 reached at hi is held at 255.
uint8_t MapRealSampleToByte(long double v, long double lo, long double hi) {
    if (!std::isfinite(v) || !std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return 0;
    const long double c = std::clamp(v, lo, hi);
    long double x = (c - lo) * 255.0L / (hi - lo) + 0.5L;
    // Bounds near the largest long double (never those of float or double samples): the quotient
    // of the halves, divided first, so that nothing overflows.
    if (!std::isfinite(hi - lo) || !std::isfinite(x)) x = (c / 2 - lo / 2) / (hi / 2 - lo / 2) * 255.0L + 0.5L;
    if (!(x >= 0)) return 0;
    return x >= 255 ? 255 : uint8_t(x);
}

namespace {
// The single-precision estimate of each sample's byte.
TARNIX_VECTOR_KERNEL void EstimateRun(const uint16_t* __restrict v, size_t n, uint16_t lo, uint16_t hi,
                                      uint8_t* __restrict out) {
    // Needs lo at most hi, so c runs 0..hi - lo. Float rounding can put a value near a half on the
    // wrong side, so this runs only where the constructor found it matches the exact table at all
    // 65536 inputs.
    const float scale = 255.0f / float(hi - lo);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = uint16_t(std::min(std::max(v[i], lo), hi) - lo);
        out[i] = uint8_t(int32_t(float(c) * scale + 0.5f));
    }
}

// The estimate set right: c * 510 + span and q * 2 * span stay below 2^25 (no overflow in 32
// bits), and the estimate lies within 0.001 of (c * 255 / span + 0.5), so its truncation is off
// by one at most and the sign of the remainder says which way.
TARNIX_VECTOR_KERNEL void CorrectedRun(const uint16_t* __restrict v, size_t n, int32_t lo, int32_t hi,
                                       uint8_t* __restrict out) {
    const int32_t span = hi - lo, divisor = 2 * span;
    const float scale = 255.0f / float(span);
    for (size_t i = 0; i < n; ++i) {
        const int32_t c = std::min(std::max(int32_t(v[i]), lo), hi) - lo;
        int32_t q = int32_t(float(c) * scale + 0.5f);
        // r is the remainder of the exact division when q is right. Example span 1000, c 2: the
        // exact result is 2020 / 2000 = 1; an estimate of 2 would give r = 2020 - 4000 < 0 and be
        // lowered to 1.
        const int32_t r = c * 510 + span - q * divisor;
        q -= r < 0;
        q += r >= divisor;
        out[i] = uint8_t(q);
    }
}
}  // namespace

// table_ always holds the exact bytes. Only whole bounds within 0..65535 with lo below hi use
// arithmetic: Corrected, which gives MapSampleToByte's bytes, or Estimate when its run over every
// 16-bit value equals the table. Other ranges return here, keeping method_ as the class
// initialises it.
SixteenBitMapping::SixteenBitMapping(const SampleRange& range) : table_(SixteenBitTable(range)) {
    if (!(range.lo >= 0 && range.hi <= 65535 && range.lo < range.hi && std::floor(range.lo) == range.lo &&
          std::floor(range.hi) == range.hi))
        return;
    lo_ = uint16_t(range.lo);
    hi_ = uint16_t(range.hi);
    method_ = Method::Corrected;
    std::vector<uint16_t> all(65536);
    for (size_t v = 0; v < all.size(); ++v) all[v] = uint16_t(v);
    std::vector<uint8_t> estimate(all.size());
    EstimateRun(all.data(), all.size(), lo_, hi_, estimate.data());
    if (estimate == table_) method_ = Method::Estimate;
}

void SixteenBitMapping::Map(const uint16_t* v, size_t n, uint8_t* out) const {
    switch (method_) {
    case Method::Estimate: EstimateRun(v, n, lo_, hi_, out); break;
    case Method::Corrected: CorrectedRun(v, n, lo_, hi_, out); break;
    case Method::Table:
        // Each sample is looked up in the 65536-byte table.
        for (size_t i = 0; i < n; ++i) out[i] = table_[v[i]];
        break;
    }
}

std::vector<uint8_t> SixteenBitTable(const SampleRange& range) {
    std::vector<uint8_t> table(65536);
    // Whole bounds below 1e15 are exact integers in a double and go through MapSampleToByte;
    // others, such as 0.5:100.5, through MapRealSampleToByte. With hi not above lo every entry is
    // 0.
    const bool whole = std::floor(range.lo) == range.lo && std::floor(range.hi) == range.hi &&
                       std::fabs(range.lo) < 1e15 && std::fabs(range.hi) < 1e15;
    for (int v = 0; v < 65536; ++v)
        table[size_t(v)] = whole ? MapSampleToByte(v, int64_t(range.lo), int64_t(range.hi))
                                 : MapRealSampleToByte(v, range.lo, range.hi);
    return table;
}
