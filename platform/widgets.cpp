/*
 * Implements the three controls. TImage paints its picture_ at the top-left over the palette's
 * dark colour and turns mouse events into signals carrying integer widget coordinates. TUpDown
 * keeps typing_ and beforeTyping_: the first edit after a commit records the value, and Commit,
 * CommitTyping and stepBy compare against it, so clicked fires once for each change the user
 * makes. TTrackBar paints the slider as usual and then adds the selection band.
 */
#include "platform/widgets.h"

#include <algorithm>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

TImage::TImage(QWidget* parent, int width, int height) : QWidget(parent) {
    setFixedSize(width, height);
    picture_ = QImage(width, height, QImage::Format_RGB32);
    picture_.fill(Qt::white);
    // paintEvent fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::SetPicture(const QImage& image) {
    picture_ = image;
    update();
}

QRgb TImage::PixelAt(int x, int y) const {
    // Outside the surface a fixed value is returned instead of calling pixel out of range.
    if (x < 0 || y < 0 || x >= picture_.width() || y >= picture_.height()) return 0xFF000000u | 0x01020304u;
    return picture_.pixel(x, y);
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Filling first makes any part not covered by a smaller picture given to SetPicture show the
    // dark colour.
    p.fillRect(rect(), palette().color(QPalette::Dark));
    p.drawImage(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* e) {
    emit mousePressed(e->position().toPoint().x(), e->position().toPoint().y(), e->button());
}

void TImage::mouseMoveEvent(QMouseEvent* e) {
    emit mouseMoved(e->position().toPoint().x(), e->position().toPoint().y());
}

TUpDown::TUpDown(QWidget* parent, int minimum, int maximum, int position) : QSpinBox(parent) {
    setRange(minimum, maximum);
    setValue(position);
    setKeyboardTracking(true);
    // The value follows the typed digits; the click handler runs once the number is committed.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (typing_) return;
        typing_ = true;
        beforeTyping_ = value();
    });
    // editingFinished comes on Enter or when the box loses focus.
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { Commit(); });
}

void TUpDown::CommitTyping() {
    if (!typing_) return;
    // Parses the box text into the value before Commit compares it.
    interpretText();
    Commit();
}

void TUpDown::Commit() {
    if (!typing_) return;
    typing_ = false;
    // A run that ends on the value it started from, such as 5 typed over 5, emits nothing.
    if (value() != beforeTyping_) emit clicked();
}

QValidator::State TUpDown::validate(QString& text, int& pos) const {
    const QValidator::State state = QSpinBox::validate(text, pos);
    if (state != QValidator::Invalid) return state;
    // A whole number beyond a bound may be typed; committing it takes the nearest bound.
    bool ok = false;
    locale().toLongLong(text.trimmed(), &ok);
    return ok ? QValidator::Intermediate : state;
}

void TUpDown::fixup(QString& text) const {
    bool ok = false;
    const qlonglong v = locale().toLongLong(text.trimmed(), &ok);
    if (ok)
        text = textFromValue(static_cast<int>(std::clamp<qlonglong>(v, minimum(), maximum())));
    else
        QSpinBox::fixup(text);
}

void TUpDown::SetNumberBoxReadOnly(bool on) { lineEdit()->setReadOnly(on); }

void TUpDown::stepBy(int steps) {
    // A number typed and then stepped counts from the value before the typing.
    const int before = typing_ ? beforeTyping_ : value();
    typing_ = false;
    QSpinBox::stepBy(steps);
    if (value() != before) emit clicked();
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
    setPageStep(1);
}

void TTrackBar::SetSelStart(int v) {
    selStart_ = v;
    update();
}

void TTrackBar::SetSelEnd(int v) {
    selEnd_ = v;
    update();
}

void TTrackBar::paintEvent(QPaintEvent* e) {
    QSlider::paintEvent(e);
    // The selection range as a blue band under the groove.
    if (maximum() <= minimum() || selEnd_ < selStart_) return;
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // span is how far the handle centre can travel; xOf maps a value to that centre. With a groove
    // at x 0 that is 200 wide and a 20-pixel handle, span is 180 and the maximum maps to 10 + 180
    // = 190.
    const int span = groove.width() - handle.width();
    auto xOf = [&](int v) {
        return groove.left() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span);
    };
    // The band covers three rows, from four to two pixels above the bottom edge.
    p.fillRect(QRect(QPoint(xOf(selStart_), height() - 4), QPoint(xOf(selEnd_), height() - 2)), QColor(0, 120, 215));
}
