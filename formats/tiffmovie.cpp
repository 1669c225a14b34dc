// The TIFF movie reader: the pages are listed once (their directory offsets and sample types), the
// layout comes from the first page's description, then every frame reads only the pages of its two
// channels. libtiff's messages are collected per file and reported with the file's name.
#include "formats/tiffmovie.h"

#include <tiffio.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/parallel.h"
#include "platform/framesource.h"

namespace {

// libtiff's messages for one file.
struct TiffMessages {
    QStringList errors, warnings;
    // Warnings that libtiff ignored or repaired a strip or tile tag (all of them counted), and the last.
    int stripWarnings = 0;
    QString lastStripWarning;
};

// Whether a warning of libtiff's is about the tags that place a page's strips or tiles: it then
// ignored or rebuilt them, and the page's samples may come from other bytes than the writer's.
bool NamesStripTags(const QString& w) {
    for (const char* tag : {"StripOffsets", "StripByteCounts", "TileOffsets", "TileByteCounts", "RowsPerStrip",
                            "TileWidth", "TileLength", "[Strip|Tile]"})
        if (w.contains(QLatin1String(tag))) return true;
    return false;
}

int CollectError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<TiffMessages*>(user);
    if (m && m->errors.size() < 20) m->errors << QString::fromLocal8Bit(text);
    (void)module;
    return 1;
}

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
    static const bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

TIFF* OpenTiff(const QString& path, const char* mode, TiffMessages* messages) {
    SilenceGlobalHandlers();
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, CollectError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, CollectWarning, messages);
    // No single allocation of libtiff past 256 MB, whatever a damaged directory claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(256) << 20);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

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

// What one page is: where its directory lies and the form of its samples.
struct PageForm {
    uint64_t offset = 0;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
    bool tiled = false;
    uint64_t tileBytes = 0;  // of a tiled page: one tile's samples, as read
    // Uncompressed samples stored in one run, strip after strip, exactly as the page's rows are
    // read: such a page is read from the file directly, without libtiff (rawBytes 0: through libtiff).
    uint64_t rawOffset = 0, rawBytes = 0;
    // An image of ImageJ's one-page form, stored after the first page's samples: it has no directory
    // of its own and is read from rawOffset only.
    bool afterFirst = false;
    // libtiff's warning when it had to ignore or repair the page's strip or tile tags: the page is
    // not read.
    QString repaired;
    bool SameSamples(const PageForm& o) const {
        return width == o.width && height == o.height && bits == o.bits && samples == o.samples && format == o.format;
    }
    QString Text() const {
        return QStringLiteral("%1 x %2 pixels of %3 %4-bit %5 %6")
            .arg(width)
            .arg(height)
            .arg(samples)
            .arg(bits)
            .arg(format == SAMPLEFORMAT_IEEEFP ? QStringLiteral("float")
                 : format == SAMPLEFORMAT_INT  ? QStringLiteral("signed")
                                               : QStringLiteral("unsigned"))
            .arg(samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples"));
    }
};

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

// Finds the page's one run of uncompressed samples (PageForm::rawOffset and rawBytes), when its
// strips lie back to back in order, each exactly its rows long, inside a file of fileSize bytes.
// Such a page reads to the same bytes as libtiff gives; anything else stays with libtiff.
void FindRawRun(TIFF* tif, PageForm& p, uint64_t fileSize) {
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    const bool known = (p.bits == 8 || p.bits == 16 || p.bits == 32) && (p.samples == 1 || p.samples == 3 || p.samples == 4);
    if (p.compression != COMPRESSION_NONE || p.tiled || fillOrder != FILLORDER_MSB2LSB || !known || p.width == 0 ||
        p.height == 0 || p.width > uint32_t(kMaxFrameSide) || p.height > uint32_t(kMaxFrameSide))
        return;
    const bool planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
    const uint64_t planes = planar ? p.samples : 1;
    const uint64_t rowBytes = uint64_t(p.width) * (p.bits / 8) * (planar ? 1 : p.samples);
    if (uint64_t(TIFFScanlineSize64(tif)) != rowBytes) return;
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > p.height) rps = p.height;
    const uint32_t perPlane = (p.height + rps - 1) / rps;
    if (uint64_t(TIFFNumberOfStrips(tif)) != perPlane * planes) return;
    const uint64_t start = TIFFGetStrileOffset(tif, 0);
    uint64_t at = start;
    for (uint64_t pl = 0; pl < planes; ++pl)
        for (uint32_t s = 0; s < perPlane; ++s) {
            const uint32_t strip = uint32_t(pl * perPlane + s);
            const uint64_t want = uint64_t(std::min(rps, p.height - s * rps)) * rowBytes;
            if (TIFFGetStrileOffset(tif, strip) != at || TIFFGetStrileByteCount(tif, strip) != want) return;
            at += want;
        }
    if (at < start || at > fileSize) return;
    p.rawOffset = start;
    p.rawBytes = at - start;
}

