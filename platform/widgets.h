// Small controls with the event rules the analysis windows rely on:
// - TImage: a picture control that owns a QImage surface; code draws into it and reads pixels back.
// - TUpDown: a spin box with its number box; `clicked` fires when the user steps it (arrows, keys,
//   wheel) or commits a typed number (Enter, or leaving the box) that changed the value, never when
//   code sets the value and never per keystroke. A typed number outside the range is corrected to
//   the nearest bound when it is committed.
// - TTrackBar: a horizontal track bar that shows a selection range.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/widgets.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QImage>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

class TImage : public QWidget {
    Q_OBJECT
public:
    TImage(QWidget* parent, int width, int height);
    // The drawing surface; call Changed() after drawing into it.
    QImage& Picture() { return picture_; }
    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& image);
    void Changed() { update(); }
    // Colour of the surface pixel, or an invalid colour outside it.
    QRgb PixelAt(int x, int y) const;
    int Tag = 0;

signals:
    void mousePressed(int x, int y, Qt::MouseButton button);
    void mouseMoved(int x, int y);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QImage picture_;
};

class TUpDown : public QSpinBox {
    Q_OBJECT
public:
    TUpDown(QWidget* parent, int minimum, int maximum, int position);
    int Position() const { return value(); }
    void SetPosition(int v) { setValue(v); }  // clamped into the range, runs no click handler
    void stepBy(int steps) override;
    // A number box that only its arrows, keys and wheel change (no typing).
    void SetNumberBoxReadOnly(bool on);
    // Commits a number typed but not yet committed, as Enter does.
    void CommitTyping();

signals:
    void clicked();

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

private:
    void Commit();

    bool typing_ = false;    // the user has typed since the last step or commit
    int beforeTyping_ = 0;   // the value when the typing began
};

class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent);
    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }
    void SetSelStart(int v);
    void SetSelEnd(int v);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int selStart_ = 0;
    int selEnd_ = 0;
};
