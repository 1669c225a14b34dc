// PNG files of the overview pictures: the encoding (8-bit RGB at 96 dpi, the same bytes for the
// same pixels whatever screen the program runs on) and the writing of a picture whole or not at all.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "report/pngfile.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <QByteArray>
#include <QImage>
#include <QString>

// An image as PNG bytes (8-bit RGB, 96 dpi): the same bytes for the same pixels, whatever screen the
// program runs on. Empty when the image is null.
QByteArray PngBytes(QImage img);

// The message of a picture (what, e.g. "the overview picture") that cannot be written to path.
QString PictureWriteFailure(const QString& path, const QString& what, const QString& reason);
// The reason when PngBytes gave no bytes.
QString PictureNotEncoded();

// PNG bytes written to path whole or not at all; false with *error naming what and where.
bool WritePng(const QString& path, const QByteArray& bytes, const QString& what, QString* error);
