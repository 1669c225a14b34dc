// The pages of a TIFF movie listed and checked: libtiff opened with handlers of the file's own that
// collect its messages, each page's directory read (where it lies, the form of its samples), the
// first page's samples checked, the list of pages followed to its end or its loop, the layout read
// from the first page's description, and ImageJ's one-page form of hyperstacks past 4 GB. Also the
// check that a page's strips or tiles can hold its samples, made before the page is read.
#include "formats/tiffreading.h"

#include <QFile>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/framesource.h"

namespace {

// Whether a warning of libtiff's is about the tags that place a page's strips or tiles: it then
// ignored or rebuilt them, and the page's samples may come from other bytes than the writer's.
bool NamesStripTags(const QString& w) {
    // Each name is matched as a plain substring of the message; "[Strip|Tile]" is literal text
    // here, not a pattern.
    for (const char* tag : {"StripOffsets", "StripByteCounts", "TileOffsets", "TileByteCounts", "RowsPerStrip",
                            "TileWidth", "TileLength", "[Strip|Tile]"})
        if (w.contains(QLatin1String(tag))) return true;
    return false;
}

// The message is formatted into a 512-byte buffer, so longer ones are cut. At most 20 are kept, so
// a badly damaged file cannot grow the list without end. A null user pointer only drops the
// message.
int CollectError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<TiffMessages*>(user);
    if (m && m->errors.size() < 20) m->errors << QString::fromLocal8Bit(text);
    (void)module;
    return 1;
}

// Strip and tile warnings are counted and remembered even after 20 warnings are kept, because
// TiffFile::Open compares the count before and after each directory. "nknown field" matches both
// "Unknown" and "unknown", and a warning already in the list is not added again.
int CollectWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<TiffMessages*>(user);
    const QString w = QString::fromLocal8Bit(text);
    if (m && NamesStripTags(w)) {
        ++m->stripWarnings;
        m->lastStripWarning = w;
    }
    // Tags libtiff does not know (ImageJ's own, for one) are no news to the user.
    if (m && m->warnings.size() < 20 && !w.contains(QLatin1String("nknown field")) && !m->warnings.contains(w))
        m->warnings << w;
    return 1;
}

// libtiff's process-wide handlers stay silent: every file has handlers of its own.
void SilenceGlobalHandlers() {
    // The static is initialised by the lambda once per process, and C++ makes that one
    // initialisation hold even when files are opened on several threads at once.
    static const bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

// Reads the directory libtiff has current. Width and height are not defaulted, so a page without
// them keeps 0 and UnreadableSamples rejects it. A page without a photometric tag is taken as RGB
// with 3 or more samples and as grey otherwise. A void sample format counts as unsigned, and a
// negative tile size counts as 0.
PageForm ReadPageForm(TIFF* tif) {
    PageForm p;
    p.offset = TIFFCurrentDirOffset(tif);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (p.format == SAMPLEFORMAT_VOID) p.format = SAMPLEFORMAT_UINT;
    p.tiled = TIFFIsTiled(tif);
    if (p.tiled) p.tileBytes = uint64_t(std::max<int64_t>(TIFFTileSize64(tif), 0));
    return p;
}

// The most bytes a codec gives for one byte it decodes, generously above what it can reach
// (PackBits 1:64, Deflate about 1:1032, LZW with a full table about 1:2730).
uint64_t MaxCompressionRatio(uint16_t compression) {
    // StripsProblem asks for at least pageBytes / ratio stored bytes, rounded up. For example, an
    // LZW page of 1,048,576 bytes needs 256 stored bytes, and a codec not named here is allowed
    // 1:65536.
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 128;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 2048;
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG: return 4096;
    default: return 65536;
    }
}

