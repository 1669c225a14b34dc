// JPEG pictures on libjpeg-turbo: baseline, 24-bit colour, quality 90.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/jpeg.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the picture to the caller instead"
#endif

#include <QByteArray>
#include <QImage>
#include <QString>

constexpr int kJpegQuality = 90;

// The JPEG file bytes of image (any format; converted to 24-bit RGB, top row first), baseline
// sequential with the given quality. Empty with *error (when given) for an empty image or an
// encoder failure.
QByteArray EncodeJpeg(const QImage& image, int quality = kJpegQuality, QString* error = nullptr);

// Writes image as a baseline JPEG of quality 90 to path, whole or not at all (WholeFile, which
// also refuses a target that is not a regular file or is a movie being read). On failure any
// earlier file at path stays as it was and *error (when given) names the file and the reason.
bool WriteJpeg(const QImage& image, const QString& path, QString* error);
