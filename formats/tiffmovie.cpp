// The TIFF movie reader: the pages are listed once (their directory offsets and sample types), the
// layout comes from the first page's description, then every frame reads only the pages of its two
// channels. libtiff's messages are collected per file and reported with the file's name. Here: the
// reader itself (opening a movie and noting what is odd in it, a frame's pages read through libtiff
// and mapped to the two planes) and the functions of formats/tiffmovie.h but the page writer
// (tiffwriter.cpp); formats/tiffreading.h says where the other parts of the reader are.
#include "formats/tiffmovie.h"

#include <QFile>
#include <algorithm>
#include <cstring>

#include "formats/tiffreading.h"

namespace {

// Describes one channel for reports: unmapped depths say "taken as it is", mapped ones show their
// range, whose bounds are printed with 17 significant digits.
QString ChannelText(const TiffMovieInfo& info, int channel, const SampleRange& range) {
    QString depth = info.real ? QStringLiteral("32-bit float") : QStringLiteral("%1-bit").arg(info.bits);
    if (!info.Mapped()) return QStringLiteral("channel %1 (%2, taken as it is)").arg(channel).arg(depth);
    return QStringLiteral("channel %1 (%2, %3 -> 0..255)")
        .arg(channel)
        .arg(depth, QStringLiteral("%1..%2").arg(QString::number(range.lo, 'g', 17), QString::number(range.hi, 'g', 17)));
}

}  // namespace

// Opens the file and its layout, then checks the hand-given ranges and chooses the two channels,
// counts the frames, collects notes on what is odd in the file, and settles the ranges of both
// roles.
bool TiffDecoder::Open(const QString& fileName, QString* error) {
    if (!file_.Open(fileName, error)) return false;
    info_ = MovieInfoOf(file_, fileName);
    QString why = SampleRangeProblem(options_);
    // When SampleRangeProblem already gave a reason, ChooseTiffChannels is not called, so the
    // error names the first problem found.
    if (!why.isEmpty() || !ChooseTiffChannels(file_.layout, options_, &info_.blue, &info_.green, &why)) {
        if (error) *error = QStringLiteral("Cannot open movie %1: %2.").arg(fileName, why);
        return false;
    }
    // The frames: time points up to the last one whose two pages the file holds.
    const TiffLayout& l = file_.layout;
    // Gaps before the last complete time point still count as frames and are lost when read.
    // Example: 5 time points with the green page missing only at t = 1 gives frames_ 5 and frame 2
    // lost; missing only at t = 4 gives frames_ 4.
    frames_ = 0;
    for (int t = 0; t < l.frames; ++t)
        if (l.PageOf(info_.blue - 1, t) >= 0 && l.PageOf(info_.green - 1, t) >= 0) frames_ = t + 1;
    const QString name = fileName;
    // A page loop is reported in place of a walk problem, never both; page numbers are 1-based, so
    // loopsTo 0-based becomes loopsTo + 1.
    if (file_.loopsTo > 0)
        notes_ << QStringLiteral("Movie %1: its list of pages loops back from page %2 to page %3, so any pages "
                                 "after page %2 cannot be found.")
                      .arg(name)
                      .arg(file_.pages.size())
                      .arg(file_.loopsTo + 1);
    else if (!file_.walkProblem.isEmpty())
        notes_ << QStringLiteral("Movie %1: its list of pages ends after page %2 (%3).")
                      .arg(name)
                      .arg(file_.pages.size())
                      .arg(file_.walkProblem);
    if (!file_.imagesCut.isEmpty()) notes_ << QStringLiteral("Movie %1: %2.").arg(name, file_.imagesCut);
    // Plain layouts are skipped, as they make a frame of every page (PlainTiffLayout).
    if (l.kind != TiffLayoutKind::Plain) {
        // Pages the layout leaves out are not read: said, as they may hold what was meant.
        std::vector<char> used(file_.pages.size(), 0);
        // Entries of -1 (no page for that plane) mark nothing.
        for (const int64_t p : l.page)
            if (p >= 0) used[size_t(p)] = 1;
        // Example: a layout naming 8 of 10 pages adds "uses 8 of its 10 pages; 2 pages are not
        // read."
        const int64_t unused = int64_t(std::count(used.begin(), used.end(), 0));
        if (unused > 0)
            notes_ << QStringLiteral("Movie %1: its %2 uses %3 of its %4 pages; %5 %6 not read.")
                          .arg(name, l.kind == TiffLayoutKind::Ome ? QStringLiteral("OME-XML")
                                                                   : QStringLiteral("ImageJ description"))
                          .arg(int64_t(file_.pages.size()) - unused)
                          .arg(file_.pages.size())
                          .arg(unused)
                          .arg(unused == 1 ? QStringLiteral("page is") : QStringLiteral("pages are"));
    }
    // A page whose strip tags libtiff repaired is a lost frame where a frame reads it; else say so.
    std::vector<char> read(file_.pages.size(), 0);
    // Marks the pages the counted frames would read, blue and green, through the decoder's own
    // PageOf by role.
    for (int t = 0; t < frames_; ++t)
        for (int role = 0; role < 2; ++role)
            if (const int64_t p = PageOf(role, t); p >= 0 && size_t(p) < read.size()) read[size_t(p)] = 1;
    // At most three such pages are noted; repaired pages that a frame does read are left to
    // ReadPage, which refuses them and so loses that frame with its own reason.
    for (size_t p = 0, told = 0; p < file_.pages.size() && told < 3; ++p)
        if (!file_.pages[p].repaired.isEmpty() && !read[p]) {
            notes_ << QStringLiteral("Movie %1: libtiff had to ignore or repair the tags that place the samples of "
                                     "page %2 (%3); no frame is read from that page.")
                          .arg(name)
                          .arg(p + 1)
                          .arg(file_.pages[p].repaired);
            ++told;
        }
    // Only the first page's compression is looked at.
    if (file_.pages[0].compression == COMPRESSION_JPEG)
        notes_ << QStringLiteral("Movie %1: its pages are JPEG-compressed, which is lossy: the samples read are "
                                 "the decoder's approximation of those recorded.")
                      .arg(name);
    // Only the first three libtiff warnings are noted; the clear below drops them all, noted or
    // not.
    for (const QString& w : file_.messages.warnings.mid(0, 3))
        notes_ << QStringLiteral("Movie %1: libtiff warns: %2.").arg(name, w);
    file_.messages.warnings.clear();
    // Ranges given by hand, else those an earlier reading found.
    if (const auto& r = options_.blueRange ? options_.blueRange : options_.blueFound) info_.blueRange = *r;
    if (const auto& r = options_.greenRange ? options_.greenRange : options_.greenFound) info_.greenRange = *r;
    return true;
}