// Why the first page's samples cannot be read as a movie, "" when they can.
QString UnreadableSamples(const PageForm& p) {
    // The checks run in order (size, sample type, sample count, photometric kind), and the first
    // that fails gives the reason. The pixel count is multiplied in 64 bits so that two sides
    // below the limit cannot overflow.
    if (p.width == 0 || p.height == 0 || p.width > uint32_t(kMaxFrameSide) || p.height > uint32_t(kMaxFrameSide) ||
        int64_t(p.width) * p.height > kMaxFramePixels)
        return QStringLiteral("its pages are %1 x %2 pixels; Tarnix reads frames of 1 to %3 pixels a side and at most "
                              "%4 pixels")
            .arg(p.width)
            .arg(p.height)
            .arg(kMaxFrameSide)
            .arg(kMaxFramePixels);
    // Only three sample types pass: 8-bit unsigned, 16-bit unsigned and 32-bit float.
    const bool uint8 = p.bits == 8 && p.format == SAMPLEFORMAT_UINT;
    const bool uint16 = p.bits == 16 && p.format == SAMPLEFORMAT_UINT;
    const bool float32 = p.bits == 32 && p.format == SAMPLEFORMAT_IEEEFP;
    if (!uint8 && !uint16 && !float32)
        return QStringLiteral("its samples are %1-bit %2; Tarnix reads 8-bit and 16-bit unsigned integers and 32-bit "
                              "floats")
            .arg(p.bits)
            .arg(p.format == SAMPLEFORMAT_INT      ? QStringLiteral("signed integers")
                 : p.format == SAMPLEFORMAT_IEEEFP ? QStringLiteral("floats")
                 : p.format == SAMPLEFORMAT_UINT   ? QStringLiteral("unsigned integers")
                                                   : QStringLiteral("of sample format %1").arg(p.format));
    // Two samples per pixel, such as grey with alpha, are rejected here.
    if (p.samples != 1 && p.samples != 3 && p.samples != 4)
        return QStringLiteral("its pixels have %1 samples; Tarnix reads grey (1), RGB (3) and RGBA (4) pages")
            .arg(p.samples);
    if (p.samples == 1 && p.photometric != PHOTOMETRIC_MINISBLACK && p.photometric != PHOTOMETRIC_MINISWHITE)
        return QStringLiteral("its grey pages are of photometric kind %1 (a palette or a mask), not grey levels")
            .arg(p.photometric);
    // Colour pages of 3 or 4 samples must be RGB; any other photometric kind is rejected.
    if (p.samples >= 3 && p.photometric != PHOTOMETRIC_RGB)
        return QStringLiteral("its colour pages are of photometric kind %1, not RGB").arg(p.photometric);
    return {};
}

}  // namespace

// The options are freed right after opening, but the handlers keep pointing at *messages. It must
// therefore outlive the TIFF, as TiffFile's destructor ensures by closing it before its members
// go.
TIFF* OpenTiff(const QString& path, const char* mode, TiffMessages* messages) {
    SilenceGlobalHandlers();
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, CollectError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, CollectWarning, messages);
    // No single allocation of libtiff past 256 MB, whatever a damaged directory claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(256) << 20);
    // QFile::encodeName gives the name in the local 8-bit file-name encoding that libtiff's open
    // takes.
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Both Deflate codes get one name; a scheme not listed here is named by its number.
QString CompressionName(uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE: return QStringLiteral("none");
    case COMPRESSION_LZW: return QStringLiteral("LZW");
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return QStringLiteral("Deflate");
    case COMPRESSION_PACKBITS: return QStringLiteral("PackBits");
    case COMPRESSION_JPEG: return QStringLiteral("JPEG");
    case COMPRESSION_LZMA: return QStringLiteral("LZMA");
    case COMPRESSION_ZSTD: return QStringLiteral("Zstandard");
    default: return QStringLiteral("compression %1").arg(c);
    }
}

QString StripsProblem(TIFF* tif, const PageForm& p, uint64_t fileSize, uint64_t pageBytes) {
    const QString unit = p.tiled ? QStringLiteral("tile") : QStringLiteral("strip");
    // With plane-after-plane pages the strips of each plane follow one another. That is why row0
    // below uses i % perPlane.
    const uint32_t n = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (n == 0) return QStringLiteral("it has no %1s").arg(unit);
    uint64_t need = 0;  // bytes of one uncompressed strip or tile (a strip of rps rows)
    uint32_t rps = p.height, perPlane = 1;
    if (p.tiled) {
        need = uint64_t(TIFFTileSize64(tif));
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // A RowsPerStrip of 0, or one larger than the height, is taken as the whole page in one
        // strip.
        if (rps == 0 || rps > p.height) rps = p.height;
        // Strips per plane, rounded up. For example, height 100 with 16 rows a strip gives 7
        // strips, and the last (row0 96) holds 4 rows.
        perPlane = (p.height + rps - 1) / rps;
        need = uint64_t(TIFFScanlineSize64(tif));
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const uint64_t at = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err) return QStringLiteral("the place of its %1 %2 cannot be read").arg(unit).arg(i + 1);
        // The test is bytes > fileSize - at rather than at + bytes > fileSize, so that a huge
        // offset cannot overflow.
        if (fileSize > 0 && (at > fileSize || bytes > fileSize - at))
            return QStringLiteral("its %1 %2 (%3 bytes at byte %4) lies past the end of the file (%5 bytes)")
                .arg(unit)
                .arg(i + 1)
                .arg(bytes)
                .arg(at)
                .arg(fileSize);
        if (p.compression == COMPRESSION_NONE) {
            const uint32_t row0 = (i % perPlane) * rps;
            // An uncompressed strip must hold its own rows only: the last strip of a plane may be
            // shorter. A tile must always hold a whole tile.
            const uint64_t want = p.tiled ? need : need * std::min<uint64_t>(rps, p.height - std::min(row0, p.height));
            if (bytes < want)
                return QStringLiteral("its uncompressed %1 %2 holds %3 bytes, not the %4 of its samples")
                    .arg(unit)
                    .arg(i + 1)
                    .arg(bytes)
                    .arg(want);
        }
        // The sum saturates instead of wrapping around.
        total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    }
    if (p.compression == COMPRESSION_NONE) return {};
    // Strips may overlap or repeat, so their total is counted at most as the whole file; held <
    // total then adds "(the whole file)" to the message.
    const uint64_t held = fileSize > 0 ? std::min(total, fileSize) : total;
    const uint64_t ratio = MaxCompressionRatio(p.compression);
    // For example, a Deflate page of 4,194,304 bytes passes with 2048 stored bytes or more.
    if (held >= (pageBytes + ratio - 1) / ratio) return {};
    return QStringLiteral("its %1-compressed %2s hold %3 bytes%4, too few for a page of %5 bytes even at 1:%6, more "
                          "than the codec reaches")
        .arg(CompressionName(p.compression), unit)
        .arg(held)
        .arg(held < total ? QStringLiteral(" (the whole file)") : QString())
        .arg(pageBytes)
        .arg(ratio);
}

