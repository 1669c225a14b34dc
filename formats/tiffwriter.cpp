// Writing TIFF pages with libtiff (TiffPageWriter, for moviegen and the tests): a directory per
// page, the file written beside its target and put in place when whole.
#include "formats/tiffmovie.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/tiffreading.h"

struct TiffPageWriter::Impl {
    TIFF* tif = nullptr;
    TiffMessages messages;
    QString path, partPath;
    uint16_t compression = COMPRESSION_NONE;
    int pages = 0;
};

TiffPageWriter::TiffPageWriter() : d(std::make_unique<Impl>()) {}
// A writer dropped while still open closes the part file and deletes it, so an unfinished file
// never reaches the target path.
TiffPageWriter::~TiffPageWriter() {
    if (d->tif) {
        TIFFClose(d->tif);
        QFile::remove(d->partPath);
    }
}

// Maps the compression name case-insensitively to a libtiff scheme; "none" and the empty string
// both give no compression, and any other unrecognised name is refused before anything is created.
// The pages are written to a hidden part file in the target's folder: for "/out/a.tif" that is
// "/out/.a.tif.part". The libtiff mode "w8" writes BigTIFF.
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
    // Three or more samples are stored as RGB, and fewer are stored as grey with zero as black.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, d->compression);
    // The horizontal predictor stores differences between neighbouring samples. Only LZW and
    // deflate get it.
    if (d->compression == COMPRESSION_LZW || d->compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    // Strips of about 64 KiB. For a width of 1000 with 3 samples of 8 bits, a row is 3000 bytes,
    // so 65536 / 3000 gives 21 rows per strip. The result is at least 1 and at most the page
    // height.
    const uint32_t rps = uint32_t(std::max(1, 65536 / std::max(1, width * samplesPerPixel * bits / 8)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rps, uint32_t(height)));
    // The description goes only into the first page's directory.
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
    // Ends this page's directory, so the next AddPage starts a new page with fields of its own.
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
    // Any error collected during the writer's life, including one that did not make a call fail,
    // discards the part file.
    if (!d->messages.errors.isEmpty()) {
        QFile::remove(d->partPath);
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, d->messages.errors.first());
        return false;
    }
    // Moves the finished file over the target in one rename, replacing an earlier file there. If
    // the rename fails, the part file is deleted.
    if (std::rename(QFile::encodeName(d->partPath).constData(), QFile::encodeName(d->path).constData()) != 0) {
        QFile::remove(d->partPath);
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(d->path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
