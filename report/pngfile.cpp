#include "report/pngfile.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {
void PutBigEndian(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// A chunk: length, type, data and the CRC of type and data.
void AppendChunk(QByteArray& out, const char* type, const QByteArray& data) {
    PutBigEndian(out, uint32_t(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* crcBytes = reinterpret_cast<const Bytef*>(out.constData() + start);
    PutBigEndian(out, uint32_t(crc32(crc32(0L, Z_NULL, 0), crcBytes, uInt(out.size() - start))));
}
}  // namespace

QByteArray PngBytes(QImage img) {
    if (img.isNull()) return {};
    if (img.format() != QImage::Format_RGB32) img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    PutBigEndian(header, uint32_t(w));
    PutBigEndian(header, uint32_t(h));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
    AppendChunk(png, "IHDR", header);
    QByteArray resolution;  // 96 dpi, whatever screen the picture was drawn on
    PutBigEndian(resolution, 3780);
    PutBigEndian(resolution, 3780);
    resolution.append('\x01');
    AppendChunk(png, "pHYs", resolution);

    // The IDAT chunk, packed in place row by row: its length and CRC follow once the rows are in.
    const qsizetype idat = png.size();
    png.append("\0\0\0\0IDAT", 8);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return {};
    // Rows of 8-bit RGB with the "Sub" filter (each byte less the one of the pixel to its left):
    // the flat areas of these pictures become runs of zeros, which run-length deflate packs fast.
    const size_t rowBytes = 1 + 3 * size_t(w);
    std::vector<uint8_t> row(rowBytes);
    qsizetype used = png.size();
    png.resize(used + qsizetype(rowBytes * size_t(h) / 8) + 65536);
    bool ok = true;
    for (int y = 0; y <= h && ok; ++y) {
        const bool last = y == h;
        if (!last) {
            uint8_t* d = row.data();
            *d++ = 1;
            const auto* src = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
            uint32_t left = 0;
            for (int x = 0; x < w; ++x) {
                const uint32_t p = src[x];
                *d++ = uint8_t((p >> 16) - (left >> 16));
                *d++ = uint8_t((p >> 8) - (left >> 8));
                *d++ = uint8_t(p - left);
                left = p;
            }
            z.next_in = row.data();
            z.avail_in = uInt(rowBytes);
        }
        for (;;) {
            if (png.size() - used < 4096) png.resize(png.size() * 2);
            z.next_out = reinterpret_cast<Bytef*>(png.data() + used);
            z.avail_out = uInt(std::min<qsizetype>(png.size() - used, qsizetype(1) << 30));
            const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            used += qsizetype(z.next_out - reinterpret_cast<Bytef*>(png.data() + used));
            if (status == Z_STREAM_END) break;
            if ((status != Z_OK && status != Z_BUF_ERROR) || (status == Z_BUF_ERROR && last)) {
                ok = false;
                break;
            }
            if (!last && z.avail_in == 0 && z.avail_out > 0) break;  // the row is taken
        }
    }
    deflateEnd(&z);
    if (!ok) return {};
    png.resize(used);
    const uint32_t length = uint32_t(used - idat - 8);
    const char lengthBytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    std::copy(lengthBytes, lengthBytes + 4, png.begin() + idat);
    const auto* typeAndData = reinterpret_cast<const Bytef*>(png.constData() + idat + 4);
    PutBigEndian(png, uint32_t(crc32(crc32(0L, Z_NULL, 0), typeAndData, uInt(used - idat - 4))));
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

QString PictureWriteFailure(const QString& path, const QString& what, const QString& reason) {
    return QStringLiteral("Cannot write %1 \"%2\": %3").arg(what, DisplayFileName(path), reason);
}

QString PictureNotEncoded() { return QStringLiteral("the picture could not be encoded"); }

bool WritePng(const QString& path, const QByteArray& bytes, const QString& what, QString* error) {
    QString reason;
    if (!bytes.isEmpty() && WriteWholeFile(path, bytes, &reason)) return true;
    *error = PictureWriteFailure(path, what, bytes.isEmpty() ? PictureNotEncoded() : reason);
    return false;
}