// fd is libtiff's own descriptor, so closing the TIFF closes it too; it is never closed
// separately.
TiffFile::~TiffFile() {
    if (tif) TIFFClose(tif);
}

// Reads the directory from the file itself, apart from libtiff's walk, so it still works after
// TIFFReadDirectory has stopped. A BigTIFF directory has an 8-byte count, 20-byte entries and an
// 8-byte next offset; a classic one has a 2-byte count, 12-byte entries and a 4-byte next offset.
// For example, a classic directory at 8 with 10 entries has its next offset at 130.
bool TiffFile::NextDirectoryOffset(uint64_t dirOffset, uint64_t* next) const {
    if (fd < 0) return false;
    auto read = [&](uint64_t at, void* to, size_t n) { return pread(fd, to, n, off_t(at)) == ssize_t(n); };
    if (bigTiff) {
        uint64_t count = 0;
        if (!read(dirOffset, &count, 8)) return false;
        if (swapped) TIFFSwabLong8(&count);
        // A count above 2^32 is refused, which keeps 20 * count within 64 bits.
        if (count > (uint64_t(1) << 32)) return false;
        if (!read(dirOffset + 8 + 20 * count, next, 8)) return false;
        if (swapped) TIFFSwabLong8(next);
        return true;
    }
    uint16_t count = 0;
    uint32_t at = 0;
    if (!read(dirOffset, &count, 2)) return false;
    if (swapped) TIFFSwabShort(&count);
    if (!read(dirOffset + 2 + 12 * uint64_t(count), &at, 4)) return false;
    if (swapped) TIFFSwabLong(&at);
    *next = at;
    return true;
}

// Only a file that shrank is reported. A file that is not regular, or whose size was 0 when
// listed, gives "".
QString TiffFile::CutProblem() const {
    struct stat st {};
    if (fd < 0 || fileSize == 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) >= fileSize) return {};
    return QStringLiteral("the file looks cut; it held %1 bytes when its pages were listed, but holds only %2 "
                          "bytes now")
        .arg(fileSize)
        .arg(st.st_size);
}

QString TiffFile::LastError() const {
    return messages.errors.isEmpty() ? QStringLiteral("libtiff gives no reason") : messages.errors.last();
}

