// The POV-Ray scene of a comparison's difference picture: one cylinder per pixel, as high as its
// value and coloured through the palette, written whole or not at all; with the decimal text of
// the palette's colour components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>

#include "compare/compare_code.h"

// num / den rounded half up to at most 15 significant digits, trailing zeros dropped, "."
// whatever the locale, never in exponent form (0 <= num, 0 < den): 180 / 255 -> "0.705882352941176".
QByteArray DecimalQuotient(uint64_t num, uint64_t den);

// The POV-Ray scene of D (W x H + 285 lines, CR LF): fixed header, camera and lights, the 256
// palette lines, one cylinder per pixel in pixel order, the closing lines. Bytes go to sink in
// pieces of about 1 MiB; sink returns false to stop (then PovScene returns false).
bool PovScene(const uint8_t* D, int32_t W, int32_t H, const Palette& p,
              const std::function<bool(const char* data, size_t size)>& sink);
QByteArray PovSceneText(const uint8_t* D, int32_t W, int32_t H, const Palette& p);

// Writes the scene whole or not at all (WholeFile); on failure an earlier file at path stays as it
// was and *error names the file and the reason.
bool WritePovScene(const QString& path, const uint8_t* D, int32_t W, int32_t H, const Palette& p, QString* error);