// Returns the next readable frame, skipping and recording lost ones on the way, so one call may
// pass over several time points; false once none are left.
bool TiffDecoder::ReadFrame(QString* error) {
    if (error) error->clear();
    have_ = false;
    // Ranges are looked for before the first frame; a range error is kept and makes this and every
    // later call fail with it.
    if (!rangesKnown_) FindRanges(&rangeError_);
    if (!rangeError_.isEmpty()) {
        if (error) *error = rangeError_;
        return false;
    }
    while (next_ < frames_) {
        const int t = next_++;
        QString why;
        // A non-null result means planes already mapped ahead; ReadPages is then skipped by the
        // short-circuit.
        mapped_ = TakeAhead(t);
        if (mapped_ || ReadPages(t, held_, &why)) {
            ++read_;
            number_ = t + 1;
            have_ = true;
            return true;
        }
        // Lost frames are kept 1-based; lossReason_ keeps only the first reason, preferring the
        // file's cut problem over the page's own reason.
        lost_.push_back(t + 1);
        if (lossReason_.isEmpty()) {
            const QString cut = file_.CutProblem();
            lossReason_ = cut.isEmpty() ? why : cut;
        }
    }
    return false;
}

// Does nothing when no frame is held. Role 0 is blue and role 1 green, both for the planes mapped
// ahead and for the pages held; each target needs room for a whole plane.
void TiffDecoder::SplitFrame(uint8_t* green, uint8_t* blue) {
    if (!have_) return;
    if (mapped_) {
        std::memcpy(green, mapped_[1].data(), mapped_[1].size());
        std::memcpy(blue, mapped_[0].data(), mapped_[0].size());
        return;
    }
    MapPlane(held_, 1, green);
    MapPlane(held_, 0, blue);
}