// The most bytes a codec gives for one byte it decodes, generously above what it can reach
// (PackBits 1:64, Deflate about 1:1032, LZW with a full table about 1:2730).
uint64_t MaxCompressionRatio(uint16_t compression) {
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

// Why the page's strips or tiles (those of the directory libtiff has read) cannot hold its
// pageBytes of samples, "" when they can; checked before any buffer of the page's size is taken.
// Every strip lies inside the file (of fileSize bytes; 0: not known); uncompressed strips hold
// their rows' bytes, compressed ones together, counted at most as the whole file, at least
// pageBytes at the codec's MaxCompressionRatio.
QString StripsProblem(TIFF* tif, const PageForm& p, uint64_t fileSize, uint64_t pageBytes) {
    const QString unit = p.tiled ? QStringLiteral("tile") : QStringLiteral("strip");
    const uint32_t n = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (n == 0) return QStringLiteral("it has no %1s").arg(unit);
    uint64_t need = 0;  // bytes of one uncompressed strip or tile (a strip of rps rows)
    uint32_t rps = p.height, perPlane = 1;
    if (p.tiled) {
        need = uint64_t(TIFFTileSize64(tif));
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0 || rps > p.height) rps = p.height;
        perPlane = (p.height + rps - 1) / rps;
        need = uint64_t(TIFFScanlineSize64(tif));
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int err = 0;
        const uint64_t at = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err) return QStringLiteral("the place of its %1 %2 cannot be read").arg(unit).arg(i + 1);
        if (fileSize > 0 && (at > fileSize || bytes > fileSize - at))
            return QStringLiteral("its %1 %2 (%3 bytes at byte %4) lies past the end of the file (%5 bytes)")
                .arg(unit)
                .arg(i + 1)
                .arg(bytes)
                .arg(at)
                .arg(fileSize);
        if (p.compression == COMPRESSION_NONE) {
            const uint32_t row0 = (i % perPlane) * rps;
            const uint64_t want = p.tiled ? need : need * std::min<uint64_t>(rps, p.height - std::min(row0, p.height));
            if (bytes < want)
                return QStringLiteral("its uncompressed %1 %2 holds %3 bytes, not the %4 of its samples")
                    .arg(unit)
                    .arg(i + 1)
                    .arg(bytes)
                    .arg(want);
        }
        total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    }
    if (p.compression == COMPRESSION_NONE) return {};
    const uint64_t held = fileSize > 0 ? std::min(total, fileSize) : total;
    const uint64_t ratio = MaxCompressionRatio(p.compression);
    if (held >= (pageBytes + ratio - 1) / ratio) return {};
    return QStringLiteral("its %1-compressed %2s hold %3 bytes%4, too few for a page of %5 bytes even at 1:%6, more "
                          "than the codec reaches")
        .arg(CompressionName(p.compression), unit)
        .arg(held)
        .arg(held < total ? QStringLiteral(" (the whole file)") : QString())
        .arg(pageBytes)
        .arg(ratio);
}

// Why the first page's samples cannot be read as a movie, "" when they can.
QString UnreadableSamples(const PageForm& p) {
    if (p.width == 0 || p.height == 0 || p.width > uint32_t(kMaxFrameSide) || p.height > uint32_t(kMaxFrameSide) ||
        int64_t(p.width) * p.height > kMaxFramePixels)
        return QStringLiteral("its pages are %1 x %2 pixels; Tarnix reads frames of 1 to %3 pixels a side and at most "
                              "%4 pixels")
            .arg(p.width)
            .arg(p.height)
            .arg(kMaxFrameSide)
            .arg(kMaxFramePixels);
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
    if (p.samples != 1 && p.samples != 3 && p.samples != 4)
        return QStringLiteral("its pixels have %1 samples; Tarnix reads grey (1), RGB (3) and RGBA (4) pages")
            .arg(p.samples);
    if (p.samples == 1 && p.photometric != PHOTOMETRIC_MINISBLACK && p.photometric != PHOTOMETRIC_MINISWHITE)
        return QStringLiteral("its grey pages are of photometric kind %1 (a palette or a mask), not grey levels")
            .arg(p.photometric);
    if (p.samples >= 3 && p.photometric != PHOTOMETRIC_RGB)
        return QStringLiteral("its colour pages are of photometric kind %1, not RGB").arg(p.photometric);
    return {};
}