bool TiffFile::Open(const QString& name, QString* error) {
    fileName = name;
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("Cannot open movie %1: %2.").arg(name, why);
        return false;
    };
    // A QFile is opened first so that a file that cannot be opened gets the system's reason rather
    // than libtiff's.
    QFile probe(name);
    if (!probe.open(QIODevice::ReadOnly)) return fail(probe.errorString());
    probe.close();
    // 'm' keeps libtiff from memory-mapping the file.
    tif = OpenTiff(name, "rm", &messages);
    if (!tif) return fail(QStringLiteral("it is not a TIFF file that can be read (%1)").arg(LastError()));
    bigTiff = TIFFIsBigTIFF(tif);
    swapped = TIFFIsByteSwapped(tif);
    // Pages are read directly only from a regular file, within the size it has now.
    struct stat st {};
    // A file that is not regular leaves fd at -1: no page is then read directly, and
    // NextDirectoryOffset fails, so loopsTo stays -1.
    if (fstat(TIFFFileno(tif), &st) == 0 && S_ISREG(st.st_mode)) {
        fd = TIFFFileno(tif);
        fileSize = uint64_t(st.st_size);
    }
    QByteArray description;
    int stripWarningsSeen = 0;
    for (;;) {
        // The limit is checked before a page is added, so at most kMaxTiffPages are listed.
        if (int64_t(pages.size()) >= kMaxTiffPages)
            return fail(QStringLiteral("it holds more than %1 pages").arg(kMaxTiffPages));
        pages.push_back(ReadPageForm(tif));
        // libtiff's warnings while it read this page's directory (the first one's: on opening).
        if (messages.stripWarnings > stripWarningsSeen) pages.back().repaired = messages.lastStripWarning;
        stripWarningsSeen = messages.stripWarnings;
        if (fd >= 0 && pages.back().repaired.isEmpty()) FindRawRun(tif, pages.back(), fileSize);
        if (pages.size() == 1) {
            char* text = nullptr;
            if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) description = QByteArray(text);
            // Only the first page's samples are checked here.
            if (const QString why = UnreadableSamples(pages[0]); !why.isEmpty()) return fail(why);
        }
        const qsizetype errorsBefore = messages.errors.size();
        // When the read fails without a new error, walkProblem stays empty, and the list is taken
        // as ended where the file ends it.
        if (!TIFFReadDirectory(tif)) {
            if (messages.errors.size() > errorsBefore) walkProblem = messages.errors.last();
            break;
        }
    }
    // The list may end by looping back to a page listed already.
    uint64_t next = 0;
    // Only an offset that matches a listed page sets loopsTo. For example, when the last of three
    // pages points at the first one's offset, loopsTo is 0; a nonzero offset that matches no
    // listed page leaves -1.
    if (NextDirectoryOffset(pages.back().offset, &next) && next != 0)
        for (size_t j = 0; j < pages.size(); ++j)
            if (pages[j].offset == next) {
                loopsTo = int64_t(j);
                break;
            }
    const int samples = pages[0].samples;
    const int64_t n = int64_t(pages.size());
    QString why;
    if (IsImageJDescription(description)) {
        if (!ParseImageJDescription(description, n, samples, &layout, &why)) return fail(why);
        // The one-page form is sought only for exactly one page, a walk that ended without error,
        // and a layout announcing more than one page.
        if (n == 1 && walkProblem.isEmpty() && layout.page.size() > 1 &&
            !ListImagesAfterFirstPage(description, fileSize, &why))
            return fail(why);
    } else if (IsOmeXml(description)) {
        if (!ParseOmeXml(description, n, samples, &layout, &why)) return fail(why);
    } else {
        layout = PlainTiffLayout(n, samples);
    }
    return true;
}

bool TiffFile::ListImagesAfterFirstPage(const QByteArray& description, uint64_t fileSize, QString* why) {
    const int64_t announced = int64_t(layout.page.size());
    // A copy, not a reference: the push_back calls below may move the vector's elements.
    const PageForm first = pages[0];
    if (first.rawBytes == 0) {
        *why = QStringLiteral("its ImageJ description announces %1 images, but the file has one page, whose "
                              "samples are not stored uncompressed in one run, so the images after it cannot be "
                              "found")
                   .arg(announced);
        return false;
    }
    // The number of whole images from the first run to the end of the file. For example, a file of
    // 10,000 bytes with a run of 3,000 bytes at 1,000 gives 3 images, at 1,000, 4,000 and 7,000.
    // If 5 were announced, imagesCut would say the file ends inside image 4 of the 5.
    const uint64_t room = (fileSize - first.rawOffset) / first.rawBytes;  // 1 at least (FindRawRun)
    const int64_t held = int64_t(std::min<uint64_t>(room, uint64_t(announced)));
    pages.reserve(size_t(held));
    for (int64_t k = 1; k < held; ++k) {
        // Each image keeps the first page's form and directory offset; only rawOffset differs.
        PageForm image = first;
        image.rawOffset = first.rawOffset + uint64_t(k) * first.rawBytes;
        image.afterFirst = true;
        pages.push_back(image);
    }
    // The layout is parsed again with the count held, so that it names no image past the file's
    // end.
    if (!ParseImageJDescription(description, held, first.samples, &layout, why)) return false;
    layout.source += QStringLiteral(", images stored one after another after the first page");
    if (held < announced)
        imagesCut = QStringLiteral("the file ends inside image %1 of the %2 its ImageJ description announces")
                        .arg(held + 1)
                        .arg(announced);
    return true;
}

// Takes pages[0], which a successful Open always leaves in place. The channels and ranges stay at
// their defaults, to be chosen later.
TiffMovieInfo MovieInfoOf(const TiffFile& file, const QString& fileName) {
    const PageForm& first = file.pages[0];
    TiffMovieInfo i;
    i.file = fileName;
    i.layout = file.layout;
    i.pages = int64_t(file.pages.size());
    i.width = int(first.width);
    i.height = int(first.height);
    i.bits = first.bits;
    i.real = first.format == SAMPLEFORMAT_IEEEFP;
    i.samples = first.samples;
    i.compression = CompressionName(first.compression);
    i.bigTiff = file.bigTiff;
    return i;
}