// Memory for reading: the pages of one time point (one when blue and green share the first time
// point's page) plus the read-ahead, or, while a range pass is still due, RangeWorkers() times
// those pages, whichever is more, plus the first page's tile size capped at 256 MiB.
int64_t TiffDecoder::ReadingBytes() const {
    if (file_.pages.empty() || frames_ == 0) return 0;
    const int64_t page = int64_t(PageBytes());
    const int64_t perTime = PageOf(0, 0) == PageOf(1, 0) ? 1 : 2;
    // A pass is due when samples are mapped, ranges are not yet known and a role has neither a
    // given nor a found range.
    const bool pass = info_.Mapped() && !rangesKnown_ &&
                      ((!options_.blueRange && !options_.blueFound) || (!options_.greenRange && !options_.greenFound));
    const int depth = AheadDepth();
    const int64_t reading = perTime * page + (depth > 0 ? int64_t(AheadBytes(depth)) : 0);
    return std::max(pass ? RangeWorkers() * perTime * page : 0, reading) +
           int64_t(std::min<uint64_t>(file_.pages[0].tileBytes, uint64_t(256) << 20));
}

// Hands found ranges back only for roles without a hand-given range, so a later opening (Open) can
// take them as blueFound and greenFound.
void TiffDecoder::FoundRanges(MovieInputOptions* options) const {
    if (!rangesKnown_ || !info_.Mapped()) return;
    if (!options_.blueRange) options->blueFound = info_.blueRange;
    if (!options_.greenRange) options->greenFound = info_.greenRange;
}

// Reads page p into out, planes one after another, rows top first. A page must have the first
// page's sample form and no repaired tags; ReadRawRun is tried first, and pages flagged afterFirst
// get no libtiff fallback.
bool TiffDecoder::ReadPage(int64_t p, std::vector<uint8_t>& out, QString* why) {
    const PageForm& first = file_.pages[0];
    const PageForm& page = file_.pages[size_t(p)];
    if (!page.SameSamples(first)) {
        *why = QStringLiteral("page %1 is %2, not %3 as the first page").arg(p + 1).arg(page.Text(), first.Text());
        return false;
    }
    if (!page.repaired.isEmpty()) {
        *why = QStringLiteral("page %1: libtiff had to ignore or repair the tags that place its samples (%2)")
                   .arg(p + 1)
                   .arg(page.repaired);
        return false;
    }
    if (ReadRawRun(file_, page, out)) return true;
    if (page.afterFirst) {
        *why = QStringLiteral("image %1, stored after the first page, cannot be read from the file").arg(p + 1);
        return false;
    }
    TIFF* tif = file_.tif;
    // Errors counted before this page let failed() append only a libtiff error raised while
    // reading it (the last one).
    const qsizetype errorsBefore = file_.messages.errors.size();
    auto failed = [&](const QString& what) {
        *why = QStringLiteral("page %1: %2").arg(p + 1).arg(
            file_.messages.errors.size() > errorsBefore ? what + QStringLiteral(" (") + file_.messages.errors.last() + u')'
                                                         : what);
        return false;
    };
    // Positions libtiff on the page's directory by its file offset.
    if (!TIFFSetSubDirectory(tif, page.offset)) return failed(QStringLiteral("its directory cannot be read"));
    const uint32_t w = page.width, h = page.height;
    const size_t bytes = page.bits / 8, spp = page.samples;
    // Example, 16-bit RGB with w 100: separate planes give pixelBytes 2, rowBytes 200 and 3
    // planes; contiguous gives pixelBytes 6, rowBytes 600 and 1 plane, the same total.
    const bool planar = page.planar == PLANARCONFIG_SEPARATE && spp > 1;
    const size_t planes = planar ? spp : 1;
    const size_t pixelBytes = planar ? bytes : bytes * spp;  // per pixel within a plane
    const size_t rowBytes = size_t(w) * pixelBytes;
    // Strip placement is checked against the file size and the decoded size before out is resized.
    if (const QString bad = StripsProblem(tif, page, file_.fileSize, uint64_t(rowBytes) * h * planes); !bad.isEmpty())
        return failed(bad);
    out.resize(rowBytes * h * planes);
    if (!page.tiled) {
        uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // A RowsPerStrip of 0 or above the height is taken as one strip per plane. Example: h 1000
        // and rps 64 give 16 strips per plane, the last of 40 rows.
        if (rps == 0 || rps > h) rps = h;
        const uint32_t perPlane = (h + rps - 1) / rps;
        // The strip count must be exact, e.g. 16 * 3 = 48 for separate RGB, so strip s of plane pl
        // is pl * perPlane + s.
        if (TIFFNumberOfStrips(tif) != perPlane * planes)
            return failed(QStringLiteral("it has %1 strips, not %2").arg(TIFFNumberOfStrips(tif)).arg(perPlane * planes));
        // Decoded rows must be rowBytes long, so strips land row for row in out.
        if (uint64_t(TIFFScanlineSize64(tif)) != rowBytes) return failed(QStringLiteral("its rows are of another size"));
        for (size_t pl = 0; pl < planes; ++pl)
            for (uint32_t s = 0; s < perPlane; ++s) {
                const uint32_t row0 = s * rps, rows = std::min(rps, h - row0);
                uint8_t* to = out.data() + (pl * h + row0) * rowBytes;
                const tmsize_t want = tmsize_t(rows) * tmsize_t(rowBytes);
                // A strip that decodes short fails the whole page.
                if (TIFFReadEncodedStrip(tif, uint32_t(pl * perPlane + s), to, want) != want)
                    return failed(QStringLiteral("strip %1 cannot be read").arg(pl * perPlane + s + 1));
            }
    } else {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileBytes = uint64_t(tw) * th * pixelBytes;
        // Tiles must be non-empty, at most 256 MiB and of the size libtiff computes for them.
        if (tw == 0 || th == 0 || tileBytes > (uint64_t(256) << 20) || uint64_t(TIFFTileSize64(tif)) != tileBytes)
            return failed(QStringLiteral("its tiles are of an unusable size"));
        // tile_ is reused from page to page.
        tile_.resize(size_t(tileBytes));
        for (size_t pl = 0; pl < planes; ++pl)
            for (uint32_t y = 0; y < h; y += th)
                for (uint32_t x = 0; x < w; x += tw) {
                    const uint32_t tileIndex = TIFFComputeTile(tif, x, y, 0, uint16_t(pl));
                    if (TIFFReadEncodedTile(tif, tileIndex, tile_.data(), tmsize_t(tileBytes)) != tmsize_t(tileBytes))
                        return failed(QStringLiteral("tile %1 cannot be read").arg(tileIndex + 1));
                    // Edge tiles copy only the part inside the page; in the tile buffer rows are
                    // always tw pixels wide. Example: w 1000, tw 256: the tile at x 768 copies 232
                    // pixels.
                    const uint32_t cw = std::min(tw, w - x), ch = std::min(th, h - y);
                    for (uint32_t r = 0; r < ch; ++r)
                        std::memcpy(out.data() + (pl * h + y + r) * rowBytes + x * pixelBytes,
                                    tile_.data() + size_t(r) * tw * pixelBytes, cw * pixelBytes);
                }
    }
    return true;
}