// The movie's file opened and its pages listed; the layout read; no pixel read yet.
struct TiffFile {
    TIFF* tif = nullptr;
    TiffMessages messages;
    QString fileName;
    std::vector<PageForm> pages;
    TiffLayout layout;
    QString walkProblem;  // why the list of pages ended early, "" when it ended as the file says
    QString imagesCut;    // ImageJ's one-page form: why the file holds fewer images than announced
    // The page (0-based) that the last page listed points back to, -1 when the list does not loop.
    // A loop to the first page is a writer's habit and holds every page; any other hides the rest.
    int64_t loopsTo = -1;
    bool bigTiff = false;
    bool swapped = false;  // the file's byte order is not the machine's
    int fd = -1;           // libtiff's descriptor, for reading pages directly (pread: no shared offset)
    uint64_t fileSize = 0;  // when the pages were listed (0: not a regular file)

    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
    // The offset of the directory after the one at dirOffset, as the file says (0: none). False
    // when it cannot be read.
    bool NextDirectoryOffset(uint64_t dirOffset, uint64_t* next) const {
        if (fd < 0) return false;
        auto read = [&](uint64_t at, void* to, size_t n) { return pread(fd, to, n, off_t(at)) == ssize_t(n); };
        if (bigTiff) {
            uint64_t count = 0;
            if (!read(dirOffset, &count, 8)) return false;
            if (swapped) TIFFSwabLong8(&count);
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
    // Why pages may be gone: the file is shorter now than when its pages were listed; "" when not.
    QString CutProblem() const {
        struct stat st {};
        if (fd < 0 || fileSize == 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) >= fileSize) return {};
        return QStringLiteral("the file looks cut; it held %1 bytes when its pages were listed, but holds only %2 "
                              "bytes now")
            .arg(fileSize)
            .arg(st.st_size);
    }
    QString LastError() const {
        return messages.errors.isEmpty() ? QStringLiteral("libtiff gives no reason") : messages.errors.last();
    }
    // False with *error (naming the file) when it is no TIFF movie Tarnix reads.
    bool Open(const QString& name, QString* error) {
        fileName = name;
        auto fail = [&](const QString& why) {
            if (error) *error = QStringLiteral("Cannot open movie %1: %2.").arg(name, why);
            return false;
        };
        QFile probe(name);
        if (!probe.open(QIODevice::ReadOnly)) return fail(probe.errorString());
        probe.close();
        tif = OpenTiff(name, "rm", &messages);
        if (!tif) return fail(QStringLiteral("it is not a TIFF file that can be read (%1)").arg(LastError()));
        bigTiff = TIFFIsBigTIFF(tif);
        swapped = TIFFIsByteSwapped(tif);
        // Pages are read directly only from a regular file, within the size it has now.
        struct stat st {};
        if (fstat(TIFFFileno(tif), &st) == 0 && S_ISREG(st.st_mode)) {
            fd = TIFFFileno(tif);
            fileSize = uint64_t(st.st_size);
        }
        QByteArray description;
        int stripWarningsSeen = 0;
        for (;;) {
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
                if (const QString why = UnreadableSamples(pages[0]); !why.isEmpty()) return fail(why);
            }
            const qsizetype errorsBefore = messages.errors.size();
            if (!TIFFReadDirectory(tif)) {
                if (messages.errors.size() > errorsBefore) walkProblem = messages.errors.last();
                break;
            }
        }
        // The list may end by looping back to a page listed already.
        uint64_t next = 0;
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

    // ImageJ's form of hyperstacks past 4 GB (one page whose description announces all images): the
    // images follow the first page's samples one after another, each as long. They are listed as
    // pages without a directory (PageForm::afterFirst), as many as the file holds whole; fewer than
    // announced is a cut file (imagesCut). False with *why when the first page is not stored so.
    bool ListImagesAfterFirstPage(const QByteArray& description, uint64_t fileSize, QString* why) {
        const int64_t announced = int64_t(layout.page.size());
        const PageForm first = pages[0];
        if (first.rawBytes == 0) {
            *why = QStringLiteral("its ImageJ description announces %1 images, but the file has one page, whose "
                                  "samples are not stored uncompressed in one run, so the images after it cannot be "
                                  "found")
                       .arg(announced);
            return false;
        }
        const uint64_t room = (fileSize - first.rawOffset) / first.rawBytes;  // 1 at least (FindRawRun)
        const int64_t held = int64_t(std::min<uint64_t>(room, uint64_t(announced)));
        pages.reserve(size_t(held));
        for (int64_t k = 1; k < held; ++k) {
            PageForm image = first;
            image.rawOffset = first.rawOffset + uint64_t(k) * first.rawBytes;
            image.afterFirst = true;
            pages.push_back(image);
        }
        if (!ParseImageJDescription(description, held, first.samples, &layout, why)) return false;
        layout.source += QStringLiteral(", images stored one after another after the first page");
        if (held < announced)
            imagesCut = QStringLiteral("the file ends inside image %1 of the %2 its ImageJ description announces")
                            .arg(held + 1)
                            .arg(announced);
        return true;
    }
};

// What an opened file holds, as its first page and layout describe it (no channels chosen yet).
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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARNIX_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define TARNIX_VECTOR_KERNEL
#endif

// The smallest and largest of n 16-bit samples, folded into *lo and *hi (a loop the compiler
// vectorises).
TARNIX_VECTOR_KERNEL void FoldMinMax16(const uint16_t* __restrict v, size_t n, uint16_t* lo, uint16_t* hi) {
    uint16_t a = *lo, b = *hi;
    for (size_t i = 0; i < n; ++i) {
        a = v[i] < a ? v[i] : a;
        b = v[i] > b ? v[i] : b;
    }
    *lo = a;
    *hi = b;
}

// Reads the page's run of samples (FindRawRun) into out, in the machine's byte order, as libtiff
// would give them. False when the file does not hold all its bytes now (libtiff then says why).
// Safe on any thread: pread keeps no shared file position.
bool ReadRawRun(const TiffFile& file, const PageForm& page, std::vector<uint8_t>& out) {
    if (file.fd < 0 || page.rawBytes == 0) return false;
    out.resize(size_t(page.rawBytes));
    uint8_t* to = out.data();
    uint64_t done = 0;
    while (done < page.rawBytes) {
        const size_t chunk = size_t(std::min<uint64_t>(page.rawBytes - done, uint64_t(1) << 30));
        const ssize_t n = pread(file.fd, to + done, chunk, off_t(page.rawOffset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    if (file.swapped && page.bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(to), tmsize_t(done / 2));
    if (file.swapped && page.bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(to), tmsize_t(done / 4));
    return true;
}

// The pages of one time point as read: the page of each role (one buffer when both roles share a
// page), rows top first, samples as the page stores them (interleaved, or plane after plane).
struct HeldPages {
    std::vector<uint8_t> data[2];
    int64_t page[2] = {-1, -1};
    bool planar[2] = {false, false};
    bool shared = false;
    int Slot(int role) const { return shared || role == 0 ? 0 : 1; }
};

// Frames made ahead on threads of their own, into a ring of slots, and handed out in order: a
// worker takes the next frame as soon as a slot is free, so that neither side waits for the other
// frame by frame. job(t, worker, slot) makes time point t into the slot; false when it cannot.
class AheadRing {
public:
    using Job = std::function<bool(int t, int worker, int slot)>;
    AheadRing(int workers, int depth, int end, Job job) : depth_(depth), end_(end), job_(std::move(job)) {
        slots_.resize(size_t(depth));
        for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { Work(w); });
    }
    ~AheadRing() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    // Waits for time point t (asked for in increasing order; the slot of the one asked for before
    // is free again). Its slot, or -1 when its job failed.
    int Take(int t) {
        std::unique_lock<std::mutex> lock(m_);
        taken_ = t;
        work_.notify_all();
        Slot& slot = slots_[size_t(t % depth_)];
        done_.wait(lock, [&] { return slot.frame == t && slot.state != State::Working; });
        return slot.state == State::Done ? t % depth_ : -1;
    }

private:
    enum class State { Working, Done, Failed };
    struct Slot {
        int frame = -1;
        State state = State::Failed;
    };
    void Work(int worker) {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            work_.wait(lock, [&] { return quit_ || next_ >= end_ || next_ < taken_ + depth_; });
            if (quit_ || next_ >= end_) return;
            const int t = next_++;
            Slot& slot = slots_[size_t(t % depth_)];
            slot = {t, State::Working};
            lock.unlock();
            const bool ok = job_(t, worker, t % depth_);
            lock.lock();
            slot.state = ok ? State::Done : State::Failed;
            done_.notify_one();  // only the caller waits for a job's end
        }
    }
    const int depth_, end_;
    Job job_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable work_, done_;  // workers wait for a free slot, the caller for its frame
    int next_ = 0, taken_ = 0;
    bool quit_ = false;
};

class TiffDecoder final : public MovieDecoder {
public:
    explicit TiffDecoder(const MovieInputOptions& options) : options_(options) {}

    bool Open(const QString& fileName, QString* error) override {
        if (!file_.Open(fileName, error)) return false;
        info_ = MovieInfoOf(file_, fileName);
        QString why = SampleRangeProblem(options_);
        if (!why.isEmpty() || !ChooseTiffChannels(file_.layout, options_, &info_.blue, &info_.green, &why)) {
            if (error) *error = QStringLiteral("Cannot open movie %1: %2.").arg(fileName, why);
            return false;
        }
        // The frames: time points up to the last one whose two pages the file holds.
        const TiffLayout& l = file_.layout;
        frames_ = 0;
        for (int t = 0; t < l.frames; ++t)
            if (l.PageOf(info_.blue - 1, t) >= 0 && l.PageOf(info_.green - 1, t) >= 0) frames_ = t + 1;
        const QString name = fileName;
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
        if (l.kind != TiffLayoutKind::Plain) {
            // Pages the layout leaves out are not read: said, as they may hold what was meant.
            std::vector<char> used(file_.pages.size(), 0);
            for (const int64_t p : l.page)
                if (p >= 0) used[size_t(p)] = 1;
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
        for (int t = 0; t < frames_; ++t)
            for (int role = 0; role < 2; ++role)
                if (const int64_t p = PageOf(role, t); p >= 0 && size_t(p) < read.size()) read[size_t(p)] = 1;
        for (size_t p = 0, told = 0; p < file_.pages.size() && told < 3; ++p)
            if (!file_.pages[p].repaired.isEmpty() && !read[p]) {
                notes_ << QStringLiteral("Movie %1: libtiff had to ignore or repair the tags that place the samples of "
                                         "page %2 (%3); no frame is read from that page.")
                              .arg(name)
                              .arg(p + 1)
                              .arg(file_.pages[p].repaired);
                ++told;
            }
        if (file_.pages[0].compression == COMPRESSION_JPEG)
            notes_ << QStringLiteral("Movie %1: its pages are JPEG-compressed, which is lossy: the samples read are "
                                     "the decoder's approximation of those recorded.")
                          .arg(name);
        for (const QString& w : file_.messages.warnings.mid(0, 3))
            notes_ << QStringLiteral("Movie %1: libtiff warns: %2.").arg(name, w);
        file_.messages.warnings.clear();
        // Ranges given by hand, else those an earlier reading found.
        if (const auto& r = options_.blueRange ? options_.blueRange : options_.blueFound) info_.blueRange = *r;
        if (const auto& r = options_.greenRange ? options_.greenRange : options_.greenFound) info_.greenRange = *r;
        return true;
    }
    int Width() const override { return info_.width; }
    int Height() const override { return info_.height; }
    int HeaderFrameCount() const override { return file_.layout.frames; }
    int64_t MostFrames() const override { return frames_; }  // time points whose pages the file lists

    bool ReadFrame(QString* error) override {
        if (error) error->clear();
        have_ = false;
        if (!rangesKnown_) FindRanges(&rangeError_);
        if (!rangeError_.isEmpty()) {
            if (error) *error = rangeError_;
            return false;
        }
        while (next_ < frames_) {
            const int t = next_++;
            QString why;
            mapped_ = TakeAhead(t);
            if (mapped_ || ReadPages(t, held_, &why)) {
                ++read_;
                number_ = t + 1;
                have_ = true;
                return true;
            }
            lost_.push_back(t + 1);
            if (lossReason_.isEmpty()) {
                const QString cut = file_.CutProblem();
                lossReason_ = cut.isEmpty() ? why : cut;
            }
        }
        return false;
    }

    void SplitFrame(uint8_t* green, uint8_t* blue) override {
        if (!have_) return;
        if (mapped_) {
            std::memcpy(green, mapped_[1].data(), mapped_[1].size());
            std::memcpy(blue, mapped_[0].data(), mapped_[0].size());
            return;
        }
        MapPlane(held_, 1, green);
        MapPlane(held_, 0, blue);
    }
    int FramesRead() const override { return read_; }
    int FrameNumber() const override { return number_; }
    // The list of pages broke off (a cut or damaged file) or loops back to a page other than the
    // first; a list whose last page points back to the first holds every page.
    bool EndedEarly() const override {
        return file_.loopsTo > 0 || (!file_.walkProblem.isEmpty() && file_.loopsTo != 0) ||
               !file_.imagesCut.isEmpty();
    }
    const std::vector<int>& ConcealedFrames() const override { return none_; }
    const std::vector<int>& LostFrames() const override { return lost_; }
    const QString& LossReason() const override { return lossReason_; }
    // The layout announces time points whose pages the file does not hold.
    bool Truncated() const override { return frames_ < file_.layout.frames; }
    const QStringList& ContainerNotes() const override { return notes_; }
    QString InputMapping() const override { return TiffMappingText(info_); }
    QString InputReport() const override { return TiffInputReport(info_); }
    const TiffMovieInfo* TiffInfo() const override { return &info_; }
    // The pages held at once, at most: those of a time point (one page when both channels lie in
    // it), in the default ranges' pass those of each worker, while reading those of the frames made
    // ahead, and a tile.
    int64_t ReadingBytes() const override {
        if (file_.pages.empty() || frames_ == 0) return 0;
        const int64_t page = int64_t(PageBytes());
        const int64_t perTime = PageOf(0, 0) == PageOf(1, 0) ? 1 : 2;
        const bool pass = info_.Mapped() && !rangesKnown_ &&
                          ((!options_.blueRange && !options_.blueFound) || (!options_.greenRange && !options_.greenFound));
        const int depth = AheadDepth();
        const int64_t reading = perTime * page + (depth > 0 ? int64_t(AheadBytes(depth)) : 0);
        return std::max(pass ? RangeWorkers() * perTime * page : 0, reading) +
               int64_t(std::min<uint64_t>(file_.pages[0].tileBytes, uint64_t(256) << 20));
    }
    void FoundRanges(MovieInputOptions* options) const override {
        if (!rangesKnown_ || !info_.Mapped()) return;
        if (!options_.blueRange) options->blueFound = info_.blueRange;
        if (!options_.greenRange) options->greenFound = info_.greenRange;
    }

private:
    int Channel(int role) const { return role == 0 ? info_.blue : info_.green; }
    int64_t PageOf(int role, int t) const { return file_.layout.PageOf(Channel(role) - 1, t); }
    // The sample of the page that holds the role's channel.
    int SampleOf(int role) const { return file_.layout.channelsInSamples ? Channel(role) - 1 : 0; }

    // Reads page p (its directory, then every strip or tile) into out: rows top first, samples as
    // the page stores them (interleaved, or plane after plane). False with *why.
    bool ReadPage(int64_t p, std::vector<uint8_t>& out, QString* why) {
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
        const qsizetype errorsBefore = file_.messages.errors.size();
        auto failed = [&](const QString& what) {
            *why = QStringLiteral("page %1: %2").arg(p + 1).arg(
                file_.messages.errors.size() > errorsBefore ? what + QStringLiteral(" (") + file_.messages.errors.last() + u')'
                                                             : what);
            return false;
        };
        if (!TIFFSetSubDirectory(tif, page.offset)) return failed(QStringLiteral("its directory cannot be read"));
        const uint32_t w = page.width, h = page.height;
        const size_t bytes = page.bits / 8, spp = page.samples;
        const bool planar = page.planar == PLANARCONFIG_SEPARATE && spp > 1;
        const size_t planes = planar ? spp : 1;
        const size_t pixelBytes = planar ? bytes : bytes * spp;  // per pixel within a plane
        const size_t rowBytes = size_t(w) * pixelBytes;
        if (const QString bad = StripsProblem(tif, page, file_.fileSize, uint64_t(rowBytes) * h * planes); !bad.isEmpty())
            return failed(bad);
        out.resize(rowBytes * h * planes);
        if (!page.tiled) {
            uint32_t rps = 0;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
            if (rps == 0 || rps > h) rps = h;
            const uint32_t perPlane = (h + rps - 1) / rps;
            if (TIFFNumberOfStrips(tif) != perPlane * planes)
                return failed(QStringLiteral("it has %1 strips, not %2").arg(TIFFNumberOfStrips(tif)).arg(perPlane * planes));
            if (uint64_t(TIFFScanlineSize64(tif)) != rowBytes) return failed(QStringLiteral("its rows are of another size"));
            for (size_t pl = 0; pl < planes; ++pl)
                for (uint32_t s = 0; s < perPlane; ++s) {
                    const uint32_t row0 = s * rps, rows = std::min(rps, h - row0);
                    uint8_t* to = out.data() + (pl * h + row0) * rowBytes;
                    const tmsize_t want = tmsize_t(rows) * tmsize_t(rowBytes);
                    if (TIFFReadEncodedStrip(tif, uint32_t(pl * perPlane + s), to, want) != want)
                        return failed(QStringLiteral("strip %1 cannot be read").arg(pl * perPlane + s + 1));
                }
        } else {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            const uint64_t tileBytes = uint64_t(tw) * th * pixelBytes;
            if (tw == 0 || th == 0 || tileBytes > (uint64_t(256) << 20) || uint64_t(TIFFTileSize64(tif)) != tileBytes)
                return failed(QStringLiteral("its tiles are of an unusable size"));
            tile_.resize(size_t(tileBytes));
            for (size_t pl = 0; pl < planes; ++pl)
                for (uint32_t y = 0; y < h; y += th)
                    for (uint32_t x = 0; x < w; x += tw) {
                        const uint32_t tileIndex = TIFFComputeTile(tif, x, y, 0, uint16_t(pl));
                        if (TIFFReadEncodedTile(tif, tileIndex, tile_.data(), tmsize_t(tileBytes)) != tmsize_t(tileBytes))
                            return failed(QStringLiteral("tile %1 cannot be read").arg(tileIndex + 1));
                        const uint32_t cw = std::min(tw, w - x), ch = std::min(th, h - y);
                        for (uint32_t r = 0; r < ch; ++r)
                            std::memcpy(out.data() + (pl * h + y + r) * rowBytes + x * pixelBytes,
                                        tile_.data() + size_t(r) * tw * pixelBytes, cw * pixelBytes);
                    }
        }
        return true;
    }

    // The pages of both roles at time point t into `into` (one read when they share a page; a page
    // held already is not read again). Through libtiff where a page is not read directly: on this
    // thread only.
    bool ReadPages(int t, HeldPages& into, QString* why) {
        const int64_t pb = PageOf(0, t), pg = PageOf(1, t);
        if (pb < 0 || pg < 0) {
            *why = QStringLiteral("the file holds no page for it");
            return false;
        }
        if (into.page[0] != pb) {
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

    // Whether both pages of time point t are read directly (FindRawRun) and of the first page's form.
    bool ReadsDirectly(int t) const {
        if (file_.fd < 0) return false;
        for (int role = 0; role < 2; ++role) {
            const int64_t p = PageOf(role, t);
            if (p < 0 || file_.pages[size_t(p)].rawBytes == 0 || !file_.pages[size_t(p)].SameSamples(file_.pages[0]))
                return false;
        }
        return true;
    }

    // The pages of time point t read directly into `into`, without libtiff: safe on any thread.
    // False when they cannot be (ReadPages then reads them and says why).
    bool ReadPagesDirectly(int t, HeldPages& into) const {
        if (!ReadsDirectly(t)) return false;
        const int64_t pb = PageOf(0, t), pg = PageOf(1, t);
        into.page[0] = into.page[1] = -1;
        into.shared = pg == pb;
        for (int slot = 0; slot < (into.shared ? 1 : 2); ++slot) {
            const int64_t p = slot == 0 ? pb : pg;
            const PageForm& page = file_.pages[size_t(p)];
            if (!ReadRawRun(file_, page, into.data[slot])) return false;
            into.page[slot] = p;
            into.planar[slot] = page.planar == PLANARCONFIG_SEPARATE;
        }
        return true;
    }

    // Bytes of one page as read (all its samples).
    size_t PageBytes() const {
        const PageForm& p = file_.pages[0];
        return size_t(p.width) * p.height * p.samples * (p.bits / 8);
    }

    // The blue and green plane of time point t made ahead on other cores, when a second core is
    // there, some pages are read directly and the pages and planes on their way take at most
    // kAheadBytes; nullptr when they were not (or could not be: the pages are then read here,
    // through libtiff, which says why).
    static constexpr size_t kAheadBytes = size_t(64) << 20;
    static constexpr int kAheadWorkers = 2;
    // The slots of the frames made ahead: for a few frames, for two when they are large; 0 when
    // frames are not made ahead (one core, pages past kAheadBytes, none read directly).
    int AheadDepth() const {
        int depth = 4;
        if (AheadBytes(depth) > kAheadBytes) depth = 2;
        if (DefaultThreadCount() < 2 || AheadBytes(depth) > kAheadBytes ||
            std::none_of(file_.pages.begin(), file_.pages.end(), [](const PageForm& p) { return p.rawBytes > 0; }))
            return 0;
        return depth;
    }
    // The workers' pages and the slots' planes of a ring of `depth` slots.
    size_t AheadBytes(int depth) const {
        return size_t(kAheadWorkers) * 2 * PageBytes() + size_t(depth) * 2 * size_t(info_.width) * size_t(info_.height);
    }
    // Workers of the default ranges' pass: a second one when its pages take at most kAheadBytes.
    int RangeWorkers() const { return 2 * 2 * PageBytes() <= kAheadBytes ? std::min(2, DefaultThreadCount()) : 1; }

    const std::vector<uint8_t>* TakeAhead(int t) {
        if (!ring_ && !noRing_) {
            const size_t planeBytes = size_t(info_.width) * size_t(info_.height);
            const int workers = kAheadWorkers;
            const int depth = AheadDepth();
            noRing_ = depth == 0;
            if (noRing_) return nullptr;
            aheadPages_.resize(size_t(workers));
            aheadPlanes_.resize(size_t(depth));
            for (auto& planes : aheadPlanes_)
                for (auto& plane : planes) plane.resize(planeBytes);
            ring_ = std::make_unique<AheadRing>(workers, depth, frames_, [this](int u, int worker, int slot) {
                try {
                    HeldPages& pages = aheadPages_[size_t(worker)];
                    if (!ReadPagesDirectly(u, pages)) return false;
                    for (int role = 0; role < 2; ++role)
                        MapPlane(pages, role, aheadPlanes_[size_t(slot)][role].data());
                    return true;
                } catch (const std::bad_alloc&) {
                    return false;  // read here instead, where running out of memory is reported
                }
            });
        }
        if (!ring_) return nullptr;
        const int slot = ring_->Take(t);
        return slot < 0 ? nullptr : aheadPlanes_[size_t(slot)].data();
    }

    // Calls f(row, x, value) for the role's samples of the pages held (row counted from the top).
    template <typename T, typename F>
    void ForEachSample(const HeldPages& held, int role, F&& f) const {
        const PageForm& page = file_.pages[0];
        const size_t w = page.width, h = page.height, spp = page.samples;
        const int slot = held.Slot(role);
        const bool planar = held.planar[slot] && spp > 1;
        const int s = SampleOf(role);
        const T* base = reinterpret_cast<const T*>(held.data[slot].data());
        for (size_t y = 0; y < h; ++y) {
            if (spp == 1) {
                const T* row = base + y * w;
                for (size_t x = 0; x < w; ++x) f(y, x, row[x]);
            } else if (planar) {
                const T* row = base + (size_t(s) * h + y) * w;
                for (size_t x = 0; x < w; ++x) f(y, x, row[x]);
            } else {
                const T* row = base + y * w * spp + size_t(s);
                for (size_t x = 0; x < w; ++x) f(y, x, row[x * spp]);
            }
        }
    }

    // The role's samples when they lie side by side (grey pages, or one plane of a planar page):
    // the first of width x height; nullptr when they are interleaved with other samples.
    template <typename T>
    const T* ContiguousSamples(const HeldPages& held, int role) const {
        const PageForm& page = file_.pages[0];
        const int slot = held.Slot(role);
        const T* base = reinterpret_cast<const T*>(held.data[slot].data());
        if (page.samples == 1) return base;
        if (!held.planar[slot]) return nullptr;
        return base + size_t(SampleOf(role)) * page.width * page.height;
    }

    // Folds the role's samples of the pages held into the range lo..hi found so far. Float samples
    // that are NaN or infinite are no data: they stay out of the range (and map to 0).
    void FoldRange(const HeldPages& held, int role, double& lo, double& hi) const {
        if (info_.real) {
            float a = std::numeric_limits<float>::infinity(), b = -a;
            ForEachSample<float>(held, role, [&](size_t, size_t, float v) {
                if (!std::isfinite(v)) return;
                if (v < a) a = v;
                if (v > b) b = v;
            });
            lo = std::min(lo, double(a));
            hi = std::max(hi, double(b));
            return;
        }
        uint16_t a = 65535, b = 0;
        if (const uint16_t* run = ContiguousSamples<uint16_t>(held, role))
            FoldMinMax16(run, size_t(info_.width) * size_t(info_.height), &a, &b);
        else
            ForEachSample<uint16_t>(held, role, [&](size_t, size_t, uint16_t v) {
                a = std::min(a, v);
                b = std::max(b, v);
            });
        lo = std::min(lo, double(a));
        hi = std::max(hi, double(b));
    }

    // The default ranges: the smallest and largest value of each mapped channel over all frames.
    // Time points whose pages are read directly are spread over two cores; the others, and any of
    // those that could not be read so, are read here through libtiff. The smallest and largest
    // value do not depend on the order, so the ranges are the same however the work is shared.
    // False with *error when a float channel whose range is sought holds no finite sample.
    bool FindRanges(QString* error) {
        rangesKnown_ = true;
        if (!info_.Mapped()) return true;
        const bool need[2] = {!options_.blueRange && !options_.blueFound, !options_.greenRange && !options_.greenFound};
        constexpr double inf = std::numeric_limits<double>::infinity();
        double lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
        bool anyRead = false;  // some time point's pages were read
        if (need[0] || need[1]) {
            std::vector<int> direct, here;
            for (int t = 0; t < frames_; ++t) (ReadsDirectly(t) ? direct : here).push_back(t);
            auto progress = [&](int done) {
                if (options_.rangePassProgress) options_.rangePassProgress(done, frames_);
            };
            struct Part {
                HeldPages pages;
                double lo[2] = {inf, inf}, hi[2] = {-inf, -inf};
                bool read = false;
            };
            Part parts[2];
            std::vector<char> missed(direct.size(), 0);
            const int workers = RangeWorkers();
            ParallelFor(
                direct.size(), workers,
                [&](size_t i, int worker) {
                    Part& part = parts[worker];
                    if (!ReadPagesDirectly(direct[i], part.pages)) {
                        missed[i] = 1;
                        return;
                    }
                    part.read = true;
                    for (int role = 0; role < 2; ++role)
                        if (need[role]) FoldRange(part.pages, role, part.lo[role], part.hi[role]);
                },
                [&](size_t done) { progress(int(done)); });
            for (Part& part : parts) {
                anyRead = anyRead || part.read;
                for (int role = 0; role < 2; ++role) {
                    lo[role] = std::min(lo[role], part.lo[role]);
                    hi[role] = std::max(hi[role], part.hi[role]);
                }
                // The workers' pages go before pages are read here: one page's memory at a time.
                part.pages = HeldPages();
            }
            int done = int(direct.size());
            for (size_t i = 0; i < direct.size(); ++i)
                if (missed[i]) here.push_back(direct[i]);
            for (const int t : here) {
                QString ignored;  // a page that cannot be read is reported when its frame is read
                if (ReadPages(t, held_, &ignored)) {
                    anyRead = true;
                    for (int role = 0; role < 2; ++role)
                        if (need[role]) FoldRange(held_, role, lo[role], hi[role]);
                }
                if (done < frames_) progress(++done);
            }
        }
        // Pages read, yet no finite sample: the channel holds no data to map.
        for (int role = 0; role < 2; ++role)
            if (info_.real && need[role] && anyRead && !(lo[role] <= hi[role])) {
                if (error)
                    *error = QStringLiteral("Cannot load movie %1: its channel %2 (%3) holds no finite value: every "
                                            "sample of it is NaN or infinite.")
                                 .arg(file_.fileName)
                                 .arg(Channel(role))
                                 .arg(role == 0 ? QStringLiteral("blue, nuclei") : QStringLiteral("green"));
                return false;
            }
        SampleRange* ranges[2] = {&info_.blueRange, &info_.greenRange};
        for (int role = 0; role < 2; ++role) {
            if (need[role]) *ranges[role] = lo[role] <= hi[role] ? SampleRange{lo[role], hi[role]} : SampleRange{0, 0};
            if (!info_.real) mapping_[role] = SixteenBitMapping(*ranges[role]);
        }
        return true;
    }

    // The role's plane of the frame held, rows bottom first: 8-bit samples as they are, 16-bit ones
    // through the range's table, floats by the exact formula.
    void MapPlane(const HeldPages& held, int role, uint8_t* to) const {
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
            const uint8_t* table = mapping.Table();
            ForEachSample<uint16_t>(held, role, [&](size_t y, size_t x, uint16_t v) {
                to[(h - 1 - y) * w + x] = table[v];
            });
        }
    }

    MovieInputOptions options_;
    TiffFile file_;
    TiffMovieInfo info_;
    int frames_ = 0, next_ = 0, read_ = 0, number_ = 0;
    bool have_ = false, rangesKnown_ = false;
    HeldPages held_;  // the pages of the frame on hand, when read here
    // Frames made ahead: each worker's pages, each slot's blue and green plane.
    std::vector<HeldPages> aheadPages_;
    std::vector<std::array<std::vector<uint8_t>, 2>> aheadPlanes_;
    const std::vector<uint8_t>* mapped_ = nullptr;  // the frame on hand's planes when made ahead
    bool noRing_ = false;  // frames are not made ahead (one core, large pages, none read directly)
    std::vector<uint8_t> tile_;
    SixteenBitMapping mapping_[2];  // of 16-bit channels, once the ranges are known
    std::vector<int> lost_, none_;
    QString lossReason_;
    QString rangeError_;  // why the ranges could not be found: no frame is read then
    QStringList notes_;
    std::unique_ptr<AheadRing> ring_;  // last: its jobs end before the file, the tables and the planes go
};

QString ChannelText(const TiffMovieInfo& info, int channel, const SampleRange& range) {
    QString depth = info.real ? QStringLiteral("32-bit float") : QStringLiteral("%1-bit").arg(info.bits);
    if (!info.Mapped()) return QStringLiteral("channel %1 (%2, taken as it is)").arg(channel).arg(depth);
    return QStringLiteral("channel %1 (%2, %3 -> 0..255)")
        .arg(channel)
        .arg(depth, QStringLiteral("%1..%2").arg(QString::number(range.lo, 'g', 17), QString::number(range.hi, 'g', 17)));
}

}  // namespace

bool IsTiffFileName(const QString& fileName) {
    const QString n = fileName.toLower();
    return n.endsWith(QLatin1String(".tif")) || n.endsWith(QLatin1String(".tiff"));
}

bool StartsAsTiff(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4) ||
           head == QByteArray("MM\0+", 4);
}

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

struct TiffPageWriter::Impl {
    TIFF* tif = nullptr;
    TiffMessages messages;
    QString path, partPath;
    uint16_t compression = COMPRESSION_NONE;
    int pages = 0;
};

TiffPageWriter::TiffPageWriter() : d(std::make_unique<Impl>()) {}
TiffPageWriter::~TiffPageWriter() {
    if (d->tif) {
        TIFFClose(d->tif);
        QFile::remove(d->partPath);
    }
}

bool TiffPageWriter::Open(const QString& path, bool bigTiff, const QString& compression, QString* error) {
    const QString c = compression.toLower();
    d->compression = c == "lzw" ? COMPRESSION_LZW : c == "deflate" ? COMPRESSION_ADOBE_DEFLATE
                     : c == "packbits" ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
    if (c != "none" && c != "lzw" && c != "deflate" && c != "packbits" && !c.isEmpty()) {
        if (error) *error = QStringLiteral("Cannot write %1: unknown compression '%2'").arg(path, compression);
        return false;
    }
    d->path = path;
    // Written beside the target and put in place when whole.
    d->partPath = QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".part");
    d->tif = OpenTiff(d->partPath, bigTiff ? "w8" : "w", &d->messages);
    if (!d->tif) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, d->messages.errors.value(0, QStringLiteral("cannot create it")));
        return false;
    }
    return true;
}

