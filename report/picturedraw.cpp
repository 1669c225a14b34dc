#include "report/picturedraw.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <new>

#include "core/channelpicture.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;

QFont TextFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// A new RGB32 image. One of megabytes lies on a huge-page block: the first touch of each 4 KiB
// page of a fresh buffer costs a page fault, which on a virtual machine can cost more than drawing
// the whole overview.
QImage NewImage(QSize size) {
    if (size.width() > 0 && size.height() > 0) {
        const qsizetype bytesPerLine = qsizetype(size.width()) * qsizetype(sizeof(QRgb));
        const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
        if (bytes >= kHugePageBytes) {
            try {
                // The image owns the block until its last copy goes.
                auto* block = new std::shared_ptr<uint8_t>(HugePageBlock(bytes));
                return QImage(block->get(), size.width(), size.height(), bytesPerLine, QImage::Format_RGB32,
                              [](void* b) { delete static_cast<std::shared_ptr<uint8_t>*>(b); }, block);
            } catch (const std::bad_alloc&) {
                // no block: an image as any other
            }
        }
    }
    return QImage(size, QImage::Format_RGB32);
}

}  // namespace

const QFont& TitleFont() {
    static const QFont f = TextFont(13, true);
    return f;
}

const QFont& CaptionFont() {
    static const QFont f = TextFont(11);
    return f;
}

void DrawWrappedText(QImage& img, const QRect& r, const QString& text, const QFont& font, QRgb colour) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    p.setPen(QColor::fromRgb(colour));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

int WrappedTextHeight(const QString& text, const QFont& font, int width) {
    const QRect room(0, 0, width, 100000);
    return QFontMetrics(font).boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text).height();
}

void DrawElidedText(QImage& img, int x, int y, const QString& text, const QFont& font, QRgb colour, int width) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(font);
    p.setPen(QColor::fromRgb(colour));
    const QFontMetrics fm(font);
    p.drawText(QPoint(x, y + fm.ascent()), fm.elidedText(text, Qt::ElideRight, width));
}

QImage PartOf(QImage& picture, const QRect& r) {
    Q_ASSERT(picture.format() == QImage::Format_RGB32 && picture.rect().contains(r));
    return QImage(picture.scanLine(r.top()) + size_t(r.left()) * sizeof(QRgb), r.width(), r.height(),
                  picture.bytesPerLine(), QImage::Format_RGB32);
}

QImage WhiteImage(QSize size) {
    QImage img = NewImage(size);
    img.fill(kWhite);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
}