// Pages already held from the previous time point are not read again; when blue and green lie in
// one page it is read once and shared.
bool TiffDecoder::ReadPages(int t, HeldPages& into, QString* why) {
    const int64_t pb = PageOf(0, t), pg = PageOf(1, t);
    if (pb < 0 || pg < 0) {
        *why = QStringLiteral("the file holds no page for it");
        return false;
    }
    if (into.page[0] != pb) {
        // The slot is marked empty before reading, so a failed read, which may leave data
        // half-written, is never taken as that page later.
        into.page[0] = -1;
        if (!ReadPage(pb, into.data[0], why)) return false;
        into.page[0] = pb;
        into.planar[0] = file_.pages[size_t(pb)].planar == PLANARCONFIG_SEPARATE;
    }
    into.shared = pg == pb;
    if (into.shared) return true;
    if (into.page[1] != pg) {
        into.page[1] = -1;
        if (!ReadPage(pg, into.data[1], why)) return false;
        into.page[1] = pg;
        into.planar[1] = file_.pages[size_t(pg)].planar == PLANARCONFIG_SEPARATE;
    }
    return true;
}

// Decoded bytes of one page, from the first page's form, which every page read must share.
// Example: 512 x 512, 1 sample, 16 bits gives 524288.
size_t TiffDecoder::PageBytes() const {
    const PageForm& p = file_.pages[0];
    return size_t(p.width) * p.height * p.samples * (p.bits / 8);
}

