// What the overview picture and the folder summary picture draw alike: their fonts, text lines cut
// or wrapped to a width, white images of a fixed resolution, and parts of a picture drawn in place.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "report/picturedraw.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <QFont>
#include <QImage>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>

constexpr QRgb kPictureTextColour = 0xFF202020u;  // titles and captions
constexpr int kPictureMargin = 8;
constexpr int kPictureTitleHeight = 22;
constexpr int kPictureCaptionHeight = 16;  // caption line above each part

// Fonts of the titles and captions: aliased and fully hinted, so the pixels do not depend on the
// screen or the platform the picture is drawn on.
const QFont& TitleFont();
const QFont& CaptionFont();

// text word-wrapped into the rectangle (cut at its bottom).
void DrawWrappedText(QImage& img, const QRect& r, const QString& text, const QFont& font, QRgb colour);

// Height of text word-wrapped to width pixels.
int WrappedTextHeight(const QString& text, const QFont& font, int width);

// text with its top-left corner at (x, y), cut with "..." to at most width pixels.
void DrawElidedText(QImage& img, int x, int y, const QString& text, const QFont& font, QRgb colour, int width);

// The part r of a picture as an image of its own size whose pixels are the picture's: what is
// drawn into it lands in the picture, cut at the part's edges as on a separate image. No second
// image to fill and copy; the part lives as long as the picture stays as it is.
QImage PartOf(QImage& picture, const QRect& r);

// A new white RGB32 image with a fixed resolution (96 dpi), so its PNG does not carry the screen's.
QImage WhiteImage(QSize size);
