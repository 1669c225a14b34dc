/*
 * Turns a QImage into JPEG bytes with libjpeg, and writes those bytes to a file. EncodeJpeg
 * rejects empty and oversized pictures, converts the picture to RGB888 when it is in another
 * format, and calls Encode. Encode compresses into a buffer that libjpeg allocates. A libjpeg
 * error longjmps back into Encode, which frees that buffer and copies out the message. WriteJpeg
 * encodes at kJpegQuality and passes the bytes to WriteWholeFile. A failure from either step is
 * reported with the display file name.
 */
#include "formats/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {
// libjpeg reports fatal errors through error_exit, which must not return: jump back out.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The cast is valid only because pub is the first member of ErrorManager, so cinfo->err points at
// the whole struct.
void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void NoOutput(j_common_ptr) {}  // warnings are not printed

// Encodes rows (RGB888, top first) into a malloc'ed buffer. Plain C data only between setjmp and
// longjmp. Returns false with message filled on failure.
bool Encode(const QImage& rgb, int quality, unsigned char** out, unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = NoOutput;
    *out = nullptr;
    *outSize = 0;
    // This returns nonzero when ErrorExit jumps back here. *out and *outSize are the caller's
    // variables, so they still hold whatever libjpeg had allocated when the error struck.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        std::memcpy(message, err.message, sizeof err.message);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);                  // sequential Huffman coding
    jpeg_set_quality(&cinfo, quality, TRUE);    // quantisation tables limited to baseline
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The rows are only read. The const_cast is needed because JSAMPROW is a non-const
        // pointer. constScanLine takes each row separately, which skips QImage's padding at the
        // end of each line.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}
}  // namespace

QByteArray EncodeJpeg(const QImage& image, int quality, QString* error) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        if (error) *error = QStringLiteral("the picture is empty");
        return {};
    }
    // Checking this up front gives a message with the actual size instead of libjpeg's generic
    // error.
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION) {
        if (error)
            *error = QStringLiteral("the picture of %1 x %2 pixels is larger than JPEG allows (%3 pixels a side)")
                         .arg(image.width()).arg(image.height()).arg(JPEG_MAX_DIMENSION);
        return {};
    }
    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (!Encode(rgb, quality, &buffer, &size, message)) {
        if (error) *error = QString::fromLocal8Bit(message);
        return {};
    }
    // The bytes are copied into the QByteArray, so the libjpeg buffer must be freed here.
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}

bool WriteJpeg(const QImage& image, const QString& path, QString* error) {
    QString reason;
    const QByteArray bytes = EncodeJpeg(image, kJpegQuality, &reason);
    // Empty bytes mean encoding failed and reason is already set, so the file is never touched.
    if (!bytes.isEmpty() && WriteWholeFile(path, bytes, &reason)) return true;
    if (error) *error = QStringLiteral("Cannot write the picture \"%1\": %2").arg(DisplayFileName(path), reason);
    return false;
}