// Writes one role's plane flipped vertically (source row y to row h - 1 - y): 8-bit samples
// copied, float samples through MapRealSampleToByte, 16-bit samples through mapping_[role]. When
// ContiguousSamples gives a pointer, rows are handled as runs of w samples; otherwise
// ForEachSample visits each one.
void TiffDecoder::MapPlane(const HeldPages& held, int role, uint8_t* to) const {
    const PageForm& page = file_.pages[0];
    const size_t w = page.width, h = page.height;
    if (page.bits == 8) {
        if (const uint8_t* run = ContiguousSamples<uint8_t>(held, role)) {
            for (size_t y = 0; y < h; ++y) std::memcpy(to + (h - 1 - y) * w, run + y * w, w);
            return;
        }
        ForEachSample<uint8_t>(held, role, [&](size_t y, size_t x, uint8_t v) { to[(h - 1 - y) * w + x] = v; });
    } else if (info_.real) {
        const SampleRange& r = role == 0 ? info_.blueRange : info_.greenRange;
        const long double lo = r.lo, hi = r.hi;
        ForEachSample<float>(held, role, [&](size_t y, size_t x, float v) {
            to[(h - 1 - y) * w + x] = MapRealSampleToByte(v, lo, hi);
        });
    } else {
        const SixteenBitMapping& mapping = mapping_[role];
        if (const uint16_t* run = ContiguousSamples<uint16_t>(held, role)) {
            for (size_t y = 0; y < h; ++y) mapping.Map(run + y * w, w, to + (h - 1 - y) * w);
            return;
        }
        // The per-sample path looks up the table, the same bytes Map gives.
        const uint8_t* table = mapping.Table();
        ForEachSample<uint16_t>(held, role, [&](size_t y, size_t x, uint16_t v) {
            to[(h - 1 - y) * w + x] = table[v];
        });
    }
}

// Case-insensitive check of the name's ending only.
bool IsTiffFileName(const QString& fileName) {
    const QString n = fileName.toLower();
    return n.endsWith(QLatin1String(".tif")) || n.endsWith(QLatin1String(".tiff"));
}

// Reads the four header bytes: II or MM (byte order), then 42 ('*', TIFF) or 43 ('+', BigTIFF). An
// unopenable or short file gives false.
bool StartsAsTiff(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4) ||
           head == QByteArray("MM\0+", 4);
}

// Uses default options; when no channels can be chosen the probe still succeeds, with blue and
// green 0.
bool ProbeTiffMovie(const QString& fileName, TiffMovieInfo* info, QString* error) {
    TiffFile file;
    if (!file.Open(fileName, error)) return false;
    TiffMovieInfo i = MovieInfoOf(file, fileName);
    QString ignored;
    if (!ChooseTiffChannels(file.layout, {}, &i.blue, &i.green, &ignored)) i.blue = i.green = 0;
    *info = std::move(i);
    return true;
}

QString TiffMappingText(const TiffMovieInfo& info) {
    return QStringLiteral("blue = %1, green = %2")
        .arg(ChannelText(info, info.blue, info.blueRange), ChannelText(info, info.green, info.greenRange));
}

// One "Name: value" line per item; the Mapping line appears only when samples are mapped.
QString TiffInputReport(const TiffMovieInfo& info) {
    const TiffLayout& l = info.layout;
    QString s;
    s += QStringLiteral("File: %1\n").arg(info.file);
    s += QStringLiteral("Layout: %1%2\n").arg(l.source, l.guessed ? QStringLiteral(" (guessed)") : QString());
    s += QStringLiteral("Pages: %1\n").arg(info.pages);
    s += QStringLiteral("Channels: %1\n").arg(l.channels);
    s += QStringLiteral("Slices: %1\n").arg(l.slices);
    s += QStringLiteral("Frames: %1\n").arg(l.frames);
    s += QStringLiteral("Page size: %1 x %2 pixels, %3 %4 per pixel\n")
             .arg(info.width)
             .arg(info.height)
             .arg(info.samples)
             .arg(info.samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples"));
    s += QStringLiteral("Bit depth: %1\n").arg(info.real ? QStringLiteral("32-bit float") : QStringLiteral("%1-bit unsigned").arg(info.bits));
    s += QStringLiteral("Compression: %1\n").arg(info.compression);
    s += QStringLiteral("Format: %1\n").arg(info.bigTiff ? QStringLiteral("BigTIFF") : QStringLiteral("TIFF"));
    s += QStringLiteral("Blue: %1\n").arg(ChannelText(info, info.blue, info.blueRange));
    s += QStringLiteral("Green: %1\n").arg(ChannelText(info, info.green, info.greenRange));
    if (info.Mapped())
        s += QStringLiteral("Mapping: v8 = trunc((min(max(v, LO), HI) - LO) * 255 / (HI - LO) + 0.5)\n");
    return s;
}

std::unique_ptr<MovieDecoder> NewTiffDecoder(const MovieInputOptions& options) {
    return std::make_unique<TiffDecoder>(options);
}