bool TiffPageWriter::AddPage(const void* samples, int width, int height, int bits, int samplesPerPixel,
                             const QByteArray& description, QString* error) {
    TIFF* tif = d->tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, d->compression);
    if (d->compression == COMPRESSION_LZW || d->compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    const uint32_t rps = uint32_t(std::max(1, 65536 / std::max(1, width * samplesPerPixel * bits / 8)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rps, uint32_t(height)));
    if (d->pages == 0 && !description.isEmpty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.constData());
    const size_t row = size_t(width) * samplesPerPixel * bits / 8;
    const auto* p = static_cast<const uint8_t*>(samples);
    std::vector<uint8_t> copy(row);  // the encoders may change the row they are given
    for (int y = 0; y < height; ++y) {
        std::memcpy(copy.data(), p + size_t(y) * row, row);
        if (TIFFWriteScanline(tif, copy.data(), uint32_t(y), 0) < 0) {
            if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, d->messages.errors.value(0));
            return false;
        }
    }
    if (!TIFFWriteDirectory(tif)) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, d->messages.errors.value(0));
        return false;
    }
    ++d->pages;
    return true;
}

bool TiffPageWriter::Close(QString* error) {
    TIFF* tif = d->tif;
    d->tif = nullptr;
    TIFFClose(tif);
    if (!d->messages.errors.isEmpty()) {
        QFile::remove(d->partPath);
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, d->messages.errors.first());
        return false;
    }
    if (std::rename(QFile::encodeName(d->partPath).constData(), QFile::encodeName(d->path).constData()) != 0) {
        QFile::remove(d->partPath);
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
